#include "cli/fat_boot_sector.h"

#include "cli/format.h"
#include "image/byte_layout.h"

namespace velk::cli {

namespace {

// Where the extended boot record lies: after the BPB of FAT12/16, or after
// the longer BPB of FAT32, which a zero 16-bit sectors-per-FAT marks.
constexpr std::size_t kSectorsPerFat16Offset = 22;
constexpr std::size_t kFat16SignatureOffset = 0x26;
constexpr std::size_t kFat32SignatureOffset = 0x42;
// From the signature: serial number (4 bytes), label (11), type (8).
constexpr std::size_t kLabelAfterSignature = 5;
constexpr std::size_t kLabelLength = 11;
constexpr std::size_t kTypeAfterSignature = 16;
constexpr std::size_t kTypeLength = 8;
constexpr std::uint8_t kExtendedBootSignature = 0x29;

// The field with trailing spaces and zeros trimmed; none when nothing is left.
std::optional<std::string> Trimmed(const std::uint8_t* field, std::size_t length) {
  std::string text(reinterpret_cast<const char*>(field), length);
  const std::size_t end = text.find_last_not_of(std::string(" \0", 2));
  if (end == std::string::npos) return std::nullopt;
  text.erase(end + 1);
  return text;
}

}  // namespace

FatNames ReadFatNames(const std::uint8_t* sector) {
  const std::size_t signature = ReadLe16(sector + kSectorsPerFat16Offset) == 0
                                    ? kFat32SignatureOffset
                                    : kFat16SignatureOffset;
  FatNames names;
  if (sector[signature] != kExtendedBootSignature) return names;
  const auto label = Trimmed(sector + signature + kLabelAfterSignature, kLabelLength);
  const auto type = Trimmed(sector + signature + kTypeAfterSignature, kTypeLength);
  if (label) {
    names.label = Cp932ToUtf8(*label);
    names.shownLabel = Cp932ToTerminal(*label);
    bool exact = true;
    Cp932ToText(*label, &exact);
    if (!exact) {
      std::string hex;
      for (const char c : *label) hex += Format("%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
      names.labelBytes = hex;
    }
  }
  if (type) names.fsType = Cp932ToUtf8(*type), names.shownFsType = Cp932ToTerminal(*type);
  return names;
}

}  // namespace velk::cli
