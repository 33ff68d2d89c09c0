// The FAT layer's one way through a volume: chains followed once per
// command, each fault told with what it concerns, and the walk of folders
// that goes on past a fault when its caller asks (the file commands stop at
// the first; the check reports every one).
#include <algorithm>
#include <cstring>
#include <set>

#include "fat/names.h"
#include "fat/volume_state.h"

namespace velk::fat {

namespace {

// Follows cluster chains through the first FAT and walks folder trees on top of them. FollowChain
// claims clusters in cache.owner, MeetChain keeps what was followed and judges its length for the
// entry at hand, and WalkChain turns a fault into an error. Walker takes a folder's entries one by
// one through MeetChain and hands them to the visitor. They share State's cache, so order matters:
// the first chain to reach a cluster owns it, and a later one is told it is shared.
std::string Number(std::uint64_t v) { return std::to_string(v); }

// Lets a chain pointer point at an empty chain instead of being null, so callers read it without a
// check.
const std::vector<std::uint32_t> kNoChain;

// The two faults of a first cluster out of range are left out: they are raised before a link is
// read, so FaultText has no length to weigh against them.
bool IsLinkFault(WalkFaultKind kind) {
  switch (kind) {
    case WalkFaultKind::FirstFree:
    case WalkFaultKind::LinkToFree:
    case WalkFaultKind::Loop:
    case WalkFaultKind::Shared:
    case WalkFaultKind::BadMark:
    case WalkFaultKind::LinkReserved:
    case WalkFaultKind::LinkOutOfRange:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Rounds up: 1,025 bytes in clusters of 1,024 give (1025 + 1023) / 1024 = 2, and size 0 gives 0.
// per must not be 0.
long long ClustersFor(std::uint64_t size, std::uint32_t per) {
  return static_cast<long long>((size + per - 1) / per);
}

// Claims clusters as it goes and keeps the claims after a fault. A second call for the same first
// would meet its own claim and tell a loop, so MeetChain searches its caches before calling.
void Volume::State::FollowChain(std::uint32_t first, HeldChain* out) {
  out->clusters.clear();
  out->links = ChainFault{};
  ChainFault& f = out->links;
  auto fault = [&](WalkFaultKind kind, std::uint32_t cluster) {
    f.faulty = true;
    f.kind = kind;
    f.cluster = cluster;
    f.followed = out->clusters.size();
  };
  const FatTable& fat = cache.fat;
  const std::uint32_t last = fat.LastCluster();
  const std::uint32_t usable = fat.LastUsable();
  // Checked before first is used as an index into the FAT and cache.owner.
  if (first < 2 || first > last) return fault(WalkFaultKind::FirstOutOfRange, first);
  if (first > usable) return fault(WalkFaultKind::FirstReserved, first);
  std::uint32_t c = first;
  std::uint32_t previous = 0;
  for (;;) {
    const std::uint32_t v = fat.Get(c);
    f.previous = previous;
    // Tested before the claim, so a free cluster gets no owner and is not counted in followed.
    // previous can stand for "at the first cluster" when 0, since clusters start at 2.
    if (v == 0)
      return fault(previous == 0 ? WalkFaultKind::FirstFree : WalkFaultKind::LinkToFree, c);
    const std::uint32_t holder = cache.owner[c];
    // The owner mark doubles as loop detection. For 5 -> 6 -> 7 -> 6, cluster 6 is already owned
    // by 5 when met again: the fault has cluster 6, previous 7 and followed 3.
    if (holder == first) return fault(WalkFaultKind::Loop, c);
    if (holder != 0) {
      const auto other = cache.chainPaths.find(holder);
      f.other = other != cache.chainPaths.end() ? other->second : "another chain";
      return fault(WalkFaultKind::Shared, c);
    }
    // Claimed before its link is judged: a cluster with a bad or outside link still belongs to
    // this chain and counts in followed.
    cache.owner[c] = first;
    out->clusters.push_back(c);
    if (fat.IsEnd(v)) return;
    if (fat.IsBad(v)) return fault(WalkFaultKind::BadMark, c);
    // End and bad marks are dealt with above, so v is a link here and must be checked before it
    // becomes an index. If the last usable cluster were 700 and the last 713, 705 would be
    // reserved and 714 out of range.
    if (v == 1 || v > usable) {
      f.value = v;
      return fault(v == 1 || v <= last ? WalkFaultKind::LinkReserved : WalkFaultKind::LinkOutOfRange,
                   c);
    }
    previous = c;
    c = v;
  }
}

// Looks among the whole chains, then the held ones, and only then follows the FAT. Length is
// judged anew at each meeting, because callers may expect different lengths of one chain.
void Volume::State::MeetChain(std::uint32_t first, const std::string& path, std::uint64_t position,
                              long long expected, const std::vector<std::uint32_t>** out,
                              ChainFault* fault) {
  *fault = ChainFault{};
  fault->needed = expected;
  *out = &kNoChain;
  // Met before: by this entry, or by another that starts on the same cluster.
  auto sameOwner = [&]() {
    // The path that first met the chain keeps it; another path starting on the same cluster is
    // told it is shared.
    const auto owner = cache.chainPaths.find(first);
    if (owner != cache.chainPaths.end() && owner->second != path) {
      fault->faulty = true;
      fault->kind = WalkFaultKind::Shared;
      fault->cluster = first;
      fault->other = owner->second;
      return false;
    }
    // Tells apart two entries with the same path. With position 0 on either side there is nothing
    // to compare, so the chain may be met again.
    const auto met = cache.chainPositions.find(first);
    if (position != 0 && met != cache.chainPositions.end() && met->second != position) {
      fault->faulty = true;
      fault->kind = WalkFaultKind::Shared;
      fault->cluster = first;
      fault->other = path;
      return false;
    }
    return true;
  };
  auto known = cache.chains.find(first);
  if (known != cache.chains.end()) {
    if (!sameOwner()) return;
    *out = &known->second;
    // *out already holds the whole chain, so the caller gets its clusters along with the fault. A
    // folder, with expected -1, passes here at whatever length.
    if (expected >= 0 && static_cast<long long>(known->second.size()) != expected) {
      fault->faulty = true;
      fault->kind = WalkFaultKind::SizeMismatch;
      fault->followed = known->second.size();
    }
    return;
  }
  const std::uint32_t per = boot.ClusterBytes();
  // For a folder with 32-byte entries and 1,024-byte clusters: (2,097,152 + 1,023) / 1,024 = 2,048
  // clusters.
  const long long limit = expected >= 0 ? expected : (kMaxDirectoryBytes + per - 1) / per;
  auto judge = [&](const HeldChain& held) {
    *out = &held.clusters;
    const long long n = static_cast<long long>(held.clusters.size());
    // A link fault outranks a wrong length, since the count is then only that of the part that
    // held. needed is saved around the copy, which would reset it to -1.
    if (held.links.faulty) {
      const long long needed = fault->needed;
      *fault = held.links;
      fault->needed = needed;
    } else if (n > limit) {
      fault->faulty = true;
      fault->kind = WalkFaultKind::TooLong;
      fault->followed = held.clusters.size();
      // The last cluster the entry may hold: with limit 3, index 2. A limit of 0 takes index 0
      // rather than -1.
      fault->cluster = held.clusters[static_cast<std::size_t>(limit == 0 ? 0 : limit - 1)];
    } else if (expected >= 0 && n < expected) {
      fault->faulty = true;
      fault->kind = WalkFaultKind::TooShort;
      fault->followed = held.clusters.size();
      // back() is valid because a chain without a link fault has claimed at least its first
      // cluster.
      fault->cluster = held.clusters.back();
    }
  };
  auto held = cache.held.find(first);
  if (held != cache.held.end()) {
    if (!sameOwner()) return;
    judge(held->second);
    if (fault->faulty) return;
    // Whole for this entry, which asks less of its length.
    const auto made = cache.chains.emplace(first, std::move(held->second.clusters)).first;
    // The clusters have moved to chains, so the record here goes, and *out, which judge pointed at
    // it, is set again. A chain is kept in one of the two maps, not both.
    cache.held.erase(held);
    *out = &made->second;
    return;
  }
  HeldChain followed;
  FollowChain(first, &followed);
  // judge points *out into the local followed, so each path below must set it again before
  // returning.
  judge(followed);
  const bool faulty = fault->faulty;
  if (followed.clusters.empty()) {  // nothing of it is anyone's: not kept
    *out = &kNoChain;
    return;
  }
  // Recorded only once the chain owns a cluster; otherwise a first cluster held by another chain
  // would get this path as its owner.
  cache.chainPaths[first] = path;
  if (position != 0) cache.chainPositions[first] = position;
  if (faulty) {
    // unordered_map does not move its elements when it grows, so *out survives later insertions,
    // but not the erasure of this record.
    auto kept = cache.held.insert_or_assign(first, std::move(followed)).first;
    *out = &kept->second.clusters;
  } else {
    *out = &cache.chains.emplace(first, std::move(followed.clusters)).first->second;
  }
}

std::string Volume::State::FaultText(const std::string& path, const ChainFault& f) const {
  const std::uint32_t per = boot.ClusterBytes();
  const long long limit = f.needed >= 0 ? f.needed : (kMaxDirectoryBytes + per - 1) / per;
  const std::string longer =
      f.needed >= 0 ? path + ": its chain is longer than its size (" + Number(f.needed) + " clusters)"
                    : path + ": the folder's chain is longer than 65,536 entries";
  // The follow stops where a chain grows past what its entry may hold,
  // before it looks further.
  if (IsLinkFault(f.kind)) {
    // The free cluster is not in followed, yet it is one more step of the chain. With 3 clusters
    // needed and 3 followed, a link to a free one makes 4 and reads as too long, while a loop at 3
    // keeps its own text.
    const bool counted = f.kind == WalkFaultKind::FirstFree || f.kind == WalkFaultKind::LinkToFree;
    if (static_cast<long long>(f.followed + (counted ? 1 : 0)) > limit) return longer;
  }
  switch (f.kind) {
    case WalkFaultKind::FirstOutOfRange:
    case WalkFaultKind::FirstReserved:
      return path + ": its first cluster " + Number(f.cluster) +
             " is outside the volume's clusters 2 to " + Number(cache.fat.LastUsable());
    case WalkFaultKind::FirstFree:
    case WalkFaultKind::LinkToFree:
      return path + ": its chain reaches a free cluster after cluster " + Number(f.cluster);
    case WalkFaultKind::Loop:
      return path + ": its chain loops back to cluster " + Number(f.cluster);
    case WalkFaultKind::Shared:
      return path + ": its chain shares cluster " + Number(f.cluster) + " with " + f.other;
    case WalkFaultKind::BadMark:
      return path + ": its chain reaches a cluster marked bad after cluster " + Number(f.cluster);
    case WalkFaultKind::LinkReserved:
    case WalkFaultKind::LinkOutOfRange:
      return path + ": its chain runs past the last cluster (" + Number(f.value) + " after cluster " +
             Number(f.cluster) + ")";
    case WalkFaultKind::TooLong:
      return longer;
    case WalkFaultKind::TooShort:
      return path + ": its chain of " + Number(f.followed) + " clusters is shorter than its size (" +
             Number(f.needed) + " clusters)";
    case WalkFaultKind::SizeMismatch:
      return path + ": its chain of " + Number(f.followed) + " clusters does not match its size (" +
             Number(f.needed) + " clusters)";
    case WalkFaultKind::SizeWithoutCluster:
      // value carries the file's size here, set by Walker::Meet, not a FAT link.
      return path + ": its size is " + Number(f.value) + " bytes but it has no cluster";
    case WalkFaultKind::FolderAtRoot:
      return path + ": a folder without a cluster (it would be the root)";
    case WalkFaultKind::FolderLoop:
      return path + ": the folder contains itself or an ancestor (cluster " + Number(f.cluster) + ")";
    case WalkFaultKind::TooDeep:
      return path.substr(0, 200) + "...: folders nested deeper than 256";
  }
  return path;
}

Error Volume::State::WalkChain(std::uint32_t first, const std::string& path, long long expected,
                               const std::vector<std::uint32_t>** out) {
  ChainFault fault;
  // Position 0 lets the same path meet its chain again without a fault.
  MeetChain(first, path, 0, expected, out, &fault);
  if (fault.faulty) return Fail(ErrorKind::Damaged, FaultText(path, fault));
  return {};
}

const FatTable& Volume::Fat() const { return s_->cache.fat; }

// Tells only of the chains met so far, those with faults included, since their clusters stay
// claimed. A number past the table gives false.
bool Volume::Reached(std::uint32_t cluster) const {
  return cluster < s_->cache.owner.size() && s_->cache.owner[cluster] != 0;
}

namespace {

// A slot of a folder that holds an entry, copied out of the cache, which the
// visitor's reads may move.
struct Slot {
  std::uint8_t raw[kEntryBytes];
  Entry entry;
};

// A folder the walk reaches, with the way back to where it started.
struct FolderMet {
  Entry entry;
  std::vector<std::uint32_t> chain;
  std::uint32_t first;  // 0: the root
  std::size_t parent;   // the walk's start is its own
  int depth;            // of its entries
  bool sure = true;     // it and every folder above it reached through whole chains
};

// One folder being gone through; next is the slot to meet next. folder is an index into folders_,
// since a pointer would not survive that vector's growth.
struct Frame {
  std::size_t folder;
  std::vector<Slot> slots;
  std::size_t next = 0;
};

const std::uint8_t kDotName[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
const std::uint8_t kDotDotName[11] = {'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// A folder entry of that stored name.
bool IsNamed(const std::uint8_t* p, const std::uint8_t* name) {
  // The attribute byte is checked too, so a plain file stored under a dot name does not match.
  return std::memcmp(p, name, 11) == 0 && (p[11] & kDirectory) != 0;
}

// The last of frames_ is the folder being read. Opening a subfolder puts its frame on top, and the
// parent goes on from its own next once that frame is used up.
class Walker {
 public:
  Walker(Volume::State& s, const WalkVisitor& visit, const WalkOptions& options)
      : s_(s), visit_(visit), o_(options) {}

  Error Run(const Entry& start) {
    // The start is its own parent, which is what ends the climb in IsAncestor.
    folders_.push_back(FolderMet{start, {}, start.root ? 0 : start.cluster, 0, 0});
    entered_.insert(folders_[0].first);
    if (!start.root) {
      const std::vector<std::uint32_t>* chain = nullptr;
      // A fault in the start's own chain ends the walk at once, without asking o_.fault.
      if (Error e = s_.WalkChain(start.cluster, start.path, -1, &chain)) return e;
      folders_[0].chain = *chain;
    }
    if (!Open(0)) return error_;
    while (!stopped_) {
      if (frames_.empty()) {
        if (pending_.empty()) break;
        // Taken from the back: if the root holds A and then B, B is opened first, and B's
        // subfolders come before A.
        const std::size_t next = pending_.back();
        pending_.pop_back();
        if (!Open(next)) return error_;
        continue;
      }
      Frame& frame = frames_.back();
      if (frame.next == frame.slots.size()) {
        frames_.pop_back();
        continue;
      }
      const std::size_t folder = frame.folder;
      // Copied, because Meet may push a frame, which can move frames_ and leave the frame
      // reference dangling.
      const Slot slot = frame.slots[frame.next++];
      if (!Meet(folder, slot)) return error_;
    }
    return {};
  }

 private:
  // false: the walk ends (error_ says why, empty when the visitor stopped it).
  bool Told(WalkFaultKind kind, const Entry& entry, const std::vector<std::uint32_t>& chain,
            ChainFault fault) {
    fault.faulty = true;
    fault.kind = kind;
    return Told(entry, chain, fault);
  }
  bool Told(const Entry& entry, const std::vector<std::uint32_t>& chain, const ChainFault& fault) {
    const WalkFault told{fault.kind,     entry,       chain,        fault.cluster,
                         fault.previous, fault.value, fault.needed, fault.other,
                         s_.FaultText(entry.path, fault), sure_};
    // The walk goes on only if there is a fault callback and it returns true; otherwise the fault
    // becomes the walk's error.
    if (o_.fault && o_.fault(told)) return true;
    error_ = Fail(ErrorKind::Damaged, told.text);
    return false;
  }

  bool IsAncestor(std::size_t folder, std::uint32_t cluster) const {
    for (std::size_t f = folder;; f = folders_[f].parent) {
      if (folders_[f].first == cluster) return true;
      if (f == folders_[f].parent) return false;
    }
  }

  // The clusters a chain links from first, whoever holds them, as far as
  // they hold and a folder goes.
  std::vector<std::uint32_t> Links(std::uint32_t first) const {
    // Reads links without claiming owners, so the chain that holds the clusters is not disturbed.
    // met ends a loop: 8 -> 9 -> 8 gives 8 and 9.
    const FatTable& fat = s_.cache.fat;
    const std::size_t most = kMaxDirectoryBytes / s_.boot.ClusterBytes();
    std::vector<std::uint32_t> out;
    std::set<std::uint32_t> met;
    for (std::uint32_t c = first; c >= 2 && c <= fat.LastUsable() && out.size() < most;) {
      const std::uint32_t v = fat.Get(c);
      if (v == 0 || !met.insert(c).second) break;
      out.push_back(c);
      if (fat.IsEnd(v) || fat.IsBad(v)) break;
      c = v;
    }
    return out;
  }

  // Reads a reached folder and makes it the current one; false ends the walk.
  bool Open(std::size_t index) {
    const FolderMet& at = folders_[index];
    sure_ = at.sure;
    // A negative maxDepth sets no limit. With 2, a folder at depth 2 is read and one at depth 3 is
    // told, after the visitor has already seen its entry.
    if (o_.maxDepth >= 0 && at.depth > o_.maxDepth)
      return Told(WalkFaultKind::TooDeep, at.entry, at.chain, ChainFault{});
    DirectoryData* dir = nullptr;
    if (Error e = s_.ReadFolder(at.entry, at.chain, &dir)) {
      error_ = e;
      return false;
    }
    if (o_.folder)
      o_.folder(WalkFolder{at.entry, index == 0 ? 0 : folders_[at.parent].first, dir->bytes});
    Frame frame{index, {}, 0};
    for (std::size_t i = 0; (i + 1) * kEntryBytes <= dir->bytes.size(); ++i) {
      const std::uint8_t* p = dir->bytes.data() + i * kEntryBytes;
      if (p[0] == 0x00) break;  // the end of the folder
      // Skipped only in their own places, the first two slots of a subfolder. Elsewhere such a
      // slot is kept, and the filter in Meet decides.
      if (!at.entry.root && i < 2 && IsNamed(p, i == 0 ? kDotName : kDotDotName)) continue;
      if (p[0] == 0xE5) continue;        // deleted
      if (p[11] == kLongName) continue;  // a part of a long name
      // A slot with both the label and the directory bit is not taken for the label and is kept.
      if ((p[11] & kVolumeLabel) != 0 && (p[11] & kDirectory) == 0) continue;  // the label
      Slot slot;
      std::memcpy(slot.raw, p, kEntryBytes);
      slot.entry = EntryFromBytes(p, at.entry.path);
      slot.entry.position = s_.EntryPosition(*dir, i * kEntryBytes);
      frame.slots.push_back(std::move(slot));
    }
    frames_.push_back(std::move(frame));
    return true;
  }

  // One entry: its chain, the visit, and the folder it opens.
  bool Meet(std::size_t folder, const Slot& slot) {
    const Entry& entry = slot.entry;
    // Set again for each entry, since opening a subfolder in between leaves that folder's value
    // here.
    sure_ = folders_[folder].sure;
    // o_.meet replaces IsListed rather than adding to it. The chain of a slot refused here is not
    // followed, so its clusters are not claimed.
    if (o_.meet ? !o_.meet(entry, slot.raw) : !IsListed(slot.raw)) return true;
    const std::uint64_t position = o_.entriesOwnTheirChains ? entry.position : 0;
    const std::vector<std::uint32_t>* chain = &kNoChain;
    std::vector<std::uint32_t> borrowed;
    ChainFault fault;
    bool whole = true;
    if (entry.IsDirectory()) {
      fault.cluster = entry.cluster;
      if (entry.cluster == 0) return Told(WalkFaultKind::FolderAtRoot, entry, kNoChain, fault);
      // Tested before MeetChain, which would tell the loop as a shared chain because the ancestor
      // met it under another path.
      if (IsAncestor(folder, entry.cluster))
        return Told(WalkFaultKind::FolderLoop, entry, kNoChain, fault);
      s_.MeetChain(entry.cluster, entry.path, position, -1, &chain, &fault);
      if (fault.faulty) {
        if (!Told(entry, *chain, fault)) return false;
        // A folder that starts on another chain's cluster is still read
        // along its links, so that nothing in it is taken for lost.
        if (chain->empty() && fault.kind == WalkFaultKind::Shared) {
          // An empty chain means the fault lies at the first cluster. If sharing begins further
          // on, the chain holds the clusters before it and only those are read.
          borrowed = Links(entry.cluster);
          chain = &borrowed;
        }
        if (chain->empty()) return true;
        whole = false;
      }
    } else if (entry.cluster != 0) {
      s_.MeetChain(entry.cluster, entry.path, position, ClustersFor(entry.size, s_.boot.ClusterBytes()),
                   &chain, &fault);
      // Unlike a folder, a file with a fault is told but does not reach the visitor.
      if (fault.faulty) return Told(entry, *chain, fault);
    } else if (entry.size != 0) {
      fault.value = entry.size;
      return Told(WalkFaultKind::SizeWithoutCluster, entry, kNoChain, fault);
    }
    // The visitor may read further, which may move the cache: copy the chain.
    std::vector<std::uint32_t> held = *chain;
    const int depth = folders_[folder].depth;
    // Returning true with stopped_ set ends Run's loop without an error.
    if (!visit_(WalkStep{entry, held, depth, whole})) {
      stopped_ = true;
      return true;
    }
    // A folder is entered once, however many entries of one path name it.
    if (!entry.IsDirectory() || !entered_.insert(entry.cluster).second) return true;
    folders_.push_back(FolderMet{entry, std::move(held), entry.cluster, folder, depth + 1,
                                 folders_[folder].sure && whole});
    if (o_.order == WalkOrder::FolderByFolder) {
      pending_.push_back(folders_.size() - 1);
      return true;
    }
    // Opened at once, so the subfolder's entries are met before the rest of this folder's.
    return Open(folders_.size() - 1);
  }

  Volume::State& s_;
  const WalkVisitor& visit_;
  const WalkOptions& o_;
  // Only grows during a walk, so the indexes in frames_, pending_ and parent stay good.
  std::vector<FolderMet> folders_;
  std::vector<Frame> frames_;
  std::vector<std::size_t> pending_;
  std::set<std::uint32_t> entered_;  // first clusters of the folders entered
  bool sure_ = true;                 // of the entry being met
  bool stopped_ = false;
  Error error_;
};

}  // namespace

Error Volume::Walk(const Entry& folder, const WalkVisitor& visit, const WalkOptions& options) {
  if (!folder.IsDirectory()) return Fail(ErrorKind::NotADirectory, folder.path + ": not a folder");
  Walker walker(*s_, visit, options);
  return walker.Run(folder);
}

}  // namespace velk::fat
