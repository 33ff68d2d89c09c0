// A file system's commit cut short: every prefix of its sector writes, and
// between two barriers each sector alone, all but one, and seeded subsets in
// any order (as a disk may keep them), replayed on the image from before. What
// the image held before stays whole, each path holds what it held before or
// what the batch gave it, and the check finds nothing but lost clusters (and,
// where the batch moved an entry between folders, that entry in both).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "file_system_fixture.h"
#include "fixtures/recording_storage.h"

namespace velk::fat::testing {
namespace {

using fixtures::ForEachKeptState;
using fixtures::RecordingStorage;

struct Batch {
  const char* row;
  std::function<void(FileSystem&)> base;   // committed before
  std::function<void(FileSystem&)> batch;  // the commit cut short
  bool moves = false;                      // an entry moves between folders or sectors
  bool inPlace = false;                    // files change in place, never moved whole
  // Files cut and grown again in place: past this many bytes they may read
  // the batch's bytes while the old entry still holds.
  std::map<std::string, std::size_t> cutAt = {};
  bool leftOpen = false;  // an unlinked file still open: its clusters lost when the program dies
};

void Put(FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& data) {
  FileHandle h = 0;
  Error e = fs.Create(path, {0x5D98, 0x53C0}, &h);
  ASSERT_TRUE(e.ok()) << path << ": " << e.message;
  e = fs.Write(h, 0, data.data(), static_cast<std::uint32_t>(data.size()));
  ASSERT_TRUE(e.ok()) << path << ": " << e.message;
  ASSERT_TRUE(fs.Close(h).ok());
}

void Append(FileSystem& fs, const std::string& path, const std::vector<std::uint8_t>& data) {
  FileHandle h = 0;
  ASSERT_TRUE(fs.OpenFile(path, true, &h).ok()) << path;
  NodeInfo info;
  ASSERT_TRUE(fs.StatHandle(h, &info).ok());
  Error e = fs.Write(h, info.size, data.data(), static_cast<std::uint32_t>(data.size()));
  ASSERT_TRUE(e.ok()) << path << ": " << e.message;
  ASSERT_TRUE(fs.Close(h).ok());
}

void Ok(const Error& e, const char* what) { ASSERT_TRUE(e.ok()) << what << ": " << e.message; }

void Base(FileSystem& fs) {
  Put(fs, "/A.TXT", Pattern(1500, 1));
  Ok(fs.MakeDirectory("/D1", {}), "mkdir");
  Put(fs, "/D1/C.DAT", Pattern(3000, 2));
  Put(fs, "/D1/E", Pattern(700, 3));
  Ok(fs.MakeDirectory("/D3", {}), "mkdir");
  for (int i = 0; i < 12; ++i) Put(fs, "/D3/F" + std::to_string(i), Pattern(200 + 90 * i, 10 + i));
}

// Every file's bytes up to its size by following the first FAT's links, as a
// reader that does not insist on the chain's length would; folders by their
// listings.
void RawTree(Volume& v, const FatVolumeBuilder& layout, const std::vector<std::uint8_t>& bytes,
             const Entry& folder, Tree* tree, int depth = 0) {
  std::vector<Entry> entries;
  ASSERT_TRUE(v.List(folder, &entries).ok()) << folder.path;
  for (const Entry& e : entries) {
    Seen& seen = (*tree)[e.path];
    seen.directory = e.IsDirectory();
    if (seen.directory) {
      if (depth < 8) RawTree(v, layout, bytes, e, tree, depth + 1);
      continue;
    }
    const std::uint32_t per = layout.ClusterBytes();
    std::uint32_t c = e.cluster;
    for (std::uint32_t left = e.size; left > 0 && c >= 2 && c < 0xFF0;) {
      const std::uint32_t n = std::min(left, per);
      const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(layout.ClusterOffset(c));
      seen.bytes.insert(seen.bytes.end(), at, at + n);
      left -= n;
      const std::uint8_t* fat = bytes.data() + layout.FatOffset(0);
      const std::uint32_t pair = fat[c + c / 2] | (fat[c + c / 2 + 1] << 8);
      c = (c & 1) ? pair >> 4 : pair & 0xFFF;
    }
  }
}

Tree RawTreeOf(const FatVolumeBuilder& layout, std::vector<std::uint8_t> bytes) {
  MemoryStorage storage(bytes);
  auto v = OpenOk(storage);
  Tree tree;
  Entry root;
  EXPECT_TRUE(v->Find("/", &root).ok());
  RawTree(*v, layout, bytes, root, &tree);
  return tree;
}

// The check's findings, apart from those the state may have.
std::string Unexpected(const CheckReport& r, bool moves, bool inPlace) {
  std::string out;
  for (const Finding& f : r.findings) {
    const std::string kind = f.kind;
    // A file grown or shrunk in place: its chain longer than its size.
    if (inPlace && kind == finding::kLong) continue;
    // Lost clusters, and copies that differ where the first holds.
    if (kind == finding::kLost || kind == finding::kFatCopies) continue;
    // A moved entry in both places, a moved folder's ".." naming one of them.
    if (moves && (kind == finding::kShared || kind == finding::kDirectoryLoop || kind == finding::kDotDot))
      continue;
    out += kind + " " + f.path + ": " + f.text + "; ";
  }
  return out;
}

TEST(FileSystemInterruption, EveryPrefixAndReorderingWithinABarrierLosesNothing) {
  const Batch batches[] = {
      {"new files, a new folder, a folder that grows", Base,
       [](FileSystem& fs) {
         Put(fs, "/N1", Pattern(5000, 20));
         Ok(fs.MakeDirectory("/D1/NEW", {}), "mkdir");
         Put(fs, "/D1/NEW/X", Pattern(1200, 21));
         for (int i = 0; i < 20; ++i) Put(fs, "/D1/G" + std::to_string(i), Pattern(100 + 50 * i, 30 + i));
       }},
      {"committed files appended to, shrunk, emptied", Base,
       [](FileSystem& fs) {
         Append(fs, "/A.TXT", Pattern(3000, 40));
         Ok(fs.TruncatePath("/D1/C.DAT", 100), "truncate");
         Ok(fs.TruncatePath("/D1/E", 0), "truncate");
         Ok(fs.TruncatePath("/D3/F3", 2600), "truncate");
       }},
      {"the same, in place", Base,
       [](FileSystem& fs) {
         Append(fs, "/A.TXT", Pattern(3000, 40));
         Ok(fs.TruncatePath("/D1/C.DAT", 100), "truncate");
         Ok(fs.TruncatePath("/D1/E", 0), "truncate");
         Ok(fs.TruncatePath("/D3/F3", 2600), "truncate");
         // Cut at a cluster's end, then grown: the cut cluster stays as it was.
         Ok(fs.TruncatePath("/D3/F4", 512), "truncate");
         Append(fs, "/D3/F4", Pattern(3000, 41));
         // Grown, then emptied.
         Append(fs, "/D3/F5", Pattern(2000, 42));
         Ok(fs.TruncatePath("/D3/F5", 0), "truncate");
         // Bytes within the old size rewritten in place may be either: not here.
       },
       false, true, {{"/D3/F4", 512}}},
      {"unlinks, an emptied folder removed", Base,
       [](FileSystem& fs) {
         Ok(fs.Unlink("/A.TXT"), "unlink");
         for (int i = 0; i < 12; ++i) Ok(fs.Unlink("/D3/F" + std::to_string(i)), "unlink");
         Ok(fs.RemoveDirectory("/D3"), "rmdir");
       }},
      {"renames in a folder, one over another", Base,
       [](FileSystem& fs) {
         Ok(fs.Rename("/A.TXT", "/B.TXT", false), "rename");
         Ok(fs.Rename("/D1/E", "/D1/C.DAT", true), "rename over");
         Ok(fs.Rename("/D3/F0", "/D3/F11", true), "rename over");
       }},
      {"a rename over an entry in another sector of the folder",
       [](FileSystem& fs) {
         Base(fs);
         for (int i = 12; i < 20; ++i) Put(fs, "/D3/F" + std::to_string(i), Pattern(300, 60 + i));
       },
       [](FileSystem& fs) { Ok(fs.Rename("/D3/F0", "/D3/F19", true), "rename over"); }, true},
      {"moves between folders, a folder among them", Base,
       [](FileSystem& fs) {
         Ok(fs.Rename("/A.TXT", "/D1/A.TXT", false), "move");
         Ok(fs.Rename("/D1", "/D3/D1", false), "move a folder");
         Ok(fs.Rename("/D3/F5", "/F5", false), "move");
       },
       true},
      {"a move out of where another move went", Base,
       [](FileSystem& fs) {
         Ok(fs.Rename("/A.TXT", "/D1/A.TXT", false), "move");
         Ok(fs.Rename("/D1/E", "/D3/E", false), "move");
         Ok(fs.Rename("/D3/F2", "/F2", false), "move");
       },
       true},
      {"a file unlinked while open and grown over the commit", Base,
       [](FileSystem& fs) {
         FileHandle h = 0;
         Ok(fs.OpenFile("/D1/C.DAT", true, &h), "open");
         Ok(fs.Unlink("/D1/C.DAT"), "unlink");
         const auto more = Pattern(4000, 52);
         Ok(fs.Write(h, 3000, more.data(), 4000), "write");
         // The handle stays open past the commit.
       },
       false, false, {}, true},
      {"a file unlinked while open, then written", Base,
       [](FileSystem& fs) {
         FileHandle h = 0;
         Ok(fs.OpenFile("/D1/C.DAT", true, &h), "open");
         Ok(fs.Unlink("/D1/C.DAT"), "unlink");
         const auto more = Pattern(4000, 50);
         Ok(fs.Write(h, 2000, more.data(), 4000), "write");
         Put(fs, "/D1/C.DAT", Pattern(900, 51));
         Ok(fs.Close(h), "close");
       }},
  };

  for (const Batch& b : batches) {
    SCOPED_TRACE(b.row);
    FatVolumeBuilder volume = EmptyVolume();
    std::vector<std::uint8_t> base = volume.bytes;
    {
      MemoryStorage storage(base);
      auto fs = OpenFs(storage);
      b.base(*fs);
      Ok(fs->Commit(), "base commit");
    }
    Error err;
    const Tree before = TreeOfImage(base, &err);
    ASSERT_TRUE(err.ok()) << err.message;

    // The whole batch, recorded.
    std::vector<std::uint8_t> whole = base;
    RecordingStorage recorder(whole);
    recorder.recording = false;
    {
      auto fs = OpenFs(recorder, true, {}, b.inPlace ? 0 : 4u << 20);
      // Data may go out before the commit: it is recorded with the rest.
      recorder.recording = true;
      b.batch(*fs);
      if (::testing::Test::HasFatalFailure()) return;
      Ok(fs->Commit(), "batch commit");
    }
    const Tree after = TreeOfImage(whole, &err);
    ASSERT_TRUE(err.ok()) << err.message;
    EXPECT_EQ(Unexpected(CheckImage(whole), false, false), "");
    EXPECT_TRUE(b.leftOpen || CheckImage(whole).Clean()) << Findings(CheckImage(whole));
    ASSERT_FALSE(recorder.stretches.front().empty());

    ForEachKeptState(base, recorder.stretches, 7, 40, [&](const std::string& replay,
                                                         const std::vector<std::uint8_t>& bytes) {
      const CheckReport report = CheckImage(bytes);
      const std::string unexpected = Unexpected(report, b.moves, b.inPlace);
      EXPECT_TRUE(unexpected.empty()) << replay << ": " << unexpected;
      const Tree now = RawTreeOf(volume, bytes);
      for (const auto& [path, seen] : before) {
        auto found = now.find(path);
        auto done = after.find(path);
        if (found == now.end()) {
          EXPECT_TRUE(done == after.end()) << replay << ": " << path << " lost";
          continue;
        }
        const auto& got = found->second.bytes;
        bool asBefore = got == seen.bytes;
        auto cut = b.cutAt.find(path);
        if (!asBefore && cut != b.cutAt.end())
          asBefore = got.size() == seen.bytes.size() &&
                     std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(cut->second), seen.bytes.begin());
        EXPECT_TRUE(asBefore || (done != after.end() && got == done->second.bytes))
            << replay << ": " << path << " neither as before nor as after";
      }
      const auto holds = [](const Tree& tree, const std::vector<std::uint8_t>& bytes) {
        for (const auto& entry : tree)
          if (!entry.second.directory && entry.second.bytes == bytes) return true;
        return false;
      };
      for (const auto& [path, seen] : now) {
        if (before.count(path) != 0) continue;
        auto done = after.find(path);
        if (b.moves) {
          // Moves combined may show an entry under a path of neither state,
          // always with a file's bytes whole.
          EXPECT_TRUE(seen.directory || holds(before, seen.bytes) || holds(after, seen.bytes))
              << replay << ": " << path << " holds no file's bytes";
          continue;
        }
        ASSERT_TRUE(done != after.end()) << replay << ": " << path << " from nowhere";
        EXPECT_TRUE(seen.bytes == done->second.bytes) << replay << ": " << path << " not whole";
      }
      // A move loses no file that the batch keeps: its bytes are under one of
      // its paths at least.
      if (b.moves) {
        for (const auto& [path, seen] : before) {
          EXPECT_TRUE(seen.directory || !holds(after, seen.bytes) || holds(now, seen.bytes))
              << replay << ": " << path << " lost";
        }
      }
    });
  }
}

}  // namespace
}  // namespace velk::fat::testing
