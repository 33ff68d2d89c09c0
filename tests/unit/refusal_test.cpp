// The refusal record that OpenDeviceExplained hands out: one row per reason
// an open can end with, each checking the whole record and, in the same row,
// the boxes the host saw, so that a reason recorded beside the wrong box shows.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/rom_cases.h"
#include "test_support.h"

namespace velk::unit {
namespace {

using fake::TransferFault;
using fixtures::MegaScsiImage;
using fixtures::MegaScsiLayout;

// Stands in for each row that names no path of its own; the row for the path of 260 bytes is the
// one that does.
constexpr char kPath[] = "D:\\disks\\image.img";
// Unsigned 64-bit, so that sizes such as 9 * kGiB keep their high bits.
constexpr std::uint64_t kGiB = 1ull << 30;
// With the default layout: root directory at sector 7, 64 entries (2,048
// bytes), MEGASCSI.TBL at sector 11, 32 bytes.
constexpr std::uint64_t kRootByte = 7 * 512;
// The table's cluster 2 is the first data cluster and follows the root directory's four sectors: 7
// + 2048 / 512 = 11.
constexpr std::uint64_t kTableByte = 11 * 512;
// Set as the last error from inside the fake dialog, so a record that holds it took the error
// after the dialog call.
constexpr std::uint32_t kDialogError = 1813;

// There is no default case, so a compiler that checks enum switches can point out a kind that is
// missing here. A value outside the list falls through to "?".
const char* KindName(RefusalKind kind) {
  switch (kind) {
    case RefusalKind::None: return "None";
    case RefusalKind::PathTooLong: return "PathTooLong";
    case RefusalKind::SystemError: return "SystemError";
    case RefusalKind::WrongFileSize: return "WrongFileSize";
    case RefusalKind::NoRomBootMark: return "NoRomBootMark";
    case RefusalKind::RomFileEnded: return "RomFileEnded";
    case RefusalKind::ShortBootSector: return "ShortBootSector";
    case RefusalKind::OemName: return "OemName";
    case RefusalKind::BytesPerSector: return "BytesPerSector";
    case RefusalKind::NoFats: return "NoFats";
    case RefusalKind::FewRootEntries: return "FewRootEntries";
    case RefusalKind::NoSectorsPerFat: return "NoSectorsPerFat";
    case RefusalKind::RootOutsideFile: return "RootOutsideFile";
    case RefusalKind::NoTableEntry: return "NoTableEntry";
    case RefusalKind::TableCluster: return "TableCluster";
    case RefusalKind::TableOutsideFile: return "TableOutsideFile";
    case RefusalKind::DialogDeclined: return "DialogDeclined";
    case RefusalKind::GptDisk: return "GptDisk";
    case RefusalKind::NoFatPartitions: return "NoFatPartitions";
  }
  return "?";
}

// Prints each field that SameRefusal compares, so a failed row shows where the two records differ.
std::string Describe(const Refusal& r) {
  std::string found;
  for (std::uint8_t b : r.found) {
    // A space, two hex digits and the closing zero fill the four bytes exactly; a uint8_t never
    // needs a third digit. 0x4D becomes " 4D".
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", b);
    found += hex;
  }
  // The step prints as its bare number, which has to be looked up in OpenStep.
  return std::string(KindName(r.kind)) + " step " + std::to_string(static_cast<int>(r.step)) +
         " code " + std::to_string(r.code) + " value " + std::to_string(r.value) + " position " +
         std::to_string(r.position) + " asked " + std::to_string(r.asked) + " found" + found;
}

::testing::AssertionResult SameRefusal(const Refusal& got, const Refusal& want) {
  // Fields are compared one by one, because padding in the struct could differ between equal
  // records. A new field of Refusal has to be added here and in Describe, or a wrong value in it
  // passes unnoticed.
  if (got.kind == want.kind && got.step == want.step && got.code == want.code &&
      got.value == want.value && got.position == want.position && got.asked == want.asked &&
      std::memcmp(got.found, want.found, sizeof got.found) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\n  got:  " << Describe(got)
                                       << "\n  want: " << Describe(want);
}

// Expected records.
Refusal Why(RefusalKind kind, std::uint64_t value = 0) {
  // Fields not set here keep their defaults and are compared as well, so a row built with Why also
  // demands that step, code, position, asked and found were left alone.
  Refusal r;
  r.kind = kind;
  r.value = value;
  return r;
}
// A run of the open that the file holds in part: where, how much was asked, how much came.
Refusal Outside(RefusalKind kind, std::uint64_t position, std::uint32_t asked,
                std::uint64_t got) {
  // The bytes that came go into value, while asked keeps the full request. A root directory with
  // 1,000 of its 2,048 bytes in the file gives value 1000 and asked 2048.
  Refusal r = Why(kind, got);
  r.position = position;
  r.asked = asked;
  return r;
}
// Probes lie 16,384 bytes apart, the first at 16384. The value counts those that came back whole
// before the one at position: in a file of 131,072 bytes probe 8 (8 * 16384 = 131072) gets
// nothing, which leaves 7.
Refusal RomEnded(std::uint64_t position, std::uint64_t probes) {
  Refusal r = Why(RefusalKind::RomFileEnded, probes);
  r.position = position;
  return r;
}
// The string must hold at least as many bytes as found, since the copy does not look at its
// length. Eight zero bytes need std::string(8, '\0'), as a plain literal would end at its first
// zero.
Refusal Oem(const std::string& eight) {
  Refusal r = Why(RefusalKind::OemName);
  std::memcpy(r.found, eight.data(), sizeof r.found);
  return r;
}
// Position stays 0 for steps that have no place in the file: opening, the size query and the
// dialog.
Refusal System(OpenStep step, std::uint32_t code, std::uint64_t position = 0) {
  Refusal r = Why(RefusalKind::SystemError);
  r.step = step;
  r.code = code;
  r.position = position;
  return r;
}

// A row's set-up of the fake: files, faults, the dialog's answer.
using Arrange = std::function<void(fake::Platform&, const std::string& path)>;

// Returns a reference into a list built once and never changed, so it stays valid for the whole
// run. An unknown name fails the test but does not stop it; the row then goes on with an empty
// image.
const fixtures::Image& RomCase(const std::string& name) {
  static const std::vector<fixtures::RomCase> cases = fixtures::RomCases();
  for (const fixtures::RomCase& c : cases)
    if (name == c.name) return c.image;
  ADD_FAILURE() << "no ROM case named " << name;
  static const fixtures::Image none;
  return none;
}

Arrange File(const fixtures::Image& image, bool readOnly = false) {
  // The image is captured by copy, because rows pass temporaries that are gone by the time the
  // lambda runs.
  return [image, readOnly](fake::Platform&, const std::string& path) {
    AddImage(path, image, readOnly);
  };
}

// A MEGA-SCSI image from the default layout changed by `change`, then `inject`.
Arrange Mega(std::function<void(MegaScsiLayout&)> change,
           std::function<void(fake::Platform&)> inject = [](fake::Platform&) {}) {
  // The lambda runs once per row and starts from a fresh default layout, so one row's change
  // cannot reach another.
  return [change, inject](fake::Platform& p, const std::string& path) {
    MegaScsiLayout layout;
    change(layout);
    AddImage(path, MegaScsiImage(layout));
    // Fault keys count the calls of one open from 1. These images are too large for the ROM
    // search, so call 1 is sector 0, call 2 the root directory, call 3 the partition table and
    // call 4 the second boot sector, for positioning and reading alike. An extra read or seek in
    // the open shifts the keys of the rows below.
    inject(p);
  };
}
// For rows that need the default layout as it is, with just a fault or a dialog answer added.
void Keep(MegaScsiLayout&) {}

// Builds an inject step for Mega that replaces the dialog with a fixed result. Result 1 is the one
// that accepts a partition; the rows expect other results to end in DialogDeclined, or in
// SystemError for -1.
std::function<void(fake::Platform&)> Answer(std::intptr_t result, std::uint32_t error = 0) {
  return [result, error](fake::Platform& p) {
    p.dialog = [result, error](const fake::DialogCall& call) -> std::intptr_t {
      // The dialog reports the chosen row through the device itself, so the cast holds only while
      // the open passes its ImageDevice as the dialog's parameter.
      if (result == 1) reinterpret_cast<ImageDevice*>(call.param)->selectedPartition = 0;
      // With error 0 the last error is left as it was, rather than cleared.
      if (error != 0) fake::platform().SetLastError(error);
      return result;
    };
  };
}

class RefusalTest : public FakePlatformTest {};

// The rows share one loop at the end, which arranges the fake, opens once and compares three
// things: whether a device came back, the record and the boxes.
TEST_F(RefusalTest, EveryReasonIsRecordedWithWhatWasFoundAndTheBoxOfToday) {
  struct Row {
    const char* name;
    // Runs after the fake is reset and just before the open.
    Arrange arrange;
    Refusal want;
    // The exact boxes expected; an empty list demands that none was shown.
    std::vector<ExpectedBox> boxes;
    // The last two members have defaults, so a row for a failed open at the usual path can leave
    // them out.
    bool opens = false;
    std::string path = kPath;
  };
  // Many kinds end in this same box, so the record is what tells those rows apart.
  const ExpectedBox notFound = PlainBox(messages::kNotFoundBoot);
  const ExpectedBox wrongSize = PlainBox(messages::kWrongFileSize);
  const std::string longPath = "C:\\" + std::string(257, 'x');  // 260 bytes, no room for the 0
  const Row rows[] = {
      // The file's size class.
      {"100 KiB: below 1 MiB and no ROM size", File(fixtures::RomImage(102400, {16384})),
       Why(RefusalKind::WrongFileSize, 102400), {wrongSize}},
      {"0 bytes", File(RomCase("0 bytes")), Why(RefusalKind::WrongFileSize, 0), {wrongSize}},
      {"1,048,575 bytes", File(RomCase("1048575 bytes")),
       Why(RefusalKind::WrongFileSize, 1048575), {wrongSize}},
      // The ROM-size search.
      {"256K EB FE 91 at 16384: ten probes without the mark",
       File(RomCase("256K EB FE 91 at 16384")), Why(RefusalKind::NoRomBootMark, 10), {notFound}},
      {"256K mark only at 180224, past the last probe",
       File(RomCase("256K mark only at 180224, past the last probe")),
       Why(RefusalKind::NoRomBootMark, 10), {notFound}},
      {"128K without mark: the file ends at the probe at 131072",
       File(RomCase("128K without mark: probe at 131072 reads 0 bytes")), RomEnded(131072, 7),
       {notFound}},
      {"128K mark only at 0: the file ends at the probe at 131072",
       File(RomCase("128K mark only at 0")), RomEnded(131072, 7), {notFound}},
      {"ROM probe 3 delivers 2 bytes: the search ends there",
       [](fake::Platform& p, const std::string& path) {
         // The mark lies at probe 9 (9 * 16384 = 147456), where a search that went on would find
         // it. The short third read has to end it at 3 * 16384 = 49152, with two whole probes
         // behind it.
         AddImage(path, fixtures::RomImage(524288, {147456}));
         p.readFaults[3] = TransferFault::Short(2);
       },
       RomEnded(49152, 2), {notFound}},
      {"1,048,577 bytes: sector 0 of zeros goes to the MEGA-SCSI checks",
       File(RomCase("1048577 bytes goes to the MEGA-SCSI locator")),
       Oem(std::string(8, '\0')), {notFound}},
      // Sector 0.
      {"sector 0 delivers 100 bytes",
       Mega(Keep, [](fake::Platform& p) { p.readFaults[1] = TransferFault::Short(100); }),
       Why(RefusalKind::ShortBootSector, 100), {notFound}},
      {"sector 0 delivers 511 bytes",
       Mega(Keep, [](fake::Platform& p) { p.readFaults[1] = TransferFault::Short(511); }),
       Why(RefusalKind::ShortBootSector, 511), {notFound}},
      {"OEM name MegaScsi", Mega([](MegaScsiLayout& l) { l.oemName = "MegaScsi"; }),
       Oem("MegaScsi"), {notFound}},
      {"OEM name MEGASCSJ", Mega([](MegaScsiLayout& l) { l.oemName = "MEGASCSJ"; }),
       Oem("MEGASCSJ"), {notFound}},
      {"1,024 bytes per sector", Mega([](MegaScsiLayout& l) { l.bytesPerSector = 1024; }),
       Why(RefusalKind::BytesPerSector, 1024), {notFound}},
      {"0 bytes per sector, and 0 FATs after it: the first check wins",
       Mega([](MegaScsiLayout& l) {
         // Both bad fields would be recorded with value 0, so the kind alone shows which check ran
         // first.
         l.bytesPerSector = 0;
         l.fatCount = 0;
       }),
       Why(RefusalKind::BytesPerSector, 0), {notFound}},
      {"0 FATs", Mega([](MegaScsiLayout& l) { l.fatCount = 0; }), Why(RefusalKind::NoFats, 0),
       {notFound}},
      {"15 root entries", Mega([](MegaScsiLayout& l) { l.rootEntries = 15; }),
       Why(RefusalKind::FewRootEntries, 15), {notFound}},
      {"0 root entries", Mega([](MegaScsiLayout& l) { l.rootEntries = 0; }),
       Why(RefusalKind::FewRootEntries, 0), {notFound}},
      {"0 sectors per FAT", Mega([](MegaScsiLayout& l) { l.sectorsPerFat = 0; }),
       Why(RefusalKind::NoSectorsPerFat, 0), {notFound}},
      // The root directory.
      {"root directory beyond the end of the file",
       Mega([](MegaScsiLayout& l) {
         // 2 MiB is 4,096 sectors and the default FATs take 6, so the root directory at 8192 + 6 =
         // 8198 starts past the end and 0 bytes come.
         l.fileSize = 2 * 1024 * 1024;
         l.reservedSectors = 8192;  // root at sector 8,198
       }),
       Outside(RefusalKind::RootOutsideFile, 8198ull * 512, 2048, 0), {notFound}},
      {"root directory with 1,000 of its 2,048 bytes in the file",
       Mega([](MegaScsiLayout& l) {
         l.reservedSectors = 4090;  // root at sector 4,096
         // The file ends 1,000 bytes into the root directory, so the read starts inside the file
         // and comes back short.
         l.fileSize = 4096ull * 512 + 1000;
       }),
       Outside(RefusalKind::RootOutsideFile, 4096ull * 512, 2048, 1000), {notFound}},
      {"root directory short by one byte",
       Mega(Keep, [](fake::Platform& p) { p.readFaults[2] = TransferFault::Short(2047); }),
       Outside(RefusalKind::RootOutsideFile, kRootByte, 2048, 2047), {notFound}},
      {"no MEGASCSI.TBL among 64 entries", Mega([](MegaScsiLayout& l) { l.entries = {}; }),
       Why(RefusalKind::NoTableEntry, 64), {notFound}},
      {"512 entries: the table's entry 128 lies beyond the 128 searched",
       Mega([](MegaScsiLayout& l) {
         // Entries count from 0, so the search covers 0 to 127 and misses this one by a single
         // place. The record holds the 128 entries searched, not the 512 that the disk declares.
         l.rootEntries = 512;
         l.entries = {{128, "MEGASCSITBL", 2, 0}};
       }),
       Why(RefusalKind::NoTableEntry, 128), {notFound}},
      {"first cluster 1", Mega([](MegaScsiLayout& l) { l.entries = {{0, "MEGASCSITBL", 1, 32}}; }),
       Why(RefusalKind::TableCluster, 1), {notFound}},
      {"first cluster 0", Mega([](MegaScsiLayout& l) { l.entries = {{3, "MEGASCSITBL", 0, 32}}; }),
       Why(RefusalKind::TableCluster, 0), {notFound}},
      // The partition table.
      {"table of 8,192 bytes with 3,584 left in the file",
       Mega([](MegaScsiLayout& l) {
         l.fileSize = 2 * 1024 * 1024;
         l.sectorsPerCluster = 1;
         // Cluster 4080 is sector 11 + (4080 - 2) * 1 = 4089, which leaves 7 of the file's 4,096
         // sectors, or 3,584 bytes. The entry claims 8,192 bytes but the open asks for no more
         // than 4,096, and asked records that smaller number.
         l.entries = {{0, "MEGASCSITBL", 4080, 8192}};  // sector 4,089
       }),
       Outside(RefusalKind::TableOutsideFile, 4089ull * 512, 4096, 3584), {notFound}},
      {"table beyond the end of the file",
       Mega([](MegaScsiLayout& l) { l.entries = {{0, "MEGASCSITBL", 60000, 32}}; }),
       Outside(RefusalKind::TableOutsideFile, (59998ull * 4 + 11) * 512, 32, 0), {notFound}},
      // System errors, at each step, with the position of the call that failed.
      {"open: both attempts fail, the second's error",
       [](fake::Platform& p, const std::string& path) {
         AddImage(path, fixtures::RomImage(131072, {16384}));
         // The two errors differ, so keeping the first attempt's would show in both the record and
         // the box.
         p.createFileErrors = {{1, fake::kErrorAccessDenied}, {2, fake::kErrorSharingViolation}};
       },
       System(OpenStep::OpenFile, fake::kErrorSharingViolation),
       {SystemBox(fake::kErrorSharingViolation)}},
      {"open: no such file", [](fake::Platform&, const std::string&) {},
       System(OpenStep::OpenFile, fake::kErrorFileNotFound), {SystemBox(fake::kErrorFileNotFound)}},
      {"size query fails",
       [](fake::Platform& p, const std::string& path) {
         AddImage(path, fixtures::RomImage(131072, {16384}));
         // A low half of all ones can also belong to a real size, so the non-zero last error is
         // what marks the answer as a failure.
         p.fileSizeAnswer = fake::FileSizeAnswer{~0u, 0, 87};
       },
       System(OpenStep::FileSize, 87), {SystemBox(87)}},
      {"positioning at ROM probe 3 fails",
       [](fake::Platform& p, const std::string& path) {
         AddImage(path, fixtures::RomImage(262144, {163840}));
         // The third seek belongs to probe 3, at 3 * 16384 = 49152. The record names the position
         // that was wanted, although the file pointer never got there.
         p.setFilePointerErrors[3] = 25;
       },
       System(OpenStep::RomProbe, 25, 49152), {SystemBox(25)}},
      {"reading ROM probe 10 fails",
       [](fake::Platform& p, const std::string& path) {
         AddImage(path, fixtures::RomImage(262144, {163840}));
         // Probe 10 is the last one and the mark lies right there (10 * 16384 = 163840). A failed
         // read must come out as a system error, not as a search that found nothing.
         p.readFaults[10] = TransferFault::Failure(30);
       },
       System(OpenStep::RomProbe, 30, 163840), {SystemBox(30)}},
      {"positioning at sector 0 fails",
       Mega(Keep, [](fake::Platform& p) { p.setFilePointerErrors[1] = 1101; }),
       System(OpenStep::BootSector, 1101, 0), {SystemBox(1101)}},
      {"reading sector 0 fails",
       Mega(Keep, [](fake::Platform& p) { p.readFaults[1] = TransferFault::Failure(1102); }),
       System(OpenStep::BootSector, 1102, 0), {SystemBox(1102)}},
      {"reading the root directory fails",
       Mega(Keep, [](fake::Platform& p) { p.readFaults[2] = TransferFault::Failure(1103); }),
       System(OpenStep::RootDirectory, 1103, kRootByte), {SystemBox(1103)}},
      {"positioning at a root directory beyond 4 GiB fails: its 64-bit position",
       Mega(
           [](MegaScsiLayout& l) {
             // The root directory starts at 65535 + 255 * 65535 = 16,776,960 sectors, or byte
             // 8,589,803,520, still inside the 9 GiB. Cut to 32 bits the position would read
             // 4,294,836,224, and the row would fail.
             l.fileSize = 9 * kGiB;
             l.reservedSectors = 65535;
             l.fatCount = 255;
             l.sectorsPerFat = 65535;  // root at sector 16,776,960
           },
           [](fake::Platform& p) { p.setFilePointerErrors[2] = 1104; }),
       System(OpenStep::RootDirectory, 1104, 16776960ull * 512), {SystemBox(1104)}},
      {"positioning at the table fails",
       Mega(Keep, [](fake::Platform& p) { p.setFilePointerErrors[3] = 1105; }),
       System(OpenStep::PartitionTable, 1105, kTableByte), {SystemBox(1105)}},
      {"reading the table fails",
       Mega(Keep, [](fake::Platform& p) { p.readFaults[3] = TransferFault::Failure(1106); }),
       System(OpenStep::PartitionTable, 1106, kTableByte), {SystemBox(1106)}},
      {"positioning at the second boot sector fails",
       Mega([](MegaScsiLayout& l) { l.secondBootSector = 2048; },
            [](fake::Platform& p) { p.setFilePointerErrors[4] = 1107; }),
       System(OpenStep::SecondBootSector, 1107, 2048 * 512 + 3), {SystemBox(1107)}},
      {"reading the second boot sector beyond 4 GiB fails",
       Mega(
           [](MegaScsiLayout& l) {
             l.fileSize = 6 * kGiB;
             // 9,437,184 sectors of 512 bytes put the boot sector at 4.5 GiB, inside the file of 6
             // GiB. The expected position is 3 bytes further on, where the OEM name of a FAT boot
             // sector starts.
             l.secondBootSector = 9 * 1024 * 1024;
           },
           [](fake::Platform& p) { p.readFaults[4] = TransferFault::Failure(1108); }),
       System(OpenStep::SecondBootSector, 1108, 9ull * 1024 * 1024 * 512 + 3), {SystemBox(1108)}},
      {"the dialog cannot be created (-1)", Mega(Keep, Answer(-1, kDialogError)),
       System(OpenStep::Dialog, kDialogError), {SystemBox(kDialogError)}},
      // The path, and the dialog's other answers.
      {"path of 260 bytes", File(fixtures::RomImage(131072, {16384})),
       [] {
         // Why leaves code at 0, but this kind carries a system error as well, the same one that
         // its box shows. The value is the length of the path: 3 bytes of drive and 257 of name.
         Refusal r = Why(RefusalKind::PathTooLong, 260);
         r.code = platform::kErrorFilenameExcedRange;
         return r;
       }(),
       {SystemBox(platform::kErrorFilenameExcedRange)}, false, longPath},
      {"dialog cancelled (2)", Mega(Keep, Answer(2)), Why(RefusalKind::DialogDeclined, 2), {}},
      {"dialog answers 0", Mega(Keep, Answer(0)), Why(RefusalKind::DialogDeclined, 0), {}},
      {"dialog answers 1000", Mega(Keep, Answer(1000)), Why(RefusalKind::DialogDeclined, 1000),
       {}},
      {"v0.05 disk with 0 partitions, cancelled",
       Mega(
           [](MegaScsiLayout& l) {
             // An empty partition list does not end the open by itself: the dialog still comes up,
             // and its answer is what gets recorded.
             l.secondBootSector = 2048;
             l.partitions = {};
           },
           Answer(2)),
       Why(RefusalKind::DialogDeclined, 2), {}},
      // Successes leave nothing.
      {"ROM image opens", File(RomCase("512K mark at 147456")), Refusal{}, {}, true},
      {"read-only ROM image opens with its notice", File(RomCase("1M mark at 16384"), true),
       Refusal{}, {PlainBox(messages::kOpenReadOnly)}, true},
      {"MEGA-SCSI row 0 chosen", Mega(Keep, Answer(1)), Refusal{}, {}, true},
      {"v0.05 disk beyond 4 GiB, row 0 chosen",
       Mega(
           [](MegaScsiLayout& l) {
             // The same disk as in the row whose read beyond 4 GiB fails, here without the fault,
             // so the far position itself must not stop the open.
             l.fileSize = 6 * kGiB;
             l.secondBootSector = 9 * 1024 * 1024;
           },
           Answer(1)),
       Refusal{}, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows count calls from 1 and list just their own boxes, so nothing of the row before may
    // remain.
    fake().Reset();
    row.arrange(fake(), row.path);
    // Set after the row's arrangement, so an error left by the set-up cannot pass for one that the
    // open met.
    fake().SetLastError(kSentinelError);
    // A record left over from elsewhere must not survive.
    Refusal why = System(OpenStep::Dialog, 0xDEAD, 0xBEEF);
    // System leaves asked and found at their defaults, so these two are filled by hand to show
    // that the open clears them too.
    why.asked = 77;
    why.found[0] = 0xEE;
    DeviceOpenRequest request{kInterfaceVersion, TestWindow(), row.path.c_str()};
    DeviceOpenReply reply{7, 8, 9};
    // The handle goes out of scope at the end of the loop body, before the next row resets the
    // fake.
    DeviceHandle device(OpenDeviceExplained(&request, &reply, &why));
    // These checks do not stop the test on failure, so one bad row does not hide the results of
    // those after it.
    EXPECT_EQ(device != nullptr, row.opens);
    EXPECT_TRUE(SameRefusal(why, row.want));
    EXPECT_TRUE(BoxesAre(row.boxes));
  }
}

// The image has no boot mark, so a wrong version that got as far as the search would show itself
// by a box and a filled record.
TEST_F(RefusalTest, NoRecordWhereNothingWasTried) {
  AddImage(kPath, fixtures::RomImage(131072, {}));
  for (std::uint32_t version : {0u, 2u}) {
    SCOPED_TRACE("interfaceVersion " + std::to_string(version));
    // The caller's old record has to be emptied even when the open turns back at the version
    // check.
    Refusal why = Why(RefusalKind::NoFats, 5);
    DeviceOpenRequest request{version, TestWindow(), kPath};
    DeviceOpenReply reply{7, 8, 9};
    EXPECT_EQ(OpenDeviceExplained(&request, &reply, &why), nullptr);
    EXPECT_TRUE(SameRefusal(why, Refusal{}));
    EXPECT_TRUE(NoBoxes());
  }
  // Without a place for the record the open is OpenDevice's.
  DeviceOpenRequest request{kInterfaceVersion, TestWindow(), kPath};
  DeviceOpenReply reply{7, 8, 9};
  // A null record must not keep the open from running or from showing its box. The two refused
  // opens showed none, so the list holds this box alone without a reset in between.
  EXPECT_EQ(OpenDeviceExplained(&request, &reply, nullptr), nullptr);
  EXPECT_TRUE(BoxesAre({PlainBox(messages::kNotFoundBoot)}));
}

}  // namespace
}  // namespace velk::unit
