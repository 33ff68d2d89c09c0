// velk extract and velk insert: the volume's bytes move only through the
// device's ReadBytes and WriteBytes.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/format.h"
#include "cli/progress.h"
#include "cli/texts.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"

namespace velk::cli {

namespace {

constexpr std::uint32_t kReadBlock = 1u << 20;
// 15 pages: below the 65,535 bytes up to which the device writes in one request.
constexpr std::uint32_t kWriteBlock = 61440;
constexpr std::uint64_t kWritebackStretch = 8u << 20;

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  std::size_t done = 0;
  if (!posix::WriteFully(fd, bytes, length, &done)) return false;
  if (done < length) errno = EIO;  // the descriptor took no more
  return done == length;
}

// length bytes of INPUT at `at`; false after saying why not (an error, or a
// file that has shrunk since its size was taken).
bool ReadInput(int fd, const std::string& input, std::uint8_t* bytes, std::size_t length,
               std::uint64_t at) {
  std::size_t done = 0;
  if (!posix::ReadFully(fd, bytes, length, &done, static_cast<std::int64_t>(at))) {
    Say(input, Format(texts::kInputReadFailed, ErrnoText(errno).c_str()));
    return false;
  }
  if (done != length) {
    Say(input, texts::kInputChanged);
    return false;
  }
  return true;
}

// A transfer buffer on a page boundary: the kernel copies into and out of
// page-aligned memory several times faster than into malloc's offset blocks.
// --- extract ---------------------------------------------------------------------------

// The temporary file of an extract, removed on failure and on a signal.
char temporaryPath[PATH_MAX + 16];
volatile sig_atomic_t temporaryLive = 0;

void RemoveTemporaryAndDie(int signal) {
  if (temporaryLive != 0) ::unlink(temporaryPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

class TemporaryFile {
 public:
  // A dot name beside target, mode 0666 less the umask as a new file gets.
  bool Create(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string path = (slash == std::string::npos ? "./" : dir) + "." + base + ".XXXXXX";
    if (path.size() >= sizeof temporaryPath) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&action.sa_mask, s);
    }
    // Signals wait until the name is known, so that none leaves it behind.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    fd_ = ::mkostemp(temporaryPath, O_CLOEXEC);
    const int error = errno;
    if (fd_ >= 0) temporaryLive = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
      errno = error;
      return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
  }

  int fd() const { return fd_; }

  // Flushes and closes; false with errno set.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    return ::close(fd) == 0;
  }

  // Renames it to target; without replace, an existing target stays. False
  // with errno set (EEXIST: target appeared).
  bool Commit(const std::string& target, bool replace) {
    int result;
    if (replace) {
      result = ::rename(temporaryPath, target.c_str());
    } else {
      result = ::renameat2(AT_FDCWD, temporaryPath, AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a hard link fails as well on an existing name.
        result = ::link(temporaryPath, target.c_str());
        if (result == 0) ::unlink(temporaryPath);
      }
    }
    if (result != 0) return false;
    temporaryLive = 0;
    // The new name to storage too.
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    return true;
  }

  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (temporaryLive != 0) {
      ::unlink(temporaryPath);
      temporaryLive = 0;
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

int Extract(const Arguments& a, Session& session) {
  const std::string& image = a.operands[0];
  const std::string& output = a.operands[1];
  const bool toStdout = output == "-";

  if (!toStdout) {
    struct stat existing;
    if (::lstat(output.c_str(), &existing) == 0) {
      struct stat target;
      const bool reachable = ::stat(output.c_str(), &target) == 0;
      if (reachable && !S_ISREG(target.st_mode)) {
        Say(output, texts::kOutputNotRegular);
        return kExitUsage;
      }
      struct stat imageStat;
      if (reachable && ::stat(image.c_str(), &imageStat) == 0 && SameFile(target, imageStat)) {
        Say(output, texts::kOutputIsImage);
        return kExitUsage;
      }
      if (!a.force) {
        Say(output, texts::kOutputExists);
        return kExitUsage;
      }
    }
  }

  DeviceHolder holder;
  Volume v;
  if (const int status = OpenVolume(a, session, &holder, &v); status != kExitOk) return status;
  ImageDevice* device = holder.device;

  TemporaryFile temporary;
  int out = STDOUT_FILENO;
  const std::string outputName = toStdout ? texts::kStdout : output;
  if (!toStdout) {
    if (!temporary.Create(output)) {
      Say(output, Format(texts::kOutputCreateFailed, ErrnoText(errno).c_str()));
      return kExitTransfer;
    }
    out = temporary.fd();
  }

  Buffer buffer(kReadBlock);
  Progress progress(texts::kVerbCopying, v.inFile);
  for (std::uint64_t done = 0; done < v.inFile;) {
    const std::uint32_t n = BlockAt(done, v.inFile, kReadBlock);
    if (!ReadVolume(session, device, image, done, buffer.data(), n)) return kExitTransfer;
    if (!WriteAll(out, buffer.data(), n)) {
      Say(outputName, Format(texts::kOutputWriteFailed, ErrnoText(errno).c_str()));
      return kExitTransfer;
    }
    done += n;
    // The file's pages go to storage as the copy moves on, not all at the
    // flush: the advice starts their writeback (and frees the cache of them).
    if (!toStdout && done % kWritebackStretch == 0)
      ::posix_fadvise(out, static_cast<off_t>(done - kWritebackStretch),
                      static_cast<off_t>(kWritebackStretch), POSIX_FADV_DONTNEED);
    progress.Update(done);
  }
  progress.Finish(v.inFile);

  if (!toStdout) {
    if (!temporary.Close()) {
      Say(output, Format(texts::kOutputWriteFailed, ErrnoText(errno).c_str()));
      return kExitTransfer;
    }
    if (!temporary.Commit(output, a.force)) {
      if (errno == EEXIST) {
        Say(output, texts::kOutputAppeared);
        return kExitUsage;
      }
      Say(output, Format(texts::kOutputRenameFailed, ErrnoText(errno).c_str()));
      return kExitTransfer;
    }
  }
  if (v.inFile < v.size)
    Say(image, Format(texts::kMissingBytes, static_cast<ull>(v.size - v.inFile),
                      static_cast<ull>(v.inFile)));
  return kExitOk;
}

namespace {

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

int Insert(const Arguments& a, Session& session) {
  const std::string& image = a.operands[0];
  const std::string& input = a.operands[1];

  Descriptor in;
  in.fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat inputStat;
  if (in.fd < 0 || ::fstat(in.fd, &inputStat) != 0) {
    Say(input, ErrnoText(errno));
    return kExitUsage;
  }
  if (!S_ISREG(inputStat.st_mode)) {
    Say(input, texts::kInputNotRegular);
    return kExitUsage;
  }

  DeviceHolder holder;
  Volume v;
  if (const int status = OpenVolume(a, session, &holder, &v); status != kExitOk) return status;
  ImageDevice* device = holder.device;

  struct stat imageStat;
  if (::fstat(posix::Descriptor(device->file), &imageStat) == 0 && SameFile(imageStat, inputStat)) {
    Say(input, texts::kInputIsImage);
    return kExitUsage;
  }
  if (device->readOnly != 0) {
    Say(image, Format(texts::kReadOnly, session.FirstBox().c_str()));
    return kExitImage;
  }
  const auto total = static_cast<std::uint64_t>(inputStat.st_size);
  if (total > v.inFile) {
    Say(input, Format(texts::kInputTooLarge, static_cast<ull>(total), static_cast<ull>(v.inFile)));
    return kExitUsage;
  }

  Buffer buffer(kReadBlock);
  {
    Progress progress(texts::kVerbWriting, total);
    for (std::uint64_t done = 0; done < total;) {
      const std::uint32_t n = BlockAt(done, total, kWriteBlock);
      if (!ReadInput(in.fd, input, buffer.data(), n, done)) return kExitTransfer;
      session.ClearBoxes();
      if (!device->WriteBytes(Low(done), High(done), buffer.data(), n)) {
        Say(image, Format(texts::kWriteFailed, static_cast<ull>(done), LastBox(session).c_str()));
        return kExitTransfer;
      }
      done += n;
      progress.Update(done);
    }
    progress.Finish(total);
  }
  if (!posix::FlushToStorage(device->file)) {
    Say(image, Format(texts::kFlushFailed, ErrnoText(static_cast<int>(platform::GetLastError())).c_str()));
    return kExitTransfer;
  }

  // Read back what was written and compare it with INPUT, read again.
  Buffer expected(kReadBlock);
  Progress progress(texts::kVerbVerifying, total);
  for (std::uint64_t done = 0; done < total;) {
    const std::uint32_t n = BlockAt(done, total, kReadBlock);
    if (!ReadVolume(session, device, image, done, buffer.data(), n) ||
        !ReadInput(in.fd, input, expected.data(), n, done))
      return kExitTransfer;
    if (std::memcmp(buffer.data(), expected.data(), n) != 0) {
      std::uint32_t k = 0;
      while (buffer[k] == expected[k]) ++k;
      Say(image, Format(texts::kCompareFailed, static_cast<ull>(done + k),
                        static_cast<ull>(v.offset + done + k)));
      return kExitTransfer;
    }
    done += n;
    progress.Update(done);
  }
  progress.Finish(total);
  return kExitOk;
}

}  // namespace velk::cli
