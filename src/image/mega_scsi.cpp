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

  if (!SeekForOpen(0)) return false;
  if (!ReadForOpen(kSectorSize, &got)) return false;
  if (got < kSectorSize) {
    ShowMessage(messages::kNotFoundBoot);
    return false;
  }

  const std::uint8_t* boot = workBuffer;
  if (std::memcmp(boot + kOemOffset, kOemName, kOemLength) != 0 ||
      ReadLe16(boot + kBytesPerSectorOffset) != kSectorSize || boot[kFatCountOffset] == 0 ||
      ReadLe16(boot + kRootEntriesOffset) < 16 || ReadLe16(boot + kSectorsPerFatOffset) == 0) {
    ShowMessage(messages::kNotFoundBoot);
    return false;
  }
  const std::uint32_t sectorsPerCluster = boot[kSectorsPerClusterOffset];
  const std::uint32_t rootStart =
      ReadLe16(boot + kReservedSectorsOffset) +
      static_cast<std::uint32_t>(boot[kFatCountOffset]) * ReadLe16(boot + kSectorsPerFatOffset);
  // Rounded down, as the format defines it.
  const std::uint32_t rootSectors = ReadLe16(boot + kRootEntriesOffset) * kEntrySize / kSectorSize;
  const std::uint32_t dataStart = rootStart + rootSectors;
  const std::uint32_t secondBootSector = ReadLe32(boot + kSecondBootSectorOffset);

  // The root directory, as much of it as workBuffer holds.
  const std::uint32_t rootBytes = rootSectors * kSectorSize;
  const std::uint32_t n = rootBytes < kWorkBufferSize ? rootBytes : kWorkBufferSize;
  if (!SeekForOpen(SectorPosition(rootStart))) return false;
  if (!ReadForOpen(n, &got)) return false;
  if (got < n) {
    ShowMessage(messages::kNotFoundBoot);
    return false;
  }
  const std::uint8_t* entry = nullptr;
  for (std::uint32_t i = 0; i < n / kEntrySize; ++i) {
    if (std::memcmp(workBuffer + i * kEntrySize, kTableName, kTableNameLength) == 0) {
      entry = workBuffer + i * kEntrySize;
      break;
    }
  }
  if (entry == nullptr) {
    ShowMessage(messages::kNotFoundBoot);
    return false;
  }
  const std::uint32_t firstCluster = ReadLe16(entry + kFirstClusterOffset);
  if (firstCluster < 2) {
    ShowMessage(messages::kNotFoundBoot);
    return false;
  }
  const std::uint32_t tableSize = ReadLe32(entry + kFileSizeOffset);
  const std::uint32_t t = tableSize < kWorkBufferSize ? tableSize : kWorkBufferSize;
  const std::uint32_t tableSector = (firstCluster - 2) * sectorsPerCluster + dataStart;

  // The partition table, read as one run from its first cluster.
  if (!SeekForOpen(SectorPosition(tableSector))) return false;
  if (!ReadForOpen(t, &got)) return false;
  if (got < t) {
    ShowMessage(messages::kNotFoundBoot);
    return false;
  }
  partitionCount = static_cast<std::int32_t>(t / kRecordSize);
  for (std::int32_t j = 0; j < partitionCount; ++j) {
    const std::uint8_t* record = workBuffer + static_cast<std::uint32_t>(j) * kRecordSize;
    partitions[j].startSector = ReadBe24(record + kRecordStartOffset);
    partitions[j].sectorCount = ReadBe24(record + kRecordLengthOffset);
  }

  // Format v0.05 names a second boot sector with the same OEM name.
  pseudoAspi = 0;
  if (secondBootSector != 0) {
    if (!SeekForOpen(SectorPosition(secondBootSector) + kOemOffset)) return false;
    if (!ReadForOpen(kOemLength, &got)) return false;
    if (got == kOemLength && std::memcmp(workBuffer, kOemName, kOemLength) == 0) pseudoAspi = 1;
  }

  const std::intptr_t result =
      platform::DialogBoxParamW(moduleHandle, kPartitionDialogTemplate, ownerWindow,
                                PartitionDialogProc, reinterpret_cast<std::intptr_t>(this));
  if (result == kDialogFailed) {
    ReportSystemError();
    return false;
  }
  if (result != kDialogConfirmed) return false;
  baseOffset = static_cast<std::int64_t>(
      SectorPosition(partitions[selectedPartition].startSector));
  return true;
}

}  // namespace velk
