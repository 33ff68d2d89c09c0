// The file system's calls one by one: refusals (the image unchanged byte for
// byte after a commit), a full volume and a full root, open files across
// renames and unlinks, the order and barriers of a commit, the FAT copies
// and the dirty flag, data written out when it grows large, stamps and names.
#include <gtest/gtest.h>

#include <functional>

#include "file_system_fixture.h"

namespace velk::fat::testing {
namespace {

void Ok(const Error& e, const std::string& what = "") { EXPECT_TRUE(e.ok()) << what << ": " << e.message; }

std::vector<std::uint8_t> Read(FileSystem& fs, const std::string& path) {
  Error err;
  std::vector<std::uint8_t> bytes = ReadWhole(fs, path, &err);
  EXPECT_TRUE(err.ok()) << path << ": " << err.message;
  return bytes;
}

// Passes the size as 32 bits, so data must stay below 4 GiB. The returned Error is left to the
// caller to check, since some callers expect a refusal.
Error WriteAll(FileSystem& fs, FileHandle h, std::uint64_t at, const std::vector<std::uint8_t>& data) {
  return fs.Write(h, at, data.data(), static_cast<std::uint32_t>(data.size()));
}

// act may set things up first, checking those steps with Ok; the error it returns is the one under
// test. message is searched for as a substring.
struct Refusal {
  const char* row;
  std::function<Error(FileSystem&)> act;
  ErrorKind kind;
  const char* message;  // part of it
};

// The sample volume (volume_fixture.h): HELLO.TXT, EMPTY.DAT (read-only),
// GAMES/SPLIT.ROM, 64 clusters, a root of 16 entries.
TEST(FileSystem, RefusalsChangeNothing) {
  // Returns a function that keeps the pointer, which stays valid as the paths are string literals.
  const auto create = [](const char* path) {
    return [path](FileSystem& fs) {
      FileHandle h = 0;
      return fs.Create(path, {}, &h);
    };
  };
  // The messages are expected in upper case however the path was asked for: "/hello.txt" is
  // refused as "/HELLO.TXT: exists". Where several refusals could apply, the row fixes which one
  // wins.
  const Refusal rows[] = {
      {"create over a file, another case", create("/hello.txt"), ErrorKind::Exists, "/HELLO.TXT: exists"},
      {"create over a folder", create("/Games"), ErrorKind::Exists, "/GAMES: exists"},
      {"create in a missing folder", create("/NOPE/A"), ErrorKind::NotFound, "/NOPE: not found"},
      {"create below a file", create("/HELLO.TXT/A"), ErrorKind::NotADirectory, "/HELLO.TXT"},
      {"create a refused character", create("/A*B"), ErrorKind::BadName, "'*'"},
      {"create a name too long", create("/ABCDEFGHI.TXT"), ErrorKind::NameTooLong, "longer than 8"},
      {"create an extension too long", create("/GAMES/A.TEXT"), ErrorKind::NameTooLong, "longer than 3"},
      {"create the root", create("/"), ErrorKind::Exists, "/: exists"},
      {"mkdir over a folder", [](FileSystem& fs) { return fs.MakeDirectory("/GAMES", {}); }, ErrorKind::Exists,
       "/GAMES: exists"},
      {"mkdir over a file", [](FileSystem& fs) { return fs.MakeDirectory("/HELLO.TXT", {}); }, ErrorKind::Exists,
       "/HELLO.TXT: exists"},
      {"mkdir a name too long", [](FileSystem& fs) { return fs.MakeDirectory("/GAMES/LONGFOLDER", {}); },
       ErrorKind::NameTooLong, "longer than 8"},
      {"rmdir of a folder that holds files", [](FileSystem& fs) { return fs.RemoveDirectory("/games"); },
       ErrorKind::NotEmpty, "/GAMES: the folder is not empty"},
      {"rmdir of a file", [](FileSystem& fs) { return fs.RemoveDirectory("/HELLO.TXT"); },
       ErrorKind::NotADirectory, "/HELLO.TXT"},
      {"rmdir of the root", [](FileSystem& fs) { return fs.RemoveDirectory("/"); }, ErrorKind::Invalid, "root"},
      {"unlink of a folder", [](FileSystem& fs) { return fs.Unlink("/GAMES"); }, ErrorKind::IsADirectory,
       "/GAMES: is a folder"},
      {"unlink of a read-only file", [](FileSystem& fs) { return fs.Unlink("/EMPTY.DAT"); }, ErrorKind::ReadOnly,
       "/EMPTY.DAT: is read-only"},
      {"unlink of nothing", [](FileSystem& fs) { return fs.Unlink("/GAMES/NONE"); }, ErrorKind::NotFound,
       "/GAMES/NONE: not found"},
      {"open a read-only file for writing",
       [](FileSystem& fs) {
         FileHandle h = 0;
         return fs.OpenFile("/EMPTY.DAT", true, &h);
       },
       ErrorKind::ReadOnly, "/EMPTY.DAT: is read-only"},
      {"open a folder",
       [](FileSystem& fs) {
         FileHandle h = 0;
         return fs.OpenFile("/GAMES", false, &h);
       },
       ErrorKind::IsADirectory, "/GAMES: is a folder"},
      {"truncate a read-only file", [](FileSystem& fs) { return fs.TruncatePath("/EMPTY.DAT", 10); },
       ErrorKind::ReadOnly, "/EMPTY.DAT: is read-only"},
      {"rename a read-only file", [](FileSystem& fs) { return fs.Rename("/EMPTY.DAT", "/FULL.DAT", false); },
       ErrorKind::ReadOnly, "/EMPTY.DAT: is read-only"},
      {"rename onto a file without replace",
       [](FileSystem& fs) { return fs.Rename("/GAMES/SPLIT.ROM", "/hello.txt", false); }, ErrorKind::Exists,
       "/HELLO.TXT: exists"},
      {"rename over a read-only file", [](FileSystem& fs) { return fs.Rename("/HELLO.TXT", "/EMPTY.DAT", true); },
       ErrorKind::ReadOnly, "/EMPTY.DAT: is read-only"},
      {"rename a file over a folder", [](FileSystem& fs) { return fs.Rename("/HELLO.TXT", "/GAMES", true); },
       ErrorKind::IsADirectory, "/GAMES: is a folder"},
      {"rename a folder over a file", [](FileSystem& fs) { return fs.Rename("/GAMES", "/HELLO.TXT", true); },
       ErrorKind::NotADirectory, "/HELLO.TXT"},
      {"rename a folder over a folder that holds files",
       [](FileSystem& fs) {
         // The setup is committed inside the row, so that the check for no pending changes after
         // the call sees the refusal alone.
         Ok(fs.MakeDirectory("/OTHER", {}), "mkdir");
         Ok(fs.Commit(), "commit");
         return fs.Rename("/OTHER", "/GAMES", true);
       },
       ErrorKind::NotEmpty, "/GAMES: the folder is not empty"},
      {"rename a folder into itself", [](FileSystem& fs) { return fs.Rename("/GAMES", "/games/SUB", false); },
       ErrorKind::Invalid, "cannot move into itself"},
      {"rename a folder onto itself below", [](FileSystem& fs) { return fs.Rename("/GAMES", "/GAMES/GAMES", true); },
       ErrorKind::Invalid, "cannot move into itself"},
      {"rename the root", [](FileSystem& fs) { return fs.Rename("/", "/ROOT", false); }, ErrorKind::Invalid, "root"},
      {"rename a file to a name that ends in a separator",
       [](FileSystem& fs) { return fs.Rename("/HELLO.TXT", "/NEWDIR/", false); }, ErrorKind::NotADirectory,
       "/NEWDIR/: names a folder, not a file"},
      {"rename to a refused name", [](FileSystem& fs) { return fs.Rename("/HELLO.TXT", "/HE LO.TXT", false); },
       ErrorKind::BadName, "space"},
      {"rename to a name too long", [](FileSystem& fs) { return fs.Rename("/HELLO.TXT", "/HELLO.TEXT", false); },
       ErrorKind::NameTooLong, "longer than 3"},
      {"rename into a missing folder", [](FileSystem& fs) { return fs.Rename("/HELLO.TXT", "/NOPE/A", false); },
       ErrorKind::NotFound, "/NOPE: not found"},
      {"rename of nothing", [](FileSystem& fs) { return fs.Rename("/NONE", "/A", false); }, ErrorKind::NotFound,
       "/NONE: not found"},
      {"a stamp on nothing", [](FileSystem& fs) { return fs.SetStamp("/GAMES/NONE", {}); }, ErrorKind::NotFound,
       "/GAMES/NONE: not found"},
      {"the read-only attribute of the root", [](FileSystem& fs) { return fs.SetReadOnly("/", true); },
       ErrorKind::Invalid, "root"},
      {"a write at 4 GiB",
       [](FileSystem& fs) {
         FileHandle h = 0;
         Ok(fs.OpenFile("/HELLO.TXT", true, &h), "open");
         const std::uint8_t byte = 1;
         // One byte at 0xFFFFFFFF would end at 0x100000000, a size that does not fit the 32 bits a
         // FAT entry has for it.
         return fs.Write(h, 0xFFFFFFFFull, &byte, 1);
       },
       ErrorKind::TooLarge, "4 GiB"},
      {"a truncation to 4 GiB", [](FileSystem& fs) { return fs.TruncatePath("/HELLO.TXT", 1ull << 32); },
       ErrorKind::TooLarge, "4 GiB"},
      {"a write through a handle for reading",
       [](FileSystem& fs) {
         FileHandle h = 0;
         Ok(fs.OpenFile("/HELLO.TXT", false, &h), "open");
         const std::uint8_t byte = 1;
         return fs.Write(h, 0, &byte, 1);
       },
       ErrorKind::BadHandle, "not open for writing"},
      {"a read through a closed handle",
       [](FileSystem& fs) {
         FileHandle h = 0;
         Ok(fs.OpenFile("/HELLO.TXT", false, &h), "open");
         Ok(fs.Close(h), "close");
         std::uint8_t byte;
         std::uint32_t got;
         return fs.Read(h, 0, 1, &byte, &got);
       },
       ErrorKind::BadHandle, "is not open"},
      {"a write to a file made read-only after it was opened",
       [](FileSystem& fs) {
         FileHandle h = 0;
         Ok(fs.OpenFile("/HELLO.TXT", true, &h), "open");
         // The handle keeps its write mode; the attribute must be looked at when writing, not just
         // when opening. The commit takes the attribute out of the pending changes.
         Ok(fs.SetReadOnly("/hello.txt", true), "read-only");
         Ok(fs.Commit(), "commit");
         const std::uint8_t byte = 1;
         return fs.Write(h, 0, &byte, 1);
       },
       ErrorKind::ReadOnly, "/HELLO.TXT: is read-only"},
  };
  for (const Refusal& r : rows) {
    SCOPED_TRACE(r.row);
    // A fresh sample per row, so no row sees the changes of the one before. storage works on
    // b.bytes itself, which lets the test compare the image directly.
    FatVolumeBuilder b = SampleVolume();
    MemoryStorage storage(b.bytes);
    auto fs = OpenFs(storage);
    const Error e = r.act(*fs);
    // If a setup step inside the row failed, the returned error says nothing about the refusal, so
    // the test ends here.
    if (::testing::Test::HasFailure()) return;
    EXPECT_EQ(e.kind, r.kind) << e.message;
    EXPECT_NE(e.message.find(r.message), std::string::npos) << e.message;
    // What came before the refusal in the row is committed; the refusal adds nothing.
    const std::vector<std::uint8_t> before = b.bytes;
    // Two separate checks: nothing may be pending, and a commit run all the same must leave the
    // bytes alone, whatever HasChanges said.
    EXPECT_FALSE(fs->HasChanges());
    Ok(fs->Commit(), "commit");
    EXPECT_TRUE(b.bytes == before) << "the image changed";
  }
}

TEST(FileSystem, AVolumeOpenedReadOnlyRefusesEveryChange) {
  FatVolumeBuilder b = SampleVolume();
  const std::vector<std::uint8_t> before = b.bytes;
  MemoryStorage storage(b.bytes);
  auto fs = OpenFs(storage, false);
  FileHandle h = 0;
  // The calls run in order as the list is built, on one file system, so HELLO.TXT and GAMES must
  // survive the earlier rows for the later ones to be refused for the volume and not for a missing
  // path.
  const std::pair<const char*, Error> rows[] = {
      {"create", fs->Create("/NEW", {}, &h)},
      {"open for writing", fs->OpenFile("/HELLO.TXT", true, &h)},
      {"truncate", fs->TruncatePath("/HELLO.TXT", 0)},
      {"unlink", fs->Unlink("/HELLO.TXT")},
      {"mkdir", fs->MakeDirectory("/NEW", {})},
      {"rmdir", fs->RemoveDirectory("/GAMES")},
      {"rename", fs->Rename("/HELLO.TXT", "/BYE.TXT", false)},
      {"stamp", fs->SetStamp("/HELLO.TXT", {})},
      {"read-only", fs->SetReadOnly("/HELLO.TXT", true)},
  };
  for (const auto& [row, e] : rows) EXPECT_EQ(e.kind, ErrorKind::ReadOnlyVolume) << row << ": " << e.message;
  EXPECT_EQ(Read(*fs, "/GAMES/SPLIT.ROM"), Pattern(1500, 2));
  Ok(fs->Commit());
  EXPECT_EQ(storage.writes, 0);
  EXPECT_TRUE(b.bytes == before);
}

TEST(FileSystem, AFullVolumeKeepsWhatFittedAndChangesNothingElse) {
  // The sample has clusters 2-5, 7 and 9 taken: 58 free of 512 bytes.
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  auto fs = OpenFs(storage);
  FileHandle h = 0;
  Ok(fs->Create("/BIG", {}, &h));
  const auto data = Pattern(40000, 5);
  // 100 + 40000 bytes need 79 clusters of 512, against 58 free. The write reports NoRoom but keeps
  // what fitted, gap included: 58 * 512 = 29696 bytes.
  const Error e = WriteAll(*fs, h, 100, data);
  EXPECT_EQ(e.kind, ErrorKind::NoRoom) << e.message;
  NodeInfo info;
  Ok(fs->StatHandle(h, &info));
  EXPECT_EQ(info.size, 58u * 512);
  EXPECT_EQ(fs->Stats().freeClusters, 0u);
  // Past the end, nothing fits: the file stays as it is.
  EXPECT_EQ(WriteAll(*fs, h, 60000, Pattern(10, 6)).kind, ErrorKind::NoRoom);
  // HELLO.TXT has two clusters for its 700 bytes; 5000 would need ten. A refused growth must leave
  // the old size in place, as the read after the reopen shows.
  EXPECT_EQ(fs->TruncatePath("/HELLO.TXT", 5000).kind, ErrorKind::NoRoom);
  FileHandle h2 = 0;
  // An empty file needs a slot in the root and no cluster, so it still fits; a folder needs a
  // cluster for its own entries and is refused.
  Ok(fs->Create("/EMPTY2", {}, &h2));
  EXPECT_EQ(fs->MakeDirectory("/NODIR", {}).kind, ErrorKind::NoRoom);
  Ok(fs->Close(h));
  Ok(fs->Close(h2));
  Ok(fs->Commit());

  auto again = OpenFs(storage);
  std::vector<std::uint8_t> want(100, 0);
  want.insert(want.end(), data.begin(), data.begin() + (58 * 512 - 100));
  EXPECT_TRUE(Read(*again, "/BIG") == want);
  EXPECT_EQ(Read(*again, "/HELLO.TXT"), Pattern(700, 1));
  EXPECT_EQ(Read(*again, "/GAMES/SPLIT.ROM"), Pattern(1500, 2));
  Error err;
  const Tree tree = TreeOf(*again, &err);
  EXPECT_EQ(tree.count("/NODIR"), 0u);
  EXPECT_EQ(tree.count("/EMPTY2"), 1u);
  const CheckReport report = CheckImage(b.bytes);
  EXPECT_TRUE(report.Clean()) << Findings(report);
}

TEST(FileSystem, AFullRootRefusesNewEntriesThere) {
  FatVolumeBuilder b = SampleVolume();
  // Names in the stored form: 8 characters and 3 of extension, padded with blanks to 11, without a
  // dot.
  static const char* const fillers[] = {"FILLER3    ", "FILLER6    ", "FILLER7    ", "FILLER8    ",
                                        "FILLER9    ", "FILLER10   ", "FILLER11   ", "FILLER12   ",
                                        "FILLER13   ", "FILLER14   ", "FILLER15   "};
  int k = 0;
  // Eleven of the 16 slots get a filler; k walks the names while i gives the slot. The refusals
  // below rely on the other five not being free either.
  for (std::uint32_t i : {3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) b.PutEntry(0, i, {fillers[k++], 0x20});
  const std::vector<std::uint8_t> before = b.bytes;
  MemoryStorage storage(b.bytes);
  auto fs = OpenFs(storage);
  FileHandle h = 0;
  const std::pair<const char*, Error> rows[] = {
      {"create", fs->Create("/NEW", {}, &h)},
      {"mkdir", fs->MakeDirectory("/NEWDIR", {})},
      {"a move into the root", fs->Rename("/GAMES/SPLIT.ROM", "/SPLIT.ROM", false)},
  };
  for (const auto& [row, e] : rows) {
    EXPECT_EQ(e.kind, ErrorKind::NoRoom) << row << ": " << e.message;
    EXPECT_NE(e.message.find("root directory is full"), std::string::npos) << row << ": " << e.message;
  }
  // A folder elsewhere still grows.
  Ok(fs->MakeDirectory("/GAMES/SUB", {}));
  Ok(fs->Rename("/HELLO.TXT", "/GAMES/SUB/HELLO.TXT", false));
  Ok(fs->Commit());
  EXPECT_EQ(Read(*fs, "/GAMES/SUB/HELLO.TXT"), Pattern(700, 1));
  EXPECT_TRUE(CheckImage(b.bytes).Clean()) << Findings(CheckImage(b.bytes));
}

TEST(FileSystem, AHandleFollowsItsFileThroughRenamesAndOutlivesItsEntry) {
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  auto fs = OpenFs(storage);
  FileHandle split = 0, hello = 0;
  Ok(fs->OpenFile("/GAMES/SPLIT.ROM", true, &split));
  Ok(fs->OpenFile("/HELLO.TXT", true, &hello));
  Ok(fs->Rename("/GAMES", "/G2/", false));  // a folder's new name may end in a separator
  Ok(fs->Rename("/G2/SPLIT.ROM", "/G2/S.ROM", false));
  // The handle was opened under the old path, and the 600 bytes land at the end of the 1500; Stat
  // by the new name, in lower case, must see 2100 before any commit.
  Ok(WriteAll(*fs, split, 1500, Pattern(600, 7)));
  NodeInfo info;
  Ok(fs->Stat("/g2/s.rom", &info));
  EXPECT_EQ(info.size, 2100u);

  // Unlinked while open: still read and written, its clusters held until the close.
  const std::uint32_t freeBefore = fs->Stats().freeClusters;
  Ok(fs->Unlink("/HELLO.TXT"));
  EXPECT_EQ(fs->Stat("/HELLO.TXT", &info).kind, ErrorKind::NotFound);
  // 700 + 300 = 1000 bytes still fit the file's two clusters (1024), so this write takes none and
  // the count of free clusters stays comparable.
  Ok(WriteAll(*fs, hello, 700, Pattern(300, 8)));
  std::uint8_t buffer[1000];
  std::uint32_t got = 0;
  Ok(fs->Read(hello, 0, sizeof buffer, buffer, &got));
  std::vector<std::uint8_t> want = Pattern(700, 1);
  const auto tail = Pattern(300, 8);
  want.insert(want.end(), tail.begin(), tail.end());
  EXPECT_TRUE(std::vector<std::uint8_t>(buffer, buffer + got) == want);
  // This commit runs with the unlinked file still open; its clusters are counted as free after the
  // close and the next commit.
  Ok(fs->Commit());
  Ok(fs->Close(hello));
  Ok(fs->Close(split));
  Ok(fs->Commit());
  EXPECT_EQ(fs->Stats().freeClusters, freeBefore + 2);  // HELLO.TXT's two

  auto again = OpenFs(storage);
  std::vector<std::uint8_t> split2 = Pattern(1500, 2);
  const auto more = Pattern(600, 7);
  split2.insert(split2.end(), more.begin(), more.end());
  EXPECT_TRUE(Read(*again, "/G2/S.ROM") == split2);
  EXPECT_TRUE(CheckImage(b.bytes).Clean()) << Findings(CheckImage(b.bytes));
}

TEST(FileSystem, AFreedClusterIsNotTakenAgainBeforeItsCommit) {
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  auto fs = OpenFs(storage);
  // Clusters taken and given back within a batch are free again at once.
  const std::uint32_t free = fs->Stats().freeClusters;
  FileHandle scratch = 0;
  Ok(fs->Create("/SCRATCH", {}, &scratch));
  // 5000 bytes take ten clusters; the truncation gives them back, and as no committed entry ever
  // used them the count is right again without a commit.
  Ok(WriteAll(*fs, scratch, 0, Pattern(5000, 13)));
  Ok(fs->Truncate(scratch, 0));
  Ok(fs->Close(scratch));
  Ok(fs->Unlink("/SCRATCH"));
  EXPECT_EQ(fs->Stats().freeClusters, free);
  Ok(fs->Unlink("/HELLO.TXT"));  // clusters 2 and 3
  Ok(fs->TruncatePath("/GAMES/SPLIT.ROM", 0));  // 5, 9 and 7
  FileHandle h = 0;
  Ok(fs->Create("/NEW", {}, &h));
  // 20000 bytes take 40 clusters, and 58 are free without the five just let go, so the write has
  // no need of clusters 2, 3, 5, 7 and 9.
  Ok(WriteAll(*fs, h, 0, Pattern(20000, 9)));
  Ok(fs->Close(h));
  Ok(fs->Commit());
  // The old bytes stayed where they were until the entries let go of them.
  const auto at = [&](std::uint32_t c) {
    return std::vector<std::uint8_t>(b.bytes.begin() + b.ClusterOffset(c), b.bytes.begin() + b.ClusterOffset(c) + 512);
  };
  const auto hello = Pattern(700, 1), split = Pattern(1500, 2);
  EXPECT_TRUE(at(2) == std::vector<std::uint8_t>(hello.begin(), hello.begin() + 512));
  EXPECT_TRUE(at(5) == std::vector<std::uint8_t>(split.begin(), split.begin() + 512));
  // After the commit they are free to take.
  Ok(fs->Create("/NEXT", {}, &h));
  // The one cluster needed is expected to be cluster 2, so the last check also relies on the
  // lowest free cluster being picked here.
  Ok(WriteAll(*fs, h, 0, Pattern(512, 10)));
  Ok(fs->Close(h));
  Ok(fs->Commit());
  EXPECT_TRUE(at(2) == Pattern(512, 10));
}

// Renames whose order on disk cannot agree with the moves still pending
// commit those first; what the rename then does follows the committed state
// (a truncated file moved onto a new chain by that commit, as the moved or
// the replaced entry).
TEST(FileSystem, ARenameThatCommitsPendingMovesFirstWorksOnWhatThatCommitLeft) {
  struct Row {
    const char* row;
    std::function<void(FileSystem&)> act;
    Tree want;  // beyond the folders /A, /B and /C
  };
  const auto make = [](FileSystem& fs, const char* path, std::uint32_t n, std::uint32_t seed) {
    FileHandle h = 0;
    Ok(fs.Create(path, {}, &h), path);
    if (n != 0) Ok(WriteAll(fs, h, 0, Pattern(n, seed)), path);
    Ok(fs.Close(h), path);
  };
  const auto file = [](std::vector<std::uint8_t> bytes) {
    Seen s;
    s.bytes = std::move(bytes);
    return s;
  };
  const auto cut = [](std::uint32_t n, std::uint32_t seed, std::uint32_t size) {
    std::vector<std::uint8_t> bytes = Pattern(n, seed);
    bytes.resize(size);
    return bytes;
  };
  // Commits at the end, so the rows start from entries and chains that are on the image, and what
  // follows is pending on top of them.
  const auto setUp = [make](FileSystem& fs) {
    make(fs, "/BIG.TXT", 15252, 1);
    Ok(fs.MakeDirectory("/A", {}));
    Ok(fs.MakeDirectory("/B", {}));
    Ok(fs.MakeDirectory("/C", {}));
    make(fs, "/B/EMPTY", 0, 0);
    make(fs, "/A/T.TXT", 7138, 2);
    Ok(fs.Commit());
  };
  const Row rows[] = {
      {"an empty file replaces a truncated one",
       [setUp](FileSystem& fs) {
         setUp(fs);
         // Two moves wait before the last rename: one into /B and one out of /B to /C. The file
         // replaced at the end has a truncation pending; its 1432 bytes must not survive, so the
         // target ends up empty and /C holds nothing.
         Ok(fs.Rename("/BIG.TXT", "/B/BIG.C", false));
         Ok(fs.Rename("/B/EMPTY", "/C/E.BIN", false));
         Ok(fs.TruncatePath("/A/T.TXT", 1432));
         Ok(fs.Rename("/C/E.BIN", "/A/T.TXT", true), "the last rename");
       },
       {{"/A/T.TXT", file({})}, {"/B/BIG.C", file(Pattern(15252, 1))}}},
      {"a truncated file moves to another folder",
       [setUp](FileSystem& fs) {
         setUp(fs);
         // The pending move goes from /B into /A, and the last rename takes the truncated file out
         // of /A to /C. Its content must be the first 1432 of 7138 bytes under the new name, and
         // nothing may stay at /A/T.TXT.
         Ok(fs.Rename("/B/EMPTY", "/A/E.BIN", false));
         Ok(fs.TruncatePath("/A/T.TXT", 1432));
         Ok(fs.Rename("/A/T.TXT", "/C/T.TXT", false), "the last rename");
       },
       {{"/A/E.BIN", file({})}, {"/BIG.TXT", file(Pattern(15252, 1))}, {"/C/T.TXT", file(cut(7138, 2, 1432))}}},
      {"a truncated file replaces another",
       [setUp](FileSystem& fs) {
         setUp(fs);
         // The same start as the row before, but the target exists: the 15252 bytes of BIG.TXT
         // must give way to the 1432 of the moved file.
         Ok(fs.Rename("/B/EMPTY", "/A/E.BIN", false));
         Ok(fs.TruncatePath("/A/T.TXT", 1432));
         Ok(fs.Rename("/A/T.TXT", "/BIG.TXT", true), "the last rename");
       },
       {{"/A/E.BIN", file({})}, {"/BIG.TXT", file(cut(7138, 2, 1432))}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    FatVolumeBuilder b = EmptyVolume(3000);
    MemoryStorage storage(b.bytes);
    auto fs = OpenFs(storage);
    r.act(*fs);
    Tree want = r.want;
    for (const char* folder : {"/A", "/B", "/C"}) want[folder].directory = true;
    Error err;
    // The tree is compared twice, first as the file system sees it with changes pending, then from
    // the image after the commit, so a fault in either state shows by itself.
    Tree tree = TreeOf(*fs, &err);
    Ok(err, "the tree before the commit");
    for (auto& [path, seen] : tree) seen.date = seen.time = 0;
    EXPECT_TRUE(tree == want) << "the tree before the commit";
    Ok(fs->Commit());
    const CheckReport report = CheckImage(b.bytes);
    EXPECT_TRUE(report.Clean()) << Findings(report);
    tree = TreeOfImage(b.bytes, &err);
    Ok(err, "the image's tree");
    for (auto& [path, seen] : tree) seen.date = seen.time = 0;
    EXPECT_TRUE(tree == want) << "the image's tree";
  }
}

// A Storage that tells, for each write, which part of the volume it falls in.
class PhaseStorage : public MemoryStorage {
 public:
  // Keeps a reference to layout, which must outlive the storage.
  PhaseStorage(std::vector<std::uint8_t>& bytes, const FatVolumeBuilder& layout)
      : MemoryStorage(bytes), layout_(layout) {}
  // Sorted by the start offset alone: the regions follow one another as first FAT, second FAT,
  // root, data, so the first limit above the offset decides. A write at 0 counts as boot.
  bool Write(std::uint64_t at, const void* data, std::uint32_t n) override {
    std::string part;
    if (at == 0)
      part = "boot";
    else if (at < layout_.FatOffset(1))
      part = "fat1";
    else if (at < layout_.RootOffset())
      part = "fat2";
    else if (at < layout_.ClusterOffset(2))
      part = "root";
    else
      part = "data";
    // Repeated writes to one part collapse into one word, so the log shows the order of parts and
    // not the number of writes. A flush in between starts a new word.
    if (log.empty() || log.back() != part) log.push_back(part);
    return MemoryStorage::Write(at, data, n);
  }
  bool Flush() override {
    log.push_back("|");
    return MemoryStorage::Flush();
  }
  std::vector<std::string> log;

 private:
  const FatVolumeBuilder& layout_;
};

std::string Joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

TEST(FileSystem, ACommitWritesDataThenTheFatsThenFoldersThenFreesWithBarriersBetween) {
  FatVolumeBuilder b = SampleVolume();
  // Cluster 20 is free in the sample, so the two copies disagree there without touching a file's
  // chain.
  b.SetFatIn(1, 20, b.End());       // the second copy differs: an undelete snapshot
  b.bytes[b.DirtyOffset()] = 0xFF;  // and its flag
  PhaseStorage storage(b.bytes, b);
  auto fs = OpenFs(storage);
  FileHandle h = 0;
  Ok(fs->Create("/NEW", {}, &h));
  Ok(WriteAll(*fs, h, 0, Pattern(1000, 11)));
  Ok(fs->Close(h));
  Ok(fs->Unlink("/HELLO.TXT"));
  // Before the commit, at most data into clusters nothing references yet.
  EXPECT_TRUE(storage.log.empty() || Joined(storage.log) == "data") << Joined(storage.log);
  // The order matters if the commit is cut off: clusters are written before a chain names them,
  // chains before an entry points to them, and old clusters are freed once no entry does. What a
  // stop leaves behind is then clusters without a file, not a file with foreign data.
  Ok(fs->Commit());
  // Data; the FAT's first copy, its second, the second made whole, the flag
  // cleared; the root; the freed clusters in both copies.
  EXPECT_EQ(Joined(storage.log), "data | fat1 fat2 boot | root | fat1 fat2 |");
  EXPECT_TRUE(fs->notes().copiesRepaired);
  EXPECT_TRUE(fs->notes().dirtyCleared);
  EXPECT_TRUE(CheckImage(b.bytes).Clean()) << Findings(CheckImage(b.bytes));

  // Reads, and a commit with nothing to write, write nothing.
  storage.log.clear();
  EXPECT_EQ(Read(*fs, "/NEW"), Pattern(1000, 11));
  Ok(fs->Commit());
  // Flushes are logged too, so an empty log means that no barrier was issued either.
  EXPECT_TRUE(storage.log.empty()) << Joined(storage.log);
}

// The same differing copy and raised flag as in the commit order test, but nothing to commit: the
// repair goes with a commit that has changes, and neither a look at the volume nor an open for
// writing without a write starts it.
TEST(FileSystem, ReadingAndAnIdleCommitChangeNoByte) {
  FatVolumeBuilder b = SampleVolume();
  b.SetFatIn(1, 20, b.End());
  b.bytes[b.DirtyOffset()] = 0xFF;
  const std::vector<std::uint8_t> before = b.bytes;
  MemoryStorage storage(b.bytes);
  auto fs = OpenFs(storage);
  Error err;
  TreeOf(*fs, &err);
  Ok(err);
  FileHandle h = 0;
  Ok(fs->OpenFile("/HELLO.TXT", true, &h));
  Ok(fs->Close(h));
  Ok(fs->Rename("/HELLO.TXT", "/hello.txt", false));  // its own name
  Ok(fs->Commit());
  EXPECT_EQ(storage.writes, 0);
  EXPECT_FALSE(fs->notes().copiesRepaired);
  EXPECT_TRUE(b.bytes == before);
}

TEST(FileSystem, LargeDataGoesOutBeforeTheCommitAndNothingElseDoes) {
  FatLayout layout;
  // 6000 clusters lie above the 4084 that FAT12 can have, so the count makes this volume FAT16.
  // With sectors of 512 bytes a cluster holds 2048, and the 10 MiB below take 5120 of them.
  layout.clusters = 6000;
  layout.sectorsPerCluster = 4;
  layout.fat16Sized = true;
  layout.fsText = "FAT16   ";
  FatVolumeBuilder b(layout);
  PhaseStorage storage(b.bytes, b);
  auto fs = OpenFs(storage);
  FileHandle h = 0;
  Ok(fs->Create("/BIG.BIN", {}, &h));
  const auto data = Pattern(10u << 20, 12);
  for (std::size_t at = 0; at < data.size(); at += 128 << 10)
    Ok(fs->Write(h, at, data.data() + at, 128 << 10));
  // "data" alone means some of the file has gone out with no barrier, FAT or root write, so the
  // image still shows the old state if no commit follows.
  EXPECT_EQ(Joined(storage.log), "data");
  Ok(fs->Close(h));
  Ok(fs->Commit());
  // The rest of the data joins the run already logged. There is no boot write, as no flag needs
  // clearing, and no last pass over the FATs, as nothing was freed.
  EXPECT_EQ(Joined(storage.log), "data | fat1 fat2 | root |");
  auto again = OpenFs(storage);
  EXPECT_TRUE(Read(*again, "/BIG.BIN") == data);
}

TEST(FileSystem, StampsAttributesAndNames) {
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  const Stamp now{0x5E21, 0x6000};
  auto fs = OpenFs(storage, true, [&] { return now; });
  FileHandle h = 0;
  // ｱｲｳ.txt and 表 (whose trail byte is 0x5C), stored upper-cased as CP932
  Ok(fs->Create("/\xB1\xB2\xB3.txt", {0x5A21, 0x1000}, &h));
  Ok(fs->Close(h));
  Ok(fs->MakeDirectory("/games/\x95\x5C", {0x5B21, 0x2000}));
  NodeInfo info;
  Ok(fs->Stat("/\xB1\xB2\xB3.TXT", &info));
  // Upper-casing turns txt into TXT and leaves the three bytes above 0x7F as they are.
  EXPECT_EQ(info.name, "\xB1\xB2\xB3.TXT");
  EXPECT_EQ(info.stamp.date, 0x5A21);
  Ok(fs->Stat("/GAMES/\x95\x5C", &info));
  EXPECT_TRUE(info.directory);
  EXPECT_EQ(info.stamp.time, 0x2000);
  const std::uint64_t id = info.id;
  Ok(fs->Rename("/GAMES/\x95\x5C", "/\x95\x5C", false));
  Ok(fs->Stat("/\x95\x5C", &info));
  EXPECT_EQ(info.id, id) << "an id follows its entry";

  // A write stamps the file; the read-only attribute leaves the stamp.
  Ok(fs->OpenFile("/HELLO.TXT", true, &h));
  Ok(WriteAll(*fs, h, 10, {1, 2, 3}));
  Ok(fs->Close(h));
  Ok(fs->SetReadOnly("/HELLO.TXT", true));
  Ok(fs->SetStamp("/GAMES", {0x5C21, 0x3000}));
  Ok(fs->Commit());
  auto again = OpenFs(storage);
  Ok(again->Stat("/HELLO.TXT", &info));
  EXPECT_EQ(info.stamp.date, now.date);
  EXPECT_EQ(info.stamp.time, now.time);
  EXPECT_EQ(info.attributes, kArchive | kReadOnly);
  Ok(again->Stat("/GAMES", &info));
  EXPECT_EQ(info.stamp.time, 0x3000);
  // This change is not committed; Stat must show it at once, with just the read-only bit gone and
  // the stamp as before.
  Ok(again->SetReadOnly("/HELLO.TXT", false));
  Ok(again->Stat("/HELLO.TXT", &info));
  EXPECT_EQ(info.attributes, kArchive);
  EXPECT_EQ(info.stamp.time, now.time);
  const FsStats stats = again->Stats();
  EXPECT_EQ(stats.clusterBytes, 512u);
  EXPECT_EQ(stats.clusters, 64u);
}

TEST(FileSystem, ABrokenChainRefusesItsFileAndLeavesTheRestReadable) {
  FatVolumeBuilder b = SampleVolume();
  // The sample's chain runs 5, 9, 7. Pointing 9 back at 5 gives 5, 9, 5, 9 without an end, which
  // has to be noticed rather than followed.
  b.SetFat(9, 5);  // SPLIT.ROM loops
  MemoryStorage storage(b.bytes);
  auto fs = OpenFs(storage);
  FileHandle h = 0;
  EXPECT_EQ(fs->OpenFile("/GAMES/SPLIT.ROM", false, &h).kind, ErrorKind::Damaged);
  // The unlink is refused as well, since freeing the clusters would have to follow the same chain.
  EXPECT_EQ(fs->Unlink("/GAMES/SPLIT.ROM").kind, ErrorKind::Damaged);
  EXPECT_EQ(Read(*fs, "/HELLO.TXT"), Pattern(700, 1));
  std::vector<NodeInfo> entries;
  // Listing must not depend on the chains of the files in the folder: both entries still come
  // back.
  Ok(fs->ReadDirectory("/GAMES", &entries));
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(storage.outside, 0);
}

}  // namespace
}  // namespace velk::fat::testing
