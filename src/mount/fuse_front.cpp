// The mount through libfuse 3's high-level API: every operation translated
// to the FAT layer's file system under one lock, its errors to errno values,
// and changes committed at fsync, within a second of the last change and at
// unmount.
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fat/names.h"
#include "mount/mount.h"
#include "mount/mount_texts.h"

namespace velk::mount {

namespace {

using Clock = std::chrono::steady_clock;

// How long after the first change of a batch it is committed, when nothing
// asks sooner: within a second of the last change, and a long copy gets a
// batch written every half second.
constexpr auto kCommitDelay = std::chrono::milliseconds(500);

// How long a call waits for the kernel to take its invalidations: the
// kernel may wait for a page that a request queued behind this one holds.
constexpr auto kInvalidateWait = std::chrono::milliseconds(50);

// How long the kernel keeps an entry's attributes: a change through one
// spelling of a name invalidates what it holds for the others.
constexpr double kAttrSeconds = 1.0;

// The largest transfer the kernel sends in one request: fewer round trips.
constexpr unsigned kMaxTransfer = 1u << 20;

int ErrnoOf(fat::ErrorKind kind) {
  switch (kind) {
    case fat::ErrorKind::None: return 0;
    case fat::ErrorKind::Transfer:
    case fat::ErrorKind::Source:
    case fat::ErrorKind::Sink:
    case fat::ErrorKind::Damaged:
    case fat::ErrorKind::Fat32: return EIO;
    case fat::ErrorKind::NotFound: return ENOENT;
    case fat::ErrorKind::Exists: return EEXIST;
    case fat::ErrorKind::NoRoom: return ENOSPC;
    case fat::ErrorKind::BadName: return EINVAL;
    case fat::ErrorKind::NameTooLong: return ENAMETOOLONG;
    case fat::ErrorKind::NotADirectory: return ENOTDIR;
    case fat::ErrorKind::IsADirectory: return EISDIR;
    case fat::ErrorKind::ReadOnly: return EACCES;
    case fat::ErrorKind::ReadOnlyVolume: return EROFS;
    case fat::ErrorKind::TooLarge: return EFBIG;
    case fat::ErrorKind::Invalid: return EINVAL;
    case fat::ErrorKind::NotEmpty: return ENOTEMPTY;
    case fat::ErrorKind::BadHandle: return EBADF;
  }
  return EIO;
}

int Result(const fat::Error& e) { return -ErrnoOf(e.kind); }

// A FAT stamp (local time) as the host's time, as get sets a file's.
time_t TimeOf(fat::Stamp stamp) {
  const fat::DateTime d = fat::DecodeStamp(stamp);
  struct tm t = {};
  t.tm_year = d.year - 1900;
  t.tm_mon = d.month - 1;
  t.tm_mday = d.day;
  t.tm_hour = d.hour;
  t.tm_min = d.minute;
  t.tm_sec = d.second;
  t.tm_isdst = -1;
  const time_t time = mktime(&t);
  return time == static_cast<time_t>(-1) ? 0 : time;
}

// The host's time as a FAT stamp in local time: odd seconds round down, times
// outside FAT's years stored as the nearest it holds.
fat::Stamp StampOf(time_t time) {
  struct tm t = {};
  fat::DateTime d;
  if (localtime_r(&time, &t) != nullptr)
    d = fat::DateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  if (d.year < 1980) d = fat::DateTime{1980, 1, 1, 0, 0, 0};
  if (d.year > 2107) d = fat::DateTime{2107, 12, 31, 23, 59, 58};
  fat::Stamp stamp;
  if (!fat::EncodeStamp(d, &stamp)) stamp = fat::Stamp{};
  return stamp;
}

fat::Stamp Now() { return StampOf(::time(nullptr)); }

// An open file as the mount tracks it: where it is now (renames and moves
// followed), or that its entry is gone while it stays open.
struct OpenFile {
  std::string path;    // in the volume, CP932
  std::string spelling;  // the mount's path it was opened by
  bool unlinked = false;
  std::uint64_t size = 0;  // kept for a file whose entry is gone
  fat::Stamp stamp;
  // Made without its owner's write bit: read-only once this handle closes, as
  // open(2) lets the creator write such a file all the same.
  bool readOnlyAtClose = false;
};

// The kernel's cached attributes of paths invalidated from a thread of its
// own, so that a call waits for them a bounded time only.
class Invalidator {
 public:
  void Start(struct fuse* f) {
    f_ = f;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> held(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Returns once the kernel has taken them, or after kInvalidateWait.
  void Send(std::vector<std::string> paths) {
    if (paths.empty() || f_ == nullptr) return;
    std::unique_lock<std::mutex> held(lock_);
    for (std::string& p : paths) queue_.push_back(std::move(p));
    const std::uint64_t mine = ++queued_;
    wake_.notify_all();
    done_.wait_for(held, kInvalidateWait, [&] { return sent_ >= mine; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> held(lock_);
    for (;;) {
      wake_.wait(held, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::vector<std::string> batch;
      batch.swap(queue_);
      const std::uint64_t upTo = queued_;
      held.unlock();
      for (const std::string& p : batch) fuse_invalidate_path(f_, p.c_str());
      held.lock();
      sent_ = upTo;
      done_.notify_all();
    }
  }

  struct fuse* f_ = nullptr;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_, done_;
  std::vector<std::string> queue_;
  std::uint64_t queued_ = 0, sent_ = 0;
  bool stop_ = false;
};

// A folder's entries as one listing read them, with the names shown.
struct Listing {
  std::string spelling;  // the folder's path in the mount
  std::vector<fat::NodeInfo> entries;
  std::vector<std::string> shown;
};

// Whether path is folder itself or below it.
bool AtOrBelow(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

class Mount {
 public:
  explicit Mount(const Request& r)
      : r_(r), names_(r.names), uid_(r.uid ? *r.uid : ::getuid()), gid_(r.gid ? *r.gid : ::getgid()) {}

  std::uint32_t uid() const { return uid_; }
  std::uint32_t gid() const { return gid_; }

  // The whole state under one lock: the file system serves one call at a time.
  std::mutex lock;

  const Request& request() const { return r_; }

  // A path of the mount in the volume's bytes; 0 or -errno. creating: a name
  // to make, for which a name without a CP932 form is EINVAL.
  int VolumePath(const char* path, bool creating, std::string* out) {
    switch (names_.VolumePath(path, out)) {
      case PathProblem::None: return 0;
      case PathProblem::TooLong: return -ENAMETOOLONG;
      case PathProblem::NoForm: return creating ? -EINVAL : -ENOENT;
    }
    return -EINVAL;
  }

  void Fill(const fat::NodeInfo& n, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    const bool writable = !r_.readOnly && (n.attributes & fat::kReadOnly) == 0;
    if (n.directory) {
      st->st_mode = S_IFDIR | (writable ? 0755 : 0555);
    } else {
      st->st_mode = S_IFREG | (writable ? 0644 : 0444);
    }
    // 1: the links of a folder are not counted (find then reads every folder).
    st->st_nlink = 1;
    st->st_uid = uid_;
    st->st_gid = gid_;
    st->st_size = static_cast<off_t>(n.size);
    const std::uint64_t cluster = clusterBytes_ == 0 ? 512 : clusterBytes_;
    st->st_blocks = static_cast<blkcnt_t>((n.size + cluster - 1) / cluster * (cluster / 512));
    // cat, cp and dd read and write this much at once: fewer, larger requests.
    st->st_blksize = static_cast<blksize_t>(kMaxTransfer);
    const time_t t = Time(n.stamp);
    st->st_mtim.tv_sec = t;
    st->st_atim.tv_sec = t;
    st->st_ctim.tv_sec = t;
  }

  // TimeOf, remembered: mktime reads the zone's file on every call.
  time_t Time(fat::Stamp stamp) {
    const std::uint32_t key = (static_cast<std::uint32_t>(stamp.date) << 16) | stamp.time;
    const auto found = times_.find(key);
    if (found != times_.end()) return found->second;
    const time_t t = TimeOf(stamp);
    if (times_.size() > 65536) times_.clear();
    times_.emplace(key, t);
    return t;
  }

  void Start() {
    clusterBytes_ = r_.fs->Stats().clusterBytes;
  }

  // An entry's attributes: as the last folder listing gave them, else from
  // the file system. ls -l asks for each entry's right after the listing.
  fat::Error Stat(const std::string& path, fat::NodeInfo* out) {
    if (!listed_.empty()) {
      const auto found = listed_.find(fat::FoldCase(path));
      if (found != listed_.end()) {
        *out = found->second;
        return fat::Error{};
      }
    }
    return r_.fs->Stat(path, out);
  }

  // A folder's entries remembered for Stat until the next change.
  void Listed(const std::vector<fat::NodeInfo>& entries) {
    if (listed_.size() + entries.size() > kListedMax) listed_.clear();
    // The first of a name, as a lookup finds.
    for (const fat::NodeInfo& n : entries) listed_.try_emplace(fat::FoldCase(n.path), n);
  }

  // After a call that may have changed something: what was listed is
  // forgotten, and the batch's clock starts.
  void Changed() {
    listed_.clear();
    if (!r_.fs->HasChanges()) return;
    if (!pending_) {
      pending_ = true;
      firstChange_ = Clock::now();
      wake_.notify_all();
    }
  }

  // Commits now; the lock is held. 0 or -EIO.
  int CommitNow() {
    pending_ = false;
    const fat::Error e = r_.fs->Commit();
    if (e) {
      failed_ = true;
      return -EIO;
    }
    return 0;
  }

  // The batches written in the background, until Stop.
  void RunCommitter() {
    std::unique_lock<std::mutex> held(lock);
    while (!stop_) {
      if (!pending_) {
        wake_.wait(held);
        continue;
      }
      const auto due = firstChange_ + kCommitDelay;
      if (Clock::now() < due) {
        wake_.wait_until(held, due);
        continue;
      }
      CommitNow();
    }
  }

  void Stop() {
    std::lock_guard<std::mutex> held(lock);
    stop_ = true;
    wake_.notify_all();
  }

  bool failed() const { return failed_; }

  // Open files by their handle, and open folders by a handle of the mount's
  // own (the top bit set, which the file system's handles never have).
  std::unordered_map<fat::FileHandle, OpenFile> files;
  std::unordered_map<std::uint64_t, std::string> folders;
  std::unordered_map<std::uint64_t, Listing> listings;  // by the folder's handle
  std::uint64_t nextFolder = 1ull << 63;

  // Renames and unlinks followed by the open files. Names compare as the
  // volume matches them, without regard to case.
  void Moved(const std::string& from, const std::string& to) {
    const std::string folded = fat::FoldCase(from);
    const auto follow = [&](std::string& path) {
      const std::string mine = fat::FoldCase(path);
      if (mine == folded)
        path = to;
      else if (mine.size() > folded.size() && mine.compare(0, folded.size(), folded) == 0 &&
               mine[folded.size()] == '/')
        path = to + path.substr(folded.size());
    };
    for (auto& [handle, f] : files)
      if (!f.unlinked) follow(f.path);
    for (auto& [handle, path] : folders) follow(path);
  }
  void Gone(const std::string& path) {
    const std::string folded = fat::FoldCase(path);
    for (auto& [handle, f] : files) {
      if (f.unlinked || fat::FoldCase(f.path) != folded) continue;
      fat::NodeInfo n;
      if (!r_.fs->Stat(f.path, &n)) f.size = n.size, f.stamp = n.stamp;
      f.unlinked = true;
    }
  }

  NameCodec& names() { return names_; }

  // Whether a handle open on the file at path makes it read-only at its close.
  bool ReadOnlyAtClose(const std::string& path) const {
    if (readOnlyAtClose == 0) return false;
    const std::string folded = fat::FoldCase(path);
    for (const auto& [handle, f] : files)
      if (f.readOnlyAtClose && !f.unlinked && fat::FoldCase(f.path) == folded) return true;
    return false;
  }
  int readOnlyAtClose = 0;  // handles that do

  Invalidator invalidator;

  // The kernel keeps each spelling of a name as an entry of its own: the
  // paths it was given an entry by, for each entry's folded volume path.
  void Seen(const std::string& volumePath, const std::string& spelling) {
    if (spellingCount_ > kSpellingsMax) {
      // Too many to follow: everything the kernel holds is invalidated.
      std::vector<std::string> all;
      for (auto& [key, set] : spellings_) all.insert(all.end(), set.begin(), set.end());
      spellings_.clear();
      spellingCount_ = 0;
      invalidator.Send(std::move(all));
    }
    if (spellings_[fat::FoldCase(volumePath)].insert(spelling).second) ++spellingCount_;
  }

  // After a change of the entry at volumePath (with below, also of all under
  // it): what the kernel holds of it by any spelling but except is
  // invalidated; with gone, the entries are no longer followed.
  void Invalidate(const std::string& volumePath, bool below, const char* except, bool gone = false) {
    const std::string key = fat::FoldCase(volumePath);
    std::vector<std::string> out;
    const auto take = [&](const std::unordered_set<std::string>& set) {
      for (const std::string& p : set)
        if (except == nullptr || p != except) out.push_back(p);
    };
    for (auto it = below ? spellings_.begin() : spellings_.find(key); it != spellings_.end();) {
      if (below && !AtOrBelow(it->first, key)) {
        ++it;
        continue;
      }
      take(it->second);
      if (gone) {
        spellingCount_ -= it->second.size();
        it = spellings_.erase(it);
      } else {
        ++it;
      }
      if (!below) break;
    }
    invalidator.Send(std::move(out));
  }

  // After a rename: what was held under the old path by the spelling used
  // is held under the new one; the other spellings were invalidated.
  void Renamed(const std::string& from, const char* fromSpelling, const std::string& to,
               const char* toSpelling) {
    const std::string key = fat::FoldCase(from), newKey = fat::FoldCase(to);
    const std::string old = fromSpelling, now = toSpelling;
    std::vector<std::pair<std::string, std::string>> moved;
    for (auto it = spellings_.begin(); it != spellings_.end();) {
      if (!AtOrBelow(it->first, key)) {
        ++it;
        continue;
      }
      for (const std::string& p : it->second)
        if (AtOrBelow(p, old))
          moved.emplace_back(newKey + it->first.substr(key.size()), now + p.substr(old.size()));
      spellingCount_ -= it->second.size();
      it = spellings_.erase(it);
    }
    for (const auto& [k, p] : moved)
      if (spellings_[k].insert(p).second) ++spellingCount_;
    Seen(to, toSpelling);
  }

 private:
  const Request& r_;
  NameCodec names_;
  std::uint32_t uid_;
  std::uint32_t gid_;
  std::uint32_t clusterBytes_ = 0;
  bool pending_ = false;
  bool stop_ = false;
  bool failed_ = false;
  Clock::time_point firstChange_;
  std::unordered_map<std::uint32_t, time_t> times_;
  static constexpr std::size_t kListedMax = 1u << 16;
  static constexpr std::size_t kSpellingsMax = 1u << 16;
  std::unordered_map<std::string, std::unordered_set<std::string>> spellings_;
  std::size_t spellingCount_ = 0;
  std::unordered_map<std::string, fat::NodeInfo> listed_;
  std::condition_variable wake_;
};

Mount& Self() { return *static_cast<Mount*>(fuse_get_context()->private_data); }

// --- the operations ---------------------------------------------------------------

void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  // An unlinked open file keeps its handle: no rename to a hidden name,
  // which 8.3 could not hold anyway.
  cfg->hard_remove = 1;
  cfg->nullpath_ok = 1;
  cfg->use_ino = 0;
  // A name is matched without regard to case, but the kernel keeps each
  // spelling as an inode of its own: attributes are cached, and a change
  // through one spelling invalidates them for every other before it returns.
  cfg->entry_timeout = 1.0;
  cfg->attr_timeout = kAttrSeconds;
  cfg->negative_timeout = 0;
  conn->max_write = kMaxTransfer;
  conn->max_readahead = kMaxTransfer;
  if (conn->capable & FUSE_CAP_ASYNC_READ) conn->want |= FUSE_CAP_ASYNC_READ;
  return fuse_get_context()->private_data;
}

int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  std::string v;
  if (fi != nullptr) {
    const auto found = m.files.find(fi->fh);
    if (found == m.files.end()) return -EBADF;
    if (found->second.unlinked) {
      fat::NodeInfo n;
      n.size = found->second.size;
      n.stamp = found->second.stamp;
      n.name = "?";
      m.Fill(n, st);
      return 0;
    }
    v = found->second.path;
  } else if (const int e = m.VolumePath(path, false, &v); e != 0) {
    return e;
  }
  fat::NodeInfo n;
  if (const fat::Error e = m.Stat(v, &n)) return Result(e);
  if (path != nullptr) m.Seen(v, path);
  // A file made without its owner's write bit shows so at once, as the
  // kernel may keep these attributes past the close that sets it.
  if (m.ReadOnlyAtClose(v)) n.attributes |= fat::kReadOnly;
  m.Fill(n, st);
  return 0;
}


int OpenDir(const char* path, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  std::string v;
  if (const int e = m.VolumePath(path, false, &v); e != 0) return e;
  fat::NodeInfo n;
  if (const fat::Error e = m.request().fs->Stat(v, &n)) return Result(e);
  if (!n.directory) return -ENOTDIR;
  fi->fh = m.nextFolder++;
  m.folders[fi->fh] = v;
  m.listings[fi->fh].spelling = path;
  return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
            enum fuse_readdir_flags) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  const auto found = m.folders.find(fi->fh);
  if (found == m.folders.end()) return -EBADF;
  // Read at the start; the rest of one listing comes from what was read then.
  Listing& l = m.listings[fi->fh];
  if (offset <= 0 || l.entries.empty()) {
    l.entries.clear();
    l.shown.clear();
    if (const fat::Error e = m.request().fs->ReadDirectory(found->second, &l.entries)) return Result(e);
    m.Listed(l.entries);
    l.shown.reserve(l.entries.size());
    const std::string parent = l.spelling == "/" ? "" : l.spelling;
    for (const fat::NodeInfo& n : l.entries) {
      l.shown.push_back(m.names().Show(n.name));
      m.Seen(n.path, parent + "/" + l.shown.back());  // the kernel takes an entry for each
    }
  }
  // Each entry with its offset, so that libfuse hands the kernel every
  // entry with its attributes (readdirplus): ls -l then asks nothing more.
  struct stat st;
  std::memset(&st, 0, sizeof st);
  st.st_mode = S_IFDIR;
  if (offset < 1 && fill(buffer, ".", &st, 1, static_cast<fuse_fill_dir_flags>(0)) != 0) return 0;
  if (offset < 2 && fill(buffer, "..", &st, 2, static_cast<fuse_fill_dir_flags>(0)) != 0) return 0;
  for (std::size_t i = offset < 2 ? 0 : static_cast<std::size_t>(offset - 2); i < l.entries.size(); ++i) {
    m.Fill(l.entries[i], &st);
    if (fill(buffer, l.shown[i].c_str(), &st, static_cast<off_t>(i + 3), FUSE_FILL_DIR_PLUS) != 0) break;
  }
  return 0;
}

int ReleaseDir(const char*, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  m.folders.erase(fi->fh);
  m.listings.erase(fi->fh);
  return 0;
}

// A handle's entry after a change through it.
void Track(Mount& m, fat::FileHandle handle, const std::string& path, const char* spelling) {
  OpenFile f;
  f.path = path;
  f.spelling = spelling == nullptr ? "" : spelling;
  if (spelling != nullptr) m.Seen(path, spelling);
  fat::NodeInfo n;
  if (!m.request().fs->Stat(path, &n)) f.size = n.size, f.stamp = n.stamp;
  m.files[handle] = f;
}

int Open(const char* path, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  std::string v;
  if (const int e = m.VolumePath(path, false, &v); e != 0) return e;
  const bool write = (fi->flags & O_ACCMODE) != O_RDONLY;
  if (write && m.request().readOnly) return -EROFS;
  fat::FileHandle handle = 0;
  if (const fat::Error e = m.request().fs->OpenFile(v, write, &handle)) return Result(e);
  fi->fh = handle;
  Track(m, handle, v, path);
  if (write && (fi->flags & O_TRUNC) != 0) {
    const fat::Error e = m.request().fs->Truncate(handle, 0);
    m.Changed();
    m.Invalidate(v, false, path);
    if (e) {
      m.request().fs->Close(handle);
      m.files.erase(handle);
      return Result(e);
    }
    m.files[handle].size = 0;
  }
  return 0;
}

int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  if (!S_ISREG(mode) && (mode & S_IFMT) != 0) return -EPERM;
  std::string v;
  if (const int e = m.VolumePath(path, true, &v); e != 0) return e;
  if (m.request().readOnly) return -EROFS;
  fat::FileHandle handle = 0;
  const fat::Error e = m.request().fs->Create(v, Now(), &handle);
  m.Changed();
  if (e) return Result(e);
  fi->fh = handle;
  Track(m, handle, v, path);
  m.files[handle].readOnlyAtClose = (mode & S_IWUSR) == 0;
  if ((mode & S_IWUSR) == 0) ++m.readOnlyAtClose;
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  if (offset < 0) return -EINVAL;
  std::uint32_t got = 0;
  const fat::Error e =
      m.request().fs->Read(fi->fh, static_cast<std::uint64_t>(offset), static_cast<std::uint32_t>(size),
                           reinterpret_cast<std::uint8_t*>(buffer), &got);
  if (e) return Result(e);
  return static_cast<int>(got);
}

int Write(const char*, const char* data, size_t size, off_t offset, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  if (offset < 0) return -EINVAL;
  const auto at = static_cast<std::uint64_t>(offset);
  const fat::Error e = m.request().fs->Write(fi->fh, at, reinterpret_cast<const std::uint8_t*>(data),
                                             static_cast<std::uint32_t>(size));
  m.Changed();
  const auto found = m.files.find(fi->fh);
  if (e) {
    // A full volume keeps what fitted: that part is written, the rest is not.
    if (e.kind == fat::ErrorKind::NoRoom && found != m.files.end() && !found->second.unlinked) {
      fat::NodeInfo n;
      if (!m.request().fs->Stat(found->second.path, &n)) {
        found->second.size = n.size;
        m.Invalidate(found->second.path, false, found->second.spelling.c_str());
        if (n.size > at) return static_cast<int>(std::min<std::uint64_t>(n.size - at, size));
      }
    }
    return Result(e);
  }
  if (found != m.files.end()) {
    found->second.size = std::max<std::uint64_t>(found->second.size, at + size);
    found->second.stamp = Now();
    if (!found->second.unlinked) m.Invalidate(found->second.path, false, found->second.spelling.c_str());
  }
  return static_cast<int>(size);
}

int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  if (size < 0) return -EINVAL;
  if (m.request().readOnly) return -EROFS;
  fat::Error e;
  if (fi != nullptr) {
    e = m.request().fs->Truncate(fi->fh, static_cast<std::uint64_t>(size));
    if (const auto found = m.files.find(fi->fh); found != m.files.end() && !e) {
      found->second.size = static_cast<std::uint64_t>(size), found->second.stamp = Now();
      if (!found->second.unlinked) m.Invalidate(found->second.path, false, found->second.spelling.c_str());
    }
  } else {
    std::string v;
    if (const int r = m.VolumePath(path, false, &v); r != 0) return r;
    e = m.request().fs->TruncatePath(v, static_cast<std::uint64_t>(size));
    m.Invalidate(v, false, path);
  }
  m.Changed();
  return Result(e);
}

int Release(const char*, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  if (const auto found = m.files.find(fi->fh);
      found != m.files.end() && found->second.readOnlyAtClose && !found->second.unlinked) {
    m.request().fs->SetReadOnly(found->second.path, true);
    m.Invalidate(found->second.path, false, nullptr);  // the mode changes for every spelling
  }
  if (const auto found = m.files.find(fi->fh); found != m.files.end() && found->second.readOnlyAtClose)
    --m.readOnlyAtClose;
  m.request().fs->Close(fi->fh);
  m.files.erase(fi->fh);
  m.Changed();
  return 0;
}

int Fsync(const char*, int, struct fuse_file_info*) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  if (!m.request().fs->HasChanges()) return m.failed() ? -EIO : 0;
  return m.CommitNow();
}

int FsyncDir(const char* path, int datasync, struct fuse_file_info* fi) {
  return Fsync(path, datasync, fi);
}

int Unlink(const char* path) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  std::string v;
  if (const int e = m.VolumePath(path, false, &v); e != 0) return e;
  if (m.request().readOnly) return -EROFS;
  const fat::Error e = m.request().fs->Unlink(v);
  if (!e) m.Gone(v), m.Invalidate(v, false, path, true);
  m.Changed();
  return Result(e);
}

int MakeDir(const char* path, mode_t) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  std::string v;
  if (const int e = m.VolumePath(path, true, &v); e != 0) return e;
  if (m.request().readOnly) return -EROFS;
  const fat::Error e = m.request().fs->MakeDirectory(v, Now());
  m.Changed();
  if (!e) m.Seen(v, path);
  return Result(e);
}

int RemoveDir(const char* path) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  std::string v;
  if (const int e = m.VolumePath(path, false, &v); e != 0) return e;
  if (m.request().readOnly) return -EROFS;
  const fat::Error e = m.request().fs->RemoveDirectory(v);
  m.Changed();
  if (!e) m.Invalidate(v, true, path, true);
  return Result(e);
}

int Rename(const char* from, const char* to, unsigned int flags) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  // Two entries swapped in one step is more than a FAT folder can promise.
  if ((flags & ~static_cast<unsigned>(RENAME_NOREPLACE)) != 0) return -EINVAL;
  std::string f, t;
  if (const int e = m.VolumePath(from, false, &f); e != 0) return e;
  if (const int e = m.VolumePath(to, true, &t); e != 0) return e;
  if (m.request().readOnly) return -EROFS;
  // What the kernel answers itself when both names are spelt alike: a
  // folder into itself, and onto a folder that holds it.
  const std::string foldedFrom = fat::FoldCase(f), foldedTo = fat::FoldCase(t);
  const auto below = [](const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
  };
  if (below(foldedTo, foldedFrom)) return -EINVAL;
  if (below(foldedFrom, foldedTo)) return -ENOTEMPTY;
  const bool replace = (flags & RENAME_NOREPLACE) == 0;
  // A file replaced by the rename is gone for its open handles.
  fat::NodeInfo target, source;
  const bool replacing = replace && !m.request().fs->Stat(t, &target) &&
                         !m.request().fs->Stat(f, &source) && target.id != source.id;
  const fat::Error e = m.request().fs->Rename(f, t, replace);
  m.Changed();
  if (e) return Result(e);
  if (replacing) m.Gone(t);
  m.Moved(f, t);
  // What the kernel holds by other spellings of either name is stale.
  m.Invalidate(f, true, from);
  m.Invalidate(t, true, to);
  m.Renamed(f, from, t, to);
  for (auto& [handle, file] : m.files)
    if (AtOrBelow(file.spelling, from)) file.spelling = to + file.spelling.substr(std::strlen(from));
  return 0;
}

// The volume path *v that a call on path, or on the open file fi, changes;
// *path becomes fi's spelling when the kernel gives none. *gone when fi's
// file is unlinked: there is nothing left to change. 0 or a negative errno.
int Target(Mount& m, struct fuse_file_info* fi, const char** path, std::string* v, bool* gone) {
  if (fi == nullptr) return m.VolumePath(*path, false, v);
  const auto found = m.files.find(fi->fh);
  if (found == m.files.end()) return -EBADF;
  *gone = found->second.unlinked;
  *v = found->second.path;
  if (*path == nullptr) *path = found->second.spelling.c_str();
  return 0;
}

int Utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  std::string v;
  bool gone = false;
  if (const int e = Target(m, fi, &path, &v, &gone); e != 0 || gone) return e;
  if (m.request().readOnly) return -EROFS;
  // Only the modification time: FAT keeps no other that matters here.
  if (tv != nullptr && tv[1].tv_nsec == UTIME_OMIT) return 0;
  const time_t t = tv == nullptr || tv[1].tv_nsec == UTIME_NOW ? ::time(nullptr) : tv[1].tv_sec;
  const fat::Error e = m.request().fs->SetStamp(v, StampOf(t));
  m.Changed();
  m.Invalidate(v, false, path);
  return Result(e);
}

int Chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  std::string v;
  bool gone = false;
  if (const int e = Target(m, fi, &path, &v, &gone); e != 0 || gone) return e;
  if (m.request().readOnly) return -EROFS;
  // The owner's write bit is the read-only attribute; the other bits mean nothing here.
  const fat::Error e = m.request().fs->SetReadOnly(v, (mode & S_IWUSR) == 0);
  m.Changed();
  m.Invalidate(v, false, path);
  return Result(e);
}

int Chown(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  if (fi == nullptr) {
    std::string v;
    if (const int e = m.VolumePath(path, false, &v); e != 0) return e;
    fat::NodeInfo n;
    if (const fat::Error e = m.request().fs->Stat(v, &n)) return Result(e);
  }
  // Every entry has the mount's owner: only that owner can be asked for.
  const bool sameUser = uid == static_cast<uid_t>(-1) || uid == m.uid();
  const bool sameGroup = gid == static_cast<gid_t>(-1) || gid == m.gid();
  return sameUser && sameGroup ? 0 : -EPERM;
}

// access(2) as the modes tell it: what is read-only refuses W_OK.
int Access(const char* path, int mask) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  std::string v;
  if (const int e = m.VolumePath(path, false, &v); e != 0) return e;
  fat::NodeInfo n;
  if (const fat::Error e = m.Stat(v, &n)) return Result(e);
  if ((mask & W_OK) != 0 && (m.request().readOnly || (n.attributes & fat::kReadOnly) != 0))
    return m.request().readOnly ? -EROFS : -EACCES;
  if ((mask & X_OK) != 0 && !n.directory) return -EACCES;
  return 0;
}

int StatFs(const char*, struct statvfs* st) {
  Mount& m = Self();
  std::lock_guard<std::mutex> held(m.lock);
  const fat::FsStats s = m.request().fs->Stats();
  std::memset(st, 0, sizeof *st);
  st->f_bsize = s.clusterBytes;
  st->f_frsize = s.clusterBytes;
  st->f_blocks = s.clusters;
  st->f_bfree = s.freeClusters;
  st->f_bavail = s.freeClusters;
  st->f_namemax = 12;  // 8.3 and its dot
  if (m.request().readOnly) st->f_flag |= ST_RDONLY;
  return 0;
}

// What FAT cannot hold, refused as on the kernel's own FAT file systems.
int MakeNode(const char* path, mode_t mode, dev_t) {
  if (!S_ISREG(mode)) return -EPERM;
  struct fuse_file_info fi;
  std::memset(&fi, 0, sizeof fi);
  fi.flags = O_WRONLY | O_CREAT | O_EXCL;
  const int e = Create(path, mode, &fi);
  if (e != 0) return e;
  return Release(path, &fi);
}
int Link(const char*, const char*) { return -EPERM; }
int Symlink(const char*, const char*) { return -EPERM; }
int ReadLink(const char*, char*, size_t) { return -EINVAL; }

struct fuse_operations Operations() {
  struct fuse_operations o;
  std::memset(&o, 0, sizeof o);
  o.init = Init;
  o.getattr = GetAttr;
  o.opendir = OpenDir;
  o.readdir = ReadDir;
  o.releasedir = ReleaseDir;
  o.open = Open;
  o.create = Create;
  o.read = Read;
  o.write = Write;
  o.truncate = Truncate;
  // No flush: close() waits for no write (the batch is committed within a
  // second), and without the operation the kernel stops asking at each close.
  o.release = Release;
  o.fsync = Fsync;
  o.fsyncdir = FsyncDir;
  o.unlink = Unlink;
  o.mkdir = MakeDir;
  o.rmdir = RemoveDir;
  o.rename = Rename;
  o.utimens = Utimens;
  o.chmod = Chmod;
  o.chown = Chown;
  o.statfs = StatFs;
  o.access = Access;
  o.mknod = MakeNode;
  o.link = Link;
  o.symlink = Symlink;
  o.readlink = ReadLink;
  // No extended attributes: without their operations the kernel answers
  // ENOTSUP (EOPNOTSUPP) itself, and stops asking after the first.
  return o;
}

// An option value with libfuse's separators escaped.
std::string OptionValue(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string Formatted(const char* format, const std::string& value) {
  std::string out(std::strlen(format) + value.size() + 1, '\0');
  const int n = std::snprintf(out.data(), out.size(), format, value.c_str());
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

bool WriteByte(int fd, char byte) {
  ssize_t n;
  do {
    n = ::write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

// Standard input and output to /dev/null, and standard error too: the
// background process has no terminal of its own.
void Detach() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  if (::chdir("/") != 0) {
    // Staying where it was only keeps that folder busy.
  }
}

}  // namespace

const char* Unavailable() { return nullptr; }

int Serve(const Request& r) {
  Mount m(r);
  m.Start();
  const struct fuse_operations ops = Operations();
  std::string options = "fsname=velk:" + OptionValue(r.image) + ",subtype=velk";
  if (r.readOnly) options += ",ro";
  // Others than the owner reach the mount only when let in; then the kernel
  // checks the modes for them. The owner's own requests are the mount's to
  // judge (a read-only entry is refused here, to root as well), which spares
  // a round trip for the attributes of every folder of every path.
  if (r.allowOther || r.allowRoot) options += ",default_permissions";
  if (r.allowOther) options += ",allow_other";
  if (r.allowRoot) options += ",allow_root";
  struct fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  fuse_opt_add_arg(&args, "velk");
  fuse_opt_add_arg(&args, "-o");
  fuse_opt_add_arg(&args, options.c_str());
  struct fuse* f = fuse_new(&args, &ops, sizeof ops, &m);
  fuse_opt_free_args(&args);
  if (f == nullptr) {
    r.say(texts::kSetupFailed);
    return 3;
  }
  if (fuse_mount(f, r.mountPoint.c_str()) != 0) {
    r.say(Formatted(texts::kMountFailed, r.mountPoint));
    fuse_destroy(f);
    return 3;
  }
  struct fuse_session* session = fuse_get_session(f);

  int ready[2] = {-1, -1};
  if (!r.foreground) {
    std::fflush(nullptr);  // nothing buffered is written twice
    const pid_t child = ::pipe2(ready, O_CLOEXEC) == 0 ? ::fork() : -1;
    if (child < 0) {
      r.say(Formatted(texts::kForkFailed, std::strerror(errno)));
      fuse_unmount(f);
      fuse_destroy(f);
      return 3;
    }
    if (child > 0) {
      // This process returns once the other serves; the mount is its.
      ::close(ready[1]);
      char byte = 1;
      ssize_t n;
      do {
        n = ::read(ready[0], &byte, 1);
      } while (n < 0 && errno == EINTR);
      ::close(ready[0]);
      if (n == 1 && byte == 0) return 0;
      r.say(texts::kChildEnded);
      return 3;
    }
    ::close(ready[0]);
    ::setsid();
  }

  std::string error;
  if (r.serving && !r.serving(&error)) {
    r.say(error);
    fuse_unmount(f);
    fuse_destroy(f);
    return 3;
  }
  fuse_set_signal_handlers(session);
  std::thread committer([&m] { m.RunCommitter(); });
  m.invalidator.Start(f);
  if (!r.foreground) {
    Detach();
    WriteByte(ready[1], 0);
    ::close(ready[1]);
  }
  fuse_loop(f);
  m.Stop();
  committer.join();
  {
    std::lock_guard<std::mutex> held(m.lock);
    if (r.fs->HasChanges()) m.CommitNow();
  }
  fuse_remove_signal_handlers(session);
  fuse_unmount(f);
  m.invalidator.Stop();
  fuse_destroy(f);
  return m.failed() ? 3 : 0;
}

}  // namespace velk::mount
