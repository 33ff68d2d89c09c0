// Helpers of the file-system tests: opening a FileSystem over bytes in
// memory, reading its whole tree back, and the check of a committed image.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fat/check.h"
#include "fat/file_system.h"
#include "volume_fixture.h"

namespace velk::fat::testing {

// An entry as the tree shows it.
struct Seen {
  bool directory = false;
  std::vector<std::uint8_t> bytes;
  bool readOnly = false;
  std::uint16_t date = 0, time = 0;

  bool operator==(const Seen& o) const {
    return directory == o.directory && bytes == o.bytes && readOnly == o.readOnly && date == o.date &&
           time == o.time;
  }
};
using Tree = std::map<std::string, Seen>;

inline std::unique_ptr<FileSystem> OpenFs(Storage& storage, bool writable = true,
                                          std::function<Stamp()> now = {},
                                          std::uint64_t moveWholeBytes = 4u << 20) {
  FileSystem::Options options;
  options.writable = writable;
  options.now = std::move(now);
  options.moveWholeBytes = moveWholeBytes;
  std::unique_ptr<FileSystem> fs;
  const Error e = FileSystem::Open(storage, options, &fs);
  EXPECT_TRUE(e.ok()) << e.message;
  return fs;
}

// A file's bytes read through a handle of its own.
inline std::vector<std::uint8_t> ReadWhole(FileSystem& fs, const std::string& path, Error* err) {
  std::vector<std::uint8_t> out;
  FileHandle h = 0;
  *err = fs.OpenFile(path, false, &h);
  if (*err) return out;
  std::uint8_t buffer[3000];
  for (;;) {
    std::uint32_t got = 0;
    *err = fs.Read(h, out.size(), sizeof buffer, buffer, &got);
    if (*err || got == 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  const Error closed = fs.Close(h);
  if (!*err) *err = closed;
  return out;
}

// Every entry below path, by path ("/DIR/NAME"), through ReadDirectory and Read.
inline void Collect(FileSystem& fs, const std::string& path, Tree* tree, Error* err) {
  std::vector<NodeInfo> entries;
  *err = fs.ReadDirectory(path, &entries);
  if (*err) return;
  for (const NodeInfo& n : entries) {
    const std::string child = path == "/" ? "/" + n.name : path + "/" + n.name;
    Seen seen;
    seen.directory = n.directory;
    seen.readOnly = (n.attributes & kReadOnly) != 0;
    seen.date = n.stamp.date;
    seen.time = n.stamp.time;
    if (n.directory) {
      (*tree)[child] = seen;
      Collect(fs, child, tree, err);
    } else {
      seen.bytes = ReadWhole(fs, child, err);
      (*tree)[child] = seen;
    }
    if (*err) return;
  }
}

inline Tree TreeOf(FileSystem& fs, Error* err) {
  Tree tree;
  Collect(fs, "/", &tree, err);
  return tree;
}

// The tree of an image opened afresh, read-only.
inline Tree TreeOfImage(std::vector<std::uint8_t> bytes, Error* err) {
  MemoryStorage storage(bytes);
  auto fs = OpenFs(storage, false);
  if (!fs) {
    *err = Fail(ErrorKind::Damaged, "does not open");
    return {};
  }
  return TreeOf(*fs, err);
}

inline std::string Findings(const CheckReport& r) {
  std::string out;
  for (const Finding& f : r.findings)
    out += std::string(out.empty() ? "" : "; ") + f.kind + " " + f.path + ": " + f.text;
  return out.empty() ? "none" : out;
}

inline CheckReport CheckImage(std::vector<std::uint8_t> bytes) {
  MemoryStorage storage(bytes);
  CheckReport r;
  const Error e = CheckVolume(storage, TypeOverride::None, &r);
  EXPECT_TRUE(e.ok()) << e.message;
  return r;
}

// A clean FAT12 volume of 2,000 clusters of 512 bytes, two FATs, 64 root entries.
inline FatVolumeBuilder EmptyVolume(std::uint32_t clusters = 2000, std::uint16_t rootEntries = 64) {
  FatLayout layout;
  layout.clusters = clusters;
  layout.rootEntries = rootEntries;
  return FatVolumeBuilder(layout);
}

}  // namespace velk::fat::testing
