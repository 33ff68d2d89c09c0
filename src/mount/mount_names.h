// Names between the volume (CP932 bytes) and the mount (UTF-8): each name
// shows as velk dir shows it, and each shown name leads back to its entry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace velk::mount {

// The two conversions of the tool: CP932 to UTF-8 (what does not convert
// comes back unchanged) and UTF-8 to CP932 exactly (nullopt when there is no
// exact form).
struct Conversions {
  std::function<std::string(const std::string&)> toUtf8;
  std::function<std::optional<std::string>(const std::string&)> toCp932;
};

// Why a path from the mount has no volume path.
enum class PathProblem { None, NoForm, TooLong };

class NameCodec {
 public:
  explicit NameCodec(Conversions conversions) : c_(std::move(conversions)) {}

  // A stored name as the mount shows it: ASCII as it is, each character that
  // converts to UTF-8 and back to the same bytes converted, every other byte
  // (and '/', '\', NUL, which no path part may hold) as \xHH.
  std::string Show(std::string_view cp932);

  // A path of the mount ("/A/B.TXT", UTF-8) as the volume's ("/A/B.TXT",
  // CP932): \xHH back to its byte, the rest converted exactly. NoForm when a
  // part has no such form; TooLong when a part is longer than the file
  // system lets any name be.
  PathProblem VolumePath(std::string_view path, std::string* out);

 private:
  // A piece of one or two bytes shown as UTF-8, or nullopt to escape it.
  std::optional<std::string> Converted(std::string_view piece);

  Conversions c_;
  std::unordered_map<std::uint16_t, std::optional<std::string>> pairs_;
};

}  // namespace velk::mount
