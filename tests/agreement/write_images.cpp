// Writes the agreement cases as real, sparse image files: the ROM-size probe
// cases, MEGA-SCSI disks and Sunrise IDE, Nextor and MBR disks from the
// shared image builders, valid ones of every format, near misses, hostile
// extended chains and disks without rows. Each volume's first bytes get a
// tag of their own, so that a read at the wrong place shows.
//
//   velk_agreement_images DIR
//
// DIR receives NAME.img for every case and cases.txt, one line per case:
// NAME, a tab, what the case is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/image_file.h"
#include "fixtures/rom_cases.h"
#include "images/image_builder.h"

namespace {

using velk::fixtures::ExtendedBootRecord;
using velk::fixtures::Image;
using velk::fixtures::MbrLayout;
using velk::fixtures::MegaScsiLayout;
using velk::fixtures::PartitionExtent;
using velk::fixtures::PcEntry;
using velk::fixtures::SunriseLayout;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// One output file and its manifest line. The name becomes the file name, so two cases of the same
// name would overwrite each other; a tab or line break in either text would break the format of
// cases.txt.
struct Case {
  std::string name;
  std::string what;
  Image image;
};

// 13 bytes after a boot mark: "ROM@" and the mark's position.
void TagRomVolumes(Image& image) {
  // A copy, so that the PutText calls inside the loop cannot disturb the iteration.
  const auto runs = image.runs;
  for (const auto& [position, bytes] : runs) {
    // Only a run that equals the boot mark in full is tagged; other content stays as built.
    if (bytes != velk::fixtures::RomBootMark()) continue;
    char tag[32];
    // Position 16384 gives "ROM@000016384". It is written 3 bytes in, so the first three bytes of
    // the mark survive.
    std::snprintf(tag, sizeof tag, "ROM@%09llu", static_cast<unsigned long long>(position));
    image.PutText(position + 3, tag);
  }
}

// A boot sector's first 16 bytes at every partition's start: a jump, "VELKPART"
// (or the second boot sector's OEM name) and the row's number.
Image TaggedDisk(const MegaScsiLayout& layout) {
  // The image is built first and the tags are laid over it. The order of the writes matters: the
  // OEM name below comes last, so it wins where a tag covers the same sector.
  Image image = velk::fixtures::MegaScsiImage(layout);
  for (std::size_t j = 0; j < layout.partitions.size(); ++j) {
    // The tag is 3 + 8 + 5 = 16 characters, and the modulo keeps the number at five digits.
    // Partition 1 gets "VELKPART00001" after its jump bytes.
    char tag[32];
    std::snprintf(tag, sizeof tag, "\xEB\x3C\x90VELKPART%05u",
                  static_cast<unsigned>(j % 100000));
    // Widened before the multiplication: sector 10,000,000 is byte 5,120,000,000, which does not
    // fit in 32 bits.
    image.PutText(static_cast<std::uint64_t>(layout.partitions[j].startSector) * 512,
                  std::string(tag, 16));
  }
  // A second boot sector at a partition's start keeps its OEM name.
  if (layout.secondBootSector != 0 && layout.writeSecondBoot)
    image.PutText(static_cast<std::uint64_t>(layout.secondBootSector) * 512 + 3,
                  layout.secondBootOem);
  return image;
}

// The boot sector tag at every start sector of a PC-style table's partitions
// (the Sunrise slots, the primaries, each record's logical partition).
void TagStarts(Image& image, const std::vector<std::uint64_t>& starts) {
  // The number is the position in starts, not a slot number, so it follows the order in which the
  // caller collected the sectors.
  for (std::size_t j = 0; j < starts.size(); ++j) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "\xEB\x3C\x90VELKPART%05u", static_cast<unsigned>(j % 100000));
    // A tag is written only where its 16 bytes fit in the file, so a start past the end adds
    // nothing and the file keeps its intended size.
    if (starts[j] * 512 + 16 <= image.size) image.PutText(starts[j] * 512, std::string(tag, 16));
  }
}

// The change edits a default layout before the image is built, so a case states just what sets it
// apart.
template <typename Change>
Case Sunrise(const std::string& name, const std::string& what, Change change) {
  SunriseLayout layout;
  change(layout);
  Image image = velk::fixtures::SunriseImage(layout);
  // Slots with start 0 are left out: a tag there would land on sector 0, over the first bytes of
  // the disk's own first sector.
  std::vector<std::uint64_t> starts;
  for (const auto& slot : layout.slots)
    if (slot.entry.start != 0) starts.push_back(slot.entry.start);
  TagStarts(image, starts);
  return {name, what, image};
}

// Collects the primaries first and the logicals after them, so the tags count in that order.
Case Mbr(const std::string& name, const std::string& what, const MbrLayout& layout) {
  Image image = velk::fixtures::MbrImage(layout);
  // Types 05 and 0F are containers of further boot records, not volumes, so their start sectors
  // get no tag.
  std::vector<std::uint64_t> starts;
  for (const PcEntry& e : layout.entries)
    if (e.type != 0x05 && e.type != 0x0F && e.start != 0) starts.push_back(e.start);
  // A logical's start counts from its own record's sector. The sum is made in 64 bits, so a start
  // near the 32-bit limit stays large and TagStarts skips it, where a wrapped sum could tag a
  // wrong sector.
  for (const ExtendedBootRecord& r : layout.records)
    starts.push_back(static_cast<std::uint64_t>(r.sector) + r.logical.start);
  TagStarts(image, starts);
  return {name, what, image};
}

// The layout is taken by value: several cases derive from one shared layout, and a change made for
// one must not reach the next.
template <typename Change>
Case Mbr(const std::string& name, const std::string& what, MbrLayout layout, Change change) {
  change(layout);
  return Mbr(name, what, layout);
}

// An image that is one FAT volume from byte 0: velk.dll refuses it, the tool
// opens it as a plain volume. One reserved sector, 2 FATs.
Case PlainVolume(const std::string& name, const std::string& what, std::uint64_t size,
                 std::uint8_t perCluster, std::uint16_t perFat, std::uint16_t rootEntries,
                 std::uint8_t media) {
  Image image;
  image.size = size;
  // The field has 16 bits, so the count is capped. 737,280 bytes are 1,440 sectors, stored as A0
  // 05; 32 MiB are 65,536 sectors, stored as 65,535.
  const std::uint64_t sectors16 = size / 512 > 0xFFFF ? 0xFFFF : size / 512;
  // The first 24 bytes of a boot sector: the jump, an 8-character OEM name padded with a space,
  // then the little-endian parameters, beginning with 00 02 for 512 bytes per sector. No 55 AA
  // signature is written.
  image.Put(0, {0xEB, 0xFE, 0x90, 'V', 'E', 'L', 'K', 'V', 'O', 'L', ' ', 0x00, 0x02,
                perCluster, 0x01, 0x00, 0x02, static_cast<std::uint8_t>(rootEntries),
                static_cast<std::uint8_t>(rootEntries >> 8), static_cast<std::uint8_t>(sectors16),
                static_cast<std::uint8_t>(sectors16 >> 8), media,
                static_cast<std::uint8_t>(perFat), static_cast<std::uint8_t>(perFat >> 8)});
  return {name, what, image};
}

// As Sunrise does, but for MEGA-SCSI disks; TaggedDisk does the tagging.
template <typename Change>
Case Disk(const std::string& name, const std::string& what, Change change) {
  MegaScsiLayout layout;
  change(layout);
  return {name, what, TaggedDisk(layout)};
}

// The order of the list is the order of the lines in cases.txt. ROM cases are named by position,
// so one inserted among them renames those that follow.
std::vector<Case> Cases() {
  std::vector<Case> cases;
  int n = 0;
  for (const velk::fixtures::RomCase& rom : velk::fixtures::RomCases()) {
    char name[16];
    std::snprintf(name, sizeof name, "rom-%02d", n++);
    // The shared case is const; the tags go into a copy.
    Image image = rom.image;
    TagRomVolumes(image);
    cases.push_back({name, rom.name, image});
  }
  cases.push_back({"size-100k", "102,400 bytes: no ROM size, below 1 MiB",
                   velk::fixtures::RomImage(102400, {16384})});

  // The empty change leaves the default layout, the valid disk from which the near misses below
  // depart.
  cases.push_back(Disk("mega-v002", "valid v0.02 disk, two partitions", [](MegaScsiLayout&) {}));
  cases.push_back(Disk("mega-v005", "valid v0.05 disk", [](MegaScsiLayout& l) {
    l.secondBootSector = 2048;
  }));
  // The same second boot sector as in mega-v005, so the two cases differ in the name alone.
  cases.push_back(Disk("mega-v005-other-oem", "second boot sector of another OEM name: v0.02",
                       [](MegaScsiLayout& l) {
                         l.secondBootSector = 2048;
                         l.secondBootOem = "MSDOS5.0";
                       }));
  cases.push_back(Disk("mega-no-partitions", "a table of 0 bytes",
                       [](MegaScsiLayout& l) { l.partitions = {}; }));
  cases.push_back(Disk("mega-256-partitions", "256 partitions", [](MegaScsiLayout& l) {
    l.partitions.clear();
    // Back to back, 64 sectors each: the last one starts at 4096 + 64 * 255 = 20416. Its index,
    // 255, is the largest that two hexadecimal digits can show.
    for (std::uint32_t j = 0; j < 256; ++j) l.partitions.push_back({4096 + 64 * j, 64});
  }));
  cases.push_back(Disk("mega-beyond-4g", "6 GiB, v0.05, row 0 and S beyond 4 GiB",
                       [](MegaScsiLayout& l) {
                         l.fileSize = 6 * kGiB;
                         // 9,437,184 sectors are 4.5 GiB, and row 0 starts at byte 5,120,000,000.
                         // An offset cut to 32 bits would read elsewhere and miss the tag. The
                         // agreement host confirms row 0, so the far partition stands first.
                         l.secondBootSector = 9 * 1024 * 1024;
                         l.partitions = {{10000000, 100000}, {2048, 40960}};
                       }));
  cases.push_back(Disk("mega-past-end", "row 0 partly, row 2 wholly past the file's end",
                       [](MegaScsiLayout& l) {
                         // The starts are deliberately not in ascending order, so rows sorted by
                         // sector would show up as a difference.
                         l.partitions = {{81000, 2000}, {2048, 4096}, {90000, 100}};
                       }));
  // Near misses, one check each.
  cases.push_back(Disk("miss-oem", "OEM name MegaScsi",
                       [](MegaScsiLayout& l) { l.oemName = "MegaScsi"; }));
  cases.push_back(Disk("miss-bytes-per-sector", "1,024 bytes per sector",
                       [](MegaScsiLayout& l) { l.bytesPerSector = 1024; }));
  cases.push_back(Disk("miss-no-fats", "0 FATs", [](MegaScsiLayout& l) { l.fatCount = 0; }));
  cases.push_back(Disk("miss-root-entries", "15 root entries",
                       [](MegaScsiLayout& l) { l.rootEntries = 15; }));
  cases.push_back(Disk("miss-sectors-per-fat", "0 sectors per FAT",
                       [](MegaScsiLayout& l) { l.sectorsPerFat = 0; }));
  cases.push_back(Disk("miss-root-outside", "root directory beyond the end of the file",
                       [](MegaScsiLayout& l) {
                         // The reserved area alone is 8192 * 512 = 4 MiB, twice the file, and the
                         // root directory comes after it.
                         l.fileSize = 2 * kMiB;
                         l.reservedSectors = 8192;
                       }));
  cases.push_back(Disk("miss-no-table-entry", "no MEGASCSI.TBL among 64 entries",
                       [](MegaScsiLayout& l) { l.entries = {}; }));
  // FAT data clusters are numbered from 2, so 1 cannot be the start of a file. The name is the
  // 11-character directory form, without the dot.
  cases.push_back(Disk("miss-cluster-1", "the table's first cluster 1", [](MegaScsiLayout& l) {
    l.entries = {{0, "MEGASCSITBL", 1, 32}};
  }));
  cases.push_back(Disk("miss-table-outside", "a table of 8,192 bytes, 3,584 in the file",
                       [](MegaScsiLayout& l) {
                         // With one sector per cluster the first cluster places the table to the
                         // exact sector. Its first 3,584 bytes are the last 7 of the file's 4,096
                         // sectors, so a check of the start alone would accept it.
                         l.fileSize = 2 * kMiB;
                         l.sectorsPerCluster = 1;
                         l.entries = {{0, "MEGASCSITBL", 4080, 8192}};
                       }));

  // Sunrise IDE: slots in increasing number, gaps, rows past the end.
  cases.push_back(Sunrise("sunrise", "Sunrise IDE, partitions 1 and 2", [](SunriseLayout&) {}));
  cases.push_back(Sunrise("sunrise-gaps", "Sunrise IDE, slots 31, 3 and 1 of types 04 0B 83",
                          [](SunriseLayout& l) {
                            // Listed in falling order, so the tags run against the slot numbers:
                            // slot 31 has 00000, slot 3 has 00001 and slot 1 has 00002. The tag
                            // read back therefore tells which slot was opened.
                            l.slots = {{31, {0, 0x83, 100000, 2048}},
                                       {3, {0, 0x04, 20000, 8192}},
                                       {1, {0x80, 0x0B, 63, 16384}}};
                          }));
  cases.push_back(Sunrise("sunrise-past-end", "Sunrise IDE, slot 2 past the file's end",
                          [](SunriseLayout& l) {
                            // The file has 4,096 sectors. Slot 2 starts inside at 3000, so it
                            // still gets its tag, but would end at sector 7095.
                            l.fileSize = 2 * kMiB;
                            l.slots = {{1, {0, 0x01, 1, 1440}}, {2, {0, 0x01, 3000, 4096}}};
                          }));
  // The layout can be recognised but offers nothing to choose: the agreement host cancels a dialog
  // without rows.
  cases.push_back(Sunrise("sunrise-no-rows", "Sunrise IDE mark, every slot empty",
                          [](SunriseLayout& l) { l.slots = {}; }));

  // Nextor: the first partition at sector 1, the rest logical.
  cases.push_back(Mbr("nextor", "Nextor, 1 primary and 3 logicals",
                      velk::fixtures::NextorMbr({8191, 4096, 2048, 1024})));
  // Shows that the name alone does not make a disk Nextor; the first partition has to be at sector
  // 1 too.
  cases.push_back(Mbr("nextor-name-no-sector-1", "Nextor's name, first partition at 63: an MBR",
                      velk::fixtures::StandardMbr({4096, 2048}), [](MbrLayout& l) {
                        l.start = velk::fixtures::NextorMark();
                      }));

  // Standard MBRs.
  cases.push_back(Mbr("mbr", "MBR, 2 primaries of 06 and 01, 3 logicals of 0E 0B 83",
                      velk::fixtures::StandardMbr({4096, 2048}, {2048, 1024, 512}),
                      [](MbrLayout& l) {
                        // Together with the first entry's 06, these types bring out "FAT12",
                        // "FAT16", "FAT32" and the hexadecimal form "83h" in the type column.
                        l.entries[1].type = 0x01;
                        l.records[0].logical.type = 0x0E;
                        l.records[1].logical.type = 0x0B;
                        l.records[2].logical.type = 0x83;
                      }));
  cases.push_back(Mbr("mbr-primaries-beyond-4g", "MBR of 6 GiB, a primary past 4 GiB in slot 3",
                      velk::fixtures::StandardMbr({4096}), [](MbrLayout& l) {
                        l.fileSize = 6 * kGiB;
                        // The index counts from 0, so this is the table's last entry. Its start is
                        // byte 5,120,000,000.
                        l.entries[3] = {0x80, 0x0C, 10000000, 100000};
                      }));
  // This case and the next stand on either side of the row limit: 1 + 255 = 256 rows just fit,
  // while 2 + 255 = 257 are one too many.
  cases.push_back(Mbr("mbr-256-rows", "MBR, 1 primary and 255 logicals",
                      velk::fixtures::StandardMbr({64}, std::vector<std::uint32_t>(255, 64))));
  cases.push_back(Mbr("mbr-row-limit", "MBR, 2 primaries and 255 logicals: the rows stop at 256",
                      velk::fixtures::StandardMbr({64, 64}, std::vector<std::uint32_t>(255, 64))));
  // Hostile chains: the rows before the end stay.
  const MbrLayout chained = velk::fixtures::StandardMbr({4096}, {2048, 2048, 2048});
  cases.push_back(Mbr("mbr-chain-loop", "MBR, the third record links back to the second",
                      chained, [](MbrLayout& l) {
                        // Links count from the start of the extended partition, here entry 1, so
                        // that start is taken off the record's absolute sector. A reader that
                        // follows links without a bound would go round records 2 and 3 for ever.
                        const std::uint32_t second = l.records[1].sector - l.entries[1].start;
                        l.records[2].link = {0, 0x05, second, 2049};
                      }));
  // The chain breaks in its middle: the primary and the first logical come before the bad record.
  cases.push_back(Mbr("mbr-chain-no-signature", "MBR, the second record without 55 AA", chained,
                      [](MbrLayout& l) { l.records[1].signature = false; }));
  cases.push_back(Mbr("mbr-chain-outside-file", "MBR, a link to a record past the file's end",
                      chained, [](MbrLayout& l) {
                        // The extended partition is enlarged first, so that the link lies within
                        // it and the file's size is the only limit it breaks. Being relative, the
                        // link ends up beyond the last sector by the partition's own start.
                        l.entries[1].count = 0x7FFFFFFF;
                        l.records[1].link.start = static_cast<std::uint32_t>(l.fileSize / 512);
                      }));
  cases.push_back(Mbr("mbr-chain-link-outside", "MBR, a link outside the extended partition",
                      chained, [](MbrLayout& l) {
                        // The counterpart of the case above: the partition keeps its size, and the
                        // link points 10 sectors past its length.
                        l.records[0].link.start = l.entries[1].count + 10;
                      }));
  // Added to the record's sector in 32 bits, this start would wrap round to a low sector and look
  // like a valid partition.
  cases.push_back(Mbr("mbr-chain-start-too-large",
                      "MBR, the second logical's start beyond 32 bits", chained,
                      [](MbrLayout& l) { l.records[1].logical.start = 0xFFFFF000; }));
  // The extended entry itself is in order; only the logical partition in its record is blanked, so
  // the walk finishes without a row.
  cases.push_back(Mbr("mbr-no-rows", "MBR with an extended entry whose chain holds nothing",
                      velk::fixtures::StandardMbr({}, {2048}), [](MbrLayout& l) {
                        l.records[0].logical = {};
                      }));
  cases.push_back(Mbr("mbr-efi-hidden", "MBR of types EF and 1E, a logical of type 1C",
                      velk::fixtures::StandardMbr({4096, 2048}, {1024}), [](MbrLayout& l) {
                        // An EFI system partition and hidden FAT types. FormatPartitionType has no
                        // names for them, so they appear as "EFh", "1Eh" and "1Ch".
                        l.entries[0].type = 0xEF;
                        l.entries[1].type = 0x1E;
                        l.records[0].logical.type = 0x1C;
                      }));
  // Plain volumes: refused by velk.dll, one volume for the tool.
  cases.push_back(PlainVolume("volume-floppy-720k", "a 720 KiB floppy image", 737280, 2, 3,
                              112, 0xF9));
  // 65,536 sectors are one more than the 16-bit count can hold. At 4 sectors per cluster that is
  // about 16,384 clusters, whose 2-byte entries fill 64 sectors per FAT.
  cases.push_back(PlainVolume("volume-32m", "an unpartitioned 32 MiB FAT16 volume",
                              32 * kMiB, 4, 64, 512, 0xF8));
  // Near misses of the MBR's checks: refused.
  cases.push_back(Mbr("miss-mbr-gpt", "a GPT disk's protective MBR",
                      velk::fixtures::StandardMbr({4096}), [](MbrLayout& l) {
                        // The protective entry has type EE and covers the disk from sector 1 to
                        // its end, hence the total less one.
                        l.entries[0] = {0, 0xEE, 1, static_cast<std::uint32_t>(l.fileSize / 512 - 1)};
                      }));
  // The usual values are 00 and 80. The bad one is in the third entry, so a check of the first
  // entry alone would not see it.
  cases.push_back(Mbr("miss-mbr-boot-indicator", "MBR, a boot indicator 01",
                      velk::fixtures::StandardMbr({4096}),
                      [](MbrLayout& l) { l.entries[2].boot = 0x01; }));
  // The case named mbr has a logical of type 83 beside FAT partitions; here no FAT type
  // accompanies it.
  cases.push_back(Mbr("miss-mbr-types", "MBR of type 83 alone",
                      velk::fixtures::StandardMbr({4096}),
                      [](MbrLayout& l) { l.entries[0].type = 0x83; }));
  // The partition entry stays as in a valid disk, so the signature is the only thing to refuse.
  cases.push_back(Mbr("miss-mbr-signature", "MBR without 55 AA",
                      velk::fixtures::StandardMbr({4096}),
                      [](MbrLayout& l) { l.signature = false; }));
  return cases;
}

}  // namespace

// Exits with 2 for a wrong call, 1 at the first file that cannot be written, and 0 otherwise.
// Images written before a failure are left in place.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velk_agreement_images DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Gathered in memory and written last, so this run does not touch cases.txt unless the images
  // before it were written.
  std::string manifest;
  const std::vector<Case> cases = Cases();
  for (const Case& c : cases) {
    if (!velk::fixtures::WriteImageFile(dir + "/" + c.name + ".img", c.image)) {
      std::fprintf(stderr, "cannot write %s/%s.img\n", dir.c_str(), c.name.c_str());
      return 1;
    }
    manifest += c.name + "\t" + c.what + "\n";
  }
  std::FILE* out = std::fopen((dir + "/cases.txt").c_str(), "w");
  // The output is buffered, so a full disk may show only when the file is closed; that result is
  // checked as well. The order of the tests keeps a null file from reaching fputs.
  if (out == nullptr || std::fputs(manifest.c_str(), out) < 0 || std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s/cases.txt\n", dir.c_str());
    return 1;
  }
  std::printf("%zu images in %s\n", cases.size(), dir.c_str());
  return 0;
}
