// velk get: files and folders out of the volume into a host folder, a host
// file or standard output. Every name is checked and every existing host
// file weighed before the first file is written; each file goes through a
// temporary file beside its name, and nothing is made outside DEST. Into a
// folder, a damaged entry is named and passed by, and every readable file
// copied (exit code 1).
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/cp932.h"
#include "cli/fat_access.h"
#include "cli/format.h"
#include "cli/progress.h"
#include "cli/terminal_text.h"
#include "cli/texts.h"
#include "fat/directory.h"

namespace velk::cli {

namespace {

// One entry to copy and the host names from DEST down to it.
struct GetItem {
  fat::Entry entry;
  std::vector<std::string> parts;  // UTF-8, one host name each; the last is the entry's
};

std::string Joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += (i == 0 ? "" : "/") + parts[i];
  return path;
}

// The host path of parts[0..count) under DEST for a message: the names from
// the volume made safe for a terminal, joined as the system joins them.
std::string Shown(const std::string& dest, const std::vector<std::string>& parts,
                  std::size_t count) {
  std::string path = dest;
  for (std::size_t i = 0; i < count; ++i)
    path = CurrentFiles().JoinPath(path, EscapeForTerminal(parts[i]));
  return path;
}

// The host name of one stored name, or nullptr with *why; never one that
// could leave the folder it is made in.
bool HostName(Files& files, const std::string& cp932, std::string* name, std::string* why) {
  bool exact = false;
  *name = Cp932ToText(cp932, &exact);
  if (!exact) {
    *why = texts::kHostNameUndecodable;
  } else if (name->empty() || *name == "." || *name == "..") {
    *why = texts::kHostNameDots;
  } else if (name->find_first_of(std::string("/\\\0", 3)) != std::string::npos) {
    *why = texts::kHostNameSeparator;
  } else if (const char* problem = files.HostNameProblem(*name)) {
    *why = problem;
  } else {
    return true;
  }
  return false;
}

// The host folders made or opened under DEST, by their path below it.
class Folders {
 public:
  explicit Folders(std::unique_ptr<HostFolder> dest) { open_[""] = std::move(dest); }

  // The folder of parts[0..count), made where missing; nullptr after saying why.
  HostFolder* Reach(const std::string& dest, const std::vector<std::string>& parts,
                    std::size_t count, bool create) {
    const std::string key = Joined(parts, count);
    if (auto found = open_.find(key); found != open_.end()) return found->second.get();
    // Looked for before and missing: nothing below it is looked for again.
    if (!create && absent_.count(key) != 0) return nullptr;
    HostFolder* parent = Reach(dest, parts, count - 1, create);
    if (parent == nullptr) return nullptr;
    const std::string& name = parts[count - 1];
    std::string error;
    std::unique_ptr<HostFolder> folder;
    const std::string shown = Shown(dest, parts, count);
    bool made = false;
    switch (parent->Inspect(name)) {
      case HostKind::None:
        if (!create) {
          absent_.insert(key);
          return nullptr;
        }
        folder = parent->MakeFolder(name, &error);
        made = true;
        break;
      case HostKind::Folder: folder = parent->OpenFolder(name, &error); break;
      default:
        Say(shown, texts::kGetNotAFolder);
        failed_ = kExitUsage;
        return nullptr;
    }
    if (folder == nullptr) {
      Say(shown, Format(made ? texts::kGetFolderFailed : texts::kGetFolderOpenFailed,
                        error.c_str()));
      failed_ = kExitTransfer;
      return nullptr;
    }
    HostFolder* kept = folder.get();
    open_[key] = std::move(folder);
    if (made) made_.insert(key);
    return kept;
  }

  // The folder of parts[0..count) when this get made it, else nullptr.
  HostFolder* Made(const std::vector<std::string>& parts, std::size_t count) {
    const std::string key = Joined(parts, count);
    return made_.count(key) != 0 ? open_[key].get() : nullptr;
  }

  // Every folder opened to stable storage, with the names made in it; false
  // after saying which failed.
  bool FlushAll(const std::string& dest) {
    for (auto& [key, folder] : open_) {
      std::string error;
      if (!folder->Flush(&error)) {
        Say(key.empty() ? dest : CurrentFiles().JoinPath(dest, EscapeForTerminal(key)),
            Format(texts::kOutputWriteFailed, error.c_str()));
        return false;
      }
    }
    return true;
  }

  // Set when Reach failed after saying why; 0 when it only found nothing.
  int failed_ = 0;

 private:
  std::map<std::string, std::unique_ptr<HostFolder>> open_;
  std::set<std::string> made_;
  std::set<std::string> absent_;  // folders found missing while nothing is made
};

// A damaged entry, named on standard error and passed by.
void Skipped(const std::string& image, const std::string& text, std::uint32_t* skipped) {
  Say(image, Format(texts::kGetSkipped, Cp932ToTerminal(text).c_str()));
  ++*skipped;
}

// What CopyOut returns for a damaged file it passed by (with skipped given).
constexpr int kSkipped = -1;

// A file's bytes into out; exit code after the message. With skipped, a
// damaged file is named and passed by (kSkipped) rather than the end.
int CopyOut(const std::string& image, FatVolume& fat, const fat::Entry& entry, OutputFile& out,
            const std::string& outName, Progress& progress, std::uint64_t* done,
            std::uint32_t* skipped = nullptr) {
  std::string error;
  const fat::Error read = fat.volume->ReadFile(entry, [&](const std::uint8_t* data, std::uint32_t n) {
    if (!out.Write(data, n, &error)) return false;
    *done += n;
    progress.Update(*done);
    return true;
  });
  if (read.kind == fat::ErrorKind::Sink) {
    Say(outName, Format(texts::kOutputWriteFailed, error.c_str()));
    return kExitTransfer;
  }
  if (read.kind == fat::ErrorKind::Damaged && skipped != nullptr) {
    Skipped(image, read.message, skipped);
    return kSkipped;
  }
  if (read) return FatFailed(image, fat, read);
  if (!out.SetModified(HostTimeOf(entry.modified), &error)) {
    Say(outName, Format(texts::kGetTimeFailed, error.c_str()));
    return kExitTransfer;
  }
  bool flushFailed = false;
  switch (out.Finish(&error, &flushFailed)) {
    case OutputFile::Commit::Done: return kExitOk;
    case OutputFile::Commit::Appeared: Say(outName, texts::kGetAppeared); return kExitUsage;
    case OutputFile::Commit::Failed:
      Say(outName, Format(flushFailed ? texts::kOutputWriteFailed : texts::kOutputRenameFailed,
                          error.c_str()));
      return kExitTransfer;
  }
  return kExitTransfer;
}

}  // namespace

int Get(const Arguments& a, Session& session) {
  Files& files = CurrentFiles();
  const std::string& image = a.operands[0];
  const std::string& dest = a.operands.back();
  std::vector<std::string> paths;
  for (auto at = a.operands.begin() + 1; at + 1 != a.operands.end(); ++at) {
    std::string path;
    if (!VolumePathOf(*at, &path)) return kExitUsage;
    paths.push_back(path);
  }
  const bool toStdout = dest == "-";

  if (toStdout && paths.size() != 1) {
    Say(texts::kStdout, texts::kGetStdoutOneFile);
    return kExitUsage;
  }
  // A file's raw bytes would reach a terminal: refused, as extract does.
  if (toStdout && files.IsTerminal(Stream::Out)) {
    Say(texts::kStdout, texts::kGetStdoutIsTerminal);
    return kExitUsage;
  }

  FatVolume fat;
  if (const int status = OpenFatVolume(a, session, false, &fat); status != kExitOk) return status;
  fat::Volume& volume = *fat.volume;

  // Every entry to copy, with its chain checked, and its host names.
  std::vector<GetItem> items;
  std::uint32_t skipped = 0;  // damaged entries named and passed by
  bool onlyOneFile = paths.size() == 1;
  for (const std::string& path : paths) {
    fat::Entry top;
    if (const fat::Error error = volume.Find(path, &top)) return FatFailed(image, fat, error);
    std::vector<std::string> above;  // the folder's own name, but none for the root
    if (!top.root) above.push_back(top.name);
    if (!top.IsDirectory()) {
      items.push_back(GetItem{top, above});  // its chain is checked as it is read
      continue;
    }
    onlyOneFile = false;
    if (toStdout) {
      Say(image, Format(texts::kGetStdoutFolder, Cp932ToTerminal(top.path).c_str()));
      return kExitUsage;
    }
    if (!top.root) items.push_back(GetItem{top, above});
    // The names from the folder down, by depth (the walk goes parents first);
    // never split out of a path, whose parts a stored name could fake.
    // A damaged entry is named and passed by; the walk goes on past it.
    std::vector<std::string> below;
    fat::WalkOptions options;
    options.fault = [&](const fat::WalkFault& fault) {
      Skipped(image, fault.text, &skipped);
      return true;
    };
    const fat::Error walked = volume.Walk(
        top,
        [&](const fat::WalkStep& step) {
          below.resize(static_cast<std::size_t>(step.depth));
          below.push_back(step.entry.name);
          std::vector<std::string> parts = above;
          parts.insert(parts.end(), below.begin(), below.end());
          items.push_back(GetItem{step.entry, std::move(parts)});
          return true;
        },
        options);
    if (walked) return FatFailed(image, fat, walked);
  }

  // Progress over the bytes of all the files, as extract shows it.
  std::uint64_t total = 0;
  for (const GetItem& item : items)
    if (!item.entry.IsDirectory()) total += item.entry.size;
  Progress progress(texts::kVerbCopying, total);
  std::uint64_t done = 0;

  if (toStdout) {
    const std::unique_ptr<OutputFile> out = files.StandardOutput();
    return CopyOut(image, fat, items[0].entry, *out, texts::kStdout, progress, &done);
  }

  const HostKind destKind = files.KindOf(dest);
  if (destKind != HostKind::Folder) {
    // A DEST that ends in a separator names a folder, as several PATHs need one.
    if (!onlyOneFile || files.EndsInSeparator(dest)) {
      Say(dest, destKind == HostKind::None ? texts::kGetNoFolder : texts::kGetNotAFolder);
      return kExitUsage;
    }
    // One file, under the name DEST, as extract writes OUTPUT.
    if (!MayWriteOutput(files, dest, image, a.force)) return kExitUsage;
    std::string error;
    const std::unique_ptr<OutputFile> out = files.CreateOutput(dest, a.force, &error);
    if (out == nullptr) {
      Say(dest, Format(texts::kOutputCreateFailed, error.c_str()));
      return kExitTransfer;
    }
    const int status = CopyOut(image, fat, items[0].entry, *out, dest, progress, &done);
    if (status == kExitOk) progress.Finish(done);
    return status;
  }

  // Names the host could not hold, or that would leave DEST: only names
  // made in DEST count (standard output and a file DEST take none).
  std::set<std::string> planned;
  for (GetItem& item : items) {
    for (std::string& part : item.parts) {
      std::string name, why;
      if (!HostName(files, part, &name, &why)) {
        Say(image, Format(texts::kGetBadHostName, Cp932ToTerminal(item.entry.path).c_str(),
                          why.c_str()));
        return kExitUsage;
      }
      part = name;
    }
    if (!planned.insert(Joined(item.parts, item.parts.size())).second) {
      Say(image, Format(texts::kGetTwice, Cp932ToTerminal(item.entry.path).c_str()));
      return kExitUsage;
    }
  }

  std::string error;
  std::unique_ptr<HostFolder> destFolder = files.OpenHostFolder(dest, &error);
  if (destFolder == nullptr) {
    Say(dest, Format(texts::kGetFolderOpenFailed, error.c_str()));
    return kExitTransfer;
  }
  Folders folders(std::move(destFolder));
  const Handle imageFile = fat.holder.device->file;

  // What lies in DEST already, before anything is written: a folder where a
  // folder goes is used; an existing file is replaced only with --force.
  for (const GetItem& item : items) {
    const std::size_t n = item.parts.size();
    HostFolder* parent = folders.Reach(dest, item.parts, n - 1, false);
    if (folders.failed_ != 0) return folders.failed_;
    if (parent == nullptr) continue;  // a folder still to be made: nothing is in it
    const std::string shown = Shown(dest, item.parts, n);
    const HostKind there = parent->Inspect(item.parts.back());
    if (item.entry.IsDirectory()) {
      if (there != HostKind::None && there != HostKind::Folder) {
        Say(shown, texts::kGetNotAFolder);
        return kExitUsage;
      }
    } else if (there == HostKind::Folder || there == HostKind::Other) {
      Say(shown, texts::kOutputNotRegular);
      return kExitUsage;
    } else if (there != HostKind::None && parent->IsFileOf(item.parts.back(), imageFile)) {
      Say(shown, texts::kOutputIsImage);
      return kExitUsage;
    } else if (there != HostKind::None && !a.force) {
      Say(shown, texts::kOutputExists);
      return kExitUsage;
    }
  }

  // The files are written into a batch, which makes them durable together
  // and only then gives each its name; its files wait in waiting, by index.
  const std::unique_ptr<OutputBatch> batch = files.NewBatch();
  std::vector<const GetItem*> waiting;
  const auto commit = [&]() {
    std::size_t failed = 0;
    bool flushFailed = false;
    const OutputFile::Commit result = batch->Commit(&failed, &error, &flushFailed);
    if (result == OutputFile::Commit::Done) {
      waiting.clear();
      return kExitOk;
    }
    const GetItem& item = *waiting[failed < waiting.size() ? failed : 0];
    const std::string shown = Shown(dest, item.parts, item.parts.size());
    if (result == OutputFile::Commit::Appeared) {
      Say(shown, texts::kGetAppeared);
      return kExitUsage;
    }
    Say(shown, Format(flushFailed ? texts::kOutputWriteFailed : texts::kOutputRenameFailed,
                      error.c_str()));
    return kExitTransfer;
  };
  for (const GetItem& item : items) {
    const std::size_t n = item.parts.size();
    const bool folder = item.entry.IsDirectory();
    HostFolder* parent = folders.Reach(dest, item.parts, folder ? n : n - 1, true);
    if (parent == nullptr) return folders.failed_ != 0 ? folders.failed_ : kExitTransfer;
    if (folder) continue;
    if (batch->Full())
      if (const int status = commit(); status != kExitOk) return status;
    const std::string shown = Shown(dest, item.parts, n);
    int status = kExitOk;
    if (std::unique_ptr<OutputFile> out = batch->Add(*parent, item.parts.back(), a.force, &error)) {
      status = CopyOut(image, fat, item.entry, *out, shown, progress, &done, &skipped);
      if (status == kSkipped) continue;  // its output went with it
    } else {
      Say(shown, Format(texts::kOutputCreateFailed, error.c_str()));
      status = kExitTransfer;
    }
    // The file that failed is gone with its output; those finished before
    // it keep their names, as when each is committed by itself.
    if (status != kExitOk) {
      commit();
      return status;
    }
    waiting.push_back(&item);
  }
  if (const int status = commit(); status != kExitOk) return status;
  progress.Finish(done);
  if (!folders.FlushAll(dest)) return kExitTransfer;
  if (skipped > 0) Say(image, Format(texts::kGetSkippedCount, skipped));
  // The folders this get made take their entries' time stamps once nothing
  // more is made in them, the deepest first.
  for (auto at = items.rbegin(); at != items.rend(); ++at) {
    if (!at->entry.IsDirectory()) continue;
    HostFolder* folder = folders.Made(at->parts, at->parts.size());
    if (folder == nullptr) continue;
    if (!folder->SetModified(HostTimeOf(at->entry.modified), &error)) {
      Say(Shown(dest, at->parts, at->parts.size()), Format(texts::kGetTimeFailed, error.c_str()));
      return kExitTransfer;
    }
  }
  return skipped > 0 ? kExitImage : kExitOk;
}

}  // namespace velk::cli
