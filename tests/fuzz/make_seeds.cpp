// Writes the seed corpus of the open fuzz target from the shared image
// builders: valid ROM-size and MEGA-SCSI images of both formats, Sunrise IDE,
// Nextor and MBR disks with their chains, hostile chains, and near misses of
// each. Only the bytes the open reads go into a seed; the file's
// size is a size class of the input's header.
//
//   velk_fuzz_seeds DIR
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "images/image_builder.h"
#include "fixtures/rom_cases.h"
#include "fuzz/fuzz_case.h"

namespace {

using velk::fixtures::ExtendedBootRecord;
using velk::fixtures::Image;
using velk::fixtures::MbrLayout;
using velk::fixtures::MegaScsiLayout;
using velk::fixtures::PcEntry;
using velk::fixtures::SunriseLayout;
namespace fz = velk::fuzzing;

// Needs an exact match in kSizeClasses and ends the program without one, so a seed with a new file
// size needs its class added there first.
std::uint8_t SizeClassOf(std::uint64_t size) {
  for (std::size_t i = 0; i < fz::kSizeClassCount; ++i)
    if (fz::kSizeClasses[i] == size) return static_cast<std::uint8_t>(i);
  std::fprintf(stderr, "no size class for %llu bytes\n", static_cast<unsigned long long>(size));
  std::exit(1);
}

// The image's bytes from `position`, without the zeros at their end.
std::vector<std::uint8_t> Extract(const Image& image, std::uint64_t position, std::size_t count) {
  // The result is shorter than `count` when the range ends in zeros, and empty when it holds
  // nothing else. Callers that index into it must resize it first, as FromMbr does with sector 0.
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = image.ByteAt(position + i);
  while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
  return bytes;
}

// A range of zeros leaves no segment at all. FromMbr's chain walk pushes its segments directly
// instead, because there each record needs one.
void AddSegment(fz::FuzzCase& c, fz::Place where, std::vector<std::uint8_t> bytes) {
  if (!bytes.empty()) c.segments.push_back({static_cast<std::uint8_t>(where), std::move(bytes)});
}

// Turns each run of the image into one segment. A run at 16384 gets FirstProbe, one at 32768 the
// place after it, and one at 65536 FirstProbe + 3. Position 180224 is also a multiple of 16384 (11
// x 16384) but has a place of its own, so it is tested first. The division rounds down, so other
// runs must start on a multiple of 16384.
fz::FuzzCase FromRom(const Image& image) {
  fz::FuzzCase c;
  c.sizeClass = SizeClassOf(image.size);
  for (const auto& [position, bytes] : image.runs) {
    fz::Place where = fz::Place::Start;
    if (position == 180224) {
      where = fz::Place::PastProbes;
    } else if (position != 0) {
      where = static_cast<fz::Place>(static_cast<int>(fz::Place::FirstProbe) +
                                     static_cast<int>(position / 16384) - 1);
    }
    c.segments.push_back({static_cast<std::uint8_t>(where), bytes});
  }
  return c;
}

fz::FuzzCase FromMegaScsi(const MegaScsiLayout& layout) {
  const Image image = velk::fixtures::MegaScsiImage(layout);
  fz::FuzzCase c;
  c.sizeClass = SizeClassOf(layout.fileSize);
  // Sector 0: only the fields the open reads.
  std::vector<std::uint8_t> sector0(512);
  // Bytes 0 to 23 and 454 to 457 are kept and the rest stay zero, so a change to another field of
  // sector 0 in the builder does not reach the seeds.
  for (std::size_t i = 0; i < 512; ++i)
    if (i < 24 || (i >= 454 && i < 458)) sector0[i] = image.ByteAt(i);
  while (!sector0.empty() && sector0.back() == 0) sector0.pop_back();
  AddSegment(c, fz::Place::Start, sector0);
  const std::uint32_t rootBytes = layout.RootSectors() * 512;
  // At most 4096 bytes of the root directory are kept, which is 128 entries of 32 bytes.
  AddSegment(c, fz::Place::RootDirectory,
             Extract(image, static_cast<std::uint64_t>(layout.RootStart()) * 512,
                     rootBytes < 4096 ? rootBytes : 4096));
  // The first entry with this exact name decides, and the search ends there even if no table is
  // laid. FAT's data clusters start at 2, so a lower number has no sector to extract:
  // miss-cluster-1 gets no Table segment. Nor does miss-deleted-entry, whose changed first byte no
  // longer matches.
  for (const auto& entry : layout.entries) {
    if (entry.name != "MEGASCSITBL") continue;
    if (entry.firstCluster >= 2)
      AddSegment(c, fz::Place::Table,
                 Extract(image, static_cast<std::uint64_t>(layout.ClusterSector(entry.firstCluster)) * 512,
                         4096));
    break;
  }
  // Sector 0 stands for "no second boot sector". Eleven bytes cover the jump instruction (3) and
  // the OEM name (8) of a boot sector.
  if (layout.secondBootSector != 0)
    AddSegment(c, fz::Place::SecondBoot,
               Extract(image, static_cast<std::uint64_t>(layout.secondBootSector) * 512, 11));
  return c;
}

constexpr std::uint64_t kDiskSize = 40 * fz::kMiB;  // a size class

// A PC-style disk's seed as far as sector 0 goes: its size class and sector 0.
fz::FuzzCase FromSectorZero(const Image& image, std::uint64_t fileSize) {
  fz::FuzzCase c;
  c.sizeClass = SizeClassOf(fileSize);
  AddSegment(c, fz::Place::Start, Extract(image, 0, 512));
  return c;
}

fz::FuzzCase FromSunrise(SunriseLayout layout) {
  // A layout that still has the builder's default size gets kDiskSize, which has a size class; a
  // size that a seed chose itself is kept.
  if (layout.fileSize == SunriseLayout{}.fileSize) layout.fileSize = kDiskSize;
  return FromSectorZero(velk::fixtures::SunriseImage(layout), layout.fileSize);
}

// Sector 0, then the table and 55 AA of each boot record that the chains of
// the first and the last extended entry reach, in chain order, laid where
// the target's walk of the records laid so far puts them.
fz::FuzzCase FromMbr(MbrLayout layout) {
  if (layout.fileSize == MbrLayout{}.fileSize) layout.fileSize = kDiskSize;
  const Image image = velk::fixtures::MbrImage(layout);
  fz::FuzzCase c = FromSectorZero(image, layout.fileSize);
  std::vector<std::uint8_t> sector0 = Extract(image, 0, 512);
  // Extract cut the zeros at the end, while ExtendedSlot gets a bare pointer without a length, so
  // the sector is brought back to 512 bytes.
  sector0.resize(512);
  const int first = fz::ExtendedSlot(sector0.data(), false);
  const int last = fz::ExtendedSlot(sector0.data(), true);
  // Shared by both walks, so a record that the first chain laid also ends the second. In
  // chain-shared entries 1 and 2 are equal, and the second walk stops at once at sector 10000.
  std::vector<std::uint32_t> laid;
  // A negative slot means that no extended entry was found. With a single one, first and last are
  // equal and the chain is walked once, as ChainFirst.
  for (int slot : {first, last}) {
    if (slot < 0 || (slot == last && last == first && !laid.empty())) continue;
    const PcEntry& extended = layout.entries[slot];
    std::uint64_t sector = extended.start;
    while (true) {
      const ExtendedBootRecord* record = nullptr;
      for (const ExtendedBootRecord& r : layout.records)
        if (r.sector == sector) record = &r;
      // Ends the walk at a sector without a record and at one already laid; the second test is
      // what stops a looping chain here.
      if (record == nullptr ||
          std::find(laid.begin(), laid.end(), record->sector) != laid.end())
        break;
      laid.push_back(record->sector);
      std::vector<std::uint8_t> table = Extract(image, sector * 512 + fz::kTableOffset, 66);
      // A record whose table is all zero still gets a segment, of one zero byte, so that it keeps
      // its turn in the chain order.
      if (table.empty()) table.push_back(0);
      c.segments.push_back({static_cast<std::uint8_t>(slot == first ? fz::Place::ChainFirst
                                                                    : fz::Place::ChainLast),
                            std::move(table)});
      // Tested after the record is laid, so a record with a bad link or no signature is still in
      // the seed, as the last of its chain. The link's start must be below the extended
      // partition's count: with 10,000 sectors, 9,999 is followed and 10,000 is not.
      const PcEntry& link = record->link;
      if (!record->signature || (link.type != 0x05 && link.type != 0x0F) || link.start == 0 ||
          link.start >= extended.count)
        break;
      // Links count from the start of the extended partition, not from the current record: 10000 +
      // 101 gives 10101. The sum is made in 64 bits because chain-link-too-large adds 0xFFFFFF00
      // to 10000, which would wrap to 9744 in 32 bits.
      sector = static_cast<std::uint64_t>(extended.start) + link.start;
    }
    if (slot == first && first == last) break;
  }
  return c;
}

template <typename Change>
fz::FuzzCase Chain(Change change) {
  // Slot 1: an extended partition of 10,000 sectors at 10,000 with three
  // logicals; slot 0 a primary.
  MbrLayout layout;
  // Entries are boot byte, type, start and count. The primary ends at sector 962, well before the
  // extended partition.
  layout.entries[0] = {0, 0x06, 63, 900};
  layout.entries[1] = {0, 0x05, 10000, 10000};
  layout.records = velk::fixtures::LogicalChain(10000, {100, 100, 100});
  // The change comes before the image is built, because FromMbr walks the layout's records but
  // takes the bytes from the image, and the two must agree.
  change(layout);
  return FromMbr(layout);
}

struct Seed {
  // Becomes the file name, so it must be unique: a second seed of the same name would overwrite
  // the first.
  std::string name;
  fz::FuzzCase c;
};

template <typename Change>
fz::FuzzCase Mega(Change change) {
  MegaScsiLayout layout;
  change(layout);
  return FromMegaScsi(layout);
}

// Takes the case by value, so one base can serve many answers. Rows count from 0: nextor-3 chooses
// its third partition with row 2.
fz::FuzzCase With(fz::FuzzCase c, fz::DialogAnswer answer, std::uint8_t row = 0,
                  bool readOnly = false) {
  c.answer = answer;
  c.row = row;
  c.readOnly = readOnly;
  return c;
}

// What `arg` means depends on the fault. The seeds for ReadShort pack two numbers into it, one in
// the low three bits and one above them: 2 | (5 << 3) is 42. The upper one can be at most 31, or
// the value no longer fits in 8 bits.
fz::FuzzCase WithFault(fz::FuzzCase c, fz::FaultKind fault, std::uint8_t arg) {
  c.fault = fault;
  c.faultArg = arg;
  return c;
}

std::vector<Seed> Seeds() {
  using A = fz::DialogAnswer;
  std::vector<Seed> seeds;
  int n = 0;
  // The number is the case's position in RomCases, so a case inserted there renames the seeds
  // after it.
  for (const auto& rom : velk::fixtures::RomCases())
    seeds.push_back({"rom-" + std::to_string(n++), FromRom(rom.image)});

  auto keep = [](MegaScsiLayout&) {};
  seeds.push_back({"mega-v002-row0", Mega(keep)});
  seeds.push_back({"mega-v002-row1", With(Mega(keep), A::Choose, 1)});
  seeds.push_back({"mega-v002-read-only", With(Mega(keep), A::Choose, 0, true)});
  seeds.push_back({"mega-v002-cancel", With(Mega(keep), A::Cancel)});
  seeds.push_back({"mega-v002-dialog-fails", With(Mega(keep), A::Fail)});
  seeds.push_back({"mega-v002-answer-0", With(Mega(keep), A::Zero)});
  seeds.push_back({"mega-v005", Mega([](MegaScsiLayout& l) { l.secondBootSector = 2048; })});
  seeds.push_back({"mega-v005-wrong-oem", Mega([](MegaScsiLayout& l) {
                     l.secondBootSector = 2048;
                     l.secondBootOem = "MEGASCSi";
                   })});
  // Sector 0x00FFFFFF starts 512 bytes below 8 GiB.
  seeds.push_back({"mega-s-beyond-end", Mega([](MegaScsiLayout& l) {
                     l.secondBootSector = 0x00FFFFFF;
                     l.writeSecondBoot = false;
                   })});
  seeds.push_back({"mega-s-beyond-4g", Mega([](MegaScsiLayout& l) {
                     l.fileSize = 6 * fz::kGiB;
                     // 9,437,184 sectors are 4.5 GiB: inside the 6 GiB file, but an offset that
                     // does not fit in 32 bits.
                     l.secondBootSector = 9 * 1024 * 1024;
                   })});
  seeds.push_back({"mega-partition-beyond-4g", Mega([](MegaScsiLayout& l) {
                     l.fileSize = 9 * fz::kGiB;
                     l.partitions = {{16777215, 1}, {2048, 4096}};
                   })});
  seeds.push_back({"mega-256-partitions", Mega([](MegaScsiLayout& l) {
                     // The entry gives the table 8192 bytes, twice what FromMegaScsi takes from
                     // it.
                     l.entries = {{0, "MEGASCSITBL", 2, 8192}};
                     l.partitions = {{1, 1}};
                   })});
  seeds.push_back({"mega-no-partitions", Mega([](MegaScsiLayout& l) { l.partitions = {}; })});
  seeds.push_back({"mega-table-15-bytes", Mega([](MegaScsiLayout& l) {
                     l.entries = {{0, "MEGASCSITBL", 2, 15}};
                   })});
  seeds.push_back({"mega-entry-after-zero", Mega([](MegaScsiLayout& l) {
                     // In a FAT directory a name starting with a zero byte ends the list, and the
                     // table's entry comes after it, in slot 3. FromMegaScsi goes by name and lays
                     // the table all the same. The name is built with a length because a literal
                     // of zeros would convert to an empty string.
                     l.entries = {{0, std::string(11, '\0'), 0, 0}, {3, "MEGASCSITBL", 3, 0}};
                   })});
  // A 512-byte sector holds 16 entries of 32 bytes, so 17 need a second sector;
  // miss-15-root-entries is one short of filling the first.
  seeds.push_back({"mega-17-root-entries", Mega([](MegaScsiLayout& l) { l.rootEntries = 17; })});
  seeds.push_back({"mega-cluster-size-0", Mega([](MegaScsiLayout& l) {
                     l.sectorsPerCluster = 0;
                     // With no sectors per cluster each cluster number leads to the same sector,
                     // the start of the data area: (9 - 2) x 0 adds nothing.
                     l.entries = {{0, "MEGASCSITBL", 9, 0}};
                   })});
  seeds.push_back({"mega-table-beyond-4g", Mega([](MegaScsiLayout& l) {
                     l.fileSize = 6 * fz::kGiB;
                     // (40000 - 2) x 255 + 11 sectors: beyond 4 GiB
                     l.sectorsPerCluster = 255;
                     // That is sector 10,199,501, or byte 5,222,144,512, still inside the 6 GiB
                     // file.
                     l.entries = {{0, "MEGASCSITBL", 40000, 0}};
                   })});
  seeds.push_back({"mega-just-above-1m", Mega([](MegaScsiLayout& l) { l.fileSize = fz::kMiB + 1; })});
  // 0xFFFFFFFF, the largest size that fits in 32 bits.
  seeds.push_back({"mega-4g-minus-1", Mega([](MegaScsiLayout& l) { l.fileSize = 4 * fz::kGiB - 1; })});
  // Near misses of sector 0 and of the directory entry.
  seeds.push_back({"miss-oem-case", Mega([](MegaScsiLayout& l) { l.oemName = "MegaScsi"; })});
  seeds.push_back({"miss-1024-bytes-per-sector",
                   Mega([](MegaScsiLayout& l) { l.bytesPerSector = 1024; })});
  seeds.push_back({"miss-no-fats", Mega([](MegaScsiLayout& l) { l.fatCount = 0; })});
  seeds.push_back({"miss-15-root-entries", Mega([](MegaScsiLayout& l) { l.rootEntries = 15; })});
  seeds.push_back({"miss-no-fat-sectors", Mega([](MegaScsiLayout& l) { l.sectorsPerFat = 0; })});
  seeds.push_back({"miss-cluster-1", Mega([](MegaScsiLayout& l) {
                     l.entries = {{0, "MEGASCSITBL", 1, 32}};
                   })});
  seeds.push_back({"miss-deleted-entry", Mega([](MegaScsiLayout& l) {
                     // The literal is split because E is a hex digit too: in one piece the escape
                     // would run on past E5. 0xE5 as the first byte marks a deleted FAT entry.
                     l.entries = {{0, "\xE5" "EGASCSITBL", 2, 0}};
                   })});
  seeds.push_back({"miss-table-past-end", Mega([](MegaScsiLayout& l) {
                     l.fileSize = 2 * fz::kMiB + 512;
                     l.entries = {{0, "MEGASCSITBL", 1100, 64}};
                   })});
  // Sunrise IDE.
  seeds.push_back({"sunrise-two", FromSunrise(SunriseLayout{})});
  seeds.push_back({"sunrise-31", FromSunrise([] {
                     SunriseLayout l;
                     l.slots.clear();
                     // Slot n starts at sector 100 x n and has 90 sectors, so the partitions run
                     // from 100 to 3189 without overlap.
                     for (int n = 1; n <= 31; ++n)
                       l.slots.push_back({n, {0, 0x01, 100u * static_cast<std::uint32_t>(n), 90}});
                     return l;
                   }())});
  seeds.push_back({"sunrise-gaps", FromSunrise([] {
                     SunriseLayout l;
                     // Listed out of order and with slots left out; slot 4 starts at sector 0, and
                     // slot 3 has type 0 and no sectors.
                     l.slots = {{31, {0, 0x01, 70000, 10}}, {4, {0, 0x06, 0, 100}},
                                {3, {0, 0x00, 3000, 0}}, {1, {0, 0x01, 1, 1440}}};
                     return l;
                   }())});
  seeds.push_back({"sunrise-none", FromSunrise([] {
                     SunriseLayout l;
                     l.slots.clear();
                     return l;
                   }())});
  seeds.push_back({"sunrise-miss-mark", FromSunrise([] {
                     SunriseLayout l;
                     l.mark[10] = '_';
                     return l;
                   }())});
  // Nextor.
  seeds.push_back({"nextor-1", FromMbr(velk::fixtures::NextorMbr({4096}))});
  seeds.push_back({"nextor-3", With(FromMbr(velk::fixtures::NextorMbr({4096, 2000, 3000})),
                                    fz::DialogAnswer::Choose, 2)});
  // Row 255 is the last of 256 and also the largest that the 8-bit row can hold.
  seeds.push_back({"nextor-256", With(FromMbr(velk::fixtures::NextorMbr(
                                          std::vector<std::uint32_t>(256, 20))),
                                      fz::DialogAnswer::Choose, 255)});
  seeds.push_back({"nextor-miss-start-2", FromMbr([] {
                     MbrLayout l = velk::fixtures::NextorMbr({4096, 100});
                     l.entries[0].start = 2;
                     return l;
                   }())});
  seeds.push_back({"nextor-miss-no-signature", FromMbr([] {
                     MbrLayout l = velk::fixtures::NextorMbr({4096});
                     l.signature = false;
                     return l;
                   }())});
  // Standard MBR.
  seeds.push_back({"mbr-4-primaries", With(FromMbr(velk::fixtures::StandardMbr({100, 200, 300, 400})),
                                           fz::DialogAnswer::Choose, 3)});
  seeds.push_back({"mbr-chain", With(Chain([](MbrLayout&) {}), fz::DialogAnswer::Choose, 3)});
  seeds.push_back({"mbr-chain-read-only", With(Chain([](MbrLayout&) {}), fz::DialogAnswer::Choose, 1, true)});
  seeds.push_back({"mbr-chain-cancel", With(Chain([](MbrLayout&) {}), fz::DialogAnswer::Cancel)});
  seeds.push_back({"mbr-chain-dialog-fails", With(Chain([](MbrLayout&) {}), fz::DialogAnswer::Fail)});
  seeds.push_back({"mbr-two-extended", Chain([](MbrLayout& l) {
                     // A second extended entry with its own records, so first is 1 and last is 3,
                     // and the seed gets both ChainFirst and ChainLast segments.
                     l.entries[3] = {0, 0x0F, 30000, 500};
                     for (const ExtendedBootRecord& r : velk::fixtures::LogicalChain(30000, {50, 60}, 0x0E))
                       l.records.push_back(r);
                   })});
  // One primary and 257 logicals make 258 partitions, more than the 256 rows an 8-bit row can
  // name.
  seeds.push_back({"mbr-row-limit", FromMbr(velk::fixtures::StandardMbr(
                                        {10}, std::vector<std::uint32_t>(257, 1)))});
  seeds.push_back({"mbr-empty-records", FromMbr([] {
                     MbrLayout l = velk::fixtures::StandardMbr({}, {5, 5, 5});
                     // Clears the logical partitions but keeps the links, so the chain still leads
                     // through each record.
                     for (ExtendedBootRecord& r : l.records) r.logical = {};
                     return l;
                   }())});
  seeds.push_back({"mbr-partition-beyond-end", With(FromMbr([] {
                     MbrLayout l;
                     // 0xFFFFFFF0 + 0x10 is exactly 2^32, so the end of this partition would be 0
                     // in 32 bits.
                     l.entries[2] = {0x80, 0x0C, 0xFFFFFFF0u, 0x10};
                     return l;
                   }()), fz::DialogAnswer::Choose, 0)});
  seeds.push_back({"mbr-miss-boot-81", FromMbr([] {
                     MbrLayout l = velk::fixtures::StandardMbr({100});
                     l.entries[0].boot = 0x81;
                     return l;
                   }())});
  seeds.push_back({"mbr-miss-type-83", FromMbr([] {
                     MbrLayout l = velk::fixtures::StandardMbr({100});
                     l.entries[0].type = 0x83;
                     return l;
                   }())});
  seeds.push_back({"mbr-types-ef-1e", FromMbr([] {
                     MbrLayout l = velk::fixtures::StandardMbr({100, 100});
                     l.entries[0].type = 0xEF;
                     l.entries[1].type = 0x1E;
                     return l;
                   }())});
  seeds.push_back({"mbr-miss-gpt", FromMbr([] {
                     MbrLayout l = velk::fixtures::StandardMbr({100});
                     // Type 0xEE from sector 1 is the protective entry that a GPT disk carries in
                     // its MBR.
                     l.entries[0] = {0, 0xEE, 1, 0xFFFFFFFF};
                     return l;
                   }())});
  seeds.push_back({"mbr-miss-types-83-07", FromMbr([] {
                     MbrLayout l = velk::fixtures::StandardMbr({100, 100});
                     l.entries[0].type = 0x83;
                     l.entries[1].type = 0x07;
                     return l;
                   }())});
  seeds.push_back({"mega-with-mbr-table", [] {
                     fz::FuzzCase c = Mega([](MegaScsiLayout&) {});
                     std::vector<std::uint8_t> table(66);
                     table[0] = 0x80;
                     table[4] = 0x06;
                     table[8] = 63;
                     table[12] = 100;
                     table[64] = 0x55;
                     table[65] = 0xAA;
                     // Adds a second Start segment: a full copy of the sector with the table and
                     // 55 AA over its last 66 bytes (446 + 66 = 512). The entry's start, 63, falls
                     // on bytes 454 to 457, the same four that FromMegaScsi kept. The copy is
                     // resized first because the trimmed segment may end before the table.
                     c.segments.push_back({static_cast<std::uint8_t>(fz::Place::Start),
                                           [&] {
                                             std::vector<std::uint8_t> s0 = c.segments[0].bytes;
                                             s0.resize(512);
                                             std::copy(table.begin(), table.end(), s0.begin() + 446);
                                             return s0;
                                           }()});
                     return c;
                   }()});
  // Hostile chains.
  seeds.push_back({"chain-loop", Chain([](MbrLayout& l) { l.records[2].link = {0, 0x05, 101, 101}; })});
  seeds.push_back({"chain-self-loop", Chain([](MbrLayout& l) { l.records[1].link = {0, 0x05, 101, 101}; })});
  seeds.push_back({"chain-shared", Chain([](MbrLayout& l) { l.entries[2] = l.entries[1]; })});
  seeds.push_back({"chain-no-signature", Chain([](MbrLayout& l) { l.records[1].signature = false; })});
  seeds.push_back({"chain-outside-file", Chain([](MbrLayout& l) {
                     // The file has 4097 sectors, so the first record, at 4000, is inside it and
                     // the next, at 4101, is not. FromMbr does not compare records with the file's
                     // size.
                     l.fileSize = 2 * fz::kMiB + 512;
                     l.entries[1].start = 4000;
                     l.records = velk::fixtures::LogicalChain(4000, {100, 100, 100});
                   })});
  seeds.push_back({"chain-link-outside", Chain([](MbrLayout& l) { l.records[0].link.start = 10000; })});
  seeds.push_back({"chain-start-too-large", Chain([](MbrLayout& l) { l.records[1].logical.start = 0xFFFFFFF0u; })});
  seeds.push_back({"chain-link-too-large", Chain([](MbrLayout& l) {
                     // The count is raised as well, or the link would fail the range test in
                     // FromMbr before its sum is made.
                     l.entries[1].count = 0xFFFFFFFFu;
                     l.records[0].link.start = 0xFFFFFF00u;
                   })});
  seeds.push_back({"chain-other-link-type", Chain([](MbrLayout& l) { l.records[0].link.type = 0x83; })});
  seeds.push_back({"fault-read-ebr", WithFault(Chain([](MbrLayout&) {}), fz::FaultKind::ReadFails, 2)});
  // 1 | (20 << 3) is 161: 1 in the low three bits and 20 above them.
  seeds.push_back({"fault-short-ebr", WithFault(Chain([](MbrLayout&) {}), fz::FaultKind::ReadShort, 1 | (20 << 3))});
  seeds.push_back({"fault-seek-ebr", WithFault(Chain([](MbrLayout&) {}), fz::FaultKind::SeekFails, 3)});
  // Platform faults along the way.
  seeds.push_back({"fault-read-root", WithFault(Mega(keep), fz::FaultKind::ReadFails, 1)});
  seeds.push_back({"fault-short-table", WithFault(Mega(keep), fz::FaultKind::ReadShort, 2 | (5 << 3))});
  // The second boot sector has to be set here, as the fault is aimed at the seek to it.
  seeds.push_back({"fault-seek-second-boot",
                   WithFault(Mega([](MegaScsiLayout& l) { l.secondBootSector = 2048; }),
                             fz::FaultKind::SeekFails, 3)});
  seeds.push_back({"fault-create", WithFault(Mega(keep), fz::FaultKind::CreateFails, 0)});
  seeds.push_back({"fault-size", WithFault(Mega(keep), fz::FaultKind::SizeFails, 0)});
  seeds.push_back({"fault-rom-probe-no-text",
                   WithFault(FromRom(velk::fixtures::RomImage(262144, {65536})),
                             fz::FaultKind::ReadFailsNoText, 2)});
  return seeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velk_fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::size_t total = 0;
  // All seeds are built before the first file is opened, so a missing size class ends the program
  // with the directory untouched.
  const std::vector<Seed> seeds = Seeds();
  for (const Seed& seed : seeds) {
    const std::vector<std::uint8_t> bytes = fz::Encode(seed.c);
    const std::string path = dir + "/" + seed.name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The order matters: the write is tested before fclose, whose own result counts because
    // buffered bytes may reach the disk only then.
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() ||
        std::fclose(out) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
    total += bytes.size();
  }
  std::printf("%zu seeds, %zu bytes\n", seeds.size(), total);
  return 0;
}
