// velk create: a new hard-disk image, its table and an empty volume in every
// partition, written at positions into a temporary file of the image's size
// (sparse where the system allows) and renamed when it is whole.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/fat_access.h"
#include "cli/format.h"
#include "cli/texts.h"
#include "disk/new_disk.h"
#include "fat/format.h"

namespace velk::cli {

namespace {

// One partition's volume inside the temporary file; only written.
class OutputStorage : public fat::Storage {
 public:
  // Keeps a reference to the file, which must outlive this object. Positions given to Write count
  // from the partition's first byte: with base 32256, a write at 512 lands at 32768 in the file.
  OutputStorage(OutputFile& out, std::uint64_t base, std::uint64_t size)
      : out_(out), base_(base), size_(size) {}
  // Reading fails by design, so whatever is run on this storage has to build a volume from writes
  // alone.
  bool Read(std::uint64_t, void*, std::uint32_t) override { return false; }
  bool Write(std::uint64_t at, const void* data, std::uint32_t n) override {
    return out_.WriteAt(base_ + at, data, n, &error_);
  }
  // Nothing is flushed per volume; Create calls Finish once, after the last partition.
  bool Flush() override { return true; }
  std::uint64_t Size() const override { return size_; }
  // The reason for the last failed Write, which Create puts in its message.
  const std::string& error() const { return error_; }

 private:
  OutputFile& out_;
  std::uint64_t base_;
  std::uint64_t size_;
  std::string error_;
};

// Called once for the disk and once more for each partition, so every volume draws a serial of its
// own.
std::uint32_t RandomSerial() {
  std::random_device device;
  return static_cast<std::uint32_t>(device());
}

}  // namespace

// Takes digits with an optional K, M or G in either case; a bare number counts KiB. Each KiB is
// two sectors, so 32M gives 32 * 1024 * 2 = 65536. Signs, spaces, fractions and a suffix alone
// give nullopt.
std::optional<std::uint32_t> ParseSizeInSectors(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t kib = 1;
  std::size_t digits = text.size();
  switch (text.back()) {
    case 'K': case 'k': kib = 1; --digits; break;
    case 'M': case 'm': kib = 1024; --digits; break;
    case 'G': case 'g': kib = 1024 * 1024; --digits; break;
    default: break;
  }
  // Ten digits keep the arithmetic inside 64 bits: even 9999999999G comes to about 2.1e16 sectors,
  // which the range test below can then refuse.
  if (digits == 0 || digits > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  const std::uint64_t sectors = value * kib * 2;
  // The count must fit 32 bits: 2047G is 4292870144 sectors and passes, 2048G is 4294967296 and
  // does not. Zero is refused too.
  if (sectors == 0 || sectors > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(sectors);
}

// Arguments, sizes and the whole plan are settled before the output is created, so a usage error
// leaves an existing image as it was.
int Create(const Arguments& a, Session&) {
  Files& files = CurrentFiles();
  const std::string& image = a.operands[0];
  std::string error;
  if (a.layout.empty()) {
    files.WriteText(Stream::Err, std::string(texts::kProgram) + ": " + texts::kNoLayout + "\n");
    return kExitUsage;
  }
  disk::PlanInput input;
  if (!disk::LayoutNamed(a.layout, &input.layout)) {
    files.WriteText(Stream::Err, std::string(texts::kProgram) + ": " +
                                     Format(texts::kBadLayout, a.layout.c_str()) + "\n");
    return kExitUsage;
  }
  // Operand 0 is the image; each further one is a size, kept in the order given.
  for (std::size_t i = 1; i < a.operands.size(); ++i) {
    const std::optional<std::uint32_t> sectors = ParseSizeInSectors(a.operands[i]);
    if (!sectors) {
      files.WriteText(Stream::Err, std::string(texts::kProgram) + ": " +
                                       Format(texts::kBadSize, a.operands[i].c_str()) + "\n");
      return kExitUsage;
    }
    input.sectors.push_back(*sectors);
  }
  input.serial = RandomSerial();
  input.stamp = StampOf(files.Now());
  disk::DiskPlan plan;
  if (const fat::Error e = disk::PlanDisk(input, &plan)) {
    Say(image, Format(texts::kCannotCreate, e.message.c_str()));
    return kExitUsage;
  }

  // The path is inspected against itself, so an existing file may come back as IsImage and is
  // treated like Regular. --force lets a regular file be replaced, but not a folder or another
  // kind of object.
  switch (files.Inspect(image, image)) {
    case Files::Existing::Folder: Say(image, texts::kOutputIsFolder); return kExitUsage;
    case Files::Existing::NotRegular: Say(image, texts::kCreateNotRegular); return kExitUsage;
    case Files::Existing::Regular:
    case Files::Existing::IsImage:
      if (!a.force) {
        Say(image, texts::kOutputExists);
        return kExitUsage;
      }
      break;
    case Files::Existing::None: break;
  }
  std::unique_ptr<OutputFile> out = files.CreateOutput(image, a.force, &error);
  if (out == nullptr) {
    Say(image, Format(texts::kOutputCreateFailed, error.c_str()));
    return kExitTransfer;
  }
  auto writeFailed = [&](const std::string& why) {
    Say(image, Format(texts::kOutputWriteFailed, why.c_str()));
    return kExitTransfer;
  };
  // The full size is set first; the runs and volumes are then written at positions inside it, and
  // the gaps between them are never written.
  if (!out->SetSize(plan.sizeBytes, &error)) return writeFailed(error);
  for (const disk::Run& run : plan.runs)
    if (!out->WriteAt(run.at, run.bytes.data(), run.bytes.size(), &error)) return writeFailed(error);
  for (const disk::NewPartition& p : plan.partitions) {
    fat::BootFields fields;
    fields.serial = RandomSerial();
    std::uint8_t boot[fat::kSectorBytes];
    fat::MakeBootSector(p.geometry, p.style, fields, boot);
    // The cast widens before the multiplication: at 512 bytes a sector, start 8388608 is byte
    // 4294967296, one more than 32 bits can hold.
    const std::uint64_t base = static_cast<std::uint64_t>(p.start) * fat::kSectorBytes;
    OutputStorage storage(*out, base, static_cast<std::uint64_t>(p.sectors) * fat::kSectorBytes);
    fat::FormatOptions options;
    // Rests on the file being new and merely extended by SetSize. It would not hold for storage
    // with older contents.
    options.zeroed = true;
    if (fat::WriteVolume(storage, p.geometry, boot, options)) return writeFailed(storage.error());
  }
  bool flushFailed = false;
  // The result is printed only after Done. Appeared means a file came up at the path after Inspect
  // had looked, hence the same exit code as for an existing output.
  switch (out->Finish(&error, &flushFailed)) {
    case OutputFile::Commit::Done: break;
    case OutputFile::Commit::Appeared: Say(image, texts::kOutputAppeared); return kExitUsage;
    case OutputFile::Commit::Failed:
      Say(image, Format(flushFailed ? texts::kOutputWriteFailed : texts::kOutputRenameFailed,
                        error.c_str()));
      return kExitTransfer;
  }

  Print(texts::kCreated, image.c_str(), disk::LayoutName(plan.layout),
        static_cast<ull>(plan.partitions.size()),
        static_cast<ull>(plan.sizeBytes));
  Print("%s", texts::kCreatedColumns);
  for (std::size_t i = 0; i < plan.partitions.size(); ++i) {
    const disk::NewPartition& p = plan.partitions[i];
    Print(texts::kCreatedRow, static_cast<ull>(i), static_cast<ull>(i), p.start, p.sectors, p.type, fat::TypeName(p.geometry.type),
          p.geometry.sectorsPerCluster * fat::kSectorBytes, p.geometry.clusters);
  }
  // Needs a plan with at least one partition, the last of them ending furthest into the disk.
  const disk::NewPartition& last = plan.partitions.back();
  const std::uint64_t end = (static_cast<std::uint64_t>(last.start) + last.sectors) * fat::kSectorBytes;
  // A note, not a failure: the image is larger than the end of its last partition, and the exit
  // code stays kExitOk.
  if (end < plan.sizeBytes)
    Say(image, Format(texts::kDiskPadded, static_cast<ull>(end), static_cast<ull>(plan.sizeBytes)));
  return kExitOk;
}

}  // namespace velk::cli
