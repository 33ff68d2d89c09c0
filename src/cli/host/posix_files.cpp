// The tool's files on POSIX: OUTPUT through a dot file beside it, renamed
// without replacing (renameat2, or a hard link where the file system lacks
// the flag), removed on failure and on SIGINT, SIGTERM and SIGHUP; a get's
// files made durable together, each a file without a name until it is
// linked to its own; the image's flush; text through stdio. The
// other parts: posix_folders.cpp (the folders a get writes), posix_sources.cpp
// (what insert and put read), posix_names.cpp (names and time stamps).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cstring>

#include "cli/host/files.h"
#include "cli/host/posix_files.h"
#include "cli/host/system_text.h"
#include "platform/posix_platform.h"

namespace velk::cli {

namespace posix_host {

std::string ErrnoText(int error) { return SystemText(static_cast<std::uint32_t>(error)); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

HostKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return HostKind::File;
  if (S_ISDIR(mode)) return HostKind::Folder;
  if (S_ISLNK(mode)) return HostKind::Link;
  return HostKind::Other;
}

namespace {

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

// The signals on which the temporary files are removed.
const sigset_t& RemovingSignals() {
  static const sigset_t signals = [] {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    return set;
  }();
  return signals;
}

// RemoveTemporariesAndDie for each of them, the others held off meanwhile;
// the same for every file, so set once, with the first. Files without a
// name need no removal, but the signals end the process all the same.
void HandleRemovingSignals() {
  static const bool handled = [] {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndDie;
    action.sa_mask = RemovingSignals();
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    return true;
  }();
  (void)handled;
}

constexpr std::uint64_t kWritebackStretch = 8u << 20;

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
    // Signals wait until the name is known, so that none leaves it behind.
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &RemovingSignals(), &previous);
    HandleRemovingSignals();
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    slot_.folder = folder_;
    int failure = EEXIST;
    static unsigned counter = 0;
    static const std::uint64_t process = static_cast<std::uint64_t>(::getpid()) * 2654435761u;
    for (unsigned attempt = 0; attempt < 100 && failure == EEXIST; ++attempt) {
      // Six letters or digits from the process, the time and a counter.
      std::uint64_t seed = process ^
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

  // Instead of a dot name, a file without a name in the folder (O_TMPFILE),
  // held open until Rename links it to the target: nothing is left behind
  // by a failure or by any signal. false, with *unsupported, where the file
  // system or the system has no such files; then Create makes a dot file.
  bool CreateUnnamed(bool* unsupported, std::string* error) {
    fd_ = ::openat(folder_, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      return true;
    }
    const int failure = errno;
    // Out of descriptors too: a dot file is closed once written.
    *unsupported = failure == EOPNOTSUPP || failure == EISDIR || failure == EINVAL ||
                   failure == ENOENT || failure == EMFILE || failure == ENFILE;
    *error = ErrnoText(failure);
    return false;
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
    if (unnamed_ && staged_) {
      // Kept open: closing it would lose it. Its flush and name come with the batch.
      *flushFailed = false;
      return Commit::Done;
    }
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
    if (unnamed_) {
      if (::fsync(fd_) == 0) return true;
      *error = ErrnoText(errno);
      return false;
    }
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
    if (unnamed_) {
      // A link fails on an existing name, as a rename without replacing does.
      char link[32];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_);
      result = ::linkat(AT_FDCWD, link, folder_, target_.c_str(), AT_SYMLINK_FOLLOW);
      const int failure = errno;
      ::close(fd_);
      fd_ = -1;
      if (result == 0) return Commit::Done;
      *error = ErrnoText(failure);
      return failure == EEXIST ? Commit::Appeared : Commit::Failed;
    }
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
  bool unnamed_ = false;
  int fd_ = -1;
  std::uint64_t written_ = 0;
};

// A get's files: written in turn, then made durable together by one syncfs
// of each file system they lie on (fsync of each file where the system has
// no syncfs, or for a file alone), then named one by one. For 500 small
// files on ext4 one syncfs took 0.08 s, an fsync of each 0.14 s. A new file
// is made without a name (O_TMPFILE) and held open, then linked to its name:
// it makes one directory entry instead of a dot file's entry and a rename
// (500 files of 1-64 KiB on ext4: 33 ms against 35.5 ms from the first
// write to the last name), and no signal or failure leaves it behind. A
// file to be replaced, or one on a system without such files or with few
// descriptors, is a dot file closed once written, renamed after the flush.
class PosixBatch : public OutputBatch {
 public:
  std::unique_ptr<OutputFile> Add(HostFolder& folder, const std::string& name, bool replace,
                                  std::string* error) override {
    const int fd = FolderDescriptor(folder);
    auto file = std::make_unique<TemporaryOutput>(fd, name, replace, 1 + files_.size(), true);
    HandleRemovingSignals();
    // A file to be replaced goes through a dot name, which a rename puts
    // over the old file in one step.
    bool unsupported = false;
    if (replace || !unnamed_ || !file->CreateUnnamed(&unsupported, error)) {
      if (unsupported) unnamed_ = false;
      if (!replace && unnamed_) return nullptr;  // the system's failure, said
      if (!file->Create(error)) return nullptr;
    }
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
    int previous = -1;  // files of one folder follow one another: looked at once
    for (std::size_t i = 0; i < files_.size(); ++i) {
      struct stat st;
      const int folder = files_[i]->Folder();
      if (folder == previous) continue;
      previous = folder;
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

  // Whether files without a name can be made and then linked by their
  // descriptor's name under /proc. Each holds a descriptor until Commit:
  // the process may open kBatchFiles more than it could before, so that the
  // folders of a tree have as many as they had (else, unless the limit is
  // ample already, dot files are used).
  static bool UnnamedPossible() {
    if (::access("/proc/self/fd", X_OK) != 0) return false;
    static const bool raised = [] {
      struct rlimit open {};
      if (::getrlimit(RLIMIT_NOFILE, &open) != 0) return false;
      if (open.rlim_cur == RLIM_INFINITY) return true;
      const rlim_t wanted = open.rlim_cur + kBatchFiles;
      // No room to raise it: only a limit that leaves plenty for the folders.
      if (open.rlim_max != RLIM_INFINITY && open.rlim_max < wanted)
        return open.rlim_cur >= 8 * kBatchFiles;
      open.rlim_cur = wanted;
      return ::setrlimit(RLIMIT_NOFILE, &open) == 0;
    }();
    return raised;
  }

  std::vector<std::unique_ptr<TemporaryOutput>> files_;
  bool unnamed_ = UnnamedPossible();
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

}  // namespace

std::unique_ptr<OutputFile> NewTemporaryOutput(int folder, const std::string& target,
                                               bool replace, std::string* error) {
  auto file = std::make_unique<TemporaryOutput>(folder, target, replace);
  if (!file->Create(error)) return nullptr;
  return file;
}

Files::Existing PosixFiles::Inspect(const std::string& output, const std::string& image) {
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

std::unique_ptr<OutputFile> PosixFiles::CreateOutput(const std::string& output, bool replace,
                                                     std::string* error) {
  return NewTemporaryOutput(AT_FDCWD, output, replace, error);
}

std::unique_ptr<OutputFile> PosixFiles::StandardOutput() {
  return std::make_unique<StandardOutputFile>();
}

std::unique_ptr<OutputBatch> PosixFiles::NewBatch() { return std::make_unique<PosixBatch>(); }

std::optional<std::string> PosixFiles::CorePath(const std::string& image) { return image; }

bool PosixFiles::FlushImage(Handle image, std::string* error) {
  if (posix::FlushToStorage(image)) return true;
  *error = posix::SystemText(platform::GetLastError());
  return false;
}

bool PosixFiles::IsTerminal(Stream stream) {
  return ::isatty(stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

void PosixFiles::WriteText(Stream stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream == Stream::Out ? stdout : stderr);
}

bool PosixFiles::FlushText(Stream stream, std::string* error) {
  FILE* file = stream == Stream::Out ? stdout : stderr;
  if (std::fflush(file) == 0 && std::ferror(file) == 0) return true;
  *error = ErrnoText(errno);
  return false;
}

}  // namespace posix_host

std::string SystemText(std::uint32_t code) { return posix::SystemText(code); }

// The POSIX backend's boxes hold ASCII and strerror's texts as they are.
std::string BoxText(const char* text) { return text; }

Files& SystemFiles() {
  static posix_host::PosixFiles files;
  return files;
}

}  // namespace velk::cli
