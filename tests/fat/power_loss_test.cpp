// Power loss during each write command: its writes and flushes recorded, then
// every state a disk could be left in rebuilt and judged. A disk keeps what
// came before a flush; of the sectors written since, it may keep any few, in
// any order. Every prefix of the sector writes, and for each stretch between
// two flushes its single sectors, all but one, and a few hundred seeded
// subsets in shuffled orders. Each state must hold every file it held before (as
// before, or as the command leaves it), whole, and give check nothing but
// lost clusters or differing FAT copies beyond what it found before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "fat/check.h"
#include "fat/format.h"
#include "fixtures/recording_storage.h"
#include "volume_fixture.h"

namespace velk::fat::testing {
namespace {

using fixtures::ForEachKeptState;
using fixtures::RecordingStorage;

// What a path holds: a folder, a file's bytes, or a read that failed.
struct Held {
  enum Kind { Folder, File, Unreadable } kind = File;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Held& o) const {
    return kind == o.kind && (kind != File || bytes == o.bytes);
  }
};
using Tree = std::map<std::string, Held>;

// Every path reachable by listing folders from the root, each file read on
// its own, so that one damaged file does not hide the others.
void ReadTree(Volume& volume, const Entry& folder, int depth, Tree* out) {
  std::vector<Entry> entries;
  if (volume.List(folder, &entries) || depth > 8) {
    (*out)[folder.path + "/"].kind = Held::Unreadable;
    return;
  }
  for (const Entry& e : entries) {
    if (e.IsDirectory()) {
      (*out)[e.path + "/"].kind = Held::Folder;
      ReadTree(volume, e, depth + 1, out);
      continue;
    }
    Held& held = (*out)[e.path];
    const Error err = volume.ReadFile(e, [&](const std::uint8_t* p, std::uint32_t n) {
      held.bytes.insert(held.bytes.end(), p, p + n);
      return true;
    });
    if (err) held = Held{Held::Unreadable, {}};
  }
}

struct Seen {
  bool opens = false;
  Tree tree;
  std::set<std::string> findings;  // kinds check reports
  std::string told;                // the findings in words
};

Seen Look(const std::vector<std::uint8_t>& image, TypeOverride type) {
  Seen seen;
  std::vector<std::uint8_t> bytes = image;
  MemoryStorage storage(bytes);
  std::unique_ptr<Volume> volume;
  if (Volume::Open(storage, OpenOptions{type}, &volume)) return seen;
  seen.opens = true;
  Entry root;
  if (volume->Find("/", &root)) return seen;
  ReadTree(*volume, root, 0, &seen.tree);
  CheckReport report;
  if (CheckVolume(storage, type, &report)) {
    seen.findings.insert("check failed");
    return seen;
  }
  for (const Finding& f : report.findings) {
    seen.findings.insert(f.kind);
    seen.told += std::string(f.kind) + " " + f.path + ": " + f.text + "; ";
  }
  return seen;
}

// Volumes of either type: the sample volume, with the undelete snapshot in
// the second FAT and the dirty flag set (so that the copies' repair is among
// the writes), and every free cluster full of entries of a stale folder, so
// that a folder whose cluster was not zeroed, or an entry that points at
// clusters whose data never came, shows.
FatVolumeBuilder Start(FatType type, std::uint32_t clusters) {
  FatLayout layout;
  layout.clusters = clusters;
  if (type == FatType::Fat16) {
    layout.fat16Sized = true;
    layout.fsText = "FAT16   ";
  }
  FatVolumeBuilder b = SampleVolume(layout);
  const std::set<std::uint32_t> used{2, 3, 4, 5, 7, 9};
  for (std::uint32_t c = 2; c < 2 + layout.clusters; ++c) {
    if (used.count(c) != 0) continue;
    for (std::uint32_t o = 0; o < b.ClusterBytes(); o += 32) {
      std::uint8_t* p = b.bytes.data() + b.ClusterOffset(c) + o;
      std::memcpy(p, "STALE   BIN", 11);
      p[11] = 0x20;
      FatVolumeBuilder::Le16(p + 26, 40);
      FatVolumeBuilder::Le32(p + 28, 100000);
    }
  }
  b.SetFatIn(1, 6, b.End());
  b.bytes[b.DirtyOffset()] = 0xFF;
  return b;
}

// The command's own geometry, as format would lay it out again over it.
Geometry SameGeometry(const FatVolumeBuilder& b, FatType type, std::uint32_t clusters) {
  Geometry g;
  g.type = type;
  g.sectorsPerCluster = 1;
  g.rootEntries = 16;
  g.sectorsPerFat = static_cast<std::uint16_t>(b.SectorsPerFat());
  g.clusters = clusters;
  g.totalSectors = b.DataStart() + clusters;
  return g;
}

struct Scenario {
  const char* row;
  // Of the volume: more than a FAT sector numbers where a row needs two.
  std::uint32_t clusters;
  std::function<void(FatVolumeBuilder&)> damage;  // before the command; may be none
  std::function<Error(Storage&, TypeOverride)> act;
};

struct Tally {
  int states = 0, before = 0, after = 0, between = 0, wrong = 0;
  std::vector<std::string> faults;  // the first few wrong states, in words
};

// A path in ASCII, other bytes as \xNN.
std::string Shown(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Describe(const Tree& t) {
  std::string out;
  for (const auto& [path, held] : t)
    out += Shown(path) + (held.kind == Held::Unreadable ? "(unreadable)" : "") + " ";
  return out;
}

// One state's verdict against the volume before and after the whole command.
void Judge(const std::string& where, const std::vector<std::uint8_t>& image, TypeOverride type,
           const Seen& before, const Seen& after, Tally* tally) {
  ++tally->states;
  const Seen now = Look(image, type);
  std::string fault;
  if (!now.opens) fault = "the volume does not open";
  for (const std::string& kind : now.findings)
    if (kind != finding::kLost && kind != finding::kFatCopies && before.findings.count(kind) == 0)
      fault = "check finds " + now.told;
  std::set<std::string> paths;
  for (const Tree* t : {&before.tree, &after.tree, &now.tree})
    for (const auto& entry : *t) paths.insert(entry.first);
  for (const std::string& path : paths) {
    const auto b = before.tree.find(path), a = after.tree.find(path), n = now.tree.find(path);
    const bool asBefore = b == before.tree.end() ? n == now.tree.end()
                                                 : n != now.tree.end() && n->second == b->second;
    const bool asAfter = a == after.tree.end() ? n == now.tree.end()
                                               : n != now.tree.end() && n->second == a->second;
    if (asBefore || asAfter) continue;
    fault = Shown(path) + (n == now.tree.end()                     ? " is lost"
                    : b == before.tree.end() && a == after.tree.end() ? " appears from nowhere"
                                                                      : " is neither as before nor as after");
  }
  if (!fault.empty()) {
    ++tally->wrong;
    if (tally->faults.size() < 5) tally->faults.push_back(where + ": " + fault + " [" + Describe(now.tree) + "]");
  } else if (now.tree == before.tree && now.findings == before.findings) {
    ++tally->before;
  } else if (now.tree == after.tree && now.findings == after.findings) {
    ++tally->after;
  } else {
    ++tally->between;
  }
}

Tally Replay(const Scenario& s, FatType type, std::uint32_t seed) {
  const TypeOverride override = type == FatType::Fat16 ? TypeOverride::Fat16 : TypeOverride::Fat12;
  FatVolumeBuilder b = Start(type, s.clusters);
  if (s.damage) s.damage(b);
  const std::vector<std::uint8_t> pristine = b.bytes;
  std::vector<std::uint8_t> whole = pristine;
  RecordingStorage recording(whole);
  const Error err = s.act(recording, override);
  EXPECT_TRUE(err.ok()) << s.row << ": " << err.message;
  const Seen before = Look(pristine, override), after = Look(whole, override);
  EXPECT_TRUE(after.opens) << s.row;

  Tally tally;
  ForEachKeptState(pristine, recording.stretches, seed, 300,
                   [&](const std::string& where, const std::vector<std::uint8_t>& image) {
                     Judge(where, image, override, before, after, &tally);
                   });
  return tally;
}

// HELLO.TXT's chain loops on its first cluster (its size is cut, cluster 3
// lost), SPLIT.ROM's links past the last cluster after its second, clusters
// 20 to 22 lost, the second FAT differs.
void LoopAndLinks(FatVolumeBuilder& b) {
  b.bytes[b.DirtyOffset()] = 0;
  b.SetFat(2, 2);
  b.SetFat(9, 500);
  b.Chain({20, 21, 22});
  b.SetFatIn(1, 30, b.End());
}

Error Repaired(Storage& storage, TypeOverride type, bool freeLost) {
  CheckReport report;
  if (Error e = CheckVolume(storage, type, &report)) return e;
  EXPECT_EQ(report.cuts.size(), 2u);
  RepairOptions options;
  options.freeLost = freeLost;
  RepairReport done;
  return RepairVolume(storage, type, report, options, &done);
}

TEST(PowerLoss, EveryStateADiskMayKeepHoldsEveryFileWholeAndNothingButLostClusters) {
  static const auto replaced = Pattern(1400, 50);
  static std::vector<std::vector<std::uint8_t>> many;
  for (int i = 0; i < 14; ++i) many.push_back(Pattern(100 + 100 * i, 60 + i));
  static const auto inFolder = Pattern(2000, 70);

  const auto open = [](Storage& storage, TypeOverride type) {
    std::unique_ptr<Volume> volume;
    EXPECT_TRUE(Volume::Open(storage, OpenOptions{type}, &volume).ok());
    return volume;
  };
  const Scenario scenarios[] = {
      {"put --force: a file replaced, 14 files into a folder that grows, a new folder with a file",
       64, nullptr,
       [&](Storage& storage, TypeOverride type) {
         std::vector<PutItem> items{File("/HELLO.TXT", replaced)};
         for (int i = 0; i < 14; ++i) items.push_back(File("/GAMES/M" + std::to_string(i), many[i]));
         items.push_back(Folder("/NEW"));
         items.push_back(File("/NEW/IN.BIN", inFolder));
         return open(storage, type)->Put(items, {true});
       }},
      {"put: files into the root over deleted slots", 64, nullptr,
       [&](Storage& storage, TypeOverride type) {
         return open(storage, type)->Put({File("/A.BIN", many[3]), File("/B.BIN", many[9])}, {});
       }},
      {"put: into a folder whose end mark is a sector's last entry, old entries past it", 64,
       [](FatVolumeBuilder& b) {
         // SUB over clusters 11 and 12: 15 entries and the end in the first,
         // the stale folder's entries in the second.
         std::fill(b.bytes.begin() + static_cast<std::ptrdiff_t>(b.ClusterOffset(11)),
                   b.bytes.begin() + static_cast<std::ptrdiff_t>(b.ClusterOffset(12)), 0);
         b.MakeFolder(0, 6, "SUB        ", 11, 0);
         b.Chain({11, 12});
         for (std::uint32_t i = 2; i < 15; ++i) {
           char name[12];
           std::snprintf(name, sizeof name, "E%02u     TXT", i);
           b.PutEntry(11, i, {name, 0x20, 0, 0});
         }
       },
       [&](Storage& storage, TypeOverride type) {
         return open(storage, type)->Put({File("/SUB/NEW.BIN", many[2])}, {});
       }},
      {"mkdir: nested folders and one in a subfolder", 64, nullptr,
       [&](Storage& storage, TypeOverride type) {
         return open(storage, type)->MakeDirectories({"/A", "/A/B", "/GAMES/C"}, {0x5D98, 0x53C0});
       }},
      {"rm -r: a file and a folder with what it holds", 64, nullptr,
       [&](Storage& storage, TypeOverride type) {
         return open(storage, type)->Remove({"/HELLO.TXT", "/GAMES"}, true);
       }},
      {"format --force over the same layout", 64, nullptr,
       [&](Storage& storage, TypeOverride type) {
         const FatType t = type == TypeOverride::Fat16 ? FatType::Fat16 : FatType::Fat12;
         const Geometry g = SameGeometry(Start(t, 64), t, 64);
         std::uint8_t boot[kSectorBytes];
         MakeBootSector(g, BootStyle::Nextor, BootFields{}, boot);
         FormatOptions options;
         options.labelEntry = true;
         std::memcpy(options.label, "NEW LABEL  ", 11);
         Error e = WriteVolume(storage, g, boot, options);
         if (!e && !storage.Flush()) e = Fail(ErrorKind::Transfer, "flush");
         return e;
       }},
      {"check --repair: lost clusters, chains longer than their files, FAT copies that differ",
       400,
       [](FatVolumeBuilder& b) {
         b.bytes[b.DirtyOffset()] = 0;
         b.Chain({20, 21, 22});                               // lost
         b.PutEntry(4, 2, {"SPLIT   ROM", 0x20, 900, 5});      // 2 clusters of its 3
         // Its end and its tail in different FAT sectors.
         b.PutEntry(0, 6, {"LONG    BIN", 0x20, 512, 10});
         b.FillFile({10}, Pattern(512, 80));
         b.Chain({10, 350});
         b.SetFatIn(1, 30, b.End());                          // copies differ
       },
       [](Storage& storage, TypeOverride type) {
         CheckReport report;
         if (Error e = CheckVolume(storage, type, &report)) return e;
         EXPECT_FALSE(report.cuts.empty());
         EXPECT_FALSE(report.lost.empty());
         RepairReport done;
         return RepairVolume(storage, type, report, RepairOptions{}, &done);
       }},
      {"check --repair: a loop before the file's end, a link past the last cluster, lost "
       "clusters saved in FOUND.000, FAT copies that differ",
       400, LoopAndLinks,
       [](Storage& storage, TypeOverride type) { return Repaired(storage, type, false); }},
      {"check --repair --free-lost: the same, what is lost freed", 400, LoopAndLinks,
       [](Storage& storage, TypeOverride type) { return Repaired(storage, type, true); }},
  };
  std::uint32_t seed = 1;
  int states = 0;
  for (FatType type : {FatType::Fat12, FatType::Fat16})
    for (const Scenario& s : scenarios) {
      const std::string row = std::string(TypeName(type)) + ", " + s.row;
      const Tally t = Replay(s, type, seed++);
      states += t.states;
      std::printf("power loss: %s: %d states: %d as before, %d as after, %d in between, %d wrong\n",
                  row.c_str(), t.states, t.before, t.after, t.between, t.wrong);
      EXPECT_EQ(t.wrong, 0) << row;
      for (const std::string& f : t.faults) ADD_FAILURE() << row << ": " << f;
      EXPECT_GT(t.after + t.between, 0) << row << ": nothing the command did was seen";
    }
  std::printf("power loss: %d states in all\n", states);
}

}  // namespace
}  // namespace velk::fat::testing
