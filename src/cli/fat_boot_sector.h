// The volume label and file-system type of a partition's own FAT boot sector,
// where its extended boot signature (0x29) says they are there.
#pragma once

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
};

// sector: the partition's first 512 bytes. Both empty without the signature.
FatNames ReadFatNames(const std::uint8_t* sector);

// A label of the CP932 code page as UTF-8; bytes that do not convert stay as they are.
std::string Cp932ToUtf8(const std::string& text);

// A label of the CP932 code page as UTF-8 safe for a terminal: control
// characters escaped (EscapeForTerminal), each byte that does not decode as
// \xHH. Portable (terminal_text.cpp): one character at a time through
// Cp932ToUtf8.
std::string Cp932ToTerminal(const std::string& text);

// CP932 text (a name from a volume) as UTF-8 with ASCII as it is and each
// byte that does not decode as \xHH; *exact, when given, tells whether every
// byte decoded. Portable, as Cp932ToTerminal.
std::string Cp932ToText(const std::string& text, bool* exact = nullptr);

}  // namespace velk::cli
