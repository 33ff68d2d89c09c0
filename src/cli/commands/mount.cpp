// velk mount: the volume opened, locked and judged here, then served as a
// folder by the mount's front end (src/mount/) until it is unmounted.
#include <memory>
#include <optional>
#include <string>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/fat_access.h"
#include "cli/cp932.h"
#include "cli/format.h"
#include "cli/terminal_text.h"
#include "cli/texts.h"
#include "fat/check.h"
#include "fat/file_system.h"
#include "mount/mount.h"

namespace velk::cli {

namespace {

// Builds a mount request in stages, each of which can end the command: front end, options and
// mount point first, then the volume is opened, locked and checked, and last its file system is
// opened and passed to mount::Serve. Whether the mount is read-only is settled from the arguments,
// -o ro and the device before the lock is taken, because the lock, the damage rule and the
// writable flag all depend on it. The request points at locals of Mount, so serving has to happen
// inside that call.
struct MountOptions {
  bool readOnly = false;
  bool allowOther = false;
  bool allowRoot = false;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
};

// Decimal digits only: empty text, a sign or a space gives nullopt. Ten characters at most keep
// the sum at or below 9999999999, far from overflowing 64 bits before the range test. The largest
// id taken is 4294967294.
std::optional<std::uint32_t> Number(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFEull) return std::nullopt;  // -1 means "unchanged" to chown
  return static_cast<std::uint32_t>(value);
}

// -o's list; false after saying what it does not take.
bool ParseMountOptions(const std::string& list, MountOptions* out) {
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    // The last option has no comma after it. Without this clamp, at = end + 1 would wrap to 0 and
    // the loop would start over. For "ro,uid=5", end is 2 and then 8, and at becomes 3 and then 9,
    // which ends the loop.
    if (end == std::string::npos) end = list.size();
    const std::string option = list.substr(at, end - at);
    at = end + 1;
    // An empty list and stray commas, as in "ro,,uid=5", are accepted.
    if (option.empty()) continue;
    if (option == "ro") {
      out->readOnly = true;
    } else if (option == "allow_other") {
      out->allowOther = true;
    } else if (option == "allow_root") {
      out->allowRoot = true;
    } else if (option.rfind("uid=", 0) == 0 || option.rfind("gid=", 0) == 0) {
      // Both prefixes are four characters long, so one substr serves either and the first letter
      // picks the field. A repeated option replaces the earlier value.
      const std::optional<std::uint32_t> id = Number(option.substr(4));
      if (!id) {
        Say(texts::kMountCommand, Format(texts::kMountBadId, EscapeForTerminal(option).c_str()));
        return false;
      }
      (option[0] == 'u' ? out->uid : out->gid) = *id;
    } else {
      Say(texts::kMountCommand, Format(texts::kMountBadOption, EscapeForTerminal(option).c_str()));
      return false;
    }
  }
  return true;
}

// What stops a read-write mount: damage to a chain or a folder. Lost
// clusters and FAT copies that differ (the first holding) do not.
const fat::Finding* FirstDamage(const fat::CheckReport& report) {
  for (const fat::Finding& f : report.findings) {
    const std::string kind = f.kind;
    // Any kind not named here counts as damage, so a new kind of finding blocks writing until it
    // is listed. The result points into the report and is valid only as long as that is.
    if (kind != fat::finding::kLost && kind != fat::finding::kFatCopies) return &f;
  }
  return nullptr;
}

}  // namespace

int Mount(const Arguments& a, Session& session) {
  Files& files = CurrentFiles();
  const std::string& image = a.operands[0];
  const std::string& mountPoint = a.operands[1];
  if (const char* why = mount::Unavailable()) {
    Say(texts::kMountCommand, why);
    return kExitUsage;
  }
  MountOptions options;
  if (a.mountOptionsGiven && !ParseMountOptions(a.mountOptions, &options)) return kExitUsage;
  if (files.KindOf(mountPoint) != HostKind::Folder) {
    Say(EscapeForTerminal(mountPoint), texts::kMountPointNotFolder);
    return kExitUsage;
  }

  // Declared ahead of the storage and the file system, so that it is destroyed after them.
  DeviceHolder holder;
  Volume where;
  if (const int status = OpenVolume(a, session, &holder, &where); status != kExitOk) return status;
  ImageDevice* device = holder.device;
  bool readOnly = a.readOnly || options.readOnly;
  // An image that opened read-only turns the mount read-only with a notice, where OpenFatVolume
  // refuses the command. This must come before LockVolume, which is told whether the mount will
  // write.
  if (!readOnly && device->readOnly != 0) {
    Say(image, Format(texts::kMountReadOnlyImage, session.FirstBox().c_str()));
    readOnly = true;
  }
  if (const int status = LockVolume(image, device, where, !readOnly); status != kExitOk)
    return status;

  // Only the part of the volume that the file holds is read or written.
  DeviceStorage storage(session, device, where.inFile);
  fat::CheckReport report;
  // An error here means the check could not be completed; damage it found is in the report
  // instead. The device's own words are preferred when the storage has kept some.
  if (const fat::Error e = fat::CheckVolume(storage, a.fatType, &report)) {
    Say(image, storage.failure().empty() ? e.message : storage.failure());
    return kExitTransfer;
  }
  // Stops a read-only mount too, unlike the damage handled below.
  if (!report.bootHolds) {
    const std::string text = report.findings.empty() ? "" : report.findings.front().text;
    Say(image, Format(texts::kDamaged, Cp932ToTerminal(text).c_str()));
    return kExitImage;
  }
  // Damage ends a read-write mount, while a read-only one goes on after naming the first finding.
  if (const fat::Finding* damage = FirstDamage(report)) {
    const std::string what = Cp932ToTerminal(Format(texts::kMountFinding, damage->path.c_str(),
                                                    damage->text.c_str()));
    if (!readOnly) {
      Say(image, Format(texts::kMountDamaged, what.c_str()));
      return kExitImage;
    }
    Say(image, Format(texts::kMountDamagedReadOnly, what.c_str()));
  }
  if (!report.lost.empty())
    Say(image, Format(texts::kMountLost, static_cast<unsigned>(report.lost.size())));
  // Said only when the mount may write, since a read-only one leaves the copies as they are.
  if (!readOnly && (report.copies == fat::Copies::Differ || report.copies == fat::Copies::Snapshot))
    Say(image, texts::kMountCopies);

  fat::FileSystem::Options fsOptions;
  fsOptions.open.type = a.fatType;
  fsOptions.writable = !readOnly;
  // Asks the clock at each call, so stamps follow the time during the mount and not the time it
  // began.
  fsOptions.now = [&files] { return StampOf(files.Now()); };
  std::unique_ptr<fat::FileSystem> fs;
  if (const fat::Error e = fat::FileSystem::Open(storage, fsOptions, &fs)) {
    // The same preference for the device's words as in FatFailed, which needs a FatVolume that
    // this command does not have.
    if (e.kind == fat::ErrorKind::Transfer && !storage.failure().empty())
      Say(image, storage.failure());
    else
      Say(image, Cp932ToTerminal(e.message));
    return ExitCodeOf(e.kind);
  }

  mount::Request request;
  request.image = image;
  request.mountPoint = mountPoint;
  request.foreground = a.foreground;
  request.readOnly = readOnly;
  request.allowOther = options.allowOther;
  request.allowRoot = options.allowRoot;
  request.uid = options.uid;
  request.gid = options.gid;
  request.fs = fs.get();
  request.names.toUtf8 = [](const std::string& text) { return Cp932ToUtf8(text); };
  request.names.toCp932 = [&files](const std::string& text) { return files.NameToCp932(text); };
  // Holds a reference to where and the bare device pointer, so it can be called only until Mount
  // returns.
  request.serving = [&files, device, &where](std::string* error) {
    return files.NameLockHolder(device->file, where.offset, error);
  };
  request.say = [&files](const std::string& text) {
    files.WriteText(Stream::Err, std::string(texts::kProgram) + ": " + text + "\n");
  };
  return mount::Serve(request);
}

}  // namespace velk::cli
