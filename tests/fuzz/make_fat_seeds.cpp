// Writes the seed corpus of the FAT fuzz target: small FAT12 and FAT16
// volumes with files and folders, the type rule's edges, both boot-sector
// forms with the dirty flag, and a few hostile chains and folders. A seed
// holds the volume's bytes up to its last non-zero one; its header gives the
// whole size.
//
//   velk_fuzz_fat_seeds DIR
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/fat_volume.h"
#include "fuzz/fuzz_fat_case.h"

namespace {

using velk::fixtures::FatLayout;
using velk::fixtures::FatVolumeBuilder;
using velk::fixtures::Pattern;

// Root: a label, a long-name part, two files, a folder with a fragmented file.
void Populate(FatVolumeBuilder& b) {
  // The first two arguments name the folder (0 for the root, otherwise its first cluster) and the
  // slot in it. The seeds in main edit these slots and chains by number, so moving one here
  // changes what they hit.
  b.PutEntry(0, 0, {"MSXDISK    ", 0x08});
  b.PutEntry(0, 1, {"\x41h\0e\0l\0l\0o\0", 0x0F});
  b.PutEntry(0, 2, {"HELLO   TXT", 0x20, 700, 2});
  b.FillFile({2, 3}, Pattern(700, 1));
  b.PutEntry(0, 3, {"\xE5OLD    TXT", 0x20, 10, 6});
  b.PutEntry(0, 4, {"EMPTY   DAT", 0x21, 0, 0});
  b.MakeFolder(0, 5, "GAMES      ", 4, 0);
  const std::uint32_t per = b.ClusterBytes();
  // Sized from the cluster, so the file needs three clusters in any layout: 1034 bytes with
  // 512-byte clusters. Its chain 5, 9, 7 also steps backwards once.
  b.PutEntry(4, 2, {"SPLIT   ROM", 0x20, 2 * per + 10, 5});
  b.FillFile({5, 9, 7}, Pattern(2 * per + 10, 2));
  b.MakeFolder(4, 3, "SUB        ", 10, 0xFFFE);  // openMSX's ".." quirk
  b.PutEntry(10, 2, {"\x8A\xBF\x8E\x9A    BAS", 0x20, 5, 11});
  b.FillFile({11}, Pattern(5, 3));
}

bool Write(const std::string& dir, const char* name, int override, bool write,
           const FatVolumeBuilder& b, const std::vector<std::uint8_t>& ops) {
  std::vector<std::uint8_t> start = b.bytes;
  while (!start.empty() && start.back() == 0) start.pop_back();
  const std::vector<std::uint8_t> seed =
      velk::fuzzing::EncodeFat(override, write, b.bytes.size(), start, ops);
  const std::string path = dir + "/fat-" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(seed.data(), 1, seed.size(), f) == seed.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velk_fuzz_fat_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  struct Seed {
    const char* name;
    FatLayout layout;
    std::function<void(FatVolumeBuilder&)> change;
    int override = 0;
    bool write = false;
    std::size_t operations = 0;  // bytes of file-system operations
  };
  FatLayout fat16;
  fat16.clusters = 4200;
  fat16.fat16Sized = true;
  fat16.fsText = "FAT16   ";
  fat16.form = FatLayout::Form::Extended;
  fat16.rootEntries = 512;
  FatLayout edge12;
  edge12.clusters = 4085;
  FatLayout edge16 = edge12;
  edge16.fat16Sized = true;
  edge16.fsText = "FAT16   ";
  FatLayout extended;
  extended.form = FatLayout::Form::Extended;
  FatLayout big;
  big.sectorsPerCluster = 4;
  big.fatCount = 3;
  const std::vector<Seed> seeds = {
      {"fat12", {}, nullptr},
      {"fat12-write", {}, nullptr, 0, true},
      {"fat12-forced16", {}, nullptr, 2},
      {"fat16-write", fat16, nullptr, 0, true},
      {"edge-4085-fat12-write", edge12, nullptr, 0, true},
      {"edge-4085-fat16", edge16, nullptr},
      {"dirty-volid-write", {}, [](FatVolumeBuilder& b) {
         b.SetFatIn(1, 6, b.End());
         b.bytes[0x26] = 0xFF;
       }, 0, true},
      {"dirty-extended-write", extended, [](FatVolumeBuilder& b) {
         b.SetFatIn(1, 6, b.End());
         b.bytes[0x25] = 0xFF;
       }, 0, true},
      {"clusters-of-4-three-fats-write", big, nullptr, 0, true},
      {"chain-loop", {}, [](FatVolumeBuilder& b) { b.SetFat(9, 5); }, 0, true},
      {"chain-shared", {}, [](FatVolumeBuilder& b) { b.PutEntry(4, 4, {"COPY    ROM", 0x20, 1000, 9}); }},
      {"folder-in-itself", {}, [](FatVolumeBuilder& b) { b.PutEntry(10, 3, {"UP         ", 0x10, 0, 4}); }, 0, true},
      {"root-full-write", {}, [](FatVolumeBuilder& b) {
         for (std::uint32_t i : {3u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u})
           b.PutEntry(0, i, {"FILLER     ", 0x20});
       }, 0, true},
      // File-system operations: creates, writes, renames and the rest over
      // the volume's names and new ones.
      {"fat12-operations", {}, nullptr, 0, false, 240},
      {"fat12-operations-in-place", {}, nullptr, 0, false, 201},
      {"fat16-operations", fat16, nullptr, 0, false, 240},
      {"dirty-volid-operations", {}, [](FatVolumeBuilder& b) {
         b.SetFatIn(1, 6, b.End());
         b.bytes[0x26] = 0xFF;
       }, 0, false, 180},
      {"chain-loop-operations", {}, [](FatVolumeBuilder& b) { b.SetFat(9, 5); }, 0, false, 240},
      {"folder-in-itself-operations", {}, [](FatVolumeBuilder& b) { b.PutEntry(10, 3, {"UP         ", 0x10, 0, 4}); },
       0, false, 240},
  };
  for (const Seed& s : seeds) {
    FatVolumeBuilder b(s.layout);
    Populate(b);
    if (s.change) s.change(b);
    // The operations' bytes: creates and opens first, then anything.
    std::vector<std::uint8_t> ops = Pattern(s.operations, 77);
    for (std::size_t i = 0; i + 3 <= ops.size() && i < 24; i += 3) ops[i] = static_cast<std::uint8_t>(i % 2 == 0 ? 0 : 11);
    if (!Write(dir, s.name, s.override, s.write, b, ops)) {
      std::fprintf(stderr, "velk_fuzz_fat_seeds: cannot write %s/fat-%s\n", dir.c_str(), s.name);
      return 1;
    }
  }
  std::printf("%zu seeds\n", seeds.size());
  return 0;
}
