/*
 * Turns partition numbers, sectors, sizes and types into the UTF-16 texts of the dialog. Numbers
 * are printed into a local ASCII buffer and then widened into the caller's buffer, while titles
 * and labels are returned as pointers to constants that need no freeing. Nothing is kept between
 * calls, so the functions can be called in any order.
 */
#include "ui/partition_texts.h"

#include <cinttypes>
#include <cstdio>

namespace velk::ui {

namespace {

// "No.", "開始セクタ" (start sector), "終了セクタ" (end sector), "容量" (capacity)
constexpr char16_t kTitleNumber[] = u"No.";
constexpr char16_t kTitleStart[] = u"\u958B\u59CB\u30BB\u30AF\u30BF";
constexpr char16_t kTitleEnd[] = u"\u7D42\u4E86\u30BB\u30AF\u30BF";
constexpr char16_t kTitleSize[] = u"\u5BB9\u91CF";

// "v0.05 似非ASPI" (pseudo ASPI)
constexpr char16_t kFormatPseudoAspi[] = u"v0.05 \u4F3C\u975E" u"ASPI";
constexpr char16_t kFormatPlain[] = u"v0.02";

// "種類" (type)
constexpr char16_t kTitleType[] = u"\u7A2E\u985E";

constexpr char16_t kLayoutSunriseIde[] = u"Sunrise IDE";
constexpr char16_t kLayoutNextor[] = u"Nextor";
constexpr char16_t kLayoutMbr[] = u"MBR";

// With 512-byte sectors: 2048 * 512 = 1,048,576 bytes.
constexpr std::uint32_t kSectorsPerMebibyte = 2048;

// The numbers are formatted in ASCII and then copied, one unit a character.
using Ascii = char[kTextSize];

// Stops at the terminator or after 63 units, and terminates in both cases. The cast to unsigned
// char keeps a byte above 7F from being sign-extended.
void Widen(Text& out, const Ascii& ascii) {
  int i = 0;
  for (; i < kTextSize - 1 && ascii[i] != '\0'; ++i) out[i] = static_cast<unsigned char>(ascii[i]);
  out[i] = u'\0';
}

}  // namespace

const char16_t* const kColumnTitles[4] = {kTitleNumber, kTitleStart, kTitleEnd, kTitleSize};
const char16_t* const kTypeColumnTitle = kTitleType;

// Index 10 gives "0A" or "010". The precision is a minimum, so larger numbers grow wider and are
// not cut.
void FormatPartitionNumber(Text& out, int index, bool decimal) {
  Ascii ascii;
  std::snprintf(ascii, sizeof ascii, decimal ? "%.3d" : "%.2X", index);
  Widen(out, ascii);
}

void FormatStartSector(Text& out, std::uint32_t startSector) {
  Ascii ascii;
  std::snprintf(ascii, sizeof ascii, "%dsec", static_cast<std::int32_t>(startSector));
  Widen(out, ascii);
}

void FormatEndSector(Text& out, std::uint32_t startSector, std::uint32_t sectorCount) {
  // Start 2048 and count 4096 give 6143. A count of 0 gives the sector before the start, and
  // "-1sec" when the start is 0 as well.
  const std::uint32_t last = startSector + sectorCount - 1u;
  Ascii ascii;
  std::snprintf(ascii, sizeof ascii, "%dsec", static_cast<std::int32_t>(last));
  Widen(out, ascii);
}

// A sector is 0.5 KiB or 1/2048 MiB, and both factors are exact in binary. 2047 sectors print
// "1023.5 Kbytes", 2048 print "1.00 Mbytes".
void FormatSizeText(Text& out, std::uint32_t sectorCount) {
  Ascii ascii;
  if (sectorCount < kSectorsPerMebibyte)
    std::snprintf(ascii, sizeof ascii, "%.1f Kbytes", sectorCount * 0.5);
  else
    std::snprintf(ascii, sizeof ascii, "%.2f Mbytes", sectorCount * 0.00048828125);
  Widen(out, ascii);
}

// The integer division drops the remainder, so a 737,280-byte image shows "0 MB".
void FormatCapacityText(Text& out, std::int64_t fileSize) {
  Ascii ascii;
  std::snprintf(ascii, sizeof ascii, "%" PRId64 " MB", fileSize / 1048576);
  Widen(out, ascii);
}

const char16_t* FormatLabelText(std::uint8_t pseudoAspi) {
  return pseudoAspi != 0 ? kFormatPseudoAspi : kFormatPlain;
}

const char16_t* LayoutLabelText(DiskLayout layout) {
  // There is no default, so a compiler that checks enum switches can report a layout added later.
  switch (layout) {
    case DiskLayout::SunriseIde:
      return kLayoutSunriseIde;
    case DiskLayout::Nextor:
      return kLayoutNextor;
    case DiskLayout::Mbr:
      return kLayoutMbr;
    case DiskLayout::None:
    case DiskLayout::MegaScsi:
    case DiskLayout::Volume:
      break;
  }
  return nullptr;
}

void FormatPartitionType(Text& out, std::uint8_t type) {
  Ascii ascii;
  switch (type) {
    case 0x01:
      std::snprintf(ascii, sizeof ascii, "FAT12");
      break;
    case 0x04:
    case 0x06:
    case 0x0E:
      std::snprintf(ascii, sizeof ascii, "FAT16");
      break;
    case 0x0B:
    case 0x0C:
      std::snprintf(ascii, sizeof ascii, "FAT32");
      break;
    // Extended entries have no name here either: type 05 shows as "05h".
    default:
      std::snprintf(ascii, sizeof ascii, "%02Xh", type);
      break;
  }
  Widen(out, ascii);
}

}  // namespace velk::ui
