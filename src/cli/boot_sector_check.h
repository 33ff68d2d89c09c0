// Whether bytes begin with the boot sector of a FAT volume that a volume of a
// given size can hold: the few BPB fields that insert looks at before it
// overwrites a volume. Not a parser of the volume: the FAT layer reads the rest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::cli {

enum class BootSectorProblem {
  None,
  Short,           // value: the bytes there are, fewer than 512
  BytesPerSector,  // value: the bytes per sector at offset 11, not 512
  Media,           // value: the media byte at offset 21, none of F0, F8 to FF
  NoSectors,       // the sector count (offset 19, or 32 when that is 0) is 0
  TooManySectors,  // value: the sector count; limit: the sectors the volume holds
};

struct BootSectorCheck {
  BootSectorProblem problem = BootSectorProblem::None;
  std::uint64_t value = 0;
  std::uint64_t limit = 0;
  std::uint64_t sectors = 0;  // the volume's sector count, once the fields before it hold
};

// bytes: the first `length` bytes of what would be written; volumeBytes: the
// size of the volume it would be written to.
BootSectorCheck CheckBootSector(const std::uint8_t* bytes, std::size_t length,
                                std::uint64_t volumeBytes);

}  // namespace velk::cli
