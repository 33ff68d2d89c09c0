#include "cli/boot_sector_check.h"

#include "fat/boot_sector.h"
#include "image/byte_layout.h"

namespace velk::cli {

namespace {

constexpr std::size_t kSector = 512;
constexpr std::size_t kBytesPerSectorOffset = 11;
constexpr std::size_t kSectors16Offset = 19;
constexpr std::size_t kMediaOffset = 21;
constexpr std::size_t kSectors32Offset = 32;


}  // namespace

BootSectorCheck CheckBootSector(const std::uint8_t* bytes, std::size_t length,
                                std::uint64_t volumeBytes) {
  BootSectorCheck check;
  if (length < kSector) {
    check.problem = BootSectorProblem::Short;
    check.value = length;
    return check;
  }
  const std::uint16_t bytesPerSector = ReadLe16(bytes + kBytesPerSectorOffset);
  if (bytesPerSector != kSector) {
    check.problem = BootSectorProblem::BytesPerSector;
    check.value = bytesPerSector;
    return check;
  }
  const std::uint8_t media = bytes[kMediaOffset];
  if (!fat::IsKnownMedia(media)) {
    check.problem = BootSectorProblem::Media;
    check.value = media;
    return check;
  }
  const std::uint16_t sectors16 = ReadLe16(bytes + kSectors16Offset);
  const std::uint64_t sectors = sectors16 != 0 ? sectors16 : ReadLe32(bytes + kSectors32Offset);
  if (sectors == 0) {
    check.problem = BootSectorProblem::NoSectors;
    return check;
  }
  check.sectors = sectors;
  if (sectors > volumeBytes / kSector) {
    check.problem = BootSectorProblem::TooManySectors;
    check.value = sectors;
    check.limit = volumeBytes / kSector;
  }
  return check;
}

}  // namespace velk::cli
