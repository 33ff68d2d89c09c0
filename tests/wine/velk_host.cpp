#include "velk_host.h"

#include <cstring>

#include "check.h"

HMODULE VelkModule() {
  static HMODULE module = LoadLibraryA("velk.dll");
  return module;
}

OpenDeviceFn VelkOpenDevice() {
  HMODULE module = VelkModule();
  return module != nullptr ? FindOpenDevice(module) : nullptr;
}

OpenedDevice::OpenedDevice(const std::string& path, std::uint32_t interfaceVersion) {
  std::memcpy(reply.values, kReplySentinel, sizeof reply.values);
  OpenDeviceFn open = VelkOpenDevice();
  if (open == nullptr) {
    check::Fail(__FILE__, __LINE__, "velk.dll or its ordinal 1 is missing");
    return;
  }
  HostOpenRequest request = {interfaceVersion, HostWindow(), path.c_str()};
  BoxCapture capture;
  device = open(&request, &reply);
  boxes = capture.boxes();
}

OpenedDevice::~OpenedDevice() { Release(); }

void OpenedDevice::Release() {
  if (device != nullptr) ::Release(device);
  device = nullptr;
}

bool OpenedDevice::ReplyUntouched() const {
  return std::memcmp(reply.values, kReplySentinel, sizeof reply.values) == 0;
}

void CheckBoxes(const std::vector<ExpectedBox>& expected, const std::vector<CapturedBox>& got) {
  CHECK_EQ(expected.size(), got.size());
  for (std::size_t i = 0; i < expected.size() && i < got.size(); ++i) {
    CHECK_EQ(expected[i].text, got[i].text);
    CHECK_EQ(std::string("Velk"), got[i].caption);
    CHECK_EQ(expected[i].errorIcon, got[i].errorIcon);
    CHECK_EQ(static_cast<const void*>(HostWindow()), static_cast<const void*>(got[i].owner));
  }
  for (std::size_t i = expected.size(); i < got.size(); ++i)
    check::Fail(__FILE__, __LINE__, "unexpected box " + check::Show(got[i].text));
}

long long FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<long long>(i);
  return a.size() == b.size() ? -1 : static_cast<long long>(n);
}

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}
