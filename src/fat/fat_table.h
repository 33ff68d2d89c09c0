// The first FAT held in memory for one command, its entries, allocation, and
// the writes of the sectors that changed to every copy.
#pragma once

#include <cstdint>
#include <vector>

#include "fat/boot_sector.h"
#include "fat/storage.h"

namespace velk::fat {

class FatTable {
 public:
  // Reads the sectors of the first FAT that hold entries, in one read.
  Error Load(Storage& storage, const BootSector& boot, FatType type);

  FatType type() const { return type_; }
  std::uint32_t Get(std::uint32_t cluster) const;
  // Sets an entry of a cluster 2 .. last; marks its sectors changed.
  void Set(std::uint32_t cluster, std::uint32_t value);

  std::uint32_t LastCluster() const { return last_; }  // clusters + 1
  // The highest number a chain can hold: the last cluster, and in FAT12
  // never 0xFF7 or above (FAT16: 0xFFF7).
  std::uint32_t LastUsable() const;
  bool IsEnd(std::uint32_t value) const { return value >= (type_ == FatType::Fat12 ? 0xFF8u : 0xFFF8u); }
  bool IsBad(std::uint32_t value) const { return value == (type_ == FatType::Fat12 ? 0xFF7u : 0xFFF7u); }
  std::uint32_t EndMark() const { return type_ == FatType::Fat12 ? 0xFFFu : 0xFFFFu; }

  std::uint32_t CountFree() const;  // free clusters a chain may use
  // n free clusters, from a contiguous run where one is long enough, else
  // the lowest free ones; false (nothing taken) when fewer are free. The
  // clusters are chained together and ended here.
  bool Allocate(std::uint32_t n, std::vector<std::uint32_t>* out);

  // The changed sectors to each copy in turn, contiguous ones in one write.
  Error WriteChanged(Storage& storage);
  bool HasChanges() const;

  // Compares the other copies, whole, with the first (its entries as loaded,
  // before any change); copies the first's sectors over those that differ.
  // *repaired when any did. Reads of at most 256 sectors.
  Error RepairCopies(Storage& storage, bool* repaired);
  // Whether the other copies on the volume differ from the first there, whole.
  Error CopiesDiffer(Storage& storage, bool* differ) const;

 private:
  void Mark(std::uint32_t byte);

  FatType type_ = FatType::Fat12;
  std::uint32_t last_ = 0;
  std::uint32_t fatStart_ = 0;  // sector
  std::uint32_t sectorsPerFat_ = 0;
  std::uint32_t sectorsUsed_ = 0;  // of each copy, those holding entries
  std::uint32_t copies_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::vector<bool> changed_;  // per sector
  std::uint32_t lowestFree_ = 2;  // every cluster from 2 below it is in use
};

}  // namespace velk::fat
