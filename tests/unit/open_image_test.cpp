// OpenImage on a constructed device: opening for writing or for reading only,
// measuring and classifying the file, the ROM-size search, and the paths it
// refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/rom_cases.h"
#include "test_support.h"

namespace velk::unit {
namespace {

using fake::Service;
using fake::TransferFault;

constexpr char kPath[] = "D:\\roms\\game.rom";

class OpenImageTest : public FakePlatformTest {};

// Sharing for reading lets other programs read the image while the device holds it, but keeps them
// from opening it for writing. Both attempts must use the same arguments apart from the access.
void ExpectOpenArguments(const fake::Call& call, const std::string& path, std::uint32_t access) {
  EXPECT_EQ(call.path, path);
  EXPECT_EQ(call.access, access);
  EXPECT_EQ(call.shareMode, platform::kFileShareRead);
  EXPECT_FALSE(call.security);
  EXPECT_EQ(call.disposition, platform::kOpenExisting);
  EXPECT_EQ(call.attributes, platform::kFileAttributeNormal);
  EXPECT_FALSE(call.templateFile);
}

// Returns -1 when the service was never called, so a missing message box fails the "later than"
// comparison instead of passing by accident.
int IndexOfLast(const std::vector<fake::Call>& calls, Service service) {
  for (int i = static_cast<int>(calls.size()) - 1; i >= 0; --i)
    if (calls[i].service == service) return i;
  return -1;
}

TEST_F(OpenImageTest, OpensForWritingElseForReadingOnly) {
  struct Row {
    const char* name;
    bool readOnlyFile;
  };
  for (const Row& row : {Row{"writable file", false}, Row{"read-only file", true}}) {
    SCOPED_TRACE(row.name);
    fake().Reset();
    AddImage(kPath, fixtures::RomImage(131072, {16384}), row.readOnlyFile);
    DeviceHandle device = NewDevice();
    fake().SetLastError(kSentinelError);
    ASSERT_TRUE(device->OpenImage(kPath));

    const auto opens = fake().CallsOf(Service::CreateFileA);
    // A writable file needs one open. A read-only file refuses the first attempt, and the second
    // asks for read access alone. The count is asserted because the lines below index into the
    // list.
    ASSERT_EQ(opens.size(), row.readOnlyFile ? 2u : 1u);
    ExpectOpenArguments(opens[0], kPath, platform::kGenericRead | platform::kGenericWrite);
    if (row.readOnlyFile) ExpectOpenArguments(opens[1], kPath, platform::kGenericRead);
    // The handle kept is that of the last attempt, the one that succeeded.
    EXPECT_EQ(device->file, opens.back().handle);
    EXPECT_EQ(device->readOnly, row.readOnlyFile ? 1 : 0);
    EXPECT_EQ(fake().OpenHandleCount(), 1);

    if (row.readOnlyFile) {
      EXPECT_TRUE(BoxesAre({PlainBox(messages::kOpenReadOnly)}));
      // The notice comes after the volume was found.
      EXPECT_GT(IndexOfLast(fake().calls, Service::MessageBoxA),
                IndexOfLast(fake().calls, Service::ReadFile));
    } else {
      EXPECT_TRUE(NoBoxes());
    }
  }
}

// Each row uses a read-only file, so the notice would be due if the open succeeded. The single
// expected box proves that the failure replaces the notice rather than joining it.
TEST_F(OpenImageTest, ReadOnlyNoticeNeverFollowsAFailure) {
  struct Row {
    const char* name;
    fixtures::Image image;
    std::function<void(fake::Platform&)> inject;
    ExpectedBox box;
  };
  auto nothing = [](fake::Platform&) {};
  const Row rows[] = {
      {"ROM image without boot mark", fixtures::RomImage(262144, {}), nothing,
       PlainBox(messages::kNotFoundBoot)},
      {"100 KiB", fixtures::RomImage(102400, {}), nothing, PlainBox(messages::kWrongFileSize)},
      {"2 MiB that is no MEGA-SCSI image", fixtures::RomImage(2097152, {}), nothing,
       PlainBox(messages::kNotFoundBoot)},
      {"probe read fails", fixtures::RomImage(131072, {16384}),
       [](fake::Platform& p) { p.readFaults[1] = TransferFault::Failure(23); }, SystemBox(23)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake().Reset();
    AddImage(kPath, row.image, /*readOnly=*/true);
    row.inject(fake());
    DeviceHandle device = NewDevice();
    fake().SetLastError(kSentinelError);
    EXPECT_FALSE(device->OpenImage(kPath));
    // The flag is set as soon as the second attempt succeeds, well before the image is judged, so
    // it stays 1 although the open as a whole fails.
    EXPECT_EQ(device->readOnly, 1);
    EXPECT_TRUE(BoxesAre({row.box}));
  }
}

TEST_F(OpenImageTest, BothAttemptsFailingReportsTheSecondError) {
  struct Row {
    const char* name;
    std::function<void(fake::Platform&)> setup;
    std::uint32_t error;
  };
  // The last two rows use the same pair of errors in opposite order. That shows the report follows
  // the order of the attempts, not the kind of error.
  const Row rows[] = {
      {"no such file", [](fake::Platform&) {}, fake::kErrorFileNotFound},
      {"access denied, then sharing violation",
       [](fake::Platform& p) {
         p.AddFile(kPath, 131072);
         p.createFileErrors = {{1, fake::kErrorAccessDenied}, {2, fake::kErrorSharingViolation}};
       },
       fake::kErrorSharingViolation},
      {"sharing violation, then access denied",
       [](fake::Platform& p) {
         p.AddFile(kPath, 131072);
         p.createFileErrors = {{1, fake::kErrorSharingViolation}, {2, fake::kErrorAccessDenied}};
       },
       fake::kErrorAccessDenied},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake().Reset();
    row.setup(fake());
    DeviceHandle device = NewDevice();
    fake().SetLastError(kSentinelError);
    EXPECT_FALSE(device->OpenImage(kPath));
    EXPECT_TRUE(BoxesAre({SystemBox(row.error)}));
    // Two failed attempts leave no handle and do not set readOnly, even though the second one
    // asked for reading only. The path is already stored by then, and the size is never queried.
    EXPECT_EQ(device->file, nullptr);
    EXPECT_EQ(device->readOnly, 0);
    EXPECT_STREQ(device->path, kPath);
    EXPECT_EQ(fake().CountOf(Service::CreateFileA), 2);
    EXPECT_EQ(fake().CountOf(Service::GetFileSize), 0);
    EXPECT_EQ(fake().OpenHandleCount(), 0);
  }
}

TEST_F(OpenImageTest, GetFileSizeAllOnesFailsOnlyWithAnError) {
  // A valid all-ones size is no ROM size: the file goes to the MEGA-SCSI locator.
  AddImage(kPath, fixtures::RomImage(2097152, {}));
  // The answer holds the low part, the high part and the error code. GetFileSize returns all ones
  // both for a failure and for a real low part of that value, so the error code has to decide.
  fake().fileSizeAnswer = fake::FileSizeAnswer{platform::kAllOnes, 0, 0};
  DeviceHandle valid = NewDevice();
  // With an error left over from earlier, the valid size must still be accepted.
  fake().SetLastError(kSentinelError);
  EXPECT_FALSE(valid->OpenImage(kPath));
  // High part 0 and low part all ones combine to 4294967295, which must not be sign-extended to
  // -1.
  EXPECT_EQ(valid->fileSize, 0xFFFFFFFFll);
  EXPECT_TRUE(BoxesAre({PlainBox(messages::kNotFoundBoot)}));
  EXPECT_GT(fake().CountOf(Service::ReadFile), 0);
  // Released before the fake is reset, so the handle is closed under the state in which it was
  // opened.
  valid.reset();

  fake().Reset();
  AddImage(kPath, fixtures::RomImage(131072, {16384}));
  // The same all-ones size, now with error 87. The open stops there: fileSize keeps its 0 and no
  // positioning or reading follows.
  fake().fileSizeAnswer = fake::FileSizeAnswer{platform::kAllOnes, 0, 87};
  DeviceHandle failed = NewDevice();
  EXPECT_FALSE(failed->OpenImage(kPath));
  EXPECT_TRUE(BoxesAre({SystemBox(87)}));
  EXPECT_NE(failed->file, nullptr) << "the file stays open for the caller to release";
  EXPECT_EQ(failed->fileSize, 0);
  EXPECT_EQ(fake().CountOf(Service::ReadFile), 0);
  EXPECT_EQ(fake().CountOf(Service::SetFilePointer), 0);
}

TEST_F(OpenImageTest, SizeAboveFourGiBIsNeverARomSize) {
  // The low 32 bits are exactly 131072, a ROM size, and the high part is 1. A check of the low
  // part alone would take this for a ROM image and find the mark at 16384.
  constexpr std::uint64_t kSize = (1ull << 32) + 131072;
  AddImage(kPath, fixtures::RomImage(kSize, {16384}));
  DeviceHandle device = NewDevice();
  EXPECT_FALSE(device->OpenImage(kPath));
  EXPECT_EQ(device->fileSize, static_cast<std::int64_t>(kSize));
  EXPECT_TRUE(BoxesAre({PlainBox(messages::kNotFoundBoot)}));
  // The ROM search reads 3 bytes per probe, so a read of that length would mean the high part had
  // been ignored.
  for (const fake::Call& read : fake().CallsOf(Service::ReadFile))
    EXPECT_NE(read.count, 3u) << "searched as a ROM-size image";
}

TEST_F(OpenImageTest, RomCases) {
  for (const fixtures::RomCase& c : fixtures::RomCases()) {
    SCOPED_TRACE(c.name);
    fake().Reset();
    AddImage(kPath, c.image);
    DeviceHandle device = NewDevice();
    fake().SetLastError(kSentinelError);
    const bool opened = device->OpenImage(kPath);

    // A ROM image that opens leaves fileSize and partitionCount at 0 and no partition selected;
    // baseOffset alone locates the volume. A file of the wrong size does leave its measured size
    // behind.
    switch (c.outcome) {
      case fixtures::RomOutcome::Opens:
        EXPECT_TRUE(opened);
        EXPECT_TRUE(NoBoxes());
        EXPECT_EQ(device->baseOffset, static_cast<std::int64_t>(c.baseOffset));
        EXPECT_EQ(device->selectedPartition, -1);
        EXPECT_EQ(device->fileSize, 0);
        EXPECT_EQ(device->partitionCount, 0);
        break;
      case fixtures::RomOutcome::NotFoundBoot:
        EXPECT_FALSE(opened);
        EXPECT_TRUE(BoxesAre({PlainBox(messages::kNotFoundBoot)}));
        EXPECT_EQ(device->baseOffset, 0);
        break;
      case fixtures::RomOutcome::WrongFileSize:
        EXPECT_FALSE(opened);
        EXPECT_TRUE(BoxesAre({PlainBox(messages::kWrongFileSize)}));
        EXPECT_EQ(device->fileSize, static_cast<std::int64_t>(c.image.size));
        break;
    }
    // A failure after opening does not close the file. That is left to the owner of the device, as
    // OpenDevice does when it cleans up a failed open.
    if (!opened) {
      EXPECT_NE(device->file, nullptr);
    }

    // Each probe positions absolutely, without a high part, then reads 3 bytes there.
    const auto& calls = fake().calls;
    int probes = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // Reads of other lengths are not probes of the ROM search and are skipped.
      if (calls[i].service != Service::ReadFile || calls[i].count != 3) continue;
      ++probes;
      SCOPED_TRACE("probe " + std::to_string(probes));
      // Probe n looks at n * 16384: the first at 16384, the tenth at 163840. Offset 0 is never
      // probed.
      const std::uint64_t at = 16384ull * static_cast<std::uint64_t>(probes);
      EXPECT_EQ(calls[i].position, at);
      EXPECT_FALSE(calls[i].overlapped);
      // The checks below look at the preceding call, and i - 1 would wrap around if the read were
      // the very first one.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(calls[i - 1].service, Service::SetFilePointer);
      EXPECT_EQ(calls[i - 1].distance, static_cast<std::int32_t>(at));
      EXPECT_FALSE(calls[i - 1].hasHigh);
      EXPECT_EQ(calls[i - 1].method, platform::kFileBegin);
    }
    // A case may carry a negative probe count, which is treated as expecting no 3-byte reads at
    // all.
    EXPECT_EQ(probes, c.probes < 0 ? 0 : c.probes);
    EXPECT_LE(probes, 10);
  }
}

TEST_F(OpenImageTest, FaultsDuringTheRomSearch) {
  struct Row {
    const char* name;
    std::function<void(fake::Platform&)> inject;
    std::vector<ExpectedBox> boxes;
    // Counts the ReadFile calls made, the failing one included. A failed positioning skips its own
    // read, so a fault at the third positioning leaves 2 reads, while a fault at the second read
    // also gives 2.
    int reads;
  };
  // The mark lies at the fourth probe, so every fault below comes first.
  const Row rows[] = {
      {"first positioning fails", [](fake::Platform& p) { p.setFilePointerErrors[1] = 25; },
       {SystemBox(25)}, 0},
      {"third positioning fails", [](fake::Platform& p) { p.setFilePointerErrors[3] = 25; },
       {SystemBox(25)}, 2},
      {"second read fails",
       [](fake::Platform& p) { p.readFaults[2] = TransferFault::Failure(23); }, {SystemBox(23)},
       2},
      {"second probe reads 2 bytes",
       [](fake::Platform& p) { p.readFaults[2] = TransferFault::Short(2); },
       {PlainBox(messages::kNotFoundBoot)}, 2},
      {"first probe reads nothing",
       [](fake::Platform& p) { p.readFaults[1] = TransferFault::Short(0); },
       {PlainBox(messages::kNotFoundBoot)}, 1},
      {"positioning fails without system text",
       [](fake::Platform& p) {
         // The first probe is read normally, then positioning fails. Without a system text there
         // is no box to show, but the open must still return false.
         p.setFilePointerErrors[2] = 25;
         p.formatMessageHasNoText = true;
       },
       {}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake().Reset();
    // The mark is at 65536, 4 * 16384. A search that carried on after a short read would reach it
    // and open the image, so the short-read rows prove that such a read ends the search.
    AddImage(kPath, fixtures::RomImage(262144, {65536}));
    row.inject(fake());
    DeviceHandle device = NewDevice();
    fake().SetLastError(kSentinelError);
    EXPECT_FALSE(device->OpenImage(kPath));
    EXPECT_TRUE(BoxesAre(row.boxes));
    EXPECT_EQ(fake().CountOf(Service::ReadFile), row.reads);
    EXPECT_NE(device->file, nullptr);
    // No fault may leave a half-found offset behind.
    EXPECT_EQ(device->baseOffset, 0);
  }
}

TEST_F(OpenImageTest, SecondOpenOnAnOpenDeviceChangesNothing) {
  // The open device is read-only with its mark at 32768, while the other file is writable with its
  // mark at 16384. Any field taken over from the second file would therefore differ.
  AddImage(kPath, fixtures::RomImage(131072, {32768}), /*readOnly=*/true);
  AddImage("other.rom", fixtures::RomImage(131072, {16384}));
  DeviceHandle device = NewDevice();
  ASSERT_TRUE(device->OpenImage(kPath));
  ForgetRecords();

  const Handle file = device->file;
  char path[kPathSize];
  // Copies the whole buffer, so the later comparison also covers the bytes after the terminator.
  std::memcpy(path, device->path, sizeof path);
  // Refused before the platform is touched: no call, no box, just false. The handle in use would
  // otherwise be overwritten and lost.
  EXPECT_FALSE(device->OpenImage("other.rom"));
  EXPECT_TRUE(fake().calls.empty());
  EXPECT_TRUE(NoBoxes());
  EXPECT_EQ(device->file, file);
  EXPECT_EQ(std::memcmp(device->path, path, sizeof path), 0);
  EXPECT_EQ(device->readOnly, 1);
  EXPECT_EQ(device->baseOffset, 32768);
  EXPECT_EQ(device->selectedPartition, -1);
  EXPECT_EQ(device->fileSize, 0);
  EXPECT_EQ(device->partitionCount, 0);
}

TEST_F(OpenImageTest, PathLongerThan259BytesIsRefusedBeforeOpening) {
  // 260 is the shortest length refused, since 259 bytes and a terminator already fill 260.
  for (std::size_t length : {260u, 261u, 1000u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    fake().Reset();
    // The prefix takes 3 bytes, so the filler makes up the rest of the length.
    const std::string path = "C:\\" + std::string(length - 3, 'p');
    // The file exists and holds a valid image, so length is the one reason left to refuse it.
    AddImage(path, fixtures::RomImage(131072, {16384}));
    DeviceHandle device = NewDevice();
    // Fills the buffer with a known pattern, so that a copy running past the end of path changes
    // its first bytes.
    std::memset(device->workBuffer, 0xCC, sizeof device->workBuffer);
    // The box must report the length error, not this leftover code, so the refusal has to supply
    // its own error.
    fake().SetLastError(kSentinelError);
    EXPECT_FALSE(device->OpenImage(path.c_str()));
    EXPECT_TRUE(BoxesAre({SystemBox(platform::kErrorFilenameExcedRange)}));
    EXPECT_EQ(fake().CountOf(Service::CreateFileA), 0);
    EXPECT_EQ(device->file, nullptr);
    // Nothing spilled from path into the field behind it.
    EXPECT_EQ(std::vector<std::uint8_t>(device->workBuffer, device->workBuffer + 16),
              std::vector<std::uint8_t>(16, 0xCC));
  }
}

TEST_F(OpenImageTest, PathOf259BytesIsOpenedUnchanged) {
  // 3 + 256 gives 259 bytes, the longest path accepted. It must reach CreateFileA and
  // GetDeviceName without losing its last character.
  const std::string path = "C:\\" + std::string(256, 'q');
  ASSERT_EQ(path.size(), 259u);
  AddImage(path, fixtures::RomImage(131072, {16384}));
  DeviceHandle device = NewDevice();
  ASSERT_TRUE(device->OpenImage(path.c_str()));
  const auto opens = fake().CallsOf(Service::CreateFileA);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].path, path);
  EXPECT_EQ(std::string(device->GetDeviceName()), path);
  EXPECT_TRUE(NoBoxes());
}

}  // namespace
}  // namespace velk::unit
