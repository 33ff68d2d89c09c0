// What the native tool needs from the POSIX backend beyond the seam: where the
// message boxes and the partition dialog go, the system texts, and a flush.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace velk {

class ImageDevice;

namespace posix {

// Receives every message box: its text, caption and type. The default prints
// "velk: TEXT" on standard error.
using MessageSink = void (*)(void* context, const char* text, const char* caption,
                             std::uint32_t type);
// Stands in for the partition dialog: answers as the dialog would, with 1
// after setting device->selectedPartition, or with 2 for no choice.
using DialogChooser = std::intptr_t (*)(void* context, ImageDevice* device);

// nullptr restores the default (for the chooser: no choice, 2).
void SetMessageSink(MessageSink sink, void* context);
void SetDialogChooser(DialogChooser chooser, void* context);

// The text of an error code as FormatMessageA gives it: strerror's, with the
// path-too-long code of the open procedure mapped to ENAMETOOLONG's.
std::string SystemText(std::uint32_t code);

// The descriptor behind a handle from CreateFileA; -1 for an invalid handle.
int Descriptor(Handle file);

// Whole transfers on a descriptor, over EINTR and partial counts: false on an
// error, with errno set; *done is the count moved, short of length only at the
// end of the file or when a write moves nothing. A read at >= 0 is positional
// (pread) and leaves the file's position alone.
bool ReadFully(int fd, void* buffer, std::size_t length, std::size_t* done, std::int64_t at = -1);
bool WriteFully(int fd, const void* buffer, std::size_t length, std::size_t* done);

// Flushes the file's data to stable storage (fsync); false with the last
// error set on failure.
bool FlushToStorage(Handle file);

}  // namespace posix
}  // namespace velk
