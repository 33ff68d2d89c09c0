// The FAT and its copies.
#include "fat/fat_table.h"

#include <algorithm>
#include <cstring>

namespace velk::fat {

// Sets the geometry that the other methods rely on, then reads the first copy into bytes_, the one
// they all work from. Loading again drops changes not yet written, as changed_ is reset with the
// bytes.
Error FatTable::Load(Storage& storage, const BootSector& boot, FatType type) {
  type_ = type;
  // Cluster numbers start at 2, so the last one is the count plus 1.
  last_ = boot.clusters + 1;
  fatStart_ = boot.fatStart;
  // Only the sectors that hold entries of clusters 0 .. last: the rest of
  // an oversized FAT is never read, compared or written.
  const std::uint64_t entries = static_cast<std::uint64_t>(last_) + 1;
  // A FAT12 entry takes a byte and a half, rounded up. For 713 clusters there are 715 entries, so
  // 1,073 bytes, or 3 sectors of 512.
  const std::uint64_t used = type == FatType::Fat12 ? (entries * 3 + 1) / 2 : entries * 2;
  sectorsPerFat_ = boot.sectorsPerFat;
  sectorsUsed_ = static_cast<std::uint32_t>((used + kSectorBytes - 1) / kSectorBytes);
  if (sectorsUsed_ > sectorsPerFat_) sectorsUsed_ = sectorsPerFat_;
  copies_ = boot.fatCount;
  bytes_.assign(static_cast<std::size_t>(sectorsUsed_) * kSectorBytes, 0);
  changed_.assign(sectorsUsed_, false);
  // The lowest cluster that can be free, so Allocate's first scan starts there and moves it up.
  lowestFree_ = 2;
  if (!storage.Read(static_cast<std::uint64_t>(fatStart_) * kSectorBytes, bytes_.data(),
                    static_cast<std::uint32_t>(bytes_.size())))
    return Fail(ErrorKind::Transfer, "the FAT cannot be read");
  return {};
}

// c is used without a range check, so callers keep it within the loaded entries.
std::uint32_t FatTable::Get(std::uint32_t c) const {
  if (type_ == FatType::Fat16) {
    const std::size_t o = static_cast<std::size_t>(c) * 2;
    return bytes_[o] | (bytes_[o + 1] << 8);
  }
  // Two FAT12 entries share three bytes. Cluster 4 starts at byte 6 and takes the low 12 bits of
  // the pair; cluster 5 starts at byte 7 and takes the high 12.
  const std::size_t o = c + c / 2;
  const std::uint32_t pair = bytes_[o] | (bytes_[o + 1] << 8);
  return (c & 1) ? pair >> 4 : pair & 0xFFF;
}

void FatTable::Mark(std::uint32_t byte) { changed_[byte / kSectorBytes] = true; }

// Changes memory only; the volume sees it at WriteChanged. Entries 0 and 1, which belong to no
// cluster, and numbers past last_ are silently ignored.
void FatTable::Set(std::uint32_t c, std::uint32_t value) {
  if (c < 2 || c > last_) return;
  // Freeing a cluster below the mark must lower it, or Allocate would never look there again.
  if (value == 0 && c < lowestFree_) lowestFree_ = c;
  if (type_ == FatType::Fat16) {
    const std::size_t o = static_cast<std::size_t>(c) * 2;
    bytes_[o] = static_cast<std::uint8_t>(value);
    bytes_[o + 1] = static_cast<std::uint8_t>(value >> 8);
    Mark(o);
    return;
  }
  const std::size_t o = c + c / 2;
  value &= 0xFFF;
  // The byte shared with the neighbouring entry keeps that entry's half. Storing 0xABC for cluster
  // 5 puts C in the high half of byte 7 and 0xAB in byte 8.
  if (c & 1) {
    bytes_[o] = static_cast<std::uint8_t>((bytes_[o] & 0x0F) | (value << 4));
    bytes_[o + 1] = static_cast<std::uint8_t>(value >> 4);
  } else {
    bytes_[o] = static_cast<std::uint8_t>(value);
    bytes_[o + 1] = static_cast<std::uint8_t>((bytes_[o + 1] & 0xF0) | (value >> 8));
  }
  Mark(o);
  // An entry can straddle two sectors: with 512-byte sectors, cluster 341 has bytes 511 and 512,
  // and marking only the first would leave half of it unwritten.
  Mark(o + 1);
}

// Numbers from 0xFF7 (0xFFF7 on FAT16) mean a bad cluster or the end of a chain, so a cluster with
// such a number could not be linked to.
std::uint32_t FatTable::LastUsable() const {
  const std::uint32_t limit = type_ == FatType::Fat12 ? 0xFF6u : 0xFFF6u;
  return std::min(last_, limit);
}

std::uint32_t FatTable::CountFree() const {
  std::uint32_t n = 0;
  for (std::uint32_t c = 2; c <= LastUsable(); ++c)
    if (Get(c) == 0) ++n;
  return n;
}

// Prefers one contiguous run, and falls back to scattered free clusters in rising order. The
// clusters come back already linked and ended in memory. With 5, 8, 9 and 10 free, a request for 3
// gets 8, 9, 10; a request for 4 gets all four. Asking for 0 succeeds with an empty list.
bool FatTable::Allocate(std::uint32_t n, std::vector<std::uint32_t>* out) {
  out->clear();
  if (n == 0) return true;
  const std::uint32_t top = LastUsable();
  // No cluster below lowestFree_ is free, so the scans start there: a put of
  // many files does not read the filled start of the FAT again for each.
  while (lowestFree_ <= top && Get(lowestFree_) != 0) ++lowestFree_;
  // First fit of a contiguous run.
  std::uint32_t runStart = 0, runLength = 0;
  for (std::uint32_t c = lowestFree_; c <= top && runLength < n; ++c) {
    if (Get(c) == 0) {
      if (runLength == 0) runStart = c;
      ++runLength;
    } else {
      runLength = 0;
    }
  }
  if (runLength >= n) {
    for (std::uint32_t i = 0; i < n; ++i) out->push_back(runStart + i);
  } else {
    for (std::uint32_t c = lowestFree_; c <= top && out->size() < n; ++c)
      if (Get(c) == 0) out->push_back(c);
    // Links are set only after enough clusters are found, so a failure leaves the FAT's entries
    // untouched.
    if (out->size() < n) {
      out->clear();
      return false;
    }
  }
  // Clusters 8, 9, 10 become 8 to 9 and 9 to 10; the last gets the end mark below.
  for (std::size_t i = 0; i + 1 < out->size(); ++i) Set((*out)[i], (*out)[i + 1]);
  Set(out->back(), EndMark());
  return true;
}

bool FatTable::HasChanges() const {
  return std::find(changed_.begin(), changed_.end(), true) != changed_.end();
}

// Writes each run of changed sectors in one go, finishing one copy before starting the next, the
// first copy first.
Error FatTable::WriteChanged(Storage& storage) {
  for (std::uint32_t copy = 0; copy < copies_; ++copy) {
    const std::uint64_t base =
        (static_cast<std::uint64_t>(fatStart_) + static_cast<std::uint64_t>(copy) * sectorsPerFat_) *
        kSectorBytes;
    for (std::uint32_t s = 0; s < sectorsUsed_;) {
      if (!changed_[s]) {
        ++s;
        continue;
      }
      std::uint32_t end = s;
      while (end < sectorsUsed_ && changed_[end]) ++end;
      if (!storage.Write(base + static_cast<std::uint64_t>(s) * kSectorBytes,
                         bytes_.data() + static_cast<std::size_t>(s) * kSectorBytes,
                         (end - s) * kSectorBytes))
        return Fail(ErrorKind::Transfer, "FAT copy " + std::to_string(copy + 1) +
                                             " cannot be written at sector " +
                                             std::to_string(fatStart_ + copy * sectorsPerFat_ + s));
      s = end;
    }
  }
  // The marks are cleared only once every copy is written, so after a failed write a later call
  // writes all of them again.
  std::fill(changed_.begin(), changed_.end(), false);
  return {};
}

Error FatTable::RepairCopies(Storage& storage, bool* repaired) {
  *repaired = false;
  // Whole copies, in pieces of at most 256 sectors: the sectors that hold
  // entries from memory, the rest of the first copy as it is on the volume.
  constexpr std::uint32_t kPiece = 256;
  // Only the other copies are written here. Changes in memory that the first copy lacks on the
  // volume still need WriteChanged.
  std::vector<std::uint8_t> first(kPiece * kSectorBytes), other(kPiece * kSectorBytes);
  const std::uint64_t firstBase = static_cast<std::uint64_t>(fatStart_) * kSectorBytes;
  for (std::uint32_t from = 0; from < sectorsPerFat_; from += kPiece) {
    const std::uint32_t n = std::min(kPiece, sectorsPerFat_ - from);
    // With 3 sectors per FAT and 2 in use, 2 come from memory and 1 is read.
    const std::uint32_t inMemory = from < sectorsUsed_ ? std::min(n, sectorsUsed_ - from) : 0;
    if (inMemory > 0)
      std::memcpy(first.data(), bytes_.data() + static_cast<std::size_t>(from) * kSectorBytes,
                  static_cast<std::size_t>(inMemory) * kSectorBytes);
    if (inMemory < n &&
        !storage.Read(firstBase + static_cast<std::uint64_t>(from + inMemory) * kSectorBytes,
                      first.data() + static_cast<std::size_t>(inMemory) * kSectorBytes,
                      (n - inMemory) * kSectorBytes))
      return Fail(ErrorKind::Transfer, "the FAT cannot be read");
    for (std::uint32_t copy = 1; copy < copies_; ++copy) {
      const std::uint64_t base =
          (static_cast<std::uint64_t>(fatStart_) + static_cast<std::uint64_t>(copy) * sectorsPerFat_ + from) *
          kSectorBytes;
      if (!storage.Read(base, other.data(), n * kSectorBytes))
        return Fail(ErrorKind::Transfer, "FAT copy " + std::to_string(copy + 1) + " cannot be read");
      // Comparing sector by sector means only those that differ are written, and copies already
      // equal cost no write.
      for (std::uint32_t s = 0; s < n; ++s) {
        const std::size_t o = static_cast<std::size_t>(s) * kSectorBytes;
        if (std::memcmp(other.data() + o, first.data() + o, kSectorBytes) == 0) continue;
        if (!storage.Write(base + o, first.data() + o, kSectorBytes))
          return Fail(ErrorKind::Transfer,
                      "FAT copy " + std::to_string(copy + 1) + " cannot be written");
        *repaired = true;
      }
    }
  }
  return {};
}

// Compares what is on the volume, not bytes_, so unwritten changes do not count. Sectors past the
// used entries are compared too, and the search stops at the first piece that differs. A single
// FAT never differs.
Error FatTable::CopiesDiffer(Storage& storage, bool* differ) const {
  *differ = false;
  constexpr std::uint32_t kPiece = 256;
  std::vector<std::uint8_t> first(kPiece * kSectorBytes), other(kPiece * kSectorBytes);
  for (std::uint32_t from = 0; from < sectorsPerFat_ && !*differ; from += kPiece) {
    const std::uint32_t n = std::min(kPiece, sectorsPerFat_ - from);
    if (!storage.Read((static_cast<std::uint64_t>(fatStart_) + from) * kSectorBytes, first.data(), n * kSectorBytes))
      return Fail(ErrorKind::Transfer, "the FAT cannot be read");
    for (std::uint32_t copy = 1; copy < copies_ && !*differ; ++copy) {
      const std::uint64_t base =
          (static_cast<std::uint64_t>(fatStart_) + static_cast<std::uint64_t>(copy) * sectorsPerFat_ + from) *
          kSectorBytes;
      if (!storage.Read(base, other.data(), n * kSectorBytes))
        return Fail(ErrorKind::Transfer, "FAT copy " + std::to_string(copy + 1) + " cannot be read");
      *differ = std::memcmp(first.data(), other.data(), static_cast<std::size_t>(n) * kSectorBytes) != 0;
    }
  }
  return {};
}

}  // namespace velk::fat
