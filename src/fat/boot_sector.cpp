// The BPB, the MSX type rule, the label and type of the extended record, and
// the check of a boot sector about to be written over a volume.
#include "fat/boot_sector.h"

#include <cstring>
#include <string>

#include "image/byte_layout.h"

namespace velk::fat {

namespace {

constexpr std::uint32_t kMaxFat12 = 4084;  // Nextor's MAXCLUS_FAT12
constexpr std::uint32_t kMax12Bits = 4095;  // and MAXCLUS_12BITS
constexpr std::uint32_t kMaxFat16 = 65524;  // 0xFFF6 is the last cluster number FAT16 can chain

// Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, while 12 & 11 is 8.
// Zero would pass that test too, so it is ruled out first.
bool PowerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// FAT32's BPB: no root entries and no 16-bit FAT size, the FAT's size in
// the 32-bit field at 0x24 instead.
bool IsFat32Bpb(const std::uint8_t* s) {
  return ReadLe16(s + 17) == 0 && ReadLe16(s + 22) == 0 && ReadLe32(s + 0x24) != 0;
}

// The Damaged error for a field that rules the sector out. FAT32 does not go through here, so
// callers can tell it from damage by its kind.
Error Bad(const std::string& what) {
  return Fail(ErrorKind::Damaged, "boot sector: " + what);
}

// Where the extended boot record lies: after the BPB of FAT12/16, or after
// the longer BPB of FAT32, which a zero 16-bit sectors-per-FAT marks.
constexpr std::size_t kSectorsPerFat16Offset = 22;
constexpr std::size_t kFat16SignatureOffset = 0x26;
constexpr std::size_t kFat32SignatureOffset = 0x42;
// From the signature: serial number (4 bytes), label (11), type (8).
constexpr std::size_t kLabelAfterSignature = 5;
constexpr std::size_t kLabelLength = 11;
// For FAT12/16 this gives 0x26 + 16 = 0x36, the place where ReadBootSector looks for the FAT16
// text.
constexpr std::size_t kTypeAfterSignature = 16;
constexpr std::size_t kTypeLength = 8;
constexpr std::uint8_t kExtendedBootSignature = 0x29;

// The field with trailing spaces and zeros trimmed; none when nothing is left.
std::optional<std::string> Trimmed(const std::uint8_t* field, std::size_t length) {
  std::string text(field, field + length);
  // The explicit length 2 keeps the zero byte in the set; a plain literal would end at it and only
  // spaces would be trimmed. Spaces at the front or inside stay, so "NO NAME    " gives "NO NAME".
  const std::size_t end = text.find_last_not_of(std::string(" \0", 2));
  if (end == std::string::npos) return std::nullopt;
  text.erase(end + 1);
  return text;
}

// The BPB fields that CheckBootSector looks at.
constexpr std::size_t kBytesPerSectorOffset = 11;
constexpr std::size_t kSectors16Offset = 19;
constexpr std::size_t kMediaOffset = 21;
constexpr std::size_t kSectors32Offset = 32;

}  // namespace

const char* TypeName(FatType type) { return type == FatType::Fat16 ? "FAT16" : "FAT12"; }

// The numbers repeat kMaxFat12 and kMax12Bits as text, so a change to either limit has to be made
// here too.
const char* RuleText(TypeRule rule) {
  switch (rule) {
    case TypeRule::Fat12Count: return "4,084 clusters or fewer";
    case TypeRule::Fat16Count: return "4,096 clusters or more";
    case TypeRule::Fat16Text: return "4,085 to 4,095 clusters with FAT16 at 0x36";
    case TypeRule::Fat12NoText: return "4,085 to 4,095 clusters without FAT16 at 0x36";
    case TypeRule::Forced12: return "forced by --fat12";
    case TypeRule::Forced16: return "forced by --fat16";
  }
  return "";
}

// An override wins over everything, then the cluster count decides, and the text counts only
// between the two limits. So 4,090 clusters are FAT16 with the text and FAT12 without it, but
// 5,000 are FAT16 either way. The count is recorded even when the type is forced.
TypeDecision DecideType(std::uint32_t clusters, bool fat16Text, TypeOverride override) {
  TypeDecision d;
  d.clusters = clusters;
  if (override == TypeOverride::Fat12) {
    d.type = FatType::Fat12;
    d.rule = TypeRule::Forced12;
  } else if (override == TypeOverride::Fat16) {
    d.type = FatType::Fat16;
    d.rule = TypeRule::Forced16;
  } else if (clusters <= kMaxFat12) {
    d.type = FatType::Fat12;
    d.rule = TypeRule::Fat12Count;
  } else if (clusters > kMax12Bits) {
    d.type = FatType::Fat16;
    d.rule = TypeRule::Fat16Count;
  } else if (fat16Text) {
    d.type = FatType::Fat16;
    d.rule = TypeRule::Fat16Text;
  } else {
    d.type = FatType::Fat12;
    d.rule = TypeRule::Fat12NoText;
  }
  return d;
}

// Plain has no flag byte and gives -1, so test the sign before using the result as an index.
int BootSector::DirtyFlagOffset() const {
  switch (form) {
    case BootForm::VolId: return 0x26;
    case BootForm::Extended: return 0x25;
    case BootForm::Plain: break;
  }
  return -1;
}

// Fields are checked in an order where each calculation rests on values already checked. The
// result is built in a local and copied out at the end, so *out is untouched after an error. The
// override affects only the FAT size check: the decided type is not stored, and callers derive it
// again from clusters and fat16Text.
Error ReadBootSector(const std::uint8_t* s, std::uint64_t volumeBytes, BootSector* out,
                     TypeOverride override) {
  BootSector b;
  const std::uint32_t bytesPerSector = ReadLe16(s + 11);
  if (bytesPerSector != kSectorBytes)
    return Bad("bytes per sector is " + std::to_string(bytesPerSector) + ", not 512");
  // This has to come before the root entry and sectors-per-FAT checks, which would report a FAT32
  // volume as damaged because both fields are 0 there.
  if (IsFat32Bpb(s)) return Fail(ErrorKind::Fat32, "a FAT32 volume");
  b.sectorsPerCluster = s[13];
  if (!PowerOfTwo(b.sectorsPerCluster) || b.sectorsPerCluster > 128)
    return Bad("sectors per cluster is " + std::to_string(b.sectorsPerCluster) +
               ", not a power of two up to 128");
  b.reservedSectors = ReadLe16(s + 14);
  if (b.reservedSectors == 0) return Bad("no reserved sector for the boot sector");
  b.fatCount = s[16];
  if (b.fatCount == 0 || b.fatCount > 4)
    return Bad("FAT count is " + std::to_string(b.fatCount) + ", not 1 to 4");
  b.rootEntries = ReadLe16(s + 17);
  // Sixteen 32-byte entries fill one sector, so the division for rootSectors below leaves no
  // remainder: 112 entries give 7 sectors.
  if (b.rootEntries == 0 || b.rootEntries % 16 != 0)
    return Bad("root entries is " + std::to_string(b.rootEntries) +
               ", not a non-zero multiple of 16");
  const std::uint32_t total16 = ReadLe16(s + 19);
  b.media = s[21];
  b.sectorsPerFat = ReadLe16(s + 22);
  if (b.sectorsPerFat == 0) return Bad("sectors per FAT is 0");
  b.totalSectors = total16;
  if (total16 == 0) {
    // The 32-bit count is there only in the extended form.
    if (s[0x26] != 0x29) return Bad("the sector count is 0");
    b.totalSectors = ReadLe32(s + 0x20);
  }
  // The product needs 64 bits, since 0x800000 sectors of 512 bytes already wrap to 0 in 32. A
  // count smaller than the volume is accepted.
  if (static_cast<std::uint64_t>(b.totalSectors) * kSectorBytes > volumeBytes)
    return Bad("its " + std::to_string(b.totalSectors) + " sectors do not fit the volume's " +
               std::to_string(volumeBytes / kSectorBytes));
  b.fatStart = b.reservedSectors;
  b.rootStart = b.fatStart + static_cast<std::uint32_t>(b.fatCount) * b.sectorsPerFat;
  b.rootSectors = static_cast<std::uint32_t>(b.rootEntries) * 32 / kSectorBytes;
  b.dataStart = b.rootStart + b.rootSectors;
  // Besides refusing a volume without data, this keeps the unsigned subtraction below from
  // wrapping.
  if (b.dataStart >= b.totalSectors)
    return Bad("the FATs and the root directory (" + std::to_string(b.dataStart) +
               " sectors) leave no room for data in " + std::to_string(b.totalSectors));
  // Sectors left over after the last whole cluster are not counted. With 1,440 sectors, 1
  // reserved, two FATs of 3 and 7 root sectors, data starts at 14 and (1440 - 14) / 2 gives 713
  // clusters.
  b.clusters = (b.totalSectors - b.dataStart) / b.sectorsPerCluster;
  if (b.clusters == 0) return Bad("no whole cluster fits after the root directory");
  if (b.clusters > kMaxFat16)
    return Bad(std::to_string(b.clusters) + " clusters, more than FAT16 holds");
  b.fat16Text = std::memcmp(s + 0x36, "FAT16", 5) == 0;
  // VOL_ID is tested first because its dirty flag sits at 0x26, the byte that holds the signature
  // in the extended form.
  if (std::memcmp(s + 0x20, "VOL_ID", 6) == 0)
    b.form = BootForm::VolId;
  else if (s[0x26] == 0x29)
    b.form = BootForm::Extended;
  if (b.DirtyFlagOffset() >= 0) b.dirtyFlag = s[b.DirtyFlagOffset()];
  const TypeDecision d = DecideType(b.clusters, b.fat16Text, override);
  // Entries for clusters 0 .. clusters + 1.
  const std::uint64_t entries = static_cast<std::uint64_t>(b.clusters) + 2;
  // A FAT12 entry takes a byte and a half, rounded up in total: 713 clusters need 715 entries, or
  // 1,073 bytes, which takes 3 sectors. A FAT16 entry takes two bytes.
  const std::uint64_t fatBytes = d.type == FatType::Fat12 ? (entries * 3 + 1) / 2 : entries * 2;
  if (static_cast<std::uint64_t>(b.sectorsPerFat) * kSectorBytes < fatBytes)
    return Bad(std::to_string(b.sectorsPerFat) + " sectors per FAT cannot hold the " +
               std::to_string(b.clusters) + " clusters of " + TypeName(d.type));
  *out = b;
  return {};
}

// A zero 16-bit count without the extended signature comes back as 0, which CheckBpbUsable then
// refuses as too small for the system area.
std::uint32_t BpbSectorCount(const std::uint8_t* s) {
  const std::uint32_t total16 = ReadLe16(s + 19);
  if (total16 != 0 || s[0x26] != 0x29) return total16;
  return ReadLe32(s + 0x20);
}

// A looser test than ReadBootSector: it does not compare the count with the volume's size, work
// out clusters or limit the number of FATs beyond requiring one.
Error CheckBpbUsable(const std::uint8_t* s) {
  const std::uint32_t bytesPerSector = ReadLe16(s + 11);
  if (bytesPerSector != kSectorBytes)
    return Bad("bytes per sector is " + std::to_string(bytesPerSector) + ", not 512");
  if (!PowerOfTwo(s[13]))
    return Bad("sectors per cluster is " + std::to_string(s[13]) + ", no power of two");
  if (s[16] == 0) return Bad("no FAT");
  const std::uint32_t rootEntries = ReadLe16(s + 17);
  if (rootEntries == 0) return Bad("no root entries");
  const std::uint32_t perFat = ReadLe16(s + 22);
  if (perFat == 0 || perFat > 15)
    return Bad("sectors per FAT is " + std::to_string(perFat) + ", not 1 to 15");
  // The root directory is rounded up here, since its entry count need not be a multiple of 16: 20
  // entries take 640 bytes, so 2 sectors.
  const std::uint32_t system = ReadLe16(s + 14) + s[16] * perFat +
                               (rootEntries * 32 + kSectorBytes - 1) / kSectorBytes;
  const std::uint32_t total = BpbSectorCount(s);
  if (total < system)
    return Bad("its " + std::to_string(total) + " sectors cannot hold the system area of " +
               std::to_string(system));
  return {};
}

namespace {

struct MediaLayout {
  std::uint8_t media;
  std::uint16_t sectors;
  std::uint8_t sectorsPerFat;
  std::uint8_t heads;
};
// At the 9 sectors a track that WriteMediaBpb writes, both rows come to 80 tracks a side: 720 = 80
// x 9 x 1 and 1,440 = 80 x 9 x 2.
constexpr MediaLayout kMediaLayouts[] = {
    {kMediaSingleSided, 720, 2, 1},
    {kMediaDoubleSided, 1440, 3, 2},
};

const MediaLayout* FindMediaLayout(std::uint8_t media) {
  for (const MediaLayout& m : kMediaLayouts)
    if (m.media == media) return &m;
  return nullptr;
}

}  // namespace

// 0 means that the media byte has no row in the table; 1,440 sectors give 737,280 bytes.
std::uint64_t MediaLayoutBytes(std::uint8_t media) {
  const MediaLayout* m = FindMediaLayout(media);
  return m != nullptr ? static_cast<std::uint64_t>(m->sectors) * kSectorBytes : 0;
}

// The row is looked up before anything is written, so an unknown media byte returns false with the
// sector unchanged.
bool WriteMediaBpb(std::uint8_t media, std::uint8_t* s) {
  const MediaLayout* m = FindMediaLayout(media);
  if (m == nullptr) return false;
  std::memset(s + kBpbAreaStart, 0, kBpbAreaEnd - kBpbAreaStart);
  WriteLe16(s + 11, kSectorBytes);
  s[13] = 2;                // sectors per cluster
  WriteLe16(s + 14, 1);     // reserved sectors
  s[16] = 2;                // FATs
  WriteLe16(s + 17, 112);   // root entries
  WriteLe16(s + 19, m->sectors);
  s[21] = m->media;
  WriteLe16(s + 22, m->sectorsPerFat);
  WriteLe16(s + 24, 9);     // sectors a track
  WriteLe16(s + 26, m->heads);
  return true;
}

// On failure *out keeps its old value and the reason goes to *why, which may be null. On success
// *why is not written.
bool DecideBootType(const std::uint8_t* sector, std::uint64_t volumeBytes, TypeDecision* out,
                    Error* why) {
  BootSector b;
  Error e = ReadBootSector(sector, volumeBytes, &b);
  if (e) {
    if (why != nullptr) *why = e;
    return false;
  }
  *out = DecideType(b.clusters, b.fat16Text);
  return true;
}

// Nothing else in the BPB is checked. Without the 0x29 signature at the chosen offset the names
// are returned as constructed, because the bytes there need not be text.
VolumeNames ReadVolumeNames(const std::uint8_t* sector) {
  const std::size_t signature = ReadLe16(sector + kSectorsPerFat16Offset) == 0
                                    ? kFat32SignatureOffset
                                    : kFat16SignatureOffset;
  VolumeNames names;
  if (sector[signature] != kExtendedBootSignature) return names;
  names.label = Trimmed(sector + signature + kLabelAfterSignature, kLabelLength);
  names.fsType = Trimmed(sector + signature + kTypeAfterSignature, kTypeLength);
  return names;
}

// Stops at the first problem found, with the offending number in value where there is one. The
// length comes first because the later reads need the whole sector.
BootSectorCheck CheckBootSector(const std::uint8_t* bytes, std::size_t length,
                                std::uint64_t volumeBytes) {
  BootSectorCheck check;
  if (length < kSectorBytes) {
    check.problem = BootSectorProblem::Short;
    check.value = length;
    return check;
  }
  const std::uint16_t bytesPerSector = ReadLe16(bytes + kBytesPerSectorOffset);
  if (bytesPerSector != kSectorBytes) {
    check.problem = BootSectorProblem::BytesPerSector;
    check.value = bytesPerSector;
    return check;
  }
  const std::uint8_t media = bytes[kMediaOffset];
  if (!IsKnownMedia(media)) {
    check.problem = BootSectorProblem::Media;
    check.value = media;
    return check;
  }
  const std::uint16_t sectors16 = ReadLe16(bytes + kSectors16Offset);
  // The 32-bit count is taken whenever the 16-bit one is 0, without the signature test that
  // BpbSectorCount makes.
  const std::uint64_t sectors = sectors16 != 0 ? sectors16 : ReadLe32(bytes + kSectors32Offset);
  if (sectors == 0) {
    check.problem = BootSectorProblem::NoSectors;
    return check;
  }
  // Set before the size comparison, so the count is there for the caller even when it is too
  // large.
  check.sectors = sectors;
  // Dividing the volume's size drops a partial last sector: 737,280 bytes allow 1,440 sectors, and
  // 1,441 are refused.
  if (sectors > volumeBytes / kSectorBytes) {
    check.problem = BootSectorProblem::TooManySectors;
    check.value = sectors;
    check.limit = volumeBytes / kSectorBytes;
  }
  return check;
}

}  // namespace velk::fat
