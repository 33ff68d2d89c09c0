// New volumes: openMSX's layouts as measured from its diskmanipulator,
// Nextor FDISK's rules over every size, the boot sectors of both forms as
// the layer reads them back, and the quick format's writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fat/check.h"
#include "fat/format.h"
#include "image/byte_layout.h"
#include "volume_fixture.h"

namespace velk::fat::testing {
namespace {

// What openMSX 18's `diskmanipulator create` wrote for a Sunrise IDE
// partition of each size (measured here): partition sectors, then the BPB.
struct OpenMsxRow {
  std::uint32_t asked;      // sectors asked (KiB x 2; 65,535 at most)
  std::uint32_t partition;  // the partition velk makes
  std::uint32_t total;      // the BPB's sector count
  std::uint8_t spc;
  std::uint16_t root, spf;
  std::uint8_t media;
  std::uint16_t heads, hidden;
};

TEST(Format, OpenMsxLayoutsAreTheOnesItWrites) {
  const OpenMsxRow rows[] = {
      {2, 720, 720, 2, 112, 2, 0xF8, 1, 1},          // openMSX makes 720 of anything smaller
      {720, 720, 720, 2, 112, 2, 0xF8, 1, 1},
      {1440, 1440, 1440, 2, 112, 3, 0xF9, 2, 1},
      {1442, 1442, 1442, 2, 112, 5, 0xF0, 2, 1},
      {2880, 2880, 2880, 2, 112, 5, 0xF0, 2, 1},
      {2882, 2882, 2882, 2, 224, 6, 0xF0, 2, 1},
      {4120, 4120, 4120, 2, 224, 6, 0xF0, 2, 1},
      {4128, 4128, 4128, 2, 256, 12, 0xF0, 2, 1},
      {8192, 8192, 8192, 2, 256, 12, 0xF0, 2, 1},
      {8212, 8212, 8212, 2, 256, 12, 0xF0, 2, 1},
      {8214, 8214, 8214, 4, 256, 12, 0xF0, 2, 1},
      {16384, 16384, 16384, 4, 256, 12, 0xF0, 2, 1},
      {16388, 16388, 16388, 4, 256, 12, 0xF0, 2, 1},
      {16390, 16390, 16390, 8, 256, 12, 0xF0, 2, 1},
      {32732, 32732, 32732, 8, 256, 12, 0xF0, 2, 1},
      {32734, 32734, 32734, 16, 256, 12, 0xF0, 32, 16},
      {65535, 65535, 65535, 16, 256, 12, 0xF0, 32, 16},
      // Where openMSX's volume would not fit its partition (it writes 1,440
      // sectors, media F9, into 722) the partition is made 1,440.
      {722, 1440, 1440, 2, 112, 3, 0xF9, 2, 1},
      {1438, 1440, 1440, 2, 112, 3, 0xF9, 2, 1},
      // Where its FAT of 6 sectors cannot number its clusters (openMSX
      // writes 2,049 clusters for 2,046 entries) the volume stops at 4,119.
      {4126, 4126, 4119, 2, 224, 6, 0xF0, 2, 1},
  };
  for (const OpenMsxRow& row : rows) {
    const std::string name = std::to_string(row.asked) + " sectors";
    std::uint32_t partition = 0;
    const Geometry g = OpenMsxGeometry(row.asked, &partition);
    EXPECT_EQ(partition, row.partition) << name;
    EXPECT_EQ(g.totalSectors, row.total) << name;
    EXPECT_EQ(g.sectorsPerCluster, row.spc) << name;
    EXPECT_EQ(g.rootEntries, row.root) << name;
    EXPECT_EQ(g.sectorsPerFat, row.spf) << name;
    EXPECT_EQ(g.media, row.media) << name;
    EXPECT_EQ(g.heads, row.heads) << name;
    EXPECT_EQ(g.hiddenSectors, row.hidden) << name;
    EXPECT_EQ(g.sectorsPerTrack, 9) << name;
    EXPECT_EQ(g.reservedSectors, 1) << name;
    EXPECT_EQ(g.fatCount, 2) << name;
  }
}

// Nextor's rules, over every size from 20 sectors to 64 MiB by 1 KiB and
// on to 4 GiB by 1 MiB: the type by the size; FAT12 never in the band PC
// tools read otherwise, FAT16 never below 4,096 clusters; every cluster
// numbered by the FAT; the volume inside its partition.
TEST(Format, NextorRulesHoldForEverySize) {
  auto checkOne = [](std::uint32_t sectors) {
    Geometry g;
    const Error e = NextorGeometry(sectors, TypeOverride::None, &g);
    if (sectors < 20) return;
    ASSERT_TRUE(e.ok()) << sectors << ": " << e.message;
    const std::string at = std::to_string(sectors) + " sectors";
    ASSERT_LE(g.totalSectors, sectors) << at;
    ASSERT_EQ(g.clusters, (g.totalSectors - g.DataStart()) / g.sectorsPerCluster) << at;
    const std::uint64_t entries = g.clusters + 2ull;
    const std::uint64_t fatBytes = g.type == FatType::Fat12 ? (entries * 3 + 1) / 2 : entries * 2;
    ASSERT_GE(g.sectorsPerFat * 512ull, fatBytes) << at;
    // And the smallest FAT that does: one sector less numbers fewer clusters
    // than the volume would then hold (a FAT16 volume stops at 65,524).
    if (g.sectorsPerFat > 1) {
      Geometry less = g;
      --less.sectorsPerFat;
      const std::uint32_t span = g.type == FatType::Fat12 ? std::min<std::uint32_t>(sectors, 65535) : sectors;
      const std::uint32_t clusters =
          std::min<std::uint32_t>((span - less.DataStart()) / less.sectorsPerCluster,
                                  g.type == FatType::Fat12 ? 0xFFFFFFFFu : 65524u);
      const std::uint64_t bytes = less.sectorsPerFat * 512ull;
      const std::uint64_t capacity = (g.type == FatType::Fat12 ? bytes * 2 / 3 : bytes / 2) - 2;
      ASSERT_GT(clusters, capacity) << at << ": a FAT of " << less.sectorsPerFat << " sectors numbers them all";
    }
    ASSERT_EQ(g.reservedSectors, 1) << at;
    ASSERT_EQ(g.fatCount, 2) << at;
    ASSERT_EQ(g.media, 0xF0) << at;
    if (sectors <= 65536) {
      ASSERT_EQ(g.type, FatType::Fat12) << at;
      ASSERT_EQ(g.rootEntries, 112) << at;
      ASSERT_LE(g.clusters, 4084u) << at;
      ASSERT_LE(g.sectorsPerFat, 12) << at;
      ASSERT_EQ(g.totalSectors, std::min<std::uint32_t>(sectors, 65535)) << at;
      if (sectors <= 32768) {
        ASSERT_LE(g.clusters, 1021u) << at;
        ASSERT_LE(g.sectorsPerFat, 3) << at;
      }
      // The smallest cluster that keeps within the limits.
      if (g.sectorsPerCluster > 1) {
        Geometry half = g;
        half.sectorsPerCluster /= 2;
        const std::uint32_t more = (g.totalSectors - g.DataStart()) / half.sectorsPerCluster;
        ASSERT_GT(more, sectors <= 32768 ? 1021u : 4084u) << at;
      }
    } else {
      ASSERT_EQ(g.type, FatType::Fat16) << at;
      ASSERT_EQ(g.rootEntries, 512) << at;
      ASSERT_GE(g.clusters, 4096u) << at;
      ASSERT_LE(g.clusters, 65524u) << at;
      ASSERT_LE(g.sectorsPerFat, 256) << at;
      std::uint32_t spc = 4;
      for (std::uint64_t limit = 262144; sectors > limit; limit *= 2) spc *= 2;
      ASSERT_EQ(g.sectorsPerCluster, spc) << at;
    }
  };
  for (std::uint32_t s = 0; s <= 131072; s += 2) checkOne(s);
  for (std::uint32_t s = 131072; s <= 8388608; s += 2048) checkOne(s);
  Geometry g;
  EXPECT_FALSE(NextorGeometry(8388610, TypeOverride::None, &g).ok()) << "beyond 4 GiB";
}

TEST(Format, ForcedTypesKeepTheirLimits) {
  struct Row {
    const char* row;
    std::uint32_t sectors;
    TypeOverride type;
    bool fits;
    std::uint32_t clusters = 0;  // when not 0: the clusters, and the sectors per cluster and FAT
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t sectorsPerFat = 0;
  } rows[] = {
      {"FAT16 on 8 MiB", 16384, TypeOverride::Fat16, true},
      {"FAT16 on 2 MiB: fewer than 4,096 clusters", 4096, TypeOverride::Fat16, false},
      {"FAT12 on 100 MiB: beyond the 16-bit count", 204800, TypeOverride::Fat12, false},
      {"FAT12 on 32 MiB", 65536, TypeOverride::Fat12, true},
      // 1 + 2 x 17 + 32 sectors, then 4,096 of 1 sector.
      {"FAT16 of exactly 4,096 clusters", 4163, TypeOverride::Fat16, true, 4096, 1, 17},
      {"one sector less: 4,095 clusters, too few", 4162, TypeOverride::Fat16, false},
      // 4 sectors per cluster; 4,350 clusters fill 17 FAT sectors exactly.
      {"FAT16 whose clusters fill its FAT exactly", 67 + 4350 * 4, TypeOverride::Fat16, true, 4350, 4, 17},
  };
  for (const Row& row : rows) {
    Geometry g;
    const Error e = NextorGeometry(row.sectors, row.type, &g);
    EXPECT_EQ(e.ok(), row.fits) << row.row << ": " << e.message;
    if (!e.ok()) continue;
    EXPECT_EQ(g.type, row.type == TypeOverride::Fat16 ? FatType::Fat16 : FatType::Fat12) << row.row;
    if (g.type == FatType::Fat16) {
      EXPECT_GE(g.clusters, 4096u) << row.row;
    }
    if (row.clusters != 0) {
      EXPECT_EQ(g.clusters, row.clusters) << row.row;
      EXPECT_EQ(g.sectorsPerCluster, row.sectorsPerCluster) << row.row;
      EXPECT_EQ(g.sectorsPerFat, row.sectorsPerFat) << row.row;
    }
  }
}

// A format of each form into a storage full of old bytes: the layer reads
// the new volume with the type and clusters planned, finds it empty and
// clean, and the data area keeps its old bytes.
TEST(Format, EveryFormReadsBackAsAnEmptyCleanVolume) {
  struct Row {
    const char* row;
    std::uint32_t sectors;
    BootStyle style;
    bool openMsx;
  } rows[] = {
      {"Nextor FAT12, 720 KiB", 1440, BootStyle::Nextor, false},
      {"Nextor FAT12, 32 MiB", 65536, BootStyle::Nextor, false},
      {"Nextor FAT16, 40 MiB", 81920, BootStyle::Nextor, false},
      {"openMSX, 2 MiB", 4096, BootStyle::OpenMsx, true},
      {"openMSX, 32 MiB", 65535, BootStyle::OpenMsx, true},
  };
  for (const Row& row : rows) {
    Geometry g;
    std::uint32_t partition = row.sectors;
    if (row.openMsx) {
      g = OpenMsxGeometry(row.sectors, &partition);
    } else {
      ASSERT_TRUE(NextorGeometry(row.sectors, TypeOverride::None, &g).ok()) << row.row;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(partition) * 512, 0xA5);
    BootFields fields;
    fields.serial = 0x12345678;
    std::uint8_t boot[512];
    MakeBootSector(g, row.style, fields, boot);
    FormatOptions options;
    options.labelEntry = true;
    std::memcpy(options.label, "MSX GAMES  ", 11);
    MemoryStorage storage(bytes);
    ASSERT_TRUE(WriteVolume(storage, g, boot, options).ok()) << row.row;
    const std::uint64_t dataAt = static_cast<std::uint64_t>(g.DataStart()) * 512;
    EXPECT_EQ(bytes[dataAt], 0xA5) << row.row << ": the data area was written";
    for (const auto& w : storage.writeLog) EXPECT_LE(w.at + w.n, dataAt) << row.row;

    BootSector read;
    ASSERT_TRUE(ReadBootSector(bytes.data(), bytes.size(), &read).ok()) << row.row;
    EXPECT_EQ(read.clusters, g.clusters) << row.row;
    EXPECT_EQ(DecideType(read.clusters, read.fat16Text).type, g.type) << row.row;
    EXPECT_EQ(read.dirtyFlag, 0) << row.row;
    EXPECT_EQ(ReadLe16(bytes.data() + 510), 0xAA55) << row.row;
    EXPECT_EQ(std::memcmp(bytes.data(), "\xEB\xFE\x90", 3), 0) << row.row;
    if (g.type == FatType::Fat12) {
      EXPECT_EQ(read.form, BootForm::VolId) << row.row;
      EXPECT_EQ(std::memcmp(bytes.data() + 0x36, row.openMsx ? "\0\0\0\0\0" : "FAT12", 5), 0)
          << row.row;
    } else {
      EXPECT_EQ(read.form, BootForm::Extended) << row.row;
      EXPECT_EQ(std::memcmp(bytes.data() + 0x36, "FAT16   ", 8), 0) << row.row;
      EXPECT_EQ(std::memcmp(bytes.data() + 0x2B, "NO NAME    ", 11), 0) << row.row;
    }
    CheckReport report;
    MemoryStorage again(bytes);
    ASSERT_TRUE(CheckVolume(again, TypeOverride::None, &report).ok()) << row.row;
    EXPECT_TRUE(report.Clean()) << row.row << ": " << report.findings.size() << " findings";
    EXPECT_EQ(report.files + report.folders, 0u) << row.row;
    std::unique_ptr<Volume> volume = OpenOk(again);
    ASSERT_TRUE(volume) << row.row;
    EXPECT_EQ(volume->FreeClusters(), std::min(g.clusters, g.type == FatType::Fat12 ? 0xFF5u : 0xFFF5u))
        << row.row;
  }
}

TEST(Format, AFreshFileGetsOnlyTheSectorsThatAreNotZero) {
  Geometry g;
  ASSERT_TRUE(NextorGeometry(81920, TypeOverride::None, &g).ok());
  std::vector<std::uint8_t> bytes(81920u * 512, 0);
  std::uint8_t boot[512];
  MakeBootSector(g, BootStyle::Nextor, BootFields{}, boot);
  FormatOptions options;
  options.zeroed = true;
  MemoryStorage storage(bytes);
  ASSERT_TRUE(WriteVolume(storage, g, boot, options).ok());
  // The first sector of each FAT and the boot sector, one write each.
  EXPECT_EQ(storage.writes, 3);
  EXPECT_EQ(bytes[512], 0xF0);
  EXPECT_EQ(bytes[512 + 3], 0xFF);
}

}  // namespace
}  // namespace velk::fat::testing
