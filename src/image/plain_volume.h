// Plain volumes: an image that is one FAT volume from byte 0, such as an MSX
// floppy image or an unpartitioned hard disk. The open procedure refuses them
// (velk.dll leaves such images to the host); the tools open them as one volume.
#pragma once

#include <cstdint>
#include <string>

#include "device/image_device.h"
#include "device/refusal.h"

namespace velk {

// Where a plain volume's layout comes from.
enum class LayoutFrom : std::uint8_t {
  Bpb,    // the boot sector's BPB
  Media,  // the FAT's media byte, as MSX-DOS 1 reads a floppy: the BPB is unusable
};

struct PlainVolume {
  LayoutFrom from = LayoutFrom::Bpb;
  std::uint8_t media = 0;  // the BPB's media byte, or the FAT's first byte
  std::uint64_t size = 0;  // the volume's bytes: its sector count × 512
};

// The sizes of MSX-DOS 1 floppy images: 360 KiB and 720 KiB.
constexpr std::uint64_t k360KFloppyBytes = 368640;
constexpr std::uint64_t k720KFloppyBytes = 737280;

// Why a file of a floppy's size is no plain volume, for the tool to say.
enum class FloppyFault : std::uint8_t {
  None,        // the file is of no floppy's size, or it is a volume
  BpbFault,    // a usable BPB that contradicts itself: bpb says how
  BpbMedia,    // a BPB that holds, with a media byte of no FAT volume: media
  OtherMedia,  // no usable BPB, and the FAT begins with a media byte FA to FF: media
  OtherSize,   // no usable BPB, and the FAT's F8 or F9 is the other floppy size's
  FatHead,     // no usable BPB, and the FAT's first bytes are no floppy's media byte and FF FF
};

struct FloppyRefusal {
  FloppyFault fault = FloppyFault::None;
  std::uint64_t fileSize = 0;
  std::string bpb;              // what is wrong with the BPB (the FAT layer's words)
  std::uint8_t media = 0;       // the byte named (BpbMedia: the BPB's; else the FAT's first)
  std::uint8_t fatHead[3] = {}; // the first bytes of sector 1, where the FAT starts
};

// What sector 0 (512 bytes) and the first 3 bytes of sector 1 (fatHead; null
// when the file ends before them) make of a file of fileSize bytes. A
// volume: sector 0 is a FAT12/16 boot sector whose BPB holds, with a known
// media byte, its system area in the file (size: the BPB's sector count);
// or the file is exactly 360 or 720 KiB, the BPB unusable and the FAT begins
// F8 or F9 (the size's) and FF FF (size: the file's). Otherwise false, with
// *why naming the fault for a file of a floppy's size (fault None for others).
bool FindPlainVolume(const std::uint8_t* sector, const std::uint8_t* fatHead,
                     std::uint64_t fileSize, PlainVolume* found, FloppyRefusal* why);

// Whether the open refused the image for finding no layout at all (the
// size, no ROM mark, sector 0 holds no table), so that it may be a plain
// volume; a damaged MEGA-SCSI disk or a failed call is not one.
bool MayBePlainVolume(const Refusal& why);

// The device of a plain volume with *found, or nullptr (nothing shown) when
// the image is none, with *why as FindPlainVolume gives it.
ImageDevice* OpenPlainVolume(const char* path, Window owner, PlainVolume* found,
                             FloppyRefusal* why);

}  // namespace velk
