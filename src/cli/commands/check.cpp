// velk check: the volume judged by the MSX rules, one line a finding (or one
// JSON object), and with --repair what is safe mended and the volume judged
// again.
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
#include "fat/check.h"

namespace velk::cli {

namespace {

using Json = nlohmann::ordered_json;

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a value is added to Copies; the empty string answers for a value outside the four.
const char* CopiesName(fat::Copies copies) {
  switch (copies) {
    case fat::Copies::Single: return texts::kCopiesSingle;
    case fat::Copies::Equal: return texts::kCopiesEqual;
    case fat::Copies::Snapshot: return texts::kCopiesSnapshot;
    case fat::Copies::Differ: return texts::kCopiesDiffer;
  }
  return "";
}

// Keeps the report's order. Path and text are converted because dump in Check throws on bytes that
// are not valid UTF-8. With no findings the result is an empty array, not null.
Json FindingsJson(const fat::CheckReport& r) {
  Json list = Json::array();
  for (const fat::Finding& f : r.findings) {
    Json j;
    j["kind"] = f.kind;
    j["path"] = Cp932ToText(f.path);
    j["cluster"] = f.cluster;
    j["text"] = Cp932ToText(f.text);
    list.push_back(j);
  }
  return list;
}

// Json is the ordered kind, so the keys are printed in the order they are assigned here; moving a
// line changes the output.
Json ReportJson(const fat::CheckReport& r) {
  Json j;
  j["clean"] = r.Clean();
  if (r.bootHolds) {
    Json fat;
    fat["type"] = fat::TypeName(r.type.type);
    fat["rule"] = fat::RuleText(r.type.rule);
    fat["clusters"] = r.boot.clusters;
    fat["cluster_size"] = r.boot.ClusterBytes();
    fat["pc_type"] = fat::TypeName(r.pcType);
    j["fat"] = fat;
    j["fat_copies"] = CopiesName(r.copies);
    j["files"] = r.files;
    j["folders"] = r.folders;
  } else {
    // Without a usable boot sector "fat" is null and fat_copies, files and folders are left out;
    // "clean" and "findings" are there either way.
    j["fat"] = nullptr;
  }
  j["findings"] = FindingsJson(r);
  return j;
}

// Serves both the first report and the one after a repair, so it prints nothing about the volume
// itself.
void PrintFindings(const fat::CheckReport& r) {
  for (const fat::Finding& f : r.findings)
    Print(texts::kCheckFinding, f.kind, Cp932ToTerminal(f.path).c_str(), f.cluster,
          Cp932ToTerminal(f.text).c_str());
  if (r.Clean())
    Print("%s", texts::kCheckClean);
  else
    Print(texts::kCheckFindings, static_cast<ull>(r.findings.size()));
}

void PrintReport(const std::string& image, const fat::CheckReport& r) {
  if (r.bootHolds) {
    Print(texts::kCheckVolume, image.c_str(), fat::TypeName(r.type.type), fat::RuleText(r.type.rule),
          r.boot.clusters, r.boot.ClusterBytes());
    // Shown only where the two types disagree; the JSON form carries pc_type whenever the boot
    // sector holds.
    if (r.pcType != r.type.type) Print(texts::kCheckPcType, fat::TypeName(r.pcType));
    Print(texts::kCheckCopies, CopiesName(r.copies));
    if (r.copies == fat::Copies::Snapshot) Print("%s", texts::kCheckSnapshotNote);
    Print(texts::kCheckCounts, r.files, r.folders);
  }
  PrintFindings(r);
}

// What the repair did, one line a thing, for a terminal or as text for JSON.
std::vector<std::string> RepairTexts(const fat::RepairReport& done, bool terminal) {
  std::vector<std::string> lines;
  if (done.copiesMade) lines.push_back(texts::kRepairedCopies);
  if (done.dirtyCleared) lines.push_back(texts::kRepairedDirty);
  for (const fat::Mended& m : done.mended)
    lines.push_back(terminal ? Format(texts::kRepairedEntry, Cp932ToTerminal(m.path).c_str(),
                                      Cp932ToTerminal(m.text).c_str())
                             : Format(texts::kRepairedEntry, Cp932ToText(m.path).c_str(),
                                      Cp932ToText(m.text).c_str()));
  return lines;
}

}  // namespace

// Judges the volume, and with --repair lets RepairVolume work from that first report and then
// judges again. The exit code follows the last judgement: three findings of which two are mended
// leave one, so the result is still kExitImage.
int Check(const Arguments& a, Session& session) {
  const std::string& image = a.operands[0];
  DeviceHolder holder;
  Volume where;
  if (const int status = OpenVolume(a, session, &holder, &where); status != kExitOk) return status;
  ImageDevice* device = holder.device;
  // Refused before the lock and the first check, so a repair that cannot be written prints no
  // report.
  if (a.repair && device->readOnly != 0) {
    Say(image, Format(texts::kReadOnly, session.FirstBox().c_str()));
    return kExitImage;
  }
  if (a.repair) {
    // The lock comes before the first CheckVolume because the repair relies on that report, and
    // the volume must not change between the two. A plain check takes no lock here.
    if (const int status = LockVolume(image, device, where, true); status != kExitOk) return status;
  }
  // Only the part of the volume that the file holds is read.
  DeviceStorage storage(session, device, where.inFile);
  // Shared by the three calls below. A failure noted by the storage goes before the error's own
  // message, since it tells what the device said.
  auto failed = [&](const fat::Error& e) {
    if (e.kind == fat::ErrorKind::Fat32) {
      Say(image, texts::kFat32Volume);  // no damage: nothing to check or mend
      return kExitUsage;
    }
    Say(image, storage.failure().empty() ? e.message : storage.failure());
    return kExitTransfer;
  };
  fat::CheckReport report;
  // A true Error means the check could not be carried out; what is wrong with the volume comes
  // back as findings in the report.
  if (const fat::Error e = fat::CheckVolume(storage, a.fatType, &report)) return failed(e);

  fat::CheckReport after;
  std::vector<std::string> repairs;
  bool repaired = false;
  if (a.repair) {
    fat::RepairReport done;
    fat::RepairOptions options;
    options.freeLost = a.freeLost;
    options.stamp = StampOf(CurrentFiles().Now());
    if (const fat::Error e = fat::RepairVolume(storage, a.fatType, report, options, &done))
      return failed(e);
    repairs = RepairTexts(done, !a.json);
    // If nothing was written the first report still holds, and the second pass over the volume is
    // spared.
    repaired = done.Wrote();
    if (repaired)
      if (const fat::Error e = fat::CheckVolume(storage, a.fatType, &after)) return failed(e);
  }
  // Both sides are lvalues of one type, so this binds to the chosen report without a copy; after
  // is still empty when repaired is false.
  const fat::CheckReport& final = repaired ? after : report;

  if (a.json) {
    Json j = ReportJson(report);
    // The top level keeps the state before the repair. after_repair is present even if nothing was
    // written, and then repeats the first findings.
    if (a.repair) {
      j["repairs"] = repairs;
      Json left;
      left["clean"] = final.Clean();
      left["findings"] = FindingsJson(final);
      j["after_repair"] = left;
    }
    Print("%s\n", j.dump(2).c_str());
  } else {
    PrintReport(image, report);
    if (a.repair) {
      for (const std::string& line : repairs) Print(texts::kRepairedLine, line.c_str());
      if (repaired) {
        Print("%s", texts::kCheckAfterRepair);
        PrintFindings(final);
      } else if (!report.Clean()) {
        // Said only when there were findings and none led to a write; a clean volume has already
        // been reported as clean.
        Print("%s", texts::kRepairedNothing);
      }
    }
  }
  return final.Clean() ? kExitOk : kExitImage;
}

}  // namespace velk::cli
