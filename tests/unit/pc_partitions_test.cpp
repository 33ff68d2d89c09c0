// The PC-style hard-disk layouts: which sector 0 is a Sunrise IDE table, a
// Nextor master boot record or a standard one; the rows they give, in order,
// with their numbers, types and logical flags; the walk of extended chains,
// hostile ones included, with its reads counted; the dialog from template
// 104 and its results; the device's name.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "plugin/module.h"
#include "test_support.h"
#include "ui/partition_dialog.h"

namespace velk::unit {
namespace {

using fake::Service;
using fake::TransferFault;
using fixtures::ExtendedBootRecord;
using fixtures::Image;
using fixtures::MbrImage;
using fixtures::MbrLayout;
using fixtures::PcEntry;
using fixtures::SunriseImage;
using fixtures::SunriseLayout;

// The one path the tests open. RecognitionRules looks the fake file up by it, and the device name
// tests expect it unchanged at the front of the name.
constexpr char kPath[] = "D:\\disks\\pc.dsk";
constexpr std::uint64_t kMiB = 1ull << 20;

// What the dialog saw of the device when it was shown.
struct Seen {
  // Stays false when the open ends before the dialog, so a refused image and a cancelled dialog
  // can be told apart although both opens fail.
  bool shown = false;
  int templateId = 0;
  DiskLayout layout = DiskLayout::None;
  std::vector<PartitionRecord> rows;
  std::vector<ChainNote> notes;
  // The starting -1 is no value that a test expects, so a check such as baseOffset being 0 passes
  // only if the dialog really ran and recorded it.
  std::int64_t fileSize = -1, baseOffset = -1;
  int pseudoAspi = -1;
  // The number of ReadFile calls already made when the dialog came up. Compared with the positions
  // of the whole open, it shows that no record is read afterwards.
  int readsBefore = -1;
};

// One row as the tests write it: start, count, type, logical, number.
struct Row {
  // The order of these members matters: the expected rows and RowsOf fill them by position. {63,
  // 900, 6, 0, 1} is start 63, 900 sectors, type 6, a primary, number 1.
  std::uint32_t start, count;
  int type, logical, number;
  bool operator==(const Row& o) const {
    return start == o.start && count == o.count && type == o.type && logical == o.logical &&
           number == o.number;
  }
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// Without it a failed comparison would show raw bytes instead of the fields.
void PrintTo(const Row& r, std::ostream* out) {
  *out << "{start " << r.start << ", count " << r.count << ", type " << r.type << ", logical "
       << r.logical << ", number " << r.number << "}";
}
// Reduces the device's records to the fields the tests compare, keeping their order, so that one
// EXPECT_EQ checks the contents and the order of the rows together.
std::vector<Row> RowsOf(const std::vector<PartitionRecord>& records) {
  std::vector<Row> rows;
  for (const PartitionRecord& p : records)
    rows.push_back({p.startSector, p.sectorCount, p.type, p.logical, p.number});
  return rows;
}

// A chain's end as the tests write it.
struct Note {
  ChainEnd end;
  // The index, from 0, of the sector 0 entry whose chain ended. With two extended entries it tells
  // which of the two chains the note belongs to.
  int slot;
  // For a record that was refused or not read, sector is that record; for a bad link or a start
  // that is too large, it is the record holding the value. recordsRead counts within the one chain
  // and leaves out a record without its 55 AA: a bad second record gives 1, although two were
  // read.
  std::uint32_t sector, recordsRead;
  bool operator==(const Note& o) const {
    return end == o.end && slot == o.slot && sector == o.sector && recordsRead == o.recordsRead;
  }
};
void PrintTo(const Note& n, std::ostream* out) {
  *out << "{end " << static_cast<int>(n.end) << ", slot " << n.slot << ", sector " << n.sector
       << ", records read " << n.recordsRead << "}";
}
std::vector<Note> NotesOf(const std::vector<ChainNote>& notes) {
  std::vector<Note> out;
  for (const ChainNote& n : notes) out.push_back({n.end, n.slot, n.sector, n.recordsRead});
  return out;
}

// The byte positions of the open's reads, in order.
std::vector<std::uint64_t> ReadPositions() {
  // Takes the positions from the fake's log of calls, so the result covers each ReadFile since the
  // log was last emptied, sector 0 included.
  std::vector<std::uint64_t> positions;
  for (const fake::Call& call : fake::platform().CallsOf(Service::ReadFile))
    positions.push_back(call.position);
  return positions;
}

// Turns sector numbers into the byte positions that ReadPositions returns. The 64-bit element type
// matters: sector 0xFFFFFF00 times 512 would wrap in 32 bits.
std::vector<std::uint64_t> Sectors(std::initializer_list<std::uint64_t> sectors) {
  std::vector<std::uint64_t> positions;
  for (std::uint64_t s : sectors) positions.push_back(s * 512);
  return positions;
}

// A standard MBR whose slot 0 holds one FAT16 partition, the rest empty.
MbrLayout OnePrimary() {
  MbrLayout layout;
  // An entry is written as boot indicator, type, start, count. Here that is not active, type 06,
  // from sector 63, 8192 sectors long.
  layout.entries[0] = {0, 0x06, 63, 8192};
  return layout;
}

// Fixture for opens that a scripted dialog answers. Open runs the open procedure with a dialog
// that copies the device's state into seen_; the test then checks seen_ for what the dialog was
// given and device_ for how the open ended.
class PcPartitionsTest : public DeviceOpenTest {
 protected:
  void StartRow() {
    // The cases of a loop share one fixture object, so each must start here. If seen_ kept the
    // last case's values, a case whose dialog did not appear could still pass its checks.
    DeviceOpenTest::StartRow();
    seen_ = Seen{};
  }

  // Runs the open procedure on the image; the dialog records what it saw
  // and answers `result`, having selected `row` when the result is 1.
  bool Open(const Image& image, std::intptr_t result = 2, int row = 0, bool readOnly = false) {
    // result and row are captured by value and the fixture by pointer, because the fake calls this
    // from inside the open. The default result of 2 cancels, so a recognised disk also makes Open
    // return false; tests of the rows assert that and then look at seen_.
    const auto dialog = [this, result, row](const fake::DialogCall& call) -> std::intptr_t {
      // The dialog's parameter is the device being opened, passed as an integer; DialogResults
      // checks that it equals device_.
      auto* device = reinterpret_cast<ImageDevice*>(call.param);
      seen_.shown = true;
      seen_.templateId = call.templateId;
      seen_.layout = device->layout;
      // The rows are copied out at this moment, so that the checks see what the dialog was offered
      // and not a later state of the device.
      seen_.rows.assign(device->partitions, device->partitions + device->partitionCount);
      seen_.notes.assign(device->chainNotes, device->chainNotes + device->chainNoteCount);
      seen_.fileSize = device->fileSize;
      seen_.baseOffset = device->baseOffset;
      seen_.pseudoAspi = device->pseudoAspi;
      seen_.readsBefore = fake::platform().CountOf(Service::ReadFile);
      // The row is written only for OK. With any other result the row argument has no effect, and
      // callers may pass whatever they like.
      if (result == 1) device->selectedPartition = row;
      // A result of -1 says that the dialog could not be created, and the open then reports the
      // last error. The code set here is the one DialogResults expects in the box.
      if (result == -1) fake::platform().SetLastError(1813);
      return result;
    };
    return OpenAt(kPath, image, dialog, readOnly);
  }

  Seen seen_;
};

// --- Recognition -------------------------------------------------------------------

// Sector 0 of each case is built from a base layout and one change.
struct RecognitionCase {
  const char* name;
  Image image;
  DiskLayout layout;  // None: refused, for the reason below
  // Looked at only when layout is None. A refused case that gives no reason therefore expects the
  // OEM name one.
  RefusalKind why = RefusalKind::OemName;
  std::vector<std::uint8_t> types = {};  // NoFatPartitions: the types it names
};

// The change is optional: an empty std::function tests false and leaves the default layout. That
// layout has at least two partitions, which the tests that choose row 1 rely on.
Image Sunrise(std::function<void(SunriseLayout&)> change = nullptr) {
  SunriseLayout layout;
  if (change) change(layout);
  return SunriseImage(layout);
}
// Unlike its neighbours this one calls change without testing it, so a callable must be given; an
// empty std::function would throw.
Image Mbr(std::function<void(MbrLayout&)> change) {
  MbrLayout layout = OnePrimary();
  change(layout);
  return MbrImage(layout);
}
Image Nextor(std::function<void(MbrLayout&)> change = nullptr) {
  // Two sizes give one primary and one logical. The primary takes sectors 1 to 4096, the boot
  // record follows at 4097, and the logical starts at 4098.
  MbrLayout layout = fixtures::NextorMbr({4096, 4096});
  if (change) change(layout);
  return MbrImage(layout);
}
// A valid MEGA-SCSI image that also carries every other layout's marks
// that fit beside its OEM name: a valid MBR table and 55 AA.
Image MegaScsiWithMbr(const std::string& oem) {
  fixtures::MegaScsiLayout layout;
  // Only the OEM name separates the two cases built from this image, so the exact spelling of the
  // name decides between MEGA-SCSI and MBR.
  layout.oemName = oem;
  Image image = fixtures::MegaScsiImage(layout);
  // Entries are 16 bytes long, so 446 is slot 0 and 462 is slot 1.
  fixtures::PutPcEntry(image, 446, {0x80, 0x06, 63, 8192});
  fixtures::PutPcEntry(image, 462, {0x00, 0x05, 9000, 4096});
  // Signs the boot record at sector 9000 that the extended entry points to, so that its chain does
  // not end for want of a signature. Sector 0's own mark is not written here.
  image.Put(9000 * 512 + 510, {0x55, 0xAA});
  return image;
}

// Every FAT type a PC writes makes an MBR; so do the extended ones.
TEST_F(PcPartitionsTest, FatTypesMakeAnMbr) {
  // From 0x11 on the values are the FAT types with 0x10 added, as 0x16 is 0x06 + 0x10. The
  // extended types 05 and 0F are left to RecognitionRules, because they give no row of their own
  // and this test demands exactly one.
  for (const std::uint8_t type : {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E, 0xEF, 0x11, 0x14, 0x16,
                                  0x1B, 0x1C, 0x1E}) {
    // The cast to int is needed: a uint8_t would be streamed as a character, and std::hex would
    // have no effect on it.
    SCOPED_TRACE(testing::Message() << "type " << std::hex << static_cast<int>(type));
    StartRow();
    EXPECT_FALSE(Open(Mbr([type](MbrLayout& l) { l.entries[0].type = type; })));
    EXPECT_TRUE(seen_.shown);
    EXPECT_EQ(seen_.layout, DiskLayout::Mbr);
    // An ASSERT, because the next line indexes the vector and must not run when it is empty.
    ASSERT_EQ(seen_.rows.size(), 1u);
    EXPECT_EQ(seen_.rows[0].type, type);
    // Shows that the open failed only because the dialog was cancelled, and not because sector 0
    // was refused.
    EXPECT_EQ(device_->refusal.kind, RefusalKind::DialogDeclined);
  }
}

// Each row is one sector 0 with the layout it must be taken for, or None with the reason for
// refusing it. In the Sunrise cases, index 1 of the mark lies in the jump, index 3 is the name's
// first letter and index 10 its trailing space.
TEST_F(PcPartitionsTest, RecognitionRules) {
  const std::vector<RecognitionCase> cases = {
      {"Sunrise IDE mark", Sunrise(), DiskLayout::SunriseIde},
      {"Sunrise IDE mark wins over an MBR table beside it",
       [] {
         // The entry is put over the finished image, since a SunriseLayout has no fields for it.
         // Offset 446 is also Sunrise slot 4 (494 - 3 x 16), so the same bytes can be read either
         // way and only the mark decides.
         Image image = Sunrise();
         fixtures::PutPcEntry(image, 446, {0x80, 0x06, 63, 8192});
         image.Put(510, {0x55, 0xAA});
         return image;
       }(),
       DiskLayout::SunriseIde},
      {"Sunrise IDE mark without its trailing space",
       Sunrise([](SunriseLayout& l) { l.mark[10] = 'X'; }), DiskLayout::None},
      {"Sunrise IDE name behind another jump",
       Sunrise([](SunriseLayout& l) { l.mark[1] = 0x3C; }), DiskLayout::None},
      {"Sunrise IDE name in lower case",
       Sunrise([](SunriseLayout& l) { l.mark[3] = 'm'; }), DiskLayout::None},
      {"Nextor master boot record", Nextor(), DiskLayout::Nextor},
      {"Nextor name, first partition at sector 2: a standard MBR",
       Nextor([](MbrLayout& l) { l.entries[0].start = 2; }), DiskLayout::Mbr},
      {"Nextor name, first entry of type 0 at sector 1: no table",
       Nextor([](MbrLayout& l) {
         // Both changes are needed. With the extended entry left in slot 1 the sector would still
         // hold a usable standard table and be taken for an MBR.
         l.entries[0] = {0, 0x00, 1, 4096};
         l.entries[1] = {};
       }),
       DiskLayout::None},
      {"Nextor name, first entry of type 0x83 at sector 1 (any type)",
       Nextor([](MbrLayout& l) { l.entries[0].type = 0x83; }), DiskLayout::Nextor},
      {"Nextor name without 55 AA", Nextor([](MbrLayout& l) { l.signature = false; }),
       DiskLayout::None},
      {"Nextor name of a formatted volume: 55 AA, boot code at 446",
       [] {
         // Built by hand, because the MBR builder writes real entries. The size is above 1 MiB so
         // that the ROM rules do not apply, and the text begins with 'b', 0x62, which is neither
         // of the valid boot indicators 00 and 80.
         Image image;
         image.size = 64 * kMiB;
         image.Put(0, fixtures::NextorMark());
         image.PutText(446, "boot code that is no table of entries.....");
         image.Put(510, {0x55, 0xAA});
         return image;
       }(),
       DiskLayout::None},
      {"MBR, boot indicator 80", Mbr([](MbrLayout& l) { l.entries[0].boot = 0x80; }),
       DiskLayout::Mbr},
      {"MBR, boot indicator 81", Mbr([](MbrLayout& l) { l.entries[0].boot = 0x81; }),
       DiskLayout::None},
      {"MBR, boot indicator 01 in an empty entry",
       Mbr([](MbrLayout& l) { l.entries[3].boot = 0x01; }), DiskLayout::None},
      {"MBR without 55 AA", Mbr([](MbrLayout& l) { l.signature = false; }), DiskLayout::None},
      {"MBR with 54 AA", Mbr([](MbrLayout& l) { l.signatureLead = 0x54; }), DiskLayout::None},
      {"Nextor name with 00 AA", Nextor([](MbrLayout& l) { l.signatureLead = 0x00; }),
       DiskLayout::None},
      {"MBR with 55 AA reversed",
       [] {
         MbrLayout l = OnePrimary();
         // Keeps the builder from writing 55 AA, so that the reversed pair put in afterwards is
         // all that stands at 510.
         l.signature = false;
         Image image = MbrImage(l);
         image.Put(510, {0xAA, 0x55});
         return image;
       }(),
       DiskLayout::None},
      {"MBR, type 05 (extended, its chain empty)",
       Mbr([](MbrLayout& l) { l.entries[0].type = 0x05; }), DiskLayout::Mbr},
      {"MBR, type 0F (extended, its chain empty)",
       Mbr([](MbrLayout& l) { l.entries[0].type = 0x0F; }), DiskLayout::Mbr},
      {"MBR, type 07 only", Mbr([](MbrLayout& l) { l.entries[0].type = 0x07; }),
       DiskLayout::None, RefusalKind::NoFatPartitions, {0x07}},
      {"MBR, type 83 only", Mbr([](MbrLayout& l) { l.entries[0].type = 0x83; }),
       DiskLayout::None, RefusalKind::NoFatPartitions, {0x83}},
      {"MBR, types 83 and 07 and an empty entry: both named in entry order",
       Mbr([](MbrLayout& l) {
         // Slot 1 stays empty and slot 3 is unused, so the expected list is 83, 07: entry order
         // with the gaps closed, and no mention of 82.
         l.entries[0].type = 0x83;
         l.entries[2] = {0, 0x07, 20000, 100};
         l.entries[3] = {0, 0x82, 0, 100};  // start 0: unused
       }),
       DiskLayout::None, RefusalKind::NoFatPartitions, {0x83, 0x07}},
      {"GPT disk: the protective entry EE",
       Mbr([](MbrLayout& l) { l.entries[0] = {0, 0xEE, 1, 0xFFFFFFFF}; }), DiskLayout::None,
       RefusalKind::GptDisk},
      {"GPT disk: a protective entry beside a Linux one",
       Mbr([](MbrLayout& l) {
         // The protective entry is in slot 1, behind an ordinary one, so it has to be looked for
         // in every slot. Without it this table would be refused as NoFatPartitions with type 83.
         l.entries[0] = {0, 0x83, 2048, 100};
         l.entries[1] = {0, 0xEE, 1, 2047};
       }),
       DiskLayout::None, RefusalKind::GptDisk},
      {"hybrid MBR: a protective entry beside a FAT one opens the FAT one",
       Mbr([](MbrLayout& l) { l.entries[1] = {0, 0xEE, 1, 62}; }), DiskLayout::Mbr},
      {"MBR of other types with a boot indicator 81: no table",
       Mbr([](MbrLayout& l) {
         // The bad boot indicator makes the whole table invalid before its types are considered,
         // so the reason is the OEM name and not NoFatPartitions.
         l.entries[0].type = 0x83;
         l.entries[1] = {0x81, 0x07, 20000, 100};
       }),
       DiskLayout::None},
      {"MBR, type 83 beside a type 06 in slot 3",
       Mbr([](MbrLayout& l) {
         // One usable entry is enough, in whichever slot: the foreign type in slot 0 must not end
         // the search early.
         l.entries[0].type = 0x83;
         l.entries[3] = {0, 0x06, 20000, 100};
       }),
       DiskLayout::Mbr},
      {"MBR, start 0", Mbr([](MbrLayout& l) { l.entries[0].start = 0; }), DiskLayout::None},
      {"MBR, count 0", Mbr([](MbrLayout& l) { l.entries[0].count = 0; }), DiskLayout::None},
      {"MBR, all entries empty", Mbr([](MbrLayout& l) { l.entries[0] = {}; }), DiskLayout::None},
      {"MEGASCSI with an MBR table and 55 AA stays MEGA-SCSI", MegaScsiWithMbr("MEGASCSI"),
       DiskLayout::MegaScsi},
      {"megascsi (letter case) with an MBR table is an MBR", MegaScsiWithMbr("megascsi"),
       DiskLayout::Mbr},
  };
  for (const RecognitionCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartRow();
    // False for both kinds of case, as a recognised disk meets a cancelled dialog. The checks
    // below tell them apart by the box, the dialog and the refusal.
    const bool opened = Open(c.image);
    EXPECT_FALSE(opened) << "the dialog was cancelled";
    if (c.layout == DiskLayout::None) {
      // Read from the device and not from seen_, which holds nothing when no dialog was shown.
      EXPECT_EQ(device_->layout, DiskLayout::None);
      // The box is the same for all the reasons tested here; only refusal.kind distinguishes them.
      EXPECT_TRUE(BoxesAre({PlainBox(messages::kNotFoundBoot)}));
      EXPECT_FALSE(seen_.shown) << "dialog shown for a sector 0 that holds no table";
      EXPECT_EQ(ReadPositions(), Sectors({0})) << "a read beyond sector 0";
      EXPECT_EQ(device_->refusal.kind, c.why);
      if (c.why == RefusalKind::OemName) {
        // For this reason the refusal keeps the eight bytes at offset 3 of sector 0. They are
        // compared as raw bytes with a fixed length, because an OEM name has no terminator.
        EXPECT_EQ(0, std::memcmp(device_->refusal.found,
                                 fake().FindFile(kPath)->Bytes(3, 8).data(), 8));
      } else if (c.why == RefusalKind::NoFatPartitions) {
        // For this reason the same buffer holds partition types instead, and refusal.value says
        // how many of its bytes count.
        EXPECT_EQ(std::vector<std::uint8_t>(device_->refusal.found,
                                            device_->refusal.found + device_->refusal.value),
                  c.types);
      }
    } else {
      EXPECT_TRUE(seen_.shown);
      EXPECT_EQ(seen_.layout, c.layout);
      // MEGA-SCSI disks have a dialog template of their own; the three PC layouts share the other
      // one.
      EXPECT_EQ(seen_.templateId, c.layout == DiskLayout::MegaScsi ? kPartitionDialogTemplate
                                                                    : kLayoutDialogTemplate);
      EXPECT_TRUE(NoBoxes());
      EXPECT_EQ(device_->refusal.kind, RefusalKind::DialogDeclined);
    }
  }
}

// Files of 1 MiB or less keep the ROM and size rules whatever sector 0 holds.
TEST_F(PcPartitionsTest, SmallFilesKeepTheirRules) {
  struct Case {
    const char* name;
    std::uint64_t size;
    const char* box;
  };
  // 1,048,576 bytes is still a ROM size, so the boot mark is looked for and not found. One byte
  // less is no valid size, which gives the other box.
  const Case cases[] = {
      {"1 MiB: a ROM-size image", 1048576, messages::kNotFoundBoot},
      {"1 MiB - 1: wrong size", 1048575, messages::kWrongFileSize},
      {"512 KiB: a ROM-size image", 524288, messages::kNotFoundBoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRow();
    // A table that would be recognised in a larger file, so that the size alone causes the
    // refusal.
    MbrLayout layout = fixtures::NextorMbr({100, 100});
    layout.fileSize = c.size;
    EXPECT_FALSE(Open(MbrImage(layout)));
    EXPECT_TRUE(BoxesAre({PlainBox(c.box)}));
    EXPECT_FALSE(seen_.shown);
    EXPECT_EQ(device_->layout, DiskLayout::None);
    // A table lookup would read 512 bytes. The loop also passes when nothing was read at all.
    for (const fake::Call& read : fake().CallsOf(Service::ReadFile))
      EXPECT_EQ(read.count, 3u) << "only ROM probes";
  }
}

// --- Rows --------------------------------------------------------------------------

TEST_F(PcPartitionsTest, SunriseSlotsInReverseWithGaps) {
  SunriseLayout layout;
  // Each element is a slot number, from 1, and its entry. They are listed out of order on purpose:
  // the rows must follow the slot numbers and not the order of this list.
  layout.slots = {
      {31, {0, 0x01, 900000, 10}},  // the slot at offset 14
      {5, {0x80, 0x06, 5000, 0}},   // a zero count still makes a row
      {1, {0, 0x01, 1, 1440}},      // the slot at offset 494
      {2, {0, 0x06, 0, 4096}},      // start 0: no partition
      {3, {0, 0x00, 3000, 20}},     // type 0 with a start: a row
  };
  ASSERT_FALSE(Open(SunriseImage(layout)));
  ASSERT_TRUE(seen_.shown);
  // number keeps the slot's own number, so the gaps stay visible: 1, 3, 5, 31. Only a start of 0
  // drops a slot here; a type or count of 0, which makes an MBR entry unused, does not.
  const std::vector<Row> expected = {
      {1, 1440, 0x01, 0, 1}, {3000, 20, 0x00, 0, 3}, {5000, 0, 0x06, 0, 5},
      {900000, 10, 0x01, 0, 31}};
  EXPECT_EQ(RowsOf(seen_.rows), expected);
  EXPECT_TRUE(seen_.notes.empty());
  EXPECT_EQ(seen_.pseudoAspi, 0);
  EXPECT_EQ(seen_.fileSize, static_cast<std::int64_t>(layout.fileSize));
  EXPECT_EQ(ReadPositions(), Sectors({0})) << "the table is all in sector 0";
  // The slots run backwards from the end of the sector: slot n is at 494 - 16 x (n - 1), so slot
  // 31 is at 494 - 480 = 14.
  EXPECT_EQ(fixtures::SunriseSlotPosition(1), 494u);
  EXPECT_EQ(fixtures::SunriseSlotPosition(31), 14u);
}

TEST_F(PcPartitionsTest, SunriseSlotCounts) {
  struct Case {
    const char* name;
    int slots;
  };
  for (const Case& c : {Case{"no partition", 0}, Case{"one", 1}, Case{"all 31", 31}}) {
    SCOPED_TRACE(c.name);
    StartRow();
    SunriseLayout layout;
    // The default layout brings partitions of its own, which would spoil the count.
    layout.slots.clear();
    for (int n = 1; n <= c.slots; ++n)
      layout.slots.push_back({n, {0, 0x01, static_cast<std::uint32_t>(100 * n), 50}});
    ASSERT_FALSE(Open(SunriseImage(layout)));
    ASSERT_TRUE(seen_.shown) << "a disk with no rows still shows the dialog";
    // Has to stop the test on a mismatch, since the loop below indexes the rows up to c.slots.
    ASSERT_EQ(seen_.rows.size(), static_cast<std::size_t>(c.slots));
    for (int i = 0; i < c.slots; ++i) {
      EXPECT_EQ(seen_.rows[i].number, i + 1) << "row " << i;
      EXPECT_EQ(seen_.rows[i].startSector, 100u * (i + 1)) << "row " << i;
    }
  }
}

// The entries are arranged so that slot order and row order differ: an extended entry stands
// before the only primary, and a second one follows it.
TEST_F(PcPartitionsTest, MbrRowsPrimariesThenLogicalsNumberedAsFdiskDoes) {
  MbrLayout layout;
  layout.fileSize = 64 * kMiB;
  layout.entries[0] = {0, 0x0F, 10000, 3000};  // extended: a chain of 2
  layout.entries[1] = {0x80, 0x06, 63, 2000};
  layout.entries[2] = {0, 0x0C, 0, 0};          // type without a count: unused
  layout.entries[3] = {0, 0x05, 20000, 2000};   // extended: a chain of 1
  // A chain's records and partitions alternate. The first record is at 10000 with its partition at
  // 10001; after 1000 sectors the next record is at 11001 and its partition at 11002.
  layout.records = fixtures::LogicalChain(10000, {1000, 1500}, 0x01);
  for (const ExtendedBootRecord& r : fixtures::LogicalChain(20000, {700}, 0x0E))
    layout.records.push_back(r);
  ASSERT_FALSE(Open(MbrImage(layout)));
  ASSERT_TRUE(seen_.shown);
  EXPECT_EQ(seen_.layout, DiskLayout::Mbr);
  // A primary's number is its slot index plus 1, so slot 1 gives 2. Logicals count from 5 however
  // many primaries there are, and the second chain continues the first one's numbers.
  const std::vector<Row> expected = {
      {63, 2000, 0x06, 0, 2},        // slot 1
      {10001, 1000, 0x01, 1, 5},     // chain of slot 0
      {11002, 1500, 0x01, 1, 6},
      {20001, 700, 0x0E, 1, 7},      // chain of slot 3 counts on
  };
  EXPECT_EQ(RowsOf(seen_.rows), expected);
  EXPECT_TRUE(seen_.notes.empty());
  // Sector 0 first, then the chains in slot order, each to its end before the next one starts.
  EXPECT_EQ(ReadPositions(), Sectors({0, 10000, 11001, 20000}));
  EXPECT_EQ(seen_.readsBefore, 4) << "the dialog comes after every read";
}

// Nextor numbers the rows 1, 2, 3 and so on without regard to slots, where a standard MBR would
// give the primary in slot 2 the number 3 and the first logical 5.
TEST_F(PcPartitionsTest, NextorNumbersInRowOrder) {
  MbrLayout layout = fixtures::NextorMbr({4096, 2000, 3000});
  layout.entries[2] = {0, 0x04, 50000, 100};  // a second primary after the extended slot
  ASSERT_FALSE(Open(MbrImage(layout)));
  ASSERT_TRUE(seen_.shown);
  EXPECT_EQ(seen_.layout, DiskLayout::Nextor);
  // The first primary covers sectors 1 to 4096, so the extended partition starts at 4097. Its
  // records are at 4097 and 4097 + 1 + 2000 = 6098, each one sector before its partition.
  const std::vector<Row> expected = {
      {1, 4096, 0x06, 0, 1},
      {50000, 100, 0x04, 0, 2},
      {4098, 2000, 0x06, 1, 3},
      {6099, 3000, 0x06, 1, 4},
  };
  EXPECT_EQ(RowsOf(seen_.rows), expected);
  EXPECT_EQ(ReadPositions(), Sectors({0, 4097, 6098}));
}

// An EBR whose entry 0 is empty gives no row; its link still leads on.
TEST_F(PcPartitionsTest, EmptyLogicalEntryIsNoRowButTheChainGoesOn) {
  MbrLayout layout;
  layout.entries[0] = {0, 0x05, 1000, 5000};
  layout.records = fixtures::LogicalChain(1000, {100, 200, 300});
  // A count of 0 makes the entry unused, while the record keeps its link to the third one.
  layout.records[1].logical.count = 0;
  ASSERT_FALSE(Open(MbrImage(layout)));
  // The skipped partition takes no number: the third record's partition is number 6, not 7. Its
  // record is at 1101 + 1 + 200 = 1302.
  const std::vector<Row> expected = {{1001, 100, 6, 1, 5}, {1303, 300, 6, 1, 6}};
  EXPECT_EQ(RowsOf(seen_.rows), expected);
  EXPECT_EQ(ReadPositions(), Sectors({0, 1000, 1101, 1302}));
}

// The list holds at most 256 rows, primaries included. A note is expected only if the chain had a
// further record when the limit was reached; a chain that ends exactly at 256 rows ends normally.
TEST_F(PcPartitionsTest, LongChainsAndTheRowLimit) {
  struct Case {
    const char* name;
    int logicals;
    bool nextor;
    int rows;
    std::vector<Note> notes;
  };
  // Nextor: one primary at sector 1, the others logical; standard MBR: one
  // extended entry alone. Each record is followed by its 8-sector partition.
  const std::vector<Case> cases = {
      {"Nextor, 1 logical", 1, true, 2, {}},
      {"Nextor, 255 logicals: 256 rows", 255, true, 256, {}},
      {"Nextor, 256 logicals: the limit stops the 256th read", 256, true, 256,
       {{ChainEnd::RowLimit, 1, 0, 255}}},
      {"MBR, 1 logical", 1, false, 1, {}},
      {"MBR, 256 logicals: 256 rows", 256, false, 256, {}},
      {"MBR, 300 logicals", 300, false, 256, {{ChainEnd::RowLimit, 0, 0, 256}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRow();
    // With 8 sectors for each partition and one for its record, the records of a chain are 9
    // sectors apart. The sums below depend on that.
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(c.logicals), 8);
    MbrLayout layout;
    std::uint32_t extendedStart = 0;
    if (c.nextor) {
      // The builder takes the first size for the primary, so one more is needed to keep the number
      // of logicals. That primary fills sectors 1 to 8, which puts the extended partition at 9.
      counts.insert(counts.begin(), 8);
      layout = fixtures::NextorMbr(counts);
      extendedStart = 9;
    } else {
      layout = fixtures::StandardMbr({}, counts);
      extendedStart = 63;
    }
    // The table leaves the notes' sector at 0, and it is filled in on a copy because the cases are
    // const. For Nextor it becomes 9 + 9 x 255 = 2304, for the MBR 63 + 9 x 256 = 2367.
    std::vector<Note> notes = c.notes;
    // The limit ends the chain at the record it did not read.
    for (Note& n : notes) n.sector = extendedStart + 9 * n.recordsRead;
    ASSERT_FALSE(Open(MbrImage(layout)));
    ASSERT_TRUE(seen_.shown);
    ASSERT_EQ(seen_.rows.size(), static_cast<std::size_t>(c.rows));
    EXPECT_EQ(NotesOf(seen_.notes), notes);
    // Every record here gives one row, so this is also the number of records read; the one read
    // added to it below is sector 0.
    const int logicalRows = c.rows - (c.nextor ? 1 : 0);
    EXPECT_EQ(fake().CountOf(Service::ReadFile), 1 + logicalRows) << "one read per record";
    EXPECT_EQ(fake().CountOf(Service::SetFilePointer), 1 + logicalRows);
    const PartitionRecord& last = seen_.rows.back();
    // At the limit the Nextor number is 256, but the MBR one is 4 + 256 = 260, because its
    // logicals start from 5.
    EXPECT_EQ(last.number, c.nextor ? c.rows : 4 + logicalRows);
    // The last record is logicalRows - 1 steps of 9 into the chain, and its partition follows it
    // by one sector. For the full MBR that is 63 + 9 x 255 + 1 = 2359.
    EXPECT_EQ(last.startSector, extendedStart + 9u * (logicalRows - 1) + 1);
    EXPECT_EQ(last.logical, 1);
  }
}

// Boot records with no partition cannot make the walk read without end.
TEST_F(PcPartitionsTest, RecordsWithoutPartitionsCountTowardsTheLimit) {
  MbrLayout layout = fixtures::StandardMbr({}, std::vector<std::uint32_t>(400, 1));
  // Clears the partition but leaves the link, so the chain still runs through all 400 records and
  // adds no row. A limit on rows alone would not stop it.
  for (ExtendedBootRecord& r : layout.records) r.logical = {};
  ASSERT_FALSE(Open(MbrImage(layout)));
  ASSERT_TRUE(seen_.shown);
  EXPECT_TRUE(seen_.rows.empty());
  // Each record and its one-sector partition take 2 sectors, so the first record left unread is at
  // 63 + 512 = 575.
  EXPECT_EQ(NotesOf(seen_.notes), (std::vector<Note>{{ChainEnd::RowLimit, 0, 63 + 2 * 256, 256}}));
  EXPECT_EQ(fake().CountOf(Service::ReadFile), 1 + 256);
}

// --- Hostile chains ----------------------------------------------------------------

struct HostileCase {
  const char* name;
  MbrLayout layout;
  std::vector<Row> rows;
  // Only chains that end abnormally leave a note; an empty list means that each chain came to its
  // regular end.
  std::vector<Note> notes;
  std::vector<std::uint64_t> reads;  // byte positions
};

// An MBR whose slot 1 is an extended partition of 10,000 sectors at 10,000
// with a chain of three logicals of 100 sectors: records at 10000, 10101, 10202.
MbrLayout ChainOfThree() {
  MbrLayout layout;
  layout.fileSize = 64 * kMiB;
  layout.entries[0] = {0, 0x06, 63, 900};
  // Covers sectors 10000 to 19999. Links count from this start, not from the record that holds
  // them, so a link of 101 leads to 10101 from any record of the chain. A logical's start counts
  // from its own record.
  layout.entries[1] = {0, 0x05, 10000, 10000};
  layout.records = fixtures::LogicalChain(10000, {100, 100, 100});
  return layout;
}
// Hands the well-formed chain to change for one defect, so that whatever differs from the "well
// formed" case below comes from that defect.
MbrLayout ChainOfThree(std::function<void(MbrLayout&)> change) {
  MbrLayout layout = ChainOfThree();
  change(layout);
  return layout;
}

// The rows of the unchanged chain, in list order. A case that ends early expects a leading part of
// them.
const Row kPrimary = {63, 900, 6, 0, 1};
const Row kLogical5 = {10001, 100, 6, 1, 5};
const Row kLogical6 = {10102, 100, 6, 1, 6};
const Row kLogical7 = {10203, 100, 6, 1, 7};

// Damage in a chain ends only that chain: the rows found before it stay, the dialog still comes up
// and there is no box. The exact list of reads also proves that a repeated record is not read
// twice and that one outside the file is not read at all.
TEST_F(PcPartitionsTest, HostileChainsEndAndKeepTheRowsBefore) {
  constexpr std::uint32_t kHigh = 0xFFFFFF00u;  // a record near the 32-bit end
  // The cast comes before the sum, which would wrap to 0x100 in 32 bits. The file then reaches
  // 0x100 sectors past 2^32, so the cases using it end because a number is too large, not because
  // the file is too short.
  const std::uint64_t kHugeFile = (static_cast<std::uint64_t>(kHigh) + 0x200) * 512;
  const std::vector<HostileCase> cases = {
      {"well formed", ChainOfThree(), {kPrimary, kLogical5, kLogical6, kLogical7}, {},
       Sectors({0, 10000, 10101, 10202})},
      {"link of another type ends normally",
       ChainOfThree([](MbrLayout& l) { l.records[1].link.type = 0x83; }),
       {kPrimary, kLogical5, kLogical6}, {}, Sectors({0, 10000, 10101})},
      {"link of start 0 ends normally",
       ChainOfThree([](MbrLayout& l) { l.records[0].link.start = 0; }),
       {kPrimary, kLogical5}, {}, Sectors({0, 10000})},
      {"link of type 0F is followed",
       ChainOfThree([](MbrLayout& l) { l.records[0].link.type = 0x0F; }),
       {kPrimary, kLogical5, kLogical6, kLogical7}, {}, Sectors({0, 10000, 10101, 10202})},
      {"link back to an earlier record",
       ChainOfThree([](MbrLayout& l) { l.records[2].link = {0, 0x05, 10101 - 10000, 101}; }),
       {kPrimary, kLogical5, kLogical6, kLogical7}, {{ChainEnd::EbrRepeated, 1, 10101, 3}},
       Sectors({0, 10000, 10101, 10202})},
      {"record linking to itself",
       ChainOfThree([](MbrLayout& l) { l.records[1].link = {0, 0x05, 10101 - 10000, 101}; }),
       {kPrimary, kLogical5, kLogical6}, {{ChainEnd::EbrRepeated, 1, 10101, 2}},
       Sectors({0, 10000, 10101})},
      {"two extended entries on the same records",
       ChainOfThree([](MbrLayout& l) { l.entries[2] = l.entries[1]; }),
       {kPrimary, kLogical5, kLogical6, kLogical7}, {{ChainEnd::EbrRepeated, 2, 10000, 0}},
       Sectors({0, 10000, 10101, 10202})},
      {"record without 55 AA",
       ChainOfThree([](MbrLayout& l) { l.records[1].signature = false; }),
       {kPrimary, kLogical5}, {{ChainEnd::EbrNoSignature, 1, 10101, 1}},
       Sectors({0, 10000, 10101})},
      {"record with 54 AA",
       ChainOfThree([](MbrLayout& l) { l.records[1].signatureLead = 0x54; }),
       {kPrimary, kLogical5}, {{ChainEnd::EbrNoSignature, 1, 10101, 1}},
       Sectors({0, 10000, 10101})},
      {"first record without 55 AA",
       ChainOfThree([](MbrLayout& l) { l.records[0].signature = false; }),
       {kPrimary}, {{ChainEnd::EbrNoSignature, 1, 10000, 0}}, Sectors({0, 10000})},
      {"record at the end of the file: not read",
       ChainOfThree([](MbrLayout& l) { l.fileSize = 10202ull * 512; }),
       {kPrimary, kLogical5, kLogical6}, {{ChainEnd::EbrOutsideFile, 1, 10202, 2}},
       Sectors({0, 10000, 10101})},
      {"record cut short by the end of the file: not read",
       ChainOfThree([](MbrLayout& l) { l.fileSize = 10202ull * 512 + 511; }),
       {kPrimary, kLogical5, kLogical6}, {{ChainEnd::EbrOutsideFile, 1, 10202, 2}},
       Sectors({0, 10000, 10101})},
      {"extended partition beyond the end of the file",
       ChainOfThree([](MbrLayout& l) { l.fileSize = 2 * kMiB; l.entries[1].start = 5000; }),
       {kPrimary}, {{ChainEnd::EbrOutsideFile, 1, 5000, 0}}, Sectors({0})},
      {"link to the extended partition's last sector is inside",
       ChainOfThree([](MbrLayout& l) {
         // Links are relative, so 9999 is sector 19999, the last one inside; the next case shows
         // that 10000 is already outside. The logical then starts at 20000, past the extended
         // partition, and is still listed: the bound applies to links.
         l.records[0].link.start = 9999;
         ExtendedBootRecord last;
         last.sector = 19999;
         last.logical = {0, 0x01, 1, 1};
         l.records.push_back(last);
       }),
       {kPrimary, kLogical5, {20000, 1, 1, 1, 6}}, {}, Sectors({0, 10000, 19999})},
      {"link just past the extended partition",
       ChainOfThree([](MbrLayout& l) { l.records[0].link.start = 10000; }),
       {kPrimary, kLogical5}, {{ChainEnd::LinkOutside, 1, 10000, 1}}, Sectors({0, 10000})},
      {"link far outside",
       ChainOfThree([](MbrLayout& l) { l.records[1].link.start = 0xFFFFFFFFu; }),
       {kPrimary, kLogical5, kLogical6}, {{ChainEnd::LinkOutside, 1, 10101, 2}},
       Sectors({0, 10000, 10101})},
      {"logical start beyond 32 bits: no row",
       [&] {
         MbrLayout l;
         l.fileSize = kHugeFile;
         // The extended partition is entered at 0xFFFFFF00 and its second record is at 0xFFFFFF11.
         // Both fit in 32 bits, so both are read before the sum for the second partition
         // overflows.
         l.entries[0] = {0, 0x0F, kHigh, 0x100};
         l.records = fixtures::LogicalChain(kHigh, {0x10, 0x10});
         l.records[1].logical.start = 0x100;  // kHigh + 0x11 + 0x100 > 2^32 - 1
         return l;
       }(),
       {{kHigh + 1, 0x10, 6, 1, 5}}, {{ChainEnd::StartTooLarge, 0, kHigh + 0x11, 2}},
       Sectors({0, kHigh, kHigh + 0x11})},
      {"link target beyond 32 bits inside a huge extended partition",
       [&] {
         MbrLayout l;
         l.fileSize = kHugeFile;
         // The huge count keeps the link of 0x100 inside the extended partition; otherwise the
         // chain would end as LinkOutside. The target, 0xFFFFFF00 + 0x100, is exactly 2^32.
         l.entries[0] = {0, 0x0F, kHigh, 0xFFFFFFFFu};
         l.records = fixtures::LogicalChain(kHigh, {0x10});
         l.records[0].link = {0, 0x05, 0x100, 0x10};
         return l;
       }(),
       {{kHigh + 1, 0x10, 6, 1, 5}}, {{ChainEnd::StartTooLarge, 0, kHigh, 1}},
       Sectors({0, kHigh})},
      {"two chains, each ending its own way",
       ChainOfThree([](MbrLayout& l) {
         l.records[0].link.start = 20000;  // outside the first extended partition
         // The second chain must still be walked after the first has failed, and its note must
         // carry slot 3.
         l.entries[3] = {0, 0x0F, 30000, 100};
         ExtendedBootRecord r;
         r.sector = 30000;
         r.logical = {0, 0x0E, 1, 50};
         // The record has a valid partition, but without 55 AA nothing in it counts, so no row for
         // sector 30001 is expected.
         r.signature = false;
         l.records.push_back(r);
       }),
       {kPrimary, kLogical5},
       {{ChainEnd::LinkOutside, 1, 10000, 1}, {ChainEnd::EbrNoSignature, 3, 30000, 0}},
       Sectors({0, 10000, 30000})},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    StartRow();
    ASSERT_FALSE(Open(MbrImage(c.layout)));
    // Stops the test here, since the comparisons below would otherwise run on the empty values of
    // seen_.
    ASSERT_TRUE(seen_.shown) << "a chain's end is no refusal";
    EXPECT_EQ(RowsOf(seen_.rows), c.rows);
    EXPECT_EQ(NotesOf(seen_.notes), c.notes);
    EXPECT_EQ(ReadPositions(), c.reads);
    EXPECT_EQ(fake().CountOf(Service::SetFilePointer), static_cast<int>(c.reads.size()))
        << "one positioning per read";
    for (const fake::Call& read : fake().CallsOf(Service::ReadFile)) EXPECT_EQ(read.count, 512u);
    EXPECT_TRUE(NoBoxes());
  }
}

// A short read of a record that the file holds whole (the platform's
// doing) ends the chain as a record outside the file does.
TEST_F(PcPartitionsTest, ShortReadOfARecordEndsTheChain) {
  // Faults are keyed by call number, counted from 1. Read 1 is sector 0 and read 2 the record at
  // 10000, so read 3 is the record at 10101.
  fake().readFaults[3] = TransferFault::Short(300);
  ASSERT_FALSE(Open(MbrImage(ChainOfThree())));
  ASSERT_TRUE(seen_.shown);
  EXPECT_EQ(RowsOf(seen_.rows), (std::vector<Row>{kPrimary, kLogical5}));
  EXPECT_EQ(NotesOf(seen_.notes), (std::vector<Note>{{ChainEnd::EbrOutsideFile, 1, 10101, 1}}));
  EXPECT_TRUE(NoBoxes());
}

// A failed call is treated differently from a short read: the whole open fails with the system's
// error, and the rows found so far are not offered.
TEST_F(PcPartitionsTest, FailedPlatformCallOnARecordFailsTheOpen) {
  struct Case {
    const char* name;
    bool seek;  // SetFilePointer fails, else ReadFile
    int call;   // the call of that service that fails
    std::uint64_t position;
  };
  const Case cases[] = {
      {"positioning at the first record", true, 2, 10000 * 512},
      {"reading the first record", false, 2, 10000 * 512},
      {"reading the third record", false, 4, 10202 * 512},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRow();
    if (c.seek)
      fake().setFilePointerErrors[c.call] = 25;
    else
      fake().readFaults[c.call] = TransferFault::Failure(30);
    // The dialog would answer OK on row 0, so the open would succeed if it got that far. A false
    // result can only come from the failed call.
    EXPECT_FALSE(Open(MbrImage(ChainOfThree()), 1, 0));
    EXPECT_TRUE(BoxesAre({SystemBox(c.seek ? 25 : 30)}));
    EXPECT_FALSE(seen_.shown);
    EXPECT_EQ(device_->refusal.kind, RefusalKind::SystemError);
    EXPECT_EQ(device_->refusal.step, OpenStep::ExtendedBootRecord);
    // The fault's code has to reach the refusal as well as the box, together with the byte
    // position of the record concerned.
    EXPECT_EQ(device_->refusal.code, c.seek ? 25u : 30u);
    EXPECT_EQ(device_->refusal.position, c.position);
    // The layout was settled by sector 0 before the chain was walked, and it stays set after the
    // failure, unlike that of an unrecognised disk.
    EXPECT_EQ(device_->layout, DiskLayout::Mbr);
  }
}

// --- The dialog and the open -------------------------------------------------------

Image LayoutImage(DiskLayout layout) {
  // Each of these images has at least two rows, which DialogResults needs for choosing row 1. The
  // default case serves the standard MBR.
  switch (layout) {
    case DiskLayout::SunriseIde: return Sunrise();
    case DiskLayout::Nextor: return Nextor();
    default: return MbrImage(ChainOfThree());
  }
}

TEST_F(PcPartitionsTest, DialogResults) {
  // An arbitrary value that is not null, so that the comparison with call.module below proves that
  // this very handle was passed on.
  moduleHandle = reinterpret_cast<Module>(static_cast<std::uintptr_t>(0x10000000));
  struct Case {
    const char* name;
    std::intptr_t result;
    bool opens;
    std::vector<ExpectedBox> boxes;
  };
  const Case cases[] = {
      {"OK", 1, true, {}},
      {"cannot be created", -1, false, {SystemBox(1813)}},
      {"cancelled", 2, false, {}},
      {"another result", 0, false, {}},
  };
  for (DiskLayout layout : {DiskLayout::SunriseIde, DiskLayout::Nextor, DiskLayout::Mbr}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", layout " + std::to_string(static_cast<int>(layout)));
      StartRow();
      EXPECT_EQ(Open(LayoutImage(layout), c.result, 1), c.opens);
      EXPECT_TRUE(BoxesAre(c.boxes));
      // One open must show one dialog; the check also guards the access to dialogs[0].
      ASSERT_EQ(fake().dialogs.size(), 1u);
      const fake::DialogCall& call = fake().dialogs[0];
      EXPECT_EQ(call.module, moduleHandle);
      EXPECT_EQ(call.templateId, kLayoutDialogTemplate);
      EXPECT_EQ(call.owner, TestWindow());
      EXPECT_EQ(call.procedure, &PartitionDialogProc);
      EXPECT_EQ(call.param, reinterpret_cast<std::intptr_t>(device_.get()));
      EXPECT_EQ(seen_.baseOffset, 0) << "baseOffset is set only after the choice";
      if (c.opens) {
        EXPECT_EQ(device_->selectedPartition, 1);
        // The base is the chosen row's start in bytes. Row 1 differs from the default choice, so
        // using row 0 by mistake would show.
        EXPECT_EQ(device_->baseOffset,
                  static_cast<std::int64_t>(seen_.rows[1].startSector) * 512);
      } else if (c.result == -1) {
        EXPECT_EQ(device_->refusal.kind, RefusalKind::SystemError);
        EXPECT_EQ(device_->refusal.step, OpenStep::Dialog);
      } else {
        EXPECT_EQ(device_->refusal.kind, RefusalKind::DialogDeclined);
        // A declined dialog leaves its result in the refusal, so that a cancel (2) can be told
        // from any other answer (0).
        EXPECT_EQ(device_->refusal.value, static_cast<std::uint64_t>(c.result));
      }
    }
  }
}

TEST_F(PcPartitionsTest, ChosenRowGivesTheBaseOffsetInSixtyFourBits) {
  struct Case {
    const char* name;
    std::uint32_t start;
  };
  // 2^23 sectors of 512 bytes are exactly 2^32 bytes, the first offset that a 32-bit product would
  // turn into 0. The last case gives 2,199,023,255,040.
  const Case cases[] = {
      {"sector 1", 1},
      {"sector 2^23: past 4 GiB", 1u << 23},
      {"the last 32-bit sector, beyond the end of the file", 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRow();
    MbrLayout layout;
    // Slot 2 is the only one filled, so the row has index 0 but number 3.
    layout.entries[2] = {0, 0x0C, c.start, 100};
    ASSERT_TRUE(Open(MbrImage(layout), 1, 0));
    ASSERT_EQ(seen_.rows.size(), 1u) << "rows beyond the end of the file are listed";
    EXPECT_EQ(seen_.rows[0].number, 3);
    // The start is widened before it is multiplied; a 32-bit product would wrap here just as it
    // could in the code under test.
    EXPECT_EQ(device_->baseOffset, static_cast<std::int64_t>(c.start) * 512);
  }
}

// A disk with no rows shows an empty dialog, which can only be cancelled.
TEST_F(PcPartitionsTest, DiskWithoutRowsShowsTheDialog) {
  MbrLayout layout;
  layout.entries[0] = {0, 0x05, 1000, 100};  // an extended entry whose chain is empty
  // The record carries its 55 AA and neither a partition nor a link. The chain ends normally, and
  // the disk is still recognised by its extended entry.
  layout.records.push_back(ExtendedBootRecord{1000, {}, {}, true});
  EXPECT_FALSE(Open(MbrImage(layout)));
  EXPECT_TRUE(seen_.shown);
  EXPECT_TRUE(seen_.rows.empty());
  EXPECT_TRUE(NoBoxes());
}

TEST_F(PcPartitionsTest, ReadOnlyNoticeFollowsTheChoice) {
  ASSERT_TRUE(Open(Nextor(), 1, 0, /*readOnly=*/true));
  EXPECT_EQ(device_->readOnly, 1);
  // The notice is the only box expected, and it comes with an open that succeeds.
  EXPECT_TRUE(BoxesAre({PlainBox(messages::kOpenReadOnly)}));
}

// Reads of a whole open of each layout, each one positioned: the figures
// that the open costs.
TEST_F(PcPartitionsTest, ReadCountsOfAnOpen) {
  fixtures::MegaScsiLayout v005;
  // This value gives the v0.05 case its fourth read; the default layout needs three.
  v005.secondBootSector = 2048;
  struct Case {
    const char* name;
    Image image;
    int reads;
  };
  // A PC layout costs one read for sector 0 and one for each boot record, so 7 logicals make 8
  // reads and 100 make 101. Primaries cost nothing extra, and neither does the choice in the
  // dialog.
  const std::vector<Case> cases = {
      {"ROM-size, mark at the first probe", fixtures::RomImage(262144, {16384}), 1},
      {"ROM-size, mark at the last probe", fixtures::RomImage(262144, {163840}), 10},
      {"MEGA-SCSI v0.02", fixtures::MegaScsiImage(fixtures::MegaScsiLayout{}), 3},
      {"MEGA-SCSI v0.05", fixtures::MegaScsiImage(v005), 4},
      {"Sunrise IDE, 31 partitions",
       [] {
         SunriseLayout l;
         // Leaves only the 31 partitions added below, one for every slot of the table.
         l.slots.clear();
         for (int n = 1; n <= 31; ++n) l.slots.push_back({n, {0, 1, 100u * n, 10}});
         return SunriseImage(l);
       }(),
       1},
      {"Nextor, 1 primary", MbrImage(fixtures::NextorMbr({4096})), 1},
      {"Nextor, 1 primary and 7 logicals",
       MbrImage(fixtures::NextorMbr(std::vector<std::uint32_t>(8, 100))), 8},
      {"MBR, 4 primaries", MbrImage(fixtures::StandardMbr({10, 10, 10, 10})), 1},
      {"MBR, 3 primaries and 1 logical", MbrImage(fixtures::StandardMbr({10, 10, 10}, {10})), 2},
      {"MBR, 1 primary and 100 logicals",
       MbrImage(fixtures::StandardMbr({10}, std::vector<std::uint32_t>(100, 10))), 101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRow();
    // Answers OK, so that the counts cover an open carried through to its end and not one that was
    // cancelled.
    ASSERT_TRUE(Open(c.image, 1, 0));
    EXPECT_EQ(fake().CountOf(Service::ReadFile), c.reads);
    // Equal figures mean that each read has its own positioning call and that none is made without
    // a read.
    EXPECT_EQ(fake().CountOf(Service::SetFilePointer), c.reads);
  }
}

// --- The device's name ------------------------------------------------------------

TEST_F(PcPartitionsTest, DeviceNameNamesTheLayoutAndTheRow) {
  // パーティション in Shift JIS.
  const std::string word = "\x83\x70\x81\x5B\x83\x65\x83\x42\x83\x56\x83\x87\x83\x93";
  struct Case {
    const char* name;
    Image image;
    int row;
    std::string expected;
  };
  // The name ends with the row's index from 0, in decimal and then in hexadecimal, where 0 has no
  // 0x prefix. It is the index and not the partition's number: row 10 of the MBR with one primary
  // is partition 14.
  const std::vector<Case> cases = {
      {"Sunrise IDE, row 0", Sunrise(), 0, std::string(kPath) + " Sunrise IDE " + word + "0(0)"},
      {"Sunrise IDE, row 1", Sunrise(), 1, std::string(kPath) + " Sunrise IDE " + word + "1(0x1)"},
      {"Nextor, row 1", Nextor(), 1, std::string(kPath) + " Nextor " + word + "1(0x1)"},
      {"MBR, row 10", MbrImage(fixtures::StandardMbr({10}, std::vector<std::uint32_t>(12, 10))),
       10, std::string(kPath) + " MBR " + word + "10(0xa)"},
      {"MBR, row 255",
       MbrImage(fixtures::StandardMbr({}, std::vector<std::uint32_t>(256, 1))), 255,
       std::string(kPath) + " MBR " + word + "255(0xff)"},
      {"MEGA-SCSI, row 1", fixtures::MegaScsiImage(fixtures::MegaScsiLayout{}), 1,
       std::string(kPath) + " MEGA-SCSI " + word + "1(0x1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRow();
    ASSERT_TRUE(Open(c.image, 1, c.row));
    // Copied into a std::string so that the text is compared and not the pointer.
    EXPECT_EQ(std::string(device_->GetDeviceName()), c.expected);
  }
}

}  // namespace
}  // namespace velk::unit
