// The texts that the partition dialog shows, as pure functions: each writes
// into a 64-unit buffer owned by the caller. UTF-16, so that the dialog reads
// the same in every code page.
#pragma once

#include <cstdint>

#include "device/image_device.h"

namespace velk::ui {

constexpr int kTextSize = 64;
using Text = char16_t[kTextSize];

// Column titles, in column order.
extern const char16_t* const kColumnTitles[4];
// The fifth column of the PC-style layouts: "種類" (type).
extern const char16_t* const kTypeColumnTitle;

// "00".."FF" in hexadecimal, "000".."255" in decimal.
void FormatPartitionNumber(Text& out, int index, bool decimal);
// The first sector, "%dsec" as a signed 32-bit number.
void FormatStartSector(Text& out, std::uint32_t startSector);
// The last sector, start + count - 1 with 32-bit wrap-around.
void FormatEndSector(Text& out, std::uint32_t startSector, std::uint32_t sectorCount);
// "%.1f Kbytes" below 2,048 sectors, "%.2f Mbytes" from there on.
void FormatSizeText(Text& out, std::uint32_t sectorCount);
// Whole mebibytes of the image file, rounded down: "40 MB".
void FormatCapacityText(Text& out, std::int64_t fileSize);
// "v0.05 似非ASPI" for the pseudo-ASPI format, "v0.02" otherwise.
const char16_t* FormatLabelText(std::uint8_t pseudoAspi);

// The format label of the PC-style layouts: "Sunrise IDE", "Nextor" or "MBR";
// null for a MEGA-SCSI disk or a ROM-size image, which have no type column.
const char16_t* LayoutLabelText(DiskLayout layout);
// The type column: "FAT12" for 01, "FAT16" for 04, 06 and 0E, "FAT32" for 0B
// and 0C, and any other type byte in hexadecimal, "83h".
void FormatPartitionType(Text& out, std::uint8_t type);

}  // namespace velk::ui
