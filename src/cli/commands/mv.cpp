// velk mv: entries renamed or moved inside the volume. Every move is first
// run whole against a copy of the volume's changes in memory; only when all
// of them and their commit succeed there are they made on the image.
#include <string>
#include <utility>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/fat_access.h"
#include "cli/format.h"
#include "cli/terminal_text.h"
#include "cli/texts.h"
#include "fat/file_system.h"
#include "fat/overlay_storage.h"

namespace velk::cli {

namespace {

struct Move {
  std::string from, to;
  bool directory = false;
};

// A refusal of the layer, with the hint that --force would replace the file.
int Refused(const std::string& image, const FatVolume& fat, const Move& move, bool force, fat::Error error) {
  if (error.kind == fat::ErrorKind::Exists && !force && !move.directory)
    error.message = Format(texts::kPutExistsHint, error.message.c_str());
  return FatFailed(image, fat, error);
}

}  // namespace

int Mv(const Arguments& a, Session& session) {
  const std::string& image = a.operands[0];
  std::vector<std::string> sources;
  for (auto at = a.operands.begin() + 1; at + 1 != a.operands.end(); ++at) {
    std::string path;
    if (!VolumePathOf(*at, &path)) return kExitUsage;
    sources.push_back(path);
  }
  std::string target;
  if (!VolumePathOf(a.operands.back(), &target)) return kExitUsage;

  FatVolume fat;
  if (const int status = OpenFatFileSystem(a, session, &fat); status != kExitOk) return status;
  fat::FileSystem& fs = *fat.fs;

  // Into the folder PATH under their own names, or one entry to the name PATH.
  fat::NodeInfo there;
  const fat::Error found = fs.Stat(target, &there);
  if (found && found.kind != fat::ErrorKind::NotFound) return FatFailed(image, fat, found);
  const bool intoFolder = !found && there.directory;
  // A PATH that ends in a separator names a folder.
  const bool folderNamed = fat::EndsInSeparator(target);
  if (!intoFolder && (sources.size() > 1 || folderNamed)) {
    const char* why = sources.size() > 1 ? texts::kMvSeveral : texts::kMvFolderNamed;
    Say(image, found ? Format(texts::kMvNoFolder, Cp932ToTerminal(found.message).c_str(), why)
                     : Format(texts::kMvNotAFolder, Cp932ToTerminal(there.path).c_str(), why));
    return kExitUsage;
  }

  std::vector<Move> moves;
  for (const std::string& source : sources) {
    fat::NodeInfo info;
    if (const fat::Error e = fs.Stat(source, &info)) return FatFailed(image, fat, e);
    Move move{source, intoFolder ? target + "/" + info.name : target, info.directory};
    // A folder is never replaced, empty or not.
    fat::NodeInfo existing;
    if (!fs.Stat(move.to, &existing) && existing.id != info.id && existing.directory) {
      Say(image, Format(texts::kMvFolderKept, Cp932ToTerminal(existing.path).c_str()));
      return kExitUsage;
    }
    moves.push_back(std::move(move));
  }

  // The whole of it on the volume's bytes as the image holds them, its
  // writes kept in memory.
  {
    fat::OverlayStorage overlay(*fat.storage);
    fat::FileSystem::Options options;
    options.open.type = a.fatType;
    options.writable = true;
    std::unique_ptr<fat::FileSystem> trial;
    if (const fat::Error e = fat::FileSystem::Open(overlay, options, &trial)) return FatFailed(image, fat, e);
    for (const Move& move : moves)
      if (const fat::Error e = trial->Rename(move.from, move.to, a.force))
        return Refused(image, fat, move, a.force, e);
    if (const fat::Error e = trial->Commit()) return FatFailed(image, fat, e);
  }

  for (const Move& move : moves)
    if (const fat::Error e = fs.Rename(move.from, move.to, a.force)) return Refused(image, fat, move, a.force, e);
  const fat::Error committed = fs.Commit();
  SayWriteNotes(image, fs.notes());
  return committed ? FatFailed(image, fat, committed) : kExitOk;
}

}  // namespace velk::cli
