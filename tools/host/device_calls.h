// What the C++ hosts of this project add to include/velk_device.h: finding
// OpenDevice in the loaded library, and transfers at a 64-bit offset, split
// into the two halves that the device takes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "velk_device.h"

namespace velk::host {

// OpenDevice by ordinal 1; null when the library lacks it.
inline VelkOpenDeviceFunc FindOpenDevice(HMODULE module) {
  return reinterpret_cast<VelkOpenDeviceFunc>(reinterpret_cast<void*>(
      GetProcAddress(module, MAKEINTRESOURCEA(VELK_OPEN_DEVICE_ORDINAL))));
}

inline std::uint32_t LowHalf(std::uint64_t offset) { return static_cast<std::uint32_t>(offset); }
inline std::uint32_t HighHalf(std::uint64_t offset) {
  return static_cast<std::uint32_t>(offset >> 32);
}

inline bool ReadAt(VelkDevice* device, std::uint64_t offset, void* buffer, std::uint32_t length) {
  return device->ReadBytes(LowHalf(offset), HighHalf(offset), buffer, length);
}

inline bool WriteAt(VelkDevice* device, std::uint64_t offset, const void* buffer,
                    std::uint32_t length) {
  return device->WriteBytes(LowHalf(offset), HighHalf(offset), buffer, length);
}

}  // namespace velk::host
