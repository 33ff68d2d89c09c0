// Helpers shared by the native tests: images into the fake platform, a test
// base that starts every test from a clean fake, devices that release
// themselves, and checks of the message boxes that the plug-in showed.
//
//   class MyTest : public velk::unit::FakePlatformTest {};
//   TEST_F(MyTest, Something) {
//     AddImage("a.rom", fixtures::RomImage(131072, {16384}));
//     DeviceHandle device = OpenPath("a.rom");
//     ...
//     EXPECT_TRUE(BoxesAre({PlainBox("File read error")}));
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/image_device.h"
#include "device/messages.h"
#include "fake/fake_platform.h"
#include "images/image_builder.h"
#include "platform/platform.h"
#include "plugin/boundary.h"
#include "plugin/module.h"

namespace velk::unit {

// A last error that no fake service produces: set it before a call, and a
// box showing its text means the code reported a stale error.
constexpr std::uint32_t kSentinelError = 0x5E47;

// The owner window that FakePlatformTest passes unless told otherwise.
inline Window TestWindow() { return reinterpret_cast<Window>(static_cast<std::uintptr_t>(0x4D10)); }

// Writes an image into the fake as the file `path` and returns its bytes.
inline fake::SparseFile& AddImage(const std::string& path, const fixtures::Image& image,
                                  bool readOnly = false) {
  fake::SparseFile& file = fake::platform().AddFile(path, image.size, readOnly);
  for (const auto& [position, bytes] : image.runs) file.Write(position, bytes.data(), bytes.size());
  // Runs never extend the file beyond the image's size.
  file.size = image.size;
  return file;
}

// Releases the device through its own Release when the test ends.
struct DeviceReleaser {
  void operator()(ImageDevice* device) const {
    if (device != nullptr) device->Release();
  }
};
using DeviceHandle = std::unique_ptr<ImageDevice, DeviceReleaser>;

// One expected message box; the caption is always "Velk".
struct ExpectedBox {
  std::string text;
  std::uint32_t type;
};
// A fixed English text in a plain OK box.
inline ExpectedBox PlainBox(const std::string& text) { return {text, platform::kMbOk}; }
// The fake's system text for `code`, with the error icon.
inline ExpectedBox SystemBox(std::uint32_t code) {
  return {fake::Platform::SystemText(code), platform::kMbIconError};
}

// Success when the fake showed exactly `expected`, in order, each captioned
// "Velk" and owned by `owner`; otherwise a description of the first mismatch.
inline ::testing::AssertionResult BoxesAre(const std::vector<ExpectedBox>& expected,
                                           Window owner = TestWindow()) {
  const std::vector<fake::Box>& boxes = fake::platform().boxes;
  auto describe = [&] {
    std::string all;
    for (const fake::Box& box : boxes)
      all += "\n  [" + box.text + "] caption [" + box.caption + "] type " +
             std::to_string(box.type);
    return all.empty() ? std::string("\n  (none)") : all;
  };
  if (boxes.size() != expected.size())
    return ::testing::AssertionFailure() << "expected " << expected.size() << " box(es), got "
                                         << boxes.size() << ":" << describe();
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const fake::Box& box = boxes[i];
    if (box.text != expected[i].text || box.type != expected[i].type ||
        box.caption != messages::kCaption || box.owner != owner)
      return ::testing::AssertionFailure()
             << "box " << i << " should be [" << expected[i].text << "] type " << expected[i].type
             << " caption [Velk] owner " << owner << "; got owner " << box.owner << ":"
             << describe();
  }
  return ::testing::AssertionSuccess();
}
inline ::testing::AssertionResult NoBoxes() { return BoxesAre({}); }

// The 1-based number that the next call of `service` will have, for keying
// the fake's faults after some calls have already been made.
inline int NextCall(fake::Service service) {
  auto& counts = fake::platform().counts;
  auto it = counts.find(service);
  return (it == counts.end() ? 0 : it->second) + 1;
}

// Forgets the calls and boxes recorded so far; fault numbering goes on.
inline void ForgetRecords() {
  fake::platform().calls.clear();
  fake::platform().boxes.clear();
  fake::platform().dialogs.clear();
}

// Starts every test with an empty fake and checks at the end that every
// system text was freed.
class FakePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { fake::platform().Reset(); }
  void TearDown() override {
    EXPECT_EQ(fake::platform().outstandingTexts, 0) << "FormatMessageA text not freed";
  }

  fake::Platform& fake() { return fake::platform(); }

  // OpenDevice with the given path, version and owner; the reply goes to `reply`.
  DeviceHandle OpenPath(const char* path, DeviceOpenReply* reply = nullptr,
                        Window owner = TestWindow(), std::uint32_t version = kInterfaceVersion) {
    DeviceOpenRequest request{version, owner, path};
    DeviceOpenReply scratch{};
    return DeviceHandle(OpenDevice(&request, reply != nullptr ? reply : &scratch));
  }

  // A constructed device on which no open has run yet.
  DeviceHandle NewDevice(Window owner = TestWindow()) {
    return DeviceHandle(CreateImageDevice(owner));
  }
};

// Opens a device on an image in the fake, row after row of a table; the
// device goes and the module's handle, which some tests set, comes back at
// the end of every test.
class DeviceOpenTest : public FakePlatformTest {
 protected:
  void TearDown() override {
    device_.reset();
    moduleHandle = savedModule_;
    FakePlatformTest::TearDown();
  }

  // Starts a row of a table from an empty fake and no device.
  void StartRow() {
    device_.reset();
    fake().Reset();
  }

  // Puts the image into the fake at `path` and runs the open procedure on a
  // new device, the dialog answered by `dialog`.
  bool OpenAt(const char* path, const fixtures::Image& image,
              std::function<std::intptr_t(const fake::DialogCall&)> dialog, bool readOnly) {
    AddImage(path, image, readOnly);
    fake().dialog = std::move(dialog);
    device_ = NewDevice();
    fake().SetLastError(kSentinelError);
    return device_->OpenImage(path);
  }

  DeviceHandle device_;
  Module savedModule_ = moduleHandle;
};

}  // namespace velk::unit
