// New FAT volumes: the geometry for a size (as Nextor's FDISK lays out its
// volumes, or as openMSX's diskmanipulator lays out Sunrise IDE partitions),
// the boot sector of each form, and the quick format that writes the boot
// sector, the FATs and the root directory and leaves the data area alone.
#pragma once

#include <cstdint>
#include <string>

#include "fat/boot_sector.h"
#include "fat/directory.h"
#include "fat/storage.h"

namespace velk::fat {

constexpr std::uint32_t kMaxFat12Clusters = 4084;   // never the 4,085-4,095 band
constexpr std::uint32_t kMinFat16Clusters = 4096;
constexpr std::uint32_t kMaxFat16Clusters = 65524;
// The largest partition a Nextor volume covers: 4 GiB.
constexpr std::uint32_t kMaxVolumeSectors = 8388608;
// FAT12 up to 32 MiB; above it FAT16.
constexpr std::uint32_t kMaxFat12VolumeSectors = 65536;

// Which boot sector a new volume gets.
enum class BootStyle : std::uint8_t {
  Nextor,   // EB FE 90 "NEXTOR20": the MSX-DOS 2.20 form for FAT12, the extended block for FAT16
  OpenMsx,  // EB FE 90 "NMS 2.0P": the MSX-DOS 2.20 form without label or type text
};

struct Geometry {
  FatType type = FatType::Fat12;
  std::uint32_t totalSectors = 0;  // the volume's own count, never more than its partition
  std::uint8_t sectorsPerCluster = 1;
  std::uint16_t reservedSectors = 1;
  std::uint8_t fatCount = 2;
  std::uint16_t rootEntries = 0;
  std::uint16_t sectorsPerFat = 0;
  std::uint8_t media = 0xF0;
  std::uint16_t sectorsPerTrack = 63;
  std::uint16_t heads = 255;
  std::uint32_t hiddenSectors = 0;  // the partition's start in the disk (openMSX: its own value)
  std::uint32_t clusters = 0;  // data clusters, numbered 2 .. clusters + 1

  std::uint32_t RootSectors() const { return rootEntries * 32u / kSectorBytes; }
  std::uint32_t DataStart() const {
    return reservedSectors + static_cast<std::uint32_t>(fatCount) * sectorsPerFat + RootSectors();
  }
};

// The type a partition of `sectors` gets by its size: FAT12 up to 32 MiB.
FatType TypeForSize(std::uint32_t sectors);

// Nextor FDISK's layout of a partition of `sectors` (the type by the size,
// or the one asked for): 1 reserved sector (or `reserved`), 2 FATs, media
// F0. FAT12 (in the MSX-DOS 2.20 form, whose 16-bit count stops the volume
// at 65,535 sectors): 112 root entries, at most 4,084 clusters and 12 sectors per FAT,
// at most 1,021 clusters and 3 sectors per FAT up to 16 MiB, the smallest
// cluster that fits. FAT16: 512 root entries, 4 sectors per cluster up to
// 128 MiB and twice as many at each doubling of the size up to 4 GiB, at
// least 4,096 and at most 65,524 clusters (the volume stops short of the
// partition where the clusters would be more). Invalid with why when no
// layout of that type fits the size.
Error NextorGeometry(std::uint32_t sectors, TypeOverride type, Geometry* out,
                     std::uint16_t reserved = 1);

// openMSX's diskmanipulator layout of a Sunrise IDE partition of `sectors`
// (at least 720 and at most 65,535 sectors are asked): the same fields as it
// writes for that size. *partitionSectors is the partition the volume needs:
// the size asked, or 720 below 720, or 1,440 from 721 to 1,439 (a 720 KiB
// floppy's media byte, F9, tells MSX-DOS 1 that the volume has 1,440). Where
// that layout's FAT cannot hold all its clusters the volume stops where it can.
Geometry OpenMsxGeometry(std::uint32_t sectors, std::uint32_t* partitionSectors);

struct BootFields {
  std::string oemName;  // 8 bytes; empty: the style's own
  std::uint32_t serial = 0;
  // Nextor's forms; space-padded. "NO NAME" unless set: FDISK's own
  // "NEXTOR 2.0" holds a dot, which no FAT label may.
  std::uint8_t label[11];
  BootFields();
};

// The 512 bytes of the boot sector.
void MakeBootSector(const Geometry& g, BootStyle style, const BootFields& fields,
                    std::uint8_t out[kSectorBytes]);

struct FormatOptions {
  // The storage holds zeros where the volume's system area lies (a new file):
  // sectors that stay zero are not written, so that a sparse file stays so.
  bool zeroed = false;
  // A volume label entry in the root directory (11 bytes), or none.
  bool labelEntry = false;
  std::uint8_t label[11] = {};
  Stamp stamp;  // the label entry's time
};

// The quick format: the root directory, every FAT copy (media byte and
// FF fill, the rest free), then the boot sector, with a flush after the
// root and after the FATs; the data area is left alone. The boot sector's
// write is left for the caller's flush. Transfer when a write or flush fails.
Error WriteVolume(Storage& storage, const Geometry& g, const std::uint8_t boot[kSectorBytes],
                  const FormatOptions& options);

}  // namespace velk::fat
