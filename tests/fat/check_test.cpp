// The whole-volume check: one damage a row, each reported as its own kind
// and nothing else; the undelete snapshot and openMSX's ".." are no damage;
// the repair mends what is safe, leaves every whole file whole, and writes
// nothing where nothing is to mend.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fat/check.h"
#include "volume_fixture.h"

namespace velk::fat::testing {
namespace {

std::string Kinds(const CheckReport& r) {
  std::string out;
  for (const Finding& f : r.findings) out += std::string(out.empty() ? "" : ", ") + f.kind + " " + f.path + ": " + f.text;
  return out.empty() ? "none" : out;
}

CheckReport Checked(std::vector<std::uint8_t>& bytes, TypeOverride type = TypeOverride::None) {
  MemoryStorage storage(bytes);
  CheckReport r;
  const Error e = CheckVolume(storage, type, &r);
  EXPECT_TRUE(e.ok()) << e.message;
  EXPECT_EQ(storage.writes, 0) << "check wrote";
  return r;
}

struct DamageRow {
  const char* row;
  std::function<void(FatVolumeBuilder&)> damage;
  const char* kind;  // nullptr: no finding at all
  const char* path;
  std::uint32_t cluster;
  std::uint32_t clusters = 64;  // the sample's size
};

// The sample: HELLO.TXT 700 bytes on 2, 3; GAMES/ on 4 with SPLIT.ROM
// 1,500 bytes on 5, 9, 7; EMPTY.DAT; the label; a deleted entry; 64
// clusters of 512 bytes; two FATs; the MSX-DOS 2.20 form.
TEST(Check, EachDamageIsItsOwnFindingAndNothingElse) {
  const DamageRow rows[] = {
      {"the sample as it is", [](FatVolumeBuilder&) {}, nullptr, "", 0},
      {"sectors per cluster not a power of two",
       [](FatVolumeBuilder& b) { b.bytes[13] = 3; }, finding::kBpb, "/", 0},
      {"a sector count larger than the volume",
       [](FatVolumeBuilder& b) { FatVolumeBuilder::Le16(b.bytes.data() + 19, 4000); },
       finding::kBpb, "/", 0},
      {"FATs too small for the clusters",
       [](FatVolumeBuilder& b) { FatVolumeBuilder::Le16(b.bytes.data() + 22, 1); },
       finding::kBpb, "/", 0, 400},
      {"the second FAT differs, dirty flag clear",
       [](FatVolumeBuilder& b) { b.SetFatIn(1, 20, 0xFFF); }, finding::kFatCopies, "/", 0},
      {"the second FAT differs, dirty flag set: an undelete snapshot",
       [](FatVolumeBuilder& b) {
         b.SetFatIn(1, 20, 0xFFF);
         b.bytes[b.DirtyOffset()] = 0xFF;
       },
       nullptr, "", 0},
      {"a chain that loops", [](FatVolumeBuilder& b) { b.SetFat(7, 5); }, finding::kLoop,
       "/GAMES/SPLIT.ROM", 7},
      {"a link beyond the last cluster", [](FatVolumeBuilder& b) { b.SetFat(7, 300); },
       finding::kOutOfRange, "/GAMES/SPLIT.ROM", 7},
      {"a first cluster beyond the last",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 700, 300}); b.SetFat(2, 0); b.SetFat(3, 0); },
       finding::kOutOfRange, "/HELLO.TXT", 300},
      {"a link to a free cluster", [](FatVolumeBuilder& b) { b.SetFat(7, 20); }, finding::kToFree,
       "/GAMES/SPLIT.ROM", 7},
      {"the bad-cluster mark inside a chain", [](FatVolumeBuilder& b) { b.SetFat(9, 0xFF7); b.SetFat(7, 0); },
       finding::kReserved, "/GAMES/SPLIT.ROM", 9},
      {"a link to cluster 1", [](FatVolumeBuilder& b) { b.SetFat(2, 1); b.SetFat(3, 0); },
       finding::kReserved, "/HELLO.TXT", 2},
      {"a cluster in two files",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"TWICE   BIN", 0x20, 512, 3}); },
       finding::kShared, "/TWICE.BIN", 3},
      {"a chain longer than the file",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 500, 2}); },
       finding::kLong, "/HELLO.TXT", 2},
      {"a chain shorter than the file",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 1500, 2}); },
       finding::kShort, "/HELLO.TXT", 3},
      {"a size without a cluster",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 4, {"EMPTY   DAT", 0x20, 9, 0}); }, finding::kShort,
       "/EMPTY.DAT", 0},
      {"clusters nothing references", [](FatVolumeBuilder& b) { b.Chain({30, 31, 32}); },
       finding::kLost, "/", 30},
      {"a lost chain that loops", [](FatVolumeBuilder& b) { b.SetFat(40, 41); b.SetFat(41, 40); },
       finding::kLost, "/", 40},
      {"a folder that holds itself",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 4, {"SELF       ", 0x10, 0, 4}); },
       finding::kDirectoryLoop, "/GAMES/SELF", 4},
      {"a folder at cluster 0",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"ROOTLOOP   ", 0x10, 0, 0}); },
       finding::kDirectoryLoop, "/ROOTLOOP", 0},
      {"a missing \".\"",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 0, {"NOTDOT  TXT", 0x20, 0, 0}); }, finding::kDot,
       "/GAMES", 4},
      {"a \".\" that names another cluster",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 0, {".          ", 0x10, 0, 9}); }, finding::kDot,
       "/GAMES", 9},
      {"a \"..\" that names a file",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 1, {"..         ", 0x10, 0, 2}); },
       finding::kDotDot, "/GAMES", 2},
      {"openMSX's \"..\", naming no cluster", [](FatVolumeBuilder& b) { b.PutEntry(4, 1, {"..         ", 0x10, 0, 0xFFFE}); },
       nullptr, "", 0},
      {"a name twice in a folder",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"EMPTY   DAT", 0x20, 0, 0}); },
       finding::kDuplicate, "/EMPTY.DAT", 0},
      {"a name in lower case", [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"lower   TXT", 0x20, 0, 0}); },
       finding::kBadName, "/lower.TXT", 0},
      {"a name with a refused character",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"A*B     TXT", 0x20, 0, 0}); },
       finding::kBadName, "/A*B.TXT", 0},
      {"an entry at a free cluster",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"FREE    BIN", 0x20, 100, 30}); },
       finding::kEntryToFree, "/FREE.BIN", 30},
  };
  for (const DamageRow& row : rows) {
    SCOPED_TRACE(row.row);
    FatLayout layout;
    layout.clusters = row.clusters;
    FatVolumeBuilder b = SampleVolume(layout);
    row.damage(b);
    const CheckReport r = Checked(b.bytes);
    if (row.kind == nullptr) {
      EXPECT_TRUE(r.Clean()) << row.row << ": " << Kinds(r);
      continue;
    }
    EXPECT_EQ(r.findings.size(), 1u) << row.row << ": " << Kinds(r);
    if (r.findings.empty()) continue;
    EXPECT_STREQ(r.findings[0].kind, row.kind) << row.row << ": " << Kinds(r);
    EXPECT_EQ(r.findings[0].path, row.path) << row.row;
    EXPECT_EQ(r.findings[0].cluster, row.cluster) << row.row;
  }
}

TEST(Check, TheTypeAndThePcReadingAndTheCopies) {
  struct Row {
    const char* row;
    std::uint32_t clusters;
    const char* fsText;
    FatType msx, pc;
    TypeRule rule;
  } rows[] = {
      {"4,084 clusters", 4084, "FAT12   ", FatType::Fat12, FatType::Fat12, TypeRule::Fat12Count},
      {"4,085 clusters, no FAT16 text", 4085, "FAT12   ", FatType::Fat12, FatType::Fat16,
       TypeRule::Fat12NoText},
      {"4,095 clusters with FAT16 at 0x36", 4095, "FAT16   ", FatType::Fat16, FatType::Fat16,
       TypeRule::Fat16Text},
  };
  for (const Row& row : rows) {
    FatLayout layout;
    layout.clusters = row.clusters;
    layout.fsText = row.fsText;
    layout.fat16Sized = row.msx == FatType::Fat16;
    FatVolumeBuilder b(layout);
    const CheckReport r = Checked(b.bytes);
    EXPECT_TRUE(r.Clean()) << row.row << ": " << Kinds(r);
    EXPECT_EQ(r.type.type, row.msx) << row.row;
    EXPECT_EQ(r.type.rule, row.rule) << row.row;
    EXPECT_EQ(r.pcType, row.pc) << row.row;
    EXPECT_EQ(r.copies, Copies::Equal) << row.row;
  }
  FatVolumeBuilder snapshot = SampleVolume();
  snapshot.SetFatIn(1, 20, 0xFFF);
  snapshot.bytes[snapshot.DirtyOffset()] = 1;
  EXPECT_EQ(Checked(snapshot.bytes).copies, Copies::Snapshot);
}

std::map<std::string, std::vector<std::uint8_t>> WholeFiles(std::vector<std::uint8_t>& bytes) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  MemoryStorage storage(bytes);
  std::unique_ptr<Volume> volume = OpenOk(storage);
  if (!volume) return files;
  for (const char* path : {"/HELLO.TXT", "/EMPTY.DAT", "/GAMES/SPLIT.ROM"}) {
    Error e;
    std::vector<std::uint8_t> data = ReadAll(*volume, path, &e);
    if (e.ok()) files[path] = data;
  }
  return files;
}

struct RepairRow {
  const char* row;
  std::function<void(FatVolumeBuilder&)> damage;
  bool writes;
};

TEST(Check, RepairMendsWhatIsSafeAndKeepsEveryWholeFile) {
  const RepairRow rows[] = {
      {"lost clusters", [](FatVolumeBuilder& b) { b.Chain({30, 31}); b.SetFat(40, 40); }, true},
      {"a chain longer than its file",
       [](FatVolumeBuilder& b) { b.SetFat(7, 8); b.SetFat(8, b.End()); }, true},
      {"FAT copies that differ",
       [](FatVolumeBuilder& b) { b.SetFatIn(1, 5, 0); b.SetFatIn(1, 20, 0xFFF); }, true},
      {"lost clusters while an undelete snapshot stands",
       [](FatVolumeBuilder& b) {
         b.SetFat(30, b.End());
         b.SetFatIn(1, 50, 0xFFF);
         b.bytes[b.DirtyOffset()] = 1;
       },
       true},
      {"an undelete snapshot alone", [](FatVolumeBuilder& b) {
         b.SetFatIn(1, 50, 0xFFF);
         b.bytes[b.DirtyOffset()] = 1;
       }, false},
      {"a loop: reported, not mended", [](FatVolumeBuilder& b) { b.SetFat(7, 5); }, false},
      {"a shared cluster: reported, not mended",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"TWICE   BIN", 0x20, 512, 3}); }, false},
      {"a tail that another file shares is not cut",
       [](FatVolumeBuilder& b) {
         b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 300, 2});
         b.PutEntry(0, 6, {"TAIL    BIN", 0x20, 512, 3});
       },
       false},
  };
  for (const RepairRow& row : rows) {
    SCOPED_TRACE(row.row);
    FatVolumeBuilder b = SampleVolume();
    const auto before = WholeFiles(b.bytes);
    row.damage(b);
    MemoryStorage storage(b.bytes);
    CheckReport report;
    ASSERT_TRUE(CheckVolume(storage, TypeOverride::None, &report).ok());
    RepairReport done;
    const Error e = RepairVolume(storage, TypeOverride::None, report, &done);
    ASSERT_TRUE(e.ok()) << e.message;
    EXPECT_EQ(storage.writes > 0, row.writes) << row.row;
    EXPECT_EQ(done.Wrote(), row.writes) << row.row;
    if (!row.writes) continue;
    ASSERT_FALSE(storage.writeLog.empty());
    EXPECT_LT(storage.writeLog.back().flushesBefore, storage.flushes) << "unflushed at the end";
    const CheckReport after = Checked(b.bytes);
    EXPECT_TRUE(after.Clean()) << row.row << ": " << Kinds(after);
    EXPECT_EQ(after.copies, Copies::Equal) << row.row;
    EXPECT_EQ(b.bytes[b.DirtyOffset()], 0) << row.row;
    // Every file that was whole before the damage is whole, byte for byte.
    const auto now = WholeFiles(b.bytes);
    for (const auto& [path, data] : before) {
      ASSERT_TRUE(now.count(path)) << row.row << ": " << path;
      EXPECT_EQ(now.at(path), data) << row.row << ": " << path;
    }
  }
}

}  // namespace
}  // namespace velk::fat::testing
