// The PC-style partition tables of hard-disk images whose sector 0 is no
// MEGA-SCSI boot sector: the Sunrise IDE table, Nextor's master boot record
// and a standard master boot record, the latter two with the chains of
// extended boot records of their extended entries.
#include <cstring>

#include "device/image_device.h"
#include "image/byte_layout.h"
#include "ui/partition_dialog.h"

namespace velk {

namespace {

// The mark of bytes 0 to 10 of a Sunrise IDE and of a Nextor sector 0.
constexpr std::uint8_t kSunriseMark[] = {0xEB, 0xFE, 0x90, 'M', 'S', 'X', '_',
                                         'I',  'D',  'E',  ' '};
constexpr std::uint8_t kNextorMark[] = {0xEB, 0xFE, 0x90, 'N', 'E', 'X', 'T',
                                        'O',  'R',  '2',  '0'};
constexpr std::size_t kMarkLength = 11;

// Sunrise IDE: 31 slots from offset 14, partition n at 14 + (31 - n) x 16.
constexpr std::size_t kSunriseSlots = 31;
constexpr std::size_t kSunriseFirstSlot = 14;

// An MBR (or EBR) entry of 16 bytes: boot indicator, CHS, type, CHS,
// start sector LE32, sector count LE32. Sunrise slots share the layout.
constexpr std::size_t kTableOffset = 446;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kEntryCount = 4;
constexpr std::size_t kBootOffset = 0;
constexpr std::size_t kTypeOffset = 4;
constexpr std::size_t kStartOffset = 8;
constexpr std::size_t kCountOffset = 12;
constexpr std::size_t kSignatureOffset = 510;

constexpr std::uint8_t kExtendedChs = 0x05;
constexpr std::uint8_t kExtendedLba = 0x0F;
// The protective entry of a GPT disk.
constexpr std::uint8_t kGptProtective = 0xEE;
// Standard MBRs number their logical partitions from 5 on.
constexpr std::uint16_t kFirstLogicalNumber = 5;

struct Entry {
  std::uint8_t boot;
  std::uint8_t type;
  std::uint32_t start;
  std::uint32_t count;
};

Entry ReadEntry(const std::uint8_t* p) {
  return Entry{p[kBootOffset], p[kTypeOffset], ReadLe32(p + kStartOffset),
               ReadLe32(p + kCountOffset)};
}

const std::uint8_t* PrimaryEntry(const std::uint8_t* sector, std::size_t k) {
  return sector + kTableOffset + k * kEntrySize;
}

bool HasSignature(const std::uint8_t* sector) {
  return sector[kSignatureOffset] == 0x55 && sector[kSignatureOffset + 1] == 0xAA;
}

bool IsExtended(std::uint8_t type) { return type == kExtendedChs || type == kExtendedLba; }

bool Used(const Entry& e) { return e.type != 0 && e.count != 0; }

// The types of which a standard MBR needs at least one: every FAT type a PC
// writes (FAT12, FAT16, FAT32, their hidden forms 1x and the EFI system
// partition) and the two extended types.
bool IsMbrType(std::uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E:
    case 0x11: case 0x14: case 0x16: case 0x1B: case 0x1C: case 0x1E:
    case 0xEF: case kExtendedChs: case kExtendedLba:
      return true;
    default:
      return false;
  }
}

// Which table sector 0 holds. For a sector 0 that is an MBR without a FAT
// partition, *why says what its entries are (a GPT disk's protective entry,
// or the other types found); otherwise it stays as it is.
DiskLayout Recognise(const std::uint8_t* sector, Refusal* why) {
  if (std::memcmp(sector, kSunriseMark, kMarkLength) == 0) return DiskLayout::SunriseIde;
  // Nextor formats its volumes with the same name; only its master boot
  // record has a first partition at sector 1.
  if (std::memcmp(sector, kNextorMark, kMarkLength) == 0 && HasSignature(sector)) {
    const Entry first = ReadEntry(PrimaryEntry(sector, 0));
    if (first.type != 0 && first.start == 1) return DiskLayout::Nextor;
  }
  if (!HasSignature(sector)) return DiskLayout::None;
  bool anyPartition = false;
  bool protective = false;
  std::uint8_t types[kEntryCount];
  std::uint8_t used = 0;
  // Kept a loop: unrolled four times it costs velk.dll, which has 64 KiB,
  // half a kilobyte.
#pragma GCC unroll 1
  for (std::size_t k = 0; k < kEntryCount; ++k) {
    const Entry e = ReadEntry(PrimaryEntry(sector, k));
    if (e.boot != 0x00 && e.boot != 0x80) return DiskLayout::None;
    if (e.type == 0 || e.start == 0 || e.count == 0) continue;
    if (IsMbrType(e.type)) anyPartition = true;
    if (e.type == kGptProtective) protective = true;
    types[used++] = e.type;
  }
  if (anyPartition) return DiskLayout::Mbr;
  if (used != 0) {
    *why = Refusal{};
    why->kind = protective ? RefusalKind::GptDisk : RefusalKind::NoFatPartitions;
    if (!protective) {
      why->value = used;
      std::memcpy(why->found, types, used);
    }
  }
  return DiskLayout::None;
}

std::uint64_t SectorPosition(std::uint32_t sector) {
  return static_cast<std::uint64_t>(sector) * kSectorSize;
}

}  // namespace

// The state of the chain walks of one open.
struct ImageDevice::ChainWalk {
  // Every boot record read, so that none is read twice. As many records as
  // rows at most: the same limit bounds chains of records without a partition.
  std::uint32_t read[kMaxPartitions];
  std::uint32_t readCount = 0;
  std::uint16_t nextNumber = 0;  // the MBR's next logical number
};

bool ImageDevice::LocatePcPartitionVolume(Refusal* why) {
  const DiskLayout found = Recognise(workBuffer, why);
  if (found == DiskLayout::None) return false;
  layout = found;
  pseudoAspi = 0;
  partitionCount = 0;
  chainNoteCount = 0;
  if (found == DiskLayout::SunriseIde) {
    ReadSunriseRows();
  } else if (!ReadMbrRows()) {
    return false;
  }
  return ChoosePartition(kLayoutDialogTemplate);
}

void ImageDevice::ReadSunriseRows() {
  for (std::size_t n = 1; n <= kSunriseSlots; ++n) {
    const Entry e = ReadEntry(workBuffer + kSunriseFirstSlot + (kSunriseSlots - n) * kEntrySize);
    if (e.start == 0) continue;
    partitions[partitionCount++] =
        PartitionRecord{e.start, e.count, e.type, 0, static_cast<std::uint16_t>(n)};
  }
}

bool ImageDevice::ReadMbrRows() {
  // The chains read into workBuffer: keep the primary table.
  Entry primary[kEntryCount];
  for (std::size_t k = 0; k < kEntryCount; ++k) primary[k] = ReadEntry(PrimaryEntry(workBuffer, k));

  for (std::size_t k = 0; k < kEntryCount; ++k) {
    const Entry& e = primary[k];
    if (!Used(e) || IsExtended(e.type)) continue;
    partitions[partitionCount] = PartitionRecord{e.start, e.count, e.type, 0,
                                                 static_cast<std::uint16_t>(k + 1)};
    ++partitionCount;
  }
  ChainWalk walk;
  walk.nextNumber = kFirstLogicalNumber;
  for (std::size_t k = 0; k < kEntryCount; ++k) {
    const Entry& e = primary[k];
    if (!Used(e) || !IsExtended(e.type)) continue;
    if (!WalkChain(static_cast<int>(k), e.start, e.count, walk)) return false;
  }
  // Nextor numbers its partitions in row order.
  if (layout == DiskLayout::Nextor) {
    for (std::int32_t i = 0; i < partitionCount; ++i)
      partitions[i].number = static_cast<std::uint16_t>(i + 1);
  }
  return true;
}

bool ImageDevice::WalkChain(int slot, std::uint32_t start, std::uint32_t count, ChainWalk& walk) {
  ChainNote note;
  note.slot = static_cast<std::uint8_t>(slot);
  // The links are relative to the extended partition's start; so is its extent.
  const std::uint64_t extendedStart = start;
  std::uint64_t ebr = extendedStart;
  for (;;) {
    note.sector = static_cast<std::uint32_t>(ebr);
    bool seen = false;
    for (std::uint32_t i = 0; i < walk.readCount; ++i) seen = seen || walk.read[i] == ebr;
    if (seen) {
      note.end = ChainEnd::EbrRepeated;
      break;
    }
    if (partitionCount >= kMaxPartitions || walk.readCount >= kMaxPartitions) {
      note.end = ChainEnd::RowLimit;
      break;
    }
    const std::uint64_t position = SectorPosition(note.sector);
    if (position + kSectorSize > static_cast<std::uint64_t>(fileSize)) {
      note.end = ChainEnd::EbrOutsideFile;
      break;
    }
    std::uint32_t got = 0;
    if (!SeekForOpen(position, OpenStep::ExtendedBootRecord)) return false;
    if (!ReadForOpen(kSectorSize, &got, OpenStep::ExtendedBootRecord, position)) return false;
    walk.read[walk.readCount++] = note.sector;
    if (got < kSectorSize) {
      note.end = ChainEnd::EbrOutsideFile;
      break;
    }
    if (!HasSignature(workBuffer)) {
      note.end = ChainEnd::EbrNoSignature;
      break;
    }
    ++note.recordsRead;

    const Entry logical = ReadEntry(PrimaryEntry(workBuffer, 0));
    if (Used(logical)) {
      const std::uint64_t absolute = ebr + logical.start;
      if (absolute > 0xFFFFFFFFu) {
        note.end = ChainEnd::StartTooLarge;
        break;
      }
      partitions[partitionCount++] = PartitionRecord{static_cast<std::uint32_t>(absolute),
                                                     logical.count, logical.type, 1,
                                                     walk.nextNumber++};
    }
    const Entry link = ReadEntry(PrimaryEntry(workBuffer, 1));
    if (!IsExtended(link.type) || link.start == 0) break;
    if (link.start >= count) {
      note.end = ChainEnd::LinkOutside;
      break;
    }
    const std::uint64_t next = extendedStart + link.start;
    if (next > 0xFFFFFFFFu) {
      note.end = ChainEnd::StartTooLarge;
      break;
    }
    ebr = next;
  }
  if (note.end != ChainEnd::None && chainNoteCount < kMaxChainNotes)
    chainNotes[chainNoteCount++] = note;
  return true;
}

}  // namespace velk
