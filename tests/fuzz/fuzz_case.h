// The fuzz input format, shared by the fuzz target and the seed generator.
//
//   byte 0   size class of the image file (kSizeClasses, modulo its length)
//   byte 1   bits 0-2: the dialog's answer (DialogAnswer); bit 3: the file is
//            read-only; bits 4-7: an injected platform fault (FaultKind)
//   byte 2   the row the dialog picks, modulo the partition count
//   byte 3   the fault's argument: which call fails, how short a read is
//   then     segments: where (1 byte), length (2 bytes, little-endian), bytes
//
// A segment lands at a place named by `where` (Place), computed from the
// bytes laid so far: a MEGA-SCSI image's root directory, partition table and
// second boot sector follow from its sector 0 and root directory, and an
// MBR's extended boot records from its entries and the records before, so a
// mutation of sector 0 moves the later segments along with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velk::fuzzing {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

inline constexpr std::uint64_t kSizeClasses[] = {
    128 * 1024,         // 0..3: the four ROM sizes
    256 * 1024,
    512 * 1024,
    kMiB,
    kMiB - 1,           // 4: just below 1 MiB
    kMiB + 1,           // 5: just above
    0,                  // 6: empty
    128 * 1024 + 1,     // 7: a ROM size plus one
    40 * kMiB,          // 8: tens of MiB
    2 * kMiB + 512,     // 9: a little more than 2 MiB
    4 * kGiB - 1,       // 10: low half all ones, a valid size
    4 * kGiB + 131072,  // 11: high half 1, low half a ROM size
    6 * kGiB,           // 12: room for partitions and S beyond 4 GiB
    9 * kGiB,           // 13: beyond the last partition start, 8 GiB - 512
};
constexpr std::size_t kSizeClassCount = sizeof kSizeClasses / sizeof kSizeClasses[0];

enum class DialogAnswer : std::uint8_t {
  Choose = 0,   // OK on a row, as a person would; cancel when there are no rows
  Cancel = 1,   // 2
  Fail = 2,     // -1, with a last error
  Zero = 3,     // 0
  Three = 4,    // 3
  Large = 5,    // 1000
  Choose2 = 6,  // the same as Choose, so that half the answers pick a row
  Choose3 = 7,
};

enum class FaultKind : std::uint8_t {
  None = 0,            // 0..7: no fault
  ReadFails = 8,       // ReadFile call k fails
  ReadShort = 9,       // ReadFile call k delivers fewer bytes
  SeekFails = 10,      // SetFilePointer call k fails
  CreateFails = 11,    // both CreateFileA attempts fail
  SizeFails = 12,      // GetFileSize fails
  ReadFailsNoText = 13,   // as ReadFails, and FormatMessageA has no text
  CreateFailsNoText = 14, // as CreateFails, and FormatMessageA has no text
  FirstCreateFails = 15,  // only the read-write attempt fails
};

enum class Place : std::uint8_t {
  Start = 0,         // position 0
  RootDirectory = 1, // root directory start × 512
  Table = 2,         // first sector of MEGASCSITBL's cluster × 512
  SecondBoot = 3,    // S × 512, in 64 bits
  // 4..13: the ROM probes 16,384 × k for k = 1..10
  FirstProbe = 4,
  PastProbes = 14,   // 180,224, the first position the ROM search skips
  Tail = 15,         // the segment ends at the end of the file
  // The table (offset 446) of the boot record that the chain of the first or
  // the last extended entry of sector 0 reaches next, following the records
  // laid so far: successive segments here lay a chain record by record.
  ChainFirst = 16,
  ChainLast = 17,
};
constexpr int kPlaceCount = 18;

struct Segment {
  std::uint8_t where;
  std::vector<std::uint8_t> bytes;
};

struct FuzzCase {
  std::uint8_t sizeClass = 0;
  DialogAnswer answer = DialogAnswer::Choose;
  bool readOnly = false;
  FaultKind fault = FaultKind::None;
  std::uint8_t row = 0;
  std::uint8_t faultArg = 0;
  std::vector<Segment> segments;

  std::uint64_t Size() const { return kSizeClasses[sizeClass % kSizeClassCount]; }
};

constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kLargestSegment = 8192;

inline FuzzCase Decode(const std::uint8_t* data, std::size_t size) {
  FuzzCase c;
  if (size < kHeaderSize) return c;
  c.sizeClass = static_cast<std::uint8_t>(data[0] % kSizeClassCount);
  c.answer = static_cast<DialogAnswer>(data[1] & 7);
  c.readOnly = (data[1] & 8) != 0;
  const std::uint8_t fault = data[1] >> 4;
  c.fault = fault < 8 ? FaultKind::None : static_cast<FaultKind>(fault);
  c.row = data[2];
  c.faultArg = data[3];
  std::size_t at = kHeaderSize;
  while (at + 3 <= size) {
    Segment segment;
    segment.where = static_cast<std::uint8_t>(data[at] % kPlaceCount);
    std::size_t length = static_cast<std::size_t>(data[at + 1] | (data[at + 2] << 8));
    at += 3;
    if (length > size - at) length = size - at;
    if (length > kLargestSegment) length = kLargestSegment;
    segment.bytes.assign(data + at, data + at + length);
    at += length;
    c.segments.push_back(std::move(segment));
  }
  return c;
}

inline std::vector<std::uint8_t> Encode(const FuzzCase& c) {
  std::vector<std::uint8_t> out = {
      c.sizeClass,
      static_cast<std::uint8_t>(static_cast<std::uint8_t>(c.answer) | (c.readOnly ? 8 : 0) |
                                (static_cast<std::uint8_t>(c.fault) << 4)),
      c.row, c.faultArg};
  for (const Segment& segment : c.segments) {
    out.push_back(segment.where);
    out.push_back(static_cast<std::uint8_t>(segment.bytes.size()));
    out.push_back(static_cast<std::uint8_t>(segment.bytes.size() >> 8));
    out.insert(out.end(), segment.bytes.begin(), segment.bytes.end());
  }
  return out;
}

// --- The layout of a MEGA-SCSI image, as far as the open reads it --------------------

inline std::uint32_t Le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
inline std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint32_t Be24(const std::uint8_t* p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }

// What sector 0 implies, whether or not it passes the checks.
struct BootFields {
  std::uint32_t sectorsPerCluster, rootStart, rootSectors, dataStart, secondBoot;
  std::uint32_t RootBytesRead() const {
    const std::uint32_t bytes = rootSectors * 512;
    return bytes < 4096 ? bytes : 4096;
  }
  // Positions are 64-bit: a root directory or table beyond 4 GiB is read
  // there, not at its position modulo 2^32.
  std::uint64_t RootPosition() const { return static_cast<std::uint64_t>(rootStart) * 512; }
};

inline BootFields ReadBootFields(const std::uint8_t* s) {
  BootFields f;
  f.sectorsPerCluster = s[13];
  f.rootStart = Le16(s + 14) + s[16] * Le16(s + 22);
  f.rootSectors = Le16(s + 17) * 32 / 512;
  f.dataStart = f.rootStart + f.rootSectors;
  f.secondBoot = Le32(s + 454);
  return f;
}

// The first entry named MEGASCSITBL among the `count` bytes of a root
// directory; null when none.
inline const std::uint8_t* FindTableEntry(const std::uint8_t* root, std::uint32_t count) {
  for (std::uint32_t i = 0; i + 32 <= count; i += 32)
    if (std::memcmp(root + i, "MEGASCSITBL", 11) == 0) return root + i;
  return nullptr;
}

inline std::uint32_t TableSector(const BootFields& f, std::uint32_t firstCluster) {
  return (firstCluster - 2) * f.sectorsPerCluster + f.dataStart;
}

inline std::uint64_t TablePosition(const BootFields& f, std::uint32_t firstCluster) {
  return static_cast<std::uint64_t>(TableSector(f, firstCluster)) * 512;
}

// --- The PC-style tables: Sunrise IDE, Nextor and MBR --------------------------------

constexpr std::size_t kTableOffset = 446;  // of an MBR or an extended boot record

inline bool HasSignature(const std::uint8_t* sector) {
  return sector[510] == 0x55 && sector[511] == 0xAA;
}
inline bool IsExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F; }

// The primary entry of slot k: type, start and count.
struct PcEntryFields {
  std::uint8_t boot, type;
  std::uint32_t start, count;
};
inline PcEntryFields EntryAt(const std::uint8_t* entry) {
  return {entry[0], entry[4], Le32(entry + 8), Le32(entry + 12)};
}

// The slot of the first (or last) used extended entry of sector 0; -1 when none.
inline int ExtendedSlot(const std::uint8_t* sector0, bool last) {
  int found = -1;
  for (int k = 0; k < 4; ++k) {
    const PcEntryFields e = EntryAt(sector0 + kTableOffset + 16 * k);
    if (IsExtendedType(e.type) && e.count != 0) {
      found = k;
      if (!last) break;
    }
  }
  return found;
}

}  // namespace velk::fuzzing
