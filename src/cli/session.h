// Opening an image through the core, as velk.dll is opened, with the tool's
// hooks: message boxes are collected, the partition dialog is answered from
// the command line, and what the dialog would show is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/host/files.h"
#include "device/image_device.h"
#include "device/refusal.h"
#include "image/plain_volume.h"

namespace velk::cli {

// What the partition dialog saw: the device's fields at the time.
struct DiskSnapshot {
  bool seen = false;
  std::int32_t partitionCount = 0;
  std::vector<PartitionRecord> partitions;
  std::uint8_t pseudoAspi = 0;
  std::uint32_t secondBootSector = 0;  // v0.05 only
  bool readOnly = false;
  std::int64_t fileSize = 0;
  DiskLayout layout = DiskLayout::None;
  std::vector<ChainNote> chainNotes;  // Nextor and MBR: chains that ended early
  // Declined opens only: each row's first 512 bytes, read once while the
  // dialog was up; empty where the row has none in the file or the read failed.
  std::vector<std::vector<std::uint8_t>> starts;
};

// How the chooser answered.
enum class Choice {
  NotAsked,      // no dialog: a ROM-size image or an earlier refusal
  Chosen,        // a row was chosen
  Declined,      // asked to choose nothing (list)
  NoPartitions,  // the table lists none
  NeedRow,       // several partitions and no -p
  OutOfRange,    // -p beyond the last row
};

struct Row {
  bool given = false;   // -p was given
  std::uint32_t index = 0;
};

class Session {
 public:
  // files: the system's name for IMAGE (none: IMAGE as given).
  explicit Session(Files* files = nullptr);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens IMAGE. decline: the dialog chooses nothing (the snapshot is still
  // taken, with each row's first sector); else the row of `row`, or row 0 of
  // a disk with one partition. An image that the open refuses for finding no
  // layout opens as a plain volume when sector 0 is a FAT boot sector (layout
  // Volume). The device, or nullptr with why and choice telling what stopped it.
  ImageDevice* Open(const std::string& image, bool decline, Row row);

  // The boxes shown since the last Open or ClearBoxes, texts only.
  const std::vector<std::string>& Boxes() const { return boxes_; }
  void ClearBoxes() { boxes_.clear(); }
  // The first box's text, or a placeholder.
  std::string FirstBox() const;

  Refusal why;
  Choice choice = Choice::NotAsked;
  DiskSnapshot snapshot;
  // A plain volume's layout and size (layout Volume only).
  PlainVolume plain;
  // What a refused file of a floppy's size holds (fault None otherwise).
  FloppyRefusal floppy;

 private:
  static void Collect(void* context, const char* text, const char* caption, std::uint32_t type);
  static std::intptr_t Choose(void* context, ImageDevice* device);

  Files* files_;
  std::vector<std::string> boxes_;
  bool decline_ = false;
  Row row_;
};

}  // namespace velk::cli
