// How the open procedure and the plain volume open an image file: shared
// reading, an existing file only.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace velk {

inline Handle OpenWith(const char* path, std::uint32_t access) {
  return platform::CreateFileA(path, access, platform::kFileShareRead, nullptr,
                               platform::kOpenExisting, platform::kFileAttributeNormal, nullptr);
}

}  // namespace velk
