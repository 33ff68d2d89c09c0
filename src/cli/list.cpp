// velk list: what an image holds, or why it is refused.
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/fat_boot_sector.h"
#include "cli/format.h"
#include "cli/reasons.h"
#include "cli/terminal_text.h"
#include "cli/texts.h"
#include "ui/partition_texts.h"

namespace velk::cli {

namespace {

using Json = nlohmann::ordered_json;

// Divides by 1024 up to the largest fitting unit and shows one decimal only when the result isn't
// whole: 1023 gives "1023B", 1536 gives "1.5K" and 737280 gives "720K".
std::string HumanSize(std::uint64_t bytes) {
  static const char kUnits[] = "KMGT";
  if (bytes < 1024) return Format("%lluB", static_cast<ull>(bytes));
  double value = static_cast<double>(bytes);
  int unit = -1;
  // The first division moves unit from -1 to 0, the K. Smaller values have already returned, so
  // the loop runs at least once and the index is never -1. It stops at T, so 2048 T stays "2048T".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  const double whole = static_cast<double>(static_cast<ull>(value));
  if (value == whole) return Format("%llu%c", static_cast<ull>(value), kUnits[unit]);
  return Format("%.1f%c", value, kUnits[unit]);
}

void PrintJson(const Json& j) {
  // Paths and labels can hold bytes that aren't UTF-8. With the replace handler they become
  // U+FFFD; the default handler would make dump throw.
  Print("%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

Json OptionalText(const std::optional<std::string>& text) {
  // An absent text becomes null, so the key is still there for whoever reads the JSON.
  return text ? Json(*text) : Json(nullptr);
}

// The label column's least width in the terminal's columns; a wider label
// (escaped bytes take up to four) widens it for the whole table.
constexpr std::size_t kLabelColumns = 12;

// One table entry with its place in bytes. names stays empty when the boot sector wasn't read,
// which the output shows as null or as kNone.
struct PartitionRow {
  // The position in the snapshot, counted from 0, and the value that chooses the partition when it
  // is opened. It is separate from record.number, which is printed only for PC layouts.
  std::int32_t index;
  PartitionRecord record;
  std::uint64_t offset;
  std::uint64_t size;
  bool inFile;
  FatNames names;
};

// The tables of a PC's kind (Sunrise IDE, Nextor, MBR) show their own
// numbers, types and chains; MEGA-SCSI's SFORM table has none of them.
bool PcLayout(DiskLayout layout) {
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

// Called only when PcLayout is true, so the default case can only be Mbr. A layout added to
// PcLayout needs its own case here and in KindName.
const char* LayoutName(DiskLayout layout) {
  switch (layout) {
    case DiskLayout::SunriseIde: return texts::kLayoutSunriseIde;
    case DiskLayout::Nextor: return texts::kLayoutNextor;
    default: return texts::kLayoutMbr;
  }
}

const char* ChainEndText(ChainEnd end) {
  // With no default case, a compiler's switch warning can point out an enumerator that is added
  // later.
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
    // Slots are stored from 0 and shown from 1: slot 0 is printed as 1.
    notes.push_back(Format(texts::kChainNote, static_cast<unsigned>(n.slot) + 1, n.sector,
                           n.recordsRead, ChainEndText(n.end)));
  }
  return notes;
}

}  // namespace

// The first open sorts the image into one of three outcomes. A device means a ROM-size volume, no
// device with Choice::Declined means a partitioned disk whose table is in the snapshot, and
// anything else is a refusal. Both kinds that are listed return kExitOk.
int List(const Arguments& a, Session& session) {
  const std::string& image = a.operands[0];
  DeviceHolder rom(session.Open(image, true, Row{}));

  if (rom.device != nullptr) {
    const Volume v = VolumeOf(rom.device);
    const bool readOnly = rom.device->readOnly != 0;
    if (a.json) {
      Json j;
      j["image"] = image;
      j["size"] = v.fileSize;
      j["recognised"] = true;
      j["read_only"] = readOnly;
      j["kind"] = texts::kKindRom;
      j["volume"] = {{"offset", v.offset}, {"size", v.size}};
      PrintJson(j);
    } else {
      Print(texts::kListRomHeader, image.c_str(), HumanSize(v.fileSize).c_str(),
            static_cast<ull>(v.fileSize));
      Print(texts::kListRomKind, readOnly ? texts::kReadOnlyAccess : texts::kReadWrite);
      Print(texts::kListRomVolume, static_cast<ull>(v.offset), static_cast<ull>(v.size),
            HumanSize(v.size).c_str());
    }
    return kExitOk;
  }

  // A null device alone isn't a refusal: a partitioned disk also ends without one, because no row
  // was chosen.
  if (session.choice != Choice::Declined) {
    if (a.json) {
      // There is no volume to ask, so the size comes from the file system, and is null when the
      // path isn't a regular file.
      const std::optional<std::uint64_t> size = CurrentFiles().RegularFileSize(image);
      Json j;
      j["image"] = image;
      j["size"] = size ? Json(*size) : Json(nullptr);
      j["recognised"] = false;
      j["read_only"] = false;
      j["message"] = session.FirstBox();
      j["reason"] = ExplainRefusal(session.why);
      PrintJson(j);
    }
    // Refused runs in JSON mode too and supplies the exit code.
    return Refused(image, session);
  }

  // A hard disk: the table as the dialog saw it, then each partition's own
  // boot sector through an open that chooses it.
  const DiskSnapshot disk = session.snapshot;
  // disk is a copy, not a reference, because the loop below opens the image again through the same
  // session.
  const auto fileSize = static_cast<std::uint64_t>(disk.fileSize);
  std::vector<PartitionRow> rows;
  for (std::int32_t i = 0; i < disk.partitionCount; ++i) {
    PartitionRow row{i, disk.partitions[static_cast<std::size_t>(i)], 0, 0, false, {}};
    // Widened before the multiplication, so that the byte offset of a partition far into a large
    // disk isn't worked out in the record's narrower type.
    row.offset = static_cast<std::uint64_t>(row.record.startSector) * kSectorSize;
    row.size = static_cast<std::uint64_t>(row.record.sectorCount) * kSectorSize;
    // A partition that ends exactly at the file's end still counts as inside.
    row.inFile = row.offset + row.size <= fileSize;
    // Only the boot sector has to lie in the file, so a partition cut off by the file's end can
    // still show its label. An entry with no sectors is never opened.
    if (row.record.sectorCount > 0 && row.offset + kBootSectorSize <= fileSize) {
      DeviceHolder part(session.Open(image, false, Row{true, static_cast<std::uint32_t>(i)}));
      std::uint8_t sector[kBootSectorSize];
      // A failed open or read isn't an error for the listing: the row stays, without names.
      if (part.device != nullptr && part.device->ReadBytes(0, 0, sector, sizeof sector))
        row.names = ReadFatNames(sector);
    }
    rows.push_back(row);
  }
  const char* format = disk.pseudoAspi != 0 ? texts::kFormatPseudoAspi : texts::kFormatPlain;

  const bool pc = PcLayout(disk.layout);
  const std::vector<std::string> notes = ChainNotes(disk);

  if (a.json) {
    Json j;
    j["image"] = image;
    j["size"] = fileSize;
    j["recognised"] = true;
    j["read_only"] = disk.readOnly;
    j["kind"] = KindName(disk.layout);
    if (!pc) j["format"] = format;
    Json list = Json::array();
    for (const PartitionRow& r : rows) {
      // end_sector is the last sector itself: start 100 with 50 sectors gives 149. The signed
      // 64-bit sum keeps an empty entry at sector 0 at -1 instead of wrapping round.
      Json p = {{"index", r.index},
                {"start_sector", r.record.startSector},
                {"sector_count", r.record.sectorCount},
                {"end_sector", static_cast<std::int64_t>(r.record.startSector) +
                                   static_cast<std::int64_t>(r.record.sectorCount) - 1},
                {"offset", r.offset},
                {"size", r.size},
                {"in_file", r.inFile},
                {"label", OptionalText(r.names.label)},
                {"fs_type", OptionalText(r.names.fsType)}};
      // For other layouts these keys are left out, not set to null.
      if (pc) {
        p["number"] = r.record.number;
        p["type"] = r.record.type;
        p["logical"] = r.record.logical != 0;
      }
      list.push_back(p);
    }
    j["partitions"] = list;
    // Present for every PC layout, as an empty array when no chain ended early.
    if (pc) j["notes"] = notes;
    PrintJson(j);
    return kExitOk;
  }

  // The dialog's capacity text, all ASCII ("40 MB").
  ui::Text capacityText;
  ui::FormatCapacityText(capacityText, disk.fileSize);
  std::string capacity;
  // Cutting each UTF-16 unit to a char is right only while the text stays ASCII.
  for (const char16_t* c = capacityText; *c != 0; ++c) capacity += static_cast<char>(*c);
  Print(texts::kListDiskHeader, image.c_str(), capacity.c_str(), static_cast<ull>(fileSize),
        static_cast<ull>(fileSize / kSectorSize));
  const char* access = disk.readOnly ? texts::kReadOnlyAccess : texts::kReadWrite;
  if (pc) {
    Print(texts::kListLayoutKind, LayoutName(disk.layout), disk.partitionCount, access);
  } else {
    std::string formatText = format;
    // The sector is named only for the pseudo-ASPI format.
    if (disk.pseudoAspi != 0) formatText += Format(texts::kSecondBootSector, disk.secondBootSector);
    Print(texts::kListDiskKind, formatText.c_str(), disk.partitionCount, access);
  }
  std::size_t labelColumns = kLabelColumns;
  for (const PartitionRow& r : rows) {
    // Measured in terminal columns, not bytes, and on shownLabel, the form that the table prints;
    // the JSON carries label instead.
    if (r.names.shownLabel && DisplayWidth(*r.names.shownLabel) > labelColumns)
      labelColumns = DisplayWidth(*r.names.shownLabel);
  }
  if (!rows.empty())
    Print(pc ? texts::kListLayoutColumns : texts::kListColumns,
          PadRight(texts::kLabelHeading, labelColumns).c_str());
  for (const PartitionRow& r : rows) {
    const std::string label =
        PadRight(r.names.shownLabel ? *r.names.shownLabel : texts::kNone, labelColumns);
    const char* type = r.names.shownFsType ? r.names.shownFsType->c_str() : texts::kNone;
    const long long end = static_cast<long long>(r.record.startSector) +
                          static_cast<long long>(r.record.sectorCount) - 1;
    const char* inFile = r.inFile ? texts::kYes : texts::kNo;
    if (pc) {
      // The arguments must match the conversions of kListLayoutRow in order and type, as the
      // compiler may not check a format held in a constant. The index is passed twice, once signed
      // and once unsigned.
      Print(texts::kListLayoutRow, r.index, static_cast<unsigned>(r.index), r.record.number,
            r.record.type, r.record.logical != 0 ? texts::kYes : texts::kNo,
            r.record.startSector, end, r.record.sectorCount, static_cast<ull>(r.offset),
            HumanSize(r.size).c_str(), inFile, label.c_str(), type);
    } else {
      Print(texts::kListRow, r.index, static_cast<unsigned>(r.index), r.record.startSector,
            end, r.record.sectorCount, static_cast<ull>(r.offset), HumanSize(r.size).c_str(),
            inFile, label.c_str(), type);
    }
  }
  if (!notes.empty()) Print("\n");
  for (const std::string& note : notes) Print(texts::kListNote, note.c_str());
  // Partitions beyond the file's end and chains that ended early are reported in the text only;
  // they don't change the exit code.
  return kExitOk;
}

}  // namespace velk::cli
