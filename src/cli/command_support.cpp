// What the commands share: messages, the opened volume and block reads.
#include "cli/command_support.h"

#include <cstdarg>
#include <cstdio>

#include "cli/commands.h"
#include "cli/format.h"
#include "cli/progress.h"
#include "cli/reasons.h"
#include "cli/texts.h"
#include "platform/platform.h"

namespace velk::cli {

namespace {

// Joins the two 32-bit halves of the size: high 1 with low 0 is 4294967296 bytes.
std::uint64_t FileSizeOf(ImageDevice* device) {
  std::uint32_t high = 0;
  const std::uint32_t low = platform::GetFileSize(device->file, &high);
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Null selects the system's files. Only FilesInUse changes it.
Files* currentFiles = nullptr;

}  // namespace

Files& CurrentFiles() { return currentFiles != nullptr ? *currentFiles : SystemFiles(); }

// Remembers the previous choice so that uses can nest; they must end in reverse order. Only the
// address of files is kept, so the object must outlive this one.
FilesInUse::FilesInUse(Files& files) : previous_(currentFiles) { currentFiles = &files; }
FilesInUse::~FilesInUse() { currentFiles = previous_; }

void Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char small[256];
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string text;
  // The terminating zero needs a place too: 255 characters fit the small buffer, 256 take the
  // second pass.
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(length));
  } else if (length > 0) {
    // One byte more for the terminating zero, cut off again below. A negative length, a formatting
    // error, leaves the text empty.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  CurrentFiles().WriteText(Stream::Out, text);
}

void Say(const std::string& subject, const std::string& text) {
  Progress::BreakLine();
  CurrentFiles().WriteText(Stream::Err,
                           std::string(texts::kProgram) + ": " + subject + ": " + text + "\n");
}

std::string LastBox(const Session& session) {
  // The fallback text is needed because back() on an empty list is undefined.
  return session.Boxes().empty() ? std::string(texts::kNoBox) : session.Boxes().back();
}

// Force helps only against an existing regular file. A folder, something that is not a regular
// file, and the image itself are refused even with it.
bool MayWriteOutput(Files& files, const std::string& output, const std::string& image, bool force) {
  switch (files.Inspect(output, image)) {
    case Files::Existing::Folder: Say(output, texts::kOutputIsFolder); return false;
    case Files::Existing::NotRegular: Say(output, texts::kOutputNotRegular); return false;
    case Files::Existing::IsImage: Say(output, texts::kOutputIsImage); return false;
    case Files::Existing::Regular:
      if (!force) {
        Say(output, texts::kOutputExists);
        return false;
      }
      return true;
    case Files::Existing::None: return true;
  }
  return true;
}

int Refused(const std::string& image, const Session& session) {
  const Refusal& why = session.why;
  if (why.kind == RefusalKind::SystemError) {
    // The box is the system's text, which the reason already carries.
    if (why.step == OpenStep::OpenFile && CurrentFiles().IsFolder(image))
      Say(image, texts::kImageIsFolder);
    else
      Say(image, ExplainRefusal(why));
  } else if (!CurrentFiles().MayHoldImage(image)) {
    // A pipe or a character device reads as a file of 0 bytes: say what it is.
    Say(image, texts::kImageNotFileOrDisk);
  } else {
    Say(image, Format(texts::kRefused, session.FirstBox().c_str(),
                      ExplainRefusal(why, session.floppy).c_str()));
  }
  return kExitImage;
}

std::string RefusalReason(const std::string& image, const Session& session) {
  const Refusal& why = session.why;
  if (why.kind != RefusalKind::SystemError && !CurrentFiles().MayHoldImage(image))
    return texts::kImageNotFileOrDisk;
  return ExplainRefusal(why, session.floppy);
}

Volume VolumeOf(const Session& session, ImageDevice* device) {
  Volume v;
  v.offset = static_cast<std::uint64_t>(device->baseOffset);
  if (device->layout == DiskLayout::Volume) {
    // A plain volume is as large as its boot sector (or media byte) says.
    v.fileSize = FileSizeOf(device);
    v.size = session.plain.size;
  } else if (device->selectedPartition < 0) {
    // A ROM-size volume runs to the end of the file.
    v.fileSize = FileSizeOf(device);
    v.size = v.fileSize > v.offset ? v.fileSize - v.offset : 0;
  } else {
    v.fileSize = static_cast<std::uint64_t>(device->fileSize);
    v.size = static_cast<std::uint64_t>(
                 device->partitions[device->selectedPartition].sectorCount) *
             kSectorSize;
  }
  const std::uint64_t left = v.fileSize > v.offset ? v.fileSize - v.offset : 0;
  v.inFile = v.size < left ? v.size : left;
  return v;
}

int OpenVolume(const Arguments& a, Session& session, DeviceHolder* holder, Volume* volume) {
  const std::string& image = a.operands[0];
  ImageDevice* device = session.Open(image, false, Row{a.partitionGiven, a.partition});
  if (device == nullptr) {
    const int count = session.snapshot.partitionCount;
    switch (session.choice) {
      case Choice::NoPartitions:
        Say(image, texts::kNoPartitions);
        return kExitImage;
      case Choice::NeedRow:
        Say(image, Format(texts::kChoosePartition, count, count - 1));
        return kExitUsage;
      case Choice::OutOfRange:
        Say(image, Format(texts::kPartitionRange, a.partition, count - 1));
        return kExitUsage;
      default:
        return Refused(image, session);
    }
  }
  holder->device = device;
  if (device->selectedPartition < 0 && a.partitionGiven) {
    Say(image, device->layout == DiskLayout::Volume ? texts::kVolumeNoPartitions
                                                    : texts::kRomNoPartitions);
    return kExitUsage;
  }
  *volume = VolumeOf(session, device);
  return kExitOk;
}

int LockVolume(const std::string& image, ImageDevice* device, const Volume& where, bool write) {
  std::int64_t holder = 0;
  std::string error;
  const Files::Lock lock =
      CurrentFiles().LockVolume(device->file, where.offset, where.size, write, &holder, &error);
  if (lock == Files::Lock::Taken) return kExitOk;
  const std::string which =
      device->selectedPartition >= 0
          ? Format(texts::kLockedPartition, static_cast<unsigned>(device->selectedPartition))
          : std::string(texts::kLockedVolume);
  if (lock == Files::Lock::Failed)
    Say(image, Format(texts::kLockFailed, which.c_str(), error.c_str()));
  else if (holder != 0)
    Say(image, Format(texts::kMountedBy, which.c_str(), static_cast<long long>(holder)));
  else
    Say(image, Format(texts::kInUse, which.c_str()));
  return kExitUsage;
}

bool ReadVolume(Session& session, ImageDevice* device, const std::string& image, std::uint64_t at,
                void* buffer, std::uint32_t length) {
  // Clears older boxes so that LastBox below can only quote one from this read.
  session.ClearBoxes();
  if (device->ReadBytes(Low(at), High(at), buffer, length)) return true;
  Say(image, Format(texts::kReadFailed, static_cast<ull>(at), LastBox(session).c_str()));
  return false;
}

std::uint32_t BlockAt(std::uint64_t done, std::uint64_t total, std::uint32_t block) {
  // Needs done to be no greater than total, or the subtraction wraps. For total 10000 and block
  // 4096 the lengths are 4096, 4096 and 1808, then 0 at the end.
  const std::uint64_t left = total - done;
  return left < block ? static_cast<std::uint32_t>(left) : block;
}


}  // namespace velk::cli
