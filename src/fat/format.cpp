// Geometry, boot sectors and the quick format of new volumes.
#include "fat/format.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/byte_layout.h"

namespace velk::fat {

namespace {

// Works out the layout of a new FAT12 or FAT16 volume from its sector count, builds its boot
// sector and writes the empty file system. NextorGeometry picks the type and tries cluster sizes
// until the FAT and the cluster limits agree, while OpenMsxGeometry takes its values from a ladder
// of sizes. Both end in Settle, which fixes the cluster count and cuts the volume short where its
// FAT or type allows no more. The Geometry then goes to MakeBootSector, and WriteVolume puts down
// the root, the FATs and last the boot sector.
constexpr std::uint32_t kFat12Limit16MiB = 32768;  // sectors: the MSX-DOS 1 bootable range
// One below the 1,022 clusters that three FAT sectors can number.
constexpr std::uint32_t kMaxClustersSmall = 1021;
constexpr std::uint16_t kMaxFatSmall = 3;
// Twelve sectors hold 4,096 twelve-bit entries, enough for 4,094 clusters.
constexpr std::uint16_t kMaxFat12FatSectors = 12;
// 256 sectors hold 65,536 sixteen-bit entries, the whole range of a 16-bit number.
constexpr std::uint16_t kMaxFat16Sectors = 256;
constexpr std::uint16_t kNextorRoot12 = 112;
constexpr std::uint16_t kNextorRoot16 = 512;
// With 512-byte sectors this makes clusters of 64 KiB.
constexpr std::uint8_t kMaxSectorsPerCluster = 128;

// Clusters a FAT of `sectors` sectors can number, entries 0 and 1 aside.
std::uint32_t FatCapacity(FatType type, std::uint32_t sectors) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(sectors) * kSectorBytes;
  // One FAT12 sector gives 512 * 2 / 3 = 341 whole entries, so 339 clusters. An entry that would
  // be cut off at the end is not counted.
  const std::uint64_t entries = type == FatType::Fat12 ? bytes * 2 / 3 : bytes / 2;
  return entries > 2 ? static_cast<std::uint32_t>(entries - 2) : 0;
}

// Clusters of a volume of `sectors` with the system area of g.
std::uint32_t ClustersOf(const Geometry& g, std::uint32_t sectors) {
  const std::uint32_t data = g.DataStart();
  // The test keeps the unsigned subtraction from wrapping when the system area alone fills the
  // volume; a last partial cluster is dropped.
  return sectors > data ? (sectors - data) / g.sectorsPerCluster : 0;
}

// The smallest FAT that numbers every cluster of g over `sectors` (at most
// maxClusters of them: the volume stops there), at most maxFat sectors;
// false when none does.
bool FitFat(Geometry* g, std::uint32_t sectors, std::uint16_t maxFat,
            std::uint32_t maxClusters = 0xFFFFFFFFu) {
  // Each added FAT sector raises the capacity and also moves the data start, so the cluster count
  // is worked out anew each time. The size tried last stays in g, even on failure.
  for (std::uint16_t spf = 1; spf <= maxFat; ++spf) {
    g->sectorsPerFat = spf;
    if (std::min(ClustersOf(*g, sectors), maxClusters) <= FatCapacity(g->type, spf)) return true;
  }
  return false;
}

// The volume stops where its clusters would exceed `maxClusters`.
void Settle(Geometry* g, std::uint32_t sectors, std::uint32_t maxClusters) {
  const std::uint32_t clusters = ClustersOf(*g, sectors);
  if (clusters > maxClusters) {
    // 64-bit arithmetic, so the product of clusters and cluster size cannot overflow before it is
    // narrowed.
    const std::uint64_t end =
        g->DataStart() + static_cast<std::uint64_t>(maxClusters) * g->sectorsPerCluster;
    g->totalSectors = static_cast<std::uint32_t>(end);
    g->clusters = maxClusters;
  } else {
    g->totalSectors = sectors;
    g->clusters = clusters;
  }
}

Error TooSmall(const char* type, std::uint32_t sectors) {
  return Fail(ErrorKind::Invalid, std::string("a ") + type + " volume does not fit " +
                                      std::to_string(sectors) + " sectors");
}

Error Fat12Geometry(std::uint32_t sectors, std::uint16_t reserved, Geometry* out) {
  // The MSX-DOS 2.20 form has the 16-bit sector count alone: a partition of
  // 32 MiB gets a volume one sector shorter.
  if (sectors > kMaxFat12VolumeSectors)
    return Fail(ErrorKind::Invalid, "FAT12 in the MSX-DOS 2.20 form covers at most 32 MiB "
                                    "(65,535 sectors), not " + std::to_string(sectors));
  // 65,536 sectors pass the check above and become 65,535 here, the most a 16-bit count can hold.
  sectors = std::min<std::uint32_t>(sectors, 0xFFFF);
  // Up to 16 MiB the FAT is held to three sectors and the clusters to 1,021, at the price of
  // larger clusters.
  const bool small = sectors <= kFat12Limit16MiB;
  const std::uint32_t maxClusters = small ? kMaxClustersSmall : kMaxFat12Clusters;
  const std::uint16_t maxFat = small ? kMaxFatSmall : kMaxFat12FatSectors;
  Geometry g;
  g.type = FatType::Fat12;
  g.reservedSectors = reserved;
  g.rootEntries = kNextorRoot12;
  // The smallest cluster that meets both limits wins. With a small system area, 20,000 sectors at
  // 16 per cluster make about 1,250 clusters, too many for three FAT sectors; at 32 they make
  // about 625, which fit.
  for (std::uint32_t spc = 1; spc <= kMaxSectorsPerCluster; spc *= 2) {
    g.sectorsPerCluster = static_cast<std::uint8_t>(spc);
    if (!FitFat(&g, sectors, maxFat)) continue;
    const std::uint32_t clusters = ClustersOf(g, sectors);
    if (clusters == 0) break;  // larger clusters only leave fewer
    // FitFat alone is not enough: exactly 1,022 clusters fit three FAT sectors but pass the limit
    // of 1,021.
    if (clusters > maxClusters) continue;
    Settle(&g, sectors, maxClusters);
    *out = g;
    return {};
  }
  // g still holds the last attempt, which tells a volume with no room for one cluster from one
  // with too many clusters at every size.
  if (ClustersOf(g, sectors) == 0) return TooSmall("FAT12", sectors);
  return Fail(ErrorKind::Invalid, "FAT12 cannot cover " + std::to_string(sectors) +
                                      " sectors in " + std::to_string(maxClusters) +
                                      " clusters of at most 64 KiB");
}

// Four sectors per cluster up to 262,144 sectors, then double for each doubling of the volume:
// 1,000,000 sectors get 16. The growth stops at 128.
std::uint8_t Fat16ClusterFor(std::uint32_t sectors) {
  std::uint32_t spc = 4;
  for (std::uint32_t limit = 262144; sectors > limit && spc < kMaxSectorsPerCluster; limit *= 2)
    spc *= 2;
  return static_cast<std::uint8_t>(spc);
}

Error Fat16Geometry(std::uint32_t sectors, std::uint16_t reserved, Geometry* out) {
  if (sectors > kMaxVolumeSectors)
    return Fail(ErrorKind::Invalid, "FAT16 holds at most 4 GiB (" +
                                        std::to_string(kMaxVolumeSectors) + " sectors), not " +
                                        std::to_string(sectors));
  Geometry g;
  g.type = FatType::Fat16;
  g.reservedSectors = reserved;
  g.rootEntries = kNextorRoot16;
  // The size's cluster, smaller where that leaves fewer clusters than FAT16 needs.
  for (std::uint32_t spc = Fat16ClusterFor(sectors); spc >= 1; spc /= 2) {
    g.sectorsPerCluster = static_cast<std::uint8_t>(spc);
    // Unlike FAT12, too many clusters do not rule a size out: the limit passed here lets the fit
    // succeed, and Settle then shortens the volume.
    if (!FitFat(&g, sectors, kMaxFat16Sectors, kMaxFat16Clusters)) continue;
    Settle(&g, sectors, kMaxFat16Clusters);
    if (g.clusters >= kMinFat16Clusters) {
      *out = g;
      return {};
    }
  }
  return Fail(ErrorKind::Invalid, "FAT16 needs at least " + std::to_string(kMinFat16Clusters) +
                                      " clusters, more than " + std::to_string(sectors) +
                                      " sectors hold");
}

// Pads with spaces and cuts text longer than the field; no terminator is written.
void Put(std::uint8_t* at, const std::string& text, std::size_t width) {
  std::memset(at, ' ', width);
  std::memcpy(at, text.data(), std::min(text.size(), width));
}

}  // namespace

BootFields::BootFields() { std::memcpy(label, "NO NAME    ", sizeof label); }

FatType TypeForSize(std::uint32_t sectors) {
  return sectors <= kMaxFat12VolumeSectors ? FatType::Fat12 : FatType::Fat16;
}

Error NextorGeometry(std::uint32_t sectors, TypeOverride type, Geometry* out,
                     std::uint16_t reserved) {
  // Without an explicit FAT12 or FAT16 override, the size decides.
  const FatType chosen = type == TypeOverride::Fat12   ? FatType::Fat12
                         : type == TypeOverride::Fat16 ? FatType::Fat16
                                                       : TypeForSize(sectors);
  return chosen == FatType::Fat12 ? Fat12Geometry(sectors, reserved, out)
                                  : Fat16Geometry(sectors, reserved, out);
}

// Sizes up to 720 and up to 1,440 sectors are rounded up to those two disk formats, and larger
// ones keep their count. The values set first serve the 4,128 to 8,212 range unchanged; the other
// branches override what differs.
Geometry OpenMsxGeometry(std::uint32_t sectors, std::uint32_t* partitionSectors) {
  Geometry g;
  g.type = FatType::Fat12;
  g.sectorsPerCluster = 2;
  g.sectorsPerTrack = 9;
  g.heads = 2;
  g.hiddenSectors = 1;
  g.rootEntries = 256;
  g.sectorsPerFat = 12;
  std::uint32_t n = sectors;
  if (n <= 720) {
    n = 720;
    g.media = 0xF8;
    g.heads = 1;
    g.rootEntries = 112;
    g.sectorsPerFat = 2;
  } else if (n <= 1440) {
    n = 1440;
    g.media = 0xF9;
    g.rootEntries = 112;
    g.sectorsPerFat = 3;
  } else if (n <= 2880) {
    g.rootEntries = 112;
    g.sectorsPerFat = 5;
  } else if (n < 4128) {
    g.rootEntries = 224;
    g.sectorsPerFat = 6;
  } else if (n <= 8212) {
  } else if (n <= 16388) {
    g.sectorsPerCluster = 4;
  } else if (n <= 32732) {
    g.sectorsPerCluster = 8;
  } else {
    g.sectorsPerCluster = 16;
    g.heads = 32;
    g.hiddenSectors = 16;
  }
  *partitionSectors = n;
  // The fixed FAT may number fewer clusters than the partition has room for. Twelve FAT sectors
  // allow 4,094 clusters, so at 16 sectors each the data area ends after 65,504 sectors, while
  // *partitionSectors keeps the full size.
  Settle(&g, n, FatCapacity(g.type, g.sectorsPerFat));
  return g;
}

void MakeBootSector(const Geometry& g, BootStyle style, const BootFields& f,
                    std::uint8_t s[kSectorBytes]) {
  std::memset(s, 0, kSectorBytes);
  // As x86 code this is a short jump to itself followed by a NOP.
  s[0] = 0xEB;
  s[1] = 0xFE;
  s[2] = 0x90;
  Put(s + 3, f.oemName.empty() ? (style == BootStyle::Nextor ? "NEXTOR20" : "NMS 2.0P") : f.oemName,
      8);
  WriteLe16(s + 11, kSectorBytes);
  s[13] = g.sectorsPerCluster;
  WriteLe16(s + 14, g.reservedSectors);
  s[16] = g.fatCount;
  WriteLe16(s + 17, g.rootEntries);
  const bool small = g.totalSectors <= 0xFFFF;
  // A count above 65,535 does not fit this field; 0 here sends the reader to the 32-bit count,
  // which only the FAT16 branch writes.
  WriteLe16(s + 19, small ? static_cast<std::uint16_t>(g.totalSectors) : 0);
  s[21] = g.media;
  WriteLe16(s + 22, g.sectorsPerFat);
  WriteLe16(s + 24, g.sectorsPerTrack);
  WriteLe16(s + 26, g.heads);
  std::size_t code;
  if (g.type == FatType::Fat16) {
    // The extended block: 32-bit hidden and sector counts, drive, dirty byte, 0x29.
    WriteLe32(s + 0x1C, g.hiddenSectors);
    WriteLe32(s + 0x20, small ? 0 : g.totalSectors);
    s[0x24] = 0x80;
    s[0x26] = 0x29;
    WriteLe32(s + 0x27, f.serial);
    std::memcpy(s + 0x2B, f.label, sizeof f.label);
    Put(s + 0x36, "FAT16", 8);
    code = 0x3E;
  } else {
    // The MSX-DOS 2.20 form: a 16-bit hidden count, the Z80 jump to the boot
    // code, "VOL_ID", the dirty flag (clear) and the serial.
    WriteLe16(s + 0x1C, g.hiddenSectors <= 0xFFFF ? static_cast<std::uint16_t>(g.hiddenSectors)
                                                  : 0);
    // The code must start past the fields before it: the Nextor style has a label and type text up
    // to 0x3D, while the other ends with the serial at 0x2A.
    code = style == BootStyle::Nextor ? 0x3E : 0x30;
    s[0x1E] = 0x18;  // JR to the boot code
    // JR counts from the byte after the instruction, 0x20, so code at 0x3E needs 0x1E and code at
    // 0x30 needs 0x10.
    s[0x1F] = static_cast<std::uint8_t>(code - 0x20);
    std::memcpy(s + 0x20, "VOL_ID", 6);
    WriteLe32(s + 0x27, f.serial);
    if (style == BootStyle::Nextor) {
      std::memcpy(s + 0x2B, f.label, sizeof f.label);
      Put(s + 0x36, "FAT12", 8);
    }
  }
  // The boot code returns at once: the disk does not start a system of its
  // own, the MSX boots from its other drives or into BASIC.
  s[code] = 0xC9;  // RET
  s[510] = 0x55;
  s[511] = 0xAA;
}

Error WriteVolume(Storage& storage, const Geometry& g, const std::uint8_t boot[kSectorBytes],
                  const FormatOptions& options) {
  constexpr std::uint32_t kChunkSectors = 64;  // 32 KiB: one request of the device
  std::vector<std::uint8_t> zeros(kChunkSectors * kSectorBytes, 0);
  auto failed = [](const char* what) {
    return Fail(ErrorKind::Transfer, std::string("writing the ") + what + " failed");
  };
  // Sectors [first, first + count) as zeros, but for `head`, which goes at first.
  auto writeRun = [&](std::uint32_t first, std::uint32_t count,
                      const std::uint8_t* head) -> bool {
    if (head != nullptr) {
      if (!storage.Write(static_cast<std::uint64_t>(first) * kSectorBytes, head, kSectorBytes))
        return false;
      ++first;
      --count;
    }
    if (options.zeroed) return true;
    while (count > 0) {
      const std::uint32_t n = std::min(count, kChunkSectors);
      if (!storage.Write(static_cast<std::uint64_t>(first) * kSectorBytes, zeros.data(),
                         n * kSectorBytes))
        return false;
      first += n;
      count -= n;
    }
    return true;
  };

  const std::uint32_t rootStart =
      g.reservedSectors + static_cast<std::uint32_t>(g.fatCount) * g.sectorsPerFat;
  std::uint8_t first[kSectorBytes] = {};
  if (options.labelEntry) {
    std::memcpy(first, options.label, 11);
    first[11] = kVolumeLabel;
    WriteLe16(first + 22, options.stamp.time);
    WriteLe16(first + 24, options.stamp.date);
  }
  if (!writeRun(rootStart, g.RootSectors(), options.labelEntry || !options.zeroed ? first : nullptr))
    return failed("root directory");
  // The old entries are gone before the FAT frees their chains, and the FAT
  // holds before the boot sector says what the volume is.
  if (!storage.Flush()) return Fail(ErrorKind::Transfer, "flushing the root directory failed");

  std::uint8_t fatHead[kSectorBytes] = {};
  fatHead[0] = g.media;
  fatHead[1] = 0xFF;
  fatHead[2] = 0xFF;
  if (g.type == FatType::Fat16) fatHead[3] = 0xFF;
  for (std::uint32_t copy = 0; copy < g.fatCount; ++copy) {
    if (!writeRun(g.reservedSectors + copy * g.sectorsPerFat, g.sectorsPerFat, fatHead))
      return failed("FAT");
  }
  if (!storage.Flush()) return Fail(ErrorKind::Transfer, "flushing the FAT failed");
  if (!storage.Write(0, boot, kSectorBytes)) return failed("boot sector");
  return {};
}

}  // namespace velk::fat
