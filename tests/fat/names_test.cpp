// Names as MSX-DOS stores and matches them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fat/directory.h"
#include "fat/names.h"

namespace {

using velk::fat::ErrorKind;

struct NameCase {
  const char* row;
  std::string host;
  const char* stored;  // 11 bytes, or null when refused
  const char* why = "";  // part of the refusal
  ErrorKind kind = ErrorKind::BadName;
};

TEST(StoredName, HostNamesStoredOrRefused) {
  const NameCase cases[] = {
      {"upper case", "HELLO.TXT", "HELLO   TXT"},
      {"lower case upper-cased", "hello.txt", "HELLO   TXT"},
      {"the first and last letters", "azbyc.zaz", "AZBYC   ZAZ"},
      {"no extension", "readme", "README     "},
      {"8.3 exactly", "abcdefgh.ijk", "ABCDEFGHIJK"},
      {"half-width kana", "\xB1\xB2\xB3.txt", "\xB1\xB2\xB3     TXT"},
      // 漢字.BAS
      {"kanji", "\x8A\xBF\x8E\x9A.bas", "\x8A\xBF\x8E\x9A    BAS"},
      // 表 has the trail byte 0x5C, which is no separator or refused character here.
      {"kanji with trail 0x5C", "\x95\x5C", "\x95\x5C         "},
      // a trail byte that is a lower-case ASCII letter stays as it is: ゃ (0x82 0xE1) and ア (0x83 0x41)
      {"trail byte not upper-cased", "\x83\x61", "\x83\x61         "},
      // 蝉 (0xE5 0x40): first byte 0xE5 stored as 0x05
      {"first byte 0xE5", "\xE5\x40.txt", "\x05\x40      TXT"},
      {"digits and allowed marks", "A-1_$~!.#@&", "A-1_$~! #@&"},
      {"too long", "abcdefghi.txt", nullptr, "longer than 8", ErrorKind::NameTooLong},
      {"extension too long", "a.text", nullptr, "longer than 3", ErrorKind::NameTooLong},
      {"kanji too long", "\x8A\xBF\x8A\xBF\x8A\xBF\x8A\xBF\x8A\xBF", nullptr, "longer than 8",
       ErrorKind::NameTooLong},
      {"space", "a b.txt", nullptr, "space"},
      {"empty", "", nullptr, "empty"},
      {"lone dot", ".", nullptr, "not a name"},
      {"dot dot", "..", nullptr, "not a name"},
      {"two dots", "a.b.c", nullptr, "more than one dot"},
      {"leading dot", ".profile", nullptr, "nothing before"},
      {"trailing dot", "abc.", nullptr, "nothing after"},
      {"control", std::string("a\x01" "b"), nullptr, "control character 0x01"},
      {"delete", "a\x7F", nullptr, "control character 0x7F"},
      {"lead byte at end", "ab\x81", nullptr, "without its trail"},
      {"lead byte before a space", "\x81 a", nullptr, "without its trail"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.row);
    std::uint8_t out[11];
    velk::fat::Error e = velk::fat::MakeStoredName(c.host, out);
    if (c.stored != nullptr) {
      ASSERT_TRUE(e.ok()) << e.message;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 11), std::string(c.stored, 11));
    } else {
      EXPECT_EQ(e.kind, c.kind);
      EXPECT_NE(e.message.find(c.why), std::string::npos) << e.message;
      EXPECT_NE(e.message.find(c.host), std::string::npos) << e.message;
    }
  }
  for (char refused : std::string("\"*+,/:;<=>?[\\]|")) {
    const std::string host = std::string("a") + refused + "b";
    SCOPED_TRACE(host);
    std::uint8_t out[11];
    velk::fat::Error e = velk::fat::MakeStoredName(host, out);
    EXPECT_EQ(e.kind, ErrorKind::BadName);
    EXPECT_NE(e.message.find(std::string("'") + refused + "'"), std::string::npos) << e.message;
  }
}

TEST(StoredName, ShownAndMatched) {
  const std::uint8_t e5[11] = {0x05, 0x40, ' ', ' ', ' ', ' ', ' ', ' ', 'T', 'X', 'T'};
  EXPECT_EQ(velk::fat::ShownName(e5), "\xE5\x40.TXT");
  const std::uint8_t plain[11] = {'A', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  EXPECT_EQ(velk::fat::ShownName(plain), "A");

  struct Row {
    const char* part;
    const char* shown;
    bool match;
  } rows[] = {
      {"hello.txt", "HELLO.TXT", true},
      {"HeLLo.TxT", "HELLO.TXT", true},
      {"zip.a", "ZIP.A", true},
      {"ZIP.A", "zip.a", true},
      {"hello.tx", "HELLO.TXT", false},
      // チ (0x83 0x60) against ム (0x83 0x80)? no: a trail 'a' (0x61) never folds to 'A' (0x41)
      {"\x83\x61", "\x83\x41", false},
      {"\x83\x41", "\x83\x41", true},
      {"\x95\x5Cx", "\x95\x5CX", true},
      // é in Latin-1 is not folded
      {"\xE9", "\xC9", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.part);
    EXPECT_EQ(velk::fat::NameMatches(r.part, r.shown), r.match);
    // The folded form that keys a folder's index agrees.
    EXPECT_EQ(velk::fat::FoldCase(r.part) == velk::fat::FoldCase(r.shown), r.match);
  }
}

TEST(Stamp, DecodedAndEncoded) {
  velk::fat::DateTime t{2026, 12, 24, 10, 30, 1};
  velk::fat::Stamp s;
  ASSERT_TRUE(velk::fat::EncodeStamp(t, &s));
  EXPECT_EQ(s.date, 0x5D98);
  EXPECT_EQ(s.time, 0x53C0);  // odd second rounded down
  const velk::fat::DateTime back = velk::fat::DecodeStamp(s);
  EXPECT_EQ(back.year, 2026);
  EXPECT_EQ(back.month, 12);
  EXPECT_EQ(back.day, 24);
  EXPECT_EQ(back.hour, 10);
  EXPECT_EQ(back.minute, 30);
  EXPECT_EQ(back.second, 0);
  for (const velk::fat::DateTime& bad :
       {velk::fat::DateTime{1979, 12, 31, 0, 0, 0}, velk::fat::DateTime{2108, 1, 1, 0, 0, 0},
        velk::fat::DateTime{2000, 13, 1, 0, 0, 0}, velk::fat::DateTime{2000, 1, 1, 24, 0, 0}})
    EXPECT_FALSE(velk::fat::EncodeStamp(bad, &s)) << bad.year << "-" << bad.month;
}

}  // namespace
