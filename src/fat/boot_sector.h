// The boot sector of a FAT volume: its BPB, checked against itself and the
// volume's size, the FAT type by the MSX rule, its label and type, and
// whether bytes about to be written over a volume are one that fits it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fat/storage.h"

namespace velk::fat {

constexpr std::uint32_t kSectorBytes = 512;

enum class FatType : std::uint8_t { Fat12, Fat16 };

// The media bytes of MSX and PC volumes: F0 and F8 to FF.
inline bool IsKnownMedia(std::uint8_t media) { return media == 0xF0 || media >= 0xF8; }

// Which rule chose the type.
enum class TypeRule : std::uint8_t {
  Fat12Count,     // 4,084 clusters or fewer
  Fat16Count,     // 4,096 clusters or more
  Fat16Text,      // 4,085-4,095 clusters and "FAT16" at 0x36
  Fat12NoText,    // 4,085-4,095 clusters without "FAT16" at 0x36
  Forced12,       // --fat12
  Forced16,       // --fat16
};

enum class TypeOverride : std::uint8_t { None, Fat12, Fat16 };

struct TypeDecision {
  FatType type = FatType::Fat12;
  TypeRule rule = TypeRule::Fat12Count;
  std::uint32_t clusters = 0;
};

const char* TypeName(FatType type);  // "FAT12", "FAT16"
// A short English text for the rule, e.g. "4,085 to 4,095 clusters without FAT16 at 0x36".
const char* RuleText(TypeRule rule);

// The MSX rule over a cluster count and whether the text at 0x36 begins "FAT16".
TypeDecision DecideType(std::uint32_t clusters, bool fat16Text,
                        TypeOverride override = TypeOverride::None);

// Where the dirty flag of the undelete snapshot lives in this boot sector's form.
enum class BootForm : std::uint8_t {
  Plain,     // neither form: no flag
  VolId,     // MSX-DOS 2.20: "VOL_ID" at 0x20, the flag at 0x26
  Extended,  // 0x29 at 0x26: the flag is the reserved byte at 0x25
};

struct BootSector {
  std::uint8_t sectorsPerCluster = 0;
  std::uint16_t reservedSectors = 0;
  std::uint8_t fatCount = 0;
  std::uint16_t rootEntries = 0;
  std::uint32_t totalSectors = 0;  // the 16-bit count, or the 32-bit one when that is 0
  std::uint8_t media = 0;
  std::uint16_t sectorsPerFat = 0;
  bool fat16Text = false;  // the text at 0x36 begins "FAT16"
  BootForm form = BootForm::Plain;
  std::uint8_t dirtyFlag = 0;  // the flag's byte (0 with BootForm::Plain)

  // Derived, in sectors from the volume's start.
  std::uint32_t fatStart = 0;
  std::uint32_t rootStart = 0;
  std::uint32_t rootSectors = 0;
  std::uint32_t dataStart = 0;
  std::uint32_t clusters = 0;  // data clusters, numbered 2 .. clusters + 1

  std::uint32_t ClusterBytes() const { return sectorsPerCluster * kSectorBytes; }
  int DirtyFlagOffset() const;  // -1 for BootForm::Plain
};

// Parses and checks sector (512 bytes) of a volume of volumeBytes bytes:
// 512-byte sectors, a power-of-two cluster size, FATs, root and data inside
// the volume, FATs large enough for the clusters of the type chosen.
// Damaged with the field named when the BPB does not hold; Fat32 for a
// FAT32 BPB (no root entries, a 32-bit FAT size), which is no damage.
Error ReadBootSector(const std::uint8_t* sector, std::uint64_t volumeBytes, BootSector* out,
                     TypeOverride override = TypeOverride::None);

// The sector count a BPB gives: the 16-bit count, or the 32-bit one of the
// extended form when that is 0 (0 when neither is there).
std::uint32_t BpbSectorCount(const std::uint8_t* sector);

// Whether a floppy's BPB is one at all, by what MSX-DOS 1 disks hold where
// it should be (boot code, a text run over it, a loader's sector count):
// Damaged naming the first field that cannot be a BPB's (bytes per sector
// not 512, a cluster of no power of two, no FAT, no root entries, sectors
// per FAT of 0 or over 15, a sector count below the system area).
Error CheckBpbUsable(const std::uint8_t* sector);

// The floppy layouts MSX-DOS 1 takes from the media byte (the FAT's first
// byte), as it never reads the BPB: F8 one side and F9 two sides, 9 sectors
// a track, 2 sectors a cluster, 1 reserved sector, 2 FATs of 2 (F8) or 3
// (F9) sectors, 112 root entries, 720 or 1,440 sectors.
constexpr std::uint8_t kMediaSingleSided = 0xF8;
constexpr std::uint8_t kMediaDoubleSided = 0xF9;
// The BPB area with the fields after it: bytes 11 to 0x3D of a boot sector.
constexpr std::uint32_t kBpbAreaStart = 11;
constexpr std::uint32_t kBpbAreaEnd = 0x3E;
// That layout's volume size in bytes; 0 for any other media byte.
std::uint64_t MediaLayoutBytes(std::uint8_t media);
// Writes the BPB of that layout into sector's bytes 11 to 0x3D (the rest of
// that area zero: no label, type text or dirty flag); false for any other
// media byte, sector unchanged.
bool WriteMediaBpb(std::uint8_t media, std::uint8_t* sector);

// The type decision over a boot sector and the volume size, for a listing:
// false when the BPB does not hold (*why says what, when given).
bool DecideBootType(const std::uint8_t* sector, std::uint64_t volumeBytes, TypeDecision* out,
                    Error* why = nullptr);

// The volume label and file-system type of a boot sector's extended record
// (signature 0x29, after the BPB of FAT12/16 or the longer one of FAT32),
// as their bytes (CP932) with trailing spaces and zeros trimmed; none when
// blank, both none without the signature. sector: 512 bytes.
struct VolumeNames {
  std::optional<std::string> label;
  std::optional<std::string> fsType;
};
VolumeNames ReadVolumeNames(const std::uint8_t* sector);

// Whether bytes begin with the boot sector of a FAT volume that a volume of a
// given size can hold: the few BPB fields looked at before a volume is
// overwritten with them. Not a parse of the volume: ReadBootSector is that.
enum class BootSectorProblem {
  None,
  Short,           // value: the bytes there are, fewer than 512
  BytesPerSector,  // value: the bytes per sector at offset 11, not 512
  Media,           // value: the media byte at offset 21, none of F0, F8 to FF
  NoSectors,       // the sector count (offset 19, or 32 when that is 0) is 0
  TooManySectors,  // value: the sector count; limit: the sectors the volume holds
};

struct BootSectorCheck {
  BootSectorProblem problem = BootSectorProblem::None;
  std::uint64_t value = 0;
  std::uint64_t limit = 0;
  std::uint64_t sectors = 0;  // the volume's sector count, once the fields before it hold
};

// bytes: the first `length` bytes of what would be written; volumeBytes: the
// size of the volume it would be written to.
BootSectorCheck CheckBootSector(const std::uint8_t* bytes, std::size_t length,
                                std::uint64_t volumeBytes);

}  // namespace velk::fat
