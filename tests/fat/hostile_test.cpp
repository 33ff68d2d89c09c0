// Volumes that contradict themselves: each fault ends the command with an
// error naming the entry, within bounded reads, and nothing is written.
#include <gtest/gtest.h>

#include <functional>

#include "volume_fixture.h"

namespace velk::fat::testing {
namespace {

// Each table row takes a fresh sample volume, breaks its FAT or its directory entries through the
// damage callback, and only then opens it, so the fault is met by the command and not by a later
// edit. The first test reads a file or walks the tree and then tries to remove the named entry;
// the second goes straight to removal. The last test builds its own volume, where the fault is
// sheer length and not a contradiction. MemoryStorage works on the builder's own bytes and counts
// the accesses, which is how the tests bound reads and detect writes.
struct HostileCase {
  const char* row;
  std::function<void(FatVolumeBuilder&)> damage;
  const char* path;   // what the command touches: read this file, or walk from it
  const char* named;  // the entry the message names
  const char* what;   // and what it says is wrong
};

TEST(Hostile, ChainAndFolderFaultsAreNamedAndBounded) {
  // The numbers rest on the sample's layout. HELLO.TXT starts at cluster 2 and holds two clusters
  // of 512 bytes, so a size of 512 needs one and leaves the chain too long, while 1025 needs three
  // and finds it too short. SPLIT.ROM starts at 5 and passes 9 before 7; linking 7 to 9 therefore
  // loops into the middle, not to the start. In PutEntry the first argument is the folder's
  // cluster, 0 for the root and 4 for GAMES.
  const HostileCase cases[] = {
      {"chain loops", [](FatVolumeBuilder& b) { b.SetFat(9, 5); }, "/GAMES/SPLIT.ROM",
       "/GAMES/SPLIT.ROM", "loops"},
      {"chain loops into its middle", [](FatVolumeBuilder& b) { b.SetFat(7, 9); }, "/GAMES/SPLIT.ROM",
       "/GAMES/SPLIT.ROM", "loops back to cluster 9"},
      {"chain loops on itself", [](FatVolumeBuilder& b) { b.SetFat(2, 2); }, "/HELLO.TXT",
       "/HELLO.TXT", "loops"},
      {"chain runs past the last cluster", [](FatVolumeBuilder& b) { b.SetFat(5, 66); },
       "/GAMES/SPLIT.ROM", "/GAMES/SPLIT.ROM", "past the last cluster"},
      {"first cluster past the last", [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 700, 300}); },
       "/HELLO.TXT", "/HELLO.TXT", "outside the volume"},
      {"first cluster 1", [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 700, 1}); },
       "/HELLO.TXT", "/HELLO.TXT", "outside the volume"},
      {"chain longer than the size", [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 512, 2}); },
       "/HELLO.TXT", "/HELLO.TXT", "longer than its size"},
      {"chain shorter than the size", [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 1025, 2}); },
       "/HELLO.TXT", "/HELLO.TXT", "shorter than its size"},
      {"huge size on a short chain", [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 0xFFFFFFFF, 2}); },
       "/HELLO.TXT", "/HELLO.TXT", "shorter than its size"},
      {"size without a cluster", [](FatVolumeBuilder& b) { b.PutEntry(0, 4, {"EMPTY   DAT", 0x20, 9, 0}); },
       "/EMPTY.DAT", "/EMPTY.DAT", "no cluster"},
      {"chain reaches a free cluster", [](FatVolumeBuilder& b) { b.SetFat(9, 0); }, "/GAMES/SPLIT.ROM",
       "/GAMES/SPLIT.ROM", "free cluster"},
      {"chain reaches a bad cluster", [](FatVolumeBuilder& b) { b.SetFat(9, 0xFF7); }, "/GAMES/SPLIT.ROM",
       "/GAMES/SPLIT.ROM", "bad"},
      {"two files share a chain",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 4, {"COPY    ROM", 0x20, 1000, 9}); }, "/",
       "/GAMES/COPY.ROM", "shares cluster 9 with /GAMES/SPLIT.ROM"},
      {"two files start on one cluster",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"TWIN    TXT", 0x20, 700, 2}); }, "/",
       "/TWIN.TXT", "shares cluster 2 with /HELLO.TXT"},
      {"a folder starts on a file's cluster",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"ALIAS      ", 0x10, 0, 2}); }, "/",
       "/ALIAS", "shares cluster 2 with /HELLO.TXT"},
      {"a folder's chain loops", [](FatVolumeBuilder& b) { b.SetFat(4, 4); }, "/GAMES/SPLIT.ROM",
       "/GAMES", "loops"},
      {"a folder contains itself",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 4, {"AGAIN      ", 0x10, 0, 4}); }, "/", "/GAMES/AGAIN",
       "itself or an ancestor"},
      {"a folder contains its ancestor",
       [](FatVolumeBuilder& b) {
         // SUB takes cluster 10 inside GAMES, and UP inside SUB starts at 4 again, so a walk would
         // go 4, 10, 4 without end unless it compares each folder with those above it.
         b.MakeFolder(4, 4, "SUB        ", 10, 4);
         b.PutEntry(10, 2, {"UP         ", 0x10, 0, 4});
       },
       "/", "/GAMES/SUB/UP", "itself or an ancestor"},
      {"a folder at cluster 0 (the root)",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 4, {"ROOT       ", 0x10, 0, 0}); }, "/", "/GAMES/ROOT",
       "without a cluster"},
      {"a folder's chain runs into a file's", [](FatVolumeBuilder& b) { b.SetFat(4, 5); },
       "/GAMES/SPLIT.ROM", "/GAMES/SPLIT.ROM", "shares cluster 5 with /GAMES"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.row);
    FatVolumeBuilder b = SampleVolume();
    c.damage(b);
    MemoryStorage storage(b.bytes);
    auto volume = OpenOk(storage);
    // Opening must succeed despite the damage, since the faults lie in chains and entries that
    // only a command follows. A null here ends the whole test, not just this row.
    ASSERT_NE(volume, nullptr);
    Error err;
    // Rows with the path "/" need the walk, because their fault shows only when entries are
    // compared with one another or when a folder is entered.
    if (std::string(c.path) == "/") {
      AllFiles(*volume, &err);
    } else {
      ReadAll(*volume, c.path, &err);
    }
    EXPECT_EQ(err.kind, ErrorKind::Damaged) << err.message;
    EXPECT_NE(err.message.find(c.named), std::string::npos) << err.message;
    EXPECT_NE(err.message.find(c.what), std::string::npos) << err.message;
    // A size of 0xFFFFFFFF would ask for 8,388,608 clusters, and a loop for endless ones, so the
    // limit shows that the chain is judged without following either.
    EXPECT_LT(storage.reads, 20);
    EXPECT_EQ(storage.outside, 0);
    // Removing the entry the command found damaged is refused, nothing written.
    EXPECT_TRUE(volume->Remove({c.named}, true));
    // The count runs from the opening of the volume, so it covers the read or walk as well as the
    // refused removal.
    EXPECT_EQ(storage.writes, 0);
  }
}

// Two rows remove /GAMES while the fault lies in an entry beneath it. The whole tree has to be
// checked before the first write, or SPLIT.ROM could already be gone when the bad entry is
// reached.
TEST(Hostile, RemovingADamagedEntryWritesNothing) {
  const HostileCase cases[] = {
      {"file chain loops", [](FatVolumeBuilder& b) { b.SetFat(9, 5); }, "/GAMES/SPLIT.ROM",
       "/GAMES/SPLIT.ROM", "loops"},
      {"folder holds a shared chain",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 4, {"COPY    ROM", 0x20, 1000, 9}); }, "/GAMES",
       "/GAMES/COPY.ROM", "shares cluster 9"},
      {"folder contains itself",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 4, {"AGAIN      ", 0x10, 0, 4}); }, "/GAMES",
       "/GAMES/AGAIN", "itself or an ancestor"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.row);
    FatVolumeBuilder b = SampleVolume();
    c.damage(b);
    // Copied after the damage, so the comparison at the end is with the damaged volume and not
    // with the sample.
    const std::vector<std::uint8_t> before = b.bytes;
    MemoryStorage storage(b.bytes);
    auto volume = OpenOk(storage);
    Error err = volume->Remove({c.path}, true);
    EXPECT_EQ(err.kind, ErrorKind::Damaged) << err.message;
    EXPECT_NE(err.message.find(c.named), std::string::npos) << err.message;
    EXPECT_NE(err.message.find(c.what), std::string::npos) << err.message;
    EXPECT_EQ(storage.writes, 0);
    EXPECT_TRUE(b.bytes == before);
  }
}

TEST(Hostile, ALongFolderChainIsCutAtTheLargestFolder) {
  // A folder whose chain runs through 3,000 clusters of a FAT16 volume: more
  // than 65,536 entries of 32 bytes at 512 bytes a cluster would take 4,096;
  // with 64 KiB clusters the bound is 32 clusters.
  FatLayout layout;
  // Clusters 2 to 101 exist, so the chain below stays within the volume and cannot fail for
  // running past its end.
  layout.clusters = 100;
  layout.sectorsPerCluster = 128;
  FatVolumeBuilder b(layout);
  b.MakeFolder(0, 0, "LONG       ", 2, 0);
  std::vector<std::uint32_t> chain;
  // 59 clusters of 64 KiB, without a loop: 27 more than the 32 that hold 65,536 entries, so only
  // the length limit can stop it.
  for (std::uint32_t c = 2; c <= 60; ++c) chain.push_back(c);
  b.Chain(chain);
  MemoryStorage storage(b.bytes);
  auto volume = OpenOk(storage);
  Entry e;
  Error err = volume->Find("/LONG/X", &e);
  EXPECT_EQ(err.kind, ErrorKind::Damaged);
  EXPECT_NE(err.message.find("/LONG: the folder's chain is longer than 65,536 entries"),
            std::string::npos)
      << err.message;
  // 4 MiB, twice the 2 MiB that the largest folder takes.
  EXPECT_LT(storage.readBytes, 4u << 20);
}

}  // namespace
}  // namespace velk::fat::testing
