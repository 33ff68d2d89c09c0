// Opening an image file, classifying it by size, and the ROM-size locator.
#include <cstring>

#include "device/image_device.h"
#include "device/messages.h"

namespace velk {

namespace {

constexpr std::uint32_t kRomSizes[] = {131072, 262144, 524288, 1048576};
constexpr std::uint32_t kMegaScsiThreshold = 1048576;
constexpr std::uint32_t kRomProbeStep = 16384;
constexpr std::uint32_t kRomProbeEnd = 0x2C000;  // last probe at 0x28000: ten in all
constexpr std::uint8_t kRomBootMark[] = {0xEB, 0xFE, 0x90};

bool IsRomSize(std::uint32_t low, std::uint32_t high) {
  if (high != 0) return false;
  for (std::uint32_t size : kRomSizes)
    if (low == size) return true;
  return false;
}

// Length of a zero-terminated text, looking at no more than limit bytes;
// limit when no terminator lies within them.
std::size_t BoundedLength(const char* text, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && text[n] != '\0') ++n;
  return n;
}

Handle OpenWith(const char* path, std::uint32_t access) {
  return platform::CreateFileA(path, access, platform::kFileShareRead, nullptr,
                               platform::kOpenExisting, platform::kFileAttributeNormal, nullptr);
}

}  // namespace

bool ImageDevice::SeekForOpen(std::uint64_t position) {
  std::int32_t high = static_cast<std::int32_t>(position >> 32);
  const std::uint32_t result = platform::SetFilePointer(
      file, static_cast<std::int32_t>(static_cast<std::uint32_t>(position)), &high,
      platform::kFileBegin);
  // No position of the open procedure has a low half of all ones.
  if (result == platform::kAllOnes) {
    ReportSystemError();
    return false;
  }
  return true;
}

bool ImageDevice::ReadForOpen(std::uint32_t count, std::uint32_t* got) {
  *got = 0;
  if (!platform::ReadFile(file, workBuffer, count, got, nullptr)) {
    ReportSystemError();
    return false;
  }
  return true;
}

bool ImageDevice::OpenImage(const char* hostPath) {
  if (file != nullptr) return false;

  // A path that does not fit is refused before anything is opened.
  if (BoundedLength(hostPath, kPathSize) >= kPathSize) {
    ReportSystemErrorCode(platform::kErrorFilenameExcedRange);
    return false;
  }
  std::strcpy(path, hostPath);

  Handle handle = OpenWith(path, platform::kGenericRead | platform::kGenericWrite);
  if (handle == platform::InvalidHandle()) {
    handle = OpenWith(path, platform::kGenericRead);
    if (handle == platform::InvalidHandle()) {
      ReportSystemError();
      file = nullptr;
      return false;
    }
    readOnly = 1;
  }
  file = handle;

  std::uint32_t high = 0;
  const std::uint32_t low = platform::GetFileSize(file, &high);
  if (low == platform::kAllOnes && platform::GetLastError() != 0) {
    ReportSystemError();
    return false;
  }

  bool located;
  if (IsRomSize(low, high)) {
    located = LocateRomVolume();
  } else {
    fileSize = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    if (high == 0 && low < kMegaScsiThreshold) {
      ShowMessage(messages::kWrongFileSize);
      return false;
    }
    located = LocateMegaScsiVolume();
  }
  if (!located) return false;

  if (readOnly != 0) ShowMessage(messages::kOpenReadOnly);
  return true;
}

bool ImageDevice::LocateRomVolume() {
  for (std::uint32_t p = kRomProbeStep; p < kRomProbeEnd; p += kRomProbeStep) {
    if (platform::SetFilePointer(file, static_cast<std::int32_t>(p), nullptr,
                                 platform::kFileBegin) == platform::kAllOnes) {
      ReportSystemError();
      return false;
    }
    std::uint32_t got = 0;
    if (!ReadForOpen(sizeof kRomBootMark, &got)) return false;
    // The end of the file ends the search.
    if (got < sizeof kRomBootMark) break;
    if (std::memcmp(workBuffer, kRomBootMark, sizeof kRomBootMark) == 0) {
      selectedPartition = -1;
      baseOffset = p;
      return true;
    }
  }
  ShowMessage(messages::kNotFoundBoot);
  return false;
}

}  // namespace velk
