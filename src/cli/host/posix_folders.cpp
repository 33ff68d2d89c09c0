// The host folders a get writes into on POSIX, each held by its descriptor:
// every name is one entry relative to it, and nothing goes through a link.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/host/files.h"
#include "cli/host/posix_files.h"
#include "platform/posix_platform.h"

namespace velk::cli::posix_host {

namespace {

// A folder held by its descriptor; every name is taken relative to it.
class PosixFolder : public HostFolder {
 public:
  explicit PosixFolder(int fd) : fd_(fd) {}
  // The object owns the descriptor it was built with, so a number got from Descriptor() is valid
  // only while this folder lives.
  ~PosixFolder() override { ::close(fd_); }

  HostKind Inspect(const std::string& name) override {
    struct stat st;
    // Without following, a link is judged as itself, even a dangling one. Only ENOENT counts as a
    // free name; another failure, such as EACCES, gives Other, so an entry that cannot be examined
    // is not taken for absent.
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? HostKind::None : HostKind::Other;
    return KindOfMode(st.st_mode);
  }

  bool IsFileOf(const std::string& name, Handle file) override {
    struct stat mine;
    struct stat theirs;
    // A link at name is compared as the link, so it does not match the open file it points to. A
    // failed stat on either side also answers false.
    return ::fstatat(fd_, name.c_str(), &mine, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(posix::Descriptor(file), &theirs) == 0 && SameFile(mine, theirs);
  }

  std::unique_ptr<HostFolder> MakeFolder(const std::string& name, std::string* error) override {
    // A name already in use fails with EEXIST, even when it is a folder. The process's umask
    // narrows 0777.
    if (::mkdirat(fd_, name.c_str(), 0777) != 0) {
      *error = ErrnoText(errno);
      return nullptr;
    }
    return OpenFolder(name, error);
  }

  std::unique_ptr<HostFolder> OpenFolder(const std::string& name, std::string* error) override {
    const int fd =
        ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      *error = ErrnoText(errno);
      return nullptr;
    }
    return std::make_unique<PosixFolder>(fd);
  }

  int Descriptor() const { return fd_; }

  bool Flush(std::string* error) override {
    if (::fsync(fd_) == 0) return true;
    *error = ErrnoText(errno);
    return false;
  }

  // Adding or removing entries renews a folder's modification time, so this has to come after its
  // contents are written.
  bool SetModified(const LocalTime& time, std::string* error) override {
    return SetModifiedTime(fd_, time, error);
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& name, bool replace,
                                           std::string* error) override {
    return NewTemporaryOutput(fd_, name, replace, error);
  }

 private:
  int fd_;
};

}  // namespace

int FolderDescriptor(HostFolder& folder) {
  // The cast is unchecked: folder must be a PosixFolder, as OpenHostFolder, OpenFolder and
  // MakeFolder return.
  return static_cast<PosixFolder&>(folder).Descriptor();
}

std::unique_ptr<HostFolder> PosixFiles::OpenHostFolder(const std::string& path,
                                                       std::string* error) {
  // Unlike OpenFolder, this follows links in the caller's path, the last part included.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = ErrnoText(errno);
    return nullptr;
  }
  return std::make_unique<PosixFolder>(fd);
}

}  // namespace velk::cli::posix_host
