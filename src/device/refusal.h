// Why an open refused its image: the open procedure records it at the check
// that failed, with what it found there. velk.dll shows only the message box
// and ignores this record; the native tool prints it.
#pragma once

#include <cstdint>

namespace velk {

// What was being done when a platform call failed.
enum class OpenStep : std::uint8_t {
  OpenFile,          // CreateFileA, both attempts
  FileSize,          // GetFileSize
  RomProbe,          // positioning at or reading a ROM-size probe
  BootSector,        // positioning at or reading sector 0
  RootDirectory,     // positioning at or reading the root directory
  PartitionTable,    // positioning at or reading MEGASCSI.TBL
  SecondBootSector,  // positioning at or reading the v0.05 boot sector's OEM name
  ExtendedBootRecord,  // positioning at or reading a boot record of an extended partition
  Dialog,            // the partition dialog could not be created
};

enum class RefusalKind : std::uint8_t {
  None,             // nothing refused (yet)
  PathTooLong,      // value: the bytes looked at (260), none of them the end; code: the error shown
  SystemError,      // step, code; position: where the file was moved or read
  WrongFileSize,    // value: the file's size
  NoRomBootMark,    // value: the probes made, all without the mark
  RomFileEnded,     // position: the probe at which the file ended; value: probes made before it
  ShortBootSector,  // value: the bytes of sector 0 that the file holds
  OemName,          // found: the 8 bytes at offset 3; no Sunrise IDE, Nextor or MBR table either
  BytesPerSector,   // value
  NoFats,           // value: 0
  FewRootEntries,   // value: the root directory entries
  NoSectorsPerFat,  // value: 0
  RootOutsideFile,  // position, asked: the run read; value: the bytes that the file held
  NoTableEntry,     // value: the entries searched
  TableCluster,     // value: the first cluster found
  TableOutsideFile, // position, asked: the run read; value: the bytes that the file held
  DialogDeclined,   // value: the dialog's result, neither -1 nor 1
  GptDisk,          // sector 0 is a GPT disk's protective MBR: an entry of type EE, none FAT
  NoFatPartitions,  // sector 0 is an MBR whose partitions are none FAT: found, their types in
                    // entry order; value: how many
};

struct Refusal {
  RefusalKind kind = RefusalKind::None;
  OpenStep step = OpenStep::OpenFile;  // SystemError only
  std::uint32_t code = 0;              // SystemError, PathTooLong: the platform's error code
  std::uint64_t value = 0;
  std::uint64_t position = 0;
  std::uint32_t asked = 0;
  std::uint8_t found[8] = {};
};

}  // namespace velk
