// The check of a whole volume by the MSX rules: the BPB, the FAT type, the
// FAT copies, every chain and every folder, and the clusters nothing
// references. It runs on the volume's walk, told to go on past each fault,
// and reports every fault it meets, each once. And the repair of what is
// safe to mend.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat/boot_sector.h"
#include "fat/storage.h"

namespace velk::fat {

// The kinds of finding, as the tool's JSON names them.
namespace finding {
inline constexpr char kBpb[] = "bpb";
inline constexpr char kFatCopies[] = "fat-copies";
inline constexpr char kLoop[] = "chain-loop";
inline constexpr char kOutOfRange[] = "link-out-of-range";
inline constexpr char kToFree[] = "link-to-free";
inline constexpr char kReserved[] = "reserved-value";
inline constexpr char kShared[] = "shared-cluster";
inline constexpr char kLong[] = "chain-too-long";
inline constexpr char kShort[] = "chain-too-short";
inline constexpr char kLost[] = "lost-clusters";
inline constexpr char kDirectoryLoop[] = "directory-loop";
inline constexpr char kDot[] = "dot-entry";
inline constexpr char kDotDot[] = "dotdot-entry";
inline constexpr char kDuplicate[] = "duplicate-name";
inline constexpr char kBadName[] = "bad-name";
inline constexpr char kEntryToFree[] = "entry-to-free";
}  // namespace finding

struct Finding {
  const char* kind = "";
  std::string path;          // in the volume, CP932 bytes; "/" for the volume itself
  std::uint32_t cluster = 0;  // the cluster concerned, 0 when none
  std::string text;          // English, names as CP932 bytes
};

enum class Copies : std::uint8_t {
  Single,    // one FAT
  Equal,
  Snapshot,  // they differ and the dirty flag is set: MSX-DOS 2's undelete snapshot
  Differ,    // they differ without the flag: damage
};

// A chain longer than its file: keep `keep` clusters, free the rest.
struct Cut {
  std::vector<std::uint32_t> chain;
  std::size_t keep = 0;
};

struct CheckReport {
  bool bootHolds = false;  // false: a bpb finding, and nothing else was checked
  BootSector boot;
  TypeDecision type;
  FatType pcType = FatType::Fat12;  // what PC tools read: FAT12 below 4,085 clusters
  Copies copies = Copies::Single;
  std::uint32_t files = 0;
  std::uint32_t folders = 0;
  std::vector<Finding> findings;
  // What a repair may mend.
  std::vector<std::uint32_t> lost;
  std::vector<Cut> cuts;

  bool Clean() const { return findings.empty(); }
};

// Reads the volume and fills *report. Transfer when a read fails; a damaged
// volume is findings, not an error.
Error CheckVolume(Storage& storage, TypeOverride type, CheckReport* report);

struct RepairReport {
  bool copiesMade = false;   // the first FAT copied over the others
  bool dirtyCleared = false;
  std::uint32_t lostFreed = 0;
  std::uint32_t chainsCut = 0;
  std::uint32_t clustersCut = 0;

  bool Wrote() const { return copiesMade || dirtyCleared || lostFreed > 0 || chainsCut > 0; }
};

// Mends what the report allows and nothing else: differing FAT copies (the
// first holds) and the dirty flag, lost clusters freed, chains cut to their
// files' sizes. Where the FAT is written while the copies differ, the first
// is copied over the others first and the flag cleared, as every write does.
// Nothing is written when the report asks for none of these; a flush after
// each step (the copies, the chains' new ends, the clusters freed).
Error RepairVolume(Storage& storage, TypeOverride type, const CheckReport& report,
                   RepairReport* done);

}  // namespace velk::fat
