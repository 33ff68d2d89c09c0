// Recognising and opening a plain volume: a FAT boot sector at byte 0, or an
// MSX-DOS 1 floppy whose layout is its media byte's.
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

// The media byte that a floppy image of this size carries; 0 for other sizes.
std::uint8_t FloppyMedia(std::uint64_t fileSize) {
  if (fileSize == k360KFloppyBytes) return fat::kMediaSingleSided;
  if (fileSize == k720KFloppyBytes) return fat::kMediaDoubleSided;
  return 0;
}

// A MEGA-SCSI disk's first sector: its table volume's boot sector.
constexpr char kMegaScsiOem[] = "MEGASCSI";

// By the BPB: it holds for the volume of its own sector count, and the file
// holds at least the system area (a shorter file than the volume is told by
// the commands, as for a partition past the end of a disk; but a MEGA-SCSI
// disk cut short is that, not a volume).
bool ByBpb(const std::uint8_t* sector, std::uint64_t fileSize, PlainVolume* found,
           FloppyRefusal* why) {
  const std::uint64_t size = static_cast<std::uint64_t>(fat::BpbSectorCount(sector)) *
                             fat::kSectorBytes;
  fat::BootSector boot;
  if (const fat::Error e = fat::ReadBootSector(sector, size, &boot)) {
    why->fault = FloppyFault::BpbFault;
    why->bpb = e.message;
    return false;
  }
  if (!fat::IsKnownMedia(boot.media)) {
    why->fault = FloppyFault::BpbMedia;
    why->media = boot.media;
    return false;
  }
  if (static_cast<std::uint64_t>(boot.dataStart) * fat::kSectorBytes > fileSize) return false;
  if (size > fileSize && std::memcmp(sector + 3, kMegaScsiOem, 8) == 0) return false;
  found->from = LayoutFrom::Bpb;
  found->media = boot.media;
  found->size = size;
  return true;
}

}  // namespace

bool FindPlainVolume(const std::uint8_t* sector, const std::uint8_t* fatHead,
                     std::uint64_t fileSize, PlainVolume* found, FloppyRefusal* why) {
  FloppyRefusal fault;
  fault.fileSize = fileSize;
  const std::uint8_t expected = FloppyMedia(fileSize);
  const fat::Error unusable = expected != 0 ? fat::CheckBpbUsable(sector) : fat::Error{};
  bool volume = false;
  if (!unusable) {
    volume = ByBpb(sector, fileSize, found, &fault);
  } else {
    // MSX-DOS 1 reads no BPB: the FAT's first byte names the layout.
    fault.bpb = unusable.message;
    if (fatHead != nullptr) std::memcpy(fault.fatHead, fatHead, sizeof fault.fatHead);
    const std::uint8_t media = fault.fatHead[0];
    fault.media = media;
    if (fatHead != nullptr && media == expected && fatHead[1] == 0xFF && fatHead[2] == 0xFF) {
      found->from = LayoutFrom::Media;
      found->media = media;
      found->size = fat::MediaLayoutBytes(media);
      volume = true;
    } else if (media == fat::kMediaSingleSided || media == fat::kMediaDoubleSided) {
      fault.fault = media == expected ? FloppyFault::FatHead : FloppyFault::OtherSize;
    } else if (media >= 0xFA) {
      fault.fault = FloppyFault::OtherMedia;
    } else {
      fault.fault = FloppyFault::FatHead;
    }
  }
  if (volume || expected == 0) fault = FloppyRefusal{};
  *why = fault;
  return volume;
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

namespace {

// What the last open of a plain volume found, or why a floppy-sized file was
// refused. Kept here, not in ImageDevice, whose declaration velk.dll shares:
// its bytes, and the debug record they are linked to, stay as they are.
PlainVolume lastFound;
FloppyRefusal lastWhy;

}  // namespace

bool ImageDevice::OpenPlainVolume(const char* hostPath) {
  PlainVolume* const found = &lastFound;
  FloppyRefusal* const why = &lastWhy;
  *found = PlainVolume{};
  *why = FloppyRefusal{};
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
  // Sector 0 and, where the file has it, sector 1, whose first bytes are the FAT's.
  const std::uint32_t want =
      static_cast<std::uint64_t>(fileSize) >= 2 * kSectorSize ? 2 * kSectorSize : kSectorSize;
  std::uint32_t got = 0;
  if (!platform::ReadFile(file, workBuffer, want, &got, nullptr) || got != want) return false;
  const std::uint8_t* fatHead = want > kSectorSize ? workBuffer + kSectorSize : nullptr;
  if (!FindPlainVolume(workBuffer, fatHead, static_cast<std::uint64_t>(fileSize), found, why))
    return false;
  layout = DiskLayout::Volume;
  partitionCount = 0;
  selectedPartition = -1;
  baseOffset = 0;
  if (readOnly != 0) ShowMessage(messages::kOpenReadOnly);
  return true;
}

ImageDevice* OpenPlainVolume(const char* path, Window owner, PlainVolume* found,
                             FloppyRefusal* why) {
  ImageDevice* device = CreateImageDevice(owner);
  if (device == nullptr) return nullptr;
  const bool opened = device->OpenPlainVolume(path);
  *found = lastFound;
  *why = lastWhy;
  if (!opened) {
    DestroyImageDevice(device);
    return nullptr;
  }
  return device;
}

}  // namespace velk
