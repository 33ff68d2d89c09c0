// The MEGA-SCSI hard-disk image locator: the checks of sector 0, the root
// directory search, the partition table, the second boot sector, the partition
// dialog and its results, and the open through OpenDevice up to the host's
// first read and the device's name.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "plugin/module.h"
#include "test_support.h"
#include "ui/partition_dialog.h"

namespace velk::unit {
namespace {

using fake::Service;
using fake::TransferFault;
using fixtures::DirectoryEntry;
using fixtures::MegaScsiImage;
using fixtures::MegaScsiLayout;

constexpr char kPath[] = "D:\\disks\\mega.hdi";
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kFourGiB = 1ull << 32;
// A FAT root directory entry stores the name as 8 plus 3 bytes, padded and without a dot, so
// "MEGASCSI" and "TBL" run together here as 11 bytes.
const std::string kTable = "MEGASCSITBL";
// The partitions that a layout writes into its table.
using Partitions = decltype(MegaScsiLayout::partitions);

// With the default layout: root directory at sector 1 + 2 x 3 = 7, 64 entries
// in 4 sectors, data area and MEGASCSI.TBL (cluster 2) at sector 11.
constexpr std::uint64_t kRootByte = 7 * 512;
// This holds for the default layout alone. Tests that change the root entry count, the FAT sizes
// or the first cluster carry the expected sector in their rows instead.
constexpr std::uint64_t kTableByte = 11 * 512;

using DialogAnswer = std::function<std::intptr_t(const fake::DialogCall&)>;

// The dialog's creation parameter carries the device pointer, so a fake dialog reads and writes
// the very object that the open procedure is filling in.
ImageDevice* DeviceOf(const fake::DialogCall& call) {
  return reinterpret_cast<ImageDevice*>(call.param);
}

// The user selects row `index` and presses OK: the dialog writes the index.
DialogAnswer Choose(int index) {
  // The index is captured by value, because the returned function outlives this call. The result 1
  // is the one that DialogResults expects to open the image.
  return [index](const fake::DialogCall& call) -> std::intptr_t {
    DeviceOf(call)->selectedPartition = index;
    return 1;
  };
}

// The device's selectedPartition is left as it was, so this suits results that end the open
// without using a choice.
DialogAnswer Answer(std::intptr_t result) {
  return [result](const fake::DialogCall&) { return result; };
}

// One read of the open: where it started and how many bytes it asked for.
struct Read {
  std::uint64_t position;
  std::uint32_t count;
  // EXPECT_EQ on whole vectors of reads needs this comparison, and googletest finds PrintTo by its
  // name to show both values when they differ.
  bool operator==(const Read& other) const {
    return position == other.position && count == other.count;
  }
};
void PrintTo(const Read& read, std::ostream* out) {
  *out << "{" << read.position << ", " << read.count << "}";
}

// Lists the reads in call order. The count is the one asked for, not the one delivered: a read of
// sector 0 cut to 511 bytes is still listed as {0, 512}.
std::vector<Read> Reads() {
  std::vector<Read> reads;
  for (const fake::Call& call : fake::platform().CallsOf(Service::ReadFile))
    reads.push_back({call.position, call.count});
  return reads;
}

// The 64-bit position that a SetFilePointer call asked for; it must pass
// the high half and count from the start of the file.
std::uint64_t SeekTarget(const fake::Call& call) {
  // These two checks are EXPECT and not ASSERT because a fatal assertion can only be used in a
  // function that returns void.
  EXPECT_TRUE(call.hasHigh) << "positioning without the high-part argument";
  EXPECT_EQ(call.method, platform::kFileBegin);
  // Each half goes through an unsigned 32-bit type before it is widened. A low half of 0xFFFFFE00
  // held as a signed number would be -512, and widening it directly would set all the upper bits.
  // For 4 GiB + 512 the halves are 1 and 512.
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(call.high)) << 32) |
         static_cast<std::uint32_t>(call.distance);
}

// Record j starts at 1000 + j and has 5000 + j sectors, so a record that lands in the wrong slot,
// or has its two fields swapped, shows up in the numbers.
Partitions NumberedPartitions(int count) {
  Partitions partitions;
  for (int j = 0; j < count; ++j)
    partitions.push_back({1000u + static_cast<std::uint32_t>(j), 5000u + static_cast<std::uint32_t>(j)});
  return partitions;
}

// Writes an exact file size into a root directory entry of the layout.
void PutEntrySize(fixtures::Image& image, const MegaScsiLayout& layout, int index,
                  std::uint32_t size) {
  // Byte 28 of a 32-byte FAT directory entry is the file size, little-endian. This patches an
  // image that is already built, so call it after MegaScsiImage. A 0 in the layout's entry does
  // not do the same job: tests that leave 0 there still expect a table of 32 bytes.
  image.PutLe32(layout.EntryPosition(index) + 28, size);
}

// Open runs the open procedure on device_, which stays available afterwards for checks of its
// fields. With the default answer 2 the dialog is cancelled, so even a valid image makes Open
// return false; such tests tell success from a layout failure by the dialog count and the absence
// of message boxes.
class MegaScsiTest : public DeviceOpenTest {
 protected:
  // Puts the image into the fake and runs the open procedure on a new device.
  bool Open(const fixtures::Image& image, DialogAnswer dialog = Answer(2), bool readOnly = false) {
    return OpenAt(kPath, image, std::move(dialog), readOnly);
  }

  // The locator failed on the image's layout, before the dialog.
  void ExpectBootError(bool opened) {
    // Takes the result of Open as an argument, so that the caller can go on to check how many
    // reads were made before the failure.
    EXPECT_FALSE(opened);
    EXPECT_TRUE(BoxesAre({PlainBox(messages::kNotFoundBoot)}));
    EXPECT_TRUE(fake().dialogs.empty()) << "dialog shown after a layout failure";
  }
};

TEST_F(MegaScsiTest, ReadsTheLayoutShowsTheDialogAndOpensTheChosenPartition) {
  // A distinct non-null handle makes the later comparison with the dialog's module argument
  // meaningful.
  moduleHandle = reinterpret_cast<Module>(static_cast<std::uintptr_t>(0x10000000));
  MegaScsiLayout layout;
  layout.secondBootSector = 2048;

  // The fields are copied while the dialog is up, because baseOffset changes once the choice is
  // made. The starting values of -1 cannot be mistaken for results if the dialog never runs.
  struct Seen {
    std::int32_t partitionCount = -1;
    Partitions partitions;
    std::int64_t fileSize = -1, baseOffset = -1;
    int pseudoAspi = -1;
    int readsBefore = -1;
  } seen;
  auto dialog = [&seen](const fake::DialogCall& call) -> std::intptr_t {
    const ImageDevice* device = DeviceOf(call);
    seen.partitionCount = device->partitionCount;
    // The limit of 4 keeps the copy short if the count is wrong; the count itself is recorded
    // above and checked later.
    for (int j = 0; j < device->partitionCount && j < 4; ++j)
      seen.partitions.push_back({device->partitions[j].startSector, device->partitions[j].sectorCount});
    seen.fileSize = device->fileSize;
    seen.baseOffset = device->baseOffset;
    seen.pseudoAspi = device->pseudoAspi;
    seen.readsBefore = fake::platform().CountOf(Service::ReadFile);
    // The choice is delegated only after everything has been recorded, so selectedPartition is
    // written last.
    return Choose(1)(call);
  };
  ASSERT_TRUE(Open(MegaScsiImage(layout), dialog));

  // Sector 0, the root directory's 4 sectors, the 32-byte table, the second
  // boot sector's OEM name: each positioned absolutely, four reads in all.
  const std::vector<Read> expected = {
      {0, 512}, {kRootByte, 2048}, {kTableByte, 32}, {2048 * 512 + 3, 8}};
  // The counts follow from the layout: 64 entries of 32 bytes make 2,048, two records of 16 bytes
  // make 32. The OEM name starts at byte 3 of a boot sector, so the last read starts at 2,048 x
  // 512 + 3 = 1,048,579.
  EXPECT_EQ(Reads(), expected);
  const auto seeks = fake().CallsOf(Service::SetFilePointer);
  // The size must be asserted before the loop, which uses the same index for the four expected
  // reads.
  ASSERT_EQ(seeks.size(), 4u);
  for (std::size_t i = 0; i < seeks.size(); ++i) {
    SCOPED_TRACE("seek " + std::to_string(i));
    EXPECT_EQ(SeekTarget(seeks[i]), expected[i].position);
  }
  for (const fake::Call& read : fake().CallsOf(Service::ReadFile)) EXPECT_FALSE(read.overlapped);

  ASSERT_EQ(fake().dialogs.size(), 1u);
  const fake::DialogCall& call = fake().dialogs[0];
  EXPECT_EQ(call.module, moduleHandle);
  EXPECT_EQ(call.templateId, 103);
  EXPECT_EQ(call.owner, TestWindow());
  EXPECT_EQ(call.procedure, &PartitionDialogProc);
  EXPECT_EQ(call.param, reinterpret_cast<std::intptr_t>(device_.get()));

  EXPECT_EQ(seen.readsBefore, 4) << "the dialog comes after every read";
  EXPECT_EQ(seen.partitionCount, 2);
  ASSERT_EQ(seen.partitions.size(), 2u);
  EXPECT_EQ(seen.partitions[0].startSector, 2048u);
  EXPECT_EQ(seen.partitions[0].sectorCount, 40960u);
  EXPECT_EQ(seen.partitions[1].startSector, 43008u);
  EXPECT_EQ(seen.partitions[1].sectorCount, 20480u);
  EXPECT_EQ(seen.fileSize, static_cast<std::int64_t>(layout.fileSize));
  EXPECT_EQ(seen.pseudoAspi, 1);
  EXPECT_EQ(seen.baseOffset, 0) << "baseOffset is set only after the choice";

  EXPECT_EQ(device_->selectedPartition, 1);
  // Row 1 is the second partition, so the offset comes from its start sector: 43,008 x 512 =
  // 22,020,096.
  EXPECT_EQ(device_->baseOffset, 43008ll * 512);
  EXPECT_EQ(device_->readOnly, 0);
  EXPECT_TRUE(NoBoxes());
}

// Each failing row spoils one thing in an otherwise valid layout, so the failure can be traced to
// that check. Passing rows sit just inside a limit or use a value that a narrower or signed
// comparison would misjudge.
TEST_F(MegaScsiTest, SectorZeroChecks) {
  struct Row {
    const char* name;
    std::function<void(MegaScsiLayout&)> change;
    bool passes;
    std::optional<std::uint32_t> shortRead = std::nullopt;  // bytes of sector 0 delivered
  };
  // 513 is 0x0201 and shares its high byte with 512, which is 0x0200, so both bytes have to be
  // compared. 256 is 0x0100, zero in its low byte only, and 0x8000 would be negative as a signed
  // 16-bit number.
  const Row rows[] = {
      {"sector 0 short by one byte", [](MegaScsiLayout&) {}, false, 511},
      {"sector 0 empty", [](MegaScsiLayout&) {}, false, 0},
      {"OEM name in lower case", [](MegaScsiLayout& l) { l.oemName = "megascsi"; }, false},
      {"OEM name in mixed case", [](MegaScsiLayout& l) { l.oemName = "MegaScsi"; }, false},
      {"OEM name differs in its last byte", [](MegaScsiLayout& l) { l.oemName = "MEGASCSJ"; },
       false},
      {"1,024 bytes per sector", [](MegaScsiLayout& l) { l.bytesPerSector = 1024; }, false},
      {"513 bytes per sector (high byte 2)", [](MegaScsiLayout& l) { l.bytesPerSector = 513; },
       false},
      {"0 FATs", [](MegaScsiLayout& l) { l.fatCount = 0; }, false},
      {"15 root entries", [](MegaScsiLayout& l) { l.rootEntries = 15; }, false},
      {"0 root entries", [](MegaScsiLayout& l) { l.rootEntries = 0; }, false},
      {"0 sectors per FAT", [](MegaScsiLayout& l) { l.sectorsPerFat = 0; }, false},
      {"16 root entries pass", [](MegaScsiLayout& l) { l.rootEntries = 16; }, true},
      {"32,768 root entries pass (unsigned)", [](MegaScsiLayout& l) { l.rootEntries = 0x8000; },
       true},
      {"256 sectors per FAT pass (low byte 0)",
       [](MegaScsiLayout& l) { l.sectorsPerFat = 256; }, true},
      {"1 FAT passes", [](MegaScsiLayout& l) { l.fatCount = 1; }, true},
      {"0 reserved sectors and 0 sectors per cluster are not tested",
       [](MegaScsiLayout& l) {
         // With no reserved sectors the root directory moves to sector 0 + 2 x 3 = 6. The table is
         // in cluster 2, whose distance from the data area is 0 clusters, so a cluster size of 0
         // does no harm.
         l.reservedSectors = 0;
         l.sectorsPerCluster = 0;
       },
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    MegaScsiLayout layout;
    row.change(layout);
    // Faults are keyed by the number of the read, counted from 1, and have to be set after
    // StartRow and before the open. Read 1 is sector 0.
    if (row.shortRead) fake().readFaults[1] = TransferFault::Short(*row.shortRead);
    const bool opened = Open(MegaScsiImage(layout));
    // Passing means that the open got as far as the dialog. The default answer then cancels it,
    // which is why opened is false in both branches.
    if (row.passes) {
      EXPECT_FALSE(opened) << "cancelled";
      EXPECT_TRUE(NoBoxes());
      EXPECT_EQ(fake().dialogs.size(), 1u);
    } else {
      ExpectBootError(opened);
      EXPECT_EQ(Reads(), (std::vector<Read>{{0, 512}})) << "nothing is read after sector 0";
    }
  }
}

TEST_F(MegaScsiTest, RootDirectorySearch) {
  // The length is given because the text starts with a zero byte; without it the string would be
  // built empty.
  const std::string kZeroFirst("\0IRST      ", 11);  // an end-of-directory mark
  // The literal is split after the escape. Written in one piece, the following E would be taken as
  // another hexadecimal digit.
  const std::string kDeleted = "\xE5" "EGASCSITBL";
  // The directory takes entries x 32 / 512 sectors, rounded down: 17 entries are 544 bytes, hence
  // 1 sector. At most 4,096 bytes, or 128 entries, are read, but the data area is placed by the
  // uncapped count: 65,535 entries give 4,095 sectors, so the table is at 7 + 4,095 = 4,102.
  struct Row {
    const char* name;
    std::uint16_t rootEntries;
    std::vector<DirectoryEntry> entries;
    std::uint32_t rootBytesRead;
    // Where two entries match, the sector tells which was used: cluster 3 of the entry in slot 2
    // gives 11 + 4 = 15, while cluster 2 of the later one would give 11.
    std::optional<std::uint32_t> tableSector;  // none: not found
  };
  // Root directory at sector 7, 4 sectors per cluster.
  const Row rows[] = {
      {"16 entries: 1 sector, data area after it", 16, {{0, kTable, 2, 0}}, 512, 8},
      {"17 entries still 1 sector", 17, {{0, kTable, 2, 0}}, 512, 8},
      {"31 entries: entry 15 is the last read", 31, {{15, kTable, 2, 0}}, 512, 8},
      {"17 entries: entry 16 lies beyond the sector read", 17, {{16, kTable, 2, 0}}, 512,
       std::nullopt},
      {"32 entries: 2 sectors", 32, {{31, kTable, 2, 0}}, 1024, 9},
      {"512 entries: entry 127 is the last searched", 512, {{127, kTable, 2, 0}}, 4096, 39},
      {"512 entries: entry 128 is not searched", 512, {{128, kTable, 2, 0}}, 4096, std::nullopt},
      {"65,535 entries: read capped at 4,096 bytes", 65535, {{3, kTable, 2, 0}}, 4096, 7 + 4095},
      {"an entry with first byte 0 does not end the search", 64,
       {{0, kZeroFirst, 5, 0}, {1, kTable, 2, 0}}, 2048, 11},
      {"a deleted entry never matches", 64, {{0, kDeleted, 2, 0}}, 2048, std::nullopt},
      {"a deleted entry is passed over", 64, {{0, kDeleted, 3, 0}, {1, kTable, 2, 0}}, 2048, 11},
      {"the first of two matching entries wins", 64, {{2, kTable, 3, 0}, {5, kTable, 2, 0}},
       2048, 15},
      {"name in lower case", 64, {{0, "megascsitbl", 2, 0}}, 2048, std::nullopt},
      {"name differs in the extension", 64, {{0, "MEGASCSITBX", 2, 0}}, 2048, std::nullopt},
      {"empty directory", 64, {}, 2048, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    MegaScsiLayout layout;
    layout.rootEntries = row.rootEntries;
    layout.entries = row.entries;
    const bool opened = Open(MegaScsiImage(layout));
    const std::vector<Read> reads = Reads();
    // Sector 0 is valid in each row, so there must be a second read; asserting it keeps the index
    // below in range.
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(reads[1], (Read{kRootByte, row.rootBytesRead}));
    if (row.tableSector) {
      ASSERT_EQ(reads.size(), 3u);
      // The suffix makes the product 64 bits wide, since the sector number itself is a 32-bit
      // value.
      EXPECT_EQ(reads[2].position, *row.tableSector * 512ull);
      EXPECT_EQ(device_->partitionCount, 2);
      EXPECT_EQ(device_->partitions[1].startSector, 43008u);
      EXPECT_EQ(fake().dialogs.size(), 1u);
      EXPECT_TRUE(NoBoxes());
    } else {
      ExpectBootError(opened);
      EXPECT_EQ(reads.size(), 2u);
    }
  }
}

// The table's sector is (cluster - 2) x sectors per cluster + 11, as FAT numbers its data clusters
// from 2. Clusters 0 and 1 lie before the data area and must be refused before the subtraction,
// which would go below zero.
TEST_F(MegaScsiTest, FirstClusterOfTheTable) {
  struct Row {
    const char* name;
    std::uint8_t sectorsPerCluster;
    std::uint16_t firstCluster;
    std::optional<std::uint64_t> tableSector;  // none: "Not found boot error"
  };
  // Data area at sector 11.
  const Row rows[] = {
      {"cluster 0", 4, 0, std::nullopt},
      {"cluster 1", 4, 1, std::nullopt},
      {"cluster 2 is the data area start", 4, 2, 11},
      {"cluster 3", 4, 3, 15},
      {"0 sectors per cluster: always the data area start", 0, 9, 11},
      {"largest cluster and cluster size", 255, 65535, 65533ull * 255 + 11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    MegaScsiLayout layout;
    // The last row needs the room: its table is at sector 65,533 x 255 + 11 = 16,710,926, or byte
    // 8,555,994,112, which is below 9 GiB but far above 4 GiB.
    layout.fileSize = 9 * kGiB;
    layout.sectorsPerCluster = row.sectorsPerCluster;
    layout.entries = {{0, kTable, row.firstCluster, 0}};
    const bool opened = Open(MegaScsiImage(layout));
    const std::vector<Read> reads = Reads();
    if (row.tableSector) {
      ASSERT_EQ(reads.size(), 3u);
      EXPECT_EQ(reads[2], (Read{*row.tableSector * 512, 32}));
      EXPECT_EQ(device_->partitions[0].startSector, 2048u);
      EXPECT_EQ(fake().dialogs.size(), 1u);
    } else {
      ExpectBootError(opened);
      EXPECT_EQ(reads.size(), 2u);
    }
  }
}

// The size is capped at 4,096 bytes and divided by 16, rounding down: 40 bytes give 2 records and
// 4,097 still give 256. Two things are compared, the count and the array, which must be written
// for exactly that many records.
TEST_F(MegaScsiTest, TableSizeGivesThePartitionCount) {
  // Neither number occurs in the numbered records, which end at 1,256 and 5,256, so a slot that
  // still holds them was not written.
  constexpr PartitionRecord kUntouched = {0xDEAD, 0xBEEF};
  struct Row {
    const char* name;
    std::uint32_t sizeInEntry;
    std::uint32_t bytesRead;
    int partitionCount;
  };
  const Row rows[] = {
      {"0 bytes", 0, 0, 0},
      {"15 bytes", 15, 15, 0},
      {"16 bytes", 16, 16, 1},
      {"40 bytes: the last 8 are ignored", 40, 40, 2},
      {"4,096 bytes", 4096, 4096, 256},
      {"4,097 bytes", 4097, 4096, 256},
      {"8,192 bytes", 8192, 4096, 256},
      {"top bit set (unsigned)", 0x80000000u, 4096, 256},
      {"4,294,967,295 bytes", 0xFFFFFFFFu, 4096, 256},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    MegaScsiLayout layout;
    // One record more than the cap allows: the table is 257 x 16 = 4,112 bytes long, so reading
    // past 4,096 would find a plausible record rather than empty space.
    layout.partitions = NumberedPartitions(257);
    fixtures::Image image = MegaScsiImage(layout);
    PutEntrySize(image, layout, 0, row.sizeInEntry);
    AddImage(kPath, image);
    int seenCount = -1;
    fake().dialog = [&seenCount](const fake::DialogCall& call) -> std::intptr_t {
      seenCount = DeviceOf(call)->partitionCount;
      return 2;  // an empty list can only be cancelled
    };
    // The device is made by hand here instead of through Open, because the array has to be filled
    // with the marker after construction and before the image is opened.
    device_ = NewDevice();
    for (PartitionRecord& p : device_->partitions) p = kUntouched;
    EXPECT_FALSE(device_->OpenImage(kPath));

    EXPECT_TRUE(NoBoxes());
    EXPECT_EQ(fake().dialogs.size(), 1u) << "the dialog is shown whatever the count";
    EXPECT_EQ(seenCount, row.partitionCount);
    EXPECT_EQ(device_->partitionCount, row.partitionCount);
    const std::vector<Read> reads = Reads();
    if (row.bytesRead != 0) {
      ASSERT_EQ(reads.size(), 3u);
      EXPECT_EQ(reads[2], (Read{kTableByte, row.bytesRead}));
    } else {
      // For an empty table, both no read at all and a read of 0 bytes are accepted.
      for (std::size_t i = 2; i < reads.size(); ++i) EXPECT_EQ(reads[i].count, 0u);
    }
    for (int j = 0; j < kMaxPartitions; ++j) {
      const PartitionRecord& p = device_->partitions[j];
      if (j < row.partitionCount) {
        EXPECT_EQ(p.startSector, 1000u + j) << "record " << j;
        EXPECT_EQ(p.sectorCount, 5000u + j) << "record " << j;
      } else {
        EXPECT_EQ(p.startSector, kUntouched.startSector) << "entry " << j << " written";
        EXPECT_EQ(p.sectorCount, kUntouched.sectorCount) << "entry " << j << " written";
      }
    }
  }
}

// The start sector is in bytes 2 to 4 of a record and the sector count in bytes 5 to 7, highest
// byte first. The bytes around them hold other values, so reading a field one byte too early, too
// late or too wide changes the result.
TEST_F(MegaScsiTest, RecordFieldsAreBigEndianTwentyFourBit) {
  MegaScsiLayout layout;
  layout.tableBytes = {
      // bytes 0-1 and 8-15 are not read
      0xAA, 0xBB, 0x01, 0x02, 0x03, 0x00, 0x10, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
  };
  EXPECT_FALSE(Open(MegaScsiImage(layout)));
  ASSERT_EQ(device_->partitionCount, 4);
  struct Expected {
    std::uint32_t start, count;
  };
  // Record 0 has 01 02 03, which is 65,536 + 512 + 3 = 66,051, and 00 10 00, which is 4,096.
  // Record 2 starts at 80 00 00 = 8,388,608, which would turn negative if the top bit were taken
  // as a sign.
  const Expected expected[] = {{66051, 4096}, {16777215, 16777215}, {8388608, 1}, {0, 0}};
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE("record " + std::to_string(j));
    EXPECT_EQ(device_->partitions[j].startSector, expected[j].start);
    EXPECT_EQ(device_->partitions[j].sectorCount, expected[j].count);
  }
}

// The reads column counts the short read itself, so it also proves that nothing is read after it.
// Shortness comes either from an injected fault or from a file that really ends too early.
TEST_F(MegaScsiTest, ShortReadsOfTheLayoutAreBootErrors) {
  struct Row {
    const char* name;
    std::function<void(MegaScsiLayout&)> change;
    std::map<int, TransferFault> faults;
    std::optional<std::uint32_t> sizeInEntry;
    std::size_t reads;
  };
  const Row rows[] = {
      {"root directory short by one byte", [](MegaScsiLayout&) {},
       {{2, TransferFault::Short(2047)}}, std::nullopt, 2},
      {"root directory beyond the end of the file",
       [](MegaScsiLayout& l) {
         // 2 MiB are 4,096 sectors, while 8,192 reserved sectors put the root directory at 8,192 +
         // 6 = 8,198.
         l.fileSize = 2 * 1024 * 1024;
         l.reservedSectors = 8192;
       },
       {}, std::nullopt, 2},
      {"table short by one byte", [](MegaScsiLayout&) {}, {{3, TransferFault::Short(31)}},
       std::nullopt, 3},
      {"table beyond the end of the file",
       [](MegaScsiLayout& l) { l.entries = {{0, kTable, 60000, 0}}; }, {}, std::nullopt, 3},
      {"table of 8,192 bytes with 3,584 left in the file",
       [](MegaScsiLayout& l) {
         // Sector 4,089 leaves 7 sectors, 3,584 bytes. The 8,192 bytes in the entry are first
         // capped to 4,096, which is still 512 more than the file can deliver.
         l.fileSize = 2 * 1024 * 1024;  // 4,096 sectors
         l.sectorsPerCluster = 1;
         l.entries = {{0, kTable, 4080, 0}};  // sector 4,089
       },
       {}, 8192u, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    MegaScsiLayout layout;
    // With a second boot sector in the layout, an open that carried on past the failure would make
    // a further read and break the count.
    layout.secondBootSector = 2048;
    row.change(layout);
    fixtures::Image image = MegaScsiImage(layout);
    if (row.sizeInEntry) PutEntrySize(image, layout, 0, *row.sizeInEntry);
    fake().readFaults = row.faults;
    ExpectBootError(Open(image));
    EXPECT_EQ(Reads().size(), row.reads);
  }
}

// The value is 1 only if all 8 bytes arrive and equal MEGASCSI. Unlike the earlier reads, a short
// or empty read here is no error: the dialog still appears, with the value 0.
TEST_F(MegaScsiTest, SecondBootSectorGivesTheFormat) {
  struct Row {
    const char* name;
    std::uint64_t fileSize;
    std::uint32_t s;
    std::string oemAtS;           // empty: nothing written there
    std::uint64_t decoyPosition;  // 0: no decoy
    std::string decoy;
    int pseudoAspi;
  };
  // 40 MiB are exactly 81,920 sectors, so that sector number in the rows below is the first one
  // past the end.
  const std::uint64_t kSize = 40ull * 1024 * 1024;
  const Row rows[] = {
      {"S 0: v0.02", kSize, 0, "", 0, "", 0},
      {"S 2,048 with MEGASCSI: v0.05", kSize, 2048, "MEGASCSI", 0, "", 1},
      {"S 2,048 in lower case", kSize, 2048, "megascsi", 0, "", 0},
      {"S 2,048 with another OEM name", kSize, 2048, "MSDOS5.0", 0, "", 0},
      {"S at the end of the file", kSize, 81920, "", 0, "", 0},
      {"S ends within the OEM name", 2048 * 512 + 8, 2048, "MEGASCSI", 0, "", 0},
      {"S beyond 4 GiB: the true position counts", kFourGiB + kGiB, 8388609, "MEGASCSI", 515,
       "MSDOS5.0", 1},
      {"S beyond 4 GiB: the wrapped position does not", kFourGiB + kGiB, 8388609, "MSDOS5.0", 515,
       "MEGASCSI", 0},
      {"S all ones, far beyond the end", kSize, 0xFFFFFFFFu, "", 0, "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    MegaScsiLayout layout;
    layout.fileSize = row.fileSize;
    layout.secondBootSector = row.s;
    layout.writeSecondBoot = !row.oemAtS.empty();
    layout.secondBootOem = row.oemAtS;
    // Record 0 ends in "CSI" (bytes 5 to 7): a read of 5 bytes "MEGAS" then
    // leaves "MEGASCSI" in the buffer, which must not count.
    layout.partitions = {{2048, 0x435349}, {43008, 20480}};
    // The image is built before the decoy is added. Sector 8,388,609 starts at 4 GiB + 512, so its
    // OEM name is at 4 GiB + 515, and position 515 is where it would be sought if the upper half
    // were lost.
    fixtures::Image image = MegaScsiImage(layout);
    if (row.decoyPosition != 0) image.PutText(row.decoyPosition, row.decoy);
    int seen = -1;
    const bool opened = Open(image, [&seen](const fake::DialogCall& call) -> std::intptr_t {
      seen = DeviceOf(call)->pseudoAspi;
      return 2;
    });
    EXPECT_FALSE(opened);
    EXPECT_TRUE(NoBoxes());
    EXPECT_EQ(seen, row.pseudoAspi) << "as the dialog saw it";
    EXPECT_EQ(device_->pseudoAspi, row.pseudoAspi);
    // The device keeps the sector only when the name was found there; in the other rows the field
    // is 0 even though the image names a sector.
    EXPECT_EQ(device_->secondBootSector, row.pseudoAspi != 0 ? row.s : 0u)
        << "the sector kept for the tool";
    const auto seeks = fake().CallsOf(Service::SetFilePointer);
    const std::vector<Read> reads = Reads();
    if (row.s == 0) {
      EXPECT_EQ(seeks.size(), 3u);
      EXPECT_EQ(reads.size(), 3u) << "no read for the second boot sector";
    } else {
      // Widening before the multiplication matters for the largest sector number: 4,294,967,295 x
      // 512 needs 41 bits.
      const std::uint64_t target = static_cast<std::uint64_t>(row.s) * 512 + 3;
      ASSERT_EQ(seeks.size(), 4u);
      EXPECT_EQ(SeekTarget(seeks[3]), target);
      ASSERT_EQ(reads.size(), 4u);
      EXPECT_EQ(reads[3], (Read{target, 8}));
    }
  }
}

TEST_F(MegaScsiTest, RootAndTablePositionsAreSixtyFourBit) {
  // The rows put the table, or the root directory too, at 4 GiB or above. Sector 8,388,608 x 512
  // is exactly 2 to the power of 32, so its low 32 bits are 0; one sector later they are 512.
  struct Row {
    const char* name;
    std::uint16_t reservedSectors;
    std::uint8_t fatCount;
    std::uint16_t sectorsPerFat;
    std::uint64_t rootByte;
    std::uint64_t tableByte;
    std::uint64_t decoyTableByte;  // 0: the boot sector itself lies at the wrapped position
  };
  const Row rows[] = {
      // 124 + 128 x 65,535 = 8,388,604; 4 root sectors; table at sector 8,388,608.
      {"table at sector 8,388,608 is read from 4 GiB, not byte 0", 124, 128, 65535,
       8388604ull * 512, kFourGiB, 0},
      {"table at sector 8,388,609 is read from 4 GiB + 512, not byte 512", 125, 128, 65535,
       8388605ull * 512, kFourGiB + 512, 512},
      // 65,535 + 255 x 65,535 = 16,776,960: the root directory itself lies beyond 4 GiB.
      {"root directory at sector 16,776,960", 65535, 255, 65535, 16776960ull * 512,
       16776964ull * 512, 16776964ull * 512 - kFourGiB},
  };
  const Partitions truePartitions = {{2048, 40960}, {43008, 20480}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    MegaScsiLayout layout;
    layout.fileSize = 9 * kGiB;
    layout.reservedSectors = row.reservedSectors;
    layout.fatCount = row.fatCount;
    layout.sectorsPerFat = row.sectorsPerFat;
    layout.partitions = truePartitions;
    // A mistake in a row's own sector sums stops the test here, before it can look like a wrong
    // seek.
    ASSERT_EQ(layout.RootStart() * 512ull, row.rootByte) << "fixture arithmetic";
    fixtures::Image image = MegaScsiImage(layout);
    // The decoy records 7 and 9 cannot be confused with the true partitions. No decoy is written
    // for position 0, since it would overwrite the boot sector that the first checks need.
    if (row.decoyTableByte != 0) image.Put(row.decoyTableByte, fixtures::PartitionTable({{7, 7}, {9, 9}}));
    if (row.rootByte >= kFourGiB) {
      // A directory at the wrapped position whose entry points elsewhere.
      const std::uint64_t wrapped = row.rootByte - kFourGiB;
      image.PutText(wrapped, kTable);
      // Byte 26 of the entry is the first cluster and byte 28 the size. Cluster 3 leads to a
      // different sector than the real entry's cluster 2, so the third seek shows which directory
      // was used.
      image.PutLe16(wrapped + 26, 3);
      image.PutLe32(wrapped + 28, 32);
    }
    EXPECT_FALSE(Open(image));
    EXPECT_TRUE(NoBoxes());

    const auto seeks = fake().CallsOf(Service::SetFilePointer);
    ASSERT_EQ(seeks.size(), 3u);
    EXPECT_EQ(SeekTarget(seeks[1]), row.rootByte);
    EXPECT_EQ(SeekTarget(seeks[2]), row.tableByte);
    ASSERT_EQ(device_->partitionCount, 2);
    for (int j = 0; j < 2; ++j) {
      SCOPED_TRACE("partition " + std::to_string(j));
      EXPECT_EQ(device_->partitions[j].startSector, truePartitions[j].startSector);
      EXPECT_EQ(device_->partitions[j].sectorCount, truePartitions[j].sectorCount);
    }
  }
}

TEST_F(MegaScsiTest, FailedPlatformCallsShowTheSystemText) {
  struct Row {
    const char* name;
    Service service;
    int number;  // 1-based, among calls of that service
  };
  const Row rows[] = {
      {"positioning at sector 0", Service::SetFilePointer, 1},
      {"positioning at the root directory", Service::SetFilePointer, 2},
      {"positioning at the table", Service::SetFilePointer, 3},
      {"positioning at the second boot sector", Service::SetFilePointer, 4},
      {"reading sector 0", Service::ReadFile, 1},
      {"reading the root directory", Service::ReadFile, 2},
      {"reading the table", Service::ReadFile, 3},
      {"reading the second boot sector", Service::ReadFile, 4},
  };
  // Each row gets its own code, from 1101 to 1108, so a box that shows an error left over from
  // another row does not match.
  std::uint32_t code = 1100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    ++code;
    MegaScsiLayout layout;
    // Without a second boot sector there would be no fourth seek and no fourth read for the last
    // row of each kind to fail.
    layout.secondBootSector = 2048;
    if (row.service == Service::SetFilePointer)
      fake().setFilePointerErrors[row.number] = code;
    else
      fake().readFaults[row.number] = TransferFault::Failure(code);
    EXPECT_FALSE(Open(MegaScsiImage(layout)));
    EXPECT_TRUE(BoxesAre({SystemBox(code)}));
    EXPECT_TRUE(fake().dialogs.empty());
    // Seeks and reads alternate. If seek 3 fails, there have been 3 seeks and 2 reads; if read 3
    // fails, there have been 3 of each.
    EXPECT_EQ(fake().CountOf(Service::SetFilePointer), row.number) << "went on after the failure";
    EXPECT_EQ(fake().CountOf(Service::ReadFile),
              row.service == Service::ReadFile ? row.number : row.number - 1);
  }
}

TEST_F(MegaScsiTest, DialogResults) {
  constexpr std::uint32_t kDialogError = 1813;  // the template is missing
  struct Row {
    const char* name;
    DialogAnswer answer;
    bool opens;
    std::vector<ExpectedBox> boxes;
  };
  const Row rows[] = {
      {"-1: the error the dialog left",
       [](const fake::DialogCall&) -> std::intptr_t {
         // The callback stands in for the system here: DialogBoxParam reports failure as -1 and
         // leaves the reason in the thread's last error, so the code must be set before returning.
         fake::platform().SetLastError(kDialogError);
         return -1;
       },
       false, {SystemBox(kDialogError)}},
      {"2: cancelled", Answer(2), false, {}},
      {"0", Answer(0), false, {}},
      {"7", Answer(7), false, {}},
      {"1: confirmed", Choose(0), true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    EXPECT_EQ(Open(MegaScsiImage(MegaScsiLayout{}), row.answer), row.opens);
    EXPECT_TRUE(BoxesAre(row.boxes));
    EXPECT_EQ(fake().dialogs.size(), 1u);
    // A refused or failed dialog must leave the offset at 0. Confirming row 0 gives 2,048 x 512 =
    // 1,048,576.
    EXPECT_EQ(device_->baseOffset, row.opens ? 2048 * 512 : 0);
  }
}

TEST_F(MegaScsiTest, ChosenPartitionGivesTheBaseOffsetInSixtyFourBits) {
  struct Row {
    const char* name;
    int index;
    std::int64_t baseOffset;
  };
  // Cut to 32 bits, 16,777,215 x 512 = 8,589,934,080 would become 4,294,966,784, the same as for
  // the last row, and 8,388,608 x 512 would become 0. The last row still fits 32 unsigned bits but
  // would be -512 as a signed number.
  const Row rows[] = {
      {"start 2,048", 0, 1048576},
      {"start 16,777,215 (beyond 4 GiB)", 1, 8589934080ll},
      {"start 8,388,608 (exactly 4 GiB)", 2, 4294967296ll},
      {"start 0", 3, 0},
      {"start 8,388,607 (just below 4 GiB)", 4, 4294966784ll},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    MegaScsiLayout layout;
    layout.partitions = {{2048, 1}, {16777215, 1}, {8388608, 1}, {0, 0}, {8388607, 1}};
    ASSERT_TRUE(Open(MegaScsiImage(layout), Choose(row.index)));
    EXPECT_EQ(device_->selectedPartition, row.index);
    EXPECT_EQ(device_->baseOffset, row.baseOffset);
    EXPECT_TRUE(NoBoxes());
  }
}

// OpenDevice on a MEGA-SCSI image, and the device it returns.
class MegaScsiDeviceTest : public MegaScsiTest {
 protected:
  // The image goes through OpenPath, so the device belongs to the handle returned and device_ is
  // not involved. The last error is set after the image is added, directly before the open.
  DeviceHandle OpenThroughEntry(const fixtures::Image& image, DialogAnswer dialog,
                                DeviceOpenReply* reply, bool readOnly = false) {
    AddImage(kPath, image, readOnly);
    fake().dialog = std::move(dialog);
    fake().SetLastError(kSentinelError);
    return OpenPath(kPath, reply);
  }
};

TEST_F(MegaScsiDeviceTest, OpenDeviceRepliesAndTheFirstReadIsThePartitionsFirstByte) {
  struct Row {
    const char* name;
    int index;
    std::uint64_t partitionByte;
  };
  const Row rows[] = {
      {"second partition", 1, 43008ull * 512},
      {"partition beyond 4 GiB", 2, 16777215ull * 512},
  };
  // A recognisable start for the partition. Reading it back from the device's position 0 proves
  // that the chosen base offset is added to the host's reads.
  const std::vector<std::uint8_t> kBoot = {0xEB, 0x3C, 0x90, 'P', 'A', 'R', 'T', '2'};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    MegaScsiLayout layout;
    layout.fileSize = 9 * kGiB;
    layout.secondBootSector = 2048;
    layout.partitions = {{2048, 40960}, {43008, 20480}, {16777215, 100}};
    fixtures::Image image = MegaScsiImage(layout);
    image.Put(row.partitionByte, kBoot);
    // The fields start with a pattern other than the expected 1, 0 and 0, so a field that was not
    // written is noticed.
    DeviceOpenReply reply{0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
    DeviceHandle device = OpenThroughEntry(image, Choose(row.index), &reply);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(reply.field1, 1u);
    EXPECT_EQ(reply.field2, 0u);
    EXPECT_EQ(reply.field3, 0u);
    EXPECT_TRUE(NoBoxes());
    // Counted before ReadBytes is called, as that adds a read of its own to the log.
    EXPECT_EQ(fake().CountOf(Service::ReadFile), 4) << "reads of the whole open";

    std::vector<std::uint8_t> got(kBoot.size());
    ASSERT_TRUE(device->ReadBytes(0, 0, got.data(), static_cast<std::uint32_t>(got.size())));
    EXPECT_EQ(got, kBoot);
    const auto reads = fake().CallsOf(Service::ReadFile);
    EXPECT_EQ(reads.back().position, row.partitionByte);
    EXPECT_EQ(SeekTarget(fake().CallsOf(Service::SetFilePointer).back()), row.partitionByte);
  }
}

TEST_F(MegaScsiDeviceTest, CancelledChoiceReturnsNullAndLeavesTheReply) {
  DeviceOpenReply reply{0xA5A5A5A5u, 0xA5A5A5A5u, 0xA5A5A5A5u};
  DeviceHandle device = OpenThroughEntry(MegaScsiImage(MegaScsiLayout{}), Answer(2), &reply);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(reply.field1, 0xA5A5A5A5u);
  EXPECT_EQ(reply.field2, 0xA5A5A5A5u);
  EXPECT_EQ(reply.field3, 0xA5A5A5A5u);
  EXPECT_TRUE(NoBoxes());
  EXPECT_EQ(fake().dialogs.size(), 1u);
  // The test never had a device to release, so the failed open itself has to close the file.
  EXPECT_EQ(fake().OpenHandleCount(), 0) << "the file is closed with the device";
}

TEST_F(MegaScsiDeviceTest, ReadOnlyNoticeOnlyAfterTheDialogsOk) {
  struct Row {
    const char* name;
    DialogAnswer answer;
    bool opens;
    std::vector<ExpectedBox> boxes;
  };
  const Row rows[] = {
      {"OK", Choose(0), true, {PlainBox(messages::kOpenReadOnly)}},
      {"cancel", Answer(2), false, {}},
      {"dialog cannot be created",
       [](const fake::DialogCall&) -> std::intptr_t {
         fake::platform().SetLastError(1813);
         return -1;
       },
       false, {SystemBox(1813)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    DeviceOpenReply reply{};
    DeviceHandle device =
        OpenThroughEntry(MegaScsiImage(MegaScsiLayout{}), row.answer, &reply, /*readOnly=*/true);
    EXPECT_EQ(device != nullptr, row.opens);
    EXPECT_TRUE(BoxesAre(row.boxes));
    ASSERT_EQ(fake().dialogs.size(), 1u) << "a read-only image reaches the dialog";
    if (row.opens) {
      EXPECT_TRUE(device->IsReadOnly());
      // The notice comes after the dialog has closed.
      int dialogAt = -1, boxAt = -1;
      // All services share one log in call order, so an index serves as a time. Had either call
      // been missing, its position would stay -1; without the notice the comparison below fails.
      for (int i = 0; i < static_cast<int>(fake().calls.size()); ++i) {
        if (fake().calls[i].service == Service::DialogBoxParamW) dialogAt = i;
        if (fake().calls[i].service == Service::MessageBoxA) boxAt = i;
      }
      EXPECT_GT(boxAt, dialogAt);
    }
  }
}

TEST_F(MegaScsiDeviceTest, DeviceNameNamesThePartition) {
  // The bytes are given as escapes so that the comparison does not depend on the encoding of the
  // source text.
  const std::string kWord = "\x83\x70\x81\x5B\x83\x65\x83\x42\x83\x56\x83\x87\x83\x93";
  const std::string longPath = "C:\\" + std::string(256, 'd');  // 259 bytes
  struct Row {
    const char* name;
    std::string path;
    int index;
    // The index appears in decimal and then in hexadecimal. Zero has no 0x prefix, as with
    // printf's %#x.
    std::string suffix;
  };
  const Row rows[] = {
      {"partition 0", kPath, 0, "0(0)"},
      {"partition 10", kPath, 10, "10(0xa)"},
      {"partition 255", kPath, 255, "255(0xff)"},
      {"longest name", longPath, 255, "255(0xff)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    StartRow();
    MegaScsiLayout layout;
    // 256 records are needed for index 255 to exist.
    layout.partitions = NumberedPartitions(256);
    AddImage(row.path, MegaScsiImage(layout));
    fake().dialog = Choose(row.index);
    DeviceOpenReply reply{};
    DeviceHandle device = OpenPath(row.path.c_str(), &reply);
    ASSERT_NE(device, nullptr);

    const std::string expected = row.path + " MEGA-SCSI " + kWord + row.suffix;
    const char* name = device->GetDeviceName();
    EXPECT_EQ(std::string(name), expected);
    // Compares addresses, not text: a caller may hold on to the first pointer, so a second call
    // must return the same place and, as checked next, leave its contents alone.
    EXPECT_EQ(device->GetDeviceName(), name) << "same text at the same place";
    EXPECT_EQ(std::string(device->GetDeviceName()), expected);
    if (row.path == longPath) {
      // 259 bytes of path, 11 for the text between the spaces and the spaces themselves, 14 for
      // the word and 9 for the suffix make 293, plus the terminating zero.
      EXPECT_EQ(std::strlen(name) + 1, 294u);
    }
  }
}

}  // namespace
}  // namespace velk::unit
