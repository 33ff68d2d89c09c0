// The overlay that keeps a plan's writes in memory: reads see them over the
// volume's bytes, the volume itself never changes.
#include <gtest/gtest.h>

#include "fat/overlay_storage.h"
#include "fixtures/fat_volume.h"

namespace velk::fat {
namespace {

using fixtures::MemoryStorage;
using fixtures::Pattern;

TEST(OverlayStorage, ReadsSeeItsWritesOverTheVolumeWhichStaysAsItWas) {
  // A volume that ends inside a sector, as a partition cut short may.
  std::vector<std::uint8_t> volume = Pattern(5 * 512 + 100, 1);
  const std::vector<std::uint8_t> before = volume;
  MemoryStorage base(volume);
  OverlayStorage overlay(base);
  std::vector<std::uint8_t> want = volume;
  struct Piece {
    std::uint64_t at;
    std::uint32_t n;
  };
  // A whole sector, a part of one, one across three, the partial last sector.
  for (const Piece& p : {Piece{512, 512}, Piece{1030, 20}, Piece{1500, 1000}, Piece{5 * 512 + 10, 90}}) {
    const std::vector<std::uint8_t> data = Pattern(p.n, static_cast<std::uint32_t>(p.at));
    ASSERT_TRUE(overlay.Write(p.at, data.data(), p.n)) << p.at;
    std::copy(data.begin(), data.end(), want.begin() + static_cast<std::ptrdiff_t>(p.at));
  }
  std::vector<std::uint8_t> got(volume.size());
  ASSERT_TRUE(overlay.Read(0, got.data(), static_cast<std::uint32_t>(got.size())));
  EXPECT_TRUE(got == want);
  std::vector<std::uint8_t> middle(700);
  ASSERT_TRUE(overlay.Read(1000, middle.data(), 700));
  EXPECT_TRUE(std::equal(middle.begin(), middle.end(), want.begin() + 1000));
  EXPECT_TRUE(volume == before) << "the volume changed";
  EXPECT_EQ(base.writes, 0);
  EXPECT_EQ(overlay.SectorsWritten(), 5u);  // sectors 1 to 5, the last one partial
  // Outside the volume: refused, as the volume refuses it.
  const std::uint8_t byte = 0;
  EXPECT_FALSE(overlay.Write(volume.size(), &byte, 1));
}

}  // namespace
}  // namespace velk::fat
