// The device handed to the host: one object per opened image file, whose
// first member is the pointer to the table of its seven operations.
#pragma once

#include <cstdint>

#include "device/refusal.h"
#include "platform/platform.h"

namespace velk {

constexpr int kMaxPartitions = 256;
constexpr int kPathSize = 260;
constexpr int kWorkBufferSize = 4096;
constexpr std::uint32_t kSectorSize = 512;

// The partition table that a hard-disk image carries; None for a ROM-size
// image. Volume: no table, the image is one FAT volume from byte 0 (the
// tools' open only, image/plain_volume.cpp).
enum class DiskLayout : std::uint8_t { None, MegaScsi, SunriseIde, Nextor, Mbr, Volume };

struct PartitionRecord {
  std::uint32_t startSector;
  std::uint32_t sectorCount;
  // The rest is for the PC-style tables (Sunrise IDE, Nextor, MBR); 0 for MEGA-SCSI.
  std::uint8_t type = 0;     // the partition type byte
  std::uint8_t logical = 0;  // 1: a logical partition of an extended chain
  std::uint16_t number = 0;  // the layout's own number (Sunrise slot 1-31, Nextor 1.., MBR 1-4, 5..)
};

// Why an extended partition's chain of boot records ended before its link
// said so. The rows found before the end stay.
enum class ChainEnd : std::uint8_t {
  None,            // the chain ended normally (a link of start 0 or another type)
  EbrRepeated,     // the link leads to a boot record already read
  EbrOutsideFile,  // the boot record lies at or beyond the end of the file, or is cut short by it
  EbrNoSignature,  // the boot record does not end in 55 AA
  LinkOutside,     // the link points outside the extended partition
  StartTooLarge,   // an absolute start sector does not fit 32 bits
  RowLimit,        // the 256 rows were full
};

struct ChainNote {
  ChainEnd end = ChainEnd::None;
  std::uint8_t slot = 0;          // the extended entry of the primary table, 0-3
  std::uint32_t sector = 0;       // the boot record at which it ended (read or not), absolute
  std::uint32_t recordsRead = 0;  // boot records of this chain read before it ended
};
constexpr int kMaxChainNotes = 4;  // one per extended entry at most

// No base class and no virtual destructor: the virtual functions below are the
// device table, in the host's order, and nothing else is in it. The class is
// final so that no derived type could ever need one.
class ImageDevice final {
 public:
  explicit ImageDevice(Window owner);
  ~ImageDevice();
  ImageDevice(const ImageDevice&) = delete;
  ImageDevice& operator=(const ImageDevice&) = delete;

  // The device table.
  virtual const char* GetVersionText();
  virtual const char* GetDeviceName();
  virtual bool IsReadOnly();
  virtual bool ReadBytes(std::uint32_t offsetLow, std::uint32_t offsetHigh, void* buffer,
                         std::uint32_t length);
  virtual bool WriteBytes(std::uint32_t offsetLow, std::uint32_t offsetHigh, const void* buffer,
                          std::uint32_t length);
  virtual bool SetReadOnly();
  virtual void Release();

  // The open procedure and its two locators (image/).
  bool OpenImage(const char* hostPath);
  bool LocateRomVolume();
  bool LocateMegaScsiVolume();
  // Sunrise IDE, Nextor and MBR tables, tried after sector 0 fails the MEGA-SCSI
  // OEM check; sector 0 is still in workBuffer. False with no read, no box and
  // layout None when sector 0 carries none of them (*why then names a GPT
  // disk's protective entry or an MBR's other types, and is otherwise left
  // alone); otherwise layout is set and the result is the dialog's, as for
  // MEGA-SCSI (false after a failed read of a boot record too, its system
  // text shown).
  bool LocatePcPartitionVolume(Refusal* why);

  // For the tools only (image/plain_volume.cpp and image/partition_starts.cpp,
  // which velk.dll does not link).
  // Opens hostPath as one FAT volume from byte 0 (layout Volume, no row,
  // baseOffset 0) when sector 0 holds a sane FAT12/16 BPB or the FAT an
  // MSX-DOS 1 floppy's media byte; false with nothing shown otherwise.
  bool OpenPlainVolume(const char* hostPath);
  // While the partition dialog is up: the first 512 bytes of a row's
  // partition into sector; false with nothing shown when the row is empty,
  // not all in the file, or the read fails.
  bool ReadPartitionStart(std::int32_t row, std::uint8_t* sector);

  // Shows the platform's text for the calling thread's last error.
  void ReportSystemError();
  // Shows the platform's text for the given error code, as ReportSystemError does.
  void ReportSystemErrorCode(std::uint32_t code);
  // A plain OK box with one of the fixed texts.
  void ShowMessage(const char* text);

  Window ownerWindow;
  Handle file;
  std::uint8_t readOnly;
  std::int32_t partitionCount;
  std::int32_t selectedPartition;
  std::int64_t baseOffset;
  std::int64_t fileSize;
  char path[kPathSize];
  std::uint8_t workBuffer[kWorkBufferSize];
  std::uint8_t pseudoAspi;
  PartitionRecord partitions[kMaxPartitions];
  // Why the open failed, for callers that explain it; the boxes stay as they are.
  Refusal refusal;
  // The sector of the v0.05 second boot sector once pseudoAspi is 1, else 0;
  // for callers that show it, nothing reads it here.
  std::uint32_t secondBootSector;
  // The partition table found, and for Nextor and MBR the chains that ended
  // early; the dialog and the tool read them, velk.dll shows nothing more.
  DiskLayout layout;
  ChainNote chainNotes[kMaxChainNotes];
  std::uint8_t chainNoteCount;

 private:
  // Moves the file to baseOffset + offset, whose 64-bit sum goes to *at;
  // false after the failure was shown. A file already there is not moved.
  // Until the transfer that follows has gone through whole, the file's
  // position counts as unknown.
  bool Position(std::uint32_t offsetLow, std::uint32_t offsetHigh, std::uint64_t* at);
  // A transfer went through whole and left the file at `end`.
  void PositionIsNow(std::uint64_t end) {
    knownPosition = end;
    positionKnown = true;
  }
  // Absolute positioning for the open procedure: all ones alone is failure.
  bool SeekForOpen(std::uint64_t position, OpenStep step);
  // One read into workBuffer for the open procedure at the position just set:
  // false after a system failure was shown; *got receives the count read.
  bool ReadForOpen(std::uint32_t count, std::uint32_t* got, OpenStep step, std::uint64_t position);
  // Records a failed platform call of the open and shows its system text.
  void FailSystem(OpenStep step, std::uint64_t position);
  // Records why the image is not recognised and shows "Not found boot error".
  bool FailBoot(const Refusal& why);
  // Shows the partition dialog from the given template and applies its result:
  // true with selectedPartition and baseOffset set, false after a failure
  // (shown) or a declined choice (silent).
  bool ChoosePartition(int templateId);
  // The rows of the PC-style tables (image/pc_partitions.cpp), from sector 0
  // in workBuffer; the MBR's chains read further sectors into workBuffer.
  struct ChainWalk;
  void ReadSunriseRows();
  bool ReadMbrRows();  // false after a system failure was shown
  bool WalkChain(int slot, std::uint32_t start, std::uint32_t count, ChainWalk& walk);

  // Where the device's own transfers last left the file, while positionKnown
  // is set; nothing else moves this handle's position.
  std::uint64_t knownPosition;
  bool positionKnown;
};

// The device's memory: a non-throwing allocation, null when none is to be had.
ImageDevice* CreateImageDevice(Window owner);
void DestroyImageDevice(ImageDevice* device);

// The module's one version text.
extern const char kVersionText[];

}  // namespace velk
