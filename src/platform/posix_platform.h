// What the native tool needs from the POSIX backend beyond the seam: the
// system texts, descriptors, whole transfers and a flush. Where the message
// boxes and the partition dialog go is tool_hooks.h's (tool_ui.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/tool_hooks.h"

namespace velk {
namespace posix {

using tool::DialogChooser;
using tool::MessageSink;
using tool::SetDialogChooser;
using tool::SetMessageSink;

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
