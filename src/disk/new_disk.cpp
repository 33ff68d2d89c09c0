// Where the partitions of a new disk go and the bytes of its tables.
#include "disk/new_disk.h"

#include <cstring>

#include "fat/directory.h"
#include "image/byte_layout.h"

namespace velk::disk {

namespace {

constexpr std::uint32_t kSector = fat::kSectorBytes;
constexpr std::uint32_t kMiBSectors = 2048;
constexpr std::size_t kMaxRows = 256;            // the rows velk opens
constexpr std::size_t kSunriseSlots = 31;
constexpr std::uint32_t kSunriseMaxSectors = 65535;
constexpr std::uint32_t kMegaScsiTableSectors = 2048;  // the table volume, 1 MiB
constexpr std::uint32_t kMegaScsiMax = 0xFFFFFF;       // 24-bit starts and counts
constexpr std::uint64_t kSmallestDisk = 1024 * 1024;   // velk opens larger disks only
constexpr std::uint8_t kTypeFat12 = 0x01;
constexpr std::uint8_t kTypeFat16 = 0x06;
constexpr std::uint8_t kTypeExtended = 0x05;
constexpr std::size_t kTableOffset = 446;

fat::Error Refuse(const std::string& why) { return fat::Fail(fat::ErrorKind::Invalid, why); }

std::uint32_t AlignUp(std::uint64_t sector, std::uint32_t to) {
  return static_cast<std::uint32_t>((sector + to - 1) / to * to);
}

std::vector<std::uint8_t> Sector() { return std::vector<std::uint8_t>(kSector, 0); }

void Signature(std::vector<std::uint8_t>& s) {
  s[510] = 0x55;
  s[511] = 0xAA;
}

// CHS of an LBA as PC tables hold it (255 heads, 63 sectors a track), or
// the 1023/254/63 that says "beyond CHS".
void PutChs(std::uint8_t* p, std::uint64_t lba) {
  std::uint32_t c = 1023, h = 254, s = 63;
  if (lba < 1024ull * 255 * 63) {
    c = static_cast<std::uint32_t>(lba / (255 * 63));
    h = static_cast<std::uint32_t>(lba / 63 % 255);
    s = static_cast<std::uint32_t>(lba % 63 + 1);
  }
  p[0] = static_cast<std::uint8_t>(h);
  p[1] = static_cast<std::uint8_t>(s | ((c >> 2) & 0xC0));
  p[2] = static_cast<std::uint8_t>(c);
}

// A 16-byte entry: boot indicator, CHS of the first and last sector, type,
// start (relative to `base` for the CHS) and count.
void PutEntry(std::uint8_t* p, std::uint8_t boot, std::uint8_t type, std::uint32_t start,
              std::uint32_t count, std::uint64_t base) {
  p[0] = boot;
  PutChs(p + 1, base + start);
  p[4] = type;
  PutChs(p + 5, base + start + count - 1);
  WriteLe32(p + 8, start);
  WriteLe32(p + 12, count);
}

fat::Error NextorVolume(NewPartition* p, std::size_t row) {
  if (p->sectors > fat::kMaxVolumeSectors)
    return Refuse("partition " + std::to_string(row) + ": at most 4 GiB (FAT16)");
  fat::Error e = fat::NextorGeometry(p->sectors, fat::TypeOverride::None, &p->geometry);
  if (e) return Refuse("partition " + std::to_string(row) + ": " + e.message);
  p->geometry.hiddenSectors = p->start;
  p->type = p->geometry.type == fat::FatType::Fat12 ? kTypeFat12 : kTypeFat16;
  return {};
}

fat::Error PlanSunrise(const PlanInput& in, DiskPlan* plan) {
  if (in.sectors.size() > kSunriseSlots)
    return Refuse("a Sunrise IDE table holds at most 31 partitions, not " +
                  std::to_string(in.sectors.size()));
  std::vector<std::uint8_t> s0 = Sector();
  std::memcpy(s0.data(), "\xEB\xFE\x90MSX_IDE ", 11);
  std::uint32_t next = 1;
  for (std::size_t i = 0; i < in.sectors.size(); ++i) {
    // openMSX takes 32 MiB as its largest partition, 65,535 sectors.
    std::uint32_t asked = in.sectors[i];
    if (asked == kSunriseMaxSectors + 1) asked = kSunriseMaxSectors;
    if (asked > kSunriseMaxSectors)
      return Refuse("partition " + std::to_string(i) +
                    ": a Sunrise IDE partition is at most 32 MiB (65,535 sectors)");
    NewPartition p;
    p.start = next;
    p.geometry = fat::OpenMsxGeometry(asked, &p.sectors);
    p.style = fat::BootStyle::OpenMsx;
    p.type = kTypeFat12;
    // Partition n (from 1) in the slot at 14 + (31 - n) x 16.
    PutEntry(s0.data() + 14 + (kSunriseSlots - 1 - i) * 16, i == 0 ? 0x80 : 0x00, p.type,
             p.start, p.sectors, 0);
    next += p.sectors;
    plan->partitions.push_back(p);
  }
  Signature(s0);
  plan->runs.push_back(Run{0, s0});
  plan->sizeBytes = static_cast<std::uint64_t>(next) * kSector;
  return {};
}

// Nextor: primaries from sector 1; with more than four, a primary at sector 1
// and the rest as logicals of one extended partition in entry 2, each
// logical one sector after its boot record. MBR: the same volumes from sector
// 2,048 on MiB boundaries, three primaries and the extended one in entry 4,
// each boot record on a MiB boundary and its logical on the next.
fat::Error PlanPc(const PlanInput& in, DiskPlan* plan) {
  const bool nextor = in.layout == Layout::Nextor;
  if (in.sectors.size() > kMaxRows)
    return Refuse("at most 256 partitions, not " + std::to_string(in.sectors.size()));
  const std::size_t primaries =
      in.sectors.size() <= 4 ? in.sectors.size() : (nextor ? 1 : 3);
  const std::uint32_t align = nextor ? 1 : kMiBSectors;
  const std::uint32_t logicalOffset = nextor ? 1 : kMiBSectors;

  std::vector<std::uint8_t> s0 = Sector();
  if (nextor) {
    std::memcpy(s0.data(), "\xEB\xFE\x90NEXTOR20", 11);
  } else {
    WriteLe32(s0.data() + 440, in.serial);  // the disk identifier
  }
  std::uint64_t next = nextor ? 1 : kMiBSectors;
  auto fits = [](std::uint64_t end) { return end <= 0xFFFFFFFFull; };
  for (std::size_t i = 0; i < primaries; ++i) {
    NewPartition p;
    p.start = static_cast<std::uint32_t>(next);
    p.sectors = in.sectors[i];
    if (!fits(next + p.sectors)) return Refuse("the disk would exceed 2 TiB (32-bit sectors)");
    if (fat::Error e = NextorVolume(&p, i)) return e;
    PutEntry(s0.data() + kTableOffset + i * 16, 0, p.type, p.start, p.sectors, 0);
    next = AlignUp(next + p.sectors, align);
    plan->partitions.push_back(p);
  }
  if (primaries < in.sectors.size()) {
    const std::uint64_t extendedStart = next;
    std::uint64_t ebr = extendedStart;
    std::size_t previous = 0;  // the run of the boot record before, 0 for none
    for (std::size_t i = primaries; i < in.sectors.size(); ++i) {
      NewPartition p;
      p.logical = true;
      p.start = static_cast<std::uint32_t>(ebr + logicalOffset);
      p.sectors = in.sectors[i];
      if (!fits(ebr + logicalOffset + p.sectors))
        return Refuse("the disk would exceed 2 TiB (32-bit sectors)");
      if (fat::Error e = NextorVolume(&p, i)) return e;
      if (previous != 0) {
        // The link of the boot record before: this record and its logical,
        // relative to the extended partition.
        PutEntry(plan->runs[previous - 1].bytes.data() + kTableOffset + 16, 0, kTypeExtended,
                 static_cast<std::uint32_t>(ebr - extendedStart),
                 logicalOffset + p.sectors, extendedStart);
      }
      std::vector<std::uint8_t> record = Sector();
      PutEntry(record.data() + kTableOffset, 0, p.type, logicalOffset, p.sectors, ebr);
      Signature(record);
      plan->runs.push_back(Run{ebr * kSector, record});
      previous = plan->runs.size();
      plan->partitions.push_back(p);
      next = ebr + logicalOffset + p.sectors;
      ebr = AlignUp(next, align);
    }
    const std::uint64_t length = next - extendedStart;
    PutEntry(s0.data() + kTableOffset + primaries * 16, 0, kTypeExtended,
             static_cast<std::uint32_t>(extendedStart), static_cast<std::uint32_t>(length), 0);
  }
  // The end of the last partition, not the alignment after it.
  const NewPartition& last = plan->partitions.back();
  plan->sizeBytes = (static_cast<std::uint64_t>(last.start) + last.sectors) * kSector;
  Signature(s0);
  plan->runs.insert(plan->runs.begin(), Run{0, s0});
  return {};
}

void SetFat12(std::uint8_t* fat, std::uint32_t cluster, std::uint16_t value) {
  std::uint8_t* p = fat + cluster * 3 / 2;
  if (cluster & 1) {
    p[0] = static_cast<std::uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
    p[1] = static_cast<std::uint8_t>(value >> 4);
  } else {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
  }
}

// MEGA-SCSI: a FAT12 table volume of 1 MiB at sector 0, OEM "MEGASCSI",
// whose root holds MEGASCSI.TBL at cluster 2 (one run of sectors, as the
// locator reads it), the second boot sector of v0.05 at sector 1 (a copy of
// sector 0, named at offset 454), and the partitions one after another.
fat::Error PlanMegaScsi(const PlanInput& in, DiskPlan* plan) {
  if (in.sectors.size() > kMaxRows)
    return Refuse("MEGASCSI.TBL holds at most 256 partitions, not " +
                  std::to_string(in.sectors.size()));
  std::uint64_t next = kMegaScsiTableSectors;
  std::vector<std::uint8_t> table;
  for (std::size_t i = 0; i < in.sectors.size(); ++i) {
    NewPartition p;
    p.start = static_cast<std::uint32_t>(next);
    p.sectors = in.sectors[i];
    if (next > kMegaScsiMax || p.sectors > kMegaScsiMax)
      return Refuse("partition " + std::to_string(i) +
                    ": MEGASCSI.TBL's 24-bit fields end at sector 16,777,215");
    if (fat::Error e = NextorVolume(&p, i)) return e;
    p.type = 0;
    std::uint8_t record[16] = {};
    WriteBe24(record + 2, p.start);
    WriteBe24(record + 5, p.sectors);
    table.insert(table.end(), record, record + 16);
    next += p.sectors;
    plan->partitions.push_back(p);
  }

  fat::Geometry g;
  if (fat::Error e = fat::NextorGeometry(kMegaScsiTableSectors, fat::TypeOverride::Fat12, &g, 2))
    return e;
  fat::BootFields fields;
  fields.oemName = "MEGASCSI";
  fields.serial = in.serial;
  std::memcpy(fields.label, "MEGASCSI   ", 11);
  std::vector<std::uint8_t> boot = Sector();
  fat::MakeBootSector(g, fat::BootStyle::Nextor, fields, boot.data());
  WriteLe32(boot.data() + 454, 1);  // the second boot sector
  plan->runs.push_back(Run{0, boot});
  plan->runs.push_back(Run{kSector, boot});

  const std::uint32_t clusterBytes = g.sectorsPerCluster * kSector;
  const std::uint32_t clusters =
      static_cast<std::uint32_t>((table.size() + clusterBytes - 1) / clusterBytes);
  std::vector<std::uint8_t> fat(static_cast<std::size_t>(g.sectorsPerFat) * kSector, 0);
  fat[0] = g.media;
  fat[1] = 0xFF;
  fat[2] = 0xFF;
  for (std::uint32_t c = 2; c < 2 + clusters; ++c)
    SetFat12(fat.data(), c, c + 1 < 2 + clusters ? static_cast<std::uint16_t>(c + 1) : 0xFFF);
  for (std::uint32_t copy = 0; copy < g.fatCount; ++copy)
    plan->runs.push_back(
        Run{static_cast<std::uint64_t>(g.reservedSectors + copy * g.sectorsPerFat) * kSector, fat});

  std::vector<std::uint8_t> root = Sector();
  std::memcpy(root.data(), "MEGASCSI   ", 11);
  root[11] = fat::kVolumeLabel;
  std::uint8_t* entry = root.data() + fat::kEntryBytes;
  std::memcpy(entry, "MEGASCSITBL", 11);
  entry[11] = fat::kArchive;
  for (std::uint8_t* e : {root.data(), entry}) {
    WriteLe16(e + 22, in.stamp.time);
    WriteLe16(e + 24, in.stamp.date);
  }
  WriteLe16(entry + 26, table.empty() ? 0 : 2);
  WriteLe32(entry + 28, static_cast<std::uint32_t>(table.size()));
  const std::uint32_t rootStart = g.reservedSectors + g.fatCount * g.sectorsPerFat;
  plan->runs.push_back(Run{static_cast<std::uint64_t>(rootStart) * kSector, root});
  if (!table.empty())
    plan->runs.push_back(Run{static_cast<std::uint64_t>(g.DataStart()) * kSector, table});
  plan->sizeBytes = next * kSector;
  return {};
}

}  // namespace

bool LayoutNamed(const std::string& name, Layout* out) {
  for (Layout l : {Layout::SunriseIde, Layout::Nextor, Layout::Mbr, Layout::MegaScsi}) {
    if (name == LayoutName(l)) {
      *out = l;
      return true;
    }
  }
  return false;
}

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::SunriseIde: return "sunrise-ide";
    case Layout::Nextor: return "nextor";
    case Layout::Mbr: return "mbr";
    case Layout::MegaScsi: return "mega-scsi";
  }
  return "";
}

fat::Error PlanDisk(const PlanInput& in, DiskPlan* out) {
  DiskPlan plan;
  plan.layout = in.layout;
  if (in.sectors.empty()) return Refuse("no partition size given");
  for (std::size_t i = 0; i < in.sectors.size(); ++i)
    if (in.sectors[i] == 0) return Refuse("partition " + std::to_string(i) + ": size 0");
  fat::Error e;
  switch (in.layout) {
    case Layout::SunriseIde: e = PlanSunrise(in, &plan); break;
    case Layout::Nextor:
    case Layout::Mbr: e = PlanPc(in, &plan); break;
    case Layout::MegaScsi: e = PlanMegaScsi(in, &plan); break;
  }
  if (e) return e;
  // velk.dll takes a file of 1 MiB or less for a ROM image or none: a
  // smaller disk gets a sector of zeros beyond its last partition.
  if (plan.sizeBytes <= kSmallestDisk) plan.sizeBytes = kSmallestDisk + kSector;
  *out = std::move(plan);
  return {};
}

}  // namespace velk::disk
