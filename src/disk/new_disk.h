// The partition tables of a new hard-disk image, for the tool's create: where
// each partition lies, the volume it gets, and the bytes of the table sectors
// (Sunrise IDE sector 0; Nextor's and a PC's master and extended boot
// records; MEGA-SCSI's table volume with MEGASCSI.TBL). Reading layouts is
// src/image/'s; this only writes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fat/format.h"
#include "fat/storage.h"

namespace velk::disk {

enum class Layout : std::uint8_t { SunriseIde, Nextor, Mbr, MegaScsi };

// A layout's name on the command line ("sunrise-ide", "nextor", "mbr",
// "mega-scsi"); false for another.
bool LayoutNamed(const std::string& name, Layout* out);
const char* LayoutName(Layout layout);

struct NewPartition {
  std::uint32_t start = 0;    // sector in the image
  std::uint32_t sectors = 0;  // the partition's length
  std::uint8_t type = 0;      // the table's type byte (0 for MEGA-SCSI)
  bool logical = false;
  fat::Geometry geometry;     // its volume (hiddenSectors set to start where the style keeps it)
  fat::BootStyle style = fat::BootStyle::Nextor;
};

// Bytes that go at a position of the image, outside every partition's volume.
struct Run {
  std::uint64_t at = 0;
  std::vector<std::uint8_t> bytes;
};

struct DiskPlan {
  Layout layout = Layout::Nextor;
  std::uint64_t sizeBytes = 0;  // the image's size
  std::vector<NewPartition> partitions;
  std::vector<Run> runs;        // the table sectors
};

struct PlanInput {
  Layout layout = Layout::Nextor;
  std::vector<std::uint32_t> sectors;  // one partition per size, in order
  std::uint32_t serial = 0;            // the table volume's and the MBR's identifier
  fat::Stamp stamp;                    // MEGASCSI.TBL's time
};

// The plan, or Invalid with why (too many partitions, a size the layout or
// the volume cannot take, a disk beyond what the table's fields hold).
fat::Error PlanDisk(const PlanInput& input, DiskPlan* out);

}  // namespace velk::disk
