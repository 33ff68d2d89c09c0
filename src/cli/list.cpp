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
#include "cli/texts.h"
#include "ui/partition_texts.h"

namespace velk::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string HumanSize(std::uint64_t bytes) {
  static const char kUnits[] = "KMGT";
  if (bytes < 1024) return Format("%lluB", static_cast<ull>(bytes));
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  const double whole = static_cast<double>(static_cast<ull>(value));
  if (value == whole) return Format("%llu%c", static_cast<ull>(value), kUnits[unit]);
  return Format("%.1f%c", value, kUnits[unit]);
}

void PrintJson(const Json& j) {
  Print("%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
}

Json OptionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

struct PartitionRow {
  std::int32_t index;
  PartitionRecord record;
  std::uint64_t offset;
  std::uint64_t size;
  bool inFile;
  FatNames names;
};

}  // namespace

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

  if (session.choice != Choice::Declined) {
    if (a.json) {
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
    return Refused(image, session);
  }

  // A MEGA-SCSI disk: the table as the dialog saw it, then each partition's
  // own boot sector through an open that chooses it.
  const DiskSnapshot disk = session.snapshot;
  const auto fileSize = static_cast<std::uint64_t>(disk.fileSize);
  std::vector<PartitionRow> rows;
  for (std::int32_t i = 0; i < disk.partitionCount; ++i) {
    PartitionRow row{i, disk.partitions[static_cast<std::size_t>(i)], 0, 0, false, {}};
    row.offset = static_cast<std::uint64_t>(row.record.startSector) * kSectorSize;
    row.size = static_cast<std::uint64_t>(row.record.sectorCount) * kSectorSize;
    row.inFile = row.offset + row.size <= fileSize;
    if (row.record.sectorCount > 0 && row.offset + kBootSectorSize <= fileSize) {
      DeviceHolder part(session.Open(image, false, Row{true, static_cast<std::uint32_t>(i)}));
      std::uint8_t sector[kBootSectorSize];
      if (part.device != nullptr && part.device->ReadBytes(0, 0, sector, sizeof sector))
        row.names = ReadFatNames(sector);
    }
    rows.push_back(row);
  }
  const char* format = disk.pseudoAspi != 0 ? texts::kFormatPseudoAspi : texts::kFormatPlain;

  if (a.json) {
    Json j;
    j["image"] = image;
    j["size"] = fileSize;
    j["recognised"] = true;
    j["read_only"] = disk.readOnly;
    j["kind"] = texts::kKindMegaScsi;
    j["format"] = format;
    Json list = Json::array();
    for (const PartitionRow& r : rows) {
      list.push_back({{"index", r.index},
                      {"start_sector", r.record.startSector},
                      {"sector_count", r.record.sectorCount},
                      {"end_sector", static_cast<std::int64_t>(r.record.startSector) +
                                         static_cast<std::int64_t>(r.record.sectorCount) - 1},
                      {"offset", r.offset},
                      {"size", r.size},
                      {"in_file", r.inFile},
                      {"label", OptionalText(r.names.label)},
                      {"fs_type", OptionalText(r.names.fsType)}});
    }
    j["partitions"] = list;
    PrintJson(j);
    return kExitOk;
  }

  // The dialog's capacity text, all ASCII ("40 MB").
  ui::Text capacityText;
  ui::FormatCapacityText(capacityText, disk.fileSize);
  std::string capacity;
  for (const char16_t* c = capacityText; *c != 0; ++c) capacity += static_cast<char>(*c);
  Print(texts::kListDiskHeader, image.c_str(), capacity.c_str(), static_cast<ull>(fileSize),
              static_cast<ull>(fileSize / kSectorSize));
  std::string formatText = format;
  if (disk.pseudoAspi != 0) formatText += Format(texts::kSecondBootSector, disk.secondBootSector);
  Print(texts::kListDiskKind, formatText.c_str(), disk.partitionCount,
              disk.readOnly ? texts::kReadOnlyAccess : texts::kReadWrite);
  if (!rows.empty()) Print("%s", texts::kListColumns);
  for (const PartitionRow& r : rows) {
    Print(texts::kListRow, r.index, static_cast<unsigned>(r.index), r.record.startSector,
                static_cast<long long>(r.record.startSector) +
                    static_cast<long long>(r.record.sectorCount) - 1,
                r.record.sectorCount, static_cast<ull>(r.offset), HumanSize(r.size).c_str(),
                r.inFile ? texts::kYes : texts::kNo,
                r.names.label ? r.names.label->c_str() : texts::kNone,
                r.names.fsType ? r.names.fsType->c_str() : texts::kNone);
  }
  return kExitOk;
}

}  // namespace velk::cli
