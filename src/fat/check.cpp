// The check of a whole volume and the repair of what is safe to mend.
#include "fat/check.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/names.h"
#include "fat/volume_state.h"
#include "image/byte_layout.h"

namespace velk::fat {

namespace {

std::string Num(std::uint64_t v) { return std::to_string(v); }

const std::uint8_t kDotName[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const std::uint8_t kDotDotName[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// A folder entry of that stored name.
bool IsNamed(const std::uint8_t* p, const std::uint8_t* name) {
  return std::memcmp(p, name, 11) == 0 && (p[11] & kDirectory) != 0;
}

// A folder met by the walk, with the way back to the root.
struct Folder {
  std::uint32_t first = 0;  // 0: the root
  std::string path;
  std::size_t parent = 0;   // index into the walk's folders; the root is its own
};

class Checker {
 public:
  Checker(Storage& storage, CheckReport* report) : storage_(storage), r_(*report) {}

  Error Run(TypeOverride type) {
    std::uint8_t sector[kSectorBytes];
    if (!storage_.Read(0, sector, kSectorBytes))
      return Fail(ErrorKind::Transfer, "boot sector: cannot be read");
    if (Error e = ReadBootSector(sector, storage_.Size(), &r_.boot, type)) {
      Add(finding::kBpb, "/", 0, e.message);
      return {};
    }
    r_.bootHolds = true;
    r_.type = DecideType(r_.boot.clusters, r_.boot.fat16Text, type);
    r_.pcType = r_.boot.clusters < 4085 ? FatType::Fat12 : FatType::Fat16;
    if (Error e = fat_.Load(storage_, r_.boot, r_.type.type)) return e;
    if (Error e = CompareCopies()) return e;
    owner_.assign(static_cast<std::size_t>(fat_.LastCluster()) + 1, 0);
    contested_.assign(owner_.size(), false);
    if (Error e = WalkFolders()) return e;
    FindLost();
    // A tail that another entry also reaches is not cut: freeing it would
    // free that entry's clusters too.
    r_.cuts.erase(std::remove_if(r_.cuts.begin(), r_.cuts.end(),
                                 [&](const Cut& cut) {
                                   for (std::size_t i = cut.keep; i < cut.chain.size(); ++i)
                                     if (contested_[cut.chain[i]]) return true;
                                   return false;
                                 }),
                  r_.cuts.end());
    return {};
  }

 private:
  void Add(const char* kind, const std::string& path, std::uint32_t cluster,
           const std::string& text) {
    r_.findings.push_back(Finding{kind, path, cluster, text});
  }

  std::uint64_t FatPosition(std::uint32_t copy) const {
    return (static_cast<std::uint64_t>(r_.boot.fatStart) +
            static_cast<std::uint64_t>(copy) * r_.boot.sectorsPerFat) *
           kSectorBytes;
  }

  Error CompareCopies() {
    if (r_.boot.fatCount < 2) {
      r_.copies = Copies::Single;
      return {};
    }
    const std::uint32_t bytes = static_cast<std::uint32_t>(r_.boot.sectorsPerFat) * kSectorBytes;
    std::vector<std::uint8_t> first(bytes), other(bytes);
    if (!storage_.Read(FatPosition(0), first.data(), bytes))
      return Fail(ErrorKind::Transfer, "the FAT cannot be read");
    std::uint32_t differing = 0;
    for (std::uint32_t copy = 1; copy < r_.boot.fatCount; ++copy) {
      if (!storage_.Read(FatPosition(copy), other.data(), bytes))
        return Fail(ErrorKind::Transfer, "FAT copy " + Num(copy + 1) + " cannot be read");
      if (first != other && differing == 0) differing = copy + 1;
    }
    if (differing == 0) {
      r_.copies = Copies::Equal;
    } else if (r_.boot.DirtyFlagOffset() >= 0 && r_.boot.dirtyFlag != 0) {
      r_.copies = Copies::Snapshot;
    } else {
      r_.copies = Copies::Differ;
      Add(finding::kFatCopies, "/", 0,
          "FAT copy " + Num(differing) +
              " differs from the first, and the dirty flag of an undelete snapshot is clear");
    }
    return {};
  }

  // The chain from `first` of the entry at `path`; stops at its first fault,
  // which becomes a finding. *normal: it ended with an end mark.
  std::vector<std::uint32_t> Chain(std::uint32_t first, const std::string& path, bool* normal) {
    std::vector<std::uint32_t> chain;
    *normal = false;
    const std::uint32_t last = fat_.LastCluster();
    const std::uint32_t id = static_cast<std::uint32_t>(chainPaths_.size()) + 1;
    if (first < 2 || first > last) {
      Add(finding::kOutOfRange, path, first,
          "the first cluster " + Num(first) + " is outside the volume's clusters 2 to " +
              Num(last));
      return chain;
    }
    if (first > fat_.LastUsable()) {
      Add(finding::kReserved, path, first,
          "the first cluster " + Num(first) + " is one no chain may use (" +
              TypeName(r_.type.type) + " reads its number as a mark)");
      return chain;
    }
    chainPaths_.push_back(path);
    std::uint32_t c = first;
    std::uint32_t previous = 0;
    for (;;) {
      const std::uint32_t v = fat_.Get(c);
      if (v == 0) {
        if (previous == 0)
          Add(finding::kEntryToFree, path, c, "the first cluster " + Num(c) + " is free");
        else
          Add(finding::kToFree, path, previous,
              "cluster " + Num(previous) + " links to cluster " + Num(c) + ", which is free");
        return chain;
      }
      if (owner_[c] == id) {
        Add(finding::kLoop, path, previous,
            "cluster " + Num(previous) + " links back to cluster " + Num(c) +
                " of the same chain: a loop");
        return chain;
      }
      if (owner_[c] != 0) {
        contested_[c] = true;
        Add(finding::kShared, path, c,
            "cluster " + Num(c) + " is also in the chain of " + chainPaths_[owner_[c] - 1]);
        return chain;
      }
      owner_[c] = id;
      chain.push_back(c);
      if (fat_.IsEnd(v)) {
        *normal = true;
        return chain;
      }
      if (fat_.IsBad(v)) {
        Add(finding::kReserved, path, c,
            "cluster " + Num(c) + " holds the bad-cluster mark inside the chain");
        return chain;
      }
      if (v == 1 || v > fat_.LastUsable()) {
        if (v == 1 || v <= last)
          Add(finding::kReserved, path, c,
              "cluster " + Num(c) + " links to " + Num(v) + ", a number no chain may use");
        else
          Add(finding::kOutOfRange, path, c,
              "cluster " + Num(c) + " links to " + Num(v) + ", beyond the last cluster " +
                  Num(last));
        return chain;
      }
      previous = c;
      c = v;
    }
  }

  // The folder's bytes: the root's fixed area, or its chain's clusters.
  Error ReadFolder(const std::vector<std::uint32_t>& chain, bool root,
                   std::vector<std::uint8_t>* bytes) {
    if (root) {
      bytes->resize(static_cast<std::size_t>(r_.boot.rootSectors) * kSectorBytes);
      if (!storage_.Read(static_cast<std::uint64_t>(r_.boot.rootStart) * kSectorBytes,
                         bytes->data(), static_cast<std::uint32_t>(bytes->size())))
        return Fail(ErrorKind::Transfer, "the root directory cannot be read");
      return {};
    }
    const std::uint32_t per = r_.boot.ClusterBytes();
    const std::size_t clusters = std::min<std::size_t>(chain.size(), kMaxDirectoryBytes / per);
    bytes->resize(clusters * per);
    for (std::size_t i = 0; i < clusters;) {
      std::size_t j = i + 1;
      while (j < clusters && chain[j] == chain[j - 1] + 1) ++j;
      const std::uint64_t at =
          (static_cast<std::uint64_t>(r_.boot.dataStart) +
           static_cast<std::uint64_t>(chain[i] - 2) * r_.boot.sectorsPerCluster) *
          kSectorBytes;
      if (!storage_.Read(at, bytes->data() + i * per, static_cast<std::uint32_t>((j - i) * per)))
        return Fail(ErrorKind::Transfer, "a folder cannot be read at cluster " + Num(chain[i]));
      i = j;
    }
    return {};
  }

  bool IsAncestor(std::size_t folder, std::uint32_t cluster) const {
    for (std::size_t f = folder;; f = folders_[f].parent) {
      if (folders_[f].first == cluster) return true;
      if (f == 0) return false;
    }
  }

  // The first cluster a ".." names for a folder whose parent starts at `parent`.
  // A ".." whose parent folder starts at `parent` (0: the root).
  void CheckDotDot(const std::uint8_t* p, const Folder& folder, std::uint32_t parent) {
    const std::uint32_t named = ReadLe16(p + 26);
    // A ".." that names no cluster of the volume means nothing, and MSX-DOS
    // does not follow it (openMSX writes such): only one that names another
    // folder or file misleads.
    if (named == parent || named < 2 || named > fat_.LastCluster()) return;
    Add(finding::kDotDot, folder.path, named,
        "\"..\" names cluster " + Num(named) + ", not the parent folder's " +
            (parent == 0 ? std::string("0 (the root)") : Num(parent)));
  }

  Error WalkFolders() {
    folders_.push_back(Folder{0, "/", 0});
    std::vector<std::size_t> pending = {0};
    const std::uint32_t per = r_.boot.ClusterBytes();
    while (!pending.empty()) {
      const std::size_t index = pending.back();
      pending.pop_back();
      const Folder folder = folders_[index];
      std::vector<std::uint8_t> bytes;
      if (Error e = ReadFolder(chains_[folder.first], index == 0, &bytes)) return e;
      std::set<std::string> names;
      const std::size_t count = bytes.size() / kEntryBytes;
      std::size_t used = 0;  // entries before the end mark
      while (used < count && bytes[used * kEntryBytes] != 0x00) ++used;
      if (index != 0) {
        // A folder's first two entries are "." and "..".
        const std::uint8_t* dot = used > 0 ? bytes.data() : nullptr;
        const std::uint8_t* dotDot = used > 1 ? bytes.data() + kEntryBytes : nullptr;
        if (dot == nullptr || !IsNamed(dot, kDotName)) {
          Add(finding::kDot, folder.path, folder.first, "the first entry is not \".\"");
        } else if (ReadLe16(dot + 26) != folder.first) {
          Add(finding::kDot, folder.path, ReadLe16(dot + 26),
              "\".\" names cluster " + Num(ReadLe16(dot + 26)) + ", not the folder's own " +
                  Num(folder.first));
        }
        if (dotDot == nullptr || !IsNamed(dotDot, kDotDotName))
          Add(finding::kDotDot, folder.path, folder.first, "the second entry is not \"..\"");
        else
          CheckDotDot(dotDot, folder, folders_[folder.parent].first);
      }
      for (std::size_t i = 0; i < used; ++i) {
        const std::uint8_t* p = bytes.data() + i * kEntryBytes;
        if (index != 0 && i < 2 && IsNamed(p, i == 0 ? kDotName : kDotDotName)) continue;
        if (p[0] == 0xE5) continue;                 // deleted
        if (p[11] == kLongName) continue;           // a part of a long name
        if ((p[11] & kVolumeLabel) != 0 && (p[11] & kDirectory) == 0) continue;  // the label
        const Entry e = EntryFromBytes(p, folder.path);
        CheckName(p, e);
        if (e.name == "." || e.name == "..") continue;  // told as a bad name
        const std::string key = FoldCase(std::string(reinterpret_cast<const char*>(e.stored), 11));
        if (!names.insert(key).second)
          Add(finding::kDuplicate, e.path, e.cluster,
              "a second entry of the name in " + folder.path);
        if (e.IsDirectory()) {
          ++r_.folders;
          Descend(e, index, &pending);
        } else {
          ++r_.files;
          CheckFile(e, per);
        }
      }
    }
    return {};
  }

  void CheckName(const std::uint8_t* p, const Entry& e) {
    std::uint8_t again[kStoredNameBytes];
    const Error bad = MakeStoredName(e.name, again);
    if (bad || std::memcmp(again, p, kStoredNameBytes) != 0)
      Add(finding::kBadName, e.path, e.cluster,
          "a name MSX-DOS cannot hold" + (bad ? ": " + bad.message : std::string()));
  }

  void Descend(const Entry& e, std::size_t parent, std::vector<std::size_t>* pending) {
    if (e.cluster == 0 || IsAncestor(parent, e.cluster)) {
      Add(finding::kDirectoryLoop, e.path, e.cluster,
          "the folder starts at cluster " + Num(e.cluster) + ", where " +
              (e.cluster == 0 ? std::string("the root") : std::string("a folder above it")) +
              " starts: a folder that holds itself");
      return;
    }
    if (chains_.count(e.cluster) != 0) {
      contested_[e.cluster] = true;
      Add(finding::kShared, e.path, e.cluster,
          "cluster " + Num(e.cluster) + " is also in the chain of " +
              chainPaths_[owner_[e.cluster] - 1]);
      return;
    }
    bool normal = false;
    std::vector<std::uint32_t> chain = Chain(e.cluster, e.path, &normal);
    if (chain.empty()) return;
    chains_[e.cluster] = std::move(chain);
    folders_.push_back(Folder{e.cluster, e.path, parent});
    pending->push_back(folders_.size() - 1);
  }

  void CheckFile(const Entry& e, std::uint32_t per) {
    const std::uint64_t needed = (static_cast<std::uint64_t>(e.size) + per - 1) / per;
    if (e.cluster == 0) {
      if (e.size != 0)
        Add(finding::kShort, e.path, 0,
            "the file is " + Num(e.size) + " bytes but has no cluster");
      return;
    }
    bool normal = false;
    std::vector<std::uint32_t> chain = Chain(e.cluster, e.path, &normal);
    if (!normal) return;  // its fault is told already
    if (chain.size() > needed) {
      Add(finding::kLong, e.path, chain[needed == 0 ? 0 : needed - 1],
          "the chain has " + Num(chain.size()) + " clusters; the file's " + Num(e.size) +
              " bytes need " + Num(needed));
      if (needed > 0) r_.cuts.push_back(Cut{chain, static_cast<std::size_t>(needed)});
    } else if (chain.size() < needed) {
      Add(finding::kShort, e.path, chain.back(),
          "the chain has " + Num(chain.size()) + " clusters; the file's " + Num(e.size) +
              " bytes need " + Num(needed));
    }
  }

  // Clusters in use that no chain holds, one finding a lost chain.
  void FindLost() {
    const std::uint32_t last = fat_.LastCluster();
    std::vector<bool> lost(static_cast<std::size_t>(last) + 1, false);
    std::vector<bool> target(static_cast<std::size_t>(last) + 1, false);
    for (std::uint32_t c = 2; c <= last; ++c) {
      const std::uint32_t v = fat_.Get(c);
      if (v != 0 && !fat_.IsBad(v) && owner_[c] == 0) {
        lost[c] = true;
        r_.lost.push_back(c);
      }
    }
    for (std::uint32_t c : r_.lost) {
      const std::uint32_t v = fat_.Get(c);
      if (v >= 2 && v <= last && lost[v]) target[v] = true;
    }
    std::vector<bool> told(static_cast<std::size_t>(last) + 1, false);
    auto tell = [&](std::uint32_t head) {
      std::uint32_t n = 0;
      for (std::uint32_t c = head; c >= 2 && c <= last && lost[c] && !told[c]; c = fat_.Get(c)) {
        told[c] = true;
        ++n;
      }
      Add(finding::kLost, "/", head,
          Num(n) + (n == 1 ? " cluster" : " clusters") + " from cluster " + Num(head) +
              " that no entry references");
    };
    for (std::uint32_t c : r_.lost)
      if (!target[c]) tell(c);
    for (std::uint32_t c : r_.lost)  // what is left lies on loops
      if (!told[c]) tell(c);
  }

  Storage& storage_;
  CheckReport& r_;
  FatTable fat_;
  std::vector<std::uint32_t> owner_;        // per cluster: its chain's number, 0 for none
  std::vector<bool> contested_;             // per cluster: a second chain reached it
  std::vector<std::string> chainPaths_;     // chain number - 1 -> the entry's path
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> chains_;  // folders' chains
  std::vector<Folder> folders_;
};

}  // namespace

Error CheckVolume(Storage& storage, TypeOverride type, CheckReport* report) {
  *report = CheckReport{};
  Checker checker(storage, report);
  return checker.Run(type);
}

Error RepairVolume(Storage& inner, TypeOverride type, const CheckReport& report,
                   RepairReport* done) {
  *done = RepairReport{};
  OrderedStorage ordered(inner);
  Storage& storage = ordered;
  if (!report.bootHolds) return {};
  const bool fatChanges = !report.lost.empty() || !report.cuts.empty();
  const bool copies = report.copies == Copies::Differ ||
                      (fatChanges && report.copies == Copies::Snapshot);
  if (!fatChanges && !copies) return {};

  std::uint8_t boot[kSectorBytes];
  if (!storage.Read(0, boot, kSectorBytes))
    return Fail(ErrorKind::Transfer, "boot sector: cannot be read");
  FatTable fat;
  const TypeDecision decided = DecideType(report.boot.clusters, report.boot.fat16Text, type);
  if (Error e = fat.Load(storage, report.boot, decided.type)) return e;
  // The first FAT holds: it goes over the others before any entry changes,
  // and the dirty flag is cleared, as every write of the layer does.
  if (copies)
    if (Error e = fat.RepairCopies(storage, &done->copiesMade)) return e;
  const int flag = report.boot.DirtyFlagOffset();
  if (flag >= 0 && boot[flag] != 0) {
    boot[flag] = 0;
    if (!storage.Write(0, boot, kSectorBytes))
      return Fail(ErrorKind::Transfer, "boot sector: cannot be written");
    done->dirtyCleared = true;
  }
  // Each step durable before the next: the copies made one, then the chains
  // ended where their files end, then what lies past those ends and the lost
  // clusters freed. Cut off anywhere, no link leads into a free cluster.
  const auto flushed = [&]() -> Error {
    if (!ordered.Barrier()) return Fail(ErrorKind::Transfer, "the image cannot be flushed");
    return {};
  };
  if (Error e = flushed()) return e;
  for (const Cut& cut : report.cuts) fat.Set(cut.chain[cut.keep - 1], fat.EndMark());
  if (Error e = fat.WriteChanged(storage)) return e;
  if (Error e = flushed()) return e;
  for (const Cut& cut : report.cuts) {
    for (std::size_t i = cut.keep; i < cut.chain.size(); ++i) fat.Set(cut.chain[i], 0);
    ++done->chainsCut;
    done->clustersCut += static_cast<std::uint32_t>(cut.chain.size() - cut.keep);
  }
  for (std::uint32_t c : report.lost) fat.Set(c, 0);
  done->lostFreed = static_cast<std::uint32_t>(report.lost.size());
  if (Error e = fat.WriteChanged(storage)) return e;
  if (!storage.Flush()) return Fail(ErrorKind::Transfer, "the image cannot be flushed");
  return {};
}

}  // namespace velk::fat
