// CP932 text of a volume as UTF-8, one character at a time through the
// system's conversion, with the FAT layer's rule for two-byte characters.
#include "cli/cp932.h"

#include "cli/terminal_text.h"
#include "fat/names.h"

namespace velk::cli {

std::string Cp932ToText(const std::string& text, bool* exact) {
  // As Cp932ToTerminal, with ASCII (controls included) left as it is.
  std::string out;
  bool all = true;
  for (std::size_t at = 0; at < text.size();) {
    const auto first = static_cast<std::uint8_t>(text[at]);
    if (first < 0x80) {
      out += text[at];
      ++at;
      continue;
    }
    const std::size_t length = fat::IsLeadByte(first) && at + 1 < text.size() ? 2 : 1;
    const std::string piece = text.substr(at, length);
    const std::string utf8 = Cp932ToUtf8(piece);
    if (utf8 != piece) {
      out += utf8;
      at += length;
    } else {
      out += EscapeByte(first);
      all = false;
      ++at;
    }
  }
  if (exact != nullptr) *exact = all;
  return out;
}

}  // namespace velk::cli
