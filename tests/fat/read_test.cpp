// Reading a volume: lookups, listings, file data, and what each costs.
#include <gtest/gtest.h>

#include "volume_fixture.h"

namespace velk::fat::testing {
namespace {

// Checks the read side of a volume against images built in memory: name lookup, folder listing,
// file data, recursive walks and the number of storage reads they take. Each case that needs a
// volume builds a fresh one, opens it over a MemoryStorage and works on it through the Volume, so
// no state passes between cases. Find turns a path into an Entry, and that Entry is what List,
// ReadFile and Walk take, so a lookup comes first. The storage's read counter shows which steps
// touched the medium.
TEST(Read, ListingSkipsLabelLongNamesDeletedAndDotEntries) {
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  Entry root, games;
  ASSERT_TRUE(volume->Find("/", &root).ok());
  EXPECT_TRUE(root.root);
  std::vector<Entry> entries;
  ASSERT_TRUE(volume->List(root, &entries).ok());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "HELLO.TXT");
  EXPECT_EQ(entries[0].path, "/HELLO.TXT");
  EXPECT_EQ(entries[0].size, 700u);
  EXPECT_EQ(entries[0].cluster, 2u);
  const DateTime t = DecodeStamp(entries[0].modified);
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 12);
  EXPECT_EQ(t.day, 24);
  EXPECT_EQ(t.hour, 10);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(entries[1].name, "EMPTY.DAT");
  // The fixture stores attributes 0x21 here: the read-only bit 0x01 plus the archive bit 0x20.
  EXPECT_TRUE(entries[1].IsReadOnly());
  EXPECT_EQ(entries[2].name, "GAMES");
  EXPECT_TRUE(entries[2].IsDirectory());
  ASSERT_TRUE(volume->Find("games", &games).ok());
  // The vector still holds the three root entries, so the count of 2 below also shows that List
  // replaces the contents rather than appending.
  ASSERT_TRUE(volume->List(games, &entries).ok());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "/GAMES/SPLIT.ROM");
  EXPECT_EQ(entries[1].name, "\xE5\x40.TXT");  // stored with 0x05 first
  // On disk a first byte of 0xE5 marks a deleted slot, so a name that really begins with 0xE5 is
  // stored with 0x05. The entry carries the translated byte.
  EXPECT_EQ(entries[1].stored[0], 0xE5);
}

TEST(Read, PathsInEveryFormFindTheSameEntry) {
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  for (const char* path : {"/GAMES/SPLIT.ROM", "games/split.rom", "\\Games\\Split.Rom",
                           "GAMES\\split.ROM", "/games/../GAMES/./split.rom", "//GAMES//SPLIT.ROM"}) {
    SCOPED_TRACE(path);
    Entry e;
    ASSERT_TRUE(volume->Find(path, &e).ok());
    EXPECT_EQ(e.path, "/GAMES/SPLIT.ROM");
    EXPECT_EQ(e.size, 1500u);
  }
  struct Row {
    const char* path;
    ErrorKind kind;
    // Text the message must contain. It names the component that stopped the lookup, so
    // "/HELLO.TXT/X" expects "/HELLO.TXT", the file that was used as a folder.
    const char* named;
  } rows[] = {
      {"/NOPE.TXT", ErrorKind::NotFound, "/NOPE.TXT"},
      {"/GAMES/NOPE", ErrorKind::NotFound, "/GAMES/NOPE"},
      {"/HELLO.TXT/X", ErrorKind::NotADirectory, "/HELLO.TXT"},
      // A path that ends in a separator names a folder.
      {"/HELLO.TXT/", ErrorKind::NotADirectory, "/HELLO.TXT: is a file"},
      {"/games/split.rom\\", ErrorKind::NotADirectory, "/GAMES/SPLIT.ROM: is a file"},
      {"/NOPE/", ErrorKind::NotFound, "/NOPE"},
      {"/OLD.TXT", ErrorKind::NotFound, "/OLD.TXT"},  // deleted
      {"/MSXDISK", ErrorKind::NotFound, "/MSXDISK"},  // the label
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    Entry e;
    Error err = volume->Find(r.path, &e);
    EXPECT_EQ(err.kind, r.kind);
    EXPECT_NE(err.message.find(r.named), std::string::npos) << err.message;
  }
}

// In Shift-JIS the lead byte 0x95 takes the next byte with it, so a following 0x5C is half a
// character and not a backslash. Testing only the last byte would get "/\x95\x5C" wrong; with one
// more backslash after it, the path does end in a separator.
TEST(Read, APathThatEndsInASeparatorNamesAFolder) {
  struct Row {
    const char* path;
    bool separator;
  } rows[] = {
      {"", false},          {"/", true},           {"/GAMES", false},
      {"/GAMES/", true},    {"GAMES\\", true},     {"/\x95\x5C", false},  // a trail byte 5C
      {"/\x95\x5C\\", true}, {"/\x95\x5C/", true},  {"/\x95", false},     // a lead byte alone
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(EndsInSeparator(r.path), r.separator);
  }
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  for (const char* path : {"/GAMES/", "games\\", "/GAMES//"}) {
    SCOPED_TRACE(path);
    Entry e;
    ASSERT_TRUE(volume->Find(path, &e).ok());
    EXPECT_EQ(e.path, "/GAMES");
  }
}

TEST(Read, FileDataInOrderAcrossFragmentsAndContiguousRunsInOneRead) {
  FatVolumeBuilder b = SampleVolume();
  // A 20-cluster contiguous file at 20..39.
  std::vector<std::uint32_t> run;
  for (std::uint32_t c = 20; c < 40; ++c) run.push_back(c);
  // Slot 6 is the first root slot that SampleVolume leaves unused. The size, 10,235 bytes, stops 5
  // bytes short of 20 full clusters, so the read must trim the last one.
  b.PutEntry(0, 6, {"BIG     BIN", 0x20, 20 * 512 - 5, 20});
  b.FillFile(run, Pattern(20 * 512 - 5, 3));
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  Error err;
  EXPECT_EQ(ReadAll(*volume, "/HELLO.TXT", &err), Pattern(700, 1));
  EXPECT_TRUE(err.ok()) << err.message;
  EXPECT_EQ(ReadAll(*volume, "/GAMES/SPLIT.ROM", &err), Pattern(1500, 2));
  EXPECT_TRUE(err.ok()) << err.message;
  EXPECT_TRUE(ReadAll(*volume, "/EMPTY.DAT", &err).empty());
  EXPECT_TRUE(err.ok()) << err.message;
  Entry big;
  ASSERT_TRUE(volume->Find("/BIG.BIN", &big).ok());
  // Taken after Find, so that any folder read is already counted and the difference below covers
  // file data alone.
  const int before = storage.reads;
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(volume
                  ->ReadFile(big,
                             [&](const std::uint8_t* p, std::uint32_t n) {
                               got.insert(got.end(), p, p + n);
                               return true;
                             })
                  .ok());
  EXPECT_EQ(got, Pattern(20 * 512 - 5, 3));
  EXPECT_EQ(storage.reads - before, 1) << "a contiguous file in one read";
  // A sink that stops the copy.
  Error stopped = volume->ReadFile(big, [](const std::uint8_t*, std::uint32_t) { return false; });
  EXPECT_EQ(stopped.kind, ErrorKind::Sink);
}

TEST(Read, TheFatAndEachFolderAreReadOncePerCommand) {
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  // Opening does not read the second FAT copy.
  EXPECT_EQ(storage.reads, 2);  // the boot sector and the first FAT
  Entry e;
  ASSERT_TRUE(volume->Find("/GAMES/SPLIT.ROM", &e).ok());
  EXPECT_EQ(storage.reads, 4);  // the root, then GAMES
  // Both folders are in memory by now, so these two lookups add no reads.
  ASSERT_TRUE(volume->Find("/games/\xE5\x40.txt", &e).ok());
  ASSERT_TRUE(volume->Find("/HELLO.TXT", &e).ok());
  EXPECT_EQ(storage.reads, 4);
  // Clusters 2, 3, 4, 5, 7 and 9 are in use. Cluster 6, named by the deleted entry, counts as
  // free.
  EXPECT_EQ(volume->FreeClusters(), 64u - 6u);
  EXPECT_EQ(volume->FreeBytes(), (64u - 6u) * 512u);
}

TEST(Read, AWalkReportsEveryEntryWithItsChain) {
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  Entry root;
  ASSERT_TRUE(volume->Find("/", &root).ok());
  // One string per step: depth, path, then the cluster numbers in chain order.
  std::vector<std::string> seen;
  ASSERT_TRUE(volume
                  ->Walk(root,
                         [&](const WalkStep& s) {
                           std::string chain;
                           for (std::uint32_t c : s.chain) chain += " " + std::to_string(c);
                           seen.push_back(std::to_string(s.depth) + " " + s.entry.path + chain);
                           return true;
                         })
                  .ok());
  // A folder comes before its contents, the root itself is not reported, and its direct children
  // have depth 0. An empty file has an empty chain, and 5 9 7 follows the FAT links rather than
  // ascending numbers.
  const std::vector<std::string> expected = {"0 /HELLO.TXT 2 3", "0 /EMPTY.DAT", "0 /GAMES 4",
                                             "1 /GAMES/SPLIT.ROM 5 9 7", "1 /GAMES/\xE5\x40.TXT"};
  EXPECT_EQ(seen, expected);
}

TEST(Read, OpenMsxDotDotClustersDoNotMakeADiskUnreadable) {
  // SUB lies in GAMES, whose cluster is 4, so only 4 is the true parent. The others are a reserved
  // or out-of-range number, or, for 60, a cluster that is in range but free.
  for (std::uint32_t dotdot : {0xFFFEu, 0xFFFBu, 1u, 4u, 60u}) {
    SCOPED_TRACE(dotdot);
    FatVolumeBuilder b = SampleVolume();
    b.MakeFolder(4, 4, "SUB        ", 10, dotdot);
    b.PutEntry(10, 2, {"IN      TXT", 0x20, 3, 11});
    b.FillFile({11}, {'a', 'b', 'c'});
    MemoryStorage storage(b.bytes);
    auto volume = OpenOk(storage);
    Error err;
    auto files = AllFiles(*volume, &err);
    ASSERT_TRUE(err.ok()) << err.message;
    // Indexing the map creates an empty value for a missing path, so a file the walk did not
    // report fails here as well.
    EXPECT_EQ(files["/GAMES/SUB/IN.TXT"], (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    Entry e;
    // Going up through ".." has to reach GAMES whatever number is stored; following 60, for
    // example, would land in a free cluster.
    ASSERT_TRUE(volume->Find("/GAMES/SUB/../SUB/IN.TXT", &e).ok());
    PutItem item;
    item.path = "/GAMES/SUB/NEW.TXT";
    item.size = 3;
    // From keeps a reference to this vector, not a copy, so it must outlive the Put call.
    std::vector<std::uint8_t> data = {'x', 'y', 'z'};
    item.source = From(data);
    err = volume->Put({item}, {});
    ASSERT_TRUE(err.ok()) << err.message;
  }
}

}  // namespace
}  // namespace velk::fat::testing
