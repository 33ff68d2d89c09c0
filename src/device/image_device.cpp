/*
 * Reads and writes byte ranges of an open image file, at offsets that callers give relative to
 * baseOffset in two 32-bit halves. ReadBytes and WriteBytes first go through Position, which seeks
 * unless the file pointer is known to be in place, and record the new position only after a full
 * transfer, so a failed one forces a seek next time. Errors are reported in message boxes where
 * they occur, while the caller just gets false.
 */
#include "device/image_device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "device/messages.h"

namespace velk {

namespace {

// Single writes go out whole up to this length; longer ones go in pieces.
constexpr std::uint32_t kLargestSingleWrite = 65535;
// With full writes, 100,000 bytes go out as 97 pieces of 1024 and a last one of 672.
constexpr std::uint32_t kWritePiece = 1024;

// There is no default label, so a compiler that checks enum switches can point out a layout
// missing here.
const char* NameFormat(DiskLayout layout) {
  switch (layout) {
    case DiskLayout::SunriseIde: return messages::kSunrisePartitionNameFormat;
    case DiskLayout::Nextor: return messages::kNextorPartitionNameFormat;
    case DiskLayout::Mbr: return messages::kMbrPartitionNameFormat;
    case DiskLayout::None:
    case DiskLayout::MegaScsi:
    case DiskLayout::Volume: break;
  }
  return messages::kPartitionNameFormat;
}

}  // namespace

const char kVersionText[] = "velk.dll, Version 1.00, Copyright (C) 2026 the velk developers";

ImageDevice::ImageDevice(Window owner)
    : ownerWindow(owner),
      file(nullptr),
      readOnly(0),
      partitionCount(0),
      baseOffset(0),
      fileSize(0),
      secondBootSector(0),
      layout(DiskLayout::None),
      chainNoteCount(0),
      knownPosition(0),
      positionKnown(false) {
  std::memset(path, 0, sizeof path);
}

ImageDevice::~ImageDevice() {
  if (file != nullptr) {
    platform::CloseHandle(file);
    file = nullptr;
  }
}

// The memory comes from malloc, so the object must end through DestroyImageDevice or Release, not
// delete. Null means that the allocation failed.
ImageDevice* CreateImageDevice(Window owner) {
  void* memory = std::malloc(sizeof(ImageDevice));
  if (memory == nullptr) return nullptr;
  return new (memory) ImageDevice(owner);
}

void DestroyImageDevice(ImageDevice* device) {
  if (device == nullptr) return;
  // free runs no destructor; without this call the image's handle would stay open.
  device->~ImageDevice();
  std::free(device);
}

const char* ImageDevice::GetVersionText() { return kVersionText; }

const char* ImageDevice::GetDeviceName() {
  if (selectedPartition == -1) return path;
  // The name is built in workBuffer, so it lasts only until that buffer is used again; snprintf
  // cuts it to fit.
  char* name = reinterpret_cast<char*>(workBuffer);
  std::snprintf(name, sizeof workBuffer, NameFormat(layout), path, selectedPartition,
                static_cast<unsigned>(selectedPartition));
  return name;
}

bool ImageDevice::IsReadOnly() { return readOnly != 0; }

bool ImageDevice::SetReadOnly() {
  readOnly = 1;
  return true;
}

// The object is gone when this returns, so the caller must not touch it again.
void ImageDevice::Release() { DestroyImageDevice(this); }

bool ImageDevice::Position(std::uint32_t offsetLow, std::uint32_t offsetHigh, std::uint64_t* at) {
  // 64-bit sum by halves: the low halves' carry goes into the high half.
  const std::uint32_t baseLow = static_cast<std::uint32_t>(baseOffset);
  const std::uint32_t baseHigh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(baseOffset) >> 32);
  const std::uint32_t low = offsetLow + baseLow;
  // An unsigned sum that wrapped is smaller than either operand: offsetLow 0xFFFFFF00 plus baseLow
  // 0x7E00 gives 0x7D00, so 1 is carried.
  const std::uint32_t carry = low < offsetLow ? 1u : 0u;
  const std::uint32_t highHalf = offsetHigh + baseHigh + carry;
  *at = (static_cast<std::uint64_t>(highHalf) << 32) | low;
  const bool alreadyThere = positionKnown && knownPosition == *at;
  // Forgotten before the seek or transfer can fail; the caller sets it again once all bytes have
  // moved.
  positionKnown = false;
  // At a low half of all ones the call also clears the last error, which a
  // host may read after a successful transfer: it is made even there.
  if (alreadyThere && low != platform::kAllOnes) return true;
  std::int32_t high = static_cast<std::int32_t>(highHalf);
  // Passing the high half makes this a 64-bit distance, so a low half of 2 GiB or more does not
  // count as negative.
  const std::uint32_t result = platform::SetFilePointer(file, static_cast<std::int32_t>(low), &high,
                                                        platform::kFileBegin);
  // All ones is also the valid low half 4 GiB - 1; only a last error tells failure.
  if (result == platform::kAllOnes && platform::GetLastError() != 0) {
    ReportSystemError();
    return false;
  }
  return true;
}

bool ImageDevice::ReadBytes(std::uint32_t offsetLow, std::uint32_t offsetHigh, void* buffer,
                            std::uint32_t length) {
  std::uint64_t at = 0;
  if (!Position(offsetLow, offsetHigh, &at)) return false;
  std::uint32_t got = 0;
  if (!platform::ReadFile(file, buffer, length, &got, nullptr)) {
    ReportSystemError();
    return false;
  }
  // A read that reaches the end of the file can succeed with fewer bytes; the rest of the buffer
  // would then hold no image data.
  if (got != length) {
    ShowMessage(messages::kFileReadError);
    return false;
  }
  PositionIsNow(at + length);
  return true;
}

bool ImageDevice::WriteBytes(std::uint32_t offsetLow, std::uint32_t offsetHigh,
                             const void* buffer, std::uint32_t length) {
  // Refused without a message, so a caller that wants to give the reason has to check for
  // read-only itself.
  if (readOnly != 0) return false;
  std::uint64_t at = 0;
  if (!Position(offsetLow, offsetHigh, &at)) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (length <= kLargestSingleWrite) {
    std::uint32_t put = 0;
    if (!platform::WriteFile(file, bytes, length, &put, nullptr)) {
      ReportSystemError();
      return false;
    }
    // A write that the platform accepts only in part has lost the rest.
    if (put != length) {
      ShowMessage(messages::kFileWriteError);
      return false;
    }
    PositionIsNow(at + length);
    return true;
  }
  std::uint32_t written = 0;
  while (written < length) {
    const std::uint32_t left = length - written;
    const std::uint32_t piece = left < kWritePiece ? left : kWritePiece;
    std::uint32_t put = 0;
    if (!platform::WriteFile(file, bytes + written, piece, &put, nullptr)) {
      ReportSystemError();
      return false;
    }
    // A piece that moves nothing would repeat for ever.
    if (put == 0) {
      ShowMessage(messages::kFileWriteError);
      return false;
    }
    // Advances by what was accepted, so a short piece is continued from its first unwritten byte.
    // If a later piece fails, the earlier ones stay in the file.
    written += put;
  }
  // Pieces reported as longer than asked leave the file somewhere else.
  if (written == length) PositionIsNow(at + length);
  return true;
}

void ImageDevice::ReportSystemError() { ReportSystemErrorCode(platform::GetLastError()); }

void ImageDevice::ReportSystemErrorCode(std::uint32_t code) {
  char* text = nullptr;
  const std::uint32_t length = platform::FormatMessageA(
      platform::kFormatMessageAllocateBuffer | platform::kFormatMessageFromSystem |
          platform::kFormatMessageIgnoreInserts,
      nullptr, code, 0, &text, 0, nullptr);
  // A code without a system text shows no box; the transfer still returns false.
  if (length == 0) return;
  platform::MessageBoxA(ownerWindow, text, messages::kCaption, platform::kMbIconError);
  // FormatMessageA allocated the text, so it is released here, after the box has closed.
  platform::LocalFree(text);
}

void ImageDevice::ShowMessage(const char* text) {
  platform::MessageBoxA(ownerWindow, text, messages::kCaption, platform::kMbOk);
}

}  // namespace velk
