// The texts of the partition dialog, in UTF-16: number column, sector
// columns, size column, capacity and format labels, the column titles, and
// the type column and format label of the PC-style layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>

#include "ui/partition_texts.h"

namespace velk::ui {
namespace {

// Fills the buffer with a mark first, so that a function that leaves the
// buffer untouched or unterminated fails instead of passing by luck.
template <typename Format>
std::u16string Produce(Format format) {
  Text text;
  std::fill(std::begin(text), std::end(text), u'#');
  format(text);
  // The text ends at the first NUL. The check below is an EXPECT, so a buffer without one is
  // reported and the whole buffer is still returned; any '#' left in it then shows up in the
  // caller's comparison too.
  const char16_t* end = std::find(std::begin(text), std::end(text), u'\0');
  EXPECT_NE(end, std::end(text)) << "text not terminated";
  return std::u16string(text, static_cast<std::size_t>(end - text));
}

TEST(PartitionTextTest, NumberColumnInBothBases) {
  struct Row {
    int index;
    const char16_t* hex;
    const char16_t* decimal;
  };
  const Row rows[] = {
      {0, u"00", u"000"},   {1, u"01", u"001"},   {9, u"09", u"009"},   {10, u"0A", u"010"},
      {15, u"0F", u"015"},  {16, u"10", u"016"},  {99, u"63", u"099"},  {100, u"64", u"100"},
      {171, u"AB", u"171"}, {254, u"FE", u"254"}, {255, u"FF", u"255"},
  };
  // The last argument picks the base: false gives two upper-case hex digits, true three decimal
  // digits, both padded with zeros, so 171 is AB or 171. The expected side is a plain pointer, but
  // the other side is a std::u16string, so the texts are compared and not the addresses.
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
    const char16_t* startText;
    const char16_t* endText;
  };
  // The end is start + count - 1 in 32 bits, printed as a signed number. 2048 + 40960 - 1 is
  // 43007; a count of 0 puts the end one sector before the start, which at sector 0 shows as -1;
  // and 0xFFFFFFFF + 2 - 1 wraps to 0.
  const Row rows[] = {
      {"empty partition at sector 0", 0, 0, u"0sec", u"-1sec"},
      {"empty partition at sector 100", 100, 0, u"100sec", u"99sec"},
      {"one sector at 0", 0, 1, u"0sec", u"0sec"},
      {"a typical partition", 2048, 40960, u"2048sec", u"43007sec"},
      {"largest start with one sector", 16777215, 1, u"16777215sec", u"16777215sec"},
      {"largest start and largest count", 16777215, 16777215, u"16777215sec", u"33554429sec"},
      // Sector values past the signed range appear as signed numbers, and the
      // end wraps around in 32 bits.
      {"start with the top bit set", 0x80000000u, 1, u"-2147483648sec", u"-2147483648sec"},
      {"end wraps past 2^32", 0xFFFFFFFFu, 2, u"-1sec", u"0sec"},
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
    const char16_t* text;
  };
  // With 512-byte sectors the size is count / 2 Kbytes below 2048 sectors and count / 2048 Mbytes
  // from there on. Two decimals hide a single sector: 2049 / 2048 is 1.0005 and shows 1.00, while
  // 4095 / 2048 is 1.9995 and rounds up to 2.00.
  const Row rows[] = {
      {0, u"0.0 Kbytes"},
      {1, u"0.5 Kbytes"},
      {2, u"1.0 Kbytes"},
      {3, u"1.5 Kbytes"},
      {2047, u"1023.5 Kbytes"},
      {2048, u"1.00 Mbytes"},
      {2049, u"1.00 Mbytes"},
      {3072, u"1.50 Mbytes"},
      {4095, u"2.00 Mbytes"},
      {4096, u"2.00 Mbytes"},
      {40960, u"20.00 Mbytes"},
      {16777215, u"8192.00 Mbytes"},
      // The comparison is unsigned: a count with the top bit set is large.
      {0x80000000u, u"1048576.00 Mbytes"},
      {0xFFFFFFFFu, u"2097152.00 Mbytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + " sectors");
    EXPECT_EQ(row.text, Produce([&](Text& t) { FormatSizeText(t, row.count); }));
  }
}

TEST(PartitionTextTest, CapacityInWholeMebibytesRoundedDown) {
  struct Row {
    std::int64_t fileSize;
    const char16_t* text;
  };
  // The size is divided by 1048576 and the rest dropped: 41943040 bytes are exactly 40, and one
  // byte less gives 39. The values around 2^32 need a 64-bit size; cut to 32 bits, 4294967296
  // would become 0 instead of 4096.
  const Row rows[] = {
      {1572864, u"1 MB"},         {2097151, u"1 MB"},         {2097152, u"2 MB"},
      {41943040, u"40 MB"},       {41943039, u"39 MB"},       {4294967295ll, u"4095 MB"},
      {4294967296ll, u"4096 MB"}, {8589934592ll, u"8192 MB"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.fileSize) + " bytes");
    EXPECT_EQ(row.text, Produce([&](Text& t) { FormatCapacityText(t, row.fileSize); }));
  }
}

TEST(PartitionTextTest, FormatLabelForEveryFlagValue) {
  // The flag is a byte used as a truth value: 0 gives the v0.02 label and the values from 1 to 255
  // the other one. Counting in an int lets the loop end, since a std::uint8_t would wrap from 255
  // to 0.
  for (int flag = 0; flag < 256; ++flag) {
    SCOPED_TRACE("pseudoAspi " + std::to_string(flag));
    EXPECT_EQ(std::u16string(flag == 0 ? u"v0.02" : u"v0.05 似非ASPI"),
              FormatLabelText(static_cast<std::uint8_t>(flag)));
  }
}

TEST(PartitionTextTest, ColumnTitles) {
  const char16_t* const expected[4] = {u"No.", u"開始セクタ", u"終了セクタ", u"容量"};
  for (int column = 0; column < 4; ++column) {
    SCOPED_TRACE("column " + std::to_string(column));
    EXPECT_EQ(std::u16string(expected[column]), kColumnTitles[column]);
  }
}

TEST(PartitionTextTest, TypeColumn) {
  struct Row {
    std::uint8_t type;
    const char16_t* text;
  };
  const Row rows[] = {
      // The FAT types by name.
      {0x01, u"FAT12"}, {0x04, u"FAT16"}, {0x06, u"FAT16"}, {0x0E, u"FAT16"},
      {0x0B, u"FAT32"}, {0x0C, u"FAT32"},
      // Their neighbours and hidden forms stay numbers, upper case, two digits.
      {0x00, u"00h"}, {0x02, u"02h"}, {0x05, u"05h"}, {0x07, u"07h"}, {0x0A, u"0Ah"},
      {0x0D, u"0Dh"}, {0x0F, u"0Fh"}, {0x11, u"11h"}, {0x14, u"14h"}, {0x16, u"16h"},
      {0x1B, u"1Bh"}, {0x1C, u"1Ch"}, {0x1E, u"1Eh"}, {0x83, u"83h"}, {0xEF, u"EFh"},
      {0xFF, u"FFh"},
  };
  for (const Row& row : rows) {
    // std::to_string prints the type in decimal, so a failure on 0x83 is traced as type 131.
    SCOPED_TRACE("type " + std::to_string(row.type));
    EXPECT_EQ(row.text, Produce([&](Text& t) { FormatPartitionType(t, row.type); }));
  }
}

TEST(PartitionTextTest, LayoutLabelAndTypeColumnTitle) {
  struct Row {
    const char* name;
    DiskLayout layout;
    const char16_t* text;  // null: no type column, the MEGA-SCSI labels
  };
  const Row rows[] = {
      {"Sunrise IDE", DiskLayout::SunriseIde, u"Sunrise IDE"},
      {"Nextor", DiskLayout::Nextor, u"Nextor"},
      {"MBR", DiskLayout::Mbr, u"MBR"},
      {"MEGA-SCSI", DiskLayout::MegaScsi, nullptr},
      {"none", DiskLayout::None, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const char16_t* got = LayoutLabelText(row.layout);
    if (row.text == nullptr) {
      EXPECT_EQ(nullptr, got);
    } else {
      // A null label has to stop the test here, because the next line reads the label as a string,
      // which a null pointer does not allow.
      ASSERT_NE(nullptr, got);
      EXPECT_EQ(std::u16string(row.text), got);
    }
  }
  EXPECT_EQ(std::u16string(u"種類"), kTypeColumnTitle);
}

}  // namespace
}  // namespace velk::ui
