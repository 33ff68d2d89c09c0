// Texts that come from the system or from an image, made UTF-8 for the tool's
// output; one implementation per system (posix_files.cpp, win32_files.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace velk::cli {

// The system's text for an error code of the platform seam's GetLastError.
std::string SystemText(std::uint32_t code);
// A message box's text as the core built it (the ANSI code page), without
// the line end that system texts carry.
std::string BoxText(const char* text);

}  // namespace velk::cli
