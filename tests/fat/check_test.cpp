// The whole-volume check: one damage a row, each reported as its own kind
// and nothing else; the undelete snapshot and openMSX's ".." are no damage;
// the repair mends what is safe, leaves every whole file whole, and writes
// nothing where nothing is to mend.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "fat/check.h"
#include "volume_fixture.h"

namespace velk::fat::testing {
namespace {

using fixtures::EventsOf;
using fixtures::StorageEvent;

// Builds a small sample volume in memory, damages it one way at a time, and compares what the
// check reports and what the repair leaves behind. The storage works on the builder's own bytes,
// so a repair's writes are seen there and the same bytes can be checked and opened again. The
// first tests want exact findings and no writes; the repair tests then compare file contents
// before and after, and the last one turns the recorded writes and flushes into a string of steps.
// The text made here shows up in failure messages.
std::string Kinds(const CheckReport& r) {
  std::string out;
  for (const Finding& f : r.findings) out += std::string(out.empty() ? "" : ", ") + f.kind + " " + f.path + ": " + f.text;
  return out.empty() ? "none" : out;
}

// Fails the calling test if the check errs or writes, so every use below also proves that checking
// leaves the volume alone. Damage is no error here: it comes back in the report's findings.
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
  // Runs on a freshly built sample, so a row starts without the damage of the row before.
  std::function<void(FatVolumeBuilder&)> damage;
  const char* kind;  // nullptr: no finding at all
  const char* path;
  // For a bad link this is the cluster that holds it, not the one it names: 7 when cluster 7 links
  // to 300. For a bad first cluster it is the number in the entry.
  std::uint32_t cluster;
  // Some damage needs more clusters. One FAT sector of 512 bytes is enough for the sample's 66
  // entries, 99 bytes, but not for the 402 entries of 400 clusters, 603 bytes.
  std::uint32_t clusters = 64;  // the sample's size
};

// The sample: HELLO.TXT 700 bytes on 2, 3; GAMES/ on 4 with SPLIT.ROM
// 1,500 bytes on 5, 9, 7; EMPTY.DAT; the label; a deleted entry; 64
// clusters of 512 bytes; two FATs; the MSX-DOS 2.20 form.
TEST(Check, EachDamageIsItsOwnFindingAndNothingElse) {
  // Rows that move or break a chain also free the clusters cut off by it, as with 2 and 3 when
  // HELLO.TXT is pointed elsewhere; otherwise those would be reported as lost too, and a row
  // allows one finding. With 64 clusters the last is 65, so 300 is out of range. With 4,090 the
  // last is 4,091, or FFBh, so FF8h is a number within range that FAT12 nevertheless reads as a
  // mark.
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
         // The same difference as in the row above. The flag alone turns it from a finding into a
         // snapshot; any non-zero value seems enough for the rows here, FF in this one and 1 in
         // later ones.
         b.SetFatIn(1, 20, 0xFFF);
         b.bytes[b.DirtyOffset()] = 0xFF;
       },
       nullptr, "", 0},
      {"a chain that loops", [](FatVolumeBuilder& b) { b.SetFat(7, 5); }, finding::kLoop,
       "/GAMES/SPLIT.ROM", 7},
      {"a chain that loops into its middle", [](FatVolumeBuilder& b) { b.SetFat(7, 9); },
       finding::kLoop, "/GAMES/SPLIT.ROM", 7},
      {"a link beyond the last cluster", [](FatVolumeBuilder& b) { b.SetFat(7, 300); },
       finding::kOutOfRange, "/GAMES/SPLIT.ROM", 7},
      {"a first cluster beyond the last",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 700, 300}); b.SetFat(2, 0); b.SetFat(3, 0); },
       finding::kOutOfRange, "/HELLO.TXT", 300},
      {"a first cluster that FAT12 reads as a mark (4,090 clusters)",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 700, 0xFF8}); b.SetFat(2, 0); b.SetFat(3, 0); },
       finding::kReserved, "/HELLO.TXT", 0xFF8, 4090},
      {"a cluster marked bad, in no chain", [](FatVolumeBuilder& b) { b.SetFat(30, 0xFF7); }, nullptr,
       "", 0},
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
    // The size check above does not stop the test, so an empty list must be skipped before its
    // first element is read.
    if (r.findings.empty()) continue;
    // Kinds are C strings, so their text is compared and not their addresses.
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
    // The two readings part at 4,085 clusters without the FAT16 text: FAT12 for MSX, FAT16 for a
    // PC. The volume still counts as clean, and the PC's reading is just reported beside the type.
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
    // The FATs are sized for the type expected, or the third row's would be too small for 16-bit
    // entries.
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
  // With the flag set the differing copies are a state of their own, neither equal nor a fault.
  snapshot.bytes[snapshot.DirtyOffset()] = 1;
  EXPECT_EQ(Checked(snapshot.bytes).copies, Copies::Snapshot);
}

// Maps each of the sample's files that can be read without error to its bytes. A damaged file is
// left out rather than failing the test, so the result tells which files were whole at that
// moment. A volume that does not open gives an empty map.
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

// Checks and then repairs in one storage, passing the check's own report on, since the repair
// works from those findings. The last event and the number of writes are handed out if asked for;
// the bytes are changed in place.
Error Repair(std::vector<std::uint8_t>& bytes, bool freeLost, RepairReport* done,
             StorageEvent* last = nullptr, int* writes = nullptr) {
  MemoryStorage storage(bytes);
  CheckReport report;
  // An Error tests as true when something went wrong, so a failed check returns here and nothing
  // is repaired.
  if (Error e = CheckVolume(storage, TypeOverride::None, &report)) return e;
  RepairOptions options;
  options.freeLost = freeLost;
  options.stamp = {0x5D98, 0x53C0};
  const Error e = RepairVolume(storage, TypeOverride::None, report, options, done);
  const std::vector<StorageEvent> events = EventsOf(storage);
  // Without any event the caller's value stays as it was.
  if (last != nullptr && !events.empty()) *last = events.back();
  if (writes != nullptr) *writes = storage.writes;
  return e;
}

struct RepairRow {
  const char* row;
  std::function<void(FatVolumeBuilder&)> damage;
  // When false, the repair must leave every byte alone, and the columns after this one are not
  // looked at.
  bool writes;
  // The chains saved, in order, as FILE0000.CHK, FILE0001.CHK, ...: the
  // clusters whose bytes each holds.
  std::vector<std::vector<std::uint32_t>> saved = {};
  const char* cutFile = nullptr;  // a file the repair ends early: it keeps the start of its bytes
  // The size that the entry must have afterwards, which is the full old size where the loop closes
  // just at the file's end.
  std::uint32_t cutSize = 0;
  bool freeLost = false;
  std::uint32_t freed = 0;  // clusters, when freeLost
  const char* found = "/FOUND.000";
  // Null means that a check after the repair must be clean.
  const char* left = nullptr;  // the one finding the repair leaves, if any
};

// A FAT12 entry of the first FAT in a volume's bytes.
std::uint32_t Fat12(const std::vector<std::uint8_t>& bytes, const FatVolumeBuilder& b, std::uint32_t c) {
  // Entry c starts at byte 1.5 x c, rounded down, and two bytes are read from there. Entry 30 is
  // the low 12 bits of the pair at 45; entry 7 is the high 12 bits of the pair at 10, whose low 4
  // bits belong to entry 6.
  const std::uint8_t* f = bytes.data() + b.FatOffset(0) + c + c / 2;
  const std::uint32_t pair = f[0] | (f[1] << 8);
  return c & 1 ? pair >> 4 : pair & 0xFFF;
}

TEST(Check, RepairMendsWhatLosesNothingAndKeepsEveryWholeFile) {
  // Sizes follow from the 512-byte clusters a chain still has. SPLIT.ROM runs 5, 9, 7: when 9
  // links to a free cluster, 5 and 9 remain, the size drops from 1,500 to 1,024, and 7 is saved as
  // a lost chain. When 7 links back to 5, all three clusters are still there, so 1,500 stays and
  // only the link is mended. In the freeing rows 30, 31 and the self-linked 40 make 3 clusters.
  const RepairRow rows[] = {
      {"lost clusters, one chain a loop", [](FatVolumeBuilder& b) { b.Chain({30, 31}); b.SetFat(40, 40); },
       true, {{30, 31}, {40}}},
      {"lost clusters freed", [](FatVolumeBuilder& b) { b.Chain({30, 31}); b.SetFat(40, 40); },
       true, {}, nullptr, 0, true, 3},
      {"a lost chain that runs into a file's", [](FatVolumeBuilder& b) { b.SetFat(30, 2); }, true,
       {{30}}},
      {"lost clusters beside a cluster marked bad",
       [](FatVolumeBuilder& b) { b.SetFat(30, 0xFF7); b.Chain({40}); }, true, {{40}}},
      {"FOUND.000 taken: FOUND.001",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"FOUND   000", 0x20, 0, 0}); b.Chain({30}); },
       true, {{30}}, nullptr, 0, false, 0, "/FOUND.001"},
      {"a chain longer than its file: the tail saved",
       [](FatVolumeBuilder& b) { b.SetFat(7, 8); b.SetFat(8, b.End()); }, true, {{8}}},
      {"a chain longer than its file: the tail freed",
       [](FatVolumeBuilder& b) { b.SetFat(7, 8); b.SetFat(8, b.End()); }, true, {}, nullptr, 0, true, 1},
      {"an entry at a free cluster: FOUND.000 takes another",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"FREE    BIN", 0x20, 100, 6}); b.Chain({30}); }, true,
       {{30}}, nullptr, 0, false, 0, "/FOUND.000", finding::kEntryToFree},
      {"FAT copies that differ",
       [](FatVolumeBuilder& b) { b.SetFatIn(1, 5, 0); b.SetFatIn(1, 20, 0xFFF); }, true},
      {"lost clusters while an undelete snapshot stands",
       [](FatVolumeBuilder& b) {
         // Mending the lost cluster gives up the snapshot: after a repair that writes, the copies
         // must be equal and the flag clear. In the next row, where nothing is lost, the snapshot
         // is kept.
         b.SetFat(30, b.End());
         b.SetFatIn(1, 50, 0xFFF);
         b.bytes[b.DirtyOffset()] = 1;
       },
       true, {{30}}},
      {"an undelete snapshot alone", [](FatVolumeBuilder& b) {
         b.SetFatIn(1, 50, 0xFFF);
         b.bytes[b.DirtyOffset()] = 1;
       }, false},
      {"a loop back to the first cluster, cut where it closes",
       [](FatVolumeBuilder& b) { b.SetFat(7, 5); }, true, {}, "/GAMES/SPLIT.ROM", 1500},
      {"a loop into the middle of the chain, cut where it closes",
       [](FatVolumeBuilder& b) { b.SetFat(7, 9); }, true, {}, "/GAMES/SPLIT.ROM", 1500},
      {"a loop before the file's end: the size cut, the rest saved",
       [](FatVolumeBuilder& b) { b.SetFat(2, 2); }, true, {{3}}, "/HELLO.TXT", 512},
      {"a link to a free cluster: the chain ended before it",
       [](FatVolumeBuilder& b) { b.SetFat(9, 20); }, true, {{7}}, "/GAMES/SPLIT.ROM", 1024},
      {"a link past the last cluster: the chain ended before it",
       [](FatVolumeBuilder& b) { b.SetFat(9, 300); }, true, {{7}}, "/GAMES/SPLIT.ROM", 1024},
      {"a chain shorter than its file: the size cut",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 1500, 2}); }, true, {},
       "/HELLO.TXT", 1024},
      {"a size without a cluster: the size cut",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 4, {"EMPTY   DAT", 0x20, 9, 0}); }, true, {},
       "/EMPTY.DAT", 0},
      {"a shared cluster: reported, not mended",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 6, {"TWICE   BIN", 0x20, 512, 3}); }, false},
      {"a tail that another file shares is not cut",
       [](FatVolumeBuilder& b) {
         // 300 bytes need cluster 2 alone, so 3 is a surplus tail of HELLO.TXT. It is also the
         // first cluster of TAIL.BIN, and freeing or saving it would take that file's data away.
         b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 300, 2});
         b.PutEntry(0, 6, {"TAIL    BIN", 0x20, 512, 3});
       },
       false},
      {"a small file met first on the middle of a larger one: neither cut",
       [](FatVolumeBuilder& b) { b.PutEntry(0, 1, {"SMALL   BIN", 0x20, 6, 9}); }, false},
      {"a file's chain run into a folder: the folder still walked, nothing freed",
       [](FatVolumeBuilder& b) { b.SetFat(3, 4); }, false},
      {"a folder on a file's cluster: what the file's bytes seem to hold is not mended",
       [](FatVolumeBuilder& b) {
         // HELLO.TXT's first bytes read as an entry of 9 bytes without a cluster, then the end.
         std::uint8_t* p = b.bytes.data() + b.ClusterOffset(2);
         // 64 bytes are two directory entries, and a zero first byte in the second one ends the
         // folder. Offset 11 is the attributes and 28 the low byte of the size; the first cluster
         // stays 0. Mending that size would write into HELLO.TXT's own data.
         std::memset(p, 0, 64);
         std::memcpy(p, "GHOST   BIN", 11);
         p[11] = 0x20;
         p[28] = 9;
         b.PutEntry(0, 6, {"ALIAS      ", 0x10, 0, 2});
       },
       false},
      {"a folder that holds itself: reported, not mended",
       [](FatVolumeBuilder& b) { b.PutEntry(4, 4, {"SELF       ", 0x10, 0, 4}); }, false},
  };
  FatVolumeBuilder sample = SampleVolume();
  // Taken from the undamaged sample, as the yardstick for files that the repair cuts short.
  const auto original = WholeFiles(sample.bytes);
  for (const RepairRow& row : rows) {
    SCOPED_TRACE(row.row);
    FatVolumeBuilder b = SampleVolume();
    const auto before = WholeFiles(b.bytes);
    row.damage(b);
    // Read after the damage and before the repair: these files must come through unchanged.
    const auto wholeBefore = WholeFiles(b.bytes);
    // Kept because the repair changes the builder's bytes. It serves to show that nothing was
    // written, to know what the lost clusters held, and to find the clusters marked bad.
    const std::vector<std::uint8_t> damaged = b.bytes;
    RepairReport done;
    StorageEvent last{};
    int writes = 0;
    const Error e = Repair(b.bytes, row.freeLost, &done, &last, &writes);
    ASSERT_TRUE(e.ok()) << e.message;
    // The storage's own count and the repair's report must both agree with the row.
    EXPECT_EQ(writes > 0, row.writes) << row.row;
    EXPECT_EQ(done.Wrote(), row.writes) << row.row;
    if (!row.writes) {
      EXPECT_TRUE(b.bytes == damaged) << row.row << ": a byte changed";
      continue;
    }
    // An event of length 0 is a flush, so this asks that no write is left behind the last one.
    EXPECT_EQ(last.n, 0u) << row.row << ": a write after the last flush";
    EXPECT_FALSE(done.mended.empty() && !done.copiesMade) << row.row << ": nothing said";
    const CheckReport after = Checked(b.bytes);
    if (row.left == nullptr) {
      EXPECT_TRUE(after.Clean()) << row.row << ": " << Kinds(after);
    } else {
      // FREE.BIN names cluster 6, the lowest one free in the FAT. FOUND.000 has to pass it over,
      // or 6 would then be shared and the finding would be of another kind.
      EXPECT_EQ(after.findings.size(), 1u) << row.row << ": " << Kinds(after);
      if (!after.findings.empty()) {
        EXPECT_STREQ(after.findings[0].kind, row.left) << row.row;
      }
    }
    // Once the repair has written anything, both FATs match and the dirty flag is clear, also
    // where a snapshot stood before.
    EXPECT_EQ(after.copies, Copies::Equal) << row.row;
    EXPECT_EQ(b.bytes[b.DirtyOffset()], 0) << row.row;
    // Every file that was whole before is whole, byte for byte.
    const auto now = WholeFiles(b.bytes);
    for (const auto& [path, data] : wholeBefore) {
      ASSERT_TRUE(now.count(path)) << row.row << ": " << path;
      EXPECT_EQ(now.at(path), data) << row.row << ": " << path;
    }
    MemoryStorage storage(b.bytes);
    std::unique_ptr<Volume> volume = OpenOk(storage);
    ASSERT_NE(volume, nullptr);
    // A file ended early keeps what its chain held.
    if (row.cutFile != nullptr) {
      Error read;
      const std::vector<std::uint8_t> data = ReadAll(*volume, row.cutFile, &read);
      ASSERT_TRUE(read.ok()) << row.row << ": " << read.message;
      EXPECT_EQ(data.size(), row.cutSize) << row.row;
      const std::vector<std::uint8_t>& old = original.at(row.cutFile);
      // A cut file may be longer than the original. HELLO.TXT had 700 bytes, and the row that
      // claims 1,500 ends at 1,024, two whole clusters; the first 700 are compared.
      const std::size_t common = std::min(data.size(), old.size());
      EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(common),
                             old.begin()))
          << row.row << ": its bytes are not the start of the file's";
    }
    // Lost chains are files with the bytes they held, or free.
    Entry folder;
    const Error foundError = volume->Find(row.found, &folder);
    // The folder must exist exactly when chains are saved; when they are freed, none is made.
    EXPECT_EQ(foundError.ok(), !row.saved.empty()) << row.row << ": " << foundError.message;
    for (std::size_t i = 0; i < row.saved.size(); ++i) {
      char name[32];
      // The longest name, as in /FOUND.000/FILE0000.CHK, has 23 characters and so fits the buffer
      // with its zero.
      std::snprintf(name, sizeof name, "%s/FILE%04zu.CHK", row.found, i);
      // A lost chain has no size on record, so its file holds whole clusters: 30 and 31 give 1,024
      // bytes.
      std::vector<std::uint8_t> want;
      for (std::uint32_t c : row.saved[i])
        want.insert(want.end(), damaged.begin() + static_cast<std::ptrdiff_t>(b.ClusterOffset(c)),
                    damaged.begin() + static_cast<std::ptrdiff_t>(b.ClusterOffset(c) + b.ClusterBytes()));
      Error read;
      EXPECT_EQ(ReadAll(*volume, name, &read), want) << row.row << ": " << name;
      EXPECT_TRUE(read.ok()) << row.row << ": " << read.message;
    }
    EXPECT_EQ(done.lostFreed, row.freed) << row.row;
    // A cluster marked bad stays marked.
    for (std::uint32_t c = 2; c < 66; ++c)
      if (Fat12(damaged, b, c) == 0xFF7) {
        // The 64 clusters are numbered 2 to 65. A mark lost here would let a later write use the
        // bad cluster.
        EXPECT_EQ(Fat12(b.bytes, b, c), 0xFF7u) << row.row << ": " << c;
      }
  }
}

// The repair's writes in the order a power loss cannot turn into lost
// data: what each step between two flushes writes, in turn: the new
// folder; the copies made one; the sizes cut; the chains' new ends and the
// new folder's chain; its entry in the root; the clusters freed.
TEST(Check, RepairWritesNewClustersThenSizesThenTheFatThenNewEntriesThenFrees) {
  for (bool freeLost : {false, true}) {
    SCOPED_TRACE(freeLost ? "freeing" : "saving");
    FatVolumeBuilder b = SampleVolume();
    // The dirty flag stays clear, so this difference is a fault to mend and not a snapshot.
    b.SetFatIn(1, 50, b.End());                          // the copies differ
    b.SetFat(2, 2);                                      // HELLO.TXT loops: its size cut, cluster 3 lost
    b.SetFat(9, 20);                                     // SPLIT.ROM links to a free cluster: its size cut
    b.Chain({30, 31});                                   // lost
    CheckReport report;
    {
      // The check gets a storage of its own, so the events recorded below come from the repair
      // alone.
      MemoryStorage checking(b.bytes);
      ASSERT_TRUE(CheckVolume(checking, TypeOverride::None, &report).ok());
    }
    MemoryStorage storage(b.bytes);
    RepairOptions options;
    options.freeLost = freeLost;
    RepairReport done;
    ASSERT_TRUE(RepairVolume(storage, TypeOverride::None, report, options, &done).ok());
    // Taken before the volume is opened in the same storage, so that open adds nothing to the
    // list.
    const std::vector<StorageEvent> events = EventsOf(storage);
    // Stays 0 when freeing, since no folder is made; the N branch below is then passed over.
    std::uint32_t foundCluster = 0;
    {
      Entry found;
      std::unique_ptr<Volume> volume = OpenOk(storage);
      if (volume->Find("/FOUND.000", &found).ok()) foundCluster = found.cluster;
    }
    // B boot sector, F a FAT, R the root, D an existing folder (GAMES), N the new folder.
    std::string order, step;
    // Ends a step at a flush. Letters are sorted and repeats dropped, because neither the order
    // nor the number of writes between two flushes matters here: D, R, R and R, D both become DR.
    auto close = [&]() {
      std::sort(step.begin(), step.end());
      step.erase(std::unique(step.begin(), step.end()), step.end());
      order += step + "|";
      step.clear();
    };
    for (const StorageEvent& e : events) {
      if (e.n == 0) {
        close();
        continue;
      }
      // Sorted by where the write begins. Both FATs count as F, and a write to any other place
      // stays '?', which no expected string contains, so a stray write fails the test.
      char kind = '?';
      if (e.at == 0) kind = 'B';
      else if (e.at < b.RootOffset()) kind = 'F';
      else if (e.at < b.ClusterOffset(2)) kind = 'R';
      else if (e.at >= b.ClusterOffset(4) && e.at < b.ClusterOffset(5)) kind = 'D';
      else if (foundCluster != 0 && e.at >= b.ClusterOffset(foundCluster) &&
               e.at < b.ClusterOffset(foundCluster) + b.ClusterBytes())
        kind = 'N';
      step += kind;
    }
    if (!step.empty()) close();
    // DR holds both cut sizes, HELLO.TXT's in the root and SPLIT.ROM's in GAMES. When saving, the
    // folder's cluster and chain are flushed before the root entry that names them, so a power
    // loss between leaves an unused cluster and not an entry that leads to unwritten data. When
    // freeing, the clusters go last, after the sizes and the chains' new ends are on the disk.
    EXPECT_EQ(order, freeLost ? "F|DR|F|F|" : "N|F|DR|F|R|");
    EXPECT_TRUE(Checked(b.bytes).Clean()) << Kinds(Checked(b.bytes));
  }
}

}  // namespace
}  // namespace velk::fat::testing
