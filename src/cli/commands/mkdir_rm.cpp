// velk mkdir and velk rm: folders made and entries removed, every path
// checked by the FAT layer before its first write.
#include <string>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/fat_access.h"
#include "cli/format.h"
#include "cli/texts.h"

namespace velk::cli {

namespace {

// The PATH operands in code page 932; false after saying which has no such form.
bool VolumePaths(const Arguments& a, std::vector<std::string>* paths) {
  for (auto at = a.operands.begin() + 1; at != a.operands.end(); ++at) {
    std::string path;
    if (!VolumePathOf(*at, &path)) return false;
    paths->push_back(path);
  }
  return true;
}

}  // namespace

int Mkdir(const Arguments& a, Session& session) {
  std::vector<std::string> paths;
  if (!VolumePaths(a, &paths)) return kExitUsage;
  FatVolume fat;
  if (const int status = OpenFatVolume(a, session, true, &fat); status != kExitOk) return status;
  const fat::Error error = fat.volume->MakeDirectories(paths, StampOf(CurrentFiles().Now()));
  SayWriteNotes(a.operands[0], fat.volume->notes());
  return error ? FatFailed(a.operands[0], fat, error) : kExitOk;
}

int Rm(const Arguments& a, Session& session) {
  std::vector<std::string> paths;
  if (!VolumePaths(a, &paths)) return kExitUsage;
  FatVolume fat;
  if (const int status = OpenFatVolume(a, session, true, &fat); status != kExitOk) return status;
  fat::Error error = fat.volume->Remove(paths, a.recursive);
  SayWriteNotes(a.operands[0], fat.volume->notes());
  if (error.kind == fat::ErrorKind::IsADirectory && !a.recursive)
    error.message = Format(texts::kRmFolderHint, error.message.c_str());
  return error ? FatFailed(a.operands[0], fat, error) : kExitOk;
}

}  // namespace velk::cli
