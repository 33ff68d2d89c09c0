// Recognising and opening a plain volume: a FAT boot sector at byte 0.
#include "image/plain_volume.h"

#include <cstring>

#include "device/messages.h"
#include "image/byte_layout.h"

namespace velk {

namespace {

// BPB fields of a FAT12/16 boot sector.
constexpr std::size_t kBytesPerSectorOffset = 11;
constexpr std::size_t kSectorsPerClusterOffset = 13;
constexpr std::size_t kReservedSectorsOffset = 14;
constexpr std::size_t kFatCountOffset = 16;
constexpr std::size_t kRootEntriesOffset = 17;
constexpr std::size_t kSectors16Offset = 19;
constexpr std::size_t kMediaOffset = 21;
constexpr std::size_t kSectorsPerFatOffset = 22;
constexpr std::size_t kSectors32Offset = 32;

constexpr std::uint32_t kEntrySize = 32;
constexpr std::uint64_t kMostFat16Clusters = 65524;  // more is FAT32

bool KnownMedia(std::uint8_t media) { return media == 0xF0 || media >= 0xF8; }

Handle OpenWith(const char* path, std::uint32_t access) {
  return platform::CreateFileA(path, access, platform::kFileShareRead, nullptr,
                               platform::kOpenExisting, platform::kFileAttributeNormal, nullptr);
}

}  // namespace

bool IsPlainFatBootSector(const std::uint8_t* sector, std::uint64_t fileSize) {
  if (ReadLe16(sector + kBytesPerSectorOffset) != kSectorSize) return false;
  const std::uint32_t perCluster = sector[kSectorsPerClusterOffset];
  if (perCluster == 0 || (perCluster & (perCluster - 1)) != 0) return false;
  const std::uint32_t reserved = ReadLe16(sector + kReservedSectorsOffset);
  const std::uint32_t fats = sector[kFatCountOffset];
  const std::uint32_t rootEntries = ReadLe16(sector + kRootEntriesOffset);
  const std::uint32_t perFat = ReadLe16(sector + kSectorsPerFatOffset);
  if (reserved == 0 || fats == 0 || fats > 2 || rootEntries == 0 || perFat == 0) return false;
  if (!KnownMedia(sector[kMediaOffset])) return false;
  std::uint64_t sectors = ReadLe16(sector + kSectors16Offset);
  if (sectors == 0) sectors = ReadLe32(sector + kSectors32Offset);
  if (sectors == 0 || sectors * kSectorSize > fileSize) return false;
  const std::uint64_t rootSectors = (rootEntries * kEntrySize + kSectorSize - 1) / kSectorSize;
  const std::uint64_t dataStart = reserved + static_cast<std::uint64_t>(fats) * perFat + rootSectors;
  if (dataStart >= sectors) return false;
  const std::uint64_t clusters = (sectors - dataStart) / perCluster;
  if (clusters == 0 || clusters > kMostFat16Clusters) return false;
  // Even at 12 bits an entry, the FAT holds every cluster and the two first entries.
  return static_cast<std::uint64_t>(perFat) * kSectorSize * 2 >= (clusters + 2) * 3;
}

bool MayBePlainVolume(const Refusal& why) {
  switch (why.kind) {
    case RefusalKind::WrongFileSize:
    case RefusalKind::NoRomBootMark:
    case RefusalKind::RomFileEnded:
    case RefusalKind::OemName:
    case RefusalKind::GptDisk:
    case RefusalKind::NoFatPartitions:
      return true;
    default:
      return false;
  }
}

bool ImageDevice::OpenPlainVolume(const char* hostPath) {
  if (file != nullptr || std::strlen(hostPath) >= static_cast<std::size_t>(kPathSize)) return false;
  std::strcpy(path, hostPath);
  Handle handle = OpenWith(path, platform::kGenericRead | platform::kGenericWrite);
  if (handle == platform::InvalidHandle()) {
    handle = OpenWith(path, platform::kGenericRead);
    if (handle == platform::InvalidHandle()) return false;
    readOnly = 1;
  }
  file = handle;
  std::uint32_t high = 0;
  const std::uint32_t low = platform::GetFileSize(file, &high);
  if (low == platform::kAllOnes && platform::GetLastError() != 0) return false;
  fileSize = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
  std::int32_t zero = 0;
  if (platform::SetFilePointer(file, 0, &zero, platform::kFileBegin) == platform::kAllOnes)
    return false;
  std::uint32_t got = 0;
  if (!platform::ReadFile(file, workBuffer, kSectorSize, &got, nullptr) || got != kSectorSize)
    return false;
  if (!IsPlainFatBootSector(workBuffer, static_cast<std::uint64_t>(fileSize))) return false;
  layout = DiskLayout::Volume;
  partitionCount = 0;
  selectedPartition = -1;
  baseOffset = 0;
  if (readOnly != 0) ShowMessage(messages::kOpenReadOnly);
  return true;
}

ImageDevice* OpenPlainVolume(const char* path, Window owner) {
  ImageDevice* device = CreateImageDevice(owner);
  if (device == nullptr) return nullptr;
  if (!device->OpenPlainVolume(path)) {
    DestroyImageDevice(device);
    return nullptr;
  }
  return device;
}

}  // namespace velk
