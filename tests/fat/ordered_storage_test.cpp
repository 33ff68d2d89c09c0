// The barrier between a write's phases: it flushes only what was written
// since the last flush, and a flush that failed is made again.
#include <gtest/gtest.h>

#include "fat/storage.h"
#include "fixtures/fat_volume.h"

namespace velk::fat {
namespace {

using fixtures::MemoryStorage;

TEST(OrderedStorage, ABarrierFlushesWhatWasWrittenAndRetriesAFlushThatFailed) {
  std::vector<std::uint8_t> volume(4 * 512);
  MemoryStorage base(volume);
  OrderedStorage ordered(base);
  const std::uint8_t byte = 7;

  EXPECT_TRUE(ordered.Barrier());
  EXPECT_EQ(base.flushes, 0) << "nothing written: no flush";

  ASSERT_TRUE(ordered.Write(512, &byte, 1));
  base.flushWorks = false;
  EXPECT_FALSE(ordered.Barrier()) << "the flush failed: so does the barrier";
  EXPECT_EQ(base.flushes, 1);

  base.flushWorks = true;
  EXPECT_TRUE(ordered.Barrier());
  EXPECT_EQ(base.flushes, 2) << "the write that a failed flush left is flushed again";
  EXPECT_TRUE(ordered.Barrier());
  EXPECT_EQ(base.flushes, 2) << "flushed once: the next barrier has nothing to do";
}

}  // namespace
}  // namespace velk::fat
