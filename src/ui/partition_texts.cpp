#include "ui/partition_texts.h"

#include <cinttypes>
#include <cstdio>

namespace velk::ui {

namespace {

// "No.", "開始セクタ" (start sector), "終了セクタ" (end sector), "容量" (capacity)
constexpr char kTitleNumber[] = "No.";
constexpr char kTitleStart[] = "\x8A\x4A\x8E\x6E\x83\x5A\x83\x4E\x83\x5E";
constexpr char kTitleEnd[] = "\x8F\x49\x97\xB9\x83\x5A\x83\x4E\x83\x5E";
constexpr char kTitleSize[] = "\x97\x65\x97\xCA";

// "v0.05 似非ASPI" (pseudo ASPI)
constexpr char kFormatPseudoAspi[] = "v0.05 \x8E\x97\x94\xF1" "ASPI";
constexpr char kFormatPlain[] = "v0.02";

constexpr std::uint32_t kSectorsPerMebibyte = 2048;

}  // namespace

const char* const kColumnTitles[4] = {kTitleNumber, kTitleStart, kTitleEnd, kTitleSize};

void FormatPartitionNumber(Text& out, int index, bool decimal) {
  std::snprintf(out, sizeof out, decimal ? "%.3d" : "%.2X", index);
}

void FormatStartSector(Text& out, std::uint32_t startSector) {
  std::snprintf(out, sizeof out, "%dsec", static_cast<std::int32_t>(startSector));
}

void FormatEndSector(Text& out, std::uint32_t startSector, std::uint32_t sectorCount) {
  const std::uint32_t last = startSector + sectorCount - 1u;
  std::snprintf(out, sizeof out, "%dsec", static_cast<std::int32_t>(last));
}

void FormatSizeText(Text& out, std::uint32_t sectorCount) {
  if (sectorCount < kSectorsPerMebibyte)
    std::snprintf(out, sizeof out, "%.1f Kbytes", sectorCount * 0.5);
  else
    std::snprintf(out, sizeof out, "%.2f Mbytes", sectorCount * 0.00048828125);
}

void FormatCapacityText(Text& out, std::int64_t fileSize) {
  std::snprintf(out, sizeof out, "%" PRId64 " MB", fileSize / 1048576);
}

const char* FormatLabelText(std::uint8_t pseudoAspi) {
  return pseudoAspi != 0 ? kFormatPseudoAspi : kFormatPlain;
}

}  // namespace velk::ui
