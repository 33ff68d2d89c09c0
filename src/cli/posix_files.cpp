// The tool's files on POSIX: OUTPUT through a dot file beside it, renamed
// without replacing (renameat2, or a hard link where the file system lacks
// the flag), removed on failure and on SIGINT, SIGTERM and SIGHUP; INPUT by
// positional reads; text through stdio.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "cli/fat_boot_sector.h"
#include "cli/files.h"
#include "cli/system_text.h"
#include "platform/posix_platform.h"

namespace velk::cli {

namespace {

std::string ErrnoText(int error) { return SystemText(static_cast<std::uint32_t>(error)); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The temporary file of an extract, removed on failure and on a signal.
char temporaryPath[PATH_MAX + 16];
volatile sig_atomic_t temporaryLive = 0;

void RemoveTemporaryAndDie(int signal) {
  if (temporaryLive != 0) ::unlink(temporaryPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

constexpr std::uint64_t kWritebackStretch = 8u << 20;

class TemporaryOutput : public OutputFile {
 public:
  TemporaryOutput(std::string target, bool replace) : target_(std::move(target)), replace_(replace) {}

  // A dot name beside the target, mode 0666 less the umask as a new file gets.
  bool Create(std::string* error) {
    const std::size_t slash = target_.rfind('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const std::string path =
        (slash == std::string::npos ? "./" : FolderOf(target_)) + "." + base + ".XXXXXX";
    if (path.size() >= sizeof temporaryPath) {
      *error = ErrnoText(ENAMETOOLONG);
      return false;
    }
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    // Signals wait until the name is known, so that none leaves it behind.
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &action.sa_mask, &previous);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    fd_ = ::mkostemp(temporaryPath, O_CLOEXEC);
    const int failure = errno;
    if (fd_ >= 0) temporaryLive = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
      *error = ErrnoText(failure);
      return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
  }

  bool Write(const void* bytes, std::size_t length, std::string* error) override {
    std::size_t done = 0;
    const bool ok = posix::WriteFully(fd_, bytes, length, &done);
    if (!ok || done < length) {
      *error = ErrnoText(ok ? EIO : errno);  // short: the descriptor took no more
      return false;
    }
    // The file's pages go to storage as the copy moves on, not all at the
    // flush: the advice starts their writeback (and frees the cache of them).
    const std::uint64_t before = written_;
    written_ += length;
    if (written_ / kWritebackStretch != before / kWritebackStretch) {
      const std::uint64_t end = written_ / kWritebackStretch * kWritebackStretch;
      ::posix_fadvise(fd_, static_cast<off_t>(end - kWritebackStretch),
                      static_cast<off_t>(kWritebackStretch), POSIX_FADV_DONTNEED);
    }
    return true;
  }

  bool SetSize(std::uint64_t size, std::string* error) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
    *error = ErrnoText(errno);
    return false;
  }

  bool WriteAt(std::uint64_t at, const void* bytes, std::size_t length,
               std::string* error) override {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pwrite(fd_, from + done, length - done, static_cast<off_t>(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = ErrnoText(n < 0 ? errno : EIO);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  Commit Finish(std::string* error, bool* flushFailed) override {
    const int fd = fd_;
    fd_ = -1;
    *flushFailed = true;
    if (::fsync(fd) != 0) {
      *error = ErrnoText(errno);
      ::close(fd);
      return Commit::Failed;
    }
    if (::close(fd) != 0) {
      *error = ErrnoText(errno);
      return Commit::Failed;
    }
    *flushFailed = false;
    int result;
    if (replace_) {
      result = ::rename(temporaryPath, target_.c_str());
    } else {
      result = ::renameat2(AT_FDCWD, temporaryPath, AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a hard link fails as well on an existing name.
        result = ::link(temporaryPath, target_.c_str());
        if (result == 0) ::unlink(temporaryPath);
      }
    }
    if (result != 0) {
      const int failure = errno;
      *error = ErrnoText(failure);
      return failure == EEXIST ? Commit::Appeared : Commit::Failed;
    }
    temporaryLive = 0;
    // The new name to storage too.
    const int dirFd = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    return Commit::Done;
  }

  ~TemporaryOutput() override {
    if (fd_ >= 0) ::close(fd_);
    if (temporaryLive != 0) {
      ::unlink(temporaryPath);
      temporaryLive = 0;
    }
  }

 private:
  std::string target_;
  bool replace_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
};

class StandardOutputFile : public OutputFile {
 public:
  bool Write(const void* bytes, std::size_t length, std::string* error) override {
    std::size_t done = 0;
    const bool ok = posix::WriteFully(STDOUT_FILENO, bytes, length, &done);
    if (!ok || done < length) {
      *error = ErrnoText(ok ? EIO : errno);  // short: the descriptor took no more
      return false;
    }
    return true;
  }
  Commit Finish(std::string*, bool*) override { return Commit::Done; }
};

class PosixInput : public InputFile {
 public:
  PosixInput(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixInput() override { ::close(fd_); }
  std::uint64_t Size() const override { return size_; }
  bool Read(void* bytes, std::size_t length, std::uint64_t at, std::size_t* done,
            std::string* error) override {
    if (posix::ReadFully(fd_, bytes, length, done, static_cast<std::int64_t>(at))) return true;
    *error = ErrnoText(errno);
    return false;
  }
  bool IsFileOf(Handle image) override {
    struct stat mine;
    struct stat theirs;
    return ::fstat(fd_, &mine) == 0 && ::fstat(posix::Descriptor(image), &theirs) == 0 &&
           SameFile(mine, theirs);
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class PosixFiles : public Files {
 public:
  std::optional<std::string> CorePath(const std::string& image) override { return image; }

  std::optional<std::uint64_t> RegularFileSize(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

  Existing Inspect(const std::string& output, const std::string& image) override {
    struct stat existing;
    if (::lstat(output.c_str(), &existing) != 0) return Existing::None;
    struct stat target;
    if (::stat(output.c_str(), &target) != 0) return Existing::Regular;  // a dangling link
    if (!S_ISREG(target.st_mode)) return Existing::NotRegular;
    struct stat imageStat;
    if (::stat(image.c_str(), &imageStat) == 0 && SameFile(target, imageStat))
      return Existing::IsImage;
    return Existing::Regular;
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& output, bool replace,
                                           std::string* error) override {
    auto file = std::make_unique<TemporaryOutput>(output, replace);
    if (!file->Create(error)) return nullptr;
    return file;
  }

  std::unique_ptr<OutputFile> StandardOutput() override {
    return std::make_unique<StandardOutputFile>();
  }

  std::unique_ptr<InputFile> OpenInput(const std::string& input, InputOpen* result,
                                       std::string* error) override {
    const int fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      *result = InputOpen::Failed;
      *error = ErrnoText(errno);
      if (fd >= 0) ::close(fd);
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      *result = InputOpen::NotRegular;
      ::close(fd);
      return nullptr;
    }
    *result = InputOpen::Opened;
    return std::make_unique<PosixInput>(fd, static_cast<std::uint64_t>(st.st_size));
  }

  bool FlushImage(Handle image, std::string* error) override {
    if (posix::FlushToStorage(image)) return true;
    *error = posix::SystemText(platform::GetLastError());
    return false;
  }

  bool IsTerminal(Stream stream) override {
    return ::isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
  }

  void WriteText(Stream stream, const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stream == Stream::Out ? stdout : stderr);
  }

  bool FlushText(Stream stream, std::string* error) override {
    FILE* file = stream == Stream::Out ? stdout : stderr;
    if (std::fflush(file) == 0 && std::ferror(file) == 0) return true;
    *error = ErrnoText(errno);
    return false;
  }
};

}  // namespace

std::string SystemText(std::uint32_t code) { return posix::SystemText(code); }

// The POSIX backend's boxes hold ASCII and strerror's texts as they are.
std::string BoxText(const char* text) { return text; }

std::string Cp932ToUtf8(const std::string& text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out(text.size() * 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  const std::size_t result = iconv(converter, &in, &inLeft, &to, &outLeft);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) return text;
  out.resize(out.size() - outLeft);
  return out;
}

Files& SystemFiles() {
  static PosixFiles files;
  return files;
}

}  // namespace velk::cli
