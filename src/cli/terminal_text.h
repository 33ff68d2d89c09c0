// Text from an image, made safe for a terminal and measured in its columns.
// Labels and names inside an image are untrusted: an ESC in one could retitle
// or clear the user's terminal. Portable: no locale, no system call (CP932
// text decodes through cp932.h's Cp932ToUtf8 alone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velk::cli {

// UTF-8 text with every control character (C0, DEL, C1) escaped as ls -b
// shows it (\t, \n, \033, \302\233 ...), a backslash as \\ and every byte
// that is no part of a valid UTF-8 sequence as \xHH. What remains is
// printable text and nothing else.
std::string EscapeForTerminal(std::string_view utf8);

// One byte that could not be decoded, as \xHH.
std::string EscapeByte(std::uint8_t byte);

// The columns that valid UTF-8 text takes on a terminal: 2 for wide and
// full-width East Asian characters (kanji, kana, full-width forms), 1 for the
// rest, half-width katakana included. An invalid byte counts 1.
std::size_t DisplayWidth(std::string_view utf8);

// text, then spaces up to `width` columns; text already as wide stays as it is.
std::string PadRight(std::string_view text, std::size_t width);

// A label of the CP932 code page as UTF-8 safe for a terminal: control
// characters escaped (EscapeForTerminal), each byte that does not decode as
// \xHH. One character at a time through Cp932ToUtf8.
std::string Cp932ToTerminal(const std::string& text);

}  // namespace velk::cli
