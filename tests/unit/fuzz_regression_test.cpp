// Cases that fuzzing the open path brought up, kept so that they stay fixed.
#include <cstdint>
#include <vector>

#include "test_support.h"

namespace velk::unit {
namespace {

using fake::Service;
using fixtures::MegaScsiImage;
using fixtures::MegaScsiLayout;

constexpr char kPath[] = "D:\\disks\\wrap.hdi";
constexpr std::uint64_t kFourGiB = 1ull << 32;

class FuzzRegressionTest : public FakePlatformTest {};

std::uint64_t SeekTarget(const fake::Call& call) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(call.high)) << 32) |
         static_cast<std::uint32_t>(call.distance);
}

// The root directory and MEGASCSI.TBL are positioned by the low 32 bits of
// sector × 512 alone, with a high half of 0: a sector of 8,388,608 or more is
// read where its position wraps, never beyond 4 GiB. (The open used to seek
// to the full 64-bit position, reading the bytes that the layout places there
// instead of those at the wrapped position.)
TEST_F(FuzzRegressionTest, RootDirectoryAndTablePositionsWrapAtFourGiB) {
  struct Row {
    const char* name;
    std::uint16_t reservedSectors;
    std::uint8_t fatCount;
    std::uint16_t sectorsPerFat;
    std::uint32_t rootSeek;
    std::uint32_t tableSeek;
    std::vector<PartitionRecord> partitions;  // what the wrapped position holds
  };
  const Row rows[] = {
      // Root directory at 124 + 128 x 65,535 = 8,388,604, four sectors long: the
      // table (cluster 2) at sector 8,388,608 is read from byte 0, the boot
      // sector: bytes 2-7 are 90 'M' 'E' 'G' 'A' 'S', bytes 18-23 00 00 00 00 FF FF.
      {"table at sector 8,388,608 is read from byte 0", 124, 128, 65535, 8388604u * 512, 0,
       {{0x904D45, 0x474153}, {0, 0xFFFF}}},
      {"table at sector 8,388,609 is read from byte 512", 125, 128, 65535, 8388605u * 512, 512,
       {{7, 7}, {9, 9}}},
      // 65,535 + 255 x 65,535 = 16,776,960: the root directory itself wraps; the
      // directory found there names cluster 3, sector 16,776,968.
      {"root directory at sector 16,776,960", 65535, 255, 65535,
       static_cast<std::uint32_t>(16776960ull * 512 - kFourGiB),
       static_cast<std::uint32_t>(16776968ull * 512 - kFourGiB), {{7, 7}, {9, 9}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake().Reset();
    MegaScsiLayout layout;
    layout.fileSize = 9ull << 30;
    layout.reservedSectors = row.reservedSectors;
    layout.fatCount = row.fatCount;
    layout.sectorsPerFat = row.sectorsPerFat;
    layout.entries = {{0, "MEGASCSITBL", 2, 32}};
    fixtures::Image image = MegaScsiImage(layout);
    const std::uint64_t fullRoot = static_cast<std::uint64_t>(layout.RootStart()) * 512;
    if (fullRoot >= kFourGiB) {
      image.PutText(row.rootSeek, "MEGASCSITBL");
      image.PutLe16(row.rootSeek + 26, 3);
      image.PutLe32(row.rootSeek + 28, 32);
    }
    if (row.tableSeek != 0)
      image.Put(row.tableSeek, fixtures::PartitionTable({{7, 7}, {9, 9}}));
    AddImage(kPath, image);
    std::vector<PartitionRecord> seen;
    fake().dialog = [&](const fake::DialogCall& call) -> std::intptr_t {
      auto* device = reinterpret_cast<ImageDevice*>(call.param);
      for (std::int32_t j = 0; j < device->partitionCount; ++j) seen.push_back(device->partitions[j]);
      device->selectedPartition = 1;
      return 1;
    };

    DeviceHandle device = OpenPath(kPath);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(NoBoxes());
    const auto seeks = fake().CallsOf(Service::SetFilePointer);
    ASSERT_EQ(seeks.size(), 3u);
    EXPECT_EQ(SeekTarget(seeks[1]), row.rootSeek);
    EXPECT_EQ(SeekTarget(seeks[2]), row.tableSeek);
    ASSERT_EQ(seen.size(), row.partitions.size());
    for (std::size_t j = 0; j < seen.size(); ++j) {
      EXPECT_EQ(seen[j].startSector, row.partitions[j].startSector) << "partition " << j;
      EXPECT_EQ(seen[j].sectorCount, row.partitions[j].sectorCount) << "partition " << j;
    }
    EXPECT_EQ(device->baseOffset, static_cast<std::int64_t>(row.partitions[1].startSector) * 512);
  }
}

}  // namespace
}  // namespace velk::unit
