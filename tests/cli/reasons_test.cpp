// The reason that velk prints for a refused image, end to end: an image with
// one near miss, written to a real file and opened through the POSIX backend,
// gives velk.dll's message and a reason that names what the check found.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "cli/reasons.h"
#include "cli/session.h"
#include "fixtures/image_file.h"
#include "fixtures/temporary_folder.h"
#include "images/image_builder.h"

namespace velk::cli {
namespace {

using fixtures::Image;
using fixtures::MegaScsiLayout;

// Fills the table from its first slot and leaves the later ones at their defaults. The count is
// not checked, so pass no more entries than MbrLayout has slots.
Image MbrWith(std::initializer_list<fixtures::PcEntry> entries) {
  fixtures::MbrLayout layout;
  int k = 0;
  for (const fixtures::PcEntry& e : entries) layout.entries[k++] = e;
  return fixtures::MbrImage(layout);
}

// Starts from the default layout, which opens as far as the partition dialog, so the one change
// made here is what the open trips over.
Image Mega(const std::function<void(MegaScsiLayout&)>& change) {
  MegaScsiLayout layout;
  change(layout);
  return fixtures::MegaScsiImage(layout);
}

// The message is the text of the first box; the reason is what ExplainRefusal makes of the
// session's refusal.
struct Case {
  const char* name;
  Image image;
  const char* message;
  const char* reason;
};

class ReasonTest : public fixtures::TemporaryFolderTest {
 protected:
  ReasonTest() : TemporaryFolderTest("/tmp/velk-reasons-XXXXXX") {}
  // The image's file; runs past its size are not in it.
  std::string Write(const Image& image) {
    const std::string path = dir_ + "/image";
    EXPECT_TRUE(fixtures::WriteImageFile(path, image)) << path;
    return path;
  }
};

// Runs every near miss through a real open and compares both texts. The ROM cases follow from the
// probe step of 16,384 bytes: ten probes end at 163,840, and a file of 131,072 bytes ends just
// where the eighth would start, so seven were read.
TEST_F(ReasonTest, EachCheckNamesWhatItFound) {
  // The table's position in the last case comes from the default layout: 1 reserved sector, 6 of
  // FAT and 4 of root put cluster 2 at sector 11. Cluster 60000 is then at sector 11 + 59,998 * 4
  // = 240,003, or byte 122,881,536, far past the 40 MiB file. In the OEM names, a literal is split
  // after \x01 because the D that follows would count as a hex digit.
  const Case cases[] = {
      {"size class", Image{100000, {}}, "Wrong file size",
       "the file is 100000 bytes: below 1 MiB and not a ROM size (128, 256, 512 KiB or 1 MiB)"},
      {"no boot mark", fixtures::RomImage(262144, {}), "Not found boot error",
       "no boot mark EB FE 90 at any of the 10 ROM probes (every 16 KiB from byte 16384 to "
       "163840)"},
      {"file ends before the probes do", fixtures::RomImage(131072, {}), "Not found boot error",
       "the file ends before the ROM probe at byte 131072; the 7 probes before it have no boot "
       "mark EB FE 90"},
      {"OEM name", Mega([](MegaScsiLayout& l) { l.oemName = std::string("MS\x01" "DOS\"5", 8); }),
       "Not found boot error",
       "the OEM name at offset 3 is \"MS\\x01DOS\\x225\", not \"MEGASCSI\", and sector 0 "
       "holds no Sunrise IDE, Nextor or MBR partition table"},
      {"OEM name with DEL, backslash and a high byte",
       Mega([](MegaScsiLayout& l) { l.oemName = std::string("MEGA\x7F\\~\x80", 8); }),
       "Not found boot error",
       "the OEM name at offset 3 is \"MEGA\\x7F\\x5C~\\x80\", not \"MEGASCSI\", and sector 0 "
       "holds no Sunrise IDE, Nextor or MBR partition table"},
      {"an MBR of Linux and NTFS partitions",
       MbrWith({{0x80, 0x83, 2048, 4096}, {0, 0x07, 8192, 4096}}), "Not found boot error",
       "an MBR whose partitions are none FAT: 83, 07"},
      {"a GPT disk's protective MBR", MbrWith({{0, 0xEE, 1, 131071}}), "Not found boot error",
       "a GPT disk: velk reads MBR partition tables"},
      {"bytes per sector", Mega([](MegaScsiLayout& l) { l.bytesPerSector = 1024; }),
       "Not found boot error", "the bytes per sector at offset 11 are 1024, not 512"},
      {"no FATs", Mega([](MegaScsiLayout& l) { l.fatCount = 0; }), "Not found boot error",
       "the number of FATs at offset 16 is 0"},
      {"few root entries", Mega([](MegaScsiLayout& l) { l.rootEntries = 15; }),
       "Not found boot error", "the root directory entries at offset 17 are 15: fewer than 16"},
      {"no sectors per FAT", Mega([](MegaScsiLayout& l) { l.sectorsPerFat = 0; }),
       "Not found boot error", "the sectors per FAT at offset 22 are 0"},
      {"root directory past the end", Mega([](MegaScsiLayout& l) {
         // The size stays above 1 MiB so that the file passes the size check and the open gets as
         // far as the root directory, of which 512 bytes are left.
         l.fileSize = 1048576 + 512;
         l.reservedSectors = 2042;  // root at sector 2048
         l.entries = {};
       }),
       "Not found boot error",
       "the root directory (2048 bytes at byte 1048576) is not all in the file: 512 bytes there"},
      {"a root directory larger than what is read, past the end", Mega([](MegaScsiLayout& l) {
         // The reason must give the 4,096 bytes that the open asks for, not the 16,384 that 512
         // entries of 32 bytes take up.
         l.fileSize = 1048576 + 1024;
         l.reservedSectors = 2042;  // root at sector 2048
         l.rootEntries = 512;       // 16 KiB, of which the open reads 4 KiB
         l.entries = {};
       }),
       "Not found boot error",
       "the root directory (4096 bytes at byte 1048576) is not all in the file: 1024 bytes there"},
      {"no table entry",
       Mega([](MegaScsiLayout& l) { l.entries = {{0, "MEGASCSITBX", 2, 0}}; }),
       "Not found boot error",
       "MEGASCSI.TBL is not among the 64 root directory entries searched"},
      {"table cluster", Mega([](MegaScsiLayout& l) { l.entries = {{3, "MEGASCSITBL", 1, 0}}; }),
       "Not found boot error", "MEGASCSI.TBL's first cluster is 1: below 2"},
      {"table past the end",
       Mega([](MegaScsiLayout& l) { l.entries = {{0, "MEGASCSITBL", 60000, 0}}; }),
       "Not found boot error",
       "MEGASCSI.TBL (32 bytes at byte 122881536) is not all in the file: 0 bytes there"},
  };
  // Shared by all cases, so a box or refusal left over from an earlier image would show up as a
  // mismatch in the next.
  Session session;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session.Open(Write(c.image), false, Row{}), nullptr);
    EXPECT_EQ(session.FirstBox(), c.message);
    EXPECT_EQ(ExplainRefusal(session.why), c.reason);
  }
}

// The first two parts make real opens fail; the last builds refusals by hand, since steps such as
// a failed read of sector 0 are hard to bring about with a real file.
TEST_F(ReasonTest, SystemErrorsNameTheStepAndTheErrnoText) {
  Session session;
  EXPECT_EQ(session.Open(dir_ + "/missing", false, Row{}), nullptr);
  EXPECT_EQ(session.FirstBox(), "No such file or directory");
  EXPECT_EQ(ExplainRefusal(session.why), "opening the file failed: No such file or directory");

  // The path is 301 bytes long. The box has the system's text for a name that is too long, while
  // the reason gives the limit on the whole path: 259 bytes, which with the closing NUL fill 260.
  EXPECT_EQ(session.Open("/" + std::string(300, 'a'), false, Row{}), nullptr);
  EXPECT_EQ(session.FirstBox(), "File name too long");
  EXPECT_EQ(ExplainRefusal(session.why), "the path is 260 bytes or longer: at most 259 fit");

  // A call that fails at a position names it; the steps without one do not.
  const struct {
    OpenStep step;
    const char* reason;
  } steps[] = {
      {OpenStep::OpenFile, "opening the file failed: Input/output error"},
      {OpenStep::FileSize, "reading the file's size failed: Input/output error"},
      {OpenStep::RomProbe, "reading the ROM probe at byte 5632 failed: Input/output error"},
      {OpenStep::BootSector, "reading sector 0 failed: Input/output error"},
      {OpenStep::RootDirectory, "reading the root directory at byte 5632 failed: Input/output error"},
      {OpenStep::PartitionTable, "reading MEGASCSI.TBL at byte 5632 failed: Input/output error"},
      {OpenStep::SecondBootSector,
       "reading the OEM name of the second boot sector at byte 5632 failed: Input/output error"},
      {OpenStep::Dialog, "showing the partition dialog failed: Input/output error"},
      {OpenStep::ExtendedBootRecord,
       "reading an extended boot record at byte 5632 failed: Input/output error"},
  };
  // Only ExplainRefusal runs here, so no file is needed and each step's wording is tested by
  // itself.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.reason);
    Refusal why;
    why.kind = RefusalKind::SystemError;
    why.step = s.step;
    why.code = 5;  // EIO
    // Set for all steps, even those whose text has no position, so the test also shows that
    // opening the file, its size, sector 0 and the dialog leave it out.
    why.position = 5632;
    EXPECT_EQ(ExplainRefusal(why), s.reason);
  }
}

// list's first open: the chooser declines, and keeps what the dialog showed.
TEST_F(ReasonTest, DecliningTheDialogKeepsTheTable) {
  Session session;
  // Starting from the default layout, the second boot sector is the only change; it is what the
  // snapshot reports as pseudoAspi 1.
  const std::string path = Write(Mega([](MegaScsiLayout& l) { l.secondBootSector = 1; }));
  EXPECT_EQ(session.Open(path, true, Row{}), nullptr);
  EXPECT_EQ(session.choice, Choice::Declined);
  EXPECT_EQ(ExplainRefusal(session.why), "no partition was chosen (the dialog answered 2)");
  // These two checks stop the test before partitions[1] is read from a snapshot that was not
  // filled.
  ASSERT_TRUE(session.snapshot.seen);
  ASSERT_EQ(session.snapshot.partitionCount, 2);
  EXPECT_EQ(session.snapshot.partitions[1].startSector, 43008u);
  EXPECT_EQ(session.snapshot.partitions[1].sectorCount, 20480u);
  EXPECT_EQ(session.snapshot.pseudoAspi, 1);
  // The default file size, 40 MiB or 41,943,040 bytes.
  EXPECT_EQ(session.snapshot.fileSize, 40 << 20);
  // Declining is an answer, not an error, so the user sees no box although Open returns null.
  EXPECT_TRUE(session.Boxes().empty());
}

}  // namespace
}  // namespace velk::cli
