// The tool's side of the seam's two user-interface calls (tool_ui.cpp): no
// box and no dialog ever appears. A message box goes to a sink, the partition
// dialog is answered by a chooser. Linked into the command-line tools only,
// natively with the POSIX file calls, on Windows with the Win32 ones.
#pragma once

#include <cstdint>

namespace velk {

class ImageDevice;

namespace tool {

// Receives every message box: its text (in the ANSI code page, as the core
// builds it), caption and type. The default prints "velk: TEXT" on standard error.
using MessageSink = void (*)(void* context, const char* text, const char* caption,
                             std::uint32_t type);
// Stands in for the partition dialog: answers as the dialog would, with 1
// after setting device->selectedPartition, or with 2 for no choice.
using DialogChooser = std::intptr_t (*)(void* context, ImageDevice* device);

// nullptr restores the default (for the chooser: no choice, 2).
void SetMessageSink(MessageSink sink, void* context);
void SetDialogChooser(DialogChooser chooser, void* context);

}  // namespace tool
}  // namespace velk
