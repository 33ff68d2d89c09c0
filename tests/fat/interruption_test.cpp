// A write cut off after every number of transfers, as a kill would: what the
// volume held before is all there, whole; at most new files whole or absent
// and clusters that nothing references.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "volume_fixture.h"

namespace velk::fat::testing {
namespace {

// The sample volume with the undelete snapshot in its second FAT and the
// dirty flag set, so that the copies' repair is among the writes.
FatVolumeBuilder Start() {
  FatVolumeBuilder b = SampleVolume();
  b.SetFatIn(1, 6, b.End());
  b.bytes[b.DirtyOffset()] = 0xFF;
  return b;
}

// Clusters the first FAT holds as used that no chain of a walk reaches.
std::uint32_t Unreferenced(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> bytes = image;
  MemoryStorage storage(bytes);
  auto volume = OpenOk(storage);
  std::set<std::uint32_t> reached;
  Entry root;
  EXPECT_TRUE(volume->Find("/", &root).ok());
  EXPECT_TRUE(volume
                  ->Walk(root,
                         [&](const WalkStep& s) {
                           reached.insert(s.chain.begin(), s.chain.end());
                           return true;
                         })
                  .ok());
  const std::uint32_t used = volume->boot().clusters - volume->FreeClusters();
  return used - static_cast<std::uint32_t>(reached.size());
}

struct Scenario {
  const char* row;
  std::function<Error(Volume&)> act;
  // What each file holds after the whole command; a path absent here is
  // removed by it.
  std::map<std::string, std::vector<std::uint8_t>> after;
};

TEST(Interruption, EveryFileThereBeforeIsWholeAfterAKillAtAnyWrite) {
  static const auto replaced = Pattern(1400, 50);
  static std::vector<std::vector<std::uint8_t>> many;
  for (int i = 0; i < 14; ++i) many.push_back(Pattern(100 + 100 * i, 60 + i));
  static const auto inFolder = Pattern(2000, 70);

  FatVolumeBuilder pristine = Start();
  std::map<std::string, std::vector<std::uint8_t>> before;
  {
    std::vector<std::uint8_t> bytes = pristine.bytes;
    MemoryStorage storage(bytes);
    auto volume = OpenOk(storage);
    Error err;
    before = AllFiles(*volume, &err);
    ASSERT_TRUE(err.ok()) << err.message;
  }

  auto putAfter = before;
  putAfter["/HELLO.TXT"] = replaced;
  for (int i = 0; i < 14; ++i) putAfter["/GAMES/M" + std::to_string(i)] = many[i];
  putAfter["/NEW/"] = {};
  putAfter["/NEW/IN.BIN"] = inFolder;
  auto rmAfter = before;
  rmAfter.erase("/HELLO.TXT");
  rmAfter.erase("/GAMES/");
  rmAfter.erase("/GAMES/SPLIT.ROM");
  rmAfter.erase("/GAMES/\xE5\x40.TXT");

  const Scenario scenarios[] = {
      {"put: a replace, a folder that grows, a new folder",
       [](Volume& v) {
         std::vector<PutItem> items{File("/HELLO.TXT", replaced)};
         for (int i = 0; i < 14; ++i) items.push_back(File("/GAMES/M" + std::to_string(i), many[i]));
         PutItem folder;
         folder.path = "/NEW";
         folder.directory = true;
         items.push_back(folder);
         items.push_back(File("/NEW/IN.BIN", inFolder));
         return v.Put(items, {true});
       },
       putAfter},
      {"rm of a file and a folder",
       [](Volume& v) { return v.Remove({"/HELLO.TXT", "/GAMES"}, true); }, rmAfter},
  };

  for (const Scenario& s : scenarios) {
    // The whole command, to count its writes and check its result.
    std::vector<std::uint8_t> whole = pristine.bytes;
    int total = 0;
    {
      MemoryStorage storage(whole);
      auto volume = OpenOk(storage);
      Error err = s.act(*volume);
      ASSERT_TRUE(err.ok()) << s.row << ": " << err.message;
      total = storage.writes;
      MemoryStorage again(whole);
      auto reopened = OpenOk(again);
      EXPECT_EQ(AllFiles(*reopened, &err), s.after) << s.row;
      EXPECT_EQ(Unreferenced(whole), 0u) << s.row;
    }
    EXPECT_GT(total, 5) << s.row;
    for (int n = 0; n < total; ++n) {
      SCOPED_TRACE(std::string(s.row) + ", killed after write " + std::to_string(n));
      std::vector<std::uint8_t> bytes = pristine.bytes;
      {
        MemoryStorage storage(bytes);
        storage.writesAllowed = n;
        auto volume = OpenOk(storage);
        Error err = s.act(*volume);
        EXPECT_EQ(err.kind, ErrorKind::Transfer) << err.message;
      }
      MemoryStorage again(bytes);
      auto reopened = OpenOk(again);
      Error err;
      auto files = AllFiles(*reopened, &err);
      ASSERT_TRUE(err.ok()) << err.message;
      // Each file is as before or as after, whole; none is anything else.
      for (const auto& [path, data] : before) {
        auto found = files.find(path);
        auto done = s.after.find(path);
        if (found == files.end()) {
          EXPECT_TRUE(done == s.after.end()) << path << " lost";
          continue;
        }
        EXPECT_TRUE(found->second == data || (done != s.after.end() && found->second == done->second))
            << path << " is neither as before nor as after";
      }
      for (const auto& [path, data] : files) {
        if (before.count(path) != 0) continue;
        auto done = s.after.find(path);
        ASSERT_TRUE(done != s.after.end()) << path << " appeared from nowhere";
        EXPECT_EQ(data, done->second) << path << " not whole";
      }
      // Clusters may leak; nothing else does (the walk above found no damage).
      EXPECT_LE(Unreferenced(bytes), 40u);
    }
  }
}

TEST(Interruption, ASourceThatFailsKeepsTheFilesBeforeItAndGivesItsClustersBack) {
  FatVolumeBuilder b = Start();
  std::vector<std::uint8_t> bytes = b.bytes;
  MemoryStorage storage(bytes);
  auto volume = OpenOk(storage);
  PutItem item;
  item.path = "/GAMES/BROKEN";
  item.size = 3000;
  item.source = [](std::uint8_t*, std::uint32_t) { return false; };
  Error err = volume->Put({File("/FIRST", Pattern(600, 1)), item}, {});
  EXPECT_EQ(err.kind, ErrorKind::Source);
  EXPECT_NE(err.message.find("/GAMES/BROKEN"), std::string::npos) << err.message;
  MemoryStorage again(bytes);
  auto reopened = OpenOk(again);
  auto files = AllFiles(*reopened, &err);
  ASSERT_TRUE(err.ok()) << err.message;
  EXPECT_EQ(files["/FIRST"], Pattern(600, 1));
  EXPECT_EQ(files.count("/GAMES/BROKEN"), 0u);
  EXPECT_EQ(files["/GAMES/SPLIT.ROM"], Pattern(1500, 2));
  EXPECT_EQ(Unreferenced(bytes), 0u) << "the failed source's clusters stay taken";
}

TEST(Interruption, AFailedFlushIsAFailedTransfer) {
  const std::vector<std::uint8_t> data = Pattern(600, 1);
  const std::function<Error(Volume&)> acts[] = {
      [&](Volume& v) { return v.Put({File("/NEW", data)}, {}); },
      [](Volume& v) { return v.MakeDirectories({"/NEWDIR"}, {}); },
      [](Volume& v) { return v.Remove({"/HELLO.TXT"}, false); },
  };
  int row = 0;
  for (const auto& act : acts) {
    SCOPED_TRACE(row++);
    FatVolumeBuilder b = Start();
    MemoryStorage storage(b.bytes);
    storage.flushWorks = false;
    auto volume = OpenOk(storage);
    Error err = act(*volume);
    EXPECT_EQ(err.kind, ErrorKind::Transfer) << err.message;
    EXPECT_EQ(storage.flushes, 1);
  }
}

}  // namespace
}  // namespace velk::fat::testing
