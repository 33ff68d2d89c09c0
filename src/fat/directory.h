// Directory entries and their time stamps.
#pragma once

#include <cstdint>
#include <string>

namespace velk::fat {

constexpr std::uint32_t kEntryBytes = 32;

enum Attribute : std::uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kVolumeLabel = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
  kLongName = 0x0F,  // all four low bits: a VFAT long-name part
};

// A FAT date and time as stored.
struct Stamp {
  std::uint16_t date = 0x21;  // 1980-01-01
  std::uint16_t time = 0;
};

// Broken-down local time; FAT holds 1980-2107 in 2-second steps.
struct DateTime {
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

DateTime DecodeStamp(Stamp stamp);
// false when the time is outside what FAT holds or a field is out of range;
// odd seconds round down.
bool EncodeStamp(const DateTime& time, Stamp* out);

// One listed entry (never ".", "..", a label or a long-name part).
struct Entry {
  std::uint8_t stored[11] = {};  // as on disk, a first byte 0x05 read back as 0xE5
  std::string name;              // ShownName(stored): raw CP932 bytes
  std::string path;              // its path in the volume, "/DIR/NAME.EXT"; "/" for the root
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  std::uint32_t cluster = 0;     // first cluster; 0 for an empty file and for the root
  Stamp modified;
  std::uint64_t position = 0;    // byte offset of the entry in the volume; 0 for the root
  bool root = false;

  bool IsDirectory() const { return root || (attributes & kDirectory) != 0; }
  bool IsReadOnly() const { return (attributes & kReadOnly) != 0; }
};

}  // namespace velk::fat
