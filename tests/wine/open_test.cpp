// OpenDevice on real files: the size classes and the ROM-size search, the
// read-only fallback, sharing, paths that cannot be opened, and the file
// being let go after a failed open and after Release.
#include <windows.h>

#include <string>

#include "check.h"
#include "fixtures/rom_cases.h"
#include "host_files.h"
#include "velk_host.h"

using velk::fixtures::Image;
using velk::fixtures::RomCase;
using velk::fixtures::RomImage;
using velk::fixtures::RomOutcome;

namespace {

const char kEndMark[] = "VELK-END";  // 8 bytes that close every opened case's file

const char* OutcomeText(RomOutcome outcome) {
  return outcome == RomOutcome::WrongFileSize ? "Wrong file size" : "Not found boot error";
}

}  // namespace

TEST(RomCasesOnRealFiles) {
  const std::string path = WorkPath("rom-case.img");
  for (const RomCase& rom : velk::fixtures::RomCases()) {
    check::Case row(rom.name);
    Image image = rom.image;
    // A mark at the end, beyond every probe, to see where device offsets land.
    if (rom.outcome == RomOutcome::Opens) image.PutText(image.size - 8, kEndMark);
    REQUIRE(WriteImageFile(path, image));
    OpenedDevice opened(path);
    if (rom.outcome == RomOutcome::Opens) {
      CHECK(opened.device != nullptr);
      CheckBoxes({}, opened.boxes);
      if (opened.device == nullptr) continue;
      CHECK_EQ(1u, opened.reply.values[0]);
      CHECK_EQ(0u, opened.reply.values[1]);
      CHECK_EQ(0u, opened.reply.values[2]);
      CHECK(!opened.device->IsReadOnly());
      std::vector<std::uint8_t> start(3);
      CHECK(ReadAt(opened.device, 0, start.data(), 3));
      CHECK(start == velk::fixtures::RomBootMark());
      std::vector<std::uint8_t> end(8);
      CHECK(ReadAt(opened.device, image.size - 8 - rom.baseOffset, end.data(), 8));
      CHECK(end == Bytes(kEndMark));
      // The device holds the file: nobody else may write it meanwhile.
      CHECK(!OpensExclusivelyForWriting(path));
    } else {
      CHECK(opened.device == nullptr);
      CHECK(opened.ReplyUntouched());
      CheckBoxes({{OutcomeText(rom.outcome), false}}, opened.boxes);
    }
    opened.Release();
    CHECK(OpensExclusivelyForWriting(path));
  }
  RemoveFile(path);
}

// Sizes that only a sparse file makes cheap: all ones in the low half with no
// error is a valid size, and a ROM size in the low half alone is no ROM size.
TEST(LargeFilesAreNotRomImages) {
  const struct {
    const char* name;
    std::uint64_t size;
  } rows[] = {
      {"4 GiB - 1 bytes", 0xFFFFFFFFull},
      {"4 GiB + 128 KiB bytes", 0x100000000ull + 131072},
      {"4 GiB + 1 MiB bytes", 0x100000000ull + 1048576},
  };
  const std::string path = WorkPath("large.img");
  for (const auto& r : rows) {
    check::Case row(r.name);
    // A ROM image's mark: found only if the file were searched as one.
    REQUIRE(WriteImageFile(path, RomImage(r.size, {16384})));
    OpenedDevice opened(path);
    CHECK(opened.device == nullptr);
    CHECK(opened.ReplyUntouched());
    // The MEGA-SCSI locator finds no MEGA-SCSI boot sector in it.
    CheckBoxes({{"Not found boot error", false}}, opened.boxes);
    CHECK(OpensExclusivelyForWriting(path));
  }
  RemoveFile(path);
}

TEST(ReadOnlyAttributeOpensReadOnly) {
  const std::string path = WorkPath("read-only.img");
  Image image = RomImage(262144, {32768});
  image.PutText(40000, "some volume bytes");
  REQUIRE(WriteImageFile(path, image));
  REQUIRE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::vector<std::uint8_t> before = ReadWholeFile(path);
  {
    OpenedDevice opened(path);
    REQUIRE(opened.device != nullptr);
    // The notice comes after the volume was found, as the only box.
    CheckBoxes({{"Open with read-only mode", false}}, opened.boxes);
    CHECK_EQ(1u, opened.reply.values[0]);
    CHECK(opened.device->IsReadOnly());

    std::vector<std::uint8_t> got(17);
    CHECK(ReadAt(opened.device, 40000 - 32768, got.data(), 17));
    CHECK(got == Bytes("some volume bytes"));

    const std::vector<std::uint8_t> data(100000, 0xA5);
    for (std::uint32_t length : {0u, 1u, 65535u, 65536u, 100000u}) {
      check::Case row("write of " + std::to_string(length) + " bytes");
      BoxCapture capture;
      CHECK(!WriteAt(opened.device, 0, data.data(), length));
      CheckBoxes({}, capture.boxes());
    }
    CHECK(opened.device->SetReadOnly());
    CHECK(opened.device->IsReadOnly());
  }
  CHECK_EQ(-1ll, FirstDifference(before, ReadWholeFile(path)));

  // A read-only file whose search fails shows the failure alone.
  REQUIRE(WriteImageFile(path, RomImage(262144, {})));
  REQUIRE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  {
    check::Case row("read-only file without boot sector");
    OpenedDevice opened(path);
    CHECK(opened.device == nullptr);
    CHECK(opened.ReplyUntouched());
    CheckBoxes({{"Not found boot error", false}}, opened.boxes);
  }
  RemoveFile(path);
}

TEST(SecondOpenOfAHeldImageIsASharingViolation) {
  const std::string path = WorkPath("shared.img");
  REQUIRE(WriteImageFile(path, RomImage(131072, {16384})));
  OpenedDevice first(path);
  REQUIRE(first.device != nullptr);
  REQUIRE(!first.device->IsReadOnly());
  {
    OpenedDevice second(path);
    CHECK(second.device == nullptr);
    CHECK(second.ReplyUntouched());
    // Even the read-only attempt fails: the first device writes the file.
    CheckBoxes({{SystemText(ERROR_SHARING_VIOLATION), true}}, second.boxes);
  }
  // Others may read the file while the device holds it, but not write it.
  HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(reader != INVALID_HANDLE_VALUE);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  CHECK(writer == INVALID_HANDLE_VALUE);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

  // Once the first device is gone the image opens again.
  first.Release();
  OpenedDevice again(path);
  CHECK(again.device != nullptr);
  CheckBoxes({}, again.boxes);
  again.Release();
  RemoveFile(path);
}

TEST(FileIsLetGoAfterFailedOpenAndAfterRelease) {
  const std::string path = WorkPath("let-go.img");
  {
    check::Case row("100 KiB file");
    REQUIRE(WriteImageFile(path, RomImage(102400, {16384})));
    OpenedDevice opened(path);
    CHECK(opened.device == nullptr);
    CheckBoxes({{"Wrong file size", false}}, opened.boxes);
    CHECK(OpensExclusivelyForWriting(path));
  }
  {
    check::Case row("released device");
    REQUIRE(WriteImageFile(path, RomImage(131072, {16384})));
    OpenedDevice opened(path);
    REQUIRE(opened.device != nullptr);
    CHECK(!OpensExclusivelyForWriting(path));
    opened.Release();
    CHECK(OpensExclusivelyForWriting(path));
  }
  RemoveFile(path);
}

TEST(PathsThatOpenNothing) {
  // An existing file with a path of exactly the given length: the folder,
  // then a name of 'n's up to it.
  auto pathOfLength = [](std::size_t length) {
    std::string path = WorkFolder();
    path.append(length - path.size() - 4, 'n');
    return path + ".img";
  };
  const std::string long259 = pathOfLength(259);
  const std::string long260 = pathOfLength(260);
  const std::string long300 = pathOfLength(300);
  REQUIRE(WriteImageFile(long259, RomImage(131072, {16384})));

  const struct {
    const char* name;
    std::string path;
    DWORD error;
  } rows[] = {
      {"no such file", WorkPath("missing.img"), ERROR_FILE_NOT_FOUND},
      {"no such folder", WorkPath("missing\\image.img"), ERROR_PATH_NOT_FOUND},
      {"260 bytes", long260, ERROR_FILENAME_EXCED_RANGE},
      {"300 bytes", long300, ERROR_FILENAME_EXCED_RANGE},
  };
  for (const auto& r : rows) {
    check::Case row(r.name);
    OpenedDevice opened(r.path);
    CHECK(opened.device == nullptr);
    CHECK(opened.ReplyUntouched());
    CheckBoxes({{SystemText(r.error), true}}, opened.boxes);
  }
  {
    // The longest path that fits opens and is the device's name.
    check::Case row("259 bytes");
    OpenedDevice opened(long259);
    REQUIRE(opened.device != nullptr);
    CheckBoxes({}, opened.boxes);
    CHECK_EQ(long259, std::string(opened.device->GetDeviceName()));
  }
  RemoveFile(long259);
}
