// CP932 text (labels and names inside a volume) as UTF-8: the system's
// conversion, and the exact form of a name built on it. How such text is
// shown on a terminal is terminal_text.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velk::cli {

// One step through CP932 text: an ASCII byte, a character the system
// converts (utf8 its UTF-8 form), or a byte that starts no character or
// whose second byte does not fit (decoding goes on after it).
struct Cp932Step {
  enum class Kind { Ascii, Character, Undecodable } kind;
  std::uint8_t byte;  // the first byte
  std::string utf8;   // Character only
};

// The next step of text at *at, which it moves past the step.
Cp932Step NextCp932Step(const std::string& text, std::size_t* at);

// Whether text is all ASCII, the same bytes in CP932 and in UTF-8.
inline bool IsAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// A label of the CP932 code page as UTF-8; bytes that do not convert stay as
// they are. One implementation per system (host/posix_names.cpp,
// host/win32_names.cpp).
std::string Cp932ToUtf8(const std::string& text);

// CP932 text (a name from a volume) as UTF-8 with ASCII as it is and each
// byte that does not decode as \xHH; *exact, when given, tells whether every
// byte decoded. Portable: one character at a time through Cp932ToUtf8.
std::string Cp932ToText(const std::string& text, bool* exact = nullptr);

}  // namespace velk::cli
