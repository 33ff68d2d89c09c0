// The BPB checks and the MSX rule for FAT12 or FAT16.
#include <gtest/gtest.h>

#include <memory>

#include "fat/boot_sector.h"
#include "fat/check.h"
#include "fat/volume.h"
#include "fixtures/fat_volume.h"

namespace {

using velk::fat::FatType;
using velk::fat::TypeOverride;
using velk::fat::TypeRule;
using velk::fixtures::FatLayout;
using velk::fixtures::FatVolumeBuilder;
using velk::fixtures::MemoryStorage;

// Builds small FAT volumes in memory, alters fields of their boot sector, and checks what is read
// from it: the FAT type and the rule behind it, the dirty flag's place, and the kind of error for
// fields that do not hold. Most cases go through Volume::Open on a MemoryStorage; some also ask
// DecideBootType or CheckVolume about the same bytes, since all of them must agree. The tests are
// tables, with one volume built afresh for each row.
struct TypeCase {
  const char* row;
  std::uint32_t clusters;
  const char* fsText;
  TypeOverride override;
  FatType type;
  TypeRule rule;
};

// Up to 4,084 clusters the type is FAT12 and from 4,096 on FAT16, whatever the text says. Between
// them the text decides: 4,085 clusters are FAT16 with "FAT16   " and FAT12 with anything else the
// rows give. An override beats both the count and the text, and is reported as a rule of its own.
TEST(FatType, TheMsxRuleAtEachEdgeAndItsOverride) {
  const TypeCase cases[] = {
      {"4084 no text", 4084, "        ", TypeOverride::None, FatType::Fat12, TypeRule::Fat12Count},
      {"4084 FAT16 text", 4084, "FAT16   ", TypeOverride::None, FatType::Fat12, TypeRule::Fat12Count},
      {"4085 no text", 4085, "FAT12   ", TypeOverride::None, FatType::Fat12, TypeRule::Fat12NoText},
      {"4085 FAT16 text", 4085, "FAT16   ", TypeOverride::None, FatType::Fat16, TypeRule::Fat16Text},
      {"4095 no text", 4095, "        ", TypeOverride::None, FatType::Fat12, TypeRule::Fat12NoText},
      {"4095 FAT16 text", 4095, "FAT16   ", TypeOverride::None, FatType::Fat16, TypeRule::Fat16Text},
      {"4096 no text", 4096, "FAT12   ", TypeOverride::None, FatType::Fat16, TypeRule::Fat16Count},
      {"4096 FAT16 text", 4096, "FAT16   ", TypeOverride::None, FatType::Fat16, TypeRule::Fat16Count},
      {"4085 forced 16", 4085, "FAT12   ", TypeOverride::Fat16, FatType::Fat16, TypeRule::Forced16},
      {"4095 FAT16 text forced 12", 4095, "FAT16   ", TypeOverride::Fat12, FatType::Fat12,
       TypeRule::Forced12},
      {"4096 forced 12", 4096, "        ", TypeOverride::Fat12, FatType::Fat12, TypeRule::Forced12},
      {"4084 forced 16", 4084, "        ", TypeOverride::Fat16, FatType::Fat16, TypeRule::Forced16},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.row);
    FatLayout layout;
    layout.clusters = c.clusters;
    layout.fsText = c.fsText;
    // With FATs sized for 12 bits, the rows that end as FAT16 could be refused as damaged, as the
    // next test shows.
    layout.fat16Sized = true;  // room for either type
    layout.form = FatLayout::Form::Plain;
    FatVolumeBuilder b(layout);
    MemoryStorage storage(b.bytes);
    std::unique_ptr<velk::fat::Volume> volume;
    velk::fat::Error e = velk::fat::Volume::Open(storage, {c.override}, &volume);
    ASSERT_TRUE(e.ok()) << e.message;
    EXPECT_EQ(volume->type().type, c.type);
    EXPECT_EQ(volume->type().rule, c.rule);
    EXPECT_EQ(volume->type().clusters, c.clusters);
    EXPECT_NE(std::string(velk::fat::RuleText(c.rule)), "");
    // DecideBootType is given no override, so it can be compared with the open just for the rows
    // without one.
    if (c.override == TypeOverride::None) {
      velk::fat::TypeDecision d;
      ASSERT_TRUE(velk::fat::DecideBootType(b.bytes.data(), b.bytes.size(), &d));
      EXPECT_EQ(d.type, c.type);
      EXPECT_EQ(d.rule, c.rule);
    }
  }
}

TEST(FatType, FatTooSmallForTheChosenTypeIsDamaged) {
  // 4,096 clusters need FAT16 entries; FATs sized for 12 bits cannot hold them.
  FatLayout layout;
  // With the two entries before the first cluster that makes 4,098 entries: 6,147 bytes at 12
  // bits, but 8,196 at 16 bits.
  layout.clusters = 4096;
  FatVolumeBuilder b(layout);
  velk::fat::TypeDecision d;
  velk::fat::Error why;
  EXPECT_FALSE(velk::fat::DecideBootType(b.bytes.data(), b.bytes.size(), &d, &why));
  EXPECT_EQ(why.kind, velk::fat::ErrorKind::Damaged);
  EXPECT_NE(why.message.find("sectors per FAT"), std::string::npos) << why.message;
}

struct BpbCase {
  const char* row;
  std::size_t offset;
  std::uint32_t value;
  int width;  // 1 or 2 bytes
  const char* named;  // a part of the message
};

TEST(BootSector, FieldsThatContradictEachOtherOrTheVolume) {
  // Each row spoils one field, and the message must name it. The last row's FFF0h is 65,520 root
  // entries, a multiple of 16, so it passes that check and fails for its 4,095 sectors instead.
  const BpbCase cases[] = {
      {"1024-byte sectors", 11, 1024, 2, "bytes per sector"},
      {"3 sectors per cluster", 13, 3, 1, "sectors per cluster"},
      {"0 sectors per cluster", 13, 0, 1, "sectors per cluster"},
      {"no reserved sector", 14, 0, 2, "reserved"},
      {"no FAT", 16, 0, 1, "FAT count"},
      {"9 FATs", 16, 9, 1, "FAT count"},
      {"no root entries", 17, 0, 2, "root entries"},
      {"root entries not a multiple of 16", 17, 17, 2, "root entries"},
      {"more sectors than the volume", 19, 2000, 2, "do not fit"},
      {"no sector count", 19, 0, 2, "sector count"},
      {"no sectors per FAT", 22, 0, 2, "sectors per FAT"},
      {"FATs past the end", 22, 400, 2, "leave no room"},
      {"root past the end", 17, 0xFFF0, 2, "leave no room"},
  };
  for (const BpbCase& c : cases) {
    SCOPED_TRACE(c.row);
    FatVolumeBuilder b(FatLayout{});
    // Offsets 13 and 16 hold one-byte fields. A 16-bit write there would also change the reserved
    // count or the root entries, and the row would no longer test one field.
    if (c.width == 1)
      b.bytes[c.offset] = static_cast<std::uint8_t>(c.value);
    else
      FatVolumeBuilder::Le16(b.bytes.data() + c.offset, c.value);
    MemoryStorage storage(b.bytes);
    std::unique_ptr<velk::fat::Volume> volume;
    velk::fat::Error e = velk::fat::Volume::Open(storage, {}, &volume);
    EXPECT_EQ(e.kind, velk::fat::ErrorKind::Damaged);
    EXPECT_NE(e.message.find(c.named), std::string::npos) << e.message;
    // Refusing must not involve following the bad fields: 2 FATs of 400 sectors would lead past
    // the end of the bytes.
    EXPECT_EQ(storage.outside, 0);
  }
}

TEST(BootSector, TheDirtyFlagOfEachForm) {
  struct Row {
    const char* row;
    FatLayout::Form form;
    // -1 stands for a form that has no dirty flag.
    int offset;
  } rows[] = {{"MSX-DOS 2.20 form", FatLayout::Form::VolId, 0x26},
              {"extended block", FatLayout::Form::Extended, 0x25},
              {"neither", FatLayout::Form::Plain, -1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    FatLayout layout;
    layout.form = r.form;
    FatVolumeBuilder b(layout);
    velk::fat::BootSector boot;
    ASSERT_TRUE(velk::fat::ReadBootSector(b.bytes.data(), b.bytes.size(), &boot).ok());
    EXPECT_EQ(boot.DirtyFlagOffset(), r.offset);
  }
}

// A FAT32 volume is no damage but a volume of its own kind, which nothing
// opens and check leaves alone; a BPB that is only partly FAT32's is damage.
TEST(BootSector, Fat32IsItsOwnKindAndNotDamage) {
  struct Row {
    const char* row;
    std::uint16_t rootEntries;
    std::uint16_t sectorsPerFat;
    std::uint32_t fat32Sectors;  // at 0x24
    velk::fat::ErrorKind kind;
  } rows[] = {
      {"FAT32's BPB", 0, 0, 8, velk::fat::ErrorKind::Fat32},
      {"no root entries and no FAT size anywhere", 0, 0, 0, velk::fat::ErrorKind::Damaged},
      {"no root entries beside a 16-bit FAT size", 0, 1, 8, velk::fat::ErrorKind::Damaged},
      {"no 16-bit FAT size beside root entries", 16, 0, 8, velk::fat::ErrorKind::Damaged},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    FatLayout layout;
    layout.form = FatLayout::Form::Plain;
    FatVolumeBuilder b(layout);
    FatVolumeBuilder::Le16(b.bytes.data() + 17, r.rootEntries);
    FatVolumeBuilder::Le16(b.bytes.data() + 22, r.sectorsPerFat);
    FatVolumeBuilder::Le32(b.bytes.data() + 0x24, r.fat32Sectors);
    // Every row carries this text, also those that expect damage, so the text alone does not make
    // a volume FAT32; the three fields above decide.
    std::memcpy(b.bytes.data() + 0x52, "FAT32   ", 8);
    const std::vector<std::uint8_t> before = b.bytes;
    MemoryStorage storage(b.bytes);

    std::unique_ptr<velk::fat::Volume> volume;
    // The open, the type decision and the check each get the same bytes and must give the same
    // verdict.
    EXPECT_EQ(velk::fat::Volume::Open(storage, {}, &volume).kind, r.kind);
    velk::fat::TypeDecision d;
    velk::fat::Error why;
    EXPECT_FALSE(velk::fat::DecideBootType(b.bytes.data(), b.bytes.size(), &d, &why));
    EXPECT_EQ(why.kind, r.kind);

    velk::fat::CheckReport report;
    const velk::fat::Error checked = velk::fat::CheckVolume(storage, TypeOverride::None, &report);
    // For FAT32 the check itself returns the error and lists nothing. Damage is the reverse: the
    // check succeeds, and the one finding carries the news.
    if (r.kind == velk::fat::ErrorKind::Fat32) {
      EXPECT_EQ(checked.kind, velk::fat::ErrorKind::Fat32);
      EXPECT_TRUE(report.findings.empty()) << "a FAT32 volume reported as damaged";
    } else {
      EXPECT_TRUE(checked.ok()) << checked.message;
      ASSERT_EQ(report.findings.size(), 1u);
      EXPECT_STREQ(report.findings[0].kind, velk::fat::finding::kBpb);
    }
    EXPECT_EQ(storage.writes, 0);
    EXPECT_EQ(b.bytes, before);
  }
}

}  // namespace
