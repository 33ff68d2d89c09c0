// The suite's host: velk.dll loaded once, OpenDevice called as a host calls it,
// and the checks of the message boxes that an open or an operation shows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "box_capture.h"
#include "host/device_calls.h"

using velk::host::FindOpenDevice;
using velk::host::ReadAt;
using velk::host::WriteAt;

// velk.dll from the suite's folder, loaded on first use; null when missing.
HMODULE VelkModule();
// OpenDevice found by ordinal 1.
VelkOpenDeviceFunc VelkOpenDevice();

// What the host passes in every reply before the call, to see it left alone.
constexpr std::uint32_t kReplySentinel[3] = {0x11111111u, 0x22222222u, 0x33333333u};

// One OpenDevice call with HostWindow() as the owner and the boxes it showed;
// the device, when one came back, is released with the holder.
class OpenedDevice {
 public:
  explicit OpenedDevice(const std::string& path, std::uint32_t interfaceVersion = 1);
  ~OpenedDevice();
  OpenedDevice(const OpenedDevice&) = delete;
  OpenedDevice& operator=(const OpenedDevice&) = delete;

  VelkDevice* device = nullptr;
  VelkOpenReply reply = {};
  std::vector<CapturedBox> boxes;

  bool ReplyUntouched() const;
  // Releases the device now.
  void Release();
};

// A box as a test expects it: its text and whether it has the error icon.
struct ExpectedBox {
  std::string text;
  bool errorIcon;
};

// Checks the boxes one by one, with caption "Velk" and owner HostWindow().
void CheckBoxes(const std::vector<ExpectedBox>& expected, const std::vector<CapturedBox>& got);

// Index of the first byte where two byte strings differ, or -1 when equal
// (a longer one differs at the shorter one's end).
long long FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

// Bytes from a text, without its terminating zero.
std::vector<std::uint8_t> Bytes(const std::string& text);
