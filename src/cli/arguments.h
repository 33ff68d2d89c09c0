// The command line of the velk tool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fat/boot_sector.h"

namespace velk::cli {

enum class Command {
  None, List, Offset, Size, Extract, Insert, Dir, Get, Put, Mv, Mkdir, Rm, Create, Format, Check,
  Mount
};

struct Arguments {
  Command command = Command::None;
  std::string commandName;
  bool help = false;     // --help: of the program, or of the command
  bool version = false;  // --version
  bool json = false;
  bool longList = false;  // list -l, --long
  bool force = false;
  bool recursive = false;  // rm -r
  fat::TypeOverride fatType = fat::TypeOverride::None;  // --fat12, --fat16
  std::string layout;                // create --layout
  bool labelGiven = false;           // format --label
  std::string label;
  bool repair = false;               // check --repair
  bool freeLost = false;             // check --repair --free-lost
  bool readOnly = false;             // mount --read-only
  bool foreground = false;           // mount -f
  bool mountOptionsGiven = false;    // mount -o
  std::string mountOptions;
  bool partitionGiven = false;
  std::uint32_t partition = 0;
  std::vector<std::string> operands;
};

// Parses argv; on a usage error returns false with the one-line message
// (without the program's prefix) in *error.
bool ParseArguments(int argc, char** argv, Arguments* out, std::string* error);

// A partition row: decimal, or hexadecimal after 0x or 0X; no sign, no
// blanks, nothing after the digits, at most 32 bits.
std::optional<std::uint32_t> ParsePartitionNumber(const std::string& text);

// The help text of a command (the program's for Command::None).
const char* HelpText(Command command);

}  // namespace velk::cli
