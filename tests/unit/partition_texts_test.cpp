// The texts of the partition dialog: number column, sector columns, size
// column, capacity and format labels, and the column titles.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ui/partition_texts.h"

namespace velk::ui {
namespace {

// Fills the buffer with a mark first, so that a function that leaves the
// buffer untouched or unterminated fails instead of passing by luck.
template <typename Format>
std::string Produce(Format format) {
  Text text;
  std::memset(text, '#', sizeof text);
  format(text);
  EXPECT_NE(std::memchr(text, '\0', sizeof text), nullptr) << "text not terminated";
  return std::string(text, strnlen(text, sizeof text));
}

TEST(PartitionTextTest, NumberColumnInBothBases) {
  struct Row {
    int index;
    const char* hex;
    const char* decimal;
  };
  const Row rows[] = {
      {0, "00", "000"},   {1, "01", "001"},   {9, "09", "009"},     {10, "0A", "010"},
      {15, "0F", "015"},  {16, "10", "016"},  {99, "63", "099"},    {100, "64", "100"},
      {171, "AB", "171"}, {254, "FE", "254"}, {255, "FF", "255"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("partition " + std::to_string(row.index));
    EXPECT_EQ(row.hex, Produce([&](Text& t) { FormatPartitionNumber(t, row.index, false); }));
    EXPECT_EQ(row.decimal, Produce([&](Text& t) { FormatPartitionNumber(t, row.index, true); }));
  }
}

TEST(PartitionTextTest, StartAndEndSectors) {
  struct Row {
    const char* name;
    std::uint32_t start;
    std::uint32_t count;
    const char* startText;
    const char* endText;
  };
  const Row rows[] = {
      {"empty partition at sector 0", 0, 0, "0sec", "-1sec"},
      {"empty partition at sector 100", 100, 0, "100sec", "99sec"},
      {"one sector at 0", 0, 1, "0sec", "0sec"},
      {"a typical partition", 2048, 40960, "2048sec", "43007sec"},
      {"largest start with one sector", 16777215, 1, "16777215sec", "16777215sec"},
      {"largest start and largest count", 16777215, 16777215, "16777215sec", "33554429sec"},
      // Sector values past the signed range appear as signed numbers, and the
      // end wraps around in 32 bits.
      {"start with the top bit set", 0x80000000u, 1, "-2147483648sec", "-2147483648sec"},
      {"end wraps past 2^32", 0xFFFFFFFFu, 2, "-1sec", "0sec"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.startText, Produce([&](Text& t) { FormatStartSector(t, row.start); }));
    EXPECT_EQ(row.endText, Produce([&](Text& t) { FormatEndSector(t, row.start, row.count); }));
  }
}

TEST(PartitionTextTest, SizeSwitchesFromKbytesToMbytesAt2048Sectors) {
  struct Row {
    std::uint32_t count;
    const char* text;
  };
  const Row rows[] = {
      {0, "0.0 Kbytes"},
      {1, "0.5 Kbytes"},
      {2, "1.0 Kbytes"},
      {3, "1.5 Kbytes"},
      {2047, "1023.5 Kbytes"},
      {2048, "1.00 Mbytes"},
      {2049, "1.00 Mbytes"},
      {3072, "1.50 Mbytes"},
      {4095, "2.00 Mbytes"},
      {4096, "2.00 Mbytes"},
      {40960, "20.00 Mbytes"},
      {16777215, "8192.00 Mbytes"},
      // The comparison is unsigned: a count with the top bit set is large.
      {0x80000000u, "1048576.00 Mbytes"},
      {0xFFFFFFFFu, "2097152.00 Mbytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + " sectors");
    EXPECT_EQ(row.text, Produce([&](Text& t) { FormatSizeText(t, row.count); }));
  }
}

TEST(PartitionTextTest, CapacityInWholeMebibytesRoundedDown) {
  struct Row {
    std::int64_t fileSize;
    const char* text;
  };
  const Row rows[] = {
      {1572864, "1 MB"},          {2097151, "1 MB"},          {2097152, "2 MB"},
      {41943040, "40 MB"},        {41943039, "39 MB"},        {4294967295ll, "4095 MB"},
      {4294967296ll, "4096 MB"},  {8589934592ll, "8192 MB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.fileSize) + " bytes");
    EXPECT_EQ(row.text, Produce([&](Text& t) { FormatCapacityText(t, row.fileSize); }));
  }
}

TEST(PartitionTextTest, FormatLabelForEveryFlagValue) {
  // "v0.05 似非ASPI" (pseudo ASPI), in Shift JIS
  const std::string pseudoAspi = "v0.05 \x8E\x97\x94\xF1" "ASPI";
  for (int flag = 0; flag < 256; ++flag) {
    SCOPED_TRACE("pseudoAspi " + std::to_string(flag));
    EXPECT_EQ(flag == 0 ? std::string("v0.02") : pseudoAspi,
              FormatLabelText(static_cast<std::uint8_t>(flag)));
  }
}

TEST(PartitionTextTest, ColumnTitlesInShiftJis) {
  const char* const expected[4] = {
      "No.",
      "\x8A\x4A\x8E\x6E\x83\x5A\x83\x4E\x83\x5E",  // 開始セクタ (start sector)
      "\x8F\x49\x97\xB9\x83\x5A\x83\x4E\x83\x5E",  // 終了セクタ (end sector)
      "\x97\x65\x97\xCA",                          // 容量 (capacity)
  };
  for (int column = 0; column < 4; ++column) {
    SCOPED_TRACE("column " + std::to_string(column));
    EXPECT_EQ(std::string(expected[column]), kColumnTitles[column]);
  }
}

}  // namespace
}  // namespace velk::ui
