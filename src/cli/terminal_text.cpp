// Terminal text: escapes, column widths, and CP932 text as a terminal shows it.
#include "cli/terminal_text.h"

#include <cstdio>

#include "cli/cp932.h"

namespace velk::cli {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point of the UTF-8 sequence at text[at], and its length; kInvalid
// and length 1 for a byte that starts no valid sequence (overlong forms,
// surrogates and values above U+10FFFF included).
char32_t DecodeAt(std::string_view text, std::size_t at, std::size_t* length) {
  *length = 1;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  const std::uint8_t first = byte(0);
  if (first < 0x80) return first;
  std::size_t count;
  char32_t value;
  char32_t lowest;
  if (first >= 0xC2 && first <= 0xDF) {
    count = 2, value = first & 0x1F, lowest = 0x80;
  } else if (first >= 0xE0 && first <= 0xEF) {
    count = 3, value = first & 0x0F, lowest = 0x800;
  } else if (first >= 0xF0 && first <= 0xF4) {
    count = 4, value = first & 0x07, lowest = 0x10000;
  } else {
    return kInvalid;
  }
  if (at + count > text.size()) return kInvalid;
  for (std::size_t i = 1; i < count; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalid;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kInvalid;
  *length = count;
  return value;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// ls -b's form of a control byte.
std::string EscapeControl(std::uint8_t c) {
  switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      return octal;
    }
  }
}

// Wide (W) and full-width (F) ranges of Unicode's East Asian Width, those
// that text from Japanese systems uses and the rest of the CJK planes.
struct Range {
  char32_t first, last;
};
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},  {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},  {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},  {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

bool IsWide(char32_t c) {
  for (const Range& r : kWide)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

}  // namespace

std::string EscapeByte(std::uint8_t byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  return hex;
}

std::string EscapeForTerminal(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t length;
    const char32_t c = DecodeAt(utf8, at, &length);
    if (c == kInvalid) {
      out += EscapeByte(static_cast<std::uint8_t>(utf8[at]));
    } else if (c == '\\') {
      out += "\\\\";
    } else if (IsControl(c)) {
      for (std::size_t i = 0; i < length; ++i)
        out += EscapeControl(static_cast<std::uint8_t>(utf8[at + i]));
    } else {
      out.append(utf8, at, length);
    }
    at += length;
  }
  return out;
}

std::string Cp932ToTerminal(const std::string& text) {
  // As Cp932ToText, with controls escaped and a byte that does not decode
  // shown as \xHH.
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const Cp932Step step = NextCp932Step(text, &at);
    switch (step.kind) {
      case Cp932Step::Kind::Ascii:
        out += EscapeForTerminal(std::string(1, static_cast<char>(step.byte)));
        break;
      case Cp932Step::Kind::Character: out += EscapeForTerminal(step.utf8); break;
      case Cp932Step::Kind::Undecodable: out += EscapeByte(step.byte); break;
    }
  }
  return out;
}

std::size_t DisplayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t length;
    const char32_t c = DecodeAt(utf8, at, &length);
    width += c != kInvalid && IsWide(c) ? 2 : 1;
    at += length;
  }
  return width;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t shown = DisplayWidth(text);
  if (shown < width) out.append(width - shown, ' ');
  return out;
}

}  // namespace velk::cli
