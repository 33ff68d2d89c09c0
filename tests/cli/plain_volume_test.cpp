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

// 1,440 sectors of 512 bytes, the same total that FloppyBoot puts in bytes 19 and 20 (A0 05,
// little-endian 0x05A0). The two must agree, or the cases around the volume's size lose their
// meaning.
constexpr std::uint64_t k720K = 737280;

// The boot sector of a 720 KiB MSX floppy: 2 sectors a cluster, 1 reserved,
// 2 FATs of 3 sectors, 112 root entries, 1,440 sectors, media F9.
std::vector<std::uint8_t> FloppyBoot() {
  // The sector is a full 512 bytes because IsPlainFatBootSector gets only a pointer, with no
  // length. The 24 bytes of the head end with the sectors per FAT at offset 22, so the case table
  // can patch fields by their offsets.
  std::vector<std::uint8_t> s(512, 0);
  const std::uint8_t head[] = {0xEB, 0xFE, 0x90, 'N', 'M', 'S', ' ', '2', '.', '0', 'P',
                               0x00, 0x02, 0x02, 0x01, 0x00, 0x02, 0x70, 0x00, 0xA0,
                               0x05, 0xF9, 0x03, 0x00};
  std::memcpy(s.data(), head, sizeof head);
  return s;
}

// The change edits the boot sector before it goes into the image, while the size is set apart from
// it, so a file can be longer or shorter than its BPB says. Only sector 0 is put; the FATs and the
// root directory get no data.
fixtures::Image Floppy(const std::function<void(std::vector<std::uint8_t>&)>& change = nullptr,
                       std::uint64_t size = k720K) {
  std::vector<std::uint8_t> boot = FloppyBoot();
  if (change) change(boot);
  fixtures::Image image;
  image.size = size;
  image.Put(0, boot);
  return image;
}

// Each case breaks one field of a valid sector, so a wrong result points at that field. For the
// FAT that is too small: 1,440 sectors less 1 reserved, 2 of FAT and 7 of root leave 1,430, or 715
// clusters. These need 717 FAT12 entries, but one 512-byte sector holds 341.
TEST(PlainVolumeTest, WhichBootSectorsAreAVolume) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> change;
    std::uint64_t fileSize;
    bool volume;
  };
  const Case cases[] = {
      {"720 KiB floppy", nullptr, k720K, true},
      {"media F0", [](auto& s) { s[21] = 0xF0; }, k720K, true},
      {"the file longer than the volume", nullptr, k720K + 512, true},
      {"the file shorter than the volume", nullptr, k720K - 512, false},
      {"media 00", [](auto& s) { s[21] = 0x00; }, k720K, false},
      {"media F7", [](auto& s) { s[21] = 0xF7; }, k720K, false},
      {"1024-byte sectors", [](auto& s) { s[12] = 0x04; }, k720K, false},
      {"3 sectors a cluster", [](auto& s) { s[13] = 3; }, k720K, false},
      {"no reserved sector", [](auto& s) { s[14] = 0; }, k720K, false},
      {"no FAT", [](auto& s) { s[16] = 0; }, k720K, false},
      {"no root entries (FAT32's BPB)", [](auto& s) { s[17] = 0; }, k720K, false},
      {"no sectors", [](auto& s) { s[19] = s[20] = 0; }, k720K, false},
      {"no sectors per FAT", [](auto& s) { s[22] = 0; }, k720K, false},
      {"a FAT too small for its clusters", [](auto& s) { s[22] = 1; }, k720K, false},
      {"all zeros", [](auto& s) { s.assign(512, 0); }, k720K, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> boot = FloppyBoot();
    // An empty function means the sector stays as FloppyBoot made it; calling it would throw.
    if (c.change) c.change(boot);
    EXPECT_EQ(IsPlainFatBootSector(boot.data(), c.fileSize), c.volume);
  }
}

class PlainSessionTest : public fixtures::TemporaryFolderTest {
 protected:
  PlainSessionTest() : TemporaryFolderTest("/tmp/velk-plain-XXXXXX") {}
  // Uses one path for all images of a test, so only one can be kept at a time. The check is
  // EXPECT, not ASSERT, because ASSERT needs a function that returns void.
  std::string Write(const fixtures::Image& image) {
    const std::string path = dir_ + "/image";
    EXPECT_TRUE(fixtures::WriteImageFile(path, image)) << path;
    return path;
  }
};

TEST_F(PlainSessionTest, AFloppyOpensAsOneVolumeFromByteZero) {
  Session session;
  DeviceHolder holder(session.Open(Write(Floppy()), false, Row{}));
  ASSERT_NE(holder.device, nullptr) << static_cast<int>(session.why.kind);
  EXPECT_EQ(holder.device->layout, DiskLayout::Volume);
  EXPECT_EQ(holder.device->selectedPartition, -1);
  // The refusal that came before the plain open must leave no trace: no box and no reason.
  EXPECT_TRUE(session.Boxes().empty()) << session.FirstBox();
  EXPECT_EQ(session.why.kind, RefusalKind::None);
  const Volume v = VolumeOf(holder.device);
  EXPECT_EQ(v.offset, 0u);
  EXPECT_EQ(v.size, k720K);
  std::uint8_t first[3] = {};
  ASSERT_TRUE(holder.device->ReadBytes(0, 0, first, sizeof first));
  EXPECT_EQ(first[0], 0xEB);
}

// Images that stay refused, with the open procedure's own box and reason.
TEST_F(PlainSessionTest, OthersKeepTheirRefusal) {
  struct Case {
    const char* name;
    fixtures::Image image;
    RefusalKind why;
    const char* box;
  };
  // The floppy's boot sector named MEGASCSI, in a file of 2 MiB: a FAT volume
  // from byte 0 by its BPB, but a MEGA-SCSI disk whose root lacks the table.
  const auto megaScsiNamed = [](std::vector<std::uint8_t>& s) {
    // Replaces only the OEM name in bytes 3 to 10; the BPB from byte 11 on stays valid.
    std::memcpy(s.data() + 3, "MEGASCSI", 8);
  };
  std::vector<std::uint8_t> named = FloppyBoot();
  megaScsiNamed(named);
  // Shows that the last case is refused for its name alone: without MEGASCSI the same BPB in 2 MiB
  // would pass as a plain volume.
  ASSERT_TRUE(IsPlainFatBootSector(named.data(), 2 * 1048576)) << "the fixture is no FAT volume";
  const Case cases[] = {
      {"720 KiB of another boot sector", Floppy([](auto& s) { s[21] = 0; }),
       RefusalKind::WrongFileSize, "Wrong file size"},
      {"a 2 MiB disk of zeros", fixtures::Image{2 * 1048576, {}}, RefusalKind::OemName,
       "Not found boot error"},
      {"a MEGA-SCSI disk without its table", Floppy(megaScsiNamed, 2 * 1048576),
       RefusalKind::NoTableEntry, "Not found boot error"},
  };
  // One session serves all cases, so each Open has to drop the box and reason of the one before.
  Session session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session.Open(Write(c.image), false, Row{}), nullptr);
    EXPECT_EQ(session.why.kind, c.why);
    EXPECT_EQ(session.FirstBox(), c.box);
  }
}

// list's open: every row's first sector, read in the same open.
TEST_F(PlainSessionTest, ADeclinedOpenReadsEachRowsFirstSector) {
  fixtures::MegaScsiLayout layout;
  // The 100 extra bytes are the start of sector 8192 (8192 * 512 = 4 MiB), so the third row's
  // first sector is there only in part. The fourth row starts at sector 6000, well inside the
  // file, so only its count of 0 can leave it empty.
  layout.fileSize = 4 * 1048576 + 100;
  layout.partitions = {{2048, 1024}, {4096, 1024}, {8192, 16}, {6000, 0}};
  fixtures::Image image = fixtures::MegaScsiImage(layout);
  image.Put(2048 * 512, {'O', 'N', 'E'});
  // Bytes 509 to 511 are the last of the sector, so finding TWO there proves that all 512 bytes
  // were read.
  image.Put(4096 * 512 + 509, {'T', 'W', 'O'});
  const std::string path = Write(image);
  Session session;
  EXPECT_EQ(session.Open(path, true, Row{}), nullptr);
  ASSERT_EQ(session.choice, Choice::Declined);
  const auto& starts = session.snapshot.starts;
  ASSERT_EQ(starts.size(), 4u);
  ASSERT_EQ(starts[0].size(), 512u);
  EXPECT_EQ(std::string(starts[0].begin(), starts[0].begin() + 3), "ONE");
  ASSERT_EQ(starts[1].size(), 512u);
  EXPECT_EQ(std::string(starts[1].end() - 3, starts[1].end()), "TWO");
  EXPECT_TRUE(starts[2].empty()) << "a first sector that the file holds only in part";
  EXPECT_TRUE(starts[3].empty()) << "an empty row";
}

}  // namespace
}  // namespace velk::cli
