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
#include "fat/directory.h"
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

// A chain the repair ends early, where what its entry may hold stops: a
// loop cut at the link that closes it, a link to a free or no cluster
// ended before it, a chain longer than its file ended at the file's size.
struct Cut {
  const char* kind = "";    // the finding it mends
  std::string what;         // what the repair does to the chain; empty when only the size changes
  std::string path;
  bool folder = false;
  std::uint64_t entry = 0;  // the entry's byte position in the volume
  std::vector<std::uint32_t> chain;  // the clusters the entry holds, as followed
  std::size_t keep = 0;     // the clusters it keeps; those past it are a lost chain
  bool endMark = false;     // the last kept cluster is given the end mark
  std::uint32_t size = 0;   // the file's size as stored
  std::uint32_t newSize = 0;  // and after the repair (smaller when its chain holds less)
};

// Clusters in use that no entry reaches, in the order their links go.
struct LostChain {
  std::vector<std::uint32_t> clusters;
  bool ends = false;  // the last holds the end mark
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
  std::vector<LostChain> lostChains;
  std::vector<Cut> cuts;
  // Free clusters that an entry or a link names: a repair never gives them
  // out, or that entry would run into what it makes.
  std::vector<std::uint32_t> named;

  bool Clean() const { return findings.empty(); }
};

// Reads the volume and fills *report. Transfer when a read fails, Fat32 for
// a FAT32 volume; a damaged volume is findings, not an error.
Error CheckVolume(Storage& storage, TypeOverride type, CheckReport* report);

struct RepairOptions {
  bool freeLost = false;  // lost chains freed instead of saved as files
  Stamp stamp;            // of the folder and files that hold saved chains
};

// One thing a repair did, to one entry ("/" for the volume).
struct Mended {
  std::string path;  // CP932 bytes
  std::string text;  // English, names as CP932 bytes
};

struct RepairReport {
  bool copiesMade = false;   // the first FAT copied over the others
  bool dirtyCleared = false;
  std::uint32_t chainsSaved = 0;  // lost chains now files in foundFolder
  std::uint32_t lostFreed = 0;    // clusters
  std::uint32_t chainsCut = 0;
  std::uint32_t sizesCut = 0;
  std::uint32_t lostLeft = 0;     // lost chains that could not be saved, left as they are
  std::uint32_t cutsLeft = 0;     // chains too long not cut: what lies past would be lost
  std::string foundFolder;        // "/FOUND.000"; empty when none was made
  std::vector<Mended> mended;     // in the order done

  bool Wrote() const {
    return copiesMade || dirtyCleared || chainsSaved > 0 || lostFreed > 0 || chainsCut > 0 ||
           sizesCut > 0;
  }
};

// Mends what the report allows and nothing else: differing FAT copies (the
// first holds) and the dirty flag; chains that end badly ended where their
// entry's data stops (a file's size cut to match); lost chains, and the
// tails cut off chains longer than their files, saved as files
// FOUND.NNN/FILEnnnn.CHK in the root (freed with freeLost). Where a cluster
// another entry's chain also reaches is concerned (a cross-link), and for a
// folder that holds itself, nothing is written. Where the FAT is written
// while the copies differ, the first is copied over the others first and the
// flag cleared, as every write does. The writes go in the order that a power
// loss cannot turn into lost data, a flush after each step that wrote: the
// new folder's clusters, with what it holds; the copies made one and the
// flag cleared; the sizes cut (an entry stops claiming clusters before they
// stop being its); the FAT, the first copy first; the new folder's entry in
// the root; the clusters freed. Nothing is written when nothing is to mend.
Error RepairVolume(Storage& storage, TypeOverride type, const CheckReport& report,
                   const RepairOptions& options, RepairReport* done);

}  // namespace velk::fat
