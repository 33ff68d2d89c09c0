// The first sector of each row's partition, read while the dialog is up, so
// that a tool that lists every row reads each one once, in the same open.
#include "device/image_device.h"

namespace velk {

bool ImageDevice::ReadPartitionStart(std::int32_t row, std::uint8_t* sector) {
  if (row < 0 || row >= partitionCount) return false;
  const PartitionRecord& p = partitions[row];
  const std::uint64_t at = static_cast<std::uint64_t>(p.startSector) * kSectorSize;
  if (p.sectorCount == 0 || at + kSectorSize > static_cast<std::uint64_t>(fileSize)) return false;
  std::int32_t high = static_cast<std::int32_t>(at >> 32);
  // No sector's start has a low half of all ones: that is failure.
  if (platform::SetFilePointer(file, static_cast<std::int32_t>(static_cast<std::uint32_t>(at)),
                               &high, platform::kFileBegin) == platform::kAllOnes)
    return false;
  std::uint32_t got = 0;
  return platform::ReadFile(file, sector, kSectorSize, &got, nullptr) && got == kSectorSize;
}

}  // namespace velk
