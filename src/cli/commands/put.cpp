// velk put: host files and folders into the volume. Every source is listed,
// named and measured first; the FAT layer checks names, targets and room for
// all of it before its first write, and writes data, FATs, entries, then
// flushes once.
#include <memory>
#include <string>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/fat_access.h"
#include "cli/format.h"
#include "cli/progress.h"
#include "cli/terminal_text.h"
#include "cli/texts.h"
#include "fat/names.h"
#include "fat/volume.h"

namespace velk::cli {

namespace {

// The host files of a put, opened one at a time as the layer asks for
// their bytes, each read once from its start.
class Reader {
 public:
  // item: which of the put's files this is; each is opened at its first piece.
  bool Read(std::size_t item, const std::string& path, std::uint64_t size, std::uint8_t* out,
            std::uint32_t n) {
    Files& files = CurrentFiles();
    if (item != item_) {
      item_ = item;
      Files::InputOpen opened = Files::InputOpen::Failed;
      in_ = files.OpenInput(path, &opened, &error_);
      at_ = 0;
      if (in_ == nullptr) {
        if (opened == Files::InputOpen::NotRegular) error_ = texts::kInputNotRegular;
        return Failed(path, error_);
      }
      if (in_->Size() != size) return Failed(path, texts::kPutSourceChanged);
    }
    std::size_t got = 0;
    std::string error;
    if (in_ == nullptr || !in_->Read(out, n, at_, &got, &error))
      return Failed(path, Format(texts::kInputReadFailed, error.c_str()));
    if (got != n) return Failed(path, texts::kPutSourceChanged);
    at_ += n;
    if (at_ == size) in_.reset();
    done += n;
    if (progress != nullptr) progress->Update(done);
    return true;
  }

  // Progress over the bytes of all the sources, when shown.
  Progress* progress = nullptr;
  std::uint64_t done = 0;

  // The message of the failure, once a Read returned false.
  const std::string& failedPath() const { return failedPath_; }
  const std::string& failure() const { return error_; }

 private:
  bool Failed(const std::string& path, const std::string& why) {
    failedPath_ = path;
    error_ = why;
    in_.reset();
    return false;
  }

  std::size_t item_ = static_cast<std::size_t>(-1);
  std::unique_ptr<InputFile> in_;
  std::uint64_t at_ = 0;
  std::string failedPath_;
  std::string error_;
};

// The items of one host file or folder, stored as `path` in the volume;
// false after saying what is wrong (*status its exit code).
bool Collect(const std::string& host, HostKind kind, const std::string& path, Reader& reader,
             std::vector<fat::PutItem>* items, int* status) {
  Files& files = CurrentFiles();
  std::string error;
  LocalTime modified;
  if (!files.ModifiedTime(host, &modified, &error)) {
    Say(host, Format(texts::kPutSourceFailed, error.c_str()));
    *status = kExitTransfer;
    return false;
  }
  fat::PutItem item;
  item.path = path;
  item.stamp = StampOf(modified);
  if (kind == HostKind::File) {
    const std::optional<std::uint64_t> size = files.RegularFileSize(host);
    if (!size) {
      Say(host, texts::kInputNotRegular);
      *status = kExitUsage;
      return false;
    }
    item.size = *size;
    const std::uint64_t bytes = *size;
    const std::size_t index = items->size();
    item.source = [&reader, index, host, bytes](std::uint8_t* out, std::uint32_t n) {
      return reader.Read(index, host, bytes, out, n);
    };
    items->push_back(std::move(item));
    return true;
  }
  item.directory = true;
  items->push_back(std::move(item));
  std::vector<HostEntry> entries;
  if (!files.ListFolder(host, &entries, &error)) {
    Say(host, Format(texts::kPutSourceFailed, error.c_str()));
    *status = kExitTransfer;
    return false;
  }
  for (const HostEntry& e : entries) {
    const std::string inner = files.JoinPath(host, e.name);
    if (e.kind != HostKind::File && e.kind != HostKind::Folder) {
      Say(inner, texts::kPutNotFileOrFolder);
      *status = kExitUsage;
      return false;
    }
    const std::optional<std::string> name = files.NameToCp932(e.name);
    std::uint8_t stored[fat::kStoredNameBytes];
    if (!name) {
      Say(inner, texts::kPutNameNotCp932);
      *status = kExitUsage;
      return false;
    }
    if (const fat::Error bad = fat::MakeStoredName(*name, stored)) {
      Say(inner, Format(texts::kPutBadName, Cp932ToTerminal(bad.message).c_str()));
      *status = kExitUsage;
      return false;
    }
    if (!Collect(inner, e.kind, path + "/" + *name, reader, items, status)) return false;
  }
  return true;
}

}  // namespace

int Put(const Arguments& a, Session& session) {
  Files& files = CurrentFiles();
  const std::string& image = a.operands[0];
  const std::vector<std::string> sources(a.operands.begin() + 1, a.operands.end() - 1);
  std::string target;
  if (!VolumePathOf(a.operands.back(), &target)) return kExitUsage;

  // The sources as they are, before the image is opened.
  std::vector<HostKind> kinds;
  std::vector<std::string> names;
  for (const std::string& source : sources) {
    const HostKind kind = files.KindOf(source);
    if (kind == HostKind::None) {
      Say(source, texts::kPutNoSource);
      return kExitUsage;
    }
    if (kind != HostKind::File && kind != HostKind::Folder) {
      Say(source, texts::kPutNotFileOrFolder);
      return kExitUsage;
    }
    kinds.push_back(kind);
    const std::optional<std::string> name = files.NameToCp932(files.BaseName(source));
    if (!name) {
      Say(source, texts::kPutNameNotCp932);
      return kExitUsage;
    }
    names.push_back(*name);
  }

  FatVolume fat;
  if (const int status = OpenFatVolume(a, session, true, &fat); status != kExitOk) return status;
  fat::Volume& volume = *fat.volume;

  // Into the folder PATH under their own names, or one file under the name
  // PATH; a PATH that ends in a separator names a folder, never a file.
  fat::Entry there;
  const fat::Error found = volume.Find(target, &there);
  const bool intoFolder = !found && there.IsDirectory();
  const bool asName = sources.size() == 1 && kinds[0] == HostKind::File &&
                      !fat::EndsInSeparator(target) &&
                      (found.kind == fat::ErrorKind::NotFound || (!found && !intoFolder));
  if (!intoFolder && !asName) {
    // Several sources, or a folder, need a folder that is there.
    if (found.kind == fat::ErrorKind::NotFound && (sources.size() > 1 || kinds[0] == HostKind::Folder))
      return FatFailed(image, fat,
                       fat::Fail(found.kind, Format(texts::kPutNeedsFolder, found.message.c_str())));
    if (found) return FatFailed(image, fat, found);
    Say(image, Format(texts::kPutNotAFolder, Cp932ToTerminal(there.path).c_str()));
    return kExitUsage;
  }

  Reader reader;
  std::vector<fat::PutItem> items;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string path = target;
    if (intoFolder) {
      std::uint8_t stored[fat::kStoredNameBytes];
      if (const fat::Error bad = fat::MakeStoredName(names[i], stored)) {
        Say(sources[i], Format(texts::kPutBadName, Cp932ToTerminal(bad.message).c_str()));
        return kExitUsage;
      }
      path = (there.root ? std::string() : there.path) + "/" + names[i];
    }
    int status = kExitUsage;
    if (!Collect(sources[i], kinds[i], path, reader, &items, &status)) return status;
  }

  std::uint64_t total = 0;
  for (const fat::PutItem& item : items) total += item.size;
  Progress progress(texts::kVerbWriting, total);
  reader.progress = &progress;

  fat::PutOptions options;
  options.replace = a.force;
  fat::PlanCost cost;
  const fat::Error put = volume.Put(items, options, &cost);
  if (!put) progress.Finish(reader.done);
  SayWriteNotes(image, volume.notes());
  if (!put) return kExitOk;
  if (put.kind == fat::ErrorKind::Source) {
    Say(reader.failedPath(), reader.failure());
    return kExitTransfer;
  }
  if (put.kind == fat::ErrorKind::NoRoom && cost.bytesNeeded > cost.bytesFree) {
    Say(image, Format(texts::kPutNoRoom, static_cast<ull>(cost.bytesNeeded),
                      static_cast<ull>(cost.bytesFree)));
    return kExitUsage;
  }
  // An entry that is there already can be replaced; two sources of one name cannot.
  const std::string exists = ": exists";
  if (put.kind == fat::ErrorKind::Exists && !a.force && put.message.size() >= exists.size() &&
      put.message.compare(put.message.size() - exists.size(), exists.size(), exists) == 0)
    return FatFailed(image, fat, fat::Fail(put.kind, Format(texts::kPutExistsHint, put.message.c_str())));
  return FatFailed(image, fat, put);
}

}  // namespace velk::cli
