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

#include <dirent.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <cstring>

#include "cli/fat_boot_sector.h"
#include "cli/files.h"
#include "cli/system_text.h"
#include "cli/texts.h"
#include "platform/posix_platform.h"

namespace velk::cli {

namespace {

std::string ErrnoText(int error) { return SystemText(static_cast<std::uint32_t>(error)); }

// Volume locks: open file description locks, which a forked process shares
// and which no close of another descriptor drops. Who holds one is not
// told by the system (F_OFD_GETLK gives no process), so a mount names itself
// with a second lock far past any image's end, whose position is the
// process id: base + the volume's first sector x 2^22 + pid (pids stay below
// 2^22, and 2^32 sectors x 2^22 stay below the base).
constexpr std::uint64_t kHolderBase = 1ull << 62;
constexpr std::uint64_t kPidRange = 1ull << 22;

std::uint64_t HolderRange(std::uint64_t offset) { return kHolderBase + (offset / 512) * kPidRange; }

// A lock's record for fcntl.
struct flock LockRecord(short type, std::uint64_t start, std::uint64_t length) {
  struct flock l;
  std::memset(&l, 0, sizeof l);
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = static_cast<off_t>(start);
  l.l_len = static_cast<off_t>(length);
  return l;
}

// Whether a lock of another open file covers part of the range; nullopt when
// the system cannot tell.
std::optional<struct flock> OtherLock(int fd, std::uint64_t start, std::uint64_t length) {
  struct flock l = LockRecord(F_WRLCK, start, length);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return std::nullopt;
  return l;
}

// The process that named itself the holder of the volume at offset, or 0.
std::int64_t NamedHolder(int fd, std::uint64_t offset) {
  const std::optional<struct flock> l = OtherLock(fd, HolderRange(offset), kPidRange);
  if (!l || l->l_type == F_UNLCK) return 0;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(l->l_start) - HolderRange(offset));
}

// Locks that the file system does not keep: there is nothing to take.
bool NoLocksHere(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL; }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The temporary files of an extract or a get, removed on failure and on a
// signal: each a name relative to a folder's descriptor (AT_FDCWD for a
// path). Slot 0 is a single output's; the others hold a batch's files.
// A batch's files are entry names in a folder; at most kBatchFiles wait for
// one flush (all of 500 files in one, measured the fastest on ext4).
constexpr std::size_t kBatchFiles = 512;
struct TemporarySlot {
  volatile sig_atomic_t live;
  int folder;
  char* path;
  std::size_t capacity;
};
char singlePath[PATH_MAX + 16];
char batchPaths[kBatchFiles][NAME_MAX + 16];
TemporarySlot temporaries[1 + kBatchFiles];

TemporarySlot& Slot(std::size_t index) {
  TemporarySlot& slot = temporaries[index];
  slot.path = index == 0 ? singlePath : batchPaths[index - 1];
  slot.capacity = index == 0 ? sizeof singlePath : sizeof batchPaths[0];
  return slot;
}

void RemoveTemporariesAndDie(int signal) {
  for (TemporarySlot& slot : temporaries)
    if (slot.live != 0) ::unlinkat(slot.folder, slot.path, 0);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

constexpr std::uint64_t kWritebackStretch = 8u << 20;

struct timespec ToTimespec(const LocalTime& t) {
  struct tm parts {};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.minute;
  parts.tm_sec = t.second;
  parts.tm_isdst = -1;  // whatever daylight saving time the zone had then
  struct timespec at {};
  at.tv_sec = ::mktime(&parts);
  return at;
}

// The modification time of an open file; its access time becomes now.
bool SetModifiedTime(int fd, const LocalTime& time, std::string* error) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1] = ToTimespec(time);
  if (::futimens(fd, times) == 0) return true;
  *error = ErrnoText(errno);
  return false;
}

LocalTime FromTime(time_t seconds) {
  struct tm parts {};
  ::localtime_r(&seconds, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

class TemporaryOutput : public OutputFile {
 public:
  // target: a path (folder AT_FDCWD), or one name in the folder of descriptor
  // folder. staged: Finish only closes the file, and a batch flushes and
  // renames it (Sync, Rename); slot: where a signal finds its name.
  TemporaryOutput(int folder, std::string target, bool replace, std::size_t slot = 0,
                  bool staged = false)
      : folder_(folder), target_(std::move(target)), replace_(replace),
        slot_(Slot(slot)), staged_(staged) {}

  // A dot name beside the target, mode 0666 less the umask as a new file gets.
  bool Create(std::string* error) {
    const std::size_t slash = target_.rfind('/');
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const std::string path = (slash == std::string::npos ? "" : FolderOf(target_)) + "." + base +
                             ".XXXXXX";
    char* const temporaryPath = slot_.path;
    if (path.size() >= slot_.capacity) {
      *error = ErrnoText(ENAMETOOLONG);
      return false;
    }
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
    // Signals wait until the name is known, so that none leaves it behind.
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &action.sa_mask, &previous);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    slot_.folder = folder_;
    int failure = EEXIST;
    static unsigned counter = 0;
    for (unsigned attempt = 0; attempt < 100 && failure == EEXIST; ++attempt) {
      // Six letters or digits from the process, the time and a counter.
      std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 2654435761u ^
                           static_cast<std::uint64_t>(::time(nullptr)) * 40503u ^
                           (++counter) * 0x9E3779B97F4A7C15ull;
      static const char kLetters[] =
          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
      for (std::size_t i = path.size() - 6; i < path.size(); ++i) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        temporaryPath[i] = kLetters[seed % 62];
      }
      fd_ = ::openat(folder_, temporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     0666);
      failure = fd_ >= 0 ? 0 : errno;
    }
    if (fd_ >= 0) slot_.live = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
      *error = ErrnoText(failure);
      return false;
    }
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

  bool SetModified(const LocalTime& time, std::string* error) override {
    return SetModifiedTime(fd_, time, error);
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
    if (staged_) {
      // Its flush comes with the batch's; closed here, so that a batch
      // holds no file open.
      struct stat st;
      if (::fstat(fd, &st) != 0) {
        *error = ErrnoText(errno);
        ::close(fd);
        return Commit::Failed;
      }
      inode_ = st.st_ino;
      if (::close(fd) != 0) {
        *error = ErrnoText(errno);
        return Commit::Failed;
      }
      *flushFailed = false;
      return Commit::Done;
    }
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
    return Rename(error);
  }

  // A staged file to stable storage on its own, opened again by its name
  // (the same file, or the flush fails).
  bool Sync(std::string* error) {
    const int fd = ::openat(folder_, slot_.path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    int failure = 0;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      failure = errno;
    } else if (st.st_ino != inode_) {
      failure = ENOENT;
    } else if (::fsync(fd) != 0) {
      failure = errno;
    }
    if (fd >= 0) ::close(fd);
    if (failure == 0) return true;
    *error = ErrnoText(failure);
    return false;
  }

  // The temporary file renamed to the target, without replacing unless asked.
  Commit Rename(std::string* error) {
    const char* const temporaryPath = slot_.path;
    int result;
    if (replace_) {
      result = ::renameat(folder_, temporaryPath, folder_, target_.c_str());
    } else {
      result = ::renameat2(folder_, temporaryPath, folder_, target_.c_str(), RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a hard link fails as well on an existing name.
        result = ::linkat(folder_, temporaryPath, folder_, target_.c_str(), 0);
        if (result == 0) ::unlinkat(folder_, temporaryPath, 0);
      }
    }
    if (result != 0) {
      const int failure = errno;
      *error = ErrnoText(failure);
      return failure == EEXIST ? Commit::Appeared : Commit::Failed;
    }
    slot_.live = 0;
    // The new name to storage too; a HostFolder's names go with its Flush,
    // once for all the files made in it.
    if (folder_ != AT_FDCWD) return Commit::Done;
    const int dirFd = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    return Commit::Done;
  }

  ~TemporaryOutput() override {
    if (fd_ >= 0) ::close(fd_);
    if (slot_.live != 0) {
      ::unlinkat(folder_, slot_.path, 0);
      slot_.live = 0;
    }
  }

  int Folder() const { return folder_; }

 private:
  int folder_;
  std::string target_;
  bool replace_;
  TemporarySlot& slot_;
  bool staged_;
  ino_t inode_ = 0;
  int fd_ = -1;
  std::uint64_t written_ = 0;
};

HostKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return HostKind::File;
  if (S_ISDIR(mode)) return HostKind::Folder;
  if (S_ISLNK(mode)) return HostKind::Link;
  return HostKind::Other;
}

// A folder held by its descriptor; every name is taken relative to it.
class PosixFolder : public HostFolder {
 public:
  explicit PosixFolder(int fd) : fd_(fd) {}
  ~PosixFolder() override { ::close(fd_); }

  HostKind Inspect(const std::string& name) override {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? HostKind::None : HostKind::Other;
    return KindOfMode(st.st_mode);
  }

  bool IsFileOf(const std::string& name, Handle file) override {
    struct stat mine;
    struct stat theirs;
    return ::fstatat(fd_, name.c_str(), &mine, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(posix::Descriptor(file), &theirs) == 0 && SameFile(mine, theirs);
  }

  std::unique_ptr<HostFolder> MakeFolder(const std::string& name, std::string* error) override {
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

  bool SetModified(const LocalTime& time, std::string* error) override {
    return SetModifiedTime(fd_, time, error);
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& name, bool replace,
                                           std::string* error) override {
    auto file = std::make_unique<TemporaryOutput>(fd_, name, replace);
    if (!file->Create(error)) return nullptr;
    return file;
  }

 private:
  int fd_;
};

// A get's files: written and closed in turn, then made durable together by
// one syncfs of each file system they lie on (fsync of each file where the
// system has no syncfs, or for a file alone), then renamed one by one. For
// 500 small files on ext4 one syncfs took 0.08 s, an fsync of each 0.14 s.
class PosixBatch : public OutputBatch {
 public:
  std::unique_ptr<OutputFile> Add(HostFolder& folder, const std::string& name, bool replace,
                                  std::string* error) override {
    const int fd = static_cast<PosixFolder&>(folder).Descriptor();
    auto file = std::make_unique<TemporaryOutput>(fd, name, replace, 1 + files_.size(), true);
    if (!file->Create(error)) return nullptr;
    files_.push_back(std::move(file));
    return std::make_unique<Waiting>(*this);
  }

  bool Full() const override { return files_.size() == kBatchFiles; }

  OutputFile::Commit Commit(std::size_t* failed, std::string* error,
                            bool* flushFailed) override {
    // Whatever the outcome, no temporary file outlives this.
    struct Clear {
      std::vector<std::unique_ptr<TemporaryOutput>>& files;
      ~Clear() { files.clear(); }
    } clear{files_};
    *flushFailed = true;
    if (!SyncAll(failed, error)) return OutputFile::Commit::Failed;
    *flushFailed = false;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const OutputFile::Commit done = files_[i]->Rename(error);
      if (done != OutputFile::Commit::Done) {
        *failed = i;
        return done;
      }
    }
    return OutputFile::Commit::Done;
  }

 private:
  // What the caller writes: the last file added, removed again when it was
  // not finished.
  class Waiting : public OutputFile {
   public:
    explicit Waiting(PosixBatch& batch) : batch_(batch), file_(*batch.files_.back()) {}
    ~Waiting() override {
      if (!finished_) batch_.files_.pop_back();
    }
    bool Write(const void* bytes, std::size_t length, std::string* error) override {
      return file_.Write(bytes, length, error);
    }
    bool SetModified(const LocalTime& time, std::string* error) override {
      return file_.SetModified(time, error);
    }
    Commit Finish(std::string* error, bool* flushFailed) override {
      const Commit done = file_.Finish(error, flushFailed);
      finished_ = done == Commit::Done;
      return done;
    }

   private:
    PosixBatch& batch_;
    TemporaryOutput& file_;
    bool finished_ = false;
  };

  bool SyncAll(std::size_t* failed, std::string* error) {
    // One file alone waits for its own bytes only, not for all that the
    // file system holds unwritten.
    if (files_.size() == 1) return SyncEach(failed, error);
    std::vector<dev_t> synced;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      struct stat st;
      const int folder = files_[i]->Folder();
      int failure = ::fstat(folder, &st) != 0 ? errno : 0;
      if (failure == 0 && std::find(synced.begin(), synced.end(), st.st_dev) != synced.end())
        continue;
      if (failure == 0 && ::syncfs(folder) != 0) failure = errno;
      if (failure == ENOSYS) return SyncEach(failed, error);
      if (failure != 0) {
        *failed = i;
        *error = ErrnoText(failure);
        return false;
      }
      synced.push_back(st.st_dev);
    }
    return true;
  }

  bool SyncEach(std::size_t* failed, std::string* error) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (!files_[i]->Sync(error)) {
        *failed = i;
        return false;
      }
    }
    return true;
  }

  std::vector<std::unique_ptr<TemporaryOutput>> files_;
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

// A file by positional reads, or standard input (not closed) read in order.
class PosixInput : public InputFile {
 public:
  PosixInput(int fd, std::optional<std::uint64_t> size, bool stream)
      : fd_(fd), size_(size), stream_(stream) {}
  ~PosixInput() override {
    if (!stream_) ::close(fd_);
  }
  std::optional<std::uint64_t> Size() const override { return size_; }
  bool Read(void* bytes, std::size_t length, std::uint64_t at, std::size_t* done,
            std::string* error) override {
    const std::int64_t from = stream_ ? -1 : static_cast<std::int64_t>(at);
    if (posix::ReadFully(fd_, bytes, length, done, from)) return true;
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
  std::optional<std::uint64_t> size_;
  bool stream_;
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
    if (S_ISDIR(target.st_mode)) return Existing::Folder;
    if (!S_ISREG(target.st_mode)) return Existing::NotRegular;
    struct stat imageStat;
    if (::stat(image.c_str(), &imageStat) == 0 && SameFile(target, imageStat))
      return Existing::IsImage;
    return Existing::Regular;
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& output, bool replace,
                                           std::string* error) override {
    auto file = std::make_unique<TemporaryOutput>(AT_FDCWD, output, replace);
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
    return std::make_unique<PosixInput>(fd, static_cast<std::uint64_t>(st.st_size), false);
  }

  std::unique_ptr<InputFile> StandardInput(InputOpen* result, std::string* error) override {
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
    const off_t at = S_ISREG(st.st_mode) ? ::lseek(STDIN_FILENO, 0, SEEK_CUR) : -1;
    if (at >= 0 && at <= st.st_size) size = static_cast<std::uint64_t>(st.st_size - at);
    *result = InputOpen::Opened;
    return std::make_unique<PosixInput>(STDIN_FILENO, size, true);
  }

  bool IsFolder(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  std::unique_ptr<HostFolder> OpenHostFolder(const std::string& path,
                                             std::string* error) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      *error = ErrnoText(errno);
      return nullptr;
    }
    return std::make_unique<PosixFolder>(fd);
  }

  std::unique_ptr<OutputBatch> NewBatch() override { return std::make_unique<PosixBatch>(); }

  HostKind KindOf(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? HostKind::None : HostKind::Other;
    return KindOfMode(st.st_mode);
  }

  bool ListFolder(const std::string& path, std::vector<HostEntry>* entries,
                  std::string* error) override {
    entries->clear();
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
      *error = ErrnoText(errno);
      return false;
    }
    errno = 0;
    while (const struct dirent* e = ::readdir(folder)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st;
      const HostKind kind = ::fstatat(::dirfd(folder), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                                ? KindOfMode(st.st_mode)
                                : HostKind::Other;
      entries->push_back(HostEntry{name, kind});
      errno = 0;
    }
    const int failure = errno;
    ::closedir(folder);
    if (failure != 0) {
      *error = ErrnoText(failure);
      return false;
    }
    std::sort(entries->begin(), entries->end(),
              [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    return true;
  }

  std::string JoinPath(const std::string& folder, const std::string& name) override {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
  }

  std::string BaseName(const std::string& path) override {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const std::size_t slash = path.rfind('/', end - 1);
    return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
  }

  bool ModifiedTime(const std::string& path, LocalTime* time, std::string* error) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      *error = ErrnoText(errno);
      return false;
    }
    *time = FromTime(st.st_mtime);
    return true;
  }

  LocalTime Now() override { return FromTime(::time(nullptr)); }

  std::optional<std::string> NameToCp932(const std::string& name) override {
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return name;
    iconv_t converter = iconv_open("CP932", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(name.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(name.data());
    std::size_t inLeft = name.size();
    char* to = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(converter, &in, &inLeft, &to, &outLeft);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    // A name that does not come back the same has no exact CP932 form.
    if (Cp932ToUtf8(out) != name) return std::nullopt;
    return out;
  }

  const char* HostNameProblem(const std::string& name) override {
    // Any bytes but "/" and NUL make a name here; the length is the file system's.
    if (name.size() > NAME_MAX) return texts::kHostNameTooLong;
    return nullptr;
  }

  bool FlushImage(Handle image, std::string* error) override {
    if (posix::FlushToStorage(image)) return true;
    *error = posix::SystemText(platform::GetLastError());
    return false;
  }

  Lock LockVolume(Handle image, std::uint64_t offset, std::uint64_t size, bool write,
                  std::int64_t* holder, std::string* error) override {
    const int fd = posix::Descriptor(image);
    const std::uint64_t length = size == 0 ? 1 : size;
    *holder = 0;
    if (!write) {
      // A reader's lock sits beside other readers': ask first whether anyone is there.
      const std::optional<struct flock> other = OtherLock(fd, offset, length);
      if (other && other->l_type != F_UNLCK) {
        *holder = NamedHolder(fd, offset);
        return Lock::Held;
      }
    }
    struct flock l = LockRecord(write ? F_WRLCK : F_RDLCK, offset, length);
    if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return Lock::Taken;
    const int failure = errno;
    if (failure == EAGAIN || failure == EACCES) {
      *holder = NamedHolder(fd, offset);
      return Lock::Held;
    }
    if (NoLocksHere(failure)) return Lock::Taken;
    *error = ErrnoText(failure);
    return Lock::Failed;
  }

  bool NameLockHolder(Handle image, std::uint64_t offset, std::string* error) override {
    const auto pid = static_cast<std::uint64_t>(::getpid());
    if (pid >= kPidRange) return true;  // beyond what the record holds: unnamed
    struct flock l = LockRecord(F_RDLCK, HolderRange(offset) + pid, 1);
    if (::fcntl(posix::Descriptor(image), F_OFD_SETLK, &l) == 0 || NoLocksHere(errno)) return true;
    *error = ErrnoText(errno);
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
