#include "mount/mount_names.h"

#include <cstdio>
#include <vector>

namespace velk::mount {

namespace {

bool IsLead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

std::string Escape(std::uint8_t b) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", b);
  return hex;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr std::size_t kNameMax = 255;  // the bytes of one path part on Linux

}  // namespace

std::optional<std::string> NameCodec::Converted(std::string_view piece) {
  const auto key = static_cast<std::uint16_t>(
      (static_cast<std::uint8_t>(piece[0]) << 8) |
      (piece.size() > 1 ? static_cast<std::uint8_t>(piece[1]) : 0));
  if (const auto found = pairs_.find(key); found != pairs_.end()) return found->second;
  const std::string bytes(piece);
  std::optional<std::string> shown;
  const std::string utf8 = c_.toUtf8(bytes);
  // A character shown is one that comes back as the same bytes: CP932 has a
  // few characters of two codes, and the second code could not be reached.
  if (utf8 != bytes) {
    const std::optional<std::string> back = c_.toCp932(utf8);
    if (back && *back == bytes) shown = utf8;
  }
  pairs_.emplace(key, shown);
  return shown;
}

std::string NameCodec::Show(std::string_view cp932) {
  std::string out;
  for (std::size_t at = 0; at < cp932.size();) {
    const auto first = static_cast<std::uint8_t>(cp932[at]);
    if (first < 0x80) {
      if (first == '/' || first == '\\' || first == 0)
        out += Escape(first);
      else
        out += static_cast<char>(first);
      ++at;
      continue;
    }
    const std::size_t length = IsLead(first) && at + 1 < cp932.size() ? 2 : 1;
    if (const std::optional<std::string> shown = Converted(cp932.substr(at, length))) {
      out += *shown;
      at += length;
    } else {
      out += Escape(first);
      ++at;
    }
  }
  return out;
}

PathProblem NameCodec::VolumePath(std::string_view path, std::string* out) {
  out->clear();
  std::size_t at = 0;
  while (at < path.size()) {
    if (path[at] == '/') {
      ++at;
      continue;
    }
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    if (part.size() > kNameMax) return PathProblem::TooLong;
    std::string bytes;
    std::string text;  // a run of text between escapes, converted at its end
    const auto convert = [&]() {
      if (text.empty()) return true;
      const std::optional<std::string> cp932 = c_.toCp932(text);
      if (!cp932) return false;
      bytes += *cp932;
      text.clear();
      return true;
    };
    for (std::size_t i = 0; i < part.size();) {
      if (part[i] == '\\') {
        // Only \xHH: a backslash is never part of a stored name.
        if (i + 4 > part.size() || part[i + 1] != 'x') return PathProblem::NoForm;
        const int high = HexDigit(part[i + 2]);
        const int low = HexDigit(part[i + 3]);
        if (high < 0 || low < 0) return PathProblem::NoForm;
        const auto byte = static_cast<std::uint8_t>(high * 16 + low);
        // The escape of a separator or NUL names nothing the path can reach.
        if (byte == '/' || byte == '\\' || byte == 0) return PathProblem::NoForm;
        if (!convert()) return PathProblem::NoForm;
        bytes += static_cast<char>(byte);
        i += 4;
      } else {
        text += part[i];
        ++i;
      }
    }
    if (!convert()) return PathProblem::NoForm;
    *out += '/';
    *out += bytes;
    at = end;
  }
  if (out->empty()) *out = "/";
  return PathProblem::None;
}

}  // namespace velk::mount
