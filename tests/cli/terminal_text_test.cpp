// What list shows of a label from an image: escaped so that no control
// character or undecodable byte reaches the terminal, and measured in its
// columns so that the table stays aligned.
#include <gtest/gtest.h>

#include <string>

#include "cli/terminal_text.h"

namespace velk::cli {
namespace {

TEST(TerminalTextTest, EscapesControlsAndInvalidBytesAndMeasuresColumns) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string shown;
    std::size_t columns;  // of `shown`
  };
  const Case cases[] = {
      {"ASCII", "VELKPART0", "VELKPART0", 9},
      {"retitling the terminal", "\x1B]0;owned\x07", "\\033]0;owned\\a", 14},
      {"clearing the screen", "\x1B[2J\x1B[H", "\\033[2J\\033[H", 13},
      {"tab, line feed, carriage return", "a\tb\nc\r", "a\\tb\\nc\\r", 9},
      {"NUL and DEL", std::string("x\0y\x7F", 4), "x\\000y\\177", 10},
      {"backslash, so that escapes stay unambiguous", "a\\033", "a\\\\033", 6},
      // U+009B, the one-byte CSI of 8-bit terminals.
      {"C1 control", "\xC2\x9B" "2J", "\\302\\2332J", 10},
      {"byte that starts nothing", "A\xFF" "B", "A\\xFFB", 6},
      {"continuation byte alone", "\x80", "\\x80", 4},
      {"sequence cut short", "\xE3\x83", "\\xE3\\x83", 8},
      {"overlong slash", "\xC0\xAF", "\\xC0\\xAF", 8},
      {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", 12},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", 16},
      // "ディスク": full-width katakana, 2 columns each.
      {"katakana", "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF",
       "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF", 8},
      // "ﾃﾞｨｽｸ": half-width katakana, 1 column each.
      {"half-width katakana", "\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xA8\xEF\xBD\xBD\xEF\xBD\xB8",
       "\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xA8\xEF\xBD\xBD\xEF\xBD\xB8", 5},
      // "日本語1": kanji and a digit.
      {"kanji", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" "1",
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" "1", 7},
      // "ＭＳＸ": full-width Latin letters; "　": the ideographic space.
      {"full-width forms", "\xEF\xBC\xAD\xEF\xBC\xB3\xEF\xBC\xB8\xE3\x80\x80",
       "\xEF\xBC\xAD\xEF\xBC\xB3\xEF\xBC\xB8\xE3\x80\x80", 8},
      // "é", "─" (box drawing, of ambiguous width: 1 as terminals outside Japan show it).
      {"narrow non-ASCII", "\xC3\xA9\xE2\x94\x80", "\xC3\xA9\xE2\x94\x80", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shown = EscapeForTerminal(c.utf8);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(DisplayWidth(shown), c.columns);
    for (char b : shown) {
      const auto u = static_cast<unsigned char>(b);
      EXPECT_FALSE(u < 0x20 || u == 0x7F) << "control byte " << static_cast<int>(u);
    }
  }
}

TEST(TerminalTextTest, PadsByColumnsNotBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::string padded;
  };
  const Case cases[] = {
      {"ASCII", "VELK", "VELK        "},
      {"katakana, 12 bytes in 8 columns", "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF",
       "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF    "},
      {"half-width katakana, 15 bytes in 5 columns",
       "\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xA8\xEF\xBD\xBD\xEF\xBD\xB8",
       "\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xA8\xEF\xBD\xBD\xEF\xBD\xB8       "},
      {"wider than the column: as it is", "ABCDEFGHIJKLMN", "ABCDEFGHIJKLMN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PadRight(c.text, 12), c.padded);
  }
}

TEST(TerminalTextTest, Cp932LabelsDecodeAsFarAsTheyGoAndEscapeTheRest) {
  struct Case {
    const char* name;
    std::string cp932;
    std::string shown;
  };
  const Case cases[] = {
      {"ASCII", "VOLUME 1", "VOLUME 1"},
      // "ディスク"
      {"katakana", "\x83\x66\x83\x42\x83\x58\x83\x4E",
       "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF"},
      // "ﾃﾞｨｽｸ": single bytes in CP932.
      {"half-width katakana", "\xC3\xDE\xA8\xBD\xB8",
       "\xEF\xBE\x83\xEF\xBE\x9E\xEF\xBD\xA8\xEF\xBD\xBD\xEF\xBD\xB8"},
      {"ESC sequences", "A\x1B[2J\x1B]0;x\x07", "A\\033[2J\\033]0;x\\a"},
      // "デ" then a lead byte that the end cuts off.
      {"lead byte at the end", "\x83\x66\x83", "\xE3\x83\x87\\x83"},
      {"lead byte before no trail byte", "\x83\x1B" "B", "\\x83\\033B"},
      {"bytes that start no character", "\xFD\xFE\xFF" "A", "\\xFD\\xFE\\xFFA"},
      // UTF-8 "デ" read as CP932: "繝" and a lead byte cut off, never "デ" itself.
      {"UTF-8 look-alike", "\xE3\x83\x87", "\xE7\xB9\x9D\\x87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Cp932ToTerminal(c.cp932), c.shown);
  }
}

}  // namespace
}  // namespace velk::cli
