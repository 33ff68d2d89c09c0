// A Storage that reads through to another and keeps its own writes in
// memory: a plan of writes run whole, and judged, before the volume is touched.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>

#include "fat/boot_sector.h"
#include "fat/storage.h"

namespace velk::fat {

class OverlayStorage : public Storage {
 public:
  explicit OverlayStorage(Storage& base) : base_(base) {}

  bool Read(std::uint64_t at, void* out, std::uint32_t n) override {
    if (!base_.Read(at, out, n)) return false;
    // The sectors written here over what the base holds.
    auto* to = static_cast<std::uint8_t*>(out);
    for (auto it = sectors_.lower_bound(at / kSectorBytes);
         it != sectors_.end() && it->first * kSectorBytes < at + n; ++it) {
      const std::uint64_t start = it->first * kSectorBytes;
      const std::uint64_t from = std::max(start, at), end = std::min(start + kSectorBytes, at + n);
      std::memcpy(to + (from - at), it->second.data() + (from - start), end - from);
    }
    return true;
  }

  bool Write(std::uint64_t at, const void* data, std::uint32_t n) override {
    if (at > Size() || n > Size() - at) return false;
    const auto* from = static_cast<const std::uint8_t*>(data);
    for (std::uint64_t done = 0; done < n;) {
      const std::uint64_t sector = (at + done) / kSectorBytes, within = (at + done) % kSectorBytes;
      const std::uint64_t k = std::min<std::uint64_t>(kSectorBytes - within, n - done);
      auto found = sectors_.find(sector);
      if (found == sectors_.end()) {
        std::array<std::uint8_t, kSectorBytes> bytes{};
        // A part of a sector: the rest as it reads now (the volume may end inside it).
        if (k != kSectorBytes) {
          const std::uint64_t start = sector * kSectorBytes;
          const std::uint32_t have = static_cast<std::uint32_t>(std::min<std::uint64_t>(kSectorBytes, Size() - start));
          if (!Read(start, bytes.data(), have)) return false;
        }
        found = sectors_.emplace(sector, bytes).first;
      }
      std::memcpy(found->second.data() + within, from + done, k);
      done += k;
    }
    return true;
  }

  bool Flush() override { return true; }
  std::uint64_t Size() const override { return base_.Size(); }

  std::size_t SectorsWritten() const { return sectors_.size(); }

 private:
  Storage& base_;
  std::map<std::uint64_t, std::array<std::uint8_t, kSectorBytes>> sectors_;
};

}  // namespace velk::fat
