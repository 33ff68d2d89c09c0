// velk format: a quick format of the chosen volume through the device, with
// Nextor FDISK's geometry for its size; a volume that holds files only with
// --force.
#include <cstring>
#include <random>
#include <string>

#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/fat_access.h"
#include "cli/format.h"
#include "cli/terminal_text.h"
#include "cli/texts.h"
#include "fat/format.h"
#include "fat/names.h"
#include "fat/volume.h"
#include "image/byte_layout.h"

namespace velk::cli {

namespace {

// Tested only against single-byte characters: MakeLabel steps over double-byte pairs whole, so a
// pair whose second byte is 0x5C, the code of the backslash, is still accepted.
constexpr char kRefusedInLabel[] = "*?/\\|.,;:+=<>[]\"";

// The 11 label bytes for TEXT (UTF-8): code page 932, ASCII upper-cased,
// space-padded, a first byte 0xE5 stored as 0x05; false when it does not fit.
bool MakeLabel(const std::string& text, std::uint8_t out[11]) {
  const std::optional<std::string> cp932 = CurrentFiles().NameToCp932(text);
  // The limit counts code page 932 bytes, not characters: five double-byte characters and one
  // ASCII letter fill the 11 bytes, while six double-byte characters make 12 and are refused.
  if (!cp932 || cp932->empty() || cp932->size() > 11) return false;
  const std::string& b = *cp932;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(b[i]);
    if (fat::IsLeadByte(c)) {
      if (i + 1 >= b.size() || !fat::IsTrailByte(static_cast<std::uint8_t>(b[i + 1]))) return false;
      ++i;
      continue;
    }
    // The control-byte test has to come first: strchr would find a zero byte at the end of the
    // list.
    if (c < 0x20 || c == 0x7F || std::strchr(kRefusedInLabel, c) != nullptr) return false;
  }
  const std::string folded = fat::FoldCase(b);
  std::memset(out, ' ', 11);
  std::memcpy(out, folded.data(), folded.size());
  if (out[0] == 0xE5) out[0] = 0x05;
  return true;
}

// The defaults describe an empty volume. When fat32 is set, readWhole is false too, and the counts
// then cover only what was found before the failure.
struct Held {
  std::uint32_t files = 0;
  std::uint32_t folders = 0;
  bool readWhole = true;
  bool fat32 = false;  // a FAT32 volume, whose files are not read
  std::string why;
};

// What the volume holds now. A partition whose first sector is no FAT boot
// sector (its bytes per sector are not 512) holds nothing; a FAT volume that
// cannot be read whole holds what it may.
Held WhatItHolds(fat::Storage& storage, fat::TypeOverride type) {
  Held held;
  std::uint8_t sector[fat::kSectorBytes];
  if (!storage.Read(0, sector, sizeof sector) || ReadLe16(sector + 11) != fat::kSectorBytes)
    return held;
  std::unique_ptr<fat::Volume> volume;
  fat::OpenOptions options;
  options.type = type;
  fat::Entry root;
  // Each step runs only if the one before it succeeded, so e keeps the first failure and its
  // message.
  fat::Error e = fat::Volume::Open(storage, options, &volume);
  if (!e) e = volume->Find("/", &root);
  if (!e) {
    e = volume->Walk(root, [&](const fat::WalkStep& step) {
      if (step.entry.IsDirectory())
        ++held.folders;
      else
        ++held.files;
      return true;
    });
  }
  if (e) {
    held.readWhole = false;
    held.fat32 = e.kind == fat::ErrorKind::Fat32;
    held.why = e.message;
  }
  return held;
}

}  // namespace

// Every refusal comes before the first write: label, access, lock, size, geometry, then what the
// volume holds. A new check belongs above ReplaceBootSector.
int FormatVolume(const Arguments& a, Session& session) {
  const std::string& image = a.operands[0];
  fat::FormatOptions options;
  fat::BootFields fields;
  if (a.labelGiven) {
    if (!MakeLabel(a.label, options.label)) {
      CurrentFiles().WriteText(Stream::Err, std::string(texts::kProgram) + ": " +
                                                Format(texts::kBadLabel,
                                                       EscapeForTerminal(a.label).c_str()) +
                                                "\n");
      return kExitUsage;
    }
    options.labelEntry = true;
    // The label is kept twice, in the options for its directory entry and in the boot sector
    // fields, and both must agree.
    std::memcpy(fields.label, options.label, 11);
  }

  DeviceHolder holder;
  Volume where;
  if (const int status = OpenVolume(a, session, &holder, &where); status != kExitOk) return status;
  ImageDevice* device = holder.device;
  if (device->readOnly != 0) {
    Say(image, Format(texts::kReadOnly, session.FirstBox().c_str()));
    return kExitImage;
  }
  if (const int status = LockVolume(image, device, where, true); status != kExitOk) return status;
  if (where.inFile < where.size) {
    Say(image, Format(texts::kFormatCannot,
                      Format(texts::kPartitionPastEnd, static_cast<ull>(where.size - where.inFile))
                          .c_str()));
    return kExitImage;
  }
  const std::uint64_t sectors64 = where.size / fat::kSectorBytes;
  // Clamped because a plain cast would wrap: 4294967296 sectors would become 0. NextorGeometry
  // judges the clamped count.
  const std::uint32_t sectors =
      sectors64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sectors64);
  fat::Geometry g;
  if (const fat::Error e = fat::NextorGeometry(sectors, a.fatType, &g)) {
    Say(image, Format(texts::kFormatCannot, e.message.c_str()));
    return kExitUsage;
  }
  DeviceStorage storage(session, device, where.inFile);
  const bool byMedia = storage.ByMediaByte();
  if (byMedia && a.fatType != fat::TypeOverride::Fat16) {
    // A floppy that MSX-DOS 1 reads by its media byte keeps that layout.
    std::uint32_t needed = 0;
    g = fat::OpenMsxGeometry(sectors, &needed);
  }
  // Set after the geometry is final, since OpenMsxGeometry replaces the whole of g. A partition at
  // byte 32256 gets 63 hidden sectors.
  g.hiddenSectors = static_cast<std::uint32_t>(where.offset / fat::kSectorBytes);

  // Read even with --force, because the counts are reported after the format. The type asked for
  // the new volume is not used to read the old one.
  const Held held = WhatItHolds(storage, fat::TypeOverride::None);
  // Such a floppy needs --force even when it is empty.
  if (byMedia && !a.force) {
    Say(image, Format(texts::kFormatMediaLayout, unsigned{session.plain.media}));
    return kExitUsage;
  }
  if (!a.force) {
    // Tested before readWhole, which is false for FAT32 as well; the general message would
    // otherwise hide this one.
    if (held.fat32) {
      Say(image, texts::kFormatFat32);
      return kExitUsage;
    }
    if (!held.readWhole) {
      Say(image, Format(texts::kFormatUnreadable, Cp932ToTerminal(held.why).c_str()));
      return kExitUsage;
    }
    if (held.files + held.folders > 0) {
      Say(image, Format(texts::kFormatHeldFiles, held.files, held.folders));
      return kExitUsage;
    }
  }

  std::random_device random;
  fields.serial = static_cast<std::uint32_t>(random());
  options.stamp = StampOf(CurrentFiles().Now());
  std::uint8_t boot[fat::kSectorBytes];
  fat::MakeBootSector(g, fat::BootStyle::Nextor, fields, boot);
  storage.ReplaceBootSector();
  // Flush runs only after WriteVolume succeeds, and success is printed only after both.
  if (fat::WriteVolume(storage, g, boot, options) || !storage.Flush()) {
    Say(image, storage.failure());
    return kExitTransfer;
  }
  // The label field has no terminating zero, so its length is given.
  const std::string label(reinterpret_cast<const char*>(fields.label), 11);
  Print(texts::kFormatted, image.c_str(), fat::TypeName(g.type), g.clusters,
        g.sectorsPerCluster * fat::kSectorBytes, g.totalSectors,
        Cp932ToTerminal(label).c_str());
  if (held.files + held.folders > 0) Print(texts::kFormattedHeld, held.files, held.folders);
  if (byMedia) Print("%s", texts::kFormattedBoot);
  return kExitOk;
}

}  // namespace velk::cli
