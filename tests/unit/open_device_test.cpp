// OpenDevice, the export: the version check, the reply written only on
// success, the clean-up of a failed open, and devices side by side.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace velk::unit {
namespace {

using fake::Service;
using fake::TransferFault;

constexpr char kPath[] = "E:\\disk\\a.rom";
// An arbitrary non-null value, compared against the owner of each message box and against the
// device's ownerWindow.
const Window kHostWindow = reinterpret_cast<Window>(static_cast<std::uintptr_t>(0xABC0));

class OpenDeviceTest : public FakePlatformTest {
 protected:
  // Whether another program could now open the file for writing.
  bool WritableByOthers(const std::string& path) {
    // Share mode 0 asks for the file exclusively, so this open fails as long as another handle to
    // it is still open. A handle leaked by a failed open would therefore show up here.
    const Handle handle = platform::CreateFileA(
        path.c_str(), platform::kGenericRead | platform::kGenericWrite, 0, nullptr,
        platform::kOpenExisting, platform::kFileAttributeNormal, nullptr);
    if (handle == platform::InvalidHandle()) return false;
    // Closed at once, so the trial open does not itself count as an open file.
    platform::CloseHandle(handle);
    return true;
  }
};

void ExpectReply(const DeviceOpenReply& reply, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  EXPECT_EQ(reply.field1, a);
  EXPECT_EQ(reply.field2, b);
  EXPECT_EQ(reply.field3, c);
}

TEST_F(OpenDeviceTest, OtherInterfaceVersionsAreRefusedSilently) {
  for (std::uint32_t version : {0u, 2u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("interfaceVersion " + std::to_string(version));
    fake().Reset();
    // The same image opens in other tests here, which leaves the version as the sole reason for
    // the refusal.
    AddImage(kPath, fixtures::RomImage(131072, {16384}));
    // Three different starting values reveal a write to any one field, and also a swap between
    // fields.
    DeviceOpenReply reply{7, 8, 9};
    DeviceHandle device = OpenPath(kPath, &reply, kHostWindow, version);
    EXPECT_EQ(device, nullptr);
    ExpectReply(reply, 7, 8, 9);
    // The version is judged before any platform service is used, so not even CreateFileA may be
    // recorded.
    EXPECT_TRUE(fake().calls.empty());
    EXPECT_TRUE(NoBoxes());
  }
}

TEST_F(OpenDeviceTest, SuccessWritesOneZeroZero) {
  struct Row {
    const char* name;
    DeviceOpenReply before;
  };
  // The last row starts each field at the opposite of its expected result 1, 0, 0, so a field left
  // alone fails the comparison. All ones would expose a write that covers just part of a field.
  for (const Row& row : {Row{"from 7, 8, 9", {7, 8, 9}}, Row{"from all ones", {~0u, ~0u, ~0u}},
                         Row{"from 0, 1, 1", {0, 1, 1}}}) {
    SCOPED_TRACE(row.name);
    fake().Reset();
    AddImage(kPath, fixtures::RomImage(524288, {147456}));
    DeviceOpenReply reply = row.before;
    // A stale error code from earlier work must not make a successful open look failed.
    fake().SetLastError(kSentinelError);
    DeviceHandle device = OpenPath(kPath, &reply, kHostWindow);
    ASSERT_NE(device, nullptr);
    ExpectReply(reply, 1, 0, 0);
    EXPECT_EQ(device->ownerWindow, kHostWindow);
    // 147456 is 9 * 16384, so the mark is found at the ninth probe position, well inside the
    // 524288-byte file.
    EXPECT_EQ(device->baseOffset, 147456);
    EXPECT_FALSE(device->IsReadOnly());
    EXPECT_TRUE(NoBoxes());
    EXPECT_EQ(fake().OpenHandleCount(), 1);
  }
}

TEST_F(OpenDeviceTest, ReadOnlyFileOpensWithNoticeOwnedByTheHostWindow) {
  AddImage(kPath, fixtures::RomImage(131072, {16384}), /*readOnly=*/true);
  DeviceOpenReply reply{7, 8, 9};
  DeviceHandle device = OpenPath(kPath, &reply, kHostWindow);
  ASSERT_NE(device, nullptr);
  ExpectReply(reply, 1, 0, 0);
  EXPECT_TRUE(device->IsReadOnly());
  EXPECT_TRUE(BoxesAre({PlainBox(messages::kOpenReadOnly)}, kHostWindow));
}

// Every failed open: null, the reply as it was, the box owned by the host's
// window, and no file left open.
TEST_F(OpenDeviceTest, FailedOpenLeavesReplyAndNoOpenFile) {
  struct Row {
    const char* name;
    std::string path;
    std::function<void(fake::Platform&, const std::string&)> setup;
    ExpectedBox box;
    // 0 means the path was refused before opening, 1 that the first attempt succeeded and a later
    // step failed, 2 that the attempt for writing failed and so did the one for reading.
    int opens;  // CreateFileA calls
  };
  // The image is captured by value because the returned function runs later, when the parameter is
  // gone.
  auto image = [](fixtures::Image img) {
    return [img](fake::Platform&, const std::string& path) { AddImage(path, img); };
  };
  // Starts from an image that would open and then injects one fault, so the expected box can come
  // from that fault alone.
  auto romWith = [](std::function<void(fake::Platform&)> inject) {
    return [inject](fake::Platform& p, const std::string& path) {
      AddImage(path, fixtures::RomImage(131072, {16384}));
      inject(p);
    };
  };
  const Row rows[] = {
      {"no such file", kPath, [](fake::Platform&, const std::string&) {},
       SystemBox(fake::kErrorFileNotFound), 2},
      {"100 KiB", kPath, image(fixtures::RomImage(102400, {16384})),
       PlainBox(messages::kWrongFileSize), 1},
      {"ROM image without boot mark", kPath, image(fixtures::RomImage(131072, {})),
       PlainBox(messages::kNotFoundBoot), 1},
      {"both attempts fail", kPath,
       romWith([](fake::Platform& p) { p.createFileErrors = {{1, 5}, {2, 32}}; }),
       SystemBox(32), 2},
      {"GetFileSize fails", kPath,
       romWith([](fake::Platform& p) { p.fileSizeAnswer = fake::FileSizeAnswer{~0u, 0, 87}; }),
       SystemBox(87), 1},
      {"probe positioning fails", kPath,
       romWith([](fake::Platform& p) { p.setFilePointerErrors[1] = 25; }), SystemBox(25), 1},
      {"probe read fails", kPath,
       romWith([](fake::Platform& p) { p.readFaults[1] = TransferFault::Failure(23); }),
       SystemBox(23), 1},
      {"path of 260 bytes", "C:\\" + std::string(257, 'x'),
       image(fixtures::RomImage(131072, {16384})),
       SystemBox(platform::kErrorFilenameExcedRange), 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fake().Reset();
    row.setup(fake(), row.path);
    DeviceOpenReply reply{7, 8, 9};
    fake().SetLastError(kSentinelError);
    DeviceHandle device = OpenPath(row.path.c_str(), &reply, kHostWindow);
    EXPECT_EQ(device, nullptr);
    ExpectReply(reply, 7, 8, 9);
    EXPECT_TRUE(BoxesAre({row.box}, kHostWindow));
    EXPECT_EQ(fake().CountOf(Service::CreateFileA), row.opens);
    EXPECT_EQ(fake().OpenHandleCount(), 0);
    // A handle exists to be closed just in the rows with one open. With 0 or 2 opens no attempt
    // produced a handle, and closing anything would be an error.
    EXPECT_EQ(fake().CountOf(Service::CloseHandle), row.opens == 1 ? 1 : 0);
    EXPECT_EQ(fake().outstandingTexts, 0);
    // Runs after the call counts were checked, because the trial open adds a CreateFileA and a
    // CloseHandle of its own. Injected open errors are cleared first so they cannot hit it. The
    // row without a file has nothing to try.
    if (fake().FindFile(row.path) != nullptr) {
      fake().createFileErrors.clear();
      EXPECT_TRUE(WritableByOthers(row.path));
    }
  }
}

TEST_F(OpenDeviceTest, SecondDeviceOnAFileHeldForWritingMeetsASharingViolation) {
  AddImage(kPath, fixtures::RomImage(131072, {16384}));
  DeviceHandle first = OpenPath(kPath);
  ASSERT_NE(first, nullptr);
  // Drops the records of the first open, so the two CreateFileA calls counted below both belong to
  // the second device.
  ForgetRecords();

  DeviceOpenReply reply{7, 8, 9};
  // Both attempts collide with the first device. It shares the file for reading only, which rules
  // out a second writer. The attempt for reading also shares reading only, and that conflicts with
  // the write access the first device already holds.
  DeviceHandle second = OpenPath(kPath, &reply, kHostWindow);
  EXPECT_EQ(second, nullptr);
  ExpectReply(reply, 7, 8, 9);
  EXPECT_TRUE(BoxesAre({SystemBox(fake::kErrorSharingViolation)}, kHostWindow));
  EXPECT_EQ(fake().CountOf(Service::CreateFileA), 2);

  // The first device keeps its file.
  EXPECT_EQ(fake().OpenHandleCount(), 1);
  fake().boxes.clear();
  std::uint8_t mark[3] = {};
  // The mark lies at 16384 in the file, yet zero arguments fetch it, so reading counts from
  // baseOffset and the failed second open did not disturb that.
  EXPECT_TRUE(first->ReadBytes(0, 0, mark, 3));
  EXPECT_EQ(std::vector<std::uint8_t>(mark, mark + 3), fixtures::RomBootMark());
}

TEST_F(OpenDeviceTest, DevicesSideBySide) {
  // Different sizes and mark positions, 1 * 16384 and 3 * 16384, make any state shared between the
  // two devices visible.
  AddImage("a.rom", fixtures::RomImage(131072, {16384}));
  AddImage("b.rom", fixtures::RomImage(262144, {49152}));
  DeviceHandle a = OpenPath("a.rom");
  DeviceHandle b = OpenPath("b.rom");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);

  const char* version = a->GetVersionText();
  // Compares pointers, not characters: both devices hand out the same text. The prefix checked
  // next is 24 characters long, and more text must follow it.
  EXPECT_EQ(b->GetVersionText(), version);
  EXPECT_EQ(std::strncmp(version, "velk.dll, Version 1.00, ", 24), 0) << version;
  EXPECT_GT(std::strlen(version), 24u);

  // Pointer comparison again: the name is the device's own path buffer, so it is valid no longer
  // than the device.
  EXPECT_EQ(a->GetDeviceName(), a->path);
  EXPECT_EQ(b->GetDeviceName(), b->path);
  EXPECT_STREQ(a->GetDeviceName(), "a.rom");
  EXPECT_STREQ(b->GetDeviceName(), "b.rom");
  EXPECT_EQ(a->baseOffset, 16384);
  EXPECT_EQ(b->baseOffset, 49152);

  EXPECT_EQ(fake().OpenHandleCount(), 2);
  // Releasing one device closes its file and leaves the other's open. The shared version text must
  // outlive the device that first returned it.
  a.reset();
  EXPECT_FALSE(fake().IsOpen("a.rom"));
  EXPECT_TRUE(fake().IsOpen("b.rom"));
  EXPECT_EQ(b->GetVersionText(), version);
  b.reset();
  EXPECT_EQ(fake().OpenHandleCount(), 0);
}

}  // namespace
}  // namespace velk::unit
