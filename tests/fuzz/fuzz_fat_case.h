// The input format of the FAT fuzz target, shared with its seed generator.
//
//   byte 0     bits 0-1: the type override (1 FAT12, 2 FAT16, else none);
//              bit 2: after the reads, write (put, mkdir, rm) on the volume;
//              bit 3: file-system operations at the input's end (below)
//   bytes 1-2  the volume's size in 4 KiB units, little-endian (0: the
//              input's own length); at most kMaxVolume
//   then       the volume's first bytes; the rest of it is zero
//   with bit 3 the input ends in N bytes of operations and then N itself
//              (one byte), which are no part of the volume
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velk::fuzzing {

constexpr std::size_t kFatHeader = 3;
constexpr std::size_t kMaxVolume = 8u << 20;

struct FatCase {
  int override = 0;  // 0 none, 1 FAT12, 2 FAT16
  bool write = false;
  bool operations = false;
  std::vector<std::uint8_t> volume;
  std::vector<std::uint8_t> ops;  // the file-system operations' bytes
};

inline FatCase DecodeFat(const std::uint8_t* data, std::size_t size) {
  FatCase c;
  if (size < kFatHeader) return c;
  const int o = data[0] & 3;
  c.override = o == 3 ? 0 : o;
  c.write = (data[0] & 4) != 0;
  c.operations = (data[0] & 8) != 0;
  if (c.operations && size > kFatHeader) {
    const std::size_t n = data[size - 1];
    const std::size_t room = size - kFatHeader - 1;
    const std::size_t taken = n < room ? n : room;
    c.ops.assign(data + size - 1 - taken, data + size - 1);
    size -= taken + 1;
  }
  std::size_t length = static_cast<std::size_t>(data[1] | (data[2] << 8)) * 4096;
  const std::size_t given = size - kFatHeader;
  if (length < given) length = given;
  if (length > kMaxVolume) length = kMaxVolume;
  c.volume.assign(length, 0);
  for (std::size_t i = 0; i < given && i < length; ++i) c.volume[i] = data[kFatHeader + i];
  return c;
}

// ops: at most 255 bytes; none leaves bit 3 clear.
inline std::vector<std::uint8_t> EncodeFat(int override, bool write, std::size_t volumeBytes,
                                           const std::vector<std::uint8_t>& start,
                                           const std::vector<std::uint8_t>& ops = {}) {
  std::vector<std::uint8_t> out;
  out.push_back(static_cast<std::uint8_t>((override & 3) | (write ? 4 : 0) | (ops.empty() ? 0 : 8)));
  const std::size_t units = (volumeBytes + 4095) / 4096;
  out.push_back(static_cast<std::uint8_t>(units));
  out.push_back(static_cast<std::uint8_t>(units >> 8));
  out.insert(out.end(), start.begin(), start.end());
  if (!ops.empty()) {
    out.insert(out.end(), ops.begin(), ops.end());
    out.push_back(static_cast<std::uint8_t>(ops.size()));
  }
  return out;
}

}  // namespace velk::fuzzing
