// The MEGA-SCSI hard-disk image locator: sector 0, the root directory entry
// MEGASCSITBL, its partition records, the format version, and the user's choice.
#include <cstring>

#include "device/image_device.h"
#include "device/messages.h"
#include "image/byte_layout.h"
#include "plugin/module.h"
#include "ui/partition_dialog.h"

namespace velk {

namespace {

constexpr char kOemName[] = "MEGASCSI";  // 8 bytes at offset 3 of a boot sector
constexpr std::size_t kOemLength = 8;
constexpr char kTableName[] = "MEGASCSITBL";  // 8.3 name without the dot
constexpr std::size_t kTableNameLength = 11;

// Sector 0 fields.
constexpr std::size_t kOemOffset = 3;
constexpr std::size_t kBytesPerSectorOffset = 11;
constexpr std::size_t kSectorsPerClusterOffset = 13;
constexpr std::size_t kReservedSectorsOffset = 14;
constexpr std::size_t kFatCountOffset = 16;
constexpr std::size_t kRootEntriesOffset = 17;
constexpr std::size_t kSectorsPerFatOffset = 22;
constexpr std::size_t kSecondBootSectorOffset = 454;

// Directory entry and partition record fields.
constexpr std::uint32_t kEntrySize = 32;
constexpr std::size_t kFirstClusterOffset = 26;
constexpr std::size_t kFileSizeOffset = 28;
constexpr std::uint32_t kRecordSize = 16;
constexpr std::size_t kRecordStartOffset = 2;
constexpr std::size_t kRecordLengthOffset = 5;

constexpr int kDialogFailed = -1;
constexpr int kDialogConfirmed = 1;

Refusal Found(RefusalKind kind, std::uint64_t value) {
  Refusal why;
  why.kind = kind;
  why.value = value;
  return why;
}

// A run of the open that the file holds only in part.
Refusal Outside(RefusalKind kind, std::uint64_t position, std::uint32_t asked, std::uint32_t got) {
  Refusal why = Found(kind, got);
  why.position = position;
  why.asked = asked;
  return why;
}

// Every position of the image is a 64-bit byte position, the high half going
// through SetFilePointer's high part. Keep it so: a root directory or table
// beyond 4 GiB read from the position wrapped modulo 2^32 would give the host
// another partition's bytes as its volume.
std::uint64_t SectorPosition(std::uint32_t sector) {
  return static_cast<std::uint64_t>(sector) * kSectorSize;
}

}  // namespace

bool ImageDevice::LocateMegaScsiVolume() {
  std::uint32_t got = 0;

  if (!SeekForOpen(0, OpenStep::BootSector)) return false;
  if (!ReadForOpen(kSectorSize, &got, OpenStep::BootSector, 0)) return false;
  if (got < kSectorSize) return FailBoot(Found(RefusalKind::ShortBootSector, got));

  // The checks of sector 0, in order; the first that fails is the reason.
  const std::uint8_t* boot = workBuffer;
  if (std::memcmp(boot + kOemOffset, kOemName, kOemLength) != 0) {
    // Another sector 0 may hold a PC-style partition table; the OEM name
    // stays the reason when it holds none, unless it is an MBR without a
    // FAT partition, which says what it holds instead.
    Refusal why = Found(RefusalKind::OemName, 0);
    std::memcpy(why.found, boot + kOemOffset, kOemLength);
    if (LocatePcPartitionVolume(&why)) return true;
    if (layout != DiskLayout::None) return false;
    return FailBoot(why);
  }
  layout = DiskLayout::MegaScsi;
  if (ReadLe16(boot + kBytesPerSectorOffset) != kSectorSize)
    return FailBoot(Found(RefusalKind::BytesPerSector, ReadLe16(boot + kBytesPerSectorOffset)));
  if (boot[kFatCountOffset] == 0) return FailBoot(Found(RefusalKind::NoFats, 0));
  if (ReadLe16(boot + kRootEntriesOffset) < 16)
    return FailBoot(Found(RefusalKind::FewRootEntries, ReadLe16(boot + kRootEntriesOffset)));
  if (ReadLe16(boot + kSectorsPerFatOffset) == 0)
    return FailBoot(Found(RefusalKind::NoSectorsPerFat, 0));
  const std::uint32_t sectorsPerCluster = boot[kSectorsPerClusterOffset];
  const std::uint32_t rootStart =
      ReadLe16(boot + kReservedSectorsOffset) +
      static_cast<std::uint32_t>(boot[kFatCountOffset]) * ReadLe16(boot + kSectorsPerFatOffset);
  // Rounded down, as the format defines it.
  const std::uint32_t rootSectors = ReadLe16(boot + kRootEntriesOffset) * kEntrySize / kSectorSize;
  const std::uint32_t dataStart = rootStart + rootSectors;
  const std::uint32_t secondBoot = ReadLe32(boot + kSecondBootSectorOffset);

  // The root directory, as much of it as workBuffer holds.
  const std::uint32_t rootBytes = rootSectors * kSectorSize;
  const std::uint32_t n = rootBytes < kWorkBufferSize ? rootBytes : kWorkBufferSize;
  const std::uint64_t rootPosition = SectorPosition(rootStart);
  if (!SeekForOpen(rootPosition, OpenStep::RootDirectory)) return false;
  if (!ReadForOpen(n, &got, OpenStep::RootDirectory, rootPosition)) return false;
  if (got < n) return FailBoot(Outside(RefusalKind::RootOutsideFile, rootPosition, n, got));
  const std::uint8_t* entry = nullptr;
  for (std::uint32_t i = 0; i < n / kEntrySize; ++i) {
    if (std::memcmp(workBuffer + i * kEntrySize, kTableName, kTableNameLength) == 0) {
      entry = workBuffer + i * kEntrySize;
      break;
    }
  }
  if (entry == nullptr) return FailBoot(Found(RefusalKind::NoTableEntry, n / kEntrySize));
  const std::uint32_t firstCluster = ReadLe16(entry + kFirstClusterOffset);
  if (firstCluster < 2) return FailBoot(Found(RefusalKind::TableCluster, firstCluster));
  const std::uint32_t tableSize = ReadLe32(entry + kFileSizeOffset);
  const std::uint32_t t = tableSize < kWorkBufferSize ? tableSize : kWorkBufferSize;
  const std::uint32_t tableSector = (firstCluster - 2) * sectorsPerCluster + dataStart;

  // The partition table, read as one run from its first cluster.
  const std::uint64_t tablePosition = SectorPosition(tableSector);
  if (!SeekForOpen(tablePosition, OpenStep::PartitionTable)) return false;
  if (!ReadForOpen(t, &got, OpenStep::PartitionTable, tablePosition)) return false;
  if (got < t) return FailBoot(Outside(RefusalKind::TableOutsideFile, tablePosition, t, got));
  partitionCount = static_cast<std::int32_t>(t / kRecordSize);
  for (std::int32_t j = 0; j < partitionCount; ++j) {
    const std::uint8_t* record = workBuffer + static_cast<std::uint32_t>(j) * kRecordSize;
    partitions[j].startSector = ReadBe24(record + kRecordStartOffset);
    partitions[j].sectorCount = ReadBe24(record + kRecordLengthOffset);
  }

  // Format v0.05 names a second boot sector with the same OEM name.
  pseudoAspi = 0;
  if (secondBoot != 0) {
    const std::uint64_t oemPosition = SectorPosition(secondBoot) + kOemOffset;
    if (!SeekForOpen(oemPosition, OpenStep::SecondBootSector)) return false;
    if (!ReadForOpen(kOemLength, &got, OpenStep::SecondBootSector, oemPosition)) return false;
    if (got == kOemLength && std::memcmp(workBuffer, kOemName, kOemLength) == 0) {
      pseudoAspi = 1;
      secondBootSector = secondBoot;
    }
  }

  return ChoosePartition(kPartitionDialogTemplate);
}

bool ImageDevice::ChoosePartition(int templateId) {
  const std::intptr_t result =
      platform::DialogBoxParamW(moduleHandle, templateId, ownerWindow, PartitionDialogProc,
                                reinterpret_cast<std::intptr_t>(this));
  if (result == kDialogFailed) {
    FailSystem(OpenStep::Dialog, 0);
    return false;
  }
  if (result != kDialogConfirmed) {
    refusal = Found(RefusalKind::DialogDeclined, static_cast<std::uint64_t>(result));
    return false;
  }
  baseOffset = static_cast<std::int64_t>(
      SectorPosition(partitions[selectedPartition].startSector));
  return true;
}

}  // namespace velk
