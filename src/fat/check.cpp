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

// Walks a volume's folder tree, follows the cluster chains of its files and folders through the
// FAT, and records what does not fit as findings; a second step mends part of it. Within the
// check, the boot sector comes first, then the FAT copies, then the walk, and last the clusters
// nobody claimed, which are known only once the walk is over. Chain does all the claiming in
// owner_, which is how loops, shared clusters and lost ones are told apart. RepairVolume works
// from the report's lists alone, so the report must describe the volume as it still stands.
std::string Num(std::uint64_t v) { return std::to_string(v); }

// Stored names are padded with spaces to 11 bytes and carry no separator, so these can be compared
// byte for byte with an entry.
const std::uint8_t kDotName[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const std::uint8_t kDotDotName[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// A folder entry of that stored name.
bool IsNamed(const std::uint8_t* p, const std::uint8_t* name) {
  // The name alone is not enough: an entry called "." without the directory bit does not count as
  // the folder's own link.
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
      // A FAT32 volume is no damage to report: it is not checked at all.
      if (e.kind == ErrorKind::Fat32) return e;
      Add(finding::kBpb, "/", 0, e.message);
      return {};
    }
    r_.bootHolds = true;
    r_.type = DecideType(r_.boot.clusters, r_.boot.fat16Text, type);
    r_.pcType = r_.boot.clusters < 4085 ? FatType::Fat12 : FatType::Fat16;
    OpenOptions options;
    options.type = type;
    if (Error e = Volume::Open(storage_, options, &volume_)) return e;
    if (Error e = CompareCopies()) return e;
    contested_.assign(static_cast<std::size_t>(Fat().LastCluster()) + 1, false);
    if (Error e = WalkFolders()) return e;
    FindLost();
    // A chain that another entry's chain runs on is not cut: that entry
    // would lose what lies past the cut too.
    r_.cuts.erase(std::remove_if(r_.cuts.begin(), r_.cuts.end(),
                                 [&](const Cut& cut) {
                                   for (std::uint32_t c : cut.chain)
                                     if (contested_[c]) return true;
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

  // Copies count from 0 here but from 1 in the messages. With fatStart 1 and 3 sectors per FAT,
  // copy 1 lies at (1 + 3) * 512 = 2048.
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
      // Only the first differing copy is remembered, but the loop goes on, so a later copy that
      // cannot be read is still an error.
      if (first != other && differing == 0) differing = copy + 1;
    }
    if (differing == 0) {
      r_.copies = Copies::Equal;
    } else if (r_.boot.DirtyFlagOffset() >= 0 && r_.boot.dirtyFlag != 0) {
      // A set flag explains the difference: the other copy is the undelete snapshot, so no finding
      // is made.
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
    if (named == parent || named < 2 || named > Fat().LastCluster()) return;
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
    const std::uint32_t last = Fat().LastCluster();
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
        r_.named.push_back(f.cluster);
        break;
      case WalkFaultKind::LinkToFree:
        Add(finding::kToFree, path, f.previous,
            "cluster " + Num(f.previous) + " links to cluster " + Num(f.cluster) + ", which is free");
        r_.named.push_back(f.cluster);
        Mendable(f, finding::kToFree,
                 "the chain ended at cluster " + Num(f.previous) + ", which linked to free cluster " +
                     Num(f.cluster), true);
        break;
      case WalkFaultKind::Loop:
        Add(finding::kLoop, path, f.previous,
            "cluster " + Num(f.previous) + " links back to cluster " + Num(f.cluster) +
                " of the same chain: a loop");
        Mendable(f, finding::kLoop,
                 "the loop cut: cluster " + Num(f.previous) + " ends the chain instead of linking back to cluster " +
                     Num(f.cluster), true);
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
        Mendable(f, finding::kReserved,
                 "the chain ended at cluster " + Num(f.cluster) + ", which linked to " + Num(f.value), true);
        break;
      case WalkFaultKind::LinkOutOfRange:
        Add(finding::kOutOfRange, path, f.cluster,
            "cluster " + Num(f.cluster) + " links to " + Num(f.value) + ", beyond the last cluster " +
                Num(last));
        Mendable(f, finding::kOutOfRange,
                 "the chain ended at cluster " + Num(f.cluster) + ", which linked to " + Num(f.value), true);
        break;
      case WalkFaultKind::TooLong: {
        if (f.needed < 0) break;  // a folder read as far as a folder goes: no damage
        const std::uint64_t needed = static_cast<std::uint64_t>(f.needed);
        Add(finding::kLong, path, f.cluster,
            "the chain has " + Num(f.chain.size()) + " clusters; the file's " + Num(f.entry.size) +
                " bytes need " + Num(needed));
        Mendable(f, finding::kLong,
                 "the chain ended at cluster " + Num(f.cluster) + ", where the file's " +
                     Num(f.entry.size) + " bytes end");
        break;
      }
      case WalkFaultKind::TooShort:
        Add(finding::kShort, path, f.cluster,
            "the chain has " + Num(f.chain.size()) + " clusters; the file's " + Num(f.entry.size) +
                " bytes need " + Num((static_cast<std::uint64_t>(f.entry.size) + per - 1) / per));
        Mendable(f, finding::kShort, "");
        break;
      case WalkFaultKind::SizeWithoutCluster:
        Add(finding::kShort, path, 0, "the file is " + Num(f.entry.size) + " bytes but has no cluster");
        Mendable(f, finding::kShort, "");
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

  // A chain that ends badly, or whose length does not match its file: the
  // repair ends it where the entry's data stops, a file's size cut to what
  // it then holds. Only where the file's size needs a cluster: an empty
  // file's chain is left.
  void Mendable(const WalkFault& f, const char* kind, const std::string& what,
                bool endsBadly = false) {
    if (!f.sure) return;  // its entry may lie in another's clusters
    Cut cut;
    cut.kind = kind;
    cut.what = what;
    cut.path = f.entry.path;
    cut.folder = f.entry.IsDirectory();
    cut.entry = f.entry.position;
    cut.chain = f.chain;
    cut.size = f.entry.size;
    cut.newSize = f.entry.size;
    const std::size_t held = f.chain.size();
    if (cut.folder) {
      if (held == 0) return;
      cut.keep = held;
      cut.endMark = true;
    } else {
      const std::uint32_t per = r_.boot.ClusterBytes();
      const std::uint64_t needed = (static_cast<std::uint64_t>(f.entry.size) + per - 1) / per;
      if (needed == 0) return;
      cut.keep = static_cast<std::size_t>(std::min<std::uint64_t>(held, needed));
      // The last kept cluster ends the chain unless it ends there already.
      cut.endMark = cut.keep > 0 && (cut.keep < held || endsBadly);
      if (cut.keep < needed) cut.newSize = static_cast<std::uint32_t>(cut.keep * per);
    }
    r_.cuts.push_back(std::move(cut));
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
    const std::uint32_t last = Fat().LastCluster();
    std::vector<bool> lost(static_cast<std::size_t>(last) + 1, false);
    std::vector<bool> target(static_cast<std::size_t>(last) + 1, false);
    for (std::uint32_t c = 2; c <= last; ++c) {
      const std::uint32_t v = Fat().Get(c);
      if (v != 0 && !Fat().IsBad(v) && !volume_->Reached(c)) {
        lost[c] = true;
        r_.lost.push_back(c);
      }
    }
    for (std::uint32_t c : r_.lost) {
      const std::uint32_t v = Fat().Get(c);
      if (v >= 2 && v <= last && lost[v]) target[v] = true;
      if (v >= 2 && v <= last && Fat().Get(v) == 0) r_.named.push_back(v);
    }
    std::vector<bool> told(static_cast<std::size_t>(last) + 1, false);
    auto tell = [&](std::uint32_t head) {
      std::uint32_t n = 0;
      LostChain chain;
      for (std::uint32_t c = head; c >= 2 && c <= last && lost[c] && !told[c]; c = Fat().Get(c)) {
        told[c] = true;
        chain.clusters.push_back(c);
        ++n;
      }
      chain.ends = Fat().IsEnd(Fat().Get(chain.clusters.back()));
      r_.lostChains.push_back(std::move(chain));
      Add(finding::kLost, "/", head,
          Num(n) + (n == 1 ? " cluster" : " clusters") + " from cluster " + Num(head) +
              " that no entry references");
    };
    for (std::uint32_t c : r_.lost)
      if (!target[c]) tell(c);
    for (std::uint32_t c : r_.lost)  // what is left lies on loops
      if (!told[c]) tell(c);
  }

  const FatTable& Fat() const { return volume_->Fat(); }

  Storage& storage_;
  CheckReport& r_;
  std::unique_ptr<Volume> volume_;
  std::vector<bool> contested_;  // per cluster: a second chain reached it
  std::string folderPath_;       // the folder being walked
  std::set<std::string> names_;  // its names, case folded
};

}  // namespace

// Clears the old report first, so the same object can be used for check after check.
Error CheckVolume(Storage& storage, TypeOverride type, CheckReport* report) {
  *report = CheckReport{};
  Checker checker(storage, report);
  return checker.Run(type);
}

namespace {

// Clusters no entry will reach once the cuts are made: a lost chain, or the
// tail cut off a chain.
struct Spare {
  std::vector<std::uint32_t> clusters;
  const Cut* from = nullptr;  // the cut whose tail it is; none for a lost chain
  std::string file;           // where it is saved, when it is
};

constexpr std::uint32_t kMostSaved = 10000;  // FILE0000.CHK to FILE9999.CHK

// Where saved chains go: a new folder FOUND.NNN in the root.
struct Found {
  std::string name;                    // "FOUND.000"
  std::uint8_t stored[kStoredNameBytes] = {};
  std::uint64_t slot = 0;              // byte position of its entry in the root
  bool endAfter = false;               // the slot after it must become the end of the root
  std::vector<std::uint32_t> clusters;
  std::vector<std::uint8_t> bytes;     // the folder's clusters as written
};

std::uint64_t ClusterAt(const BootSector& boot, std::uint32_t c) {
  return (static_cast<std::uint64_t>(boot.dataStart) +
          static_cast<std::uint64_t>(c - 2) * boot.sectorsPerCluster) *
         kSectorBytes;
}

std::string Three(std::uint32_t n) {
  std::string out = std::to_string(n);
  return std::string(out.size() < 3 ? 3 - out.size() : 0, '0') + out;
}

std::string Four(std::uint32_t n) {
  std::string out = std::to_string(n);
  return std::string(out.size() < 4 ? 4 - out.size() : 0, '0') + out;
}

// Plans the folder for `count` saved chains, on free clusters that nothing
// names; false with *why when the root is full, every FOUND name is taken or
// there is no room.
bool PlanFound(Storage& storage, const BootSector& boot, const FatTable& fat,
               const std::vector<std::uint32_t>& named, std::size_t count, const Stamp& stamp,
               Found* out, std::string* why, Error* error) {
  std::vector<std::uint8_t> root(static_cast<std::size_t>(boot.rootSectors) * kSectorBytes);
  const std::uint64_t rootAt = static_cast<std::uint64_t>(boot.rootStart) * kSectorBytes;
  if (!storage.Read(rootAt, root.data(), static_cast<std::uint32_t>(root.size()))) {
    *error = Fail(ErrorKind::Transfer, "the root directory cannot be read");
    return false;
  }
  std::set<std::string> names;
  std::size_t slot = root.size();
  for (std::size_t o = 0; o + kEntryBytes <= root.size(); o += kEntryBytes) {
    const std::uint8_t first = root[o];
    if (first == 0x00) {
      if (slot == root.size()) slot = o;
      break;
    }
    if (first == 0xE5) {
      if (slot == root.size()) slot = o;
      continue;
    }
    names.insert(FoldCase(std::string(reinterpret_cast<const char*>(root.data() + o), 11)));
  }
  if (slot == root.size()) {
    *why = "the root directory is full";
    return false;
  }
  for (std::uint32_t n = 0; n < 1000 && out->name.empty(); ++n) {
    const std::string name = "FOUND." + Three(n);
    std::uint8_t stored[kStoredNameBytes];
    if (MakeStoredName(name, stored)) continue;
    if (names.count(FoldCase(std::string(reinterpret_cast<const char*>(stored), 11))) != 0) continue;
    out->name = name;
    std::memcpy(out->stored, stored, kStoredNameBytes);
  }
  if (out->name.empty()) {
    *why = "FOUND.000 to FOUND.999 all exist";
    return false;
  }
  out->slot = rootAt + slot;
  out->endAfter = root[slot] == 0x00 && slot + kEntryBytes < root.size() &&
                  root[slot + kEntryBytes] != 0x00;
  const std::uint32_t per = boot.ClusterBytes();
  const std::uint64_t bytes = (static_cast<std::uint64_t>(count) + 2) * kEntryBytes;
  const std::uint32_t clusters = static_cast<std::uint32_t>((bytes + per - 1) / per);
  FatTable scratch = fat;
  for (std::uint32_t c : named)
    if (c >= 2 && c <= scratch.LastCluster() && scratch.Get(c) == 0) scratch.Set(c, scratch.EndMark());
  if (!scratch.Allocate(clusters, &out->clusters)) {
    *why = "no free cluster for its folder";
    return false;
  }
  out->bytes.assign(static_cast<std::size_t>(clusters) * per, 0);
  Entry dot;
  std::memcpy(dot.stored, ".          ", 11);
  dot.attributes = kDirectory;
  dot.cluster = out->clusters[0];
  dot.modified = stamp;
  EntryToBytes(dot, out->bytes.data());
  std::memcpy(dot.stored, "..         ", 11);
  dot.cluster = 0;
  EntryToBytes(dot, out->bytes.data() + kEntryBytes);
  return true;
}

std::string Clusters(std::size_t n) { return Num(n) + (n == 1 ? " cluster" : " clusters"); }

// What a repair left because it had nowhere to save it.
template <typename Say>
void Left(RepairReport* done, const std::set<const Cut*>& skipped, const std::string& why,
          const Say& say) {
  const std::string where =
      ": no FOUND folder (" + (why.empty() ? std::string("more than 10,000 chains") : why) + ")";
  for (const Cut* cut : skipped)
    say(cut->path, "the chain left as it is, longer than the file" + where);
  done->cutsLeft = static_cast<std::uint32_t>(skipped.size());
  if (done->lostLeft > 0) say("/", Num(done->lostLeft) + " lost chains left as they are" + where);
}

}  // namespace

Error RepairVolume(Storage& inner, TypeOverride type, const CheckReport& report,
                   const RepairOptions& options, RepairReport* done) {
  *done = RepairReport{};
  if (!report.bootHolds) return {};
  const BootSector& boot = report.boot;
  const std::uint32_t per = boot.ClusterBytes();
  OrderedStorage storage(inner);
  // Each step durable before the next; a step that wrote nothing costs no flush.
  const auto barrier = [&storage]() -> Error {
    if (!storage.Barrier()) return Fail(ErrorKind::Transfer, "the image cannot be flushed");
    return {};
  };
  auto mended = [&](const std::string& path, const std::string& text) {
    done->mended.push_back(Mended{path, text});
  };

  std::vector<Spare> spares;
  for (const LostChain& lost : report.lostChains) spares.push_back(Spare{lost.clusters, nullptr, {}});
  for (const Cut& cut : report.cuts)
    if (cut.keep < cut.chain.size())
      spares.push_back(Spare{{cut.chain.begin() + static_cast<std::ptrdiff_t>(cut.keep), cut.chain.end()},
                             &cut, {}});
  if (report.cuts.empty() && spares.empty() && report.copies != Copies::Differ) return {};

  std::uint8_t bootBytes[kSectorBytes];
  if (!storage.Read(0, bootBytes, kSectorBytes))
    return Fail(ErrorKind::Transfer, "boot sector: cannot be read");
  FatTable fat;
  const TypeDecision decided = DecideType(boot.clusters, boot.fat16Text, type);
  if (Error e = fat.Load(storage, boot, decided.type)) return e;

  // Saved, or freed; where they can be neither, the lost chains stay as
  // they are and no cut is made that would leave a tail nowhere.
  Found found;
  std::size_t saved = 0;
  std::set<const Cut*> skipped;
  std::string why;
  if (!options.freeLost && !spares.empty()) {
    saved = std::min<std::size_t>(spares.size(), kMostSaved);
    Error error;
    if (!PlanFound(storage, boot, fat, report.named, saved, options.stamp, &found, &why, &error)) {
      if (error) return error;
      saved = 0;
    }
    for (std::size_t i = saved; i < spares.size(); ++i) {
      if (spares[i].from != nullptr) skipped.insert(spares[i].from);
      else ++done->lostLeft;
    }
    spares.resize(saved);
  }
  std::vector<const Cut*> cuts;
  for (const Cut& cut : report.cuts)
    if (skipped.count(&cut) == 0) cuts.push_back(&cut);
  const bool fatChanges = !cuts.empty() || !spares.empty();
  const bool copies =
      report.copies == Copies::Differ || (fatChanges && report.copies == Copies::Snapshot);
  if (!fatChanges && !copies) {
    Left(done, skipped, why, mended);
    return {};
  }

  // 1. The new folder, whole, where nothing points yet.
  if (saved > 0) {
    for (std::size_t i = 0; i < saved; ++i) {
      Spare& spare = spares[i];
      const std::string file = "FILE" + Four(static_cast<std::uint32_t>(i)) + ".CHK";
      spare.file = "/" + found.name + "/" + file;
      Entry e;
      MakeStoredName(file, e.stored);
      e.attributes = kArchive;
      e.cluster = spare.clusters[0];
      const std::uint64_t bytes = static_cast<std::uint64_t>(spare.clusters.size()) * per;
      e.size = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFull));
      e.modified = options.stamp;
      EntryToBytes(e, found.bytes.data() + (i + 2) * kEntryBytes);
    }
    for (std::size_t i = 0; i < found.clusters.size();) {
      std::size_t j = i + 1;
      while (j < found.clusters.size() && found.clusters[j] == found.clusters[j - 1] + 1) ++j;
      if (!storage.Write(ClusterAt(boot, found.clusters[i]), found.bytes.data() + i * per,
                         static_cast<std::uint32_t>((j - i) * per)))
        return Fail(ErrorKind::Transfer, "/" + found.name + ": cluster " + Num(found.clusters[i]) +
                                             " cannot be written");
      i = j;
    }
    if (Error e = barrier()) return e;
  }

  // 2. The copies made one and the flag cleared, before anything changes.
  if (copies)
    if (Error e = fat.RepairCopies(storage, &done->copiesMade)) return e;
  const int flag = boot.DirtyFlagOffset();
  if (flag >= 0 && bootBytes[flag] != 0) {
    bootBytes[flag] = 0;
    if (!storage.Write(0, bootBytes, kSectorBytes))
      return Fail(ErrorKind::Transfer, "boot sector: cannot be written");
    done->dirtyCleared = true;
  }
  if (Error e = barrier()) return e;

  // 3. The sizes cut, before the chains are: an entry stops claiming
  // clusters before they stop being its.
  for (const Cut* cut : cuts) {
    if (cut->newSize == cut->size) continue;
    std::uint8_t sector[kSectorBytes];
    const std::uint64_t at = cut->entry - cut->entry % kSectorBytes;
    if (!storage.Read(at, sector, kSectorBytes))
      return Fail(ErrorKind::Transfer, cut->path + ": its entry cannot be read");
    WriteLe32(sector + (cut->entry - at) + 28, cut->newSize);
    if (!storage.Write(at, sector, kSectorBytes))
      return Fail(ErrorKind::Transfer, cut->path + ": its entry cannot be written");
    ++done->sizesCut;
  }
  if (Error e = barrier()) return e;

  // 4. The FAT, the first copy first: the chains' new ends, the ends of the
  // chains to save, the new folder's chain.
  for (const Cut* cut : cuts)
    if (cut->endMark) fat.Set(cut->chain[cut->keep - 1], fat.EndMark());
  if (saved > 0) {
    for (const Spare& spare : spares)
      if (!fat.IsEnd(fat.Get(spare.clusters.back()))) fat.Set(spare.clusters.back(), fat.EndMark());
    for (std::size_t i = 0; i < found.clusters.size(); ++i)
      fat.Set(found.clusters[i], i + 1 < found.clusters.size() ? found.clusters[i + 1] : fat.EndMark());
  }
  if (Error e = fat.WriteChanged(storage)) return e;
  if (Error e = barrier()) return e;

  // 5. The new folder's entry in the root, once its chain and what it
  // holds are there.
  if (saved > 0) {
    std::uint8_t sector[kSectorBytes];
    if (found.endAfter) {
      const std::uint64_t next = found.slot + kEntryBytes;
      const std::uint64_t at = next - next % kSectorBytes;
      if (!storage.Read(at, sector, kSectorBytes))
        return Fail(ErrorKind::Transfer, "the root directory cannot be read");
      sector[next - at] = 0x00;
      if (!storage.Write(at, sector, kSectorBytes))
        return Fail(ErrorKind::Transfer, "the root directory cannot be written");
    }
    const std::uint64_t at = found.slot - found.slot % kSectorBytes;
    if (!storage.Read(at, sector, kSectorBytes))
      return Fail(ErrorKind::Transfer, "the root directory cannot be read");
    Entry e;
    std::memcpy(e.stored, found.stored, kStoredNameBytes);
    e.attributes = kDirectory;
    e.cluster = found.clusters[0];
    e.modified = options.stamp;
    EntryToBytes(e, sector + (found.slot - at));
    if (!storage.Write(at, sector, kSectorBytes))
      return Fail(ErrorKind::Transfer, "the root directory cannot be written");
    done->foundFolder = "/" + found.name;
  }
  if (Error e = barrier()) return e;

  // 6. What is given back, once nothing points there.
  if (options.freeLost) {
    for (const Spare& spare : spares) {
      for (std::uint32_t c : spare.clusters) fat.Set(c, 0);
      done->lostFreed += static_cast<std::uint32_t>(spare.clusters.size());
    }
    if (Error e = fat.WriteChanged(storage)) return e;
    if (Error e = barrier()) return e;
  }

  // What was done, entry by entry.
  for (const Cut* cut : cuts) {
    if (cut->endMark) ++done->chainsCut;
    std::string text = cut->what;
    if (cut->newSize != cut->size)
      text += std::string(text.empty() ? "its" : "; its") + " size cut from " + Num(cut->size) +
              " to " + Num(cut->newSize) + " bytes, what its chain holds";
    for (const Spare& spare : spares)
      if (spare.from == cut)
        text += "; the " + Clusters(spare.clusters.size()) + " past it " +
                (options.freeLost ? std::string("freed") : "saved as " + spare.file);
    mended(cut->path, text);
  }
  for (const Spare& spare : spares) {
    if (spare.from != nullptr) continue;
    if (options.freeLost)
      mended("/", Clusters(spare.clusters.size()) + " lost from cluster " + Num(spare.clusters[0]) +
                      " freed");
    else
      mended(spare.file, Clusters(spare.clusters.size()) + " lost from cluster " +
                             Num(spare.clusters[0]) + " saved");
  }
  if (saved > 0) done->chainsSaved = static_cast<std::uint32_t>(saved);
  Left(done, skipped, why, mended);
  return {};
}

}  // namespace velk::fat
