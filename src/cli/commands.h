// The commands of the velk tool.
#pragma once

#include "cli/arguments.h"

namespace velk::cli {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitImage = 1;     // not opened, not recognised, or read-only for insert
constexpr int kExitUsage = 2;     // bad arguments or -p, OUTPUT exists, INPUT too large
constexpr int kExitTransfer = 3;  // a read, write, flush, compare or the output failed

// Runs a parsed command line that names a command; its exit code.
int RunCommand(const Arguments& arguments);

}  // namespace velk::cli
