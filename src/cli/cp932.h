// CP932 text (labels and names inside a volume) as UTF-8: the system's
// conversion, and the exact form of a name built on it. How such text is
// shown on a terminal is terminal_text.h's.
#pragma once

#include <string>

namespace velk::cli {

// A label of the CP932 code page as UTF-8; bytes that do not convert stay as
// they are. One implementation per system (host/posix_names.cpp,
// host/win32_names.cpp).
std::string Cp932ToUtf8(const std::string& text);

// CP932 text (a name from a volume) as UTF-8 with ASCII as it is and each
// byte that does not decode as \xHH; *exact, when given, tells whether every
// byte decoded. Portable: one character at a time through Cp932ToUtf8.
std::string Cp932ToText(const std::string& text, bool* exact = nullptr);

}  // namespace velk::cli
