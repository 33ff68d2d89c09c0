// printf into a std::string.
#pragma once

#include <string>

namespace velk::cli {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velk::cli
