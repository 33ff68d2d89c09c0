// The records that cross OpenDevice, the library's only export.
#pragma once

#include <cstdint>

#include "device/refusal.h"
#include "platform/platform.h"

namespace velk {

class ImageDevice;

constexpr std::uint32_t kInterfaceVersion = 1;

struct DeviceOpenRequest {
  std::uint32_t interfaceVersion;
  Window ownerWindow;
  const char* path;
};

struct DeviceOpenReply {
  std::uint32_t field1;
  std::uint32_t field2;
  std::uint32_t field3;
};

#if defined(_WIN32) && defined(__i386__)
static_assert(sizeof(DeviceOpenRequest) == 12, "three 32-bit fields");
static_assert(sizeof(DeviceOpenReply) == 12, "three 32-bit fields");
#endif

// OpenDevice for callers that explain a refusal: the same open, the same
// boxes; on failure *why (when given) tells which check refused the image.
// A version other than 1 or a failed allocation leave it with kind None.
ImageDevice* OpenDeviceExplained(DeviceOpenRequest* request, DeviceOpenReply* reply,
                                 Refusal* why);

}  // namespace velk

// cdecl, undecorated, ordinal 1 (velk.def).
extern "C" velk::ImageDevice* OpenDevice(velk::DeviceOpenRequest* request,
                                         velk::DeviceOpenReply* reply);
