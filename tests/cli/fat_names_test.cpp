// The label and type that list takes from a partition's own boot sector.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "cli/cp932.h"
#include "cli/volume_names.h"

namespace velk::cli {
namespace {

struct Sector {
  std::uint8_t bytes[kBootSectorSize] = {};
  void Put(std::size_t at, const std::string& text) { std::memcpy(bytes + at, text.data(), text.size()); }
};

// A FAT12/16 boot sector: sectors per FAT at 22, signature at 0x26; a FAT32
// one: 0 there, signature at 0x42.
Sector Boot(bool fat32, std::uint8_t signature, const std::string& label, const std::string& type) {
  Sector s;
  s.bytes[22] = fat32 ? 0 : 32;
  const std::size_t at = fat32 ? 0x42 : 0x26;
  s.bytes[at] = signature;
  s.Put(at + 5, label);
  s.Put(at + 16, type);
  return s;
}

TEST(FatNamesTest, LabelAndTypeWhereTheSignatureSaysSo) {
  struct Case {
    const char* name;
    Sector sector;
    std::optional<std::string> label;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"FAT16", Boot(false, 0x29, "VELKPART0  ", "FAT16   "), "VELKPART0", "FAT16"},
      {"FAT32", Boot(true, 0x29, "BIG VOLUME ", "FAT32   "), "BIG VOLUME", "FAT32"},
      {"older signature 0x28", Boot(false, 0x28, "VELKPART0  ", "FAT16   "), std::nullopt,
       std::nullopt},
      {"padded with zeros", Boot(true, 0x29, "X", "Y"), "X", "Y"},
      {"blank label", Boot(false, 0x29, "           ", "FAT12   "), std::nullopt, "FAT12"},
      // "ディスク" in CP932 (half-width katakana would be single bytes).
      {"CP932 label", Boot(false, 0x29, "\x83\x66\x83\x42\x83\x58\x83\x4E   ", "FAT16   "),
       "\xE3\x83\x87\xE3\x82\xA3\xE3\x82\xB9\xE3\x82\xAF", "FAT16"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FatNames names = ReadFatNames(c.sector.bytes);
    EXPECT_EQ(names.label, c.label);
    EXPECT_EQ(names.fsType, c.type);
  }
  // A FAT16 sector whose bytes at the FAT32 place look like a signature.
  Sector mixed = Boot(false, 0x00, "", "");
  mixed.bytes[0x42] = 0x29;
  EXPECT_EQ(ReadFatNames(mixed.bytes).label, std::nullopt);
}

TEST(FatNamesTest, BytesThatAreNotCp932StayAsTheyAre) {
  EXPECT_EQ(Cp932ToUtf8("\x83"), "\x83");
}

// label_bytes: the label's bytes where some do not decode, and only then.
TEST(FatNamesTest, LabelBytesWhereTheLabelDoesNotDecode) {
  struct Case {
    const char* name;
    std::string label;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"ASCII", "VELKPART0  ", std::nullopt},
      {"kanji", "\x93\xfa\x96\x7b\x8c\xea     ", std::nullopt},
      {"half-width katakana", "\xc3\xde\xa8\xbd\xb8      ", std::nullopt},
      {"control bytes decode (shown escaped)", "\x1b[2J      ", std::nullopt},
      {"FF and 80 are no CP932", "BAD\xff\x80      ", "424144ff80"},
      {"a lead byte whose trail does not fit", "A\x81 B        ", "41812042"},
      {"a lead byte last", "AB\x83        ", "414283"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FatNames names = ReadFatNames(Boot(false, 0x29, c.label, "FAT12   ").bytes);
    EXPECT_EQ(names.labelBytes, c.bytes);
    EXPECT_TRUE(names.label.has_value());
  }
}

}  // namespace
}  // namespace velk::cli
