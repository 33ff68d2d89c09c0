// The file system over one volume: open files and their cached data, and the
// changes of a batch, which Commit writes in put's order with a barrier
// between the phases.
#include "fat/file_system.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "fat/names.h"
#include "fat/volume_state.h"
#include "image/byte_layout.h"

namespace velk::fat {

namespace {

std::string Number(std::uint64_t v) { return std::to_string(v); }

// Cached file data past this goes out at once (the data alone: clusters that
// no committed entry references yet, or the file's own).
constexpr std::size_t kCachedDataLimit = 8u << 20;
constexpr std::uint64_t kLargestFile = 0xFFFFFFFFull;
constexpr std::uint64_t kRootId = 1;

// Fields of a stored entry.
constexpr std::size_t kAttributesAt = 11;
constexpr std::size_t kTimeAt = 22;
constexpr std::size_t kDateAt = 24;
constexpr std::size_t kClusterAt = 26;
constexpr std::size_t kSizeAt = 28;
constexpr std::uint8_t kDeletedMark = 0xE5;

// Clusters for bytes, as a count of a chain.
std::uint32_t ClusterCount(std::uint64_t bytes, std::uint32_t per) {
  return static_cast<std::uint32_t>(ClustersFor(bytes, per));
}

// The folder part and the last part of a volume path.
void SplitLast(std::string_view path, std::string* folder, std::string* last) {
  const std::vector<std::string_view> parts = SplitPath(path);
  *folder = "/";
  last->clear();
  if (parts.empty()) return;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) *folder = JoinPath(*folder, std::string(parts[i]));
  *last = std::string(parts.back());
}

// Whether path is base or lies below it.
bool Within(const std::string& path, const std::string& base) {
  if (base == "/") return true;
  return path == base ||
         (path.size() > base.size() && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/');
}

void Repath(std::string* path, const std::string& from, const std::string& to) {
  if (Within(*path, from)) *path = to + path->substr(from.size());
}

std::string LastPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One open (or changed and not yet committed) file.
struct FileNode {
  std::uint64_t id = 0;
  std::uint64_t position = 0;  // of its entry in the volume, while linked
  std::uint32_t folder = 0;    // first cluster of the folder holding it; 0 the root
  std::string folderPath;
  std::string path;
  bool linked = true;  // false once unlinked or replaced while open
  int handles = 0;
  bool changed = false;  // size, chain or data since the last commit
  std::uint8_t attributes = 0;
  Stamp stamp;
  std::uint32_t size = 0;
  std::vector<std::uint32_t> chain;      // as it is now
  std::vector<std::uint32_t> committed;  // as the volume holds it
};

// One cluster's cached bytes; none stands for zeros.
struct CachedCluster {
  std::unique_ptr<std::uint8_t[]> bytes;
  bool empty() const { return !bytes; }
  std::uint8_t* data() const { return bytes.get(); }
};

struct OpenHandle {
  std::shared_ptr<FileNode> node;
  bool write = false;
};

}  // namespace

struct FileSystem::Impl {
  Volume::State s;
  bool writable = false;
  std::function<Stamp()> now;
  std::uint64_t moveWholeBytes = 0;
  std::uint32_t per = 0;

  std::unordered_map<std::uint64_t, std::shared_ptr<FileNode>> nodes;  // linked, by entry position
  std::unordered_set<std::shared_ptr<FileNode>> orphans;               // unlinked, still open
  std::unordered_map<FileHandle, OpenHandle> handles;
  FileHandle nextHandle = 1;
  std::unordered_map<std::uint64_t, std::uint64_t> ids;  // entry position -> id
  std::uint64_t nextId = kRootId + 1;

  // Cached file data by cluster; an empty buffer stands for zeros.
  std::map<std::uint32_t, CachedCluster> cached;
  std::size_t cachedBytes = 0;
  std::unique_ptr<std::uint8_t[]> joined;  // kWriteJoinBytes, for runs of cached clusters
  bool dataOut = false;                    // data went out since the last barrier
  std::vector<bool> fresh;                 // taken since the last commit
  std::vector<std::uint32_t> toFree;       // of committed chains: freed by the commit
  std::map<std::uint32_t, std::uint32_t> lateLinks;  // FAT entries set with the frees
  // Sectors written after the rest: a moved folder's "..", then the slots
  // that entries moved out of.
  std::set<PendingSector> middleSectors;
  std::set<PendingSector> lastSectors;
  std::set<PendingSector> movedTo;  // the new places of moved entries

  // --- folders and entries ------------------------------------------------------

  Error Folder(std::uint32_t first, const std::string& path, DirectoryData** out) {
    Entry folder;
    folder.root = first == 0;
    folder.cluster = first;
    folder.attributes = kDirectory;
    folder.path = path;
    return s.LoadDirectory(folder, out);
  }

  std::size_t OffsetOf(const DirectoryData& dir, std::uint64_t position) const {
    if (dir.first == 0) {
      const std::uint64_t root = s.RootPosition();
      if (position < root || position - root + kEntryBytes > dir.bytes.size()) return std::string::npos;
      return static_cast<std::size_t>(position - root);
    }
    const std::uint64_t data = s.ClusterPosition(2);
    if (position < data) return std::string::npos;
    const std::uint32_t c = static_cast<std::uint32_t>((position - data) / per) + 2;
    const std::size_t within = static_cast<std::size_t>((position - data) % per);
    for (std::size_t i = 0; i < dir.clusters.size(); ++i)
      if (dir.clusters[i] == c) return i * per + within;
    return std::string::npos;
  }

  Error EntryIn(DirectoryData* dir, const Entry& e, std::size_t* offset) const {
    *offset = OffsetOf(*dir, e.position);
    if (*offset == std::string::npos)
      return Fail(ErrorKind::Damaged, e.path + ": its entry is not where the folder holds it");
    return {};
  }

  static PendingSector SectorOf(const DirectoryData& dir, std::size_t offset) {
    return PendingSector{dir.first, offset - offset % kSectorBytes};
  }

  // The slot TakeSlot would give, or npos for a new cluster.
  static std::size_t FreeSlot(const DirectoryData& dir) {
    for (std::size_t o = 0; o + kEntryBytes <= dir.bytes.size(); o += kEntryBytes)
      if (dir.bytes[o] == 0x00 || dir.bytes[o] == kDeletedMark) return o;
    return std::string::npos;
  }

  enum class Pass { First, Middle, Last };
  void Mark(const DirectoryData& dir, std::size_t offset, Pass pass = Pass::First) {
    const PendingSector p{dir.first, offset - offset % kSectorBytes};
    s.pendingSectors.insert(p);
    if (pass == Pass::Middle) middleSectors.insert(p);
    if (pass == Pass::Last) lastSectors.insert(p);
  }

  std::uint64_t IdOf(std::uint64_t position) {
    auto found = ids.find(position);
    if (found != ids.end()) return found->second;
    ids.emplace(position, nextId);
    return nextId++;
  }

  NodeInfo InfoOf(const Entry& e) {
    NodeInfo info;
    info.directory = e.IsDirectory();
    info.size = info.directory ? 0 : e.size;
    info.attributes = e.attributes;
    info.stamp = e.modified;
    info.name = e.root ? "/" : e.name;
    info.path = e.path;
    info.id = e.root ? kRootId : IdOf(e.position);
    return info;
  }

  Error Mutable() const {
    if (!writable) return Fail(ErrorKind::ReadOnlyVolume, "the volume is open read-only");
    return {};
  }

  // Holds the folders loaded by one operation in the cache while it runs.
  struct Hold {
    Volume::State& s;
    explicit Hold(Volume::State& state) : s(state) { s.holdDirectories = true; }
    ~Hold() { s.holdDirectories = false; }
  };

  // --- clusters and cached data -----------------------------------------------------

  bool Fresh(std::uint32_t c) const { return c < fresh.size() && fresh[c]; }

  void Uncache(std::uint32_t c) {
    auto found = cached.find(c);
    if (found == cached.end()) return;
    if (!found->second.empty()) cachedBytes -= per;
    cached.erase(found);
  }

  // A cluster leaves its chain: one taken in this batch is free at once, one
  // the volume holds is freed by the commit and stays taken until then.
  void Release(std::uint32_t c) {
    Uncache(c);
    if (Fresh(c)) {
      s.cache.fat.Set(c, 0);
      s.cache.owner[c] = 0;
      fresh[c] = false;
    } else {
      toFree.push_back(c);
    }
  }

  // The cached bytes of cluster c, made when missing (read from the volume when load).
  // Without load the caller fills all of it.
  Error Cached(std::uint32_t c, bool load, CachedCluster** out) {
    auto found = cached.find(c);
    if (found != cached.end()) {
      if (found->second.empty()) {
        found->second.bytes.reset(new std::uint8_t[per]());
        cachedBytes += per;
      }
      *out = &found->second;
      return {};
    }
    CachedCluster made;
    made.bytes.reset(new std::uint8_t[per]);
    if (load && !s.storage->Read(s.ClusterPosition(c), made.data(), per))
      return Fail(ErrorKind::Transfer, "cluster " + Number(c) + " cannot be read");
    cachedBytes += per;
    *out = &cached.emplace(c, std::move(made)).first->second;
    return {};
  }

  // Every cached cluster written, runs of neighbours joined.
  Error WriteOut() {
    if (cached.empty()) return {};
    if (!joined) joined.reset(new std::uint8_t[kWriteJoinBytes]);
    const std::uint32_t most = kWriteJoinBytes / per;
    for (auto it = cached.begin(); it != cached.end();) {
      auto end = std::next(it);
      std::uint32_t n = 1;
      while (end != cached.end() && n < most && end->first == it->first + n) {
        ++end;
        ++n;
      }
      const std::uint64_t at = s.ClusterPosition(it->first);
      bool written;
      if (n == 1 && !it->second.empty()) {
        written = s.storage->Write(at, it->second.data(), per);
      } else {
        std::uint8_t* p = joined.get();
        for (auto k = it; k != end; ++k, p += per) {
          if (k->second.empty())
            std::memset(p, 0, per);
          else
            std::memcpy(p, k->second.data(), per);
        }
        written = s.storage->Write(at, joined.get(), n * per);
      }
      if (!written) return Fail(ErrorKind::Transfer, "cluster " + Number(it->first) + " cannot be written");
      dataOut = true;
      for (auto k = it; k != end;) {
        if (!k->second.empty()) cachedBytes -= per;
        k = cached.erase(k);
      }
      it = end;
    }
    return {};
  }

  // A new file or folder through put's own writer, outside a put's plan.
  Error PutNew(const PutItem& item) {
    Error made = s.PutOne(item, PutOptions{});
    s.createdByPlan.clear();
    return made;
  }

  Error Spill() { return cachedBytes > kCachedDataLimit ? WriteOut() : Error{}; }

  // The put batch's queued data (a new folder's cluster, a folder's growth)
  // and the end marks it moved into a folder's next sector go out at once,
  // before anything can take those clusters again.
  Error FlushQueued() {
    if (s.pendingBytes != 0) {
      dataOut = true;
      if (Error e = s.FlushData()) return e;
    }
    for (const Volume::State::EarlySector& early : s.earlySectors) {
      if (!s.storage->Write(early.at, early.bytes.data(), kSectorBytes))
        return Fail(ErrorKind::Transfer, "a folder's sector at byte " + Number(early.at) + " cannot be written");
      dataOut = true;
    }
    s.earlySectors.clear();
    return {};
  }

  // --- files ---------------------------------------------------------------------------

  void SyncChain(FileNode& f, std::uint32_t oldFirst) {
    const std::uint32_t first = f.chain.empty() ? 0 : f.chain[0];
    if (oldFirst != 0 && oldFirst != first) {
      s.cache.chains.erase(oldFirst);
      s.cache.chainPaths.erase(oldFirst);
    }
    if (first != 0) {
      s.cache.chains[first] = f.chain;
      s.cache.chainPaths[first] = f.path;
    }
  }

  // The entry of a linked file made to say its size, first cluster and stamp.
  Error SyncEntry(FileNode& f) {
    if (!f.linked) return {};
    DirectoryData* dir = nullptr;
    if (Error e = Folder(f.folder, f.folderPath, &dir)) return e;
    const std::size_t at = OffsetOf(*dir, f.position);
    if (at == std::string::npos)
      return Fail(ErrorKind::Damaged, f.path + ": its entry is not where the folder holds it");
    std::uint8_t* p = dir->bytes.data() + at;
    WriteLe16(p + kClusterAt, static_cast<std::uint16_t>(f.chain.empty() ? 0 : f.chain[0]));
    WriteLe32(p + kSizeAt, f.size);
    WriteLe16(p + kTimeAt, f.stamp.time);
    WriteLe16(p + kDateAt, f.stamp.date);
    Mark(*dir, at);
    return {};
  }

  void Touch(FileNode& f) {
    f.changed = true;
    if (now) f.stamp = now();
  }

  Error NodeOf(const Entry& e, const Entry& parent, std::shared_ptr<FileNode>* out) {
    auto found = nodes.find(e.position);
    if (found != nodes.end()) {
      *out = found->second;
      return {};
    }
    auto f = std::make_shared<FileNode>();
    f->id = IdOf(e.position);
    f->position = e.position;
    f->folder = parent.root ? 0 : parent.cluster;
    f->folderPath = parent.path;
    f->path = e.path;
    f->attributes = e.attributes;
    f->stamp = e.modified;
    f->size = e.size;
    if (e.cluster != 0) {
      const std::vector<std::uint32_t>* chain = nullptr;
      if (Error err = s.WalkChain(e.cluster, e.path, ClustersFor(e.size, per), &chain)) return err;
      f->chain = *chain;
    } else if (e.size != 0) {
      return Fail(ErrorKind::Damaged,
                  e.path + ": its size is " + Number(e.size) + " bytes but it has no cluster");
    }
    f->committed = f->chain;
    nodes.emplace(e.position, f);
    *out = f;
    return {};
  }

  // Clusters for bytes; fewer when the volume fills (*room then NoRoom).
  void Reserve(FileNode& f, std::uint64_t bytes, Error* room) {
    const std::uint32_t need = ClusterCount(bytes, per);
    if (need <= f.chain.size()) return;
    std::uint32_t want = need - static_cast<std::uint32_t>(f.chain.size());
    std::vector<std::uint32_t> got;
    if (!s.cache.fat.Allocate(want, &got)) {
      *room = Fail(ErrorKind::NoRoom, f.path + ": the volume is full");
      want = s.cache.fat.CountFree();
      if (want == 0 || !s.cache.fat.Allocate(want, &got)) return;
    }
    const std::uint32_t oldFirst = f.chain.empty() ? 0 : f.chain[0];
    const std::uint32_t first = oldFirst != 0 ? oldFirst : got[0];
    if (!f.chain.empty()) {
      s.cache.fat.Set(f.chain.back(), got[0]);
      lateLinks.erase(f.chain.back());
    }
    for (std::uint32_t c : got) {
      fresh[c] = true;
      s.cache.owner[c] = first;
      cached[c];  // zeros until written
    }
    f.chain.insert(f.chain.end(), got.begin(), got.end());
    SyncChain(f, oldFirst);
  }

  // The bytes past the size in its last cluster, zeroed before the size grows.
  Error ZeroTail(FileNode& f) {
    const std::uint32_t within = f.size % per;
    if (within == 0 || f.size == 0) return {};
    const std::uint32_t c = f.chain[f.size / per];
    auto found = cached.find(c);
    if (found != cached.end() && found->second.empty()) return {};
    CachedCluster* bytes = nullptr;
    if (Error e = Cached(c, true, &bytes)) return e;
    std::memset(bytes->data() + within, 0, per - within);
    return {};
  }

  // Grows f to size bytes of zeros, or as far as the volume has room.
  Error Grow(FileNode& f, std::uint64_t size) {
    Error room;
    Reserve(f, size, &room);
    if (Error e = ZeroTail(f)) return e;
    const std::uint64_t capacity = static_cast<std::uint64_t>(f.chain.size()) * per;
    f.size = static_cast<std::uint32_t>(std::min(size, capacity));
    return room;
  }

  void SetLink(std::uint32_t c, std::uint32_t value) {
    if (s.cache.fat.Get(c) != value) s.cache.fat.Set(c, value);
  }

  // The links of f's committed clusters from index `from` on as the volume
  // holds them: whatever the batch did, the FAT it writes keeps the old
  // entry's chain whole until the frees.
  void KeepCommittedLinks(const FileNode& f, std::size_t from) {
    for (std::size_t i = from; i < f.committed.size(); ++i)
      SetLink(f.committed[i], i + 1 < f.committed.size() ? f.committed[i + 1] : s.cache.fat.EndMark());
  }

  void Shrink(FileNode& f, std::uint32_t size) {
    const std::uint32_t keep = ClusterCount(size, per);
    const std::uint32_t oldFirst = f.chain.empty() ? 0 : f.chain[0];
    for (std::size_t i = keep; i < f.chain.size(); ++i) Release(f.chain[i]);
    f.chain.resize(keep);
    KeepCommittedLinks(f, keep);
    if (keep > 0) {
      // The volume's chain is cut only with the frees, once the entry says the
      // new size.
      const std::uint32_t last = f.chain.back();
      const std::size_t j = keep - 1;
      if (Fresh(last) || j + 1 >= f.committed.size() || f.committed[j] != last) {
        SetLink(last, s.cache.fat.EndMark());
        lateLinks.erase(last);
      } else {
        SetLink(last, f.committed[j + 1]);
        lateLinks[last] = s.cache.fat.EndMark();
      }
    }
    f.size = size;
    SyncChain(f, oldFirst);
  }

  // The chain of a file nobody references any more given back.
  void Drop(FileNode& f) {
    const std::uint32_t first = f.chain.empty() ? 0 : f.chain[0];
    for (std::uint32_t c : f.chain) {
      Release(c);
      lateLinks.erase(c);
    }
    KeepCommittedLinks(f, 0);
    f.chain.clear();
    f.size = 0;
    SyncChain(f, first);
  }

  // An entry goes: an open file's node lives on without it.
  void Unlinked(std::shared_ptr<FileNode> f) {
    nodes.erase(f->position);
    ids.erase(f->position);
    f->linked = false;
    if (f->handles > 0)
      orphans.insert(f);
    else
      Drop(*f);
  }

  // The clusters of an entry that is not open, freed by the commit.
  Error FreeEntryChain(const Entry& e) {
    if (e.cluster == 0) return {};
    const std::vector<std::uint32_t>* chain = nullptr;
    const long long expected = e.IsDirectory() ? -1 : ClustersFor(e.size, per);
    if (Error err = s.WalkChain(e.cluster, e.path, expected, &chain)) return err;
    for (std::uint32_t c : *chain) Release(c);
    s.cache.chains.erase(e.cluster);
    s.cache.chainPaths.erase(e.cluster);
    return {};
  }

  // The chain of an entry that is about to go, checked before anything changes.
  Error CheckChain(const Entry& e) {
    if (e.IsDirectory() || nodes.count(e.position) != 0) return {};
    if (e.cluster == 0) {
      if (e.size != 0)
        return Fail(ErrorKind::Damaged,
                    e.path + ": its size is " + Number(e.size) + " bytes but it has no cluster");
      return {};
    }
    const std::vector<std::uint32_t>* chain = nullptr;
    return s.WalkChain(e.cluster, e.path, ClustersFor(e.size, per), &chain);
  }

  // A folder's entries other than ".", "..", labels and long-name parts.
  Error IsEmpty(const Entry& folder, bool* empty) {
    DirectoryData* dir = nullptr;
    if (Error e = s.LoadDirectory(folder, &dir)) return e;
    std::vector<Entry> inside;
    s.ParseEntries(*dir, folder.path, &inside);
    *empty = inside.empty();
    return {};
  }

  // A folder goes away with its entry: its clusters freed by the commit, its
  // sectors no longer written.
  Error DropFolder(const Entry& folder) {
    if (Error e = FreeEntryChain(folder)) return e;
    for (auto it = s.pendingSectors.begin(); it != s.pendingSectors.end();)
      it = it->folder == folder.cluster ? s.pendingSectors.erase(it) : std::next(it);
    for (auto* pass : {&middleSectors, &lastSectors})
      for (auto it = pass->begin(); it != pass->end();)
        it = it->folder == folder.cluster ? pass->erase(it) : std::next(it);
    auto dir = s.cache.directories.find(folder.cluster);
    if (dir != s.cache.directories.end()) {
      s.cache.directoryBytes -= std::min(s.cache.directoryBytes, dir->second.bytes.size());
      s.cache.directories.erase(dir);
    }
    ids.erase(folder.position);
    return {};
  }

  void RepathAll(const std::string& from, const std::string& to) {
    for (auto& owner : s.cache.chainPaths) Repath(&owner.second, from, to);
    for (auto& node : nodes) {
      Repath(&node.second->path, from, to);
      Repath(&node.second->folderPath, from, to);
    }
  }

  Error Writer(FileHandle handle, FileNode** out) {
    if (Error e = Mutable()) return e;
    auto found = handles.find(handle);
    if (found == handles.end()) return Fail(ErrorKind::BadHandle, "file handle " + Number(handle) + " is not open");
    if (!found->second.write)
      return Fail(ErrorKind::BadHandle, found->second.node->path + ": not open for writing");
    FileNode& f = *found->second.node;
    if ((f.attributes & kReadOnly) != 0) return Fail(ErrorKind::ReadOnly, f.path + ": is read-only");
    *out = &f;
    return {};
  }

  // f onto a new chain with its bytes, the old one freed by the commit and,
  // until then, held in memory as the volume holds it.
  Error MoveWhole(FileNode& f) {
    if (static_cast<std::uint64_t>(f.committed.size()) * per > moveWholeBytes) return {};
    std::vector<std::uint32_t> moved;
    if (!s.cache.fat.Allocate(static_cast<std::uint32_t>(f.chain.size()), &moved)) return {};
    for (std::size_t i = 0; i < f.chain.size(); ++i) {
      const std::uint32_t from = f.chain[i], to = moved[i];
      fresh[to] = true;
      s.cache.owner[to] = moved[0];
      auto found = cached.find(from);
      if (found != cached.end()) {
        CachedCluster bytes = std::move(found->second);
        cached.erase(found);
        cached[to] = std::move(bytes);
        continue;
      }
      CachedCluster* bytes = nullptr;
      if (Error e = Cached(to, false, &bytes)) return e;
      if (!s.storage->Read(s.ClusterPosition(from), bytes->data(), per))
        return Fail(ErrorKind::Transfer, f.path + ": cluster " + Number(from) + " cannot be read");
    }
    const std::uint32_t oldFirst = f.chain[0];
    for (std::uint32_t c : f.chain) {
      lateLinks.erase(c);
      Release(c);
    }
    KeepCommittedLinks(f, 0);
    f.chain = std::move(moved);
    SyncChain(f, oldFirst);
    return SyncEntry(f);
  }

  // --- the commit ----------------------------------------------------------------------

  bool HasChanges() const {
    return !cached.empty() || dataOut || s.pendingBytes != 0 || s.cache.fat.HasChanges() ||
           !s.pendingSectors.empty() || !toFree.empty() || !lateLinks.empty();
  }


  Error WriteSector(const PendingSector& p) {
    const auto dir = s.cache.directories.find(p.folder);
    if (dir == s.cache.directories.end()) return {};  // a folder removed since
    std::uint64_t at;
    if (p.folder == 0) {
      at = s.RootPosition() + p.start;
    } else {
      const std::size_t index = p.start / per;
      if (index >= dir->second.clusters.size()) return {};
      at = s.ClusterPosition(dir->second.clusters[index]) + p.start % per;
    }
    if (!s.storage->Write(at, dir->second.bytes.data() + p.start, kSectorBytes))
      return Fail(ErrorKind::Transfer, "a folder's sector at byte " + Number(at) + " cannot be written");
    return {};
  }

  Error Commit() {
    if (!HasChanges()) return {};
    for (auto& node : nodes) {
      FileNode& f = *node.second;
      if (f.changed && !f.committed.empty() && !f.chain.empty() && f.chain != f.committed)
        if (Error e = MoveWhole(f)) return e;
    }
    // An open file whose entry went: its old chain stays as the entry had it.
    for (const auto& f : orphans) KeepCommittedLinks(*f, 0);
    // 1. The data, and the clusters of new and grown folders.
    if (Error e = FlushQueued()) return e;
    if (Error e = WriteOut()) return e;
    if (Error e = s.Barrier()) return e;
    dataOut = false;
    // 2. Every FAT copy, the first first; with the first commit the copies
    //    that differ from the first are made the same and the dirty flag cleared.
    bool differed = false;
    if (!s.prepared && s.boot.fatCount > 1)
      if (Error e = s.cache.fat.CopiesDiffer(*s.storage, &differed)) return e;
    if (s.cache.fat.HasChanges()) {
      if (Error e = s.cache.fat.WriteChanged(*s.storage)) return e;
    }
    if (!s.prepared) {
      if (Error e = s.PrepareWrites()) return e;
      s.notes.copiesRepaired = s.notes.copiesRepaired || differed;
    }
    if (Error e = s.Barrier()) return e;
    // 3. The folders' sectors. A moved entry's new place first, then a moved
    //    folder's "..", then the place it left: the entry is always in one
    //    of its places.
    for (const PendingSector& p : s.pendingSectors) {
      if (lastSectors.count(p) != 0 || middleSectors.count(p) != 0) continue;
      if (Error e = WriteSector(p)) return e;
    }
    if (Error e = s.Barrier()) return e;
    for (const PendingSector& p : middleSectors) {
      if (lastSectors.count(p) != 0) continue;
      if (Error e = WriteSector(p)) return e;
    }
    if (Error e = s.Barrier()) return e;
    for (const PendingSector& p : lastSectors) {
      if (Error e = WriteSector(p)) return e;
    }
    if (Error e = s.Barrier()) return e;
    s.pendingSectors.clear();
    middleSectors.clear();
    lastSectors.clear();
    movedTo.clear();
    // 4. The clusters that the entries no longer reference.
    for (const auto& link : lateLinks) s.cache.fat.Set(link.first, link.second);
    for (std::uint32_t c : toFree) {
      s.cache.fat.Set(c, 0);
      s.cache.owner[c] = 0;
    }
    if (s.cache.fat.HasChanges()) {
      if (Error e = s.cache.fat.WriteChanged(*s.storage)) return e;
    }
    if (Error e = s.Barrier()) return e;
    lateLinks.clear();
    toFree.clear();
    std::fill(fresh.begin(), fresh.end(), false);
    for (auto it = nodes.begin(); it != nodes.end();) {
      FileNode& f = *it->second;
      f.committed = f.chain;
      f.changed = false;
      it = f.handles == 0 ? nodes.erase(it) : std::next(it);
    }
    for (const auto& f : orphans) f->committed = f->chain;
    return {};
  }
};

// --- the interface --------------------------------------------------------------------

FileSystem::FileSystem(std::unique_ptr<Impl> impl) : m_(std::move(impl)) {}
FileSystem::~FileSystem() = default;

Error FileSystem::Open(Storage& storage, const Options& options, std::unique_ptr<FileSystem>* out) {
  out->reset();
  std::uint8_t sector[kSectorBytes];
  if (storage.Size() < kSectorBytes)
    return Fail(ErrorKind::Damaged, "boot sector: the volume is smaller than one sector");
  if (!storage.Read(0, sector, kSectorBytes)) return Fail(ErrorKind::Transfer, "boot sector: cannot be read");
  auto impl = std::make_unique<Impl>();
  if (Error e = impl->s.Load(storage, sector, options.open)) return e;
  impl->s.batch = true;
  impl->writable = options.writable;
  impl->now = options.now;
  impl->moveWholeBytes = options.moveWholeBytes;
  impl->per = impl->s.boot.ClusterBytes();
  impl->fresh.assign(static_cast<std::size_t>(impl->s.boot.clusters) + 2, false);
  out->reset(new FileSystem(std::move(impl)));
  return {};
}

bool FileSystem::writable() const { return m_->writable; }
TypeDecision FileSystem::type() const { return m_->s.type; }

Error FileSystem::Stat(std::string_view path, NodeInfo* out) {
  Entry e;
  if (Error err = m_->s.Resolve(path, &e, nullptr)) return err;
  *out = m_->InfoOf(e);
  return {};
}

Error FileSystem::StatHandle(FileHandle handle, NodeInfo* out) {
  auto found = m_->handles.find(handle);
  if (found == m_->handles.end())
    return Fail(ErrorKind::BadHandle, "file handle " + Number(handle) + " is not open");
  const FileNode& f = *found->second.node;
  out->directory = false;
  out->size = f.size;
  out->attributes = f.attributes;
  out->stamp = f.stamp;
  out->name = LastPart(f.path);
  out->path = f.path;
  out->id = f.id;
  return {};
}

Error FileSystem::ReadDirectory(std::string_view path, std::vector<NodeInfo>* out) {
  out->clear();
  Entry folder;
  if (Error e = m_->s.Resolve(path, &folder, nullptr)) return e;
  if (!folder.IsDirectory()) return Fail(ErrorKind::NotADirectory, folder.path + ": is a file, not a folder");
  DirectoryData* dir = nullptr;
  if (Error e = m_->s.LoadDirectory(folder, &dir)) return e;
  std::vector<Entry> entries;
  m_->s.ParseEntries(*dir, folder.path, &entries);
  out->reserve(entries.size());
  for (const Entry& e : entries) out->push_back(m_->InfoOf(e));
  return {};
}

Error FileSystem::OpenFile(std::string_view path, bool write, FileHandle* out) {
  Impl& m = *m_;
  Entry e, parent;
  if (Error err = m.s.Resolve(path, &e, &parent)) return err;
  if (e.IsDirectory()) return Fail(ErrorKind::IsADirectory, e.path + ": is a folder");
  if (write) {
    if (Error err = m.Mutable()) return err;
    if (e.IsReadOnly()) return Fail(ErrorKind::ReadOnly, e.path + ": is read-only");
  }
  std::shared_ptr<FileNode> f;
  if (Error err = m.NodeOf(e, parent, &f)) return err;
  ++f->handles;
  const FileHandle handle = m.nextHandle++;
  m.handles.emplace(handle, OpenHandle{f, write});
  *out = handle;
  return {};
}

Error FileSystem::Create(std::string_view path, Stamp stamp, FileHandle* out) {
  Impl& m = *m_;
  if (Error e = m.Mutable()) return e;
  Entry existing;
  if (!m.s.Resolve(path, &existing, nullptr))
    return Fail(ErrorKind::Exists, existing.path + ": exists");
  Impl::Hold hold(m.s);
  PutItem item;
  item.path = std::string(path);
  item.stamp = stamp;
  item.attributes = kArchive;
  Error made = m.PutNew(item);
  if (Error e = m.FlushQueued()) return e;
  if (made) return made;
  return OpenFile(path, true, out);
}

Error FileSystem::Read(FileHandle handle, std::uint64_t offset, std::uint32_t n, std::uint8_t* out,
                       std::uint32_t* got) {
  Impl& m = *m_;
  *got = 0;
  auto found = m.handles.find(handle);
  if (found == m.handles.end())
    return Fail(ErrorKind::BadHandle, "file handle " + Number(handle) + " is not open");
  const FileNode& f = *found->second.node;
  if (offset >= f.size) return {};
  const std::uint32_t total = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, f.size - offset));
  const std::uint32_t per = m.per;
  std::uint32_t done = 0;
  while (done < total) {
    const std::uint64_t at = offset + done;
    std::size_t index = static_cast<std::size_t>(at / per);
    const std::uint32_t within = static_cast<std::uint32_t>(at % per);
    const std::uint32_t c = f.chain[index];
    auto cached = m.cached.find(c);
    if (cached != m.cached.end()) {
      const std::uint32_t k = std::min(per - within, total - done);
      if (cached->second.empty())
        std::memset(out + done, 0, k);
      else
        std::memcpy(out + done, cached->second.data() + within, k);
      done += k;
      continue;
    }
    // Neighbouring clusters the cache does not hold, in one read.
    std::uint64_t run = per - within;
    while (done + run < total && index + 1 < f.chain.size() && f.chain[index + 1] == f.chain[index] + 1 &&
           m.cached.count(f.chain[index + 1]) == 0) {
      ++index;
      run += per;
    }
    const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::uint64_t>(run, total - done));
    if (!m.s.storage->Read(m.s.ClusterPosition(c) + within, out + done, k))
      return Fail(ErrorKind::Transfer, f.path + ": cluster " + Number(c) + " cannot be read");
    done += k;
  }
  *got = total;
  return {};
}

Error FileSystem::Write(FileHandle handle, std::uint64_t offset, const std::uint8_t* data, std::uint32_t n) {
  Impl& m = *m_;
  FileNode* fp = nullptr;
  if (Error e = m.Writer(handle, &fp)) return e;
  FileNode& f = *fp;
  if (n == 0) return {};
  const std::uint64_t end = offset + n;
  if (end > kLargestFile)
    return Fail(ErrorKind::TooLarge, f.path + ": " + Number(end) + " bytes, more than a FAT file holds (4 GiB - 1)");
  const std::uint32_t per = m.per;
  Error room;
  std::uint64_t stop = end;
  if (end > f.size) {
    const std::uint32_t oldSize = f.size;
    Impl::Hold hold(m.s);
    m.Reserve(f, end, &room);
    const std::uint64_t capacity = static_cast<std::uint64_t>(f.chain.size()) * per;
    if (offset >= capacity) {
      // Not one byte of it fits: the file stays as it was.
      m.Shrink(f, oldSize);
      return room;
    }
    if (Error e = m.ZeroTail(f)) return e;
    stop = std::min(end, capacity);
    f.size = static_cast<std::uint32_t>(std::max<std::uint64_t>(oldSize, stop));
  }
  const std::uint8_t* p = data;
  for (std::uint64_t at = offset; at < stop;) {
    const std::size_t index = static_cast<std::size_t>(at / per);
    const std::uint32_t within = static_cast<std::uint32_t>(at % per);
    const std::uint32_t c = f.chain[index];
    // Whole clusters taken in this batch, neighbours on the volume, go out at
    // once from the caller's bytes: no committed entry references them.
    if (within == 0 && stop - at >= per && m.Fresh(c)) {
      std::uint32_t n = 1;
      while (static_cast<std::uint64_t>(n + 1) * per <= stop - at && index + n < f.chain.size() &&
             f.chain[index + n] == c + n && m.Fresh(c + n))
        ++n;
      for (std::uint32_t k = 0; k < n; ++k) m.Uncache(c + k);
      if (!m.s.storage->Write(m.s.ClusterPosition(c), p, n * per))
        return Fail(ErrorKind::Transfer, f.path + ": cluster " + Number(c) + " cannot be written");
      m.dataOut = true;
      p += static_cast<std::size_t>(n) * per;
      at += static_cast<std::uint64_t>(n) * per;
      continue;
    }
    const std::uint32_t k = static_cast<std::uint32_t>(std::min<std::uint64_t>(per - within, stop - at));
    CachedCluster* bytes = nullptr;
    if (Error e = m.Cached(c, k != per, &bytes)) return e;
    std::memcpy(bytes->data() + within, p, k);
    p += k;
    at += k;
  }
  m.Touch(f);
  if (Error e = m.SyncEntry(f)) return e;
  if (Error e = m.Spill()) return e;
  return room;
}

Error FileSystem::Truncate(FileHandle handle, std::uint64_t size) {
  Impl& m = *m_;
  FileNode* fp = nullptr;
  if (Error e = m.Writer(handle, &fp)) return e;
  FileNode& f = *fp;
  if (size > kLargestFile)
    return Fail(ErrorKind::TooLarge, f.path + ": " + Number(size) + " bytes, more than a FAT file holds (4 GiB - 1)");
  if (size == f.size) return {};
  Error room;
  if (size > f.size) {
    // All of it or nothing.
    const std::uint32_t oldSize = f.size;
    if ((room = m.Grow(f, size))) {
      m.Shrink(f, oldSize);
      return room;
    }
  } else {
    m.Shrink(f, static_cast<std::uint32_t>(size));
  }
  m.Touch(f);
  if (Error e = m.SyncEntry(f)) return e;
  if (Error e = m.Spill()) return e;
  return room;
}

Error FileSystem::TruncatePath(std::string_view path, std::uint64_t size) {
  FileHandle handle = 0;
  if (Error e = OpenFile(path, true, &handle)) return e;
  const Error truncated = Truncate(handle, size);
  const Error closed = Close(handle);
  return truncated ? truncated : closed;
}

Error FileSystem::Close(FileHandle handle) {
  Impl& m = *m_;
  auto found = m.handles.find(handle);
  if (found == m.handles.end())
    return Fail(ErrorKind::BadHandle, "file handle " + Number(handle) + " is not open");
  std::shared_ptr<FileNode> f = found->second.node;
  m.handles.erase(found);
  if (--f->handles > 0) return {};
  if (!f->linked) {
    m.orphans.erase(f);
    m.Drop(*f);
  } else if (!f->changed) {
    m.nodes.erase(f->position);
  }
  return {};
}

Error FileSystem::Unlink(std::string_view path) {
  Impl& m = *m_;
  if (Error e = m.Mutable()) return e;
  Impl::Hold hold(m.s);
  Entry e, parent;
  if (Error err = m.s.Resolve(path, &e, &parent)) return err;
  if (e.root) return Fail(ErrorKind::Invalid, "/: the root cannot be removed");
  if (e.IsDirectory()) return Fail(ErrorKind::IsADirectory, e.path + ": is a folder");
  if (e.IsReadOnly()) return Fail(ErrorKind::ReadOnly, e.path + ": is read-only");
  if (Error err = m.CheckChain(e)) return err;
  DirectoryData* dir = nullptr;
  if (Error err = m.s.LoadDirectory(parent, &dir)) return err;
  std::size_t at = 0;
  if (Error err = m.EntryIn(dir, e, &at)) return err;
  dir->bytes[at] = kDeletedMark;
  dir->indexed = false;
  m.Mark(*dir, at);
  auto node = m.nodes.find(e.position);
  if (node != m.nodes.end()) {
    m.Unlinked(node->second);
    return {};
  }
  m.ids.erase(e.position);
  return m.FreeEntryChain(e);
}

Error FileSystem::MakeDirectory(std::string_view path, Stamp stamp) {
  Impl& m = *m_;
  if (Error e = m.Mutable()) return e;
  Impl::Hold hold(m.s);
  std::string folderPath, last;
  SplitLast(path, &folderPath, &last);
  // Room for the folder's cluster and, when its parent is full, the parent's
  // next one: a refusal changes nothing.
  Entry parent;
  if (!last.empty() && !m.s.Resolve(folderPath, &parent, nullptr) && parent.IsDirectory()) {
    DirectoryData* dir = nullptr;
    if (Error e = m.s.LoadDirectory(parent, &dir)) return e;
    bool slot = false;
    for (std::size_t o = 0; o + kEntryBytes <= dir->bytes.size() && !slot; o += kEntryBytes)
      slot = dir->bytes[o] == 0x00 || dir->bytes[o] == kDeletedMark;
    const std::uint32_t need = slot || dir->first == 0 ? 1 : 2;
    Entry existing;
    if (m.s.Resolve(path, &existing, nullptr) && m.s.cache.fat.CountFree() < need)
      return Fail(ErrorKind::NoRoom, JoinPath(parent.path, last) + ": the volume is full");
  }
  PutItem item;
  item.path = std::string(path);
  item.directory = true;
  item.stamp = stamp;
  Error made = m.PutNew(item);
  if (Error e = m.FlushQueued()) return e;
  return made;
}

Error FileSystem::RemoveDirectory(std::string_view path) {
  Impl& m = *m_;
  if (Error e = m.Mutable()) return e;
  Impl::Hold hold(m.s);
  Entry e, parent;
  if (Error err = m.s.Resolve(path, &e, &parent)) return err;
  if (e.root) return Fail(ErrorKind::Invalid, "/: the root cannot be removed");
  if (!e.IsDirectory()) return Fail(ErrorKind::NotADirectory, e.path + ": is a file, not a folder");
  if (e.IsReadOnly()) return Fail(ErrorKind::ReadOnly, e.path + ": is read-only");
  bool empty = false;
  if (Error err = m.IsEmpty(e, &empty)) return err;
  if (!empty) return Fail(ErrorKind::NotEmpty, e.path + ": the folder is not empty");
  DirectoryData* dir = nullptr;
  if (Error err = m.s.LoadDirectory(parent, &dir)) return err;
  std::size_t at = 0;
  if (Error err = m.EntryIn(dir, e, &at)) return err;
  dir->bytes[at] = kDeletedMark;
  dir->indexed = false;
  m.Mark(*dir, at);
  return m.DropFolder(e);
}

namespace {

using Impl = FileSystem::Impl;

// One attempt at a rename. Where the pending moves must be committed first,
// it commits them, sets *committed and changes nothing else: what it gathered
// before (entries, their clusters and chains) may not hold after that commit.
Error RenameOnce(Impl& m, std::string_view from, std::string_view to, bool replace, bool* committed) {
  Entry e, parent;
  if (Error err = m.s.Resolve(from, &e, &parent)) return err;
  if (e.root) return Fail(ErrorKind::Invalid, "/: the root cannot be moved");
  std::string folderPath, last;
  SplitLast(to, &folderPath, &last);
  if (last.empty() || last == "." || last == "..")
    return Fail(ErrorKind::Invalid, std::string(to.empty() ? "/" : to) + ": names no entry to move to");
  if (!e.IsDirectory() && EndsInSeparator(to))
    return Fail(ErrorKind::NotADirectory, std::string(to) + ": names a folder, not a file");
  std::uint8_t stored[kStoredNameBytes];
  if (Error err = MakeStoredName(last, stored)) return Fail(err.kind, JoinPath(folderPath, last) + ": " + err.message);
  Entry target;
  if (Error err = m.s.Resolve(folderPath, &target, nullptr)) return err;
  if (!target.IsDirectory()) return Fail(ErrorKind::NotADirectory, target.path + ": is a file, not a folder");
  if (e.IsDirectory() && Within(target.path, e.path))
    return Fail(ErrorKind::Invalid, e.path + ": a folder cannot move into itself (" + target.path + ")");
  DirectoryData* into = nullptr;
  if (Error err = m.s.LoadDirectory(target, &into)) return err;
  const std::string shown = ShownName(stored);
  const std::string newPath = JoinPath(target.path, shown);
  Entry x;
  const bool exists = m.s.LookUp(*into, shown, target.path, &x);
  if (exists && x.position == e.position) {
    // The same entry under another case of its name, or the very same name.
    if (std::memcmp(stored, e.stored, kStoredNameBytes) == 0 ||
        (stored[0] == 0x05 && e.stored[0] == kDeletedMark &&
         std::memcmp(stored + 1, e.stored + 1, kStoredNameBytes - 1) == 0))
      return {};
  }
  if (e.IsReadOnly()) return Fail(ErrorKind::ReadOnly, e.path + ": is read-only");
  const bool replacing = exists && x.position != e.position;
  if (replacing) {
    if (!replace) return Fail(ErrorKind::Exists, x.path + ": exists");
    if (x.IsReadOnly()) return Fail(ErrorKind::ReadOnly, x.path + ": is read-only");
    if (e.IsDirectory()) {
      if (!x.IsDirectory()) return Fail(ErrorKind::NotADirectory, x.path + ": is a file, not a folder");
      bool empty = false;
      if (Error err = m.IsEmpty(x, &empty)) return err;
      if (!empty) return Fail(ErrorKind::NotEmpty, x.path + ": the folder is not empty");
      const std::vector<std::uint32_t>* chain = nullptr;
      if (Error err = m.s.WalkChain(x.cluster, x.path, -1, &chain)) return err;
    } else {
      if (x.IsDirectory()) return Fail(ErrorKind::IsADirectory, x.path + ": is a folder");
      if (Error err = m.CheckChain(x)) return err;
    }
  }
  if (e.IsDirectory() && e.cluster != 0) {
    DirectoryData* own = nullptr;
    if (Error err = m.s.LoadDirectory(e, &own)) return err;
  }
  DirectoryData* from_dir = nullptr;
  if (Error err = m.s.LoadDirectory(parent, &from_dir)) return err;
  std::size_t fromAt = 0;
  if (Error err = m.EntryIn(from_dir, e, &fromAt)) return err;
  std::uint8_t bytes[kEntryBytes];
  std::memcpy(bytes, from_dir->bytes.data() + fromAt, kEntryBytes);
  std::memcpy(bytes, stored, kStoredNameBytes);
  const bool sameFolder = (parent.root ? 0u : parent.cluster) == into->first;

  // A move between two sectors needs its new place written before its old
  // one (and a folder's ".." between). Where that order cannot agree with
  // the moves already pending, those are committed first.
  {
    std::size_t predicted = fromAt;
    if (replacing) {
      if (Error err = m.EntryIn(into, x, &predicted)) return err;
    } else if (!sameFolder) {
      predicted = Impl::FreeSlot(*into);
    }
    const PendingSector oldSector = Impl::SectorOf(*from_dir, fromAt);
    const bool newCluster = predicted == std::string::npos;
    const PendingSector newSector = newCluster ? oldSector : Impl::SectorOf(*into, predicted);
    const bool split = newCluster || newSector.folder != oldSector.folder || newSector.start != oldSector.start;
    bool conflict = false;
    if (split) {
      conflict = (!newCluster && (m.lastSectors.count(newSector) != 0 || m.middleSectors.count(newSector) != 0)) ||
                 m.movedTo.count(oldSector) != 0 || m.middleSectors.count(oldSector) != 0;
      if (e.IsDirectory() && !sameFolder) {
        const PendingSector dots{e.cluster, 0};
        conflict = conflict || m.movedTo.count(dots) != 0 || m.middleSectors.count(dots) != 0 ||
                   m.lastSectors.count(dots) != 0;
      }
    }
    if (conflict) {
      if (Error err = m.Commit()) return err;
      *committed = true;
      return {};
    }
  }

  // Where the entry goes: the replaced entry's slot, its own, or a new one.
  std::size_t toAt = 0;
  if (replacing) {
    if (Error err = m.EntryIn(into, x, &toAt)) return err;
  } else if (sameFolder) {
    toAt = fromAt;
  } else {
    if (Error err = m.s.TakeSlot(into, target, newPath, &toAt)) return err;
    if (Error err = m.FlushQueued()) return err;
  }
  // The replaced entry's clusters, freed by the commit (an open file keeps them).
  if (replacing) {
    auto node = m.nodes.find(x.position);
    if (node != m.nodes.end()) {
      m.Unlinked(node->second);
    } else if (x.IsDirectory()) {
      if (Error err = m.DropFolder(x)) return err;
    } else {
      m.ids.erase(x.position);
      if (Error err = m.FreeEntryChain(x)) return err;
    }
  }
  // Reloaded: a folder's growth or a dropped folder may have moved the cache.
  if (Error err = m.s.LoadDirectory(target, &into)) return err;
  if (Error err = m.s.LoadDirectory(parent, &from_dir)) return err;
  std::memcpy(into->bytes.data() + toAt, bytes, kEntryBytes);
  const std::uint64_t newPosition = m.s.EntryPosition(*into, toAt);
  into->indexed = false;
  const PendingSector newSector = Impl::SectorOf(*into, toAt), oldSector = Impl::SectorOf(*from_dir, fromAt);
  const bool split = newSector.folder != oldSector.folder || newSector.start != oldSector.start;
  m.Mark(*into, toAt);
  if (split) m.movedTo.insert(newSector);
  if (toAt != fromAt || !sameFolder) {
    from_dir->bytes[fromAt] = kDeletedMark;
    from_dir->indexed = false;
    m.Mark(*from_dir, fromAt, split ? Impl::Pass::Last : Impl::Pass::First);
  }
  // A folder that changes parent: its ".." names the new one.
  if (e.IsDirectory() && !sameFolder) {
    DirectoryData* own = nullptr;
    if (Error err = m.s.LoadDirectory(e, &own)) return err;
    if (own->bytes.size() >= 2 * kEntryBytes &&
        std::memcmp(own->bytes.data() + kEntryBytes, "..         ", kStoredNameBytes) == 0) {
      WriteLe16(own->bytes.data() + kEntryBytes + kClusterAt,
                static_cast<std::uint16_t>(target.root ? 0 : target.cluster));
      m.Mark(*own, kEntryBytes, Impl::Pass::Middle);
    }
  }
  // What the file system keeps by position and by path follows the entry.
  const std::uint64_t id = m.IdOf(e.position);
  m.ids.erase(e.position);
  m.ids[newPosition] = id;
  auto node = m.nodes.find(e.position);
  std::shared_ptr<FileNode> moved;
  if (node != m.nodes.end()) {
    moved = node->second;
    m.nodes.erase(node);
  }
  m.RepathAll(e.path, newPath);
  if (moved) {
    moved->position = newPosition;
    moved->folder = into->first;
    moved->folderPath = target.path;
    moved->path = newPath;
    m.nodes[newPosition] = moved;
  }
  return {};
}

}  // namespace

Error FileSystem::Rename(std::string_view from, std::string_view to, bool replace) {
  Impl& m = *m_;
  if (Error err = m.Mutable()) return err;
  Impl::Hold hold(m.s);
  // Again from the start after a commit of the pending moves: the commit
  // leaves none pending, so the next attempt goes through.
  for (;;) {
    bool committed = false;
    const Error err = RenameOnce(m, from, to, replace, &committed);
    if (!committed) return err;
  }
}

namespace {

// The entry of path patched in place (never the root).
template <typename Patch>
Error PatchEntry(FileSystem::Impl& m, std::string_view path, const char* what, Patch patch) {
  if (Error e = m.Mutable()) return e;
  Entry e, parent;
  if (Error err = m.s.Resolve(path, &e, &parent)) return err;
  if (e.root) return Fail(ErrorKind::Invalid, std::string("/: the root has no ") + what);
  DirectoryData* dir = nullptr;
  if (Error err = m.s.LoadDirectory(parent, &dir)) return err;
  std::size_t at = 0;
  if (Error err = m.EntryIn(dir, e, &at)) return err;
  std::uint8_t* p = dir->bytes.data() + at;
  auto node = m.nodes.find(e.position);
  patch(p, node != m.nodes.end() ? node->second.get() : nullptr);
  m.Mark(*dir, at);
  return {};
}

}  // namespace

Error FileSystem::SetStamp(std::string_view path, Stamp stamp) {
  return PatchEntry(*m_, path, "time stamp", [&](std::uint8_t* p, FileNode* f) {
    WriteLe16(p + kTimeAt, stamp.time);
    WriteLe16(p + kDateAt, stamp.date);
    if (f != nullptr) f->stamp = stamp;
  });
}

Error FileSystem::SetReadOnly(std::string_view path, bool readOnly) {
  return PatchEntry(*m_, path, "attributes", [&](std::uint8_t* p, FileNode* f) {
    if (readOnly)
      p[kAttributesAt] = static_cast<std::uint8_t>(p[kAttributesAt] | kReadOnly);
    else
      p[kAttributesAt] = static_cast<std::uint8_t>(p[kAttributesAt] & ~kReadOnly);
    if (f != nullptr) f->attributes = p[kAttributesAt];
  });
}

Error FileSystem::Commit() { return m_->Commit(); }
bool FileSystem::HasChanges() const { return m_->HasChanges(); }

FsStats FileSystem::Stats() const {
  FsStats stats;
  stats.clusterBytes = m_->per;
  stats.clusters = m_->s.boot.clusters;
  stats.freeClusters = m_->s.cache.fat.CountFree();
  return stats;
}

const WriteNotes& FileSystem::notes() const { return m_->s.notes; }

}  // namespace velk::fat
