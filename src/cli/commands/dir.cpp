// velk dir: the entries of a folder of the volume, with what the volume has
// free and how its FAT type was chosen.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/cp932.h"
#include "cli/fat_access.h"
#include "cli/format.h"
#include "cli/terminal_text.h"
#include "cli/texts.h"
#include "fat/boot_sector.h"
#include "fat/directory.h"

namespace velk::cli {

namespace {

using Json = nlohmann::ordered_json;

// The name column's least width in the terminal's columns (8.3 is 12).
constexpr std::size_t kNameColumns = 12;

// The format must take year, month, day, hour, minute and second in that order; the table and the
// JSON pass different formats.
std::string Modified(const fat::Entry& e, const char* format) {
  const fat::DateTime t = fat::DecodeStamp(e.modified);
  return Format(format, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// R H S A, each a dash when the attribute is clear.
std::string AttributeLetters(std::uint8_t attributes) {
  // Each letter has a fixed place, so the column lines up: read-only with archive gives R--A.
  std::string letters;
  letters += (attributes & fat::kReadOnly) != 0 ? 'R' : '-';
  letters += (attributes & fat::kHidden) != 0 ? 'H' : '-';
  letters += (attributes & fat::kSystem) != 0 ? 'S' : '-';
  letters += (attributes & fat::kArchive) != 0 ? 'A' : '-';
  return letters;
}

Json AttributeNames(std::uint8_t attributes) {
  // Starting from an array makes an entry with none of the four attributes print [] instead of
  // null.
  Json names = Json::array();
  if ((attributes & fat::kReadOnly) != 0) names.push_back(texts::kAttributeReadOnly);
  if ((attributes & fat::kHidden) != 0) names.push_back(texts::kAttributeHidden);
  if ((attributes & fat::kSystem) != 0) names.push_back(texts::kAttributeSystem);
  if ((attributes & fat::kArchive) != 0) names.push_back(texts::kAttributeArchive);
  return names;
}

}  // namespace

// Lists a folder, or a single file as a list of one, so that both output forms below handle one
// case. The path is checked before the image is opened.
int Dir(const Arguments& a, Session& session) {
  const std::string& image = a.operands[0];
  std::string path = "/";
  if (a.operands.size() > 1 && !VolumePathOf(a.operands[1], &path)) return kExitUsage;
  FatVolume fat;
  if (const int status = OpenFatVolume(a, session, false, &fat); status != kExitOk) return status;
  fat::Volume& volume = *fat.volume;

  fat::Entry target;
  if (const fat::Error error = volume.Find(path, &target)) return FatFailed(image, fat, error);
  std::vector<fat::Entry> entries;
  if (target.IsDirectory()) {
    if (const fat::Error error = volume.List(target, &entries)) return FatFailed(image, fat, error);
  } else {
    // A path that names a file gives one row, with its own size as the total.
    entries.push_back(target);
  }

  const fat::TypeDecision type = volume.type();
  // Sums the sizes of the files listed, not the clusters they occupy, and does not look into
  // subfolders: files of 100 and 3000 bytes give 3100.
  std::uint64_t used = 0;
  for (const fat::Entry& e : entries)
    if (!e.IsDirectory()) used += e.size;

  if (a.json) {
    Json j;
    j["fat"] = fat::TypeName(type.type);
    j["fat_rule"] = fat::RuleText(type.rule);
    j["cluster_size"] = volume.ClusterBytes();
    j["free_bytes"] = volume.FreeBytes();
    j["path"] = Cp932ToText(target.path);
    Json list = Json::array();
    for (const fat::Entry& e : entries) {
      // A braced list made up of pairs that start with a string becomes a JSON object, so each
      // entry is one object with its keys in this order.
      list.push_back({{"name", Cp932ToText(e.name)},
                      {"size", e.size},
                      {"directory", e.IsDirectory()},
                      {"attributes", AttributeNames(e.attributes)},
                      {"modified", Modified(e, texts::kDirJsonTime)},
                      {"cluster", e.cluster}});
    }
    j["entries"] = list;
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw and
    // lose the whole listing.
    Print("%s\n", j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return kExitOk;
  }

  if (target.IsDirectory()) Print(texts::kDirHeader, Cp932ToTerminal(target.path).c_str());
  // The widest name sets the column, so all names are converted and measured before the first row
  // is printed. The measure is terminal columns, not bytes, as a Japanese character usually fills
  // two columns but takes more bytes in UTF-8.
  std::size_t nameColumns = kNameColumns;
  std::vector<std::string> names;
  for (const fat::Entry& e : entries) {
    names.push_back(Cp932ToTerminal(e.name));
    if (DisplayWidth(names.back()) > nameColumns) nameColumns = DisplayWidth(names.back());
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fat::Entry& e = entries[i];
    // A folder shows a word in the size column, in keeping with its being left out of the total.
    const std::string size =
        e.IsDirectory() ? std::string(texts::kDirFolder) : Format("%llu", static_cast<ull>(e.size));
    Print(texts::kDirRow, PadRight(names[i], nameColumns).c_str(), size.c_str(),
          Modified(e, texts::kDirTime).c_str(), AttributeLetters(e.attributes).c_str());
  }
  // The count includes folders, while the byte total beside it covers files only.
  Print(texts::kDirTotals, static_cast<ull>(entries.size()),
        entries.size() == 1 ? texts::kDirEntry : texts::kDirEntries, static_cast<ull>(used),
        static_cast<ull>(volume.FreeBytes()));
  Print(texts::kDirType, fat::TypeName(type.type), type.clusters, volume.ClusterBytes(),
        fat::RuleText(type.rule));
  return kExitOk;
}

}  // namespace velk::cli
