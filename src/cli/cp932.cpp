// CP932 text of a volume as UTF-8, one character at a time through the
// system's conversion, with the FAT layer's rule for two-byte characters.
#include "cli/cp932.h"

#include <utility>

#include "cli/terminal_text.h"
#include "fat/names.h"

namespace velk::cli {

Cp932Step NextCp932Step(const std::string& text, std::size_t* at) {
  // No non-ASCII CP932 character is its own UTF-8 form: the system's
  // conversion gives back what it cannot convert unchanged.
  const auto first = static_cast<std::uint8_t>(text[*at]);
  if (first < 0x80) {
    ++*at;
    return Cp932Step{Cp932Step::Kind::Ascii, first, std::string()};
  }
  const std::size_t length = fat::IsLeadByte(first) && *at + 1 < text.size() ? 2 : 1;
  const std::string piece = text.substr(*at, length);
  std::string utf8 = Cp932ToUtf8(piece);
  if (utf8 != piece) {
    *at += length;
    return Cp932Step{Cp932Step::Kind::Character, first, std::move(utf8)};
  }
  ++*at;
  return Cp932Step{Cp932Step::Kind::Undecodable, first, std::string()};
}

std::string Cp932ToText(const std::string& text, bool* exact) {
  // ASCII (controls included) left as it is.
  std::string out;
  bool all = true;
  for (std::size_t at = 0; at < text.size();) {
    const Cp932Step step = NextCp932Step(text, &at);
    switch (step.kind) {
      case Cp932Step::Kind::Ascii: out += static_cast<char>(step.byte); break;
      case Cp932Step::Kind::Character: out += step.utf8; break;
      case Cp932Step::Kind::Undecodable:
        out += EscapeByte(step.byte);
        all = false;
        break;
    }
  }
  if (exact != nullptr) *exact = all;
  return out;
}

}  // namespace velk::cli
