// Plain volumes: which sector 0 is a FAT volume from byte 0, and that the
// tool's session opens such an image that the open procedure refuses, and
// only such an image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/command_support.h"
#include "cli/session.h"
#include "fixtures/image_file.h"
#include "fixtures/temporary_folder.h"
#include "image/plain_volume.h"
#include "images/image_builder.h"

namespace velk::cli {
namespace {

// Builds a floppy's boot sector in memory, changes it in chosen places, and checks how it is
// judged, first as bytes and then as a file. The first tests hand sector 0, the start of sector 1
// and a file size to FindPlainVolume and compare the layout found or the fault named. The later
// ones write an image into a temporary folder and open it through a Session, looking at the
// device, the volume and the message boxes. The last two open MEGA-SCSI images and look at the
// first sectors kept in the session's snapshot.
constexpr std::uint64_t k720K = 737280;
// 720 sectors of 512 bytes, half of the 1,440 above. At these two file sizes the table below
// expects a refusal to name a fault.
constexpr std::uint64_t k360K = 368640;

// The boot sector of a 720 KiB MSX floppy: 2 sectors a cluster, 1 reserved,
// 2 FATs of 3 sectors, 112 root entries, 1,440 sectors, media F9.
std::vector<std::uint8_t> FloppyBoot() {
  // The 24 bytes of head fill offsets 0 to 23 and the rest stays zero, so the changes below go by
  // offset: A0 05 at 19 and 20 is 05A0h, or 1,440 sectors. One reserved sector, 6 of FATs and 7 of
  // root leave 1,426 sectors, or 713 clusters.
  std::vector<std::uint8_t> s(512, 0);
  const std::uint8_t head[] = {0xEB, 0xFE, 0x90, 'N', 'M', 'S', ' ', '2', '.', '0', 'P',
                               0x00, 0x02, 0x02, 0x01, 0x00, 0x02, 0x70, 0x00, 0xA0,
                               0x05, 0xF9, 0x03, 0x00};
  std::memcpy(s.data(), head, sizeof head);
  return s;
}

// The change runs on the boot sector before it is put at byte 0; a null one leaves it as it is.
// Nothing but sector 0 is put, so a test that needs a FAT must put its first bytes at 512 itself.
fixtures::Image Floppy(const std::function<void(std::vector<std::uint8_t>&)>& change = nullptr,
                       std::uint64_t size = k720K) {
  std::vector<std::uint8_t> boot = FloppyBoot();
  if (change) change(boot);
  fixtures::Image image;
  image.size = size;
  image.Put(0, boot);
  return image;
}

// Bytes over the BPB area as MSX disks carry them: boot code from offset 11,
// an OEM text that runs over it, a loader's sector count of 2.
void BootCodeOverBpb(std::vector<std::uint8_t>& s) {
  // No usable BPB comes out of this: offsets 11 and 12 become 8B 92, a sector size of 928Bh, and
  // offset 13 becomes 99h, no power of two. The cast keeps the low byte: offset 63 gives 62 + 441
  // = 503, stored as F7. Bytes 0 to 10 stay.
  for (std::size_t i = 11; i < 0x40; ++i) s[i] = static_cast<std::uint8_t>(0x3E + i * 7);
}
void OemTextOverBpb(std::vector<std::uint8_t>& s) {
  // Thirteen characters from offset 3 reach offset 15, so ".1" lands on the sector size and "9" on
  // the sectors a cluster. The closing zero is left out, or it would also clear offset 16, the
  // number of FATs.
  const char text[] = "GAOS-MSX.1989";
  std::memcpy(s.data() + 3, text, sizeof text - 1);
}
void SectorCountOf2(std::vector<std::uint8_t>& s) {
  // 1,440 becomes 2, fewer than the 14 sectors that come before the first cluster.
  s[19] = 2;
  s[20] = 0;
}

// Read as 12-bit entries, F9 FF FF is FF9 and FFF. The call gets a bare pointer without a length,
// so a row's head must hold all three bytes.
const std::vector<std::uint8_t> kF9Fat = {0xF9, 0xFF, 0xFF};
const std::vector<std::uint8_t> kF8Fat = {0xF8, 0xFF, 0xFF};
const std::vector<std::uint8_t> kNoFat = {0x00, 0x00, 0x00};

TEST(PlainVolumeTest, WhichBootSectorsAreAVolume) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;
    std::uint64_t fileSize;
    bool volume;
    std::vector<std::uint8_t> fatHead = kNoFat;  // sector 1's first bytes
    // Rows that expect no volume give {} here and 0 as the size just to reach the fault's column;
    // neither is compared for them.
    LayoutFrom from = LayoutFrom::Bpb;
    std::uint64_t size = k720K;  // the volume's, when it is one
    FloppyFault fault = FloppyFault::None;
    std::uint8_t media = 0;  // the byte named by the fault
  };
  using F = FloppyFault;
  // Refusals split by file size: at 720 KiB or 360 KiB a row names a fault, at other sizes it
  // expects None. The file of 4,096 bytes has 8 sectors, fewer than the 14 before the clusters.
  // One sector per FAT holds 341 entries of 12 bits, too few for over 700 clusters.
  const Case cases[] = {
      {"720 KiB floppy", nullptr, k720K, true},
      {"media F0", [](auto& s) { s[21] = 0xF0; }, k720K, true},
      {"the file longer than the volume", nullptr, k720K + 512, true},
      {"the file padded to 900,000 bytes: the volume is the BPB's", nullptr, 900000, true},
      {"the file shorter than the volume: it is one, cut short", nullptr, k720K - 512, true},
      {"the file shorter than the FATs and root", nullptr, 4096, false},
      {"a MEGA-SCSI disk's first sector in a file shorter than its volume",
       [](auto& s) { std::memcpy(s.data() + 3, "MEGASCSI", 8); }, k720K - 512, false},
      {"media 00", [](auto& s) { s[21] = 0x00; }, k720K, false, kNoFat, {}, 0, F::BpbMedia, 0x00},
      {"media F7", [](auto& s) { s[21] = 0xF7; }, k720K, false, kNoFat, {}, 0, F::BpbMedia, 0xF7},
      {"1024-byte sectors", [](auto& s) { s[12] = 0x04; }, k720K, false, kNoFat, {}, 0, F::FatHead},
      {"3 sectors a cluster", [](auto& s) { s[13] = 3; }, k720K, false, kNoFat, {}, 0, F::FatHead},
      {"no reserved sector", [](auto& s) { s[14] = 0; }, k720K, false, kNoFat, {}, 0, F::BpbFault},
      {"no FAT", [](auto& s) { s[16] = 0; }, k720K, false, kNoFat, {}, 0, F::FatHead},
      {"no root entries (FAT32's BPB)", [](auto& s) { s[17] = 0; }, k720K, false, kNoFat, {}, 0,
       F::FatHead},
      {"no sectors", [](auto& s) { s[19] = s[20] = 0; }, k720K, false, kNoFat, {}, 0, F::FatHead},
      {"no sectors per FAT", [](auto& s) { s[22] = 0; }, k720K, false, kNoFat, {}, 0, F::FatHead},
      {"a FAT too small for its clusters", [](auto& s) { s[22] = 1; }, k720K, false, kNoFat, {}, 0,
       F::BpbFault},
      {"all zeros", [](auto& s) { s.assign(512, 0); }, k720K, false, kNoFat, {}, 0, F::FatHead},
      {"a BPB that holds outside a floppy's size says nothing more", [](auto& s) { s[21] = 0; },
       k720K + 512, false},
      // MSX-DOS 1's rule: a floppy by its media byte.
      {"720 KiB, boot code over the BPB, FAT F9 FF FF", BootCodeOverBpb, k720K, true, kF9Fat,
       LayoutFrom::Media},
      {"720 KiB, an OEM text run over the BPB", OemTextOverBpb, k720K, true, kF9Fat,
       LayoutFrom::Media},
      {"720 KiB, a sector count of 2", SectorCountOf2, k720K, true, kF9Fat, LayoutFrom::Media},
      {"720 KiB, 16 sectors per FAT", [](auto& s) { s[22] = 16; }, k720K, true, kF9Fat,
       LayoutFrom::Media},
      {"360 KiB, boot code over the BPB, FAT F8 FF FF", BootCodeOverBpb, k360K, true, kF8Fat,
       LayoutFrom::Media, k360K},
      {"a usable BPB wins over the FAT's media byte", nullptr, k720K, true, kF8Fat},
      {"720 KiB with FAT F8: a 360 KiB floppy's", BootCodeOverBpb, k720K, false, kF8Fat, {}, 0,
       F::OtherSize, 0xF8},
      {"360 KiB with FAT F9: a 720 KiB floppy's", BootCodeOverBpb, k360K, false, kF9Fat, {}, 0,
       F::OtherSize, 0xF9},
      {"FAT FA FF FF", BootCodeOverBpb, k720K, false, {0xFA, 0xFF, 0xFF}, {}, 0, F::OtherMedia,
       0xFA},
      {"FAT FF FF FF", BootCodeOverBpb, k720K, false, {0xFF, 0xFF, 0xFF}, {}, 0, F::OtherMedia,
       0xFF},
      {"FAT F9 00 00", BootCodeOverBpb, k720K, false, {0xF9, 0x00, 0x00}, {}, 0, F::FatHead, 0xF9},
      {"FAT F9 FF 00", BootCodeOverBpb, k720K, false, {0xF9, 0xFF, 0x00}, {}, 0, F::FatHead, 0xF9},
      {"FAT F0 FF FF", BootCodeOverBpb, k720K, false, {0xF0, 0xFF, 0xFF}, {}, 0, F::FatHead, 0xF0},
      {"boot code and FAT F9 FF FF in a file of another size", BootCodeOverBpb, k720K + 512,
       false, kF9Fat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> boot = FloppyBoot();
    if (c.change) c.change(boot);
    PlainVolume found;
    FloppyRefusal why;
    why.fault = FloppyFault::BpbFault;  // overwritten in every case
    // A wrong answer ends the test, since the fields compared below depend on which outcome it
    // was.
    ASSERT_EQ(FindPlainVolume(boot.data(), c.fatHead.data(), c.fileSize, &found, &why), c.volume);
    EXPECT_EQ(why.fault, c.fault);
    if (c.volume) {
      EXPECT_EQ(found.from, c.from);
      EXPECT_EQ(found.size, c.size);
      // The media byte comes from where the layout came from. With a usable BPB beside a FAT that
      // starts with F8, it is the boot sector's F9.
      EXPECT_EQ(found.media, c.from == LayoutFrom::Media ? c.fatHead[0] : boot[21]);
    } else if (c.fault != FloppyFault::None) {
      EXPECT_EQ(why.fileSize, c.fileSize);
      EXPECT_EQ(why.media, c.media);
      // The bpb field is empty where byte 21 alone is at fault, and filled where the BPB itself
      // does not hold.
      EXPECT_EQ(why.bpb.empty(), c.fault == FloppyFault::BpbMedia);
    }
  }
}

// A file of a floppy's size that ends before sector 1 holds no FAT to read.
TEST(PlainVolumeTest, NoSectorOneNoMediaByte) {
  std::vector<std::uint8_t> boot = FloppyBoot();
  BootCodeOverBpb(boot);
  PlainVolume found;
  FloppyRefusal why;
  // The null pointer stands for the sector that is not there. With the BPB spoilt the FAT's first
  // bytes would have to decide, so their absence gives the same fault as a wrong head.
  EXPECT_FALSE(FindPlainVolume(boot.data(), nullptr, k720K, &found, &why));
  EXPECT_EQ(why.fault, FloppyFault::FatHead);
}

class PlainSessionTest : public fixtures::TemporaryFolderTest {
 protected:
  PlainSessionTest() : TemporaryFolderTest("/tmp/velk-plain-XXXXXX") {}
  std::string Write(const fixtures::Image& image) {
    // One path serves the whole test, so a loop's next row reuses the name of the row before.
    const std::string path = dir_ + "/image";
    // EXPECT, as gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_TRUE(fixtures::WriteImageFile(path, image)) << path;
    return path;
  }
};

// A table of partitions in bytes 446 to 509 and 55 AA, over the floppy's
// boot sector: one entry of that type.
std::function<void(std::vector<std::uint8_t>&)> TableOfType(std::uint8_t type) {
  // The type is captured by value, because the function is called after TableOfType has returned.
  // The entry starts at sector 1 and has 16 sectors; its other bytes stay zero, and so the BPB
  // below offset 64 is left usable.
  return [type](std::vector<std::uint8_t>& s) {
    s[446 + 4] = type;
    s[446 + 8] = 1;
    s[446 + 12] = 0x10;
    s[510] = 0x55;
    s[511] = 0xAA;
  };
}

TEST_F(PlainSessionTest, PlainVolumesOpenAsOneVolumeFromByteZero) {
  struct Case {
    const char* name;
    fixtures::Image image;
    LayoutFrom from;
    std::uint64_t size;
  };
  fixtures::Image byMedia = Floppy(BootCodeOverBpb);
  // Sector 1 must hold the FAT's head, or this image would be refused for want of a media byte.
  byMedia.Put(512, kF9Fat);
  const Case cases[] = {
      {"720 KiB floppy", Floppy(), LayoutFrom::Bpb, k720K},
      {"a floppy padded to 900,000 bytes", Floppy(nullptr, 900000), LayoutFrom::Bpb, k720K},
      // Files past 1 MiB, whose sector 0 the open reads as an MBR.
      {"a table of no FAT type at 446", Floppy(TableOfType(0x83), 2 * 1048576), LayoutFrom::Bpb,
       k720K},
      {"a GPT disk's protective entry at 446", Floppy(TableOfType(0xEE), 2 * 1048576),
       LayoutFrom::Bpb, k720K},
      {"boot code over the BPB, FAT F9 FF FF", byMedia, LayoutFrom::Media, k720K},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    // Declared after the session, the holder is destroyed before it at the end of each row.
    DeviceHolder holder(session.Open(Write(c.image), false, Row{}));
    ASSERT_NE(holder.device, nullptr) << static_cast<int>(session.why.kind);
    EXPECT_EQ(holder.device->layout, DiskLayout::Volume);
    EXPECT_EQ(holder.device->selectedPartition, -1);
    EXPECT_EQ(holder.device->readOnly, 0);
    // The open must leave no trace of a refusal: no message box, and a reason of None.
    EXPECT_TRUE(session.Boxes().empty()) << session.FirstBox();
    EXPECT_EQ(session.why.kind, RefusalKind::None);
    EXPECT_EQ(session.plain.from, c.from);
    const Volume v = VolumeOf(session, holder.device);
    EXPECT_EQ(v.offset, 0u);
    // The size follows the layout and not the file: in the padded image the volume has 737,280
    // bytes while fileSize is 900,000.
    EXPECT_EQ(v.size, c.size);
    EXPECT_EQ(v.fileSize, c.image.size);
    EXPECT_EQ(v.inFile, c.size);
    std::uint8_t first[3] = {};
    ASSERT_TRUE(holder.device->ReadBytes(0, 0, first, sizeof first));
    // EB is the boot sector's first byte, which none of the changes touch, so the device's reads
    // start at byte 0 of the file.
    EXPECT_EQ(first[0], 0xEB);
  }
}

// Images that stay refused, with the open procedure's own box and reason.
TEST_F(PlainSessionTest, OthersKeepTheirRefusal) {
  struct Case {
    const char* name;
    fixtures::Image image;
    RefusalKind why;
    const char* box;
    FloppyFault floppy = FloppyFault::None;
  };
  // The floppy's boot sector named MEGASCSI, in a file of 2 MiB: a FAT volume
  // from byte 0 by its BPB, but a MEGA-SCSI disk whose root lacks the table.
  const auto megaScsiNamed = [](std::vector<std::uint8_t>& s) {
    // Eight characters fill offsets 3 to 10 and stop just before the BPB, which stays usable.
    std::memcpy(s.data() + 3, "MEGASCSI", 8);
  };
  std::vector<std::uint8_t> named = FloppyBoot();
  megaScsiNamed(named);
  PlainVolume found;
  FloppyRefusal floppy;
  // Shows that the BPB alone would be accepted at this size, so the refusal expected below must
  // come from the name.
  ASSERT_TRUE(FindPlainVolume(named.data(), nullptr, 2 * 1048576, &found, &floppy))
      << "the fixture is no FAT volume";
  fixtures::Image otherMedia = Floppy(BootCodeOverBpb);
  otherMedia.Put(512, {0xFB, 0xFF, 0xFF});
  const Case cases[] = {
      {"720 KiB of another boot sector", Floppy([](auto& s) { s[21] = 0; }),
       RefusalKind::WrongFileSize, "Wrong file size", FloppyFault::BpbMedia},
      {"720 KiB without a BPB, FAT FB FF FF", otherMedia, RefusalKind::WrongFileSize,
       "Wrong file size", FloppyFault::OtherMedia},
      {"a 2 MiB disk of zeros", fixtures::Image{2 * 1048576, {}}, RefusalKind::OemName,
       "Not found boot error"},
      {"a MEGA-SCSI disk without its table", Floppy(megaScsiNamed, 2 * 1048576),
       RefusalKind::NoTableEntry, "Not found boot error"},
  };
  // One session serves all rows, so each Open must drop what the last one left: the third row
  // expects another first box and no floppy fault right after a row that had one.
  Session session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session.Open(Write(c.image), false, Row{}), nullptr);
    EXPECT_EQ(session.why.kind, c.why);
    EXPECT_EQ(session.FirstBox(), c.box);
    EXPECT_EQ(session.floppy.fault, c.floppy);
  }
}

// list's open: every row's first sector, read in the same open.
TEST_F(PlainSessionTest, ADeclinedOpenReadsEachRowsFirstSector) {
  fixtures::MegaScsiLayout layout;
  // 4 MiB is 8,192 sectors, numbered 0 to 8191, so the row that starts at 8192 has just 100 bytes
  // in the file.
  layout.fileSize = 4 * 1048576 + 100;
  layout.partitions = {{2048, 1024}, {4096, 1024}, {8192, 16}, {6000, 0}};
  fixtures::Image image = fixtures::MegaScsiImage(layout);
  image.Put(2048 * 512, {'O', 'N', 'E'});
  // The text ends at the sector's last byte, 509 + 3 = 512, so it is found only if the whole
  // sector was read.
  image.Put(4096 * 512 + 509, {'T', 'W', 'O'});
  const std::string path = Write(image);
  Session session;
  EXPECT_EQ(session.Open(path, true, Row{}), nullptr);
  ASSERT_EQ(session.choice, Choice::Declined);
  const auto& starts = session.snapshot.starts;
  // Rows without a readable sector keep an empty place, so that an index here is the row's index
  // in the table.
  ASSERT_EQ(starts.size(), 4u);
  ASSERT_EQ(starts[0].size(), 512u);
  EXPECT_EQ(std::string(starts[0].begin(), starts[0].begin() + 3), "ONE");
  ASSERT_EQ(starts[1].size(), 512u);
  EXPECT_EQ(std::string(starts[1].end() - 3, starts[1].end()), "TWO");
  EXPECT_TRUE(starts[2].empty()) << "a first sector that the file holds only in part";
  EXPECT_TRUE(starts[3].empty()) << "an empty row";
}

// A row whose first sector is the file's last is read whole.
TEST_F(PlainSessionTest, ARowAtTheFilesLastSectorIsRead) {
  fixtures::MegaScsiLayout layout;
  layout.fileSize = 4 * 1048576;
  // The second row ends exactly with the file: (8191 + 1) x 512 = 4,194,304.
  layout.partitions = {{2048, 1024}, {8191, 1}};
  fixtures::Image image = fixtures::MegaScsiImage(layout);
  image.Put(8191 * 512 + 509, {'E', 'N', 'D'});
  Session session;
  EXPECT_EQ(session.Open(Write(image), true, Row{}), nullptr);
  ASSERT_EQ(session.choice, Choice::Declined);
  const auto& starts = session.snapshot.starts;
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(starts[1].size(), 512u);
  EXPECT_EQ(std::string(starts[1].end() - 3, starts[1].end()), "END");
}

}  // namespace
}  // namespace velk::cli
