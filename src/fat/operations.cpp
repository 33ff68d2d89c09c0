// The writes of put, mkdir and rm, in the order that loses nothing when
// interrupted or when the disk keeps only some of the writes since its last
// flush: every check first (a run over the cache alone), then phases with a
// flush between each two. put and mkdir: the data and the new folders'
// clusters, the FAT copies, the directory entries, the replaced chains freed.
// rm: the entries, then their clusters freed.
#include <algorithm>
#include <cstring>

#include "fat/names.h"
#include "fat/volume_state.h"

namespace velk::fat {

namespace {

std::string Number(std::uint64_t v) { return std::to_string(v); }

// The folder part and the last part of a volume path.
void SplitLast(std::string_view path, std::string* folder, std::string* last) {
  const std::vector<std::string_view> parts = SplitPath(path);
  *folder = "/";
  last->clear();
  if (parts.empty()) return;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) *folder = JoinPath(*folder, std::string(parts[i]));
  *last = std::string(parts.back());
}

void DotEntry(std::uint8_t* p, const char* name, std::uint32_t cluster, Stamp stamp) {
  Entry e;
  std::memcpy(e.stored, name, 11);
  e.attributes = kDirectory;
  e.cluster = cluster;
  e.modified = stamp;
  EntryToBytes(e, p);
}

}  // namespace

Error Volume::State::Allocate(std::uint32_t n, std::uint32_t ownerFirst, const std::string& path,
                              std::vector<std::uint32_t>* out) {
  // Counted before the attempt, so that a check's total includes clusters the volume does not
  // have.
  allocated += n;
  if (!cache.fat.Allocate(n, out)) {
    if (!dry)
      return Fail(ErrorKind::NoRoom, path + ": no room for " + Number(n) + " more clusters");
    // A check goes on counting what the plan needs.
    out->clear();
    // The numbers run on from 0x10000, set by CheckPut, above what a 16-bit cluster number can
    // reach, so none of them stands for a real cluster.
    for (std::uint32_t i = 0; i < n; ++i) out->push_back(nextPretend++);
    return {};
  }
  // ownerFirst is the first cluster of a chain being extended, as when a folder grows. With 0 the
  // new clusters form a chain of their own, owned by its first cluster.
  const std::uint32_t first = ownerFirst != 0 ? ownerFirst : (out->empty() ? 0 : (*out)[0]);
  for (std::uint32_t c : *out)
    if (c < cache.owner.size()) cache.owner[c] = first;
  return {};
}

Error Volume::State::Release(const std::vector<std::uint32_t>& clusters, Error error) {
  // A source that failed: its clusters go back, so that the batch can still
  // store the items before it without a chain nothing references.
  if (error.kind == ErrorKind::Source)
    for (std::uint32_t c : clusters) {
      cache.fat.Set(c, 0);
      if (c < cache.owner.size()) cache.owner[c] = 0;
    }
  return error;
}

// Works from the cached chain, so the caller must have walked it first: for an unknown first
// cluster nothing is freed. Only memory changes here, and WriteChanged carries the FAT to the
// storage.
void Volume::State::Free(std::uint32_t first) {
  auto chain = cache.chains.find(first);
  if (chain == cache.chains.end()) return;
  for (std::uint32_t c : chain->second) {
    cache.fat.Set(c, 0);
    if (c < cache.owner.size()) cache.owner[c] = 0;
  }
  // These maps are keyed by the first cluster, which may be given out again, and a leftover record
  // would then describe the wrong file or folder.
  cache.chains.erase(chain);
  cache.chainPaths.erase(first);
  cache.directories.erase(first);
}

std::uint64_t Volume::State::SectorPosition(const DirectoryData& dir, std::size_t start) const {
  if (dir.first == 0) return RootPosition() + start;
  const std::uint32_t per = boot.ClusterBytes();
  return ClusterPosition(dir.clusters[start / per]) + start % per;
}

Error Volume::State::Barrier() {
  if (!ordered->Barrier()) return Fail(ErrorKind::Transfer, "the image cannot be flushed");
  return {};
}

Error Volume::State::WriteDirectorySector(const DirectoryData& dir, std::size_t offset) {
  if (dry) return {};
  const std::size_t start = offset - offset % kSectorBytes;
  if (batch) {
    pendingSectors.insert(PendingSector{dir.first, start});
    return {};
  }
  const std::uint64_t at = SectorPosition(dir, start);
  if (!storage->Write(at, dir.bytes.data() + start, kSectorBytes))
    return Fail(ErrorKind::Transfer, "a folder's sector at byte " + Number(at) + " cannot be written");
  return {};
}

Error Volume::State::FlushData() {
  if (pendingBytes == 0) return {};
  const bool written = storage->Write(pendingDataAt, pendingBuffer.get(), pendingBytes);
  pendingBytes = 0;
  if (!written)
    return Fail(ErrorKind::Transfer, pendingDataPath + ": cluster " + Number(pendingDataCluster) +
                                         " cannot be written");
  return {};
}

std::uint8_t* Volume::State::QueueSpace(std::uint64_t at, std::uint32_t n, const std::string& path,
                                        std::uint32_t cluster, Error* error) {
  // n is at most kWriteJoinBytes: WriteData's runs and a folder's cluster are.
  if (pendingBytes != 0 &&
      (at != pendingDataAt + pendingBytes || static_cast<std::uint64_t>(pendingBytes) + n > kWriteJoinBytes))
    if ((*error = FlushData())) return nullptr;
  if (!pendingBuffer) pendingBuffer.reset(new std::uint8_t[kWriteJoinBytes]);
  if (pendingBytes == 0) {
    pendingDataAt = at;
    pendingDataPath = path;
    pendingDataCluster = cluster;
  }
  std::uint8_t* space = pendingBuffer.get() + pendingBytes;
  pendingBytes += n;
  return space;
}

Error Volume::State::QueueData(std::uint64_t at, const std::uint8_t* data, std::uint32_t n,
                               const std::string& path, std::uint32_t cluster) {
  Error error;
  std::uint8_t* space = QueueSpace(at, n, path, cluster, &error);
  if (space == nullptr) return error;
  std::memcpy(space, data, n);
  return {};
}

Error Volume::State::WriteData(const PutItem& item, const std::vector<std::uint32_t>& clusters) {
  if (dry) return {};
  const std::uint32_t per = boot.ClusterBytes();
  const std::size_t perPiece = kWriteJoinBytes / per;
  std::uint64_t left = item.size;
  for (std::size_t i = 0; i < clusters.size();) {
    std::size_t j = i + 1;
    while (j < clusters.size() && j - i < perPiece && clusters[j] == clusters[j - 1] + 1) ++j;
    const std::uint32_t n = static_cast<std::uint32_t>((j - i) * per);
    const std::uint32_t fill = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, left));
    // Runs that follow one another, of this file or the one before, go out in one write.
    Error error;
    std::uint8_t* space = QueueSpace(ClusterPosition(clusters[i]), n, item.path, clusters[i], &error);
    if (space == nullptr) return error;
    if (!item.directory && fill > 0 && !item.source(space, fill)) {
      pendingBytes -= n;  // never written: what the source left there is unknown
      return Fail(ErrorKind::Source, item.path + ": its source could not be read");
    }
    // Past the file's end, and all of a folder's new cluster: zeros.
    std::memset(space + fill, 0, n - fill);
    left -= fill;
    i = j;
  }
  if (!batch) return FlushData();
  return {};
}

Error Volume::State::FinishBatch() {
  // The data, and the end marks moved past a folder's end.
  if (Error e = FlushData()) return e;
  for (const EarlySector& early : earlySectors)
    if (!storage->Write(early.at, early.bytes.data(), kSectorBytes))
      return Fail(ErrorKind::Transfer,
                  "a folder's sector at byte " + Number(early.at) + " cannot be written");
  earlySectors.clear();
  if (Error e = Barrier()) return e;
  // The FAT copies: a chain is linked only once the clusters hold their bytes.
  if (Error e = cache.fat.WriteChanged(*storage)) return e;
  if (Error e = Barrier()) return e;
  // The entries: each points at a chain that is all there.
  for (const PendingSector& p : pendingSectors) {
    const auto dir = cache.directories.find(p.folder);
    if (dir == cache.directories.end())
      return Fail(ErrorKind::Invalid, "a changed folder left the cache before it was written");
    const std::uint64_t at = SectorPosition(dir->second, p.start);
    if (!storage->Write(at, dir->second.bytes.data() + p.start, kSectorBytes))
      return Fail(ErrorKind::Transfer, "a folder's sector at byte " + Number(at) + " cannot be written");
  }
  pendingSectors.clear();
  if (pendingFrees.empty()) return {};
  // Only once no entry points at the old chains are they freed.
  if (Error e = Barrier()) return e;
  for (std::uint32_t first : pendingFrees) Free(first);
  pendingFrees.clear();
  return cache.fat.WriteChanged(*storage);
}

// Called after the checks have passed and before the first change. A dry run must not reach the
// storage, and prepared keeps later calls from doing the work again.
Error Volume::State::PrepareWrites() {
  if (dry || prepared) return {};
  prepared = true;
  bool repaired = false;
  if (boot.fatCount > 1)
    if (Error e = cache.fat.RepairCopies(*storage, &repaired)) return e;
  notes.copiesRepaired = notes.copiesRepaired || repaired;
  const int flag = boot.DirtyFlagOffset();
  if (flag >= 0 && bootBytes[flag] != 0) {
    bootBytes[flag] = 0;
    if (!storage->Write(0, bootBytes, kSectorBytes))
      return Fail(ErrorKind::Transfer, "boot sector: cannot be written");
    boot.dirtyFlag = 0;
    notes.dirtyCleared = true;
  }
  return {};
}

Error Volume::State::TakeSlot(DirectoryData* dir, const Entry& folder, const std::string& path,
                              std::size_t* out) {
  const std::uint32_t per = boot.ClusterBytes();
  std::size_t slot = dir->bytes.size();
  for (std::size_t o = 0; o + kEntryBytes <= dir->bytes.size(); o += kEntryBytes) {
    const std::uint8_t first = dir->bytes[o];
    if (first == 0x00 || first == 0xE5) {
      slot = o;
      break;
    }
  }
  if (slot == dir->bytes.size()) {
    if (dir->first == 0)
      return Fail(ErrorKind::NoRoom, path + ": the root directory is full (" +
                                         Number(boot.rootEntries) + " entries)");
    if (dir->bytes.size() + per > kMaxDirectoryBytes)
      return Fail(ErrorKind::NoRoom, path + ": the folder " + folder.path + " holds 65,536 entries");
    std::vector<std::uint32_t> grown;
    if (Error e = Allocate(1, dir->first, folder.path, &grown)) return e;
    // Zeroed on the volume before the FAT links it in.
    PutItem zero;
    zero.path = folder.path;
    zero.directory = true;
    if (Error e = WriteData(zero, grown)) return e;
    if (grown[0] <= cache.fat.LastCluster()) cache.fat.Set(dir->clusters.back(), grown[0]);
    dir->clusters.push_back(grown[0]);
    dir->bytes.resize(dir->bytes.size() + per, 0);
    cache.directoryBytes += per;
    auto chain = cache.chains.find(dir->first);
    if (chain != cache.chains.end()) chain->second.push_back(grown[0]);
  }

  // Taking the end-of-folder slot (first byte 0): the entry after it becomes
  // the end, so that what lies beyond, free by that mark, never shows as
  // entries. Written with the data when it lies in the next sector.
  if (dir->bytes[slot] == 0x00 && slot + kEntryBytes < dir->bytes.size() &&
      dir->bytes[slot + kEntryBytes] != 0x00) {
    dir->bytes[slot + kEntryBytes] = 0x00;
    const std::size_t next = slot + kEntryBytes;
    if (next / kSectorBytes != slot / kSectorBytes && !dry) {
      const std::size_t start = next - next % kSectorBytes;
      earlySectors.push_back(EarlySector{
          SectorPosition(*dir, start),
          std::vector<std::uint8_t>(dir->bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                    dir->bytes.begin() + static_cast<std::ptrdiff_t>(start + kSectorBytes))});
    }
  }
  *out = slot;
  return {};
}

Error Volume::State::PutOne(const PutItem& item, const PutOptions& options) {
  std::string folderPath, last;
  SplitLast(item.path, &folderPath, &last);
  if (last.empty() || last == "." || last == "..")
    return Fail(ErrorKind::Invalid, (item.path.empty() ? std::string("/") : item.path) +
                                        ": names no entry to create");
  if (!item.directory && EndsInSeparator(item.path))
    return Fail(ErrorKind::NotADirectory, item.path + ": names a folder, not a file");
  std::uint8_t stored[kStoredNameBytes];
  if (Error e = MakeStoredName(last, stored))
    return Fail(e.kind, item.path + ": " + e.message);
  if (!item.directory && item.size > 0xFFFFFFFFull)
    return Fail(ErrorKind::TooLarge, item.path + ": " + Number(item.size) +
                                         " bytes, more than a FAT file holds (4 GiB - 1)");
  Entry folder;
  if (Error e = Resolve(folderPath, &folder, nullptr)) return e;
  if (!folder.IsDirectory())
    return Fail(ErrorKind::NotADirectory, folder.path + ": is a file, not a folder");
  DirectoryData* dir = nullptr;
  if (Error e = LoadDirectory(folder, &dir)) return e;
  const std::string shown = ShownName(stored);
  const std::string path = JoinPath(folder.path, shown);
  const std::uint32_t per = boot.ClusterBytes();
  Entry found;
  const Entry* existing = LookUp(*dir, shown, folder.path, &found) ? &found : nullptr;

  Entry made;
  std::memcpy(made.stored, stored, kStoredNameBytes);
  if (made.stored[0] == 0x05) made.stored[0] = 0xE5;
  made.modified = item.stamp;
  made.attributes = static_cast<std::uint8_t>(item.directory ? kDirectory : item.attributes & 0x27);

  if (existing != nullptr) {
    if (createdByPlan.count(existing->position) != 0)
      return Fail(ErrorKind::Exists, path + ": two of the sources are stored under this one name");
    if (item.directory) {
      if (existing->IsDirectory() && options.replace) return {};
      return Fail(ErrorKind::Exists, existing->path + ": exists");
    }
    if (existing->IsDirectory()) return Fail(ErrorKind::IsADirectory, existing->path + ": is a folder");
    if (!options.replace) return Fail(ErrorKind::Exists, existing->path + ": exists");
    if (existing->IsReadOnly()) return Fail(ErrorKind::ReadOnly, existing->path + ": is read-only");
    const std::uint32_t oldFirst = existing->cluster;
    if (oldFirst != 0) {
      const std::vector<std::uint32_t>* old = nullptr;
      if (Error e = WalkChain(oldFirst, existing->path,
                              static_cast<long long>((existing->size + per - 1ull) / per), &old))
        return e;
    } else if (existing->size != 0) {
      return Fail(ErrorKind::Damaged, existing->path + ": its size is " + Number(existing->size) +
                                          " bytes but it has no cluster");
    }
    // The new chain and its data, the FAT, the entry; then the old chain freed.
    const std::uint64_t position = existing->position;
    std::vector<std::uint32_t> clusters;
    const std::uint32_t count = static_cast<std::uint32_t>((item.size + per - 1) / per);
    if (Error e = Allocate(count, 0, path, &clusters)) return e;
    if (Error e = WriteData(item, clusters)) return Release(clusters, e);
    // Where the entry sits in the folder's bytes.
    std::size_t at = 0;
    for (std::size_t o = 0; o + kEntryBytes <= dir->bytes.size(); o += kEntryBytes)
      if (EntryPosition(*dir, o) == position) {
        at = o;
        break;
      }
    std::memcpy(made.stored, existing->stored, kStoredNameBytes);  // the stored name stays
    made.cluster = clusters.empty() ? 0 : clusters[0];
    made.size = static_cast<std::uint32_t>(item.size);
    EntryToBytes(made, dir->bytes.data() + at);
    if (made.cluster != 0) {
      cache.chains[made.cluster] = clusters;
      cache.chainPaths[made.cluster] = existing->path;
    }
    if (Error e = WriteDirectorySector(*dir, at)) return e;
    createdByPlan.insert(position);
    // Freed after the batch's entries are durable: no later file of the
    // batch may take these clusters while the old entry may still point there.
    if (oldFirst != 0) pendingFrees.push_back(oldFirst);
    return {};
  }

  std::size_t slot = 0;
  if (Error e = TakeSlot(dir, folder, path, &slot)) return e;

  std::vector<std::uint32_t> clusters;
  if (item.directory) {
    if (Error e = Allocate(1, 0, path, &clusters)) return e;
    DirectoryData made_dir;
    made_dir.first = clusters[0];
    made_dir.clusters = clusters;
    made_dir.bytes.assign(per, 0);
    DotEntry(made_dir.bytes.data(), ".          ", clusters[0], item.stamp);
    DotEntry(made_dir.bytes.data() + kEntryBytes, "..         ", folder.root ? 0 : folder.cluster,
             item.stamp);
    if (!dry) {
      if (Error e = QueueData(ClusterPosition(clusters[0]), made_dir.bytes.data(), per, path,
                              clusters[0]))
        return e;
    }
    cache.directoryBytes += per;
    cache.directories[clusters[0]] = std::move(made_dir);
  } else {
    const std::uint32_t count = static_cast<std::uint32_t>((item.size + per - 1) / per);
    if (Error e = Allocate(count, 0, path, &clusters)) return e;
    if (Error e = WriteData(item, clusters)) return Release(clusters, e);
  }
  if (!clusters.empty()) {
    cache.chains[clusters[0]] = clusters;
    cache.chainPaths[clusters[0]] = path;
  }
  made.cluster = clusters.empty() ? 0 : clusters[0];
  made.size = item.directory ? 0 : static_cast<std::uint32_t>(item.size);
  EntryToBytes(made, dir->bytes.data() + slot);
  Indexed(*dir, slot);
  if (Error e = WriteDirectorySector(*dir, slot)) return e;
  createdByPlan.insert(dir->first == 0 ? RootPosition() + slot
                                       : ClusterPosition(dir->clusters[slot / per]) + slot % per);
  return {};
}

Error Volume::CheckPut(const std::vector<PutItem>& items, const PutOptions& options,
                       PlanCost* cost) {
  State& s = *s_;
  PlanCost c;
  c.clustersFree = s.cache.fat.CountFree();
  Cache saved = s.cache;
  s.dry = true;
  s.allocated = 0;
  s.nextPretend = 0x10000;
  s.createdByPlan.clear();
  Error error;
  for (const PutItem& item : items) {
    error = s.PutOne(item, options);
    if (error) break;
  }
  s.pendingFrees.clear();
  c.clustersNeeded = s.allocated;
  s.cache = std::move(saved);
  s.dry = false;
  s.createdByPlan.clear();
  s.allocated = 0;
  c.bytesNeeded = static_cast<std::uint64_t>(c.clustersNeeded) * ClusterBytes();
  c.bytesFree = static_cast<std::uint64_t>(c.clustersFree) * ClusterBytes();
  if (cost != nullptr) *cost = c;
  if (error) return error;
  if (c.clustersNeeded > c.clustersFree)
    return Fail(ErrorKind::NoRoom, "not enough room on the volume: " + Number(c.bytesNeeded) +
                                       " bytes needed, " + Number(c.bytesFree) + " free");
  return {};
}

Error Volume::Put(const std::vector<PutItem>& items, const PutOptions& options, PlanCost* cost) {
  if (Error e = CheckPut(items, options, cost)) return e;
  if (items.empty()) return {};
  State& s = *s_;
  if (Error e = s.PrepareWrites()) return e;
  // Every item goes into one batch, written in phases (FinishBatch), then a
  // flush: a put of many files costs four flushes, not four per file.
  s.batch = true;
  Error failed;
  for (const PutItem& item : items)
    if ((failed = s.PutOne(item, options))) break;
  // A source that cannot be read ends the put, but what came before it is stored.
  if (!failed || failed.kind == ErrorKind::Source) {
    if (Error e = s.FinishBatch()) failed = e;
    else if (Error f = s.Barrier()) failed = f;
  }
  s.batch = false;
  s.pendingSectors.clear();
  s.pendingFrees.clear();
  s.earlySectors.clear();
  s.pendingBytes = 0;
  if (failed) return failed;
  s.createdByPlan.clear();
  return {};
}

Error Volume::MakeDirectories(const std::vector<std::string>& paths, Stamp stamp) {
  std::vector<PutItem> items;
  // The order is kept, so a new parent must come before its child: "/A" and then "/A/B".
  for (const std::string& path : paths) {
    PutItem item;
    item.path = path;
    item.directory = true;
    item.stamp = stamp;
    items.push_back(std::move(item));
  }
  return Put(items, PutOptions{});
}

Error Volume::Remove(const std::vector<std::string>& paths, bool recursive) {
  State& s = *s_;
  struct Target {
    Entry entry;
    Entry parent;
    std::vector<std::uint32_t> firsts;  // every chain it frees
  };
  std::vector<Target> targets;
  std::set<std::uint32_t> freed;  // clusters of the chains to free
  for (const std::string& path : paths) {
    Target t;
    if (Error e = s.Resolve(path, &t.entry, &t.parent)) return e;
    const Entry& entry = t.entry;
    if (entry.root) return Fail(ErrorKind::Invalid, "/: the root cannot be removed");
    if (entry.IsReadOnly()) return Fail(ErrorKind::ReadOnly, entry.path + ": is read-only");
    const std::uint32_t per = ClusterBytes();
    if (entry.IsDirectory()) {
      if (!recursive) return Fail(ErrorKind::IsADirectory, entry.path + ": is a folder");
      std::vector<std::uint32_t> own;
      if (Error e = Chain(entry.cluster, entry.path, &own)) return e;
      t.firsts.push_back(entry.cluster);
      Error inner;
      Error walked = Walk(entry, [&](const WalkStep& step) {
        if (step.entry.IsReadOnly()) {
          inner = Fail(ErrorKind::ReadOnly, step.entry.path + ": is read-only");
          return false;
        }
        if (!step.chain.empty()) t.firsts.push_back(step.chain[0]);
        return true;
      });
      if (walked) return walked;
      if (inner) return inner;
    } else if (entry.cluster != 0) {
      const std::vector<std::uint32_t>* chain = nullptr;
      if (Error e = s.WalkChain(entry.cluster, entry.path,
                                static_cast<long long>((entry.size + per - 1ull) / per), &chain))
        return e;
      t.firsts.push_back(entry.cluster);
    } else if (entry.size != 0) {
      return Fail(ErrorKind::Damaged, entry.path + ": its size is " + Number(entry.size) +
                                          " bytes but it has no cluster");
    }
    targets.push_back(std::move(t));
  }
  // A target named twice, or inside a folder that goes too, is removed once.
  for (const Target& t : targets)
    for (std::uint32_t first : t.firsts)
      for (std::uint32_t c : s.cache.chains[first]) freed.insert(c);
  std::vector<const Target*> kept;
  std::set<std::uint64_t> positions;
  const std::uint32_t per = ClusterBytes();
  for (const Target& t : targets) {
    if (!positions.insert(t.entry.position).second) continue;
    bool inside = false;
    const std::uint64_t data = s.ClusterPosition(2);
    if (t.entry.position >= data) {
      const std::uint32_t c = static_cast<std::uint32_t>((t.entry.position - data) / per) + 2;
      inside = freed.count(c) != 0;
    }
    if (!inside) kept.push_back(&t);
  }
  if (kept.empty()) return {};
  if (Error e = s.PrepareWrites()) return e;
  // The entries first, durable before the clusters they held are freed:
  // killed or cut off between, the clusters are only unreferenced.
  for (const Target* t : kept) {
    DirectoryData* dir = nullptr;
    if (Error e = s.LoadDirectory(t->parent, &dir)) return e;
    std::size_t at = dir->bytes.size();
    for (std::size_t o = 0; o + kEntryBytes <= dir->bytes.size(); o += kEntryBytes) {
      const std::uint64_t p = dir->first == 0 ? s.RootPosition() + o
                                              : s.ClusterPosition(dir->clusters[o / per]) + o % per;
      if (p == t->entry.position) {
        at = o;
        break;
      }
    }
    if (at == dir->bytes.size()) continue;
    dir->bytes[at] = 0xE5;
    dir->indexed = false;
    if (Error e = s.WriteDirectorySector(*dir, at)) return e;
  }
  if (Error e = s.Barrier()) return e;
  for (const Target* t : kept)
    for (std::uint32_t first : t->firsts) s.Free(first);
  if (Error e = s.cache.fat.WriteChanged(*s.storage)) return e;
  return s.Barrier();
}

}  // namespace velk::fat
