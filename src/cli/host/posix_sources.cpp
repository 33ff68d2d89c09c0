// What the tool reads on POSIX: insert's INPUT or standard input, and the
// host files and folders that put takes.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include "cli/host/files.h"
#include "cli/host/posix_files.h"
#include "platform/posix_platform.h"

namespace velk::cli::posix_host {

namespace {

// A file by positional reads, or standard input (not closed) read in order.
class PosixInput : public InputFile {
 public:
  // Takes over fd unless stream is true; a stream's descriptor stays the process's own and is left
  // open by the destructor.
  PosixInput(int fd, std::optional<std::uint64_t> size, bool stream)
      : fd_(fd), size_(size), stream_(stream) {}
  ~PosixInput() override {
    if (!stream_) ::close(fd_);
  }
  std::optional<std::uint64_t> Size() const override { return size_; }
  bool Read(void* bytes, std::size_t length, std::uint64_t at, std::size_t* done,
            std::string* error) override {
    // A stream gets -1 in place of an offset, so the caller's at is ignored and such an input has
    // to be read from front to back. A file takes at as given, and its reads may come in any
    // order.
    const std::int64_t from = stream_ ? -1 : static_cast<std::int64_t>(at);
    if (posix::ReadFully(fd_, bytes, length, done, from)) return true;
    *error = ErrnoText(errno);
    return false;
  }
  // Compares the open descriptors and not the paths, so a hard link or another spelling of the
  // image's name is still recognised. If either fstat fails, the answer is false.
  bool IsFileOf(Handle image) override {
    struct stat mine;
    struct stat theirs;
    return ::fstat(fd_, &mine) == 0 && ::fstat(posix::Descriptor(image), &theirs) == 0 &&
           SameFile(mine, theirs);
  }

 private:
  int fd_;
  std::optional<std::uint64_t> size_;
  bool stream_;
};

}  // namespace

std::optional<std::uint64_t> PosixFiles::RegularFileSize(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a regular file yields the size of its target.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool PosixFiles::IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PosixFiles::MayHoldImage(const std::string& path) {
  struct stat st;
  // A path that stat cannot reach counts as possible too. The answer is false just for something
  // that exists and is neither a regular file nor a block device, such as a folder or a pipe.
  return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

std::unique_ptr<InputFile> PosixFiles::OpenInput(const std::string& input, InputOpen* result,
                                                 std::string* error) {
  // O_NOCTTY keeps a terminal named as INPUT from becoming the controlling terminal of the
  // process.
  const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat st;
  // The type and size come from the opened descriptor, so they describe the file that will be read
  // even if the path is renamed meanwhile.
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    *result = InputOpen::Failed;
    *error = ErrnoText(errno);
    // Closed after ErrnoText has used errno, since close may change it.
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  // A refusal by type sets the result alone and leaves error untouched.
  if (!S_ISREG(st.st_mode)) {
    *result = InputOpen::NotRegular;
    ::close(fd);
    return nullptr;
  }
  *result = InputOpen::Opened;
  return std::make_unique<PosixInput>(fd, static_cast<std::uint64_t>(st.st_size), false);
}

std::unique_ptr<InputFile> PosixFiles::StandardInput(InputOpen* result, std::string* error) {
  struct stat st;
  if (::fstat(STDIN_FILENO, &st) != 0) {
    *result = InputOpen::Failed;
    *error = ErrnoText(errno);
    return nullptr;
  }
  if (::isatty(STDIN_FILENO) == 1) {
    *result = InputOpen::Terminal;
    return nullptr;
  }
  // A redirected file: what is left of it from where the shell left it.
  std::optional<std::uint64_t> size;
  // The size stays empty for a pipe, or for an offset past the end. A 100-byte file already read
  // up to 30 gives 70, and one read to its end gives 0.
  const off_t at = S_ISREG(st.st_mode) ? ::lseek(STDIN_FILENO, 0, SEEK_CUR) : -1;
  if (at >= 0 && at <= st.st_size) size = static_cast<std::uint64_t>(st.st_size - at);
  *result = InputOpen::Opened;
  return std::make_unique<PosixInput>(STDIN_FILENO, size, true);
}

HostKind PosixFiles::KindOf(const std::string& path) {
  struct stat st;
  // stat follows links, so a link whose target is gone gives ENOENT and counts as None. Another
  // failure, such as a denied folder on the way, becomes Other.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? HostKind::None : HostKind::Other;
  return KindOfMode(st.st_mode);
}

bool PosixFiles::ListFolder(const std::string& path, std::vector<HostEntry>* entries,
                            std::string* error) {
  entries->clear();
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    *error = ErrnoText(errno);
    return false;
  }
  // readdir returns null both at the end and on failure, and errno alone tells them apart, so it
  // has to be zero before the call.
  errno = 0;
  while (const struct dirent* e = ::readdir(folder)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // The entry itself is examined and not a link's target. An entry whose status cannot be read
    // stays in the list as Other.
    const HostKind kind = ::fstatat(::dirfd(folder), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                              ? KindOfMode(st.st_mode)
                              : HostKind::Other;
    entries->push_back(HostEntry{name, kind});
    // A failed fstatat leaves errno set, which would make the end of the folder look like a read
    // failure.
    errno = 0;
  }
  // Saved before closedir, which may overwrite errno.
  const int failure = errno;
  ::closedir(folder);
  // On this path entries still holds what was read so far, unsorted, so a caller has to go by the
  // return value.
  if (failure != 0) {
    *error = ErrnoText(failure);
    return false;
  }
  SortByName(entries);
  return true;
}

}  // namespace velk::cli::posix_host
