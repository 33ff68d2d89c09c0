// Plain volumes: an image that is one FAT volume from byte 0, such as an MSX
// floppy image or an unpartitioned hard disk. The open procedure refuses them
// (velk.dll leaves such images to the host); the tools open them as one volume.
#pragma once

#include <cstdint>

#include "device/image_device.h"
#include "device/refusal.h"

namespace velk {

// Whether sector 0 (512 bytes) is a FAT12/16 boot sector whose BPB the FAT
// layer accepts for a volume of the file's size, with a known media byte.
bool IsPlainFatBootSector(const std::uint8_t* sector, std::uint64_t fileSize);

// Whether the open refused the image for finding no layout at all (the
// size, no ROM mark, sector 0 holds no table), so that it may be a plain
// volume; a damaged MEGA-SCSI disk or a failed call is not one.
bool MayBePlainVolume(const Refusal& why);

// The device of a plain volume, or nullptr (nothing shown) when the image is none.
ImageDevice* OpenPlainVolume(const char* path, Window owner);

}  // namespace velk
