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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fat/boot_sector.h"
#include "fat/directory.h"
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
};
// false stops the walk (Walk then returns success).
using WalkVisitor = std::function<bool(const WalkStep&)>;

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
  Error Find(std::string_view path, Entry* out);
  // The entries of a folder in their stored order, without ".", "..", the label
  // and long-name parts.
  Error List(const Entry& folder, std::vector<Entry>* out);
  // A file's bytes in order, contiguous clusters in one read each (pieces of
  // at most a few MiB); the chain is checked against the size first.
  Error ReadFile(const Entry& file, const Sink& sink);
  // Every entry under folder, depth first, each with its chain checked.
  Error Walk(const Entry& folder, const WalkVisitor& visit);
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
