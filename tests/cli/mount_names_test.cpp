// The mount's names: a stored name shown as UTF-8 and back to the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "cli/cp932.h"
#include "cli/host/files.h"
#include "mount/mount_names.h"

namespace velk::mount {
namespace {

NameCodec SystemCodec() {
  return NameCodec(Conversions{[](const std::string& s) { return cli::Cp932ToUtf8(s); },
                               [](const std::string& s) { return cli::SystemFiles().NameToCp932(s); }});
}

TEST(MountNamesTest, StoredNamesShowAndLeadBack) {
  struct Case {
    const char* name;
    std::string stored;  // CP932 bytes
    std::string shown;   // UTF-8
  };
  const Case cases[] = {
      {"ASCII", "HELLO.TXT", "HELLO.TXT"},
      // テスト.TXT
      {"katakana", "\x83\x65\x83\x58\x83\x67.TXT", "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.TXT"},
      // ソ: its trail byte is 0x5C, a backslash in ASCII
      {"a trail byte 0x5C", "\x83\x5C", "\xE3\x82\xBD"},
      // ｱ, half-width katakana: one byte
      {"half-width katakana", "\xB1.BIN", "\xEF\xBD\xB1.BIN"},
      {"a lead byte without its trail", "A\x81", "A\\x81"},
      {"a lead byte before a byte that is no trail", "\x81\x20X", "\\x81 X"},
      {"a slash", "A/B", "A\\x2FB"},
      {"a backslash", "A\\B", "A\\x5CB"},
      // 0xED40 and 0xFA5C are one kanji; only 0xFA5C comes back from UTF-8
      {"the second code of a kanji of two", "\xED\x40", "\\xED@"},
      {"NUL", std::string("A\0B", 3), "A\\x00B"},
  };
  NameCodec codec = SystemCodec();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(codec.Show(c.stored), c.shown);
    std::string back;
    // Escapes of '/', '\' and NUL name nothing the volume's paths can reach.
    const bool reachable = c.shown.find("\\x2F") == std::string::npos &&
                           c.shown.find("\\x5C") == std::string::npos &&
                           c.shown.find("\\x00") == std::string::npos;
    if (reachable) {
      ASSERT_EQ(codec.VolumePath("/" + c.shown, &back), PathProblem::None);
      EXPECT_EQ(back, "/" + c.stored);
    } else {
      EXPECT_EQ(codec.VolumePath("/" + c.shown, &back), PathProblem::NoForm);
    }
  }
}

TEST(MountNamesTest, PathsOfTheMount) {
  struct Case {
    const char* name;
    std::string path;
    PathProblem problem;
    std::string volume;
  };
  const Case cases[] = {
      {"the root", "/", PathProblem::None, "/"},
      {"parts", "/SUB/deep/a.txt", PathProblem::None, "/SUB/deep/a.txt"},
      // ¥ and 〜 have no exact CP932 form
      {"no CP932 form", "/\xC2\xA5.TXT", PathProblem::NoForm, ""},
      {"a backslash that is no escape", "/A\\B", PathProblem::NoForm, ""},
      {"an escape cut short", "/A\\x4", PathProblem::NoForm, ""},
      {"an escape of a separator", "/A\\x2F", PathProblem::NoForm, ""},
      {"a part longer than any name", "/" + std::string(256, 'A'), PathProblem::TooLong, ""},
  };
  NameCodec codec = SystemCodec();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    EXPECT_EQ(codec.VolumePath(c.path, &out), c.problem);
    if (c.problem == PathProblem::None) {
      EXPECT_EQ(out, c.volume);
    }
  }
}

}  // namespace
}  // namespace velk::mount
