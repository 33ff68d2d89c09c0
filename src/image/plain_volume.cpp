// Recognising and opening a plain volume: a FAT boot sector at byte 0.
#include "image/plain_volume.h"

#include <cstring>

#include "device/messages.h"
#include "fat/boot_sector.h"

namespace velk {

namespace {

// Opens an image as one FAT volume from byte 0, and gives up without a message of its own when it
// is none. The free OpenPlainVolume creates a device and passes the path to the method of that
// name, which opens the file, reads sector 0 and lets IsPlainFatBootSector judge it before setting
// the layout. MayBePlainVolume tells from an earlier refusal whether trying this makes sense.
Handle OpenWith(const char* path, std::uint32_t access) {
  return platform::CreateFileA(path, access, platform::kFileShareRead, nullptr,
                               platform::kOpenExisting, platform::kFileAttributeNormal, nullptr);
}

}  // namespace

bool IsPlainFatBootSector(const std::uint8_t* sector, std::uint64_t fileSize) {
  fat::BootSector boot;
  // ReadBootSector yields false for a sector it accepts, hence the negation; boot.media is looked
  // at only then.
  return !fat::ReadBootSector(sector, fileSize, &boot) && fat::IsKnownMedia(boot.media);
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
  // A file shorter than one sector ends here, as its read comes back short.
  if (!platform::ReadFile(file, workBuffer, kSectorSize, &got, nullptr) || got != kSectorSize)
    return false;
  if (!IsPlainFatBootSector(workBuffer, static_cast<std::uint64_t>(fileSize))) return false;
  // The volume fields change only after the sector has passed; path, file, readOnly and fileSize
  // may already be set on failure.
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
    // A failed try can leave the file open in the device, which would then refuse another open, so
    // it is given up whole.
    DestroyImageDevice(device);
    return nullptr;
  }
  return device;
}

}  // namespace velk
