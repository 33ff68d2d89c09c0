// Reading multi-byte fields out of sector buffers, byte by byte.
#pragma once

#include <cstdint>

namespace velk {

// Values are assembled by shifts, so host byte order and alignment do not matter; the caller must
// supply enough bytes. Bytes 34 12 give 0x1234 here.
inline std::uint16_t ReadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// High byte first: 01 02 03 gives 0x010203.
inline std::uint32_t ReadBe24(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) |
         static_cast<std::uint32_t>(p[2]);
}

}  // namespace velk
