// Stored 8.3 names and MSX-DOS's case-blind matching.
#include "fat/names.h"

#include <cstring>

namespace velk::fat {

namespace {

// Turns a host name into the 11 padded bytes of a directory entry, turns such bytes back into
// text, and compares names without regard to ASCII case. Storing finds the dot, then checks and
// copies each side of it on its own; the first rule broken ends the work with an error that quotes
// the name. No state is kept between calls. The scans go from left to right and take a lead byte
// together with the byte after it, because a trail byte can have the value of a letter, a
// backslash or a bar.
constexpr std::uint8_t kDeleted = 0xE5;
constexpr std::uint8_t kDeletedStandIn = 0x05;

// The control check must come first: strchr also finds the terminating zero, so only that check
// keeps a zero byte from depending on the search. Bytes from 0x80 up pass, which lets single-byte
// kana through.
bool Refused(std::uint8_t c) {
  if (c < 0x20 || c == 0x7F) return true;
  return std::strchr("\"*+,./:;<=>?[\\]| ", c) != nullptr;
}

std::string Hex(std::uint8_t b) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[b >> 4] + digits[b & 15];
}

Error BadName(std::string_view name, const std::string& why,
              ErrorKind kind = ErrorKind::BadName) {
  return Fail(kind, "\"" + std::string(name) + "\": " + why);
}

// Fills part (8 or 3 bytes, space padded) from text, upper-casing ASCII.
Error FillPart(std::string_view name, std::string_view text, std::uint8_t* out, std::size_t room,
               const char* which) {
  std::memset(out, ' ', room);
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t c = static_cast<std::uint8_t>(text[i]);
    // Pairs are handled before Refused and the upper-casing. In 0x83 0x5C the second byte equals a
    // backslash, and in 0x83 0x61 it equals 'a'; both must be stored unchanged.
    if (IsLeadByte(c)) {
      if (i + 1 >= text.size() || !IsTrailByte(static_cast<std::uint8_t>(text[i + 1])))
        return BadName(name, "a Shift JIS lead byte " + Hex(c) + " without its trail byte");
      // A pair is never split: with 7 of 8 bytes filled, 7 + 2 = 9 is too long, though a single
      // character would still fit.
      if (n + 2 > room)
        return BadName(name, std::string("its ") + which + " is longer than " +
                                 std::to_string(room) + " bytes",
                       ErrorKind::NameTooLong);
      out[n++] = c;
      out[n++] = static_cast<std::uint8_t>(text[++i]);
      continue;
    }
    if (Refused(c)) {
      if (c == ' ') return BadName(name, "a space, which MSX-DOS does not store in a name");
      if (c < 0x20 || c == 0x7F) return BadName(name, "the control character " + Hex(c));
      return BadName(name, std::string("the character '") + static_cast<char>(c) +
                               "', which MSX-DOS refuses in a name");
    }
    if (n + 1 > room)
      return BadName(name, std::string("its ") + which + " is longer than " +
                               std::to_string(room) + " characters",
                     ErrorKind::NameTooLong);
    out[n++] = (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
  }
  return {};
}

}  // namespace

bool IsLeadByte(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool IsTrailByte(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

Error MakeStoredName(std::string_view name, std::uint8_t out[kStoredNameBytes]) {
  if (name.empty()) return BadName(name, "an empty name");
  if (name == "." || name == "..") return BadName(name, "not a name MSX-DOS can store");
  // The dot that separates the extension: the first one not inside a Shift JIS pair.
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::uint8_t c = static_cast<std::uint8_t>(name[i]);
    // The trail is not checked here. For 0x81 followed by a dot, the dot is skipped as part of the
    // pair, and FillPart then refuses that pair.
    if (IsLeadByte(c) && i + 1 < name.size()) {
      ++i;
      continue;
    }
    if (c == '.') {
      if (dot != std::string_view::npos) return BadName(name, "more than one dot");
      dot = i;
    }
  }
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty()) return BadName(name, "nothing before the dot");
  if (dot != std::string_view::npos && ext.empty()) return BadName(name, "nothing after the dot");
  // Built apart from out, so a name that fails leaves the caller's bytes untouched.
  std::uint8_t stored[kStoredNameBytes];
  if (Error e = FillPart(name, base, stored, 8, "name")) return e;
  if (Error e = FillPart(name, ext, stored + 8, 3, "extension")) return e;
  // TakeSlot treats a first byte of 0xE5 as a free slot, so a kanji with that lead byte would lose
  // its entry. Control characters are refused above, so a 0x05 here can only mean 0xE5.
  if (stored[0] == kDeleted) stored[0] = kDeletedStandIn;
  std::memcpy(out, stored, kStoredNameBytes);
  return {};
}

std::string ShownName(const std::uint8_t stored[kStoredNameBytes]) {
  std::size_t baseEnd = 8;
  while (baseEnd > 0 && stored[baseEnd - 1] == ' ') --baseEnd;
  std::size_t extEnd = 11;
  while (extEnd > 8 && stored[extEnd - 1] == ' ') --extEnd;
  std::string shown(reinterpret_cast<const char*>(stored), baseEnd);
  if (!shown.empty() && static_cast<std::uint8_t>(shown[0]) == kDeletedStandIn)
    shown[0] = static_cast<char>(kDeleted);
  if (extEnd > 8) {
    shown += '.';
    shown.append(reinterpret_cast<const char*>(stored + 8), extEnd - 8);
  }
  return shown;
}

std::string FoldCase(std::string_view name) {
  std::string folded(name);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const std::uint8_t c = static_cast<std::uint8_t>(folded[i]);
    if (IsLeadByte(c)) {
      ++i;  // the trail byte stays as it is
      continue;
    }
    if (c >= 'a' && c <= 'z') folded[i] = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

bool NameMatches(std::string_view part, std::string_view shown) {
  // FoldCase(part) == FoldCase(shown), byte by byte without building either:
  // a lookup compares one name with every entry of a folder.
  if (part.size() != shown.size()) return false;
  const auto upper = [](std::uint8_t c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  for (std::size_t i = 0; i < part.size(); ++i) {
    const std::uint8_t a = static_cast<std::uint8_t>(part[i]);
    const std::uint8_t b = static_cast<std::uint8_t>(shown[i]);
    if (IsLeadByte(a)) {
      // A lead byte and its trail byte stay as they are.
      if (a != b) return false;
      if (++i < part.size() && part[i] != shown[i]) return false;
      continue;
    }
    // If only b is a lead byte, this differs too, so both names stay in step.
    if (upper(a) != upper(b)) return false;
  }
  return true;
}

}  // namespace velk::fat
