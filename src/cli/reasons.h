// The reason of a refused image, in words, from the open procedure's record.
#pragma once

#include <string>

#include "device/refusal.h"
#include "image/plain_volume.h"

namespace velk::cli {

// One text per kind, naming what the check found.
std::string ExplainRefusal(const Refusal& why);

// What sector 0 and the FAT's first bytes of a file of a floppy's size hold
// (fault None: "").
std::string ExplainFloppy(const FloppyRefusal& why);

// The reason of a refused image: the floppy's where there is one, else the
// open procedure's.
std::string ExplainRefusal(const Refusal& why, const FloppyRefusal& floppy);

// Bytes as a quoted text shows them: printable ASCII as is, the rest
// (and the quote and backslash) as \xNN escapes.
std::string ShowBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace velk::cli
