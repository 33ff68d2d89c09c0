// Opening an image file, classifying it by size, and the ROM-size locator.
#include <cstring>

#include "device/image_device.h"
#include "device/messages.h"

namespace velk {

namespace {

// Opens an image file and picks the search for its volume by the file's exact size. OpenImage
// falls back to read-only access, then sends the four ROM sizes to LocateRomVolume and other files
// above 1 MiB to LocateMegaScsiVolume. Failed system calls and failed searches go through
// FailSystem and FailBoot, which store the reason in refusal before they show it. Reads land in
// workBuffer, so each one replaces the bytes of the last.
constexpr std::uint32_t kRomSizes[] = {131072, 262144, 524288, 1048576};
constexpr std::uint32_t kMegaScsiThreshold = 1048576;
constexpr std::uint32_t kRomProbeStep = 16384;
constexpr std::uint32_t kRomProbeEnd = 0x2C000;  // last probe at 0x28000: ten in all
constexpr std::uint8_t kRomBootMark[] = {0xEB, 0xFE, 0x90};

bool IsRomSize(std::uint32_t low, std::uint32_t high) {
  // Without this test a file of 4 GiB + 128 KiB would pass as a ROM, since its low half is 131072.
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

void ImageDevice::FailSystem(OpenStep step, std::uint64_t position) {
  // The code is fetched first, because a later platform call may replace the last error.
  const std::uint32_t code = platform::GetLastError();
  refusal = Refusal{};
  refusal.kind = RefusalKind::SystemError;
  refusal.step = step;
  refusal.code = code;
  refusal.position = position;
  ReportSystemErrorCode(code);
}

bool ImageDevice::FailBoot(const Refusal& why) {
  refusal = why;
  ShowMessage(messages::kNotFoundBoot);
  return false;
}

bool ImageDevice::SeekForOpen(std::uint64_t position, OpenStep step) {
  // With a high half given, the low half counts as unsigned: 0x100000200 goes out as high 1, low
  // 0x200.
  std::int32_t high = static_cast<std::int32_t>(position >> 32);
  const std::uint32_t result = platform::SetFilePointer(
      file, static_cast<std::int32_t>(static_cast<std::uint32_t>(position)), &high,
      platform::kFileBegin);
  // No position of the open procedure has a low half of all ones.
  if (result == platform::kAllOnes) {
    FailSystem(step, position);
    return false;
  }
  return true;
}

bool ImageDevice::ReadForOpen(std::uint32_t count, std::uint32_t* got, OpenStep step,
                              std::uint64_t position) {
  *got = 0;
  // A short read still succeeds; callers must compare *got with count to notice the end of the
  // file.
  if (!platform::ReadFile(file, workBuffer, count, got, nullptr)) {
    FailSystem(step, position);
    return false;
  }
  return true;
}

bool ImageDevice::OpenImage(const char* hostPath) {
  if (file != nullptr) return false;

  // A path that does not fit is refused before anything is opened.
  const std::size_t pathLength = BoundedLength(hostPath, kPathSize);
  if (pathLength >= kPathSize) {
    refusal.kind = RefusalKind::PathTooLong;
    refusal.code = platform::kErrorFilenameExcedRange;
    refusal.value = pathLength;  // kPathSize: at least that long
    ReportSystemErrorCode(platform::kErrorFilenameExcedRange);
    return false;
  }
  // At most kPathSize - 1 characters get here, so the copy writes no more than kPathSize bytes
  // with its terminator.
  std::strcpy(path, hostPath);

  Handle handle = OpenWith(path, platform::kGenericRead | platform::kGenericWrite);
  if (handle == platform::InvalidHandle()) {
    // Any failure leads to this retry, not just denied access, and the error reported is that of
    // the second attempt.
    handle = OpenWith(path, platform::kGenericRead);
    if (handle == platform::InvalidHandle()) {
      FailSystem(OpenStep::OpenFile, 0);
      file = nullptr;
      return false;
    }
    readOnly = 1;
  }
  // From here on a refusal leaves file set, so another OpenImage on this device returns false at
  // once.
  file = handle;

  std::uint32_t high = 0;
  const std::uint32_t low = platform::GetFileSize(file, &high);
  // All ones can also be the low half of a real size, such as 0x1FFFFFFFF; only the last error
  // tells the two apart.
  if (low == platform::kAllOnes && platform::GetLastError() != 0) {
    FailSystem(OpenStep::FileSize, 0);
    return false;
  }

  bool located;
  if (IsRomSize(low, high)) {
    located = LocateRomVolume();
  } else {
    fileSize = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
    // 1048576 itself went the ROM way above, so the smallest size to pass is 1048577. A
    // 737280-byte floppy image is refused here.
    if (high == 0 && low < kMegaScsiThreshold) {
      refusal.kind = RefusalKind::WrongFileSize;
      refusal.value = low;
      ShowMessage(messages::kWrongFileSize);
      return false;
    }
    located = LocateMegaScsiVolume();
  }
  if (!located) return false;

  // Shown only once a volume is found, so a refused image brings no read-only notice.
  if (readOnly != 0) ShowMessage(messages::kOpenReadOnly);
  return true;
}

bool ImageDevice::LocateRomVolume() {
  Refusal why;
  why.kind = RefusalKind::NoRomBootMark;
  std::uint32_t probes = 0;
  for (std::uint32_t p = kRomProbeStep; p < kRomProbeEnd; p += kRomProbeStep) {
    if (platform::SetFilePointer(file, static_cast<std::int32_t>(p), nullptr,
                                 platform::kFileBegin) == platform::kAllOnes) {
      FailSystem(OpenStep::RomProbe, p);
      return false;
    }
    std::uint32_t got = 0;
    if (!ReadForOpen(sizeof kRomBootMark, &got, OpenStep::RomProbe, p)) return false;
    // The end of the file ends the search.
    if (got < sizeof kRomBootMark) {
      // A 131072-byte file gets here at p = 0x20000, after seven full probes; the larger ROM sizes
      // hold all ten.
      why.kind = RefusalKind::RomFileEnded;
      why.position = p;
      break;
    }
    ++probes;
    if (std::memcmp(workBuffer, kRomBootMark, sizeof kRomBootMark) == 0) {
      selectedPartition = -1;
      baseOffset = p;
      return true;
    }
  }
  why.value = probes;
  return FailBoot(why);
}

}  // namespace velk
