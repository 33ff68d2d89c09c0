// velk list: what an image holds, or why it is refused.
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/format.h"
#include "cli/reasons.h"
#include "cli/terminal_text.h"
#include "cli/texts.h"
#include "cli/volume_names.h"
#include "fat/boot_sector.h"
#include "ui/partition_texts.h"

namespace velk::cli {

namespace {

using Json = nlohmann::ordered_json;

// Gives a size in steps of 1024, with one decimal only when it is not a whole number of the unit:
// 737280 becomes 720K and 1536 becomes 1.5K.
std::string HumanSize(std::uint64_t bytes) {
  static const char kUnits[] = "KMGT";
  if (bytes < 1024) return Format("%lluB", static_cast<ull>(bytes));
  double value = static_cast<double>(bytes);
  // Starts below the first unit because the first division brings it to K. Sizes under 1024 have
  // returned already, so the loop runs at least once and the index is valid; it stops at T,
  // however large the value.
  int unit = -1;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  const double whole = static_cast<double>(static_cast<ull>(value));
  if (value == whole) return Format("%llu%c", static_cast<ull>(value), kUnits[unit]);
  return Format("%.1f%c", value, kUnits[unit]);
}

// Bytes that are not valid UTF-8, as an image path may contain, are replaced; the library's
// default would throw. Other non-ASCII text is written as it is, and the ordered type keeps keys
// in the order they were added.
void PrintJson(const Json& j) {
  Print("%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

// An absent text becomes null, so the key is still there for a reader of the JSON.
Json OptionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// The label column's least width in the terminal's columns; a wider label
// (escaped bytes take up to four) widens it for the whole table.
constexpr std::size_t kLabelColumns = 12;

// What a volume's boot sector says: its label and texts, and the FAT type
// as MSX-DOS and Nextor choose it where the BPB holds.
struct VolumeFacts {
  FatNames names;
  // Empty when there was no whole boot sector to read or DecideBootType could not settle a type;
  // the boot sector's own text is then shown instead.
  std::optional<fat::TypeDecision> decision;
};

// Callers pass an empty vector for a sector that could not be read. That gives empty facts, not an
// error, so the listing goes on without a label or type.
VolumeFacts ReadFacts(const std::vector<std::uint8_t>& sector, std::uint64_t volumeBytes) {
  VolumeFacts facts;
  if (sector.size() < kBootSectorSize) return facts;
  facts.names = ReadFatNames(sector.data());
  fat::TypeDecision d;
  if (fat::DecideBootType(sector.data(), volumeBytes, &d)) facts.decision = d;
  return facts;
}

// The type to show: the MSX's, or where its rule does not apply (a FAT32
// volume, a BPB that does not hold) the boot sector's own text.
std::optional<std::string> TypeOf(const VolumeFacts& f) {
  if (f.decision) return std::string(fat::TypeName(f.decision->type));
  return f.names.fsType;
}
// Makes the same choice as TypeOf, but for the text table: it takes the form of the boot text
// meant for showing, and a fixed text where TypeOf gives nothing. A change to one belongs in the
// other.
std::string ShownType(const VolumeFacts& f) {
  if (f.decision) return fat::TypeName(f.decision->type);
  return f.names.shownFsType ? *f.names.shownFsType : texts::kNone;
}

// A volume that PC tools, deciding by the cluster count alone, read as FAT16
// while the MSX reads it as FAT12.
bool PcReadsFat16(const VolumeFacts& f) {
  return f.decision && f.decision->rule == fat::TypeRule::Fat12NoText;
}

// The label, type and (where some bytes do not decode) the label's bytes.
void PutFacts(Json& j, const VolumeFacts& f) {
  // fs_type may fall back to the boot sector's text, while boot_fs_type is that text and nothing
  // else, so a reader can see where the two differ.
  j["label"] = OptionalText(f.names.label);
  if (f.names.labelBytes) j["label_bytes"] = *f.names.labelBytes;
  j["fs_type"] = OptionalText(TypeOf(f));
  j["boot_fs_type"] = OptionalText(f.names.fsType);
}

// One line of the table, worked out once in List and used for the notes, the JSON and the text
// alike. The offset and size are in bytes, the record's own numbers in sectors, and inFile is true
// only when the whole partition lies in the file.
struct PartitionRow {
  std::int32_t index;
  PartitionRecord record;
  std::uint64_t offset;
  std::uint64_t size;
  bool inFile;
  VolumeFacts facts;
};

// The tables of a PC's kind (Sunrise IDE, Nextor, MBR) show their own
// numbers, types and chains; MEGA-SCSI's SFORM table has none of them.
bool PcLayout(DiskLayout layout) {
  // A layout not named here is treated as MEGA-SCSI's, here and in KindName, so a new PC layout
  // has to be added to both.
  return layout == DiskLayout::SunriseIde || layout == DiskLayout::Nextor ||
         layout == DiskLayout::Mbr;
}

const char* KindName(DiskLayout layout) {
  switch (layout) {
    case DiskLayout::SunriseIde: return texts::kKindSunriseIde;
    case DiskLayout::Nextor: return texts::kKindNextor;
    case DiskLayout::Mbr: return texts::kKindMbr;
    default: return texts::kKindMegaScsi;
  }
}

// Called only for layouts that PcLayout accepts, which leaves MBR as the default.
const char* LayoutName(DiskLayout layout) {
  switch (layout) {
    case DiskLayout::SunriseIde: return texts::kLayoutSunriseIde;
    case DiskLayout::Nextor: return texts::kLayoutNextor;
    default: return texts::kLayoutMbr;
  }
}

const char* ChainEndText(ChainEnd end) {
  switch (end) {
    case ChainEnd::EbrRepeated: return texts::kChainEbrRepeated;
    case ChainEnd::EbrOutsideFile: return texts::kChainEbrOutsideFile;
    case ChainEnd::EbrNoSignature: return texts::kChainEbrNoSignature;
    case ChainEnd::LinkOutside: return texts::kChainLinkOutside;
    case ChainEnd::StartTooLarge: return texts::kChainStartTooLarge;
    case ChainEnd::RowLimit: return texts::kChainRowLimit;
    case ChainEnd::None: break;
  }
  return "";
}

// One text per chain that ended early; a normal end says nothing.
std::vector<std::string> ChainNotes(const DiskSnapshot& disk) {
  std::vector<std::string> notes;
  for (const ChainNote& n : disk.chainNotes) {
    if (n.end == ChainEnd::None) continue;
    // Slots are stored from 0 and shown from 1: slot 0 reads as 1.
    notes.push_back(Format(texts::kChainNote, static_cast<unsigned>(n.slot) + 1, n.sector,
                           n.recordsRead, ChainEndText(n.end)));
  }
  return notes;
}

// A ROM-size image or a plain volume: one volume, no rows.
int ListVolume(const Arguments& a, Session& session, ImageDevice* device) {
  // Lists an image that opened directly as one volume. The facts and notes are gathered first,
  // then go out either as JSON or as text, so both forms say the same.
  const std::string& image = a.operands[0];
  const Volume v = VolumeOf(session, device);
  const bool readOnly = device->readOnly != 0;
  const bool plain = device->layout == DiskLayout::Volume;
  const bool byMedia = plain && session.plain.from == LayoutFrom::Media;
  std::vector<std::uint8_t> sector(kBootSectorSize);
  session.ClearBoxes();
  // Both a volume with less than a sector in the file and a failed read leave the vector empty,
  // which ReadFacts takes as nothing known.
  if (v.inFile < kBootSectorSize || !device->ReadBytes(0, 0, sector.data(), kBootSectorSize))
    sector.clear();
  // A floppy read by its media byte: the BPB area is not one, and says nothing.
  if (byMedia && !sector.empty()) fat::WriteMediaBpb(session.plain.media, sector.data());
  const VolumeFacts facts = ReadFacts(sector, v.size);
  std::vector<std::string> notes;
  if (byMedia) notes.push_back(Format(texts::kNoteMediaLayout, unsigned{session.plain.media}));
  // A cut-off volume is still listed, with a note of how many bytes are there and how many it
  // should have.
  if (v.inFile < v.size)
    notes.push_back(Format(texts::kNoteVolumePastEnd, static_cast<ull>(v.inFile),
                           static_cast<ull>(v.size)));
  if (PcReadsFat16(facts)) notes.push_back(texts::kNotePcReadsFat16);
  if (a.json) {
    Json j;
    j["image"] = image;
    j["size"] = v.fileSize;
    j["recognised"] = true;
    j["read_only"] = readOnly;
    j["kind"] = plain ? texts::kKindVolume : texts::kKindRom;
    Json volume = {{"offset", v.offset}, {"size", v.size}};
    PutFacts(volume, facts);
    if (plain) volume["layout_from"] = byMedia ? texts::kLayoutFromMedia : texts::kLayoutFromBpb;
    j["volume"] = volume;
    j["notes"] = notes;
    PrintJson(j);
    return kExitOk;
  }
  Print(texts::kListRomHeader, image.c_str(), HumanSize(v.fileSize).c_str(),
        static_cast<ull>(v.fileSize));
  const char* access = readOnly ? texts::kReadOnlyAccess : texts::kReadWrite;
  Print(plain ? texts::kListVolumeKind : texts::kListRomKind, access);
  Print(texts::kListRomVolume, static_cast<ull>(v.offset), static_cast<ull>(v.size),
        HumanSize(v.size).c_str());
  Print(texts::kListVolumeFat,
        facts.names.shownLabel ? facts.names.shownLabel->c_str() : texts::kNone,
        ShownType(facts).c_str());
  if (!notes.empty()) Print("\n");
  for (const std::string& note : notes) Print(texts::kListNote, note.c_str());
  return kExitOk;
}

}  // namespace

// The open has three outcomes. A device means a single volume; no device with Choice::Declined
// means a partition table was found and is in the session's snapshot; anything else is a refusal.
// The hard disk part works from that snapshot and does not open the image again.
int List(const Arguments& a, Session& session) {
  const std::string& image = a.operands[0];
  DeviceHolder opened(session.Open(image, true, Row{}));
  if (opened.device != nullptr) return ListVolume(a, session, opened.device);

  if (session.choice != Choice::Declined) {
    // With JSON the refusal is printed as an object as well, and Refused still runs afterwards to
    // give the exit code.
    if (a.json) {
      const std::optional<std::uint64_t> size = CurrentFiles().RegularFileSize(image);
      Json j;
      j["image"] = image;
      j["size"] = size ? Json(*size) : Json(nullptr);
      j["recognised"] = false;
      j["read_only"] = false;
      j["message"] = session.FirstBox();
      j["reason"] = RefusalReason(image, session);
      PrintJson(j);
    }
    return Refused(image, session);
  }

  // A hard disk: the table as the dialog saw it, and each partition's own
  // boot sector as the same open read it.
  const DiskSnapshot& disk = session.snapshot;
  const auto fileSize = static_cast<std::uint64_t>(disk.fileSize);
  std::vector<PartitionRow> rows;
  // Stands for the boot sector of a partition that has none in disk.starts, so that its row gets
  // empty facts and no index goes past the end.
  const std::vector<std::uint8_t> none;
  for (std::int32_t i = 0; i < disk.partitionCount; ++i) {
    const auto at = static_cast<std::size_t>(i);
    PartitionRow row{i, disk.partitions[at], 0, 0, false, {}};
    // Widened to 64 bits before multiplying: sector 8388608 starts at byte 4294967296, one more
    // than 32 bits can hold.
    row.offset = static_cast<std::uint64_t>(row.record.startSector) * kSectorSize;
    row.size = static_cast<std::uint64_t>(row.record.sectorCount) * kSectorSize;
    // A partition that ends exactly at the end of the file is still inside it: offset 1024 and
    // size 512 fit a file of 1536 bytes.
    row.inFile = row.offset + row.size <= fileSize;
    row.facts = ReadFacts(at < disk.starts.size() ? disk.starts[at] : none, row.size);
    rows.push_back(row);
  }
  const char* format = disk.pseudoAspi != 0 ? texts::kFormatPseudoAspi : texts::kFormatPlain;

  const bool pc = PcLayout(disk.layout);
  std::vector<std::string> notes = ChainNotes(disk);
  for (const PartitionRow& r : rows) {
    if (!r.inFile) {
      // The comparison guards an unsigned subtraction, which would wrap for a partition that
      // starts past the end. With a file of 1024000 bytes and a partition of 1024000 at offset
      // 512000, 512000 bytes are there.
      const std::uint64_t there = fileSize > r.offset ? fileSize - r.offset : 0;
      notes.push_back(Format(texts::kRowNote, r.index,
                             Format(texts::kNotePastEnd, static_cast<ull>(there),
                                    static_cast<ull>(r.size)).c_str()));
    }
    if (PcReadsFat16(r.facts))
      notes.push_back(Format(texts::kRowNote, r.index, texts::kNotePcReadsFat16));
  }

  if (a.json) {
    Json j;
    j["image"] = image;
    j["size"] = fileSize;
    j["recognised"] = true;
    j["read_only"] = disk.readOnly;
    j["kind"] = KindName(disk.layout);
    if (!pc) j["format"] = format;
    // Made an array from the start, so a table without partitions prints as [] and not as null.
    Json list = Json::array();
    for (const PartitionRow& r : rows) {
      // The end sector is the last one inside the partition: start 63 with 100 sectors ends at
      // 162. It is worked out in signed 64 bits, so large sums do not overflow and an empty
      // partition at sector 0 gives -1.
      Json p = {{"index", r.index},
                {"start_sector", r.record.startSector},
                {"sector_count", r.record.sectorCount},
                {"end_sector", static_cast<std::int64_t>(r.record.startSector) +
                                   static_cast<std::int64_t>(r.record.sectorCount) - 1},
                {"offset", r.offset},
                {"size", r.size},
                {"in_file", r.inFile}};
      PutFacts(p, r.facts);
      // These keys are left out for MEGA-SCSI, whose table has no such values; that layout has the
      // format key instead.
      if (pc) {
        p["number"] = r.record.number;
        p["type"] = r.record.type;
        p["logical"] = r.record.logical != 0;
      }
      list.push_back(p);
    }
    j["partitions"] = list;
    j["notes"] = notes;
    PrintJson(j);
    return kExitOk;
  }

  // The dialog's capacity text, all ASCII ("40 MB").
  ui::Text capacityText;
  ui::FormatCapacityText(capacityText, disk.fileSize);
  std::string capacity;
  // Narrowing each character to one byte is right only while the text stays ASCII.
  for (const char16_t* c = capacityText; *c != 0; ++c) capacity += static_cast<char>(*c);
  Print(texts::kListDiskHeader, image.c_str(), capacity.c_str(), static_cast<ull>(fileSize),
        static_cast<ull>(fileSize / kSectorSize));
  const char* access = disk.readOnly ? texts::kReadOnlyAccess : texts::kReadWrite;
  if (pc) {
    Print(texts::kListLayoutKind, LayoutName(disk.layout), disk.partitionCount, access);
  } else {
    std::string formatText = format;
    if (disk.pseudoAspi != 0) formatText += Format(texts::kSecondBootSector, disk.secondBootSector);
    Print(texts::kListDiskKind, formatText.c_str(), disk.partitionCount, access);
  }
  // The widest label has to be known before the heading is printed, so the rows are gone through
  // twice. Widths are in terminal columns, not bytes: a label 16 columns wide makes the column 16
  // for every row, and shorter ones leave it at 12.
  std::size_t labelColumns = kLabelColumns;
  for (const PartitionRow& r : rows) {
    const auto& shown = r.facts.names.shownLabel;
    if (shown && DisplayWidth(*shown) > labelColumns) labelColumns = DisplayWidth(*shown);
  }
  const std::string heading = PadRight(texts::kLabelHeading, labelColumns);
  // The heading is chosen by the same two flags, longList and pc, as the rows below, so a change
  // to one of the four forms needs its heading changed too.
  if (!rows.empty()) {
    if (a.longList)
      Print(pc ? texts::kListLayoutColumns : texts::kListColumns, heading.c_str());
    else
      Print(pc ? texts::kListLayoutShortColumns : texts::kListShortColumns, heading.c_str());
  }
  for (const PartitionRow& r : rows) {
    const auto& shown = r.facts.names.shownLabel;
    const std::string label = PadRight(shown ? *shown : texts::kNone, labelColumns);
    const std::string type = ShownType(r.facts);
    const std::string size = HumanSize(r.size);
    // The same inclusive end as in the JSON, widened before the addition.
    const long long end = static_cast<long long>(r.record.startSector) +
                          static_cast<long long>(r.record.sectorCount) - 1;
    const char* inFile = r.inFile ? texts::kYes : texts::kNo;
    if (!a.longList && pc) {
      Print(texts::kListLayoutShortRow, r.index, r.record.number, r.record.type, size.c_str(),
            label.c_str(), type.c_str());
    } else if (!a.longList) {
      Print(texts::kListShortRow, r.index, size.c_str(), label.c_str(), type.c_str());
    } else if (pc) {
      // The arguments must match the conversions in the format text in order and type; the index
      // is passed twice, once signed and once unsigned.
      Print(texts::kListLayoutRow, r.index, static_cast<unsigned>(r.index), r.record.number,
            r.record.type, r.record.logical != 0 ? texts::kYes : texts::kNo,
            r.record.startSector, end, r.record.sectorCount, static_cast<ull>(r.offset),
            size.c_str(), inFile, label.c_str(), type.c_str());
    } else {
      Print(texts::kListRow, r.index, static_cast<unsigned>(r.index), r.record.startSector,
            end, r.record.sectorCount, static_cast<ull>(r.offset), size.c_str(), inFile,
            label.c_str(), type.c_str());
    }
  }
  // The blank line sets the notes apart from the table. Notes do not change the exit code: an
  // image with cut-off partitions still lists with kExitOk.
  if (!notes.empty()) Print("\n");
  for (const std::string& note : notes) Print(texts::kListNote, note.c_str());
  return kExitOk;
}

}  // namespace velk::cli
