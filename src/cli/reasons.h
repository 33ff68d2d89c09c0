// The reason of a refused image, in words, from the open procedure's record.
#pragma once

#include <string>

#include "device/refusal.h"

namespace velk::cli {

// One text per kind, naming what the check found.
std::string ExplainRefusal(const Refusal& why);

// Bytes as a quoted text shows them: printable ASCII as is, the rest
// (and the quote and backslash) as \xNN escapes.
std::string ShowBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace velk::cli
