// What a Volume keeps for one command: the first FAT, the chains and
// directories it has read, and who owns each cluster. Shared by the reading
// side (volume.cpp) and the writes (operations.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fat/fat_table.h"
#include "fat/volume.h"

namespace velk::fat {

// A directory's bytes and where each of its sectors lies.
struct DirectoryData {
  std::uint32_t first = 0;              // 0: the root
  std::vector<std::uint32_t> clusters;  // its chain; empty for the root
  std::vector<std::uint8_t> bytes;
  // Case-folded shown name -> offset of the first entry of that name, built
  // on the first lookup and kept up to date by the writes of this command.
  std::unordered_map<std::string, std::size_t> names;
  bool indexed = false;
};

// The directory sectors a batch of writes has changed, written after the
// data and the FAT copies.
struct PendingSector {
  std::uint32_t folder;  // the folder's first cluster; 0 the root
  std::size_t start;     // byte offset of the sector in the folder
  bool operator<(const PendingSector& o) const {
    // Later sectors of a folder first: an end mark moved into the next
    // sector lands before the entry that needs it.
    return folder != o.folder ? folder < o.folder : start > o.start;
  }
};

// What is wrong with a chain as one entry meets it.
struct ChainFault {
  bool faulty = false;
  WalkFaultKind kind = WalkFaultKind::TooLong;
  std::uint32_t cluster = 0;
  std::uint32_t previous = 0;
  std::uint32_t value = 0;
  long long needed = -1;
  std::size_t followed = 0;  // clusters followed before the fault
  std::string other;
};

// A chain that some entry could not take whole: its clusters as far as
// they hold, and the fault of its links (none when only its length failed).
struct HeldChain {
  std::vector<std::uint32_t> clusters;
  ChainFault links;
};

// The part a check of a plan runs on and then throws away.
struct Cache {
  FatTable fat;
  std::vector<std::uint32_t> owner;  // per cluster: the first cluster of the chain holding it
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> chains;  // whole chains
  std::unordered_map<std::uint32_t, HeldChain> held;  // followed, not whole; their clusters owned
  std::unordered_map<std::uint32_t, std::string> chainPaths;
  std::unordered_map<std::uint32_t, std::uint64_t> chainPositions;  // the entry that met it, by a walk
  std::map<std::uint32_t, DirectoryData> directories;
  std::size_t directoryBytes = 0;
};

struct Volume::State {
  // The command's storage, through which every transfer goes; storage is ordered.get().
  std::unique_ptr<OrderedStorage> ordered;
  Storage* storage = nullptr;
  BootSector boot;
  std::uint8_t bootBytes[kSectorBytes] = {};
  TypeDecision type;
  WriteNotes notes;
  Cache cache;
  // A check: writes change the cache only, and allocation past the free
  // clusters hands out numbers above every FAT (counted in shortfall).
  bool dry = false;
  bool prepared = false;  // the FAT copies and the flag seen to once per command
  // The cached folders stay, however many: a caller holds pointers to several.
  bool holdDirectories = false;
  std::uint32_t nextPretend = 0x10000;
  std::uint32_t allocated = 0;  // clusters taken by the plan so far
  std::set<std::uint64_t> createdByPlan;  // entry positions made by this plan
  // A put's writes in one batch: data at once (contiguous pieces joined),
  // the FAT, the folders' sectors and the freeing of replaced chains later.
  bool batch = false;
  std::set<PendingSector> pendingSectors;
  // Sectors past a folder's end whose first entry became its end mark: written
  // with the data, as they were then, so that the mark is there before the
  // entry that needs it (what lies past the end is never read).
  struct EarlySector {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<EarlySector> earlySectors;
  std::vector<std::uint32_t> pendingFrees;  // first clusters of replaced chains
  // Data waiting to be written: kWriteJoinBytes, allocated at the first use and
  // left uninitialised (every byte handed out is filled or zeroed).
  std::unique_ptr<std::uint8_t[]> pendingBuffer;
  std::uint32_t pendingBytes = 0;
  std::uint64_t pendingDataAt = 0;
  std::string pendingDataPath;
  std::uint32_t pendingDataCluster = 0;

  std::uint64_t ClusterPosition(std::uint32_t c) const {
    return (static_cast<std::uint64_t>(boot.dataStart) +
            static_cast<std::uint64_t>(c - 2) * boot.sectorsPerCluster) *
           kSectorBytes;
  }
  std::uint64_t RootPosition() const {
    return static_cast<std::uint64_t>(boot.rootStart) * kSectorBytes;
  }

  // The boot sector (its 512 bytes read already) checked and the first FAT read.
  Error Load(Storage& volume, const std::uint8_t* sector, const OpenOptions& options);
  // Chains: checked, cached, owners recorded. expected: the clusters a
  // file's size needs, or -1 for a folder (bounded by the largest folder).
  Error WalkChain(std::uint32_t first, const std::string& path, long long expected,
                  const std::vector<std::uint32_t>** out);
  // The same, the fault told rather than failed: *out holds the clusters as
  // far as they hold. position: the entry's, when two entries of one path
  // must not share a chain; 0 otherwise.
  void MeetChain(std::uint32_t first, const std::string& path, std::uint64_t position,
                 long long expected, const std::vector<std::uint32_t>** out, ChainFault* fault);
  // A chain's clusters from first, each recorded as its own, up to its end
  // or its first fault.
  void FollowChain(std::uint32_t first, HeldChain* out);
  // The fault as the file commands say it.
  std::string FaultText(const std::string& path, const ChainFault& fault) const;
  Error LoadDirectory(const Entry& folder, DirectoryData** out);
  // A folder's bytes from its chain (at most the largest folder's), cached.
  Error ReadFolder(const Entry& folder, const std::vector<std::uint32_t>& chain,
                   DirectoryData** out);
  // The entry of a path, and the folder holding it (the root for the root).
  Error Resolve(std::string_view path, Entry* out, Entry* parent);
  void ParseEntries(const DirectoryData& dir, const std::string& folderPath,
                    std::vector<Entry>* out) const;
  // The entry named part in dir, case folded as MSX-DOS matches; false when none.
  bool LookUp(DirectoryData& dir, std::string_view part, const std::string& folderPath,
              Entry* out) const;
  // Records a new or changed entry's name in dir's index.
  void Indexed(DirectoryData& dir, std::size_t offset) const;
  // Where the entry at offset of dir's bytes lies in the volume.
  std::uint64_t EntryPosition(const DirectoryData& dir, std::size_t offset) const;
  // Data bytes to write at `at`: joined with the pending piece when they follow it.
  Error QueueData(std::uint64_t at, const std::uint8_t* data, std::uint32_t n,
                  const std::string& path, std::uint32_t cluster);
  std::uint8_t* QueueSpace(std::uint64_t at, std::uint32_t n, const std::string& path,
                           std::uint32_t cluster, Error* error);
  Error FlushData();
  // What was written so far made durable before anything written after it.
  Error Barrier();
  // The batch in its phases, each durable before the next begins: the data
  // (and grown folders' zeroed clusters), the FAT copies, the folder sectors,
  // then the replaced chains freed in the FAT.
  Error FinishBatch();
  Error WriteDirectorySector(const DirectoryData& dir, std::size_t offset);
  // Where the sector at byte start of a folder lies in the volume.
  std::uint64_t SectorPosition(const DirectoryData& dir, std::size_t start) const;
  Error Allocate(std::uint32_t n, std::uint32_t owner, const std::string& path,
                 std::vector<std::uint32_t>* out);
  void Free(std::uint32_t first);
  // error, after a failed source's clusters are returned to the free ones.
  Error Release(const std::vector<std::uint32_t>& clusters, Error error);
  // A slot of dir for a new entry: a deleted or unused one, or a zeroed
  // cluster chained to a full subfolder; the end mark moved past it.
  Error TakeSlot(DirectoryData* dir, const Entry& folder, const std::string& path, std::size_t* out);
  Error PutOne(const PutItem& item, const PutOptions& options);
  Error WriteData(const PutItem& item, const std::vector<std::uint32_t>& clusters);
  Error PrepareWrites();  // the FAT copies made one and the dirty flag cleared
};

constexpr std::uint32_t kMaxDirectoryBytes = 65536 * kEntryBytes;
constexpr std::uint32_t kPieceBytes = 4u << 20;  // the largest single read or write of data
// The buffer that joins a put's data writes: large enough that the storage's
// own blocks go out full, small enough to stay in the cache. 960 KiB: a
// multiple of every cluster size (at most 64 KiB) and of the tool's 60 KiB
// device blocks.
constexpr std::uint32_t kWriteJoinBytes = 960u << 10;

// A slot a listing shows: no deleted entry, long-name part, label, "." or "..".
bool IsListed(const std::uint8_t* p);
long long ClustersFor(std::uint64_t size, std::uint32_t per);

std::string JoinPath(const std::string& folder, const std::string& name);
// The parts of a volume path: split on '/' and '\\' (never on a Shift JIS
// trail byte), empty parts dropped.
std::vector<std::string_view> SplitPath(std::string_view path);
Entry EntryFromBytes(const std::uint8_t* p, const std::string& folderPath);
void EntryToBytes(const Entry& e, std::uint8_t* p);

}  // namespace velk::fat
