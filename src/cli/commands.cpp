// The commands: every open goes through the core with the session's hooks,
// and the volume's bytes move only through the device's ReadBytes and
// WriteBytes. Where the volume lies comes from the device's fields.
#include "cli/commands.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/fat_boot_sector.h"
#include "cli/format.h"
#include "cli/progress.h"
#include "cli/reasons.h"
#include "cli/session.h"
#include "cli/texts.h"
#include "device/image_device.h"
#include "platform/platform.h"
#include "platform/posix_platform.h"
#include "ui/partition_texts.h"

namespace velk::cli {

namespace {

using ull = unsigned long long;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kReadBlock = 1u << 20;
// 15 pages: below the 65,535 bytes up to which the device writes in one request.
constexpr std::uint32_t kWriteBlock = 61440;
constexpr std::uint64_t kWritebackStretch = 8u << 20;

// --- messages ----------------------------------------------------------------------

void Say(const std::string& subject, const std::string& text) {
  Progress::BreakLine();
  std::fprintf(stderr, "%s: %s: %s\n", texts::kProgram, subject.c_str(), text.c_str());
}

std::string ErrnoText(int error) { return posix::SystemText(static_cast<std::uint32_t>(error)); }

// The device's own word for a failed transfer: the box it showed.
std::string LastBox(const Session& session) {
  return session.Boxes().empty() ? std::string(texts::kNoBox) : session.Boxes().back();
}

int Refused(const std::string& image, const Session& session) {
  Say(image, Format(texts::kRefused, session.FirstBox().c_str(),
                    ExplainRefusal(session.why).c_str()));
  return kExitImage;
}

// --- the device ----------------------------------------------------------------------

struct DeviceHolder {
  ImageDevice* device = nullptr;
  DeviceHolder() = default;
  explicit DeviceHolder(ImageDevice* d) : device(d) {}
  ~DeviceHolder() {
    if (device != nullptr) device->Release();
  }
  DeviceHolder(const DeviceHolder&) = delete;
  DeviceHolder& operator=(const DeviceHolder&) = delete;
};

std::uint32_t Low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
std::uint32_t High(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

std::uint64_t FileSizeOf(ImageDevice* device) {
  std::uint32_t high = 0;
  const std::uint32_t low = platform::GetFileSize(device->file, &high);
  return (static_cast<std::uint64_t>(high) << 32) | low;
}

// Where the opened volume lies, from the device's fields.
struct Volume {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;      // as the table (or the ROM file) says
  std::uint64_t inFile = 0;    // the part of it that the file holds
  std::uint64_t fileSize = 0;
};

Volume VolumeOf(ImageDevice* device) {
  Volume v;
  v.offset = static_cast<std::uint64_t>(device->baseOffset);
  if (device->selectedPartition < 0) {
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

// Opens the volume that -p names; the exit code of a failure after its message.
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
    Say(image, texts::kRomNoPartitions);
    return kExitUsage;
  }
  *volume = VolumeOf(device);
  return kExitOk;
}

// length bytes of the volume at `at`; false after saying what the device showed.
bool ReadVolume(Session& session, ImageDevice* device, const std::string& image, std::uint64_t at,
                void* buffer, std::uint32_t length) {
  session.ClearBoxes();
  if (device->ReadBytes(Low(at), High(at), buffer, length)) return true;
  Say(image, Format(texts::kReadFailed, static_cast<ull>(at), LastBox(session).c_str()));
  return false;
}

std::uint32_t BlockAt(std::uint64_t done, std::uint64_t total, std::uint32_t block) {
  const std::uint64_t left = total - done;
  return left < block ? static_cast<std::uint32_t>(left) : block;
}

// All of length bytes to fd; false with errno set.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  std::size_t done = 0;
  if (!posix::WriteFully(fd, bytes, length, &done)) return false;
  if (done < length) errno = EIO;  // the descriptor took no more
  return done == length;
}

// length bytes of INPUT at `at`; false after saying why not (an error, or a
// file that has shrunk since its size was taken).
bool ReadInput(int fd, const std::string& input, std::uint8_t* bytes, std::size_t length,
               std::uint64_t at) {
  std::size_t done = 0;
  if (!posix::ReadFully(fd, bytes, length, &done, static_cast<std::int64_t>(at))) {
    Say(input, Format(texts::kInputReadFailed, ErrnoText(errno).c_str()));
    return false;
  }
  if (done != length) {
    Say(input, texts::kInputChanged);
    return false;
  }
  return true;
}

// A transfer buffer on a page boundary: the kernel copies into and out of
// page-aligned memory several times faster than into malloc's offset blocks.
class Buffer {
 public:
  explicit Buffer(std::size_t size) {
    void* memory = nullptr;
    if (::posix_memalign(&memory, kPageSize, size) != 0) std::abort();
    data_ = static_cast<std::uint8_t*>(memory);
  }
  ~Buffer() { std::free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  std::uint8_t* data() { return data_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }

 private:
  static constexpr std::size_t kPageSize = 4096;
  std::uint8_t* data_ = nullptr;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// --- list ----------------------------------------------------------------------------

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
  std::puts(j.dump(2, ' ', false, Json::error_handler_t::replace).c_str());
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
      std::printf(texts::kListRomHeader, image.c_str(), HumanSize(v.fileSize).c_str(),
                  static_cast<ull>(v.fileSize));
      std::printf(texts::kListRomKind, readOnly ? texts::kReadOnlyAccess : texts::kReadWrite);
      std::printf(texts::kListRomVolume, static_cast<ull>(v.offset), static_cast<ull>(v.size),
                  HumanSize(v.size).c_str());
    }
    return kExitOk;
  }

  if (session.choice != Choice::Declined) {
    if (a.json) {
      struct stat st;
      Json j;
      j["image"] = image;
      j["size"] = ::stat(image.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                      ? Json(static_cast<std::uint64_t>(st.st_size))
                      : Json(nullptr);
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
  std::printf(texts::kListDiskHeader, image.c_str(), capacity.c_str(), static_cast<ull>(fileSize),
              static_cast<ull>(fileSize / kSectorSize));
  std::string formatText = format;
  if (disk.pseudoAspi != 0) formatText += Format(texts::kSecondBootSector, disk.secondBootSector);
  std::printf(texts::kListDiskKind, formatText.c_str(), disk.partitionCount,
              disk.readOnly ? texts::kReadOnlyAccess : texts::kReadWrite);
  if (!rows.empty()) std::fputs(texts::kListColumns, stdout);
  for (const PartitionRow& r : rows) {
    std::printf(texts::kListRow, r.index, static_cast<unsigned>(r.index), r.record.startSector,
                static_cast<long long>(r.record.startSector) +
                    static_cast<long long>(r.record.sectorCount) - 1,
                r.record.sectorCount, static_cast<ull>(r.offset), HumanSize(r.size).c_str(),
                r.inFile ? texts::kYes : texts::kNo,
                r.names.label ? r.names.label->c_str() : texts::kNone,
                r.names.fsType ? r.names.fsType->c_str() : texts::kNone);
  }
  return kExitOk;
}

// --- offset, size ----------------------------------------------------------------------

int OffsetOrSize(const Arguments& a, Session& session, bool offset) {
  DeviceHolder holder;
  Volume v;
  if (const int status = OpenVolume(a, session, &holder, &v); status != kExitOk) return status;
  std::printf("%llu\n", static_cast<ull>(offset ? v.offset : v.size));
  return kExitOk;
}

// --- extract ---------------------------------------------------------------------------

// The temporary file of an extract, removed on failure and on a signal.
char temporaryPath[PATH_MAX + 16];
volatile sig_atomic_t temporaryLive = 0;

void RemoveTemporaryAndDie(int signal) {
  if (temporaryLive != 0) ::unlink(temporaryPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

class TemporaryFile {
 public:
  // A dot name beside target, mode 0666 less the umask as a new file gets.
  bool Create(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string path = (slash == std::string::npos ? "./" : dir) + "." + base + ".XXXXXX";
    if (path.size() >= sizeof temporaryPath) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::memcpy(temporaryPath, path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&action.sa_mask, s);
    }
    // Signals wait until the name is known, so that none leaves it behind.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, s);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &action, nullptr);
    fd_ = ::mkostemp(temporaryPath, O_CLOEXEC);
    const int error = errno;
    if (fd_ >= 0) temporaryLive = 1;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (fd_ < 0) {
      errno = error;
      return false;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return true;
  }

  int fd() const { return fd_; }

  // Flushes and closes; false with errno set.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return false;
    }
    return ::close(fd) == 0;
  }

  // Renames it to target; without replace, an existing target stays. False
  // with errno set (EEXIST: target appeared).
  bool Commit(const std::string& target, bool replace) {
    int result;
    if (replace) {
      result = ::rename(temporaryPath, target.c_str());
    } else {
      result = ::renameat2(AT_FDCWD, temporaryPath, AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
      if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a hard link fails as well on an existing name.
        result = ::link(temporaryPath, target.c_str());
        if (result == 0) ::unlink(temporaryPath);
      }
    }
    if (result != 0) return false;
    temporaryLive = 0;
    // The new name to storage too.
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    return true;
  }

  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (temporaryLive != 0) {
      ::unlink(temporaryPath);
      temporaryLive = 0;
    }
  }

 private:
  int fd_ = -1;
};

int Extract(const Arguments& a, Session& session) {
  const std::string& image = a.operands[0];
  const std::string& output = a.operands[1];
  const bool toStdout = output == "-";

  if (!toStdout) {
    struct stat existing;
    if (::lstat(output.c_str(), &existing) == 0) {
      struct stat target;
      const bool reachable = ::stat(output.c_str(), &target) == 0;
      if (reachable && !S_ISREG(target.st_mode)) {
        Say(output, texts::kOutputNotRegular);
        return kExitUsage;
      }
      struct stat imageStat;
      if (reachable && ::stat(image.c_str(), &imageStat) == 0 && SameFile(target, imageStat)) {
        Say(output, texts::kOutputIsImage);
        return kExitUsage;
      }
      if (!a.force) {
        Say(output, texts::kOutputExists);
        return kExitUsage;
      }
    }
  }

  DeviceHolder holder;
  Volume v;
  if (const int status = OpenVolume(a, session, &holder, &v); status != kExitOk) return status;
  ImageDevice* device = holder.device;

  TemporaryFile temporary;
  int out = STDOUT_FILENO;
  const std::string outputName = toStdout ? texts::kStdout : output;
  if (!toStdout) {
    if (!temporary.Create(output)) {
      Say(output, Format(texts::kOutputCreateFailed, ErrnoText(errno).c_str()));
      return kExitTransfer;
    }
    out = temporary.fd();
  }

  Buffer buffer(kReadBlock);
  Progress progress(texts::kVerbCopying, v.inFile);
  for (std::uint64_t done = 0; done < v.inFile;) {
    const std::uint32_t n = BlockAt(done, v.inFile, kReadBlock);
    if (!ReadVolume(session, device, image, done, buffer.data(), n)) return kExitTransfer;
    if (!WriteAll(out, buffer.data(), n)) {
      Say(outputName, Format(texts::kOutputWriteFailed, ErrnoText(errno).c_str()));
      return kExitTransfer;
    }
    done += n;
    // The file's pages go to storage as the copy moves on, not all at the
    // flush: the advice starts their writeback (and frees the cache of them).
    if (!toStdout && done % kWritebackStretch == 0)
      ::posix_fadvise(out, static_cast<off_t>(done - kWritebackStretch),
                      static_cast<off_t>(kWritebackStretch), POSIX_FADV_DONTNEED);
    progress.Update(done);
  }
  progress.Finish(v.inFile);

  if (!toStdout) {
    if (!temporary.Close()) {
      Say(output, Format(texts::kOutputWriteFailed, ErrnoText(errno).c_str()));
      return kExitTransfer;
    }
    if (!temporary.Commit(output, a.force)) {
      if (errno == EEXIST) {
        Say(output, texts::kOutputAppeared);
        return kExitUsage;
      }
      Say(output, Format(texts::kOutputRenameFailed, ErrnoText(errno).c_str()));
      return kExitTransfer;
    }
  }
  if (v.inFile < v.size)
    Say(image, Format(texts::kMissingBytes, static_cast<ull>(v.size - v.inFile),
                      static_cast<ull>(v.inFile)));
  return kExitOk;
}

// --- insert ----------------------------------------------------------------------------

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

int Insert(const Arguments& a, Session& session) {
  const std::string& image = a.operands[0];
  const std::string& input = a.operands[1];

  Descriptor in;
  in.fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat inputStat;
  if (in.fd < 0 || ::fstat(in.fd, &inputStat) != 0) {
    Say(input, ErrnoText(errno));
    return kExitUsage;
  }
  if (!S_ISREG(inputStat.st_mode)) {
    Say(input, texts::kInputNotRegular);
    return kExitUsage;
  }

  DeviceHolder holder;
  Volume v;
  if (const int status = OpenVolume(a, session, &holder, &v); status != kExitOk) return status;
  ImageDevice* device = holder.device;

  struct stat imageStat;
  if (::fstat(posix::Descriptor(device->file), &imageStat) == 0 && SameFile(imageStat, inputStat)) {
    Say(input, texts::kInputIsImage);
    return kExitUsage;
  }
  if (device->readOnly != 0) {
    Say(image, Format(texts::kReadOnly, session.FirstBox().c_str()));
    return kExitImage;
  }
  const auto total = static_cast<std::uint64_t>(inputStat.st_size);
  if (total > v.inFile) {
    Say(input, Format(texts::kInputTooLarge, static_cast<ull>(total), static_cast<ull>(v.inFile)));
    return kExitUsage;
  }

  Buffer buffer(kReadBlock);
  {
    Progress progress(texts::kVerbWriting, total);
    for (std::uint64_t done = 0; done < total;) {
      const std::uint32_t n = BlockAt(done, total, kWriteBlock);
      if (!ReadInput(in.fd, input, buffer.data(), n, done)) return kExitTransfer;
      session.ClearBoxes();
      if (!device->WriteBytes(Low(done), High(done), buffer.data(), n)) {
        Say(image, Format(texts::kWriteFailed, static_cast<ull>(done), LastBox(session).c_str()));
        return kExitTransfer;
      }
      done += n;
      progress.Update(done);
    }
    progress.Finish(total);
  }
  if (!posix::FlushToStorage(device->file)) {
    Say(image, Format(texts::kFlushFailed, ErrnoText(static_cast<int>(platform::GetLastError())).c_str()));
    return kExitTransfer;
  }

  // Read back what was written and compare it with INPUT, read again.
  Buffer expected(kReadBlock);
  Progress progress(texts::kVerbVerifying, total);
  for (std::uint64_t done = 0; done < total;) {
    const std::uint32_t n = BlockAt(done, total, kReadBlock);
    if (!ReadVolume(session, device, image, done, buffer.data(), n) ||
        !ReadInput(in.fd, input, expected.data(), n, done))
      return kExitTransfer;
    if (std::memcmp(buffer.data(), expected.data(), n) != 0) {
      std::uint32_t k = 0;
      while (buffer[k] == expected[k]) ++k;
      Say(image, Format(texts::kCompareFailed, static_cast<ull>(done + k),
                        static_cast<ull>(v.offset + done + k)));
      return kExitTransfer;
    }
    done += n;
    progress.Update(done);
  }
  progress.Finish(total);
  return kExitOk;
}

}  // namespace

int RunCommand(const Arguments& a) {
  Session session;
  int status = kExitUsage;
  switch (a.command) {
    case Command::List: status = List(a, session); break;
    case Command::Offset: status = OffsetOrSize(a, session, true); break;
    case Command::Size: status = OffsetOrSize(a, session, false); break;
    case Command::Extract: status = Extract(a, session); break;
    case Command::Insert: status = Insert(a, session); break;
    case Command::None: break;
  }
  // Results that could not all be written are a failed output.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    Say(texts::kStdout, Format(texts::kOutputWriteFailed, ErrnoText(errno).c_str()));
    if (status == kExitOk) status = kExitTransfer;
  }
  return status;
}

}  // namespace velk::cli
