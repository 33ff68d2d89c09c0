// The FAT layer over the opened device, for the file commands: its storage
// reads and writes through the device's ReadBytes and WriteBytes and flushes
// the image through the tool's Files; its errors become the tool's messages
// and exit codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cli/arguments.h"
#include "cli/command_support.h"
#include "cli/host/files.h"
#include "cli/session.h"
#include "fat/file_system.h"
#include "fat/storage.h"
#include "fat/volume.h"

namespace velk::cli {

// The volume's bytes through the device: writes in blocks below the size up
// to which the device writes in one request. A failure keeps the tool's
// message for it (where, and the device's box). On a floppy that MSX-DOS 1
// reads by its media byte, the boot sector reads with that layout's BPB in
// place of its own bytes there, and is never written (it may be the disk's
// boot program) unless ReplaceBootSector was called.
class DeviceStorage : public fat::Storage {
 public:
  DeviceStorage(Session& session, ImageDevice* device, std::uint64_t size);
  bool Read(std::uint64_t at, void* out, std::uint32_t n) override;
  bool Write(std::uint64_t at, const void* data, std::uint32_t n) override;
  bool Flush() override;
  std::uint64_t Size() const override { return size_; }

  // The message of the last failed transfer ("" when none failed).
  const std::string& failure() const { return failure_; }
  // Whether the boot sector is read by the media byte's layout.
  bool ByMediaByte() const { return media_ != 0; }
  // Lets a format write a new boot sector over a media-byte floppy's.
  void ReplaceBootSector() { media_ = 0; }

 private:
  Session& session_;
  ImageDevice* device_;
  std::uint64_t size_;
  std::string failure_;
  std::uint8_t media_ = 0;  // the media byte whose layout the boot sector reads as; 0: its own
};

// A command's FAT volume: the device, its storage and the layer's Volume
// (or its FileSystem, for a command that works on paths and handles).
struct FatVolume {
  DeviceHolder holder;
  std::unique_ptr<DeviceStorage> storage;
  std::unique_ptr<fat::Volume> volume;
  std::unique_ptr<fat::FileSystem> fs;
  Volume where;
};

// Opens the volume that -p names and the FAT volume in it; forWriting
// refuses a read-only image. The exit code of a failure after its message.
int OpenFatVolume(const Arguments& a, Session& session, bool forWriting, FatVolume* out);
// The same with the volume as a writable file system in out->fs.
int OpenFatFileSystem(const Arguments& a, Session& session, FatVolume* out);

// A failure of the FAT layer said on standard error ("velk: IMAGE: ..."),
// names from the volume made safe for a terminal; its exit code: 1 for a
// damaged volume, 3 for a failed transfer, 2 for a refused request.
int FatFailed(const std::string& image, const FatVolume& fat, const fat::Error& error);

// A path in the volume as given on the command line (UTF-8), in code page
// 932 as the volume keeps names; false after saying that it has no such form.
bool VolumePathOf(const std::string& path, std::string* cp932);

// The exit code of an error kind.
int ExitCodeOf(fat::ErrorKind kind);

// Says on standard error what a write did besides what was asked.
void SayWriteNotes(const std::string& image, const fat::WriteNotes& notes);

// A FAT time stamp and a host one: each way in local time. A host time
// outside FAT's years is stored as the nearest one FAT holds.
LocalTime HostTimeOf(fat::Stamp stamp);
fat::Stamp StampOf(const LocalTime& time);

}  // namespace velk::cli
