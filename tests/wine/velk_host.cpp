/*
 * Opens devices through velk.dll and compares the message boxes and bytes that come of it. An
 * OpenedDevice presets the reply, calls the entry point while a BoxCapture is alive and keeps the
 * captured boxes, which tests then hand to CheckBoxes. The module is loaded at first use and
 * shared by all later opens.
 */
#include "velk_host.h"

#include <cstring>

#include "check.h"

HMODULE VelkModule() {
  static HMODULE module = LoadLibraryA("velk.dll");
  return module;
}

VelkOpenDeviceFunc VelkOpenDevice() {
  HMODULE module = VelkModule();
  return module != nullptr ? FindOpenDevice(module) : nullptr;
}

OpenedDevice::OpenedDevice(const std::string& path, std::uint32_t interfaceVersion) {
  // Filled before anything can fail, so ReplyUntouched has defined values to compare even when the
  // entry point is missing.
  std::memcpy(reply.values, kReplySentinel, sizeof reply.values);
  VelkOpenDeviceFunc open = VelkOpenDevice();
  if (open == nullptr) {
    check::Fail(__FILE__, __LINE__, "velk.dll or its ordinal 1 is missing");
    return;
  }
  VelkOpenRequest request = {interfaceVersion, HostWindow(), path.c_str()};
  BoxCapture capture;
  device = open(&request, &reply);
  boxes = capture.boxes();
}

OpenedDevice::~OpenedDevice() { Release(); }

// Clearing the pointer lets a test release early: the destructor's call, or a second one, then
// does nothing.
void OpenedDevice::Release() {
  if (device != nullptr) device->Release();
  device = nullptr;
}

bool OpenedDevice::ReplyUntouched() const {
  return std::memcmp(reply.values, kReplySentinel, sizeof reply.values) == 0;
}

namespace {

// A text on one line: line breaks and other control bytes escaped.
std::string OneLine(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because a negative char such as 0xE4 would pass the test for control bytes and index
  // the digits out of range. Byte 0x1B comes out as \x1b.
  for (unsigned char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20) out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string Describe(const std::vector<CapturedBox>& boxes) {
  std::string out = "[";
  for (const CapturedBox& box : boxes)
    out += (out.size() > 1 ? ", " : "") + OneLine(box.text) + (box.errorIcon ? " (error icon)" : "");
  return out + "]";
}

}  // namespace

void CheckBoxes(const std::vector<ExpectedBox>& expected, const std::vector<CapturedBox>& got) {
  // With unequal counts both lists are shown whole, and the return keeps the loop's index valid
  // for both. Describe prints neither caption nor owner, so those of the wanted boxes are mere
  // fillers.
  if (expected.size() != got.size()) {
    std::vector<CapturedBox> wanted;
    for (const ExpectedBox& e : expected) wanted.push_back({e.text, "Velk", e.errorIcon, nullptr});
    check::Fail(__FILE__, __LINE__, "boxes: expected " + Describe(wanted) + ", got " + Describe(got));
    return;
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string which = "box " + std::to_string(i + 1) + " ";
    if (expected[i].text != got[i].text)
      check::Fail(__FILE__, __LINE__,
                  which + "text: expected " + OneLine(expected[i].text) + ", got " + OneLine(got[i].text));
    if (got[i].caption != "Velk")
      check::Fail(__FILE__, __LINE__, which + "caption: expected \"Velk\", got " + OneLine(got[i].caption));
    if (expected[i].errorIcon != got[i].errorIcon)
      check::Fail(__FILE__, __LINE__,
                  which + (expected[i].errorIcon ? "lacks the error icon" : "shows the error icon"));
    if (got[i].owner != HostWindow()) check::Fail(__FILE__, __LINE__, which + "is not owned by the host's window");
  }
}

// Gives -1 for equal contents. When one is the start of the other, the shorter length is the
// answer: {1, 2} against {1, 2, 3} gives 2.
long long FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long long>(i);
  return a.size() == b.size() ? -1 : static_cast<long long>(n);
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}
