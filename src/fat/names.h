// Names as MSX-DOS stores and matches them: 8.3, upper-case ASCII, Shift JIS
// (CP932) bytes for kana and kanji, a first byte 0xE5 stored as 0x05.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fat/storage.h"

namespace velk::fat {

constexpr std::size_t kStoredNameBytes = 11;

// A Shift JIS lead byte (0x81-0x9F, 0xE0-0xFC) and its trail (0x40-0x7E, 0x80-0xFC).
bool IsLeadByte(std::uint8_t b);
bool IsTrailByte(std::uint8_t b);

// The stored 11 bytes for a host name (CP932 bytes), or BadName with why
// (empty, "." or "..", a refused character, a broken Shift JIS pair), or
// NameTooLong (longer than 8.3). No silent change other than upper-casing
// ASCII a-z.
Error MakeStoredName(std::string_view name, std::uint8_t out[kStoredNameBytes]);

// "NAME.EXT" from 11 stored bytes (padding dropped; 0x05 first byte shown as 0xE5).
std::string ShownName(const std::uint8_t stored[kStoredNameBytes]);

// name upper-cased as MSX-DOS compares names: ASCII a-z only, never a trail byte.
std::string FoldCase(std::string_view name);

// True when a path part names the entry shown as `shown`, without regard to case.
bool NameMatches(std::string_view part, std::string_view shown);

}  // namespace velk::fat
