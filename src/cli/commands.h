// The commands of the velk tool.
#pragma once

#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/host/files.h"

namespace velk::cli {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitImage = 1;     // not opened, not recognised, or read-only for insert
constexpr int kExitUsage = 2;     // bad arguments or -p, OUTPUT exists, INPUT too large
constexpr int kExitTransfer = 3;  // a read, write, flush, compare or the output failed

// The whole tool on a command line (the program's name first, UTF-8 on
// Windows), its files and streams through files; the exit code.
int RunTool(const std::vector<std::string>& commandLine, Files& files);

// Runs a parsed command line that names a command; its exit code.
int RunCommand(const Arguments& arguments, Files& files);

}  // namespace velk::cli
