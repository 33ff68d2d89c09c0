// velk.exe: the tool's command line read as Unicode and handed on as UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "cli/commands.h"

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> commandLine;
  for (int i = 0; arguments != nullptr && i < count; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(n > 0 ? static_cast<std::size_t>(n) : 1u, '\0');
    if (n > 0)
      ::WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, utf8.data(), n, nullptr, nullptr);
    utf8.resize(utf8.size() - 1);  // the terminating zero
    commandLine.push_back(utf8);
  }
  ::LocalFree(arguments);
  return velk::cli::RunTool(commandLine, velk::cli::SystemFiles());
}
