// put, mkdir and rm: what they leave, what they refuse (with the image
// unchanged byte for byte), the FAT copies and the dirty flag.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "volume_fixture.h"

namespace velk::fat::testing {
namespace {

// Every FAT copy the same as the first.
void ExpectCopiesEqual(const FatVolumeBuilder& b, std::uint32_t copies) {
  // Covers the whole length of a FAT, including sectors beyond the last entry, which a repair has
  // to make equal as well.
  const std::size_t n = b.SectorsPerFat() * 512u;
  for (std::uint32_t copy = 1; copy < copies; ++copy)
    EXPECT_TRUE(std::equal(b.bytes.begin() + b.FatOffset(0), b.bytes.begin() + b.FatOffset(0) + n,
                           b.bytes.begin() + b.FatOffset(copy)))
        << "FAT copy " << copy + 1;
}

// Fills every free cluster with 0xAA, as old data left on a disk.
void Litter(FatVolumeBuilder& b, std::uint32_t from, std::uint32_t to) {
  // Both ends are included. The caller must pass free clusters only, as everything in the range is
  // overwritten. 0xAA is neither an end mark nor a deleted mark, so a folder cluster that was not
  // zeroed would show false entries.
  for (std::uint32_t c = from; c <= to; ++c)
    std::fill(b.bytes.begin() + b.ClusterOffset(c), b.bytes.begin() + b.ClusterOffset(c) + b.ClusterBytes(), 0xAA);
}

TEST(Write, FilesAndFoldersReadBackFromAFreshOpen) {
  FatVolumeBuilder b = SampleVolume();
  Litter(b, 10, 65);
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  const auto big = Pattern(5000, 7), one = Pattern(512, 8), oneMore = Pattern(513, 9);
  const std::vector<std::uint8_t> none;
  std::vector<PutItem> items = {File("/big.bin", big), Folder("/NEW"), File("/new/one.dat", one),
                                Folder("new/deeper"), File("NEW\\DEEPER\\ONEMORE", oneMore),
                                File("/GAMES/ZERO", none), File("/\x8A\xBF\x8E\x9A.txt", one),
                                // 表 ends in 0x5C, which is not a separator here
                                File("games\\\x95\x5C.txt", big)};
  PlanCost cost;
  Error err = volume->Put(items, {}, &cost);
  ASSERT_TRUE(err.ok()) << err.message;
  EXPECT_EQ(cost.clustersNeeded, 10u + 1 + 1 + 1 + 2 + 0 + 1 + 10);
  EXPECT_EQ(storage.flushes, 3) << "one after each phase: data, FAT copies, entries";

  MemoryStorage again(b.bytes);
  auto reopened = OpenOk(again);
  auto files = AllFiles(*reopened, &err);
  ASSERT_TRUE(err.ok()) << err.message;
  EXPECT_EQ(files["/BIG.BIN"], big);
  EXPECT_EQ(files["/NEW/ONE.DAT"], one);
  EXPECT_EQ(files["/NEW/DEEPER/ONEMORE"], oneMore);
  EXPECT_EQ(files.count("/GAMES/ZERO"), 1u);
  EXPECT_EQ(files["/\x8A\xBF\x8E\x9A.TXT"], one);
  EXPECT_EQ(files["/HELLO.TXT"], Pattern(700, 1));
  EXPECT_EQ(files["/GAMES/SPLIT.ROM"], Pattern(1500, 2));
  EXPECT_EQ(files["/GAMES/\x95\x5C.TXT"], big);
  EXPECT_EQ(files.size(), 13u);  // 5 files and folders there before, 8 made
  ExpectCopiesEqual(b, 2);

  // "." and "..": ".." holds 0 under the root, the parent's cluster deeper.
  Entry made, deeper;
  ASSERT_TRUE(reopened->Find("/NEW", &made).ok());
  ASSERT_TRUE(reopened->Find("/NEW/DEEPER", &deeper).ok());
  auto dotdot = [&](const Entry& e) {
    const std::uint8_t* p = b.bytes.data() + b.ClusterOffset(e.cluster);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 11), ".          ");
    EXPECT_EQ(p[26] | (p[27] << 8), static_cast<int>(e.cluster));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 32), 11), "..         ");
    EXPECT_EQ(p[32 + 11], 0x10);
    EXPECT_EQ(p[511], 0) << "the rest of the folder's cluster is zero";
    return p[32 + 26] | (p[32 + 27] << 8);
  };
  EXPECT_EQ(dotdot(made), 0);
  EXPECT_EQ(dotdot(deeper), static_cast<int>(made.cluster));
  Entry bigEntry;
  ASSERT_TRUE(reopened->Find("/BIG.BIN", &bigEntry).ok());
  EXPECT_EQ(bigEntry.attributes, kArchive);
  EXPECT_EQ(bigEntry.modified.date, 0x5D98);
  EXPECT_EQ(bigEntry.modified.time, 0x53C0);
  // A trailing separator names a folder, never this file.
  EXPECT_EQ(reopened->Remove({"/games/\x95\x5C.TXT/"}, false).kind, ErrorKind::NotADirectory);
  ASSERT_TRUE(reopened->Remove({"/games/\x95\x5C.TXT"}, false).ok());
  Entry gone;
  EXPECT_EQ(reopened->Find("/GAMES/\x95\x5C.TXT", &gone).kind, ErrorKind::NotFound);
  EXPECT_TRUE(reopened->Find("/GAMES/SPLIT.ROM", &gone).ok());
}

TEST(Write, DataGoesOutInOneWriteForAContiguousRun) {
  FatVolumeBuilder b = SampleVolume();
  // Free holes of 1 and 2 clusters before the run of 10 that fits.
  b.SetFat(10, b.End());
  b.SetFat(13, b.End());
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  const auto data = Pattern(4000, 3);  // 8 clusters
  PlanCost cost;
  ASSERT_TRUE(volume->CheckPut({File("/RUN.BIN", data)}, {}, &cost).ok());
  EXPECT_EQ(cost.clustersNeeded, 8u);
  EXPECT_EQ(cost.clustersFree, 64u - 8u);
  EXPECT_EQ(storage.writes, 0) << "a check writes nothing";
  Error err = volume->Put({File("/RUN.BIN", data)}, {});
  ASSERT_TRUE(err.ok()) << err.message;
  // Data, the FAT sector in each of 2 copies, the root sector; a flush
  // after the data and after the FATs, none between the copies.
  ASSERT_EQ(storage.writeLog.size(), 4u);
  EXPECT_EQ(storage.writeLog[0].at, b.ClusterOffset(14));
  EXPECT_EQ(storage.writeLog[0].n, 8u * 512);
  EXPECT_EQ(storage.writeLog[1].at, b.FatOffset(0));
  EXPECT_EQ(storage.writeLog[2].at, b.FatOffset(1));
  EXPECT_EQ(storage.writeLog[3].at, b.RootOffset());
  const int flushesBefore[] = {0, 1, 1, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(storage.writeLog[i].flushesBefore, flushesBefore[i]) << "write " << i;
  EXPECT_EQ(storage.flushes, 3);
}

TEST(Write, AManyFilePutWritesAllDataThenEachFatSectorThenEachFolderSectorOnce) {
  // Root of 64 entries (4 sectors); HELLO.TXT (clusters 2-3) replaced, then
  // 20 new files: data joined across files, one pass over each FAT copy,
  // each root sector once, and the old chain freed only after the entries;
  // a flush between each two phases (none between the FAT copies).
  FatLayout layout;
  layout.rootEntries = 64;
  FatVolumeBuilder b = SampleVolume(layout);
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  const auto replacement = Pattern(900, 40);
  std::vector<PutItem> items{File("/HELLO.TXT", replacement)};
  std::vector<std::vector<std::uint8_t>> data;
  for (int i = 0; i < 20; ++i) data.push_back(Pattern(100 + 37 * i, 41 + i));
  for (int i = 0; i < 20; ++i) items.push_back(File("/N" + std::to_string(i), data[i]));
  const std::uint32_t freeBefore = volume->FreeClusters();
  Error err = volume->Put(items, {true});
  ASSERT_TRUE(err.ok()) << err.message;

  enum Phase { Data, Fat1, Fat2, Root, FreeFat1, FreeFat2 };
  const char* names[] = {"data", "FAT 1", "FAT 2", "root", "FAT 1 (freed)", "FAT 2 (freed)"};
  int phase = Data;
  std::set<std::uint64_t> rootSectors;
  int dataWrites = 0;
  for (std::size_t i = 0; i < storage.writeLog.size(); ++i) {
    const auto& w = storage.writeLog[i];
    int is;
    if (w.at >= b.ClusterOffset(2)) is = Data;
    else if (w.at >= b.RootOffset()) is = Root;
    else if (w.at >= b.FatOffset(1)) is = phase >= Root ? FreeFat2 : Fat2;
    else is = phase >= Root ? FreeFat1 : Fat1;
    SCOPED_TRACE("write " + std::to_string(i) + " (" + names[is] + ") after " + names[phase]);
    EXPECT_TRUE(is > phase || (is == phase && (is == Data || is == Root))) << "out of order";
    // The phase a flush ends: data, the FATs, the root, the frees.
    const int barrier = is == Data ? 0 : is <= Fat2 ? 1 : is == Root ? 2 : 3;
    EXPECT_EQ(w.flushesBefore, barrier) << "not after the flush that ends the phase before";
    phase = std::max(phase, is);
    if (is == Data) {
      ++dataWrites;
      // The old chain is still HELLO.TXT's until its entry is rewritten.
      for (std::uint32_t c : {2u, 3u}) {
        EXPECT_FALSE(w.at < b.ClusterOffset(c) + 512 && b.ClusterOffset(c) < w.at + w.n)
            << "cluster " << c << " of the replaced chain written over";
      }
    }
    if (is == Root) {
      EXPECT_TRUE(rootSectors.insert(w.at).second) << "root sector written twice";
    }
  }
  EXPECT_EQ(phase, FreeFat2) << "the replaced chain was freed";
  EXPECT_LT(dataWrites, 21) << "no data joined across files";
  EXPECT_EQ(storage.flushes, 4);

  MemoryStorage again(b.bytes);
  auto reopened = OpenOk(again);
  auto files = AllFiles(*reopened, &err);
  ASSERT_TRUE(err.ok()) << err.message;
  EXPECT_EQ(files["/HELLO.TXT"], replacement);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(files["/N" + std::to_string(i)], data[i]) << "N" << i;
  // 2 clusters for HELLO.TXT, 12 files of 1 and 8 of 2; its old 2 free again.
  EXPECT_EQ(reopened->FreeClusters(), freeBefore - 30u + 2u);
  ExpectCopiesEqual(b, 2);
}

// GAMES has one cluster of 16 slots, 4 of them taken, so 30 new files make it grow twice within
// one command.
TEST(Write, AFullSubfolderGrowsByAZeroedCluster) {
  FatVolumeBuilder b = SampleVolume();
  // Leaves old bytes in the free clusters, so that growth without clearing shows up in the listing
  // below.
  Litter(b, 10, 65);
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  std::vector<PutItem> items;
  std::vector<std::vector<std::uint8_t>> data;
  for (int i = 0; i < 30; ++i) data.push_back(Pattern(10 + i, 100 + i));
  for (int i = 0; i < 30; ++i) items.push_back(File("/GAMES/F" + std::to_string(i), data[i]));
  Error err = volume->Put(items, {});
  ASSERT_TRUE(err.ok()) << err.message;
  MemoryStorage again(b.bytes);
  auto reopened = OpenOk(again);
  auto files = AllFiles(*reopened, &err);
  ASSERT_TRUE(err.ok()) << err.message;
  for (int i = 0; i < 30; ++i) EXPECT_EQ(files["/GAMES/F" + std::to_string(i)], data[i]) << i;
  Entry games;
  ASSERT_TRUE(reopened->Find("/GAMES", &games).ok());
  std::vector<std::uint32_t> chain;
  ASSERT_TRUE(reopened->Chain(games.cluster, "/GAMES", &chain).ok());
  EXPECT_EQ(chain.size(), 3u);  // 4 + 30 entries, 16 a cluster
  std::vector<Entry> listed;
  ASSERT_TRUE(reopened->List(games, &listed).ok());
  // 34 slots are used and two of them are "." and "..", which are not listed. The 14 slots left in
  // the third cluster must read as free.
  EXPECT_EQ(listed.size(), 32u) << "no litter read as entries";
}

TEST(Write, NewClustersHoldNothingButWhatWasPut) {
  // Every free cluster full of old entries of a file: a byte of them left in
  // a new folder's cluster shows as an entry, in a file's last cluster it
  // leaks old data past the file's end. Clusters of 2 sectors, so that a
  // folder's sector written with its entry does not hide the cluster's other.
  struct Row {
    const char* row;
    std::function<Error(Volume&)> act;
    const char* path;         // the file or folder whose last cluster is looked at
    std::uint32_t usedBytes;  // bytes of that cluster that the command filled
    std::size_t entries;      // a folder's listed entries after; unused for a file
  } rows[] = {
      // Each time a file first, so that the buffer its data went through is
      // not fresh (a fresh one is zeros, which would hide the fault).
      {"a file's last cluster past its end",
       [](Volume& v) {
         static const auto before = Pattern(3000, 9), data = Pattern(700, 3);
         return v.Put({File("/BEFORE.BIN", before), File("/T.BIN", data)}, {});
       },
       "/T.BIN", 700, 0},
      {"a new folder's cluster past its dot entries",
       [](Volume& v) { return v.MakeDirectories({"/D"}, {}); }, "/D", 64, 0},
      {"a folder's new cluster past the entry that made it grow",
       [](Volume& v) {
         // Empty files after it, so that the folder's cluster comes next.
         static const auto before = Pattern(3000, 9);
         static const std::vector<std::uint8_t> none;
         std::vector<PutItem> items{File("/BEFORE.BIN", before)};
         for (int i = 0; i < 29; ++i) items.push_back(File("/GAMES/G" + std::to_string(i), none));
         return v.Put(items, {});
       },
       "/GAMES", 32, 2 + 29},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    FatLayout layout;
    layout.sectorsPerCluster = 2;
    FatVolumeBuilder b = SampleVolume(layout);
    for (std::uint32_t c = 10; c <= 65; ++c)
      for (std::uint32_t o = 0; o < b.ClusterBytes(); o += 32) {
        std::uint8_t* p = b.bytes.data() + b.ClusterOffset(c) + o;
        std::memcpy(p, "OLD     BIN", 11);
        p[11] = 0x20;
      }
    MemoryStorage storage(b.bytes);
    auto volume = OpenOk(storage);
    const Error err = r.act(*volume);
    ASSERT_TRUE(err.ok()) << err.message;
    MemoryStorage again(b.bytes);
    auto reopened = OpenOk(again);
    Entry entry;
    ASSERT_TRUE(reopened->Find(r.path, &entry).ok());
    std::vector<std::uint32_t> chain;
    ASSERT_TRUE(reopened->Chain(entry.cluster, r.path, &chain).ok());
    const std::uint64_t last = b.ClusterOffset(chain.back());
    for (std::uint32_t o = r.usedBytes; o < b.ClusterBytes(); ++o)
      ASSERT_EQ(b.bytes[last + o], 0) << "byte " << o << " of cluster " << chain.back();
    if (entry.IsDirectory()) {
      std::vector<Entry> listed;
      ASSERT_TRUE(reopened->List(entry, &listed).ok());
      EXPECT_EQ(listed.size(), r.entries);
    }
  }
}

TEST(Write, DeletedSlotsAreTakenBeforeTheFolderGrowsOrTheRootIsFull) {
  // The root: 16 entries, 5 in use and a deleted one (index 3) among them.
  {
    FatVolumeBuilder b = SampleVolume();
    MemoryStorage storage(b.bytes);
    auto volume = OpenOk(storage);
    static const auto data = Pattern(3, 1);
    std::vector<PutItem> items;
    for (int i = 0; i < 11; ++i) items.push_back(File("/R" + std::to_string(i), data));
    const Error err = volume->Put(items, {});
    ASSERT_TRUE(err.ok()) << "11 free slots, the deleted one among them: " << err.message;
    Entry first;
    ASSERT_TRUE(volume->Find("/R0", &first).ok());
    EXPECT_EQ(first.position, b.RootOffset() + 3 * 32) << "the deleted slot first";
    EXPECT_EQ(volume->Put({File("/R11", Pattern(3, 11))}, {}).kind, ErrorKind::NoRoom);
  }
  // A folder of one cluster (16 entries): a removed file's slot is taken
  // before the folder grows.
  {
    FatVolumeBuilder b = SampleVolume();
    MemoryStorage storage(b.bytes);
    auto volume = OpenOk(storage);
    ASSERT_TRUE(volume->Remove({"/GAMES/SPLIT.ROM"}, false).ok());
    static const auto data = Pattern(3, 1);
    std::vector<PutItem> items;
    for (int i = 0; i < 13; ++i) items.push_back(File("/GAMES/G" + std::to_string(i), data));
    ASSERT_TRUE(volume->Put(items, {}).ok());
    MemoryStorage again(b.bytes);
    auto reopened = OpenOk(again);
    Entry games;
    ASSERT_TRUE(reopened->Find("/GAMES", &games).ok());
    std::vector<std::uint32_t> chain;
    ASSERT_TRUE(reopened->Chain(games.cluster, "/GAMES", &chain).ok());
    EXPECT_EQ(chain.size(), 1u) << "grew though a slot was free";
  }
}

TEST(Write, WhatLiesPastTheEndOfAFolderNeverShowsAsEntries) {
  // Old entries after the end mark (first byte 0), one right after it in the
  // same sector, one at the start of the next sector.
  struct Row {
    const char* row;
    std::uint32_t endAt;  // the index of the end mark in GAMES (16 entries a cluster)
  } rows[] = {{"next entry in the same sector", 4}, {"next entry in the next sector", 15}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    FatLayout layout;
    // Two sectors give a folder cluster 32 slots. Slot 15 is the last of the first sector and slot
    // 16 the first of the second, so the two rows fall on either side of that boundary.
    layout.sectorsPerCluster = 2;
    FatVolumeBuilder b(layout);
    b.MakeFolder(0, 0, "GAMES      ", 2, 0);
    // Slot endAt is skipped by both loops and stays zero, which is what ends the folder. Slots 0
    // and 1 belong to "." and "..".
    for (std::uint32_t i = 2; i < r.endAt; ++i)
      b.PutEntry(2, i, {"KEEP       ", 0x20, 0, 0});
    for (std::uint32_t i = r.endAt + 1; i < 32; ++i)
      b.PutEntry(2, i, {"GHOST      ", 0x10, 0, 7});  // old bytes, free by the mark
    MemoryStorage storage(b.bytes);
    auto volume = OpenOk(storage);
    const auto data = Pattern(100, 1);
    // NEW takes the slot of the end mark, so the slot after it has to become the new mark. With
    // endAt 15 that slot is in the next sector, which then must be written too; otherwise the
    // GHOST entries come to life.
    ASSERT_TRUE(volume->Put({File("/GAMES/NEW", data)}, {}).ok());
    MemoryStorage again(b.bytes);
    auto reopened = OpenOk(again);
    Entry games;
    ASSERT_TRUE(reopened->Find("/GAMES", &games).ok());
    std::vector<Entry> listed;
    ASSERT_TRUE(reopened->List(games, &listed).ok());
    // The KEEP entries plus NEW: 3 when the mark was at 4, and 14 when it was at 15.
    ASSERT_EQ(listed.size(), r.endAt - 2 + 1);
    EXPECT_EQ(listed.back().name, "NEW");
  }
}

// One command that must be refused. prepare changes the sample volume first and may be null; act
// runs the command; kind and says are the error it has to return and a part of its message.
struct RefusalCase {
  const char* row;
  std::function<void(FatVolumeBuilder&)> prepare;
  std::function<Error(Volume&)> act;
  ErrorKind kind;
  const char* says;
};

TEST(Write, RefusalsLeaveTheImageUnchangedByteForByte) {
  static const auto small = Pattern(100, 1);
  static const auto huge = Pattern(60 * 512, 2);  // more than the 58 free clusters
  const RefusalCase cases[] = {
      {"exists without replace", nullptr, [](Volume& v) { return v.Put({File("/hello.txt", small)}, {}); },
       ErrorKind::Exists, "/HELLO.TXT: exists"},
      {"volume full", nullptr, [](Volume& v) { return v.Put({File("/BIG", huge)}, {}); }, ErrorKind::NoRoom,
       "30720 bytes needed, 29696 free"},
      {"full after the first of two", nullptr,
       [](Volume& v) { return v.Put({File("/A", Pattern(29 * 512, 4)), File("/B", Pattern(30 * 512, 5))}, {}); },
       ErrorKind::NoRoom, "30208 bytes needed, 29696 free"},
      {"root directory full",
       [](FatVolumeBuilder& b) {
         // The deleted entry's slot too.
         for (std::uint32_t i : {3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) b.PutEntry(0, i, {"FILLER     ", 0x20});
       },
       [](Volume& v) { return v.Put({File("/ONEMORE", small)}, {}); }, ErrorKind::NoRoom,
       "root directory is full (16 entries)"},
      {"a bad name among good ones", nullptr,
       [](Volume& v) { return v.Put({File("/A.TXT", small), File("/GAMES/too long name.txt", small)}, {}); },
       ErrorKind::BadName, "/GAMES/too long name.txt"},
      {"target folder missing", nullptr, [](Volume& v) { return v.Put({File("/NOPE/A", small)}, {}); },
       ErrorKind::NotFound, "/NOPE: not found"},
      {"target folder is a file", nullptr, [](Volume& v) { return v.Put({File("/HELLO.TXT/A", small)}, {}); },
       ErrorKind::NotADirectory, "/HELLO.TXT"},
      {"a file over a folder", nullptr, [](Volume& v) { return v.Put({File("/GAMES", small)}, {true}); },
       ErrorKind::IsADirectory, "/GAMES: is a folder"},
      {"a folder over a file", nullptr, [](Volume& v) { return v.Put({Folder("/HELLO.TXT")}, {true}); },
       ErrorKind::Exists, "/HELLO.TXT: exists"},
      {"replacing a read-only file", nullptr, [](Volume& v) { return v.Put({File("/EMPTY.DAT", small)}, {true}); },
       ErrorKind::ReadOnly, "/EMPTY.DAT: is read-only"},
      {"two sources, one stored name", nullptr,
       [](Volume& v) { return v.Put({File("/a.txt", small), File("/A.TXT", small)}, {true}); },
       ErrorKind::Exists, "/A.TXT: two of the sources"},
      {"4 GiB", nullptr,
       [](Volume& v) {
         PutItem item = File("/HUGE", small);
         item.size = 0x100000000ull;
         return v.Put({item}, {});
       },
       ErrorKind::TooLarge, "/HUGE"},
      {"mkdir of an existing folder", nullptr, [](Volume& v) { return v.MakeDirectories({"/games"}, {}); },
       ErrorKind::Exists, "/GAMES: exists"},
      {"mkdir without its parent", nullptr, [](Volume& v) { return v.MakeDirectories({"/A/B", "/A"}, {}); },
       ErrorKind::NotFound, "/A: not found"},
      {"rm of the root", nullptr, [](Volume& v) { return v.Remove({"/"}, true); }, ErrorKind::Invalid, "root"},
      {"rm of a folder without recursion", nullptr, [](Volume& v) { return v.Remove({"/GAMES"}, false); },
       ErrorKind::IsADirectory, "/GAMES: is a folder"},
      {"rm of a read-only file", nullptr, [](Volume& v) { return v.Remove({"/HELLO.TXT", "/EMPTY.DAT"}, false); },
       ErrorKind::ReadOnly, "/EMPTY.DAT: is read-only"},
      {"rm of a folder holding a read-only file",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 4, {"LOCKED     ", 0x21}); },
       [](Volume& v) { return v.Remove({"/GAMES"}, true); }, ErrorKind::ReadOnly, "/GAMES/LOCKED: is read-only"},
      {"rm of a missing file after a good one", nullptr,
       [](Volume& v) { return v.Remove({"/HELLO.TXT", "/GONE"}, false); }, ErrorKind::NotFound, "/GONE"},
      {"rm of a file named as a folder", nullptr,
       [](Volume& v) { return v.Remove({"/HELLO.TXT/"}, false); }, ErrorKind::NotADirectory,
       "/HELLO.TXT: is a file"},
      {"a file put under a name that ends in a separator", nullptr,
       [](Volume& v) { return v.Put({File("/NEW/", small)}, {}); }, ErrorKind::NotADirectory,
       "/NEW/: names a folder"},
      {"a file put over a file named as a folder", nullptr,
       [](Volume& v) { return v.Put({File("/HELLO.TXT/", small)}, {true}); },
       ErrorKind::NotADirectory, "/HELLO.TXT/: names a folder"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.row);
    FatVolumeBuilder b = SampleVolume();
    if (c.prepare) c.prepare(b);
    const std::vector<std::uint8_t> before = b.bytes;
    MemoryStorage storage(b.bytes);
    auto volume = OpenOk(storage);
    Error err = c.act(*volume);
    EXPECT_EQ(err.kind, c.kind) << err.message;
    EXPECT_NE(err.message.find(c.says), std::string::npos) << err.message;
    EXPECT_EQ(storage.writes, 0);
    EXPECT_TRUE(b.bytes == before);
  }
}

// On FAT12 the link value 0xFF7 means a bad cluster and higher ones the end of a chain. A cluster
// with such a number cannot be linked to, so it must not be handed out even when its own entry
// says free.
TEST(Write, AFat12VolumeWhoseOnlyFreeClustersAre0xFF7AndAboveIsFull) {
  FatLayout layout;
  layout.clusters = 4093;  // numbers 2 .. 0xFFE, FAT12 by the rule
  FatVolumeBuilder b(layout);
  // Leaves 0xFF7 to 0xFFE, eight clusters, with free entries.
  for (std::uint32_t c = 2; c <= 0xFF6; ++c) b.SetFat(c, b.End());  // all taken below 0xFF7
  const std::vector<std::uint8_t> before = b.bytes;
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  EXPECT_EQ(volume->type().type, FatType::Fat12);
  // Zero despite those eight, so the free count and the allocator agree on what can be used.
  EXPECT_EQ(volume->FreeClusters(), 0u);
  Error err = volume->Put({File("/A", Pattern(1, 1))}, {});
  EXPECT_EQ(err.kind, ErrorKind::NoRoom) << err.message;
  // A single byte still needs a full cluster.
  EXPECT_NE(err.message.find("512 bytes needed, 0 free"), std::string::npos) << err.message;
  EXPECT_TRUE(b.bytes == before);
  // With 0xFF6 free the file goes there and nowhere higher.
  b.SetFat(0xFF6, 0);
  // Needs a new volume, because the first one read its FAT before 0xFF6 was freed.
  MemoryStorage again(b.bytes);
  auto reopened = OpenOk(again);
  ASSERT_TRUE(reopened->Put({File("/A", Pattern(1, 1))}, {}).ok());
  Entry a;
  ASSERT_TRUE(reopened->Find("/A", &a).ok());
  EXPECT_EQ(a.cluster, 0xFF6u);
}

TEST(Write, Fat16VolumeEntriesAreSixteenBits) {
  FatLayout layout;
  layout.clusters = 4200;
  layout.fat16Sized = true;
  layout.fsText = "FAT16   ";
  FatVolumeBuilder b(layout);
  b.SetFat(2, b.End());
  // Together with the line above this takes clusters 2 to 4099, so the new file must land at 4100
  // and its position in the FAT is known.
  for (std::uint32_t c = 3; c < 4100; ++c) b.SetFat(c, b.End());
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  ASSERT_EQ(volume->type().type, FatType::Fat16);
  const auto data = Pattern(3 * 512, 5);
  ASSERT_TRUE(volume->Put({File("/F16.BIN", data)}, {}).ok());
  const std::uint8_t* fat = b.bytes.data() + b.FatOffset(0);
  // A 16-bit entry sits at twice its cluster number, here byte 8,200, low byte first. Packed as 12
  // bits it would be at byte 6,150. The chain runs 4100-4101-4102 and ends in 0xFFFF.
  EXPECT_EQ(fat[4100 * 2] | (fat[4100 * 2 + 1] << 8), 4101);
  EXPECT_EQ(fat[4102 * 2] | (fat[4102 * 2 + 1] << 8), 0xFFFF);
  MemoryStorage again(b.bytes);
  auto reopened = OpenOk(again);
  Error err;
  EXPECT_EQ(ReadAll(*reopened, "/F16.BIN", &err), data);
  EXPECT_TRUE(err.ok()) << err.message;
}

TEST(Write, ReplaceGivesTheNewChainThenFreesTheOld) {
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  const std::uint32_t freeBefore = volume->FreeClusters();
  const auto data = Pattern(1200, 11);  // 3 clusters for the old 2
  Error err = volume->Put({File("/HELLO.TXT", data)}, {true});
  ASSERT_TRUE(err.ok()) << err.message;
  // Three clusters taken and two given back. Checked here on the volume in memory and again below
  // after a fresh open, so both views must match.
  EXPECT_EQ(volume->FreeClusters(), freeBefore - 1);
  MemoryStorage again(b.bytes);
  auto reopened = OpenOk(again);
  EXPECT_EQ(ReadAll(*reopened, "/hello.txt", &err), data);
  Entry e;
  ASSERT_TRUE(reopened->Find("/HELLO.TXT", &e).ok());
  // The old chain stays in use until the entry points at the new one, so the new data cannot reuse
  // cluster 2.
  EXPECT_NE(e.cluster, 2u) << "the new chain is not the old one";
  EXPECT_EQ(reopened->FreeClusters(), freeBefore - 1);
  std::vector<Entry> root;
  Entry r;
  ASSERT_TRUE(reopened->Find("/", &r).ok());
  ASSERT_TRUE(reopened->List(r, &root).ok());
  // Still three entries: the old slot was rewritten, with no second HELLO.TXT beside it.
  EXPECT_EQ(root.size(), 3u) << "replaced in place";
}

TEST(Write, RemoveFreesFilesAndWholeFolders) {
  FatVolumeBuilder b = SampleVolume();
  b.MakeFolder(4, 4, "SUB        ", 10, 4);
  b.PutEntry(10, 2, {"IN      TXT", 0x20, 600, 11});
  b.FillFile({11, 12}, Pattern(600, 4));
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  const std::uint32_t freeBefore = volume->FreeClusters();
  Error err = volume->Remove({"/hello.txt", "/GAMES/SUB/IN.TXT", "/games"}, true);
  ASSERT_TRUE(err.ok()) << err.message;
  // The entries, a flush, the clusters freed in the FAT, a flush.
  EXPECT_EQ(storage.flushes, 2);
  for (const auto& w : storage.writeLog)
    EXPECT_EQ(w.flushesBefore, w.at < b.RootOffset() ? 1 : 0) << "write at " << w.at;
  MemoryStorage again(b.bytes);
  auto reopened = OpenOk(again);
  EXPECT_EQ(reopened->FreeClusters(), freeBefore + 2 + 1 + 3 + 1 + 2);
  auto files = AllFiles(*reopened, &err);
  ASSERT_TRUE(err.ok()) << err.message;
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.count("/EMPTY.DAT"), 1u);
  ExpectCopiesEqual(b, 2);
}

// One way a disk can arrive with FAT copies that differ. form picks the boot sector layout, flag
// sets the dirty byte, and blankSecond zeroes the second FAT instead of changing one entry in it.
struct CopiesCase {
  const char* row;
  FatLayout::Form form;
  bool flag;
  bool blankSecond;  // openMSX leaves its second FAT blank
};

TEST(Write, DifferingFatCopiesTakeTheFirstAndTheDirtyFlagIsCleared) {
  const CopiesCase cases[] = {
      {"MSX-DOS 2.20 form, flag set", FatLayout::Form::VolId, true, false},
      {"extended block, flag set", FatLayout::Form::Extended, true, false},
      {"blank second copy, no flag", FatLayout::Form::Plain, false, true},
  };
  for (const CopiesCase& c : cases) {
    // Put and rm both change the FAT, so each of them has to do the repair by itself.
    for (int op = 0; op < 2; ++op) {
      SCOPED_TRACE(std::string(c.row) + (op == 0 ? ", put" : ", rm"));
      FatLayout layout;
      layout.form = c.form;
      FatVolumeBuilder b = SampleVolume(layout);
      // The snapshot in the last copy still holds a deleted file's chain.
      if (c.blankSecond)
        std::fill(b.bytes.begin() + b.FatOffset(1), b.bytes.begin() + b.FatOffset(1) + b.SectorsPerFat() * 512, 0);
      else
        b.SetFatIn(1, 6, b.End());
      if (c.flag) b.bytes[b.DirtyOffset()] = 0xFF;
      MemoryStorage storage(b.bytes);
      auto volume = OpenOk(storage);
      Error err = op == 0 ? volume->Put({File("/N.TXT", Pattern(10, 1))}, {})
                          : volume->Remove({"/HELLO.TXT"}, false);
      ASSERT_TRUE(err.ok()) << err.message;
      EXPECT_TRUE(volume->notes().copiesRepaired);
      // The note reports a change made, so it stays false for the row whose flag was not set.
      EXPECT_EQ(volume->notes().dirtyCleared, c.flag);
      if (c.flag) {
        EXPECT_EQ(b.bytes[b.DirtyOffset()], 0);
      }
      ExpectCopiesEqual(b, 2);
      MemoryStorage again(b.bytes);
      auto reopened = OpenOk(again);
      auto files = AllFiles(*reopened, &err);
      ASSERT_TRUE(err.ok()) << err.message;
      // SPLIT.ROM's chain is in pieces, so it reads back whole only if the first copy won; taking
      // the blank second one would have lost it.
      EXPECT_EQ(files["/GAMES/SPLIT.ROM"], Pattern(1500, 2));
    }
  }
  // A FAT larger than its entries need: the copies are made the same whole,
  // while only the sectors holding entries are kept in memory.
  {
    FatLayout layout;
    layout.extraFatSectors = 300;
    FatVolumeBuilder b = SampleVolume(layout);
    // The 66 entries of this volume take 99 bytes, so sector 200 holds none. A comparison limited
    // to the entries would miss this byte.
    b.bytes[b.FatOffset(1) + 200 * 512] = 0x77;  // past the entries, in copy 2 only
    MemoryStorage storage(b.bytes);
    auto volume = OpenOk(storage);
    EXPECT_LE(storage.largestRead, 512u) << "the FAT's entries fit one sector";
    ASSERT_TRUE(volume->Put({File("/N.TXT", Pattern(10, 1))}, {}).ok());
    EXPECT_TRUE(volume->notes().copiesRepaired);
    ExpectCopiesEqual(b, 2);
    // Each FAT is over 300 sectors long, so the copies must be compared and repaired in pieces of
    // at most 256 sectors, 128 KiB.
    EXPECT_LE(storage.largestRead, 256u * 512);
  }
  // Copies the same and no flag: nothing reported.
  FatVolumeBuilder b = SampleVolume();
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  ASSERT_TRUE(volume->Put({File("/N.TXT", Pattern(10, 1))}, {}).ok());
  // An ordinary put also writes both FATs. The note is about copies that differed beforehand, so
  // it must stay false here.
  EXPECT_FALSE(volume->notes().copiesRepaired);
  EXPECT_FALSE(volume->notes().dirtyCleared);
}

}  // namespace
}  // namespace velk::fat::testing
