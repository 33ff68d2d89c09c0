// velk extract and velk insert: the volume's bytes move only through the
// device's ReadBytes and WriteBytes; OUTPUT and INPUT through the tool's Files.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/format.h"
#include "cli/progress.h"
#include "cli/texts.h"
#include "fat/boot_sector.h"

namespace velk::cli {

namespace {

constexpr std::uint32_t kReadBlock = 1u << 20;
// 15 pages: below the 65,535 bytes up to which the device writes in one request.
constexpr std::uint32_t kWriteBlock = 61440;
// What insert reads of INPUT, writes in kWriteBlock pieces, reads back and compares at a time.
constexpr std::uint32_t kInsertChunk = 4 * kWriteBlock;

}  // namespace

int Extract(const Arguments& a, Session& session) {
  Files& files = CurrentFiles();
  const std::string& image = a.operands[0];
  const std::string& output = a.operands[1];
  const bool toStdout = output == "-";

  // The volume's raw bytes would reach a terminal: refused, as gzip does.
  if (toStdout && files.IsTerminal(Stream::Out)) {
    Say(texts::kStdout, texts::kStdoutIsTerminal);
    return kExitUsage;
  }
  if (!toStdout) {
    if (!MayWriteOutput(files, output, image, a.force)) return kExitUsage;
  }

  DeviceHolder holder;
  Volume v;
  if (const int status = OpenVolume(a, session, &holder, &v); status != kExitOk) return status;
  ImageDevice* device = holder.device;

  const std::string outputName = toStdout ? texts::kStdout : output;
  std::string error;
  std::unique_ptr<OutputFile> out =
      toStdout ? files.StandardOutput() : files.CreateOutput(output, a.force, &error);
  if (out == nullptr) {
    Say(output, Format(texts::kOutputCreateFailed, error.c_str()));
    return kExitTransfer;
  }

  Buffer buffer(kReadBlock);
  Progress progress(texts::kVerbCopying, v.inFile);
  for (std::uint64_t done = 0; done < v.inFile;) {
    const std::uint32_t n = BlockAt(done, v.inFile, kReadBlock);
    if (!ReadVolume(session, device, image, done, buffer.data(), n)) return kExitTransfer;
    if (!out->Write(buffer.data(), n, &error)) {
      Say(outputName, Format(texts::kOutputWriteFailed, error.c_str()));
      return kExitTransfer;
    }
    done += n;
    progress.Update(done);
  }
  progress.Finish(v.inFile);

  bool flushFailed = false;
  switch (out->Finish(&error, &flushFailed)) {
    case OutputFile::Commit::Done: break;
    case OutputFile::Commit::Appeared: Say(output, texts::kOutputAppeared); return kExitUsage;
    case OutputFile::Commit::Failed:
      Say(outputName,
          Format(flushFailed ? texts::kOutputWriteFailed : texts::kOutputRenameFailed,
                 error.c_str()));
      return kExitTransfer;
  }
  if (v.inFile < v.size)
    Say(image, Format(texts::kMissingBytes, static_cast<ull>(v.size - v.inFile),
                      static_cast<ull>(v.inFile)));
  return kExitOk;
}

namespace {

// What insert says when INPUT's first sector is no FAT boot sector that fits.
std::string BootSectorText(const fat::BootSectorCheck& check) {
  const ull value = check.value;
  switch (check.problem) {
    case fat::BootSectorProblem::None: break;
    case fat::BootSectorProblem::Short: return Format(texts::kInputShort, value);
    case fat::BootSectorProblem::BytesPerSector: return Format(texts::kInputBytesPerSector, value);
    case fat::BootSectorProblem::Media: return Format(texts::kInputMedia, value);
    case fat::BootSectorProblem::NoSectors: return texts::kInputNoSectors;
    case fat::BootSectorProblem::TooManySectors:
      return Format(texts::kInputTooManySectors, value, static_cast<ull>(check.limit));
  }
  return std::string();
}

}  // namespace

int Insert(const Arguments& a, Session& session) {
  Files& files = CurrentFiles();
  const std::string& image = a.operands[0];
  const std::string& input = a.operands[1];
  const bool fromStdin = input == "-";
  const std::string inputName = fromStdin ? texts::kStdin : input;

  Files::InputOpen opened = Files::InputOpen::Failed;
  std::string error;
  const std::unique_ptr<InputFile> in =
      fromStdin ? files.StandardInput(&opened, &error) : files.OpenInput(input, &opened, &error);
  if (in == nullptr) {
    switch (opened) {
      case Files::InputOpen::NotRegular: Say(inputName, texts::kInputNotRegular); break;
      case Files::InputOpen::Terminal: Say(inputName, texts::kStdinIsTerminal); break;
      default: Say(inputName, Format(texts::kInputOpenFailed, error.c_str())); break;
    }
    return kExitUsage;
  }

  DeviceHolder holder;
  Volume v;
  if (const int status = OpenVolume(a, session, &holder, &v); status != kExitOk) return status;
  ImageDevice* device = holder.device;

  if (in->IsFileOf(device->file)) {
    Say(inputName, texts::kInputIsImage);
    return kExitUsage;
  }
  if (device->readOnly != 0) {
    Say(image, Format(texts::kReadOnly, session.FirstBox().c_str()));
    return kExitImage;
  }
  if (const int status = LockVolume(image, device, v, true); status != kExitOk) return status;
  // A file's size is known before anything is written; a pipe's shows at its end.
  const std::optional<std::uint64_t> size = in->Size();
  if (size && *size > v.inFile) {
    Say(inputName,
        Format(texts::kInputTooLarge, static_cast<ull>(*size), static_cast<ull>(v.inFile)));
    return kExitUsage;
  }
  const std::uint64_t limit = size ? *size : v.inFile;
  // A volume smaller than the partition's loses every file of the one there
  // and leaves the partition's end in no volume: only with --force.
  const bool partition = device->selectedPartition >= 0;
  auto smaller = [&](const std::string& what, std::uint64_t bytes) {
    Say(inputName, Format(texts::kInputSmallerLoss, what.c_str(),
                          static_cast<ull>(v.inFile - bytes)));
    return kExitUsage;
  };

  // INPUT is read once: each chunk is written, read back through the device
  // and compared with the bytes still in memory; one flush at the end.
  Buffer written(kInsertChunk);
  Buffer back(kInsertChunk);
  Progress progress(texts::kVerbWriting, limit);
  std::uint64_t done = 0;
  for (;;) {
    // One byte more than fits tells a pipe that runs past the volume.
    const std::uint64_t room = limit - done;
    const std::uint32_t want =
        size ? BlockAt(done, limit, kInsertChunk)
             : static_cast<std::uint32_t>(room < kInsertChunk ? room + 1 : kInsertChunk);
    std::size_t got = 0;
    if (want > 0 && !in->Read(written.data(), want, done, &got, &error)) {
      Say(inputName, Format(texts::kInputReadFailed, error.c_str()));
      return kExitTransfer;
    }
    if (size && got != want) {
      Say(inputName, texts::kInputChanged);
      return kExitTransfer;
    }
    if (done == 0 && !a.force) {
      const fat::BootSectorCheck check = fat::CheckBootSector(written.data(), got, v.size);
      if (check.problem != fat::BootSectorProblem::None) {
        Say(inputName, Format(texts::kInputForce, BootSectorText(check).c_str()));
        return kExitUsage;
      }
      // A pipe's length shows only at its end: its volume's own size stands in.
      const std::uint64_t volumeBytes = check.sectors * 512;
      if (partition && size && *size < v.inFile)
        return smaller(Format(texts::kInputSmallerFile, static_cast<ull>(*size),
                              static_cast<ull>(v.inFile)),
                       *size);
      if (partition && !size && volumeBytes < v.inFile)
        return smaller(Format(texts::kInputSmallerVolume, static_cast<ull>(volumeBytes),
                              static_cast<ull>(v.inFile)),
                       volumeBytes);
    }
    if (got > room && done == 0) {
      Say(inputName, Format(texts::kStreamTooLargeUnwritten, static_cast<ull>(v.inFile)));
      return kExitUsage;
    }
    if (got > room) {
      if (!files.FlushImage(device->file, &error)) {
        Say(image, Format(texts::kFlushFailed, error.c_str()));
        return kExitTransfer;
      }
      Say(inputName, Format(texts::kStreamTooLarge, static_cast<ull>(v.inFile)));
      return kExitTransfer;
    }
    if (got == 0) break;
    const std::uint32_t n = static_cast<std::uint32_t>(got);
    for (std::uint32_t put = 0; put < n;) {
      const std::uint32_t piece = BlockAt(put, n, kWriteBlock);
      const std::uint64_t at = done + put;
      session.ClearBoxes();
      if (!device->WriteBytes(Low(at), High(at), written.data() + put, piece)) {
        Say(image, Format(texts::kWriteFailed, static_cast<ull>(at), LastBox(session).c_str()));
        return kExitTransfer;
      }
      put += piece;
    }
    if (!ReadVolume(session, device, image, done, back.data(), n)) return kExitTransfer;
    if (std::memcmp(back.data(), written.data(), n) != 0) {
      std::uint32_t k = 0;
      while (back[k] == written[k]) ++k;
      Say(image, Format(texts::kCompareFailed, static_cast<ull>(done + k),
                        static_cast<ull>(v.offset + done + k)));
      return kExitTransfer;
    }
    done += n;
    progress.Update(done);
    if (n < want) break;  // the end of a pipe
  }
  progress.Finish(done);
  if (!files.FlushImage(device->file, &error)) {
    Say(image, Format(texts::kFlushFailed, error.c_str()));
    return kExitTransfer;
  }
  if (done < v.size)
    Say(inputName, Format(texts::kInputSmaller, static_cast<ull>(done), static_cast<ull>(v.size)));
  return kExitOk;
}

}  // namespace velk::cli
