// The host side of the file commands on this system's files: folders held
// open in which nothing is made through a link, their listings, time stamps
// and names in code page 932; and the decoding of a volume's names.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cp932.h"
#include "cli/host/files.h"
#include "fixtures/temporary_folder.h"

namespace velk::cli {
namespace {

class HostFilesTest : public fixtures::TemporaryFolderTest {
 protected:
  HostFilesTest() : TemporaryFolderTest("/tmp/velk-host-XXXXXX") {}

  // Follows links, and gives an empty string for a file that cannot be opened, so a check against
  // non-empty text also proves that the file exists.
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The temporary stream closes the file before the call returns. A failure is not reported here;
  // it shows only in the checks that follow.
  void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A new file through folder's temporary file, time-stamped; what Finish said.
  OutputFile::Commit Make(HostFolder& folder, const std::string& name, bool replace,
                          const std::string& bytes, const LocalTime& time) {
    std::string error;
    std::unique_ptr<OutputFile> out = folder.CreateOutput(name, replace, &error);
    EXPECT_NE(out, nullptr) << error;
    // The ASSERT macros cannot be used in a function that returns a value, so a missing file is
    // reported by the EXPECT above and left by hand here.
    if (out == nullptr) return OutputFile::Commit::Failed;
    EXPECT_TRUE(out->Write(bytes.data(), bytes.size(), &error)) << error;
    // The stamp is set after the last write, which would otherwise move the time to now, and
    // before Finish gives the file its name.
    EXPECT_TRUE(out->SetModified(time, &error)) << error;
    bool flushFailed = false;
    // A name already taken does not stop CreateOutput; it is found here, and with replace false
    // the answer is Appeared.
    return out->Finish(&error, &flushFailed);
  }
  // The names in dir_, dot files (temporary ones) included.
  std::vector<std::string> Names(const std::string& folder) {
    // The order is kept as ListFolder gives it, so callers compare with a sorted list.
    std::vector<HostEntry> entries;
    std::string error;
    EXPECT_TRUE(files_.ListFolder(folder, &entries, &error)) << error;
    std::vector<std::string> names;
    for (const HostEntry& e : entries) names.push_back(e.name);
    return names;
  }

  Files& files_ = SystemFiles();
};

TEST_F(HostFilesTest, AFolderMakesItsNamesInItselfAndNeverThroughALink) {
  ASSERT_EQ(::mkdir((dir_ + "/dest").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((dir_ + "/outside").c_str(), 0777), 0);
  Write(dir_ + "/outside/FILE.TXT", "outside");
  // Both links in dest lead to outside, one to the folder and one to the file in it. Anything made
  // through a link would therefore show up in outside.
  ASSERT_EQ(::symlink((dir_ + "/outside").c_str(), (dir_ + "/dest/LINKED").c_str()), 0);
  ASSERT_EQ(::symlink((dir_ + "/outside/FILE.TXT").c_str(), (dir_ + "/dest/FILE.TXT").c_str()), 0);
  Write(dir_ + "/dest/PLAIN.TXT", "plain");
  std::string error;
  std::unique_ptr<HostFolder> dest = files_.OpenHostFolder(dir_ + "/dest", &error);
  ASSERT_NE(dest, nullptr) << error;

  const struct {
    const char* name;
    HostKind kind;
  } kinds[] = {{"LINKED", HostKind::Link}, {"FILE.TXT", HostKind::Link},
               {"PLAIN.TXT", HostKind::File}, {"NONE", HostKind::None}};
  // Inspect tells what the name itself is: LINKED leads to a folder and FILE.TXT to a file, yet
  // both are Link. A name that does not exist is None, not an error.
  for (const auto& k : kinds) EXPECT_EQ(dest->Inspect(k.name), k.kind) << k.name;

  EXPECT_EQ(dest->OpenFolder("LINKED", &error), nullptr) << "a link to a folder was opened";
  EXPECT_EQ(dest->MakeFolder("LINKED", &error), nullptr) << "made over a link";
  // MakeFolder returns the new folder already open, and IN.TXT is later made through that object
  // rather than through a path.
  std::unique_ptr<HostFolder> made = dest->MakeFolder("MADE", &error);
  ASSERT_NE(made, nullptr) << error;
  EXPECT_EQ(made->Inspect("ANY"), HostKind::None);

  // Not replacing: the link stays. Replacing: the link itself is replaced,
  // and the file it led to keeps its bytes.
  const LocalTime t{2024, 3, 5, 6, 7, 8};
  EXPECT_EQ(Make(*dest, "FILE.TXT", false, "new", t), OutputFile::Commit::Appeared);
  EXPECT_EQ(dest->Inspect("FILE.TXT"), HostKind::Link);
  EXPECT_EQ(Make(*dest, "FILE.TXT", true, "new", t), OutputFile::Commit::Done);
  EXPECT_EQ(dest->Inspect("FILE.TXT"), HostKind::File);
  EXPECT_EQ(Read(dir_ + "/dest/FILE.TXT"), "new");
  EXPECT_EQ(Read(dir_ + "/outside/FILE.TXT"), "outside");
  EXPECT_EQ(Make(*made, "IN.TXT", false, "inside", t), OutputFile::Commit::Done);
  EXPECT_EQ(Read(dir_ + "/dest/MADE/IN.TXT"), "inside");
  // No temporary file is left behind by either outcome.
  EXPECT_EQ(Names(dir_ + "/dest"),
            (std::vector<std::string>{"FILE.TXT", "LINKED", "MADE", "PLAIN.TXT"}));
  // The single name shows that neither the refused MakeFolder nor the replaced link put anything
  // into the folder they point to.
  EXPECT_EQ(Names(dir_ + "/outside"), std::vector<std::string>{"FILE.TXT"});
}

TEST_F(HostFilesTest, AFileMadeInAFolderTakesTheTimeStampAsLocalTimeReadsItBack) {
  std::string error;
  std::unique_ptr<HostFolder> dest = files_.OpenHostFolder(dir_, &error);
  ASSERT_NE(dest, nullptr) << error;
  // The first and last entries are the ends of the range of FAT dates, 1980 to 2107; the last also
  // lies past what a 32-bit time_t can hold. All seconds are even, as FAT keeps them in steps of
  // two.
  const LocalTime times[] = {{1980, 1, 1, 0, 0, 0}, {2024, 3, 5, 6, 7, 8},
                             {2026, 12, 24, 23, 59, 58}, {2107, 12, 31, 23, 59, 58}};
  for (const LocalTime& t : times) {
    // The years differ, so each file gets a free name, which Make needs when it does not replace.
    const std::string name = std::to_string(t.year) + ".TXT";
    SCOPED_TRACE(name);
    ASSERT_EQ(Make(*dest, name, false, "x", t), OutputFile::Commit::Done);
    LocalTime back;
    ASSERT_TRUE(files_.ModifiedTime(dir_ + "/" + name, &back, &error)) << error;
    // Compared as lists of numbers, so that a failure prints each field of both times.
    EXPECT_EQ(std::vector<int>({back.year, back.month, back.day, back.hour, back.minute,
                                back.second}),
              std::vector<int>({t.year, t.month, t.day, t.hour, t.minute, t.second}));
  }
  // A folder's own stamp, set once nothing more is made in it.
  std::unique_ptr<HostFolder> made = dest->MakeFolder("FOLDER", &error);
  ASSERT_NE(made, nullptr) << error;
  // Making an entry in a folder sets the folder's own modification time to now, so a stamp given
  // before that would be lost.
  ASSERT_TRUE(made->SetModified(times[1], &error)) << error;
  LocalTime back;
  ASSERT_TRUE(files_.ModifiedTime(dir_ + "/FOLDER", &back, &error)) << error;
  // The folder is compared to the minute only; its seconds are not checked.
  EXPECT_EQ(std::vector<int>({back.year, back.month, back.day, back.hour, back.minute}),
            std::vector<int>({2024, 3, 5, 6, 7}));
}

TEST_F(HostFilesTest, AListingIsSortedWithoutDotsAndSeesLinksAsLinks) {
  ASSERT_EQ(::mkdir((dir_ + "/b-folder").c_str(), 0777), 0);
  // The entries are not made in the order of their names, so the order expected below has to come
  // from sorting.
  Write(dir_ + "/c-file", "");
  Write(dir_ + "/A-FILE", "");
  ASSERT_EQ(::symlink((dir_ + "/b-folder").c_str(), (dir_ + "/d-link").c_str()), 0);
  // A fifo is neither file, folder nor link, which makes it the case for HostKind::Other.
  ASSERT_EQ(::mkfifo((dir_ + "/e-fifo").c_str(), 0666), 0);
  std::vector<HostEntry> entries;
  std::string error;
  ASSERT_TRUE(files_.ListFolder(dir_, &entries, &error)) << error;
  std::vector<std::pair<std::string, HostKind>> got;
  for (const HostEntry& e : entries) got.emplace_back(e.name, e.kind);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, HostKind>>{{"A-FILE", HostKind::File},
                                                                {"b-folder", HostKind::Folder},
                                                                {"c-file", HostKind::File},
                                                                {"d-link", HostKind::Link},
                                                                {"e-fifo", HostKind::Other}}));
  // The same d-link is Link in the listing above but Folder here: KindOf looks at what a path
  // leads to, ListFolder at the entry itself.
  EXPECT_EQ(files_.KindOf(dir_ + "/d-link"), HostKind::Folder) << "a named link is followed";
  // A folder that cannot be listed gives false and a message, so it cannot be mistaken for an
  // empty one.
  EXPECT_FALSE(files_.ListFolder(dir_ + "/none", &entries, &error));
  EXPECT_NE(error, "");
}

TEST_F(HostFilesTest, AHostNameGoesToCodePage932OnlyWhenItComesBackTheSame) {
  const struct {
    const char* what;
    std::string name;
    std::optional<std::string> cp932;
  } cases[] = {
      {"ASCII as it is", "Hello.txt", std::string("Hello.txt")},
      {"katakana", "カナ.TXT", std::string("\x83\x4a\x83\x69.TXT")},
      {"kanji", "漢字", std::string("\x8a\xbf\x8e\x9a")},
      {"half-width katakana", "ｶﾅ", std::string("\xb6\xc5")},
      {"no CP932 form (e acute)", "caf\xc3\xa9", std::nullopt},
      {"no CP932 form (an emoji)", "\xf0\x9f\x98\x80", std::nullopt},
      // Converted one way only: the yen sign to 0x5C, a separator for MSX-DOS.
      {"yen sign, one way only", "\xc2\xa5", std::nullopt},
      {"wave dash, one way only", "\xe3\x80\x9c", std::nullopt},
      {"not UTF-8", "\xff\xfe", std::nullopt},
  };
  // A conversion that succeeds is not enough. The yen sign can become 0x5C, but that byte reads
  // back as a backslash, so the answer is nullopt rather than a different name.
  for (const auto& c : cases) EXPECT_EQ(files_.NameToCp932(c.name), c.cp932) << c.what;
}

TEST_F(HostFilesTest, PathsJoinAndEndAsThisSystemWritesThem) {
  const struct {
    const char* path;
    const char* base;
  } bases[] = {{"a/b/c", "c"}, {"a/b/", "b"}, {"c", "c"}, {"/x", "x"}, {"dir//", "dir"}};
  // Separators at the end are dropped before the last part is taken: "a/b/" gives "b" and "dir//"
  // gives "dir", not an empty name.
  for (const auto& b : bases) EXPECT_EQ(files_.BaseName(b.path), b.base) << b.path;
  EXPECT_EQ(files_.JoinPath("a", "b"), "a/b");
  // A separator already at the end of the folder is not doubled.
  EXPECT_EQ(files_.JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(files_.HostNameProblem("A.TXT"), nullptr);
  // Null means that the name can be used, anything else is the reason why not. 256 bytes is one
  // more than the 255 that file systems here usually allow.
  EXPECT_NE(files_.HostNameProblem(std::string(256, 'a')), nullptr);
}

TEST(VolumeNames, DecodeAsTheMsxShowsThemWithUndecodableBytesEscaped) {
  // In the 0x80 case the literal is split before B because a hex escape takes in all hex digits
  // that follow, and B is one.
  const struct {
    const char* what;
    std::string cp932;
    std::string text;
    bool exact;
  } cases[] = {
      {"ASCII, controls as they are", "A\tB.TXT", "A\tB.TXT", true},
      {"katakana and kanji", "\x83\x4a\x8a\xbf", "カ漢", true},
      {"half-width katakana", "\xb6\xc5", "ｶﾅ", true},
      {"0xE5 lead byte of a stored 0x05", "\xe5\x40", "蕁", true},
      {"a byte that starts nothing", "A\x80" "B", "A\\x80B", false},
      {"0xFF", "\xff", "\\xFF", false},
      {"a lead byte at the end", "AB\x83", "AB\\x83", false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of the expected value, so that a call which never sets it fails the
    // check.
    bool exact = !c.exact;
    // A byte that does not decode becomes a backslash, an x and two capital hex digits, so 0x83 at
    // the end of "AB" adds four characters and clears exact.
    EXPECT_EQ(Cp932ToText(c.cp932, &exact), c.text) << c.what;
    EXPECT_EQ(exact, c.exact) << c.what;
  }
}

}  // namespace
}  // namespace velk::cli
