// A FAT12/FAT16 volume opened over a Storage: lookups, listings, file reads,
// and the writes of put, mkdir and rm in the order that loses nothing when
// interrupted or cut off by a power loss (every check first; then the data,
// the FAT copies, the directory entries and the freeing of replaced chains,
// with a flush after each).
//
// One Volume serves one command: it reads the first FAT once and keeps it,
// and each directory sector it reads once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fat/boot_sector.h"
#include "fat/directory.h"
#include "fat/fat_table.h"
#include "fat/storage.h"

namespace velk::fat {

struct OpenOptions {
  TypeOverride type = TypeOverride::None;
};

// One file or folder to create; a plan is checked as a whole before its first write.
struct PutItem {
  std::string path;        // in the volume (CP932); its last part becomes the stored name
  bool directory = false;  // a folder with "." and ".."; size and source unused
  std::uint64_t size = 0;  // bytes the source yields
  Stamp stamp;             // modification time of the entry
  std::uint8_t attributes = kArchive;  // for a file; folders get kDirectory
  Source source;           // called with pieces of the file in order, size bytes in all
};

struct PutOptions {
  // An existing file of the same name is replaced (its new chain first, its
  // old one freed last); an existing folder where a folder is asked is used
  // as it is. Without it both are refused (Exists).
  bool replace = false;
};

// What a plan needs and what the volume has.
struct PlanCost {
  std::uint32_t clustersNeeded = 0;  // data and directory growth; freed clusters not counted
  std::uint32_t clustersFree = 0;
  std::uint64_t bytesNeeded = 0;     // clustersNeeded x cluster size
  std::uint64_t bytesFree = 0;
};

// What a write did besides what was asked.
struct WriteNotes {
  bool copiesRepaired = false;  // the FAT copies differed: the first was copied over the others
  bool dirtyCleared = false;    // and the undelete dirty flag was set: it was cleared
};

// One entry met by Walk, with its chain (empty for an empty file).
struct WalkStep {
  const Entry& entry;
  const std::vector<std::uint32_t>& chain;
  int depth;  // 0 for the entries of the root
  // false: a folder whose chain has a fault the walk went on past; chain
  // holds what could be followed, and what it holds is walked.
  bool whole = true;
};
// false stops the walk (Walk then returns success).
using WalkVisitor = std::function<bool(const WalkStep&)>;

// Whether a volume path ends in a separator, '/' or '\' (never a Shift JIS
// trail byte), and so names a folder.
bool EndsInSeparator(std::string_view path);

// What is wrong with an entry met by Walk.
enum class WalkFaultKind : std::uint8_t {
  FirstOutOfRange,     // the first cluster is below 2 or past the last
  FirstReserved,       // the first cluster is a number the FAT type reads as a mark
  FirstFree,           // the first cluster is free
  LinkToFree,          // previous links to cluster, which is free
  Loop,                // previous links back to cluster, of the same chain
  Shared,              // cluster is also in the chain of other
  BadMark,             // cluster holds the bad-cluster mark inside the chain
  LinkReserved,        // cluster links to value, a number no chain may use
  LinkOutOfRange,      // cluster links to value, past the last cluster
  TooLong,             // the chain ends well but is longer than the size (a folder: than the largest folder)
  TooShort,            // the chain ends well but is shorter than the size
  SizeMismatch,        // met before, with a length that does not match this entry's size
  SizeWithoutCluster,  // a file of value bytes with no cluster
  FolderAtRoot,        // a folder entry at cluster 0, where the root is
  FolderLoop,          // a folder that starts where a folder above it starts
  TooDeep,             // a folder nested deeper than the walk goes
};

struct WalkFault {
  WalkFaultKind kind;
  const Entry& entry;
  const std::vector<std::uint32_t>& chain;  // as far as it was followed
  std::uint32_t cluster = 0;
  std::uint32_t previous = 0;  // the cluster before, 0 at the first
  std::uint32_t value = 0;
  long long needed = -1;       // clusters the size needs; -1 for a folder
  const std::string& other;    // who else holds cluster (Shared)
  std::string text;            // the fault as the file commands say it
  // false: the entry lies in a folder reached through a chain with a fault
  // (or below one), whose bytes may be another entry's: nothing there is
  // to be mended.
  bool sure = true;
};
// true goes on past the fault: a file is then not visited, a folder is
// visited and entered for what its chain holds (not when it loops or has no
// cluster); false stops the walk, which returns the fault as Damaged.
using WalkFaultHandler = std::function<bool(const WalkFault&)>;

// A folder as the walk reads it, before its entries are met.
struct WalkFolder {
  const Entry& folder;
  std::uint32_t parentFirst;  // the first cluster of the folder holding it; 0 the root
  const std::vector<std::uint8_t>& bytes;  // its entries' bytes (a folder: at most 65,536 entries)
};

enum class WalkOrder : std::uint8_t {
  DepthFirst,      // each folder entered where it is met, parents first
  FolderByFolder,  // a folder's entries all met before the folders below it, the last met first
};

struct WalkOptions {
  WalkOrder order = WalkOrder::DepthFirst;
  // Called for every slot that holds an entry (not deleted, not a long-name
  // part, not the label, not a folder's own "." and ".."), before its chain
  // is followed; false passes it by. None: the entries a listing shows.
  std::function<bool(const Entry&, const std::uint8_t* raw)> meet;
  std::function<void(const WalkFolder&)> folder;
  // None: the first fault ends the walk.
  WalkFaultHandler fault;
  // Two entries on one first cluster share it even under the same path.
  bool entriesOwnTheirChains = false;
  int maxDepth = 255;  // deeper folders are a TooDeep fault; below 0: no limit
};

class Volume {
 public:
  // Reads the boot sector and the first FAT. Damaged when the BPB does not hold.
  static Error Open(Storage& storage, const OpenOptions& options, std::unique_ptr<Volume>* out);

  ~Volume();
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;

  const BootSector& boot() const;
  TypeDecision type() const;
  std::uint32_t ClusterBytes() const;
  std::uint32_t FreeClusters() const;  // from the first FAT
  std::uint64_t FreeBytes() const;

  // The entry of a path ("/" or "" the root; parts split on '/' or '\').
  // A path that ends in a separator names a folder: NotADirectory for a file.
  Error Find(std::string_view path, Entry* out);
  // The entries of a folder in their stored order, without ".", "..", the label
  // and long-name parts.
  Error List(const Entry& folder, std::vector<Entry>* out);
  // A file's bytes in order, contiguous clusters in one read each (pieces of
  // at most a few MiB); the chain is checked against the size first.
  Error ReadFile(const Entry& file, const Sink& sink);
  // Every entry under folder, each with its chain checked; a fault ends the
  // walk unless options.fault goes on past it. Bounded by the volume's
  // size: no cluster is followed twice, no folder entered twice.
  Error Walk(const Entry& folder, const WalkVisitor& visit, const WalkOptions& options = {});
  // Whether a chain this command has followed holds the cluster.
  bool Reached(std::uint32_t cluster) const;
  // The first FAT as this command holds it.
  const FatTable& Fat() const;
  // The chain from first: every cluster in range, no loop, no cluster of
  // another chain this command has met.
  Error Chain(std::uint32_t first, const std::string& path, std::vector<std::uint32_t>* out);

  // The checks of a put without writing: names, target folders, existing
  // entries, room for all data and directory growth.
  Error CheckPut(const std::vector<PutItem>& items, const PutOptions& options, PlanCost* cost);
  // CheckPut, then the writes; *cost filled either way when given.
  Error Put(const std::vector<PutItem>& items, const PutOptions& options,
            PlanCost* cost = nullptr);
  // Folders, parents first when they are among the paths; a path that exists is refused.
  Error MakeDirectories(const std::vector<std::string>& paths, Stamp stamp);
  // Files, and folders with all they hold when recursive; a read-only entry is refused.
  // Each path is checked before the first write.
  Error Remove(const std::vector<std::string>& paths, bool recursive);

  const WriteNotes& notes() const;

  // What the volume keeps for its command (volume_state.h); not for callers.
  struct State;

 private:
  explicit Volume(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

}  // namespace velk::fat
