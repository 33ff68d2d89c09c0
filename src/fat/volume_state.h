// What a Volume keeps for one command: the first FAT, the chains and
// directories it has read, and who owns each cluster. Shared by the reading
// side (volume.cpp) and the writes (operations.cpp).
#pragma once

#include <cstdint>
#include <map>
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
};

// The part a check of a plan runs on and then throws away.
struct Cache {
  FatTable fat;
  std::vector<std::uint32_t> owner;  // per cluster: the first cluster of the chain holding it
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> chains;
  std::unordered_map<std::uint32_t, std::string> chainPaths;
  std::map<std::uint32_t, DirectoryData> directories;
  std::size_t directoryBytes = 0;
};

struct Volume::State {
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
  std::uint32_t nextPretend = 0x10000;
  std::uint32_t allocated = 0;  // clusters taken by the plan so far
  std::set<std::uint64_t> createdByPlan;  // entry positions made by this plan

  std::uint64_t ClusterPosition(std::uint32_t c) const {
    return (static_cast<std::uint64_t>(boot.dataStart) +
            static_cast<std::uint64_t>(c - 2) * boot.sectorsPerCluster) *
           kSectorBytes;
  }
  std::uint64_t RootPosition() const {
    return static_cast<std::uint64_t>(boot.rootStart) * kSectorBytes;
  }

  // Chains: checked, cached, owners recorded. expected: the clusters a
  // file's size needs, or -1 for a folder (bounded by the largest folder).
  Error WalkChain(std::uint32_t first, const std::string& path, long long expected,
                  const std::vector<std::uint32_t>** out);
  Error LoadDirectory(const Entry& folder, DirectoryData** out);
  // The entry of a path, and the folder holding it (the root for the root).
  Error Resolve(std::string_view path, Entry* out, Entry* parent);
  void ParseEntries(const DirectoryData& dir, const std::string& folderPath,
                    std::vector<Entry>* out) const;
  // The first entry of dir that name matches (as MSX-DOS matches names).
  bool FindEntry(const DirectoryData& dir, const std::string& folderPath, std::string_view name,
                 Entry* out) const;
  // Where the entry at offset of dir's bytes lies in the volume.
  std::uint64_t EntryPosition(const DirectoryData& dir, std::size_t offset) const;
  Error WriteDirectorySector(const DirectoryData& dir, std::size_t offset);
  Error Allocate(std::uint32_t n, std::uint32_t owner, const std::string& path,
                 std::vector<std::uint32_t>* out);
  void Free(std::uint32_t first);
  Error PutOne(const PutItem& item, const PutOptions& options);
  Error WriteData(const PutItem& item, const std::vector<std::uint32_t>& clusters);
  Error PrepareWrites();  // the FAT copies made one and the dirty flag cleared
};

constexpr std::uint32_t kMaxDirectoryBytes = 65536 * kEntryBytes;
constexpr std::uint32_t kPieceBytes = 4u << 20;  // the largest single read or write of data

std::string JoinPath(const std::string& folder, const std::string& name);
// The parts of a volume path: split on '/' and '\\' (never on a Shift JIS
// trail byte), empty parts dropped.
std::vector<std::string_view> SplitPath(std::string_view path);
Entry EntryFromBytes(const std::uint8_t* p, const std::string& folderPath);
void EntryToBytes(const Entry& e, std::uint8_t* p);

}  // namespace velk::fat
