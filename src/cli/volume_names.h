// The volume label and file-system type of a partition's own FAT boot sector
// (as the FAT layer reads them) in the forms that list gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace velk::cli {

constexpr std::size_t kBootSectorSize = 512;

struct FatNames {
  std::optional<std::string> label;   // trailing spaces (and zeros) trimmed; none when blank
  std::optional<std::string> fsType;  // likewise
  // The same, as a terminal may show them (Cp932ToTerminal).
  std::optional<std::string> shownLabel;
  std::optional<std::string> shownFsType;
  // The label's bytes in hexadecimal (lower case, two digits a byte), where
  // some of them do not decode as CP932 and label cannot hold them.
  std::optional<std::string> labelBytes;
};

// sector: the partition's first 512 bytes. Both empty without the signature.
FatNames ReadFatNames(const std::uint8_t* sector);

}  // namespace velk::cli
