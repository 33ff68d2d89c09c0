// A small FAT12 volume with files and folders for the reading and writing
// tests, and helpers that open it and read it back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fat/volume.h"
#include "fixtures/fat_volume.h"

namespace velk::fat::testing {

using fixtures::FatLayout;
using fixtures::FatVolumeBuilder;
using fixtures::MemoryStorage;
using fixtures::Pattern;

// Root: HELLO.TXT (700 bytes, clusters 2-3), EMPTY.DAT (0 bytes), GAMES/
// (cluster 4) holding SPLIT.ROM (1,500 bytes over clusters 5, 9, 7), a long-name
// part, a deleted entry, the label, and a name stored with 0x05 first.
inline FatVolumeBuilder SampleVolume(FatLayout layout = FatLayout{}) {
  FatVolumeBuilder b(layout);
  b.PutEntry(0, 0, {"MSXDISK    ", 0x08});
  b.PutEntry(0, 1, {"\x41h\0e\0l\0l\0o\0", 0x0F});  // a long-name part
  b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 700, 2});
  b.FillFile({2, 3}, Pattern(700, 1));
  b.PutEntry(0, 3, {"\xE5OLD    TXT", 0x20, 10, 6});  // deleted
  b.PutEntry(0, 4, {"EMPTY   DAT", 0x21, 0, 0});
  b.MakeFolder(0, 5, "GAMES      ", 4, 0);
  b.PutEntry(4, 2, {"SPLIT   ROM", 0x20, 1500, 5});
  b.FillFile({5, 9, 7}, Pattern(1500, 2));
  b.PutEntry(4, 3, {"\x05\x40      TXT", 0x20, 0, 0});
  return b;
}

inline std::unique_ptr<Volume> OpenOk(Storage& storage, OpenOptions options = {}) {
  std::unique_ptr<Volume> volume;
  Error e = Volume::Open(storage, options, &volume);
  EXPECT_TRUE(e.ok()) << e.message;
  return volume;
}

// The bytes of a file by path; err set when it cannot be read.
inline std::vector<std::uint8_t> ReadAll(Volume& volume, const std::string& path, Error* err) {
  std::vector<std::uint8_t> out;
  Entry entry;
  *err = volume.Find(path, &entry);
  if (*err) return out;
  *err = volume.ReadFile(entry, [&](const std::uint8_t* p, std::uint32_t n) {
    out.insert(out.end(), p, p + n);
    return true;
  });
  return out;
}

// Every file of a volume by path, with its bytes; err set on damage.
inline std::map<std::string, std::vector<std::uint8_t>> AllFiles(Volume& volume, Error* err) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  Entry root;
  *err = volume.Find("/", &root);
  if (*err) return files;
  std::vector<Entry> found;
  *err = volume.Walk(root, [&](const WalkStep& step) {
    found.push_back(step.entry);
    return true;
  });
  if (*err) return files;
  for (const Entry& e : found) {
    if (e.IsDirectory()) {
      files[e.path + "/"] = {};
      continue;
    }
    std::vector<std::uint8_t>& bytes = files[e.path];
    *err = volume.ReadFile(e, [&](const std::uint8_t* p, std::uint32_t n) {
      bytes.insert(bytes.end(), p, p + n);
      return true;
    });
    if (*err) return files;
  }
  return files;
}

// A source over a byte vector.
inline Source From(const std::vector<std::uint8_t>& data) {
  auto at = std::make_shared<std::size_t>(0);
  return [&data, at](std::uint8_t* out, std::uint32_t n) {
    if (*at + n > data.size()) return false;
    std::memcpy(out, data.data() + *at, n);
    *at += n;
    return true;
  };
}

// One file of a put over data, and one folder, stamped 2026-12-24 10:30:00.
inline PutItem File(const std::string& path, const std::vector<std::uint8_t>& data) {
  PutItem item;
  item.path = path;
  item.size = data.size();
  item.source = From(data);
  item.stamp = {0x5D98, 0x53C0};
  return item;
}

inline PutItem Folder(const std::string& path) {
  PutItem item;
  item.path = path;
  item.directory = true;
  item.stamp = {0x5D98, 0x53C0};
  return item;
}

}  // namespace velk::fat::testing
