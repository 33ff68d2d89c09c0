// The check of a whole volume and the repair of what is safe to mend.
#include "fat/check.h"

#include <algorithm>
#include <cstring>
#include <set>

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

// The volume's walk, told every fault and going on past each, with the
// check's own findings on top: names, "." and "..", the copies, the lost
// clusters.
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
    OpenOptions options;
    options.type = type;
    if (Error e = Volume::Open(storage_, options, &volume_)) return e;
    contested_.assign(static_cast<std::size_t>(fat_.LastCluster()) + 1, false);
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

  // A ".." whose parent folder starts at `parent` (0: the root).
  void CheckDotDot(const std::uint8_t* p, const Entry& folder, std::uint32_t parent) {
    const std::uint32_t named = ReadLe16(p + 26);
    // A ".." that names no cluster of the volume means nothing, and MSX-DOS
    // does not follow it (openMSX writes such): only one that names another
    // folder or file misleads.
    if (named == parent || named < 2 || named > fat_.LastCluster()) return;
    Add(finding::kDotDot, folder.path, named,
        "\"..\" names cluster " + Num(named) + ", not the parent folder's " +
            (parent == 0 ? std::string("0 (the root)") : Num(parent)));
  }

  // A folder's first two entries are "." and "..".
  void CheckFolder(const WalkFolder& at) {
    names_.clear();
    folderPath_ = at.folder.path;
    if (at.folder.root) return;
    const std::vector<std::uint8_t>& bytes = at.bytes;
    const std::uint32_t first = at.folder.cluster;
    const std::size_t count = bytes.size() / kEntryBytes;
    std::size_t used = 0;  // entries before the end mark
    while (used < 2 && used < count && bytes[used * kEntryBytes] != 0x00) ++used;
    const std::uint8_t* dot = used > 0 ? bytes.data() : nullptr;
    const std::uint8_t* dotDot = used > 1 ? bytes.data() + kEntryBytes : nullptr;
    if (dot == nullptr || !IsNamed(dot, kDotName)) {
      Add(finding::kDot, at.folder.path, first, "the first entry is not \".\"");
    } else if (ReadLe16(dot + 26) != first) {
      Add(finding::kDot, at.folder.path, ReadLe16(dot + 26),
          "\".\" names cluster " + Num(ReadLe16(dot + 26)) + ", not the folder's own " + Num(first));
    }
    if (dotDot == nullptr || !IsNamed(dotDot, kDotDotName))
      Add(finding::kDotDot, at.folder.path, first, "the second entry is not \"..\"");
    else
      CheckDotDot(dotDot, at.folder, at.parentFirst);
  }

  // Every entry before its chain: its name, once in its folder.
  bool CheckEntry(const Entry& e, const std::uint8_t* p) {
    std::uint8_t again[kStoredNameBytes];
    const Error bad = MakeStoredName(e.name, again);
    if (bad || std::memcmp(again, p, kStoredNameBytes) != 0)
      Add(finding::kBadName, e.path, e.cluster,
          "a name MSX-DOS cannot hold" + (bad ? ": " + bad.message : std::string()));
    if (e.name == "." || e.name == "..") return false;  // told as a bad name
    const std::string key = FoldCase(std::string(reinterpret_cast<const char*>(e.stored), 11));
    if (!names_.insert(key).second)
      Add(finding::kDuplicate, e.path, e.cluster, "a second entry of the name in " + folderPath_);
    if (e.IsDirectory())
      ++r_.folders;
    else
      ++r_.files;
    return true;
  }

  // A fault of the walk as the check's finding; the walk goes on.
  bool Found(const WalkFault& f) {
    const std::string& path = f.entry.path;
    const std::uint32_t last = fat_.LastCluster();
    const std::uint32_t per = r_.boot.ClusterBytes();
    switch (f.kind) {
      case WalkFaultKind::FirstOutOfRange:
        Add(finding::kOutOfRange, path, f.cluster,
            "the first cluster " + Num(f.cluster) + " is outside the volume's clusters 2 to " +
                Num(last));
        break;
      case WalkFaultKind::FirstReserved:
        Add(finding::kReserved, path, f.cluster,
            "the first cluster " + Num(f.cluster) + " is one no chain may use (" +
                TypeName(r_.type.type) + " reads its number as a mark)");
        break;
      case WalkFaultKind::FirstFree:
        Add(finding::kEntryToFree, path, f.cluster, "the first cluster " + Num(f.cluster) + " is free");
        break;
      case WalkFaultKind::LinkToFree:
        Add(finding::kToFree, path, f.previous,
            "cluster " + Num(f.previous) + " links to cluster " + Num(f.cluster) + ", which is free");
        break;
      case WalkFaultKind::Loop:
        Add(finding::kLoop, path, f.previous,
            "cluster " + Num(f.previous) + " links back to cluster " + Num(f.cluster) +
                " of the same chain: a loop");
        break;
      case WalkFaultKind::Shared:
        contested_[f.cluster] = true;
        Add(finding::kShared, path, f.cluster,
            "cluster " + Num(f.cluster) + " is also in the chain of " + f.other);
        break;
      case WalkFaultKind::BadMark:
        Add(finding::kReserved, path, f.cluster,
            "cluster " + Num(f.cluster) + " holds the bad-cluster mark inside the chain");
        break;
      case WalkFaultKind::LinkReserved:
        Add(finding::kReserved, path, f.cluster,
            "cluster " + Num(f.cluster) + " links to " + Num(f.value) + ", a number no chain may use");
        break;
      case WalkFaultKind::LinkOutOfRange:
        Add(finding::kOutOfRange, path, f.cluster,
            "cluster " + Num(f.cluster) + " links to " + Num(f.value) + ", beyond the last cluster " +
                Num(last));
        break;
      case WalkFaultKind::TooLong: {
        if (f.needed < 0) break;  // a folder read as far as a folder goes: no damage
        const std::uint64_t needed = static_cast<std::uint64_t>(f.needed);
        Add(finding::kLong, path, f.cluster,
            "the chain has " + Num(f.chain.size()) + " clusters; the file's " + Num(f.entry.size) +
                " bytes need " + Num(needed));
        if (needed > 0) r_.cuts.push_back(Cut{f.chain, static_cast<std::size_t>(needed)});
        break;
      }
      case WalkFaultKind::TooShort:
        Add(finding::kShort, path, f.cluster,
            "the chain has " + Num(f.chain.size()) + " clusters; the file's " + Num(f.entry.size) +
                " bytes need " + Num((static_cast<std::uint64_t>(f.entry.size) + per - 1) / per));
        break;
      case WalkFaultKind::SizeWithoutCluster:
        Add(finding::kShort, path, 0, "the file is " + Num(f.entry.size) + " bytes but has no cluster");
        break;
      case WalkFaultKind::FolderAtRoot:
      case WalkFaultKind::FolderLoop:
        Add(finding::kDirectoryLoop, path, f.cluster,
            "the folder starts at cluster " + Num(f.cluster) + ", where " +
                (f.cluster == 0 ? std::string("the root") : std::string("a folder above it")) +
                " starts: a folder that holds itself");
        break;
      case WalkFaultKind::SizeMismatch:  // every entry meets its own chain
      case WalkFaultKind::TooDeep:       // no limit asked
        break;
    }
    return true;
  }

  Error WalkFolders() {
    Entry root;
    if (Error e = volume_->Find("/", &root)) return e;
    WalkOptions options;
    options.order = WalkOrder::FolderByFolder;
    options.maxDepth = -1;
    options.entriesOwnTheirChains = true;
    options.folder = [&](const WalkFolder& at) { CheckFolder(at); };
    options.meet = [&](const Entry& e, const std::uint8_t* raw) { return CheckEntry(e, raw); };
    options.fault = [&](const WalkFault& f) { return Found(f); };
    return volume_->Walk(root, [](const WalkStep&) { return true; }, options);
  }

  // Clusters in use that no chain holds, one finding a lost chain.
  void FindLost() {
    const std::uint32_t last = fat_.LastCluster();
    std::vector<bool> lost(static_cast<std::size_t>(last) + 1, false);
    std::vector<bool> target(static_cast<std::size_t>(last) + 1, false);
    for (std::uint32_t c = 2; c <= last; ++c) {
      const std::uint32_t v = fat_.Get(c);
      if (v != 0 && !fat_.IsBad(v) && !volume_->Reached(c)) {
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
  std::unique_ptr<Volume> volume_;
  std::vector<bool> contested_;  // per cluster: a second chain reached it
  std::string folderPath_;       // the folder being walked
  std::set<std::string> names_;  // its names, case folded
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
