// The FAT layer over the opened device, and its errors as the tool's.
#include "cli/fat_access.h"

#include "cli/commands.h"
#include "cli/format.h"
#include "cli/terminal_text.h"
#include "cli/texts.h"
#include "fat/boot_sector.h"
#include "fat/directory.h"

namespace velk::cli {

namespace {

// Joins the FAT layer to an opened device. DeviceStorage splits the layer's byte ranges into
// device requests and keeps the text of a failed one; the open functions fill a FatVolume with
// device, storage and volume or file system; FatFailed turns an error into a message and an exit
// code, preferring the kept device text for failed transfers. The storage has to be in place
// before a volume or file system is opened on it, and has to outlast both.
constexpr std::uint32_t kReadBlock = 1u << 20;
// 15 pages: below the 65,535 bytes up to which the device writes in one request.
constexpr std::uint32_t kWriteBlock = 61440;

}  // namespace

DeviceStorage::DeviceStorage(Session& session, ImageDevice* device, std::uint64_t size)
    : session_(session), device_(device), size_(size) {
  // Set only for a plain volume whose layout was taken from its media byte. Read and Write take a
  // non-zero media_ as the sign that the BPB is supplied here and does not come from the image.
  if (device->layout == DiskLayout::Volume && session.plain.from == LayoutFrom::Media)
    media_ = session.plain.media;
}

bool DeviceStorage::Read(std::uint64_t at, void* out, std::uint32_t n) {
  auto* to = static_cast<std::uint8_t*>(out);
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t piece = BlockAt(done, n, kReadBlock);
    const std::uint64_t from = at + done;
    // Cleared before each request, so that the box quoted after a failure belongs to this piece.
    // Pieces read earlier are already in the caller's buffer by then.
    session_.ClearBoxes();
    if (!device_->ReadBytes(Low(from), High(from), to + done, piece)) {
      failure_ = Format(texts::kReadFailed, static_cast<ull>(from), LastBox(session_).c_str());
      return false;
    }
    done += piece;
  }
  if (media_ != 0 && at < fat::kSectorBytes) {
    // The BPB area as the media byte lays the volume out.
    std::uint8_t boot[fat::kSectorBytes] = {};
    fat::WriteMediaBpb(media_, boot);
    const std::uint64_t end = at + n;
    // Copies only the overlap of the BPB area and the range read, which may begin inside the area
    // or end before it. i is an offset in the volume, so i - at is its place in the caller's
    // buffer.
    for (std::uint64_t i = at < fat::kBpbAreaStart ? fat::kBpbAreaStart : at;
         i < fat::kBpbAreaEnd && i < end; ++i)
      to[i - at] = boot[i];
  }
  return true;
}

bool DeviceStorage::Write(std::uint64_t at, const void* data, std::uint32_t n) {
  const auto* from = static_cast<const std::uint8_t*>(data);
  // Read shows a supplied BPB in this sector, so a sector read, changed and written back would put
  // those bytes on the image. The whole write is refused before its first byte, even if it runs on
  // past the sector; an empty write passes.
  if (media_ != 0 && at < fat::kSectorBytes && n > 0) {
    failure_ = texts::kBootSectorKept;
    return false;
  }
  for (std::uint32_t done = 0; done < n;) {
    // A write of 100000 bytes goes out as 61440 and then 38560. If the second fails, the first has
    // already been made.
    const std::uint32_t piece = BlockAt(done, n, kWriteBlock);
    const std::uint64_t to = at + done;
    session_.ClearBoxes();
    if (!device_->WriteBytes(Low(to), High(to), from + done, piece)) {
      failure_ = Format(texts::kWriteFailed, static_cast<ull>(to), LastBox(session_).c_str());
      return false;
    }
    done += piece;
  }
  return true;
}

bool DeviceStorage::Flush() {
  std::string error;
  if (CurrentFiles().FlushImage(device_->file, &error)) return true;
  failure_ = Format(texts::kFlushFailed, error.c_str());
  return false;
}

int OpenFatVolume(const Arguments& a, Session& session, bool forWriting, FatVolume* out) {
  const std::string& image = a.operands[0];
  if (const int status = OpenVolume(a, session, &out->holder, &out->where); status != kExitOk)
    return status;
  ImageDevice* device = out->holder.device;
  // Tested before the lock is requested, so a read-only image is refused without one.
  if (forWriting && device->readOnly != 0) {
    Say(image, Format(texts::kReadOnly, session.FirstBox().c_str()));
    return kExitImage;
  }
  if (forWriting) {
    if (const int status = LockVolume(image, device, out->where, true); status != kExitOk)
      return status;
  }
  // Only the part of the volume that the file holds: nothing is read or
  // written past the image's end.
  out->storage = std::make_unique<DeviceStorage>(session, device, out->where.inFile);
  fat::OpenOptions options;
  options.type = a.fatType;
  // The storage stays in *out when this fails, because FatFailed takes the device's message from
  // it.
  const fat::Error error = fat::Volume::Open(*out->storage, options, &out->volume);
  if (error) return FatFailed(image, *out, error);
  return kExitOk;
}

int OpenFatFileSystem(const Arguments& a, Session& session, FatVolume* out) {
  // Opened for writing as the other commands open it, then as a file system.
  if (const int status = OpenFatVolume(a, session, true, out); status != kExitOk) return status;
  // Dropped before the file system is opened on the same storage, so the two never work on it side
  // by side. The device, lock and storage carry over; afterwards callers use fs, and volume is
  // null.
  out->volume.reset();
  fat::FileSystem::Options options;
  options.open.type = a.fatType;
  options.writable = true;
  const fat::Error error = fat::FileSystem::Open(*out->storage, options, &out->fs);
  if (error) return FatFailed(a.operands[0], *out, error);
  return kExitOk;
}

// On failure the message has been said and *cp932 is untouched, so callers only return their exit
// code.
bool VolumePathOf(const std::string& path, std::string* cp932) {
  if (const std::optional<std::string> converted = CurrentFiles().NameToCp932(path)) {
    *cp932 = *converted;
    return true;
  }
  Say(EscapeForTerminal(path), texts::kNotCp932);
  return false;
}

// Damage is the image's exit code, failed reading or writing of bytes on either side is the
// transfer code, and refusals count as usage. There is no default label, so a compiler that warns
// about unhandled enumerators can point out a new kind.
int ExitCodeOf(fat::ErrorKind kind) {
  switch (kind) {
    case fat::ErrorKind::None: return kExitOk;
    case fat::ErrorKind::Damaged: return kExitImage;
    case fat::ErrorKind::Transfer:
    case fat::ErrorKind::Source:
    case fat::ErrorKind::Sink: return kExitTransfer;
    case fat::ErrorKind::NotFound:
    case fat::ErrorKind::Exists:
    case fat::ErrorKind::NoRoom:
    case fat::ErrorKind::BadName:
    case fat::ErrorKind::NameTooLong:
    case fat::ErrorKind::NotEmpty:
    case fat::ErrorKind::ReadOnlyVolume:
    case fat::ErrorKind::BadHandle:
    case fat::ErrorKind::NotADirectory:
    case fat::ErrorKind::IsADirectory:
    case fat::ErrorKind::ReadOnly:
    case fat::ErrorKind::TooLarge:
    case fat::ErrorKind::Fat32:
    case fat::ErrorKind::Invalid: return kExitUsage;
  }
  return kExitUsage;
}

// Returns the exit code so that callers can report and leave in one statement. Call it only with a
// real error: kind None would still print a line and return kExitOk. A transfer error without
// device text falls through to the layer's message.
int FatFailed(const std::string& image, const FatVolume& fat, const fat::Error& error) {
  // A failed transfer is told as the device told it; the rest as the layer
  // names the entry (its CP932 bytes made safe for a terminal).
  if (error.kind == fat::ErrorKind::Transfer && fat.storage && !fat.storage->failure().empty())
    Say(image, fat.storage->failure());
  else if (error.kind == fat::ErrorKind::Damaged)
    Say(image, Format(texts::kDamaged, Cp932ToTerminal(error.message).c_str()));
  else if (error.kind == fat::ErrorKind::Fat32)
    Say(image, texts::kFat32Volume);
  else
    Say(image, Cp932ToTerminal(error.message));
  return ExitCodeOf(error.kind);
}

void SayWriteNotes(const std::string& image, const fat::WriteNotes& notes) {
  // dirtyCleared only selects the wording; without a repair nothing is said.
  if (notes.copiesRepaired)
    Say(image, notes.dirtyCleared ? texts::kCopiesRepairedDirty : texts::kCopiesRepaired);
}

LocalTime HostTimeOf(fat::Stamp stamp) {
  const fat::DateTime t = fat::DecodeStamp(stamp);
  return LocalTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

fat::Stamp StampOf(const LocalTime& time) {
  fat::DateTime t{time.year, time.month, time.day, time.hour, time.minute, time.second};
  // A FAT date holds the years 1980 to 2107 and its time counts in steps of two seconds, hence 58.
  // A time in 1975 becomes the start of 1980, and one in 2150 the last stamp of 2107.
  if (t.year < 1980) t = fat::DateTime{1980, 1, 1, 0, 0, 0};
  if (t.year > 2107) t = fat::DateTime{2107, 12, 31, 23, 59, 58};
  fat::Stamp stamp;
  // A time that still cannot be encoded gets the default stamp, so a bad clock or file time does
  // not stop the command.
  if (!fat::EncodeStamp(t, &stamp)) stamp = fat::Stamp{};
  return stamp;
}

}  // namespace velk::cli
