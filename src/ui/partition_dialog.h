// The modal dialog in which the user picks a partition of a hard-disk image.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace velk {

class ImageDevice;

constexpr int kPartitionDialogTemplate = 103;  // MEGA-SCSI: four columns
constexpr int kLayoutDialogTemplate = 104;     // Sunrise IDE, Nextor, MBR: five, with the type

// The dialog's context: one dialog at a time.
extern ImageDevice* dialogDevice;
extern Window listView;

// Results: 1 confirmed (selectedPartition set), 2 cancelled or closed.
std::intptr_t VELK_CALLBACK PartitionDialogProc(Window dialog, unsigned int message,
                                                std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace velk
