// The command line read into Arguments: commands, options and operands, with
// the usage error of each refusal.
#include "cli/arguments.h"

#include <cstring>

#include "cli/format.h"
#include "cli/texts.h"

namespace velk::cli {

namespace {

struct CommandInfo {
  const char* name;
  Command command;
  bool takesPartition;
  bool takesForce;
  bool takesJson;
  bool takesFatType;   // --fat12, --fat16
  bool takesRecursive; // -r
  std::size_t operands;     // at least
  std::size_t maxOperands;  // at most
  const char* operandText;
  bool takesLayout = false;  // --layout NAME
  bool takesLabel = false;   // --label TEXT
  bool takesRepair = false;  // --repair
  bool takesMount = false;   // --read-only, -f, -o OPTIONS
};

// The largest size_t, so the test for too many operands cannot be true.
constexpr std::size_t kAny = static_cast<std::size_t>(-1);

constexpr CommandInfo kCommands[] = {
    {"list", Command::List, false, false, true, false, false, 1, 1, texts::kOperandsImage},
    {"offset", Command::Offset, true, false, false, false, false, 1, 1, texts::kOperandsImage},
    {"size", Command::Size, true, false, false, false, false, 1, 1, texts::kOperandsImage},
    {"extract", Command::Extract, true, true, false, false, false, 2, 2, texts::kOperandsOutput},
    {"insert", Command::Insert, true, true, false, false, false, 2, 2, texts::kOperandsInput},
    {"dir", Command::Dir, true, false, true, true, false, 1, 2, texts::kOperandsDir},
    {"get", Command::Get, true, true, false, true, false, 3, kAny, texts::kOperandsGet},
    {"put", Command::Put, true, true, false, true, false, 3, kAny, texts::kOperandsPut},
    {"mv", Command::Mv, true, true, false, true, false, 3, kAny, texts::kOperandsMv},
    {"mkdir", Command::Mkdir, true, false, false, true, false, 2, kAny, texts::kOperandsPaths},
    {"rm", Command::Rm, true, false, false, true, true, 2, kAny, texts::kOperandsPaths},
    {"create", Command::Create, false, true, false, false, false, 2, kAny, texts::kOperandsCreate,
     true},
    {"format", Command::Format, true, true, false, true, false, 1, 1, texts::kOperandsImage, false,
     true},
    {"check", Command::Check, true, false, true, true, false, 1, 1, texts::kOperandsImage, false,
     false, true},
    {"mount", Command::Mount, true, false, false, true, false, 2, 2, texts::kOperandsMount, false,
     false, false, true},
};

// The value of an option given as "--name VALUE" or "--name=VALUE"; false
// with the message when it is missing.
bool OptionValue(int argc, char** argv, int* i, const std::string& arg, const char* command,
                 std::string* value, std::string* error) {
  // An equals sign decides: "--label=" gives an empty value and leaves the next word alone.
  // Without one the next word is taken whatever it looks like, even with a leading dash, and *i
  // moves on so that the caller's loop does not read it again.
  const std::size_t equals = arg.find('=');
  if (equals != std::string::npos) {
    *value = arg.substr(equals + 1);
  } else if (*i + 1 < argc) {
    *value = argv[++*i];
  } else {
    *error = Format(texts::kMissingValue, command, arg.c_str(), command);
    return false;
  }
  return true;
}

bool IsOption(const std::string& arg, const char* option) {
  // The character after the name must be the end or an equals sign, so "--label" and "--label=X"
  // match but "--labels" does not. A word shorter than the name already fails the compare, so
  // arg[n] is not reached for it.
  const std::size_t n = std::strlen(option);
  return arg.compare(0, n, option) == 0 && (arg.size() == n || arg[n] == '=');
}

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::uint32_t> ParsePartitionNumber(const std::string& text) {
  const bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::size_t first = hex ? 2 : 0;
  // Refuses the empty text and a bare "0x". A single "0" is too short to count as hexadecimal and
  // is read as decimal 0.
  if (text.size() <= first) return std::nullopt;
  const std::uint64_t base = hex ? 16 : 10;
  std::uint64_t value = 0;
  for (std::size_t i = first; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], hex);
    if (digit < 0) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(digit);
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow. 4294967295 passes and 4294967296 is refused.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

const char* HelpText(Command command) {
  switch (command) {
    case Command::None: return texts::kHelp;
    case Command::List: return texts::kHelpList;
    case Command::Offset: return texts::kHelpOffset;
    case Command::Size: return texts::kHelpSize;
    case Command::Extract: return texts::kHelpExtract;
    case Command::Insert: return texts::kHelpInsert;
    case Command::Dir: return texts::kHelpDir;
    case Command::Get: return texts::kHelpGet;
    case Command::Put: return texts::kHelpPut;
    case Command::Mv: return texts::kHelpMv;
    case Command::Mkdir: return texts::kHelpMkdir;
    case Command::Rm: return texts::kHelpRm;
    case Command::Create: return texts::kHelpCreate;
    case Command::Format: return texts::kHelpFormat;
    case Command::Check: return texts::kHelpCheck;
    case Command::Mount: return texts::kHelpMount;
  }
  return texts::kHelp;
}

bool ParseArguments(int argc, char** argv, Arguments* out, std::string* error) {
  Arguments& a = *out;
  a = Arguments{};
  if (argc < 2) {
    *error = texts::kNoCommand;
    return false;
  }
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    a.help = true;
    return true;
  }
  if (first == "--version") {
    a.version = true;
    return true;
  }
  // velk help [COMMAND]: the help that --help prints.
  const bool helpCommand = first == "help";
  if (helpCommand && argc > 3) {
    *error = texts::kHelpOperands;
    return false;
  }
  if (helpCommand && argc == 2) {
    a.help = true;
    return true;
  }
  const std::string wanted = helpCommand ? argv[2] : first;
  const CommandInfo* info = nullptr;
  for (const CommandInfo& c : kCommands)
    if (wanted == c.name) info = &c;
  if (info == nullptr) {
    *error = Format(texts::kUnknownCommand, wanted.c_str());
    return false;
  }
  if (helpCommand) {
    a.command = info->command;
    a.commandName = info->name;
    a.help = true;
    return true;
  }
  a.command = info->command;
  a.commandName = info->name;
  const char* name = info->name;

  bool optionsEnded = false;
  // Each option at most once: a repeated one is no silent choice of the last.
  std::string seen;
  const auto once = [&](const std::string& arg, char option) {
    if (seen.find(option) == std::string::npos) {
      seen += option;
      return true;
    }
    *error = Format(texts::kRepeatedOption, name, arg.c_str(), name);
    return false;
  };
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
      a.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      a.help = true;
      return true;
    } else if (info->takesJson && arg == "--json") {
      if (!once(arg, 'j')) return false;
      a.json = true;
    } else if (info->command == Command::List && (arg == "-l" || arg == "--long")) {
      a.longList = true;
    } else if (info->takesForce && arg == "--force") {
      if (!once(arg, 'f')) return false;
      a.force = true;
    } else if (info->takesLayout && IsOption(arg, "--layout")) {
      if (!once("--layout", 'l')) return false;
      if (!OptionValue(argc, argv, &i, arg, name, &a.layout, error)) return false;
    } else if (info->takesLabel && IsOption(arg, "--label")) {
      if (!once("--label", 'L')) return false;
      if (!OptionValue(argc, argv, &i, arg, name, &a.label, error)) return false;
      a.labelGiven = true;
    } else if (info->takesRepair && arg == "--repair") {
      if (!once(arg, 'R')) return false;
      a.repair = true;
    } else if (info->takesRepair && arg == "--free-lost") {
      if (!once(arg, 'F')) return false;
      a.freeLost = true;
    } else if (info->takesMount && arg == "--read-only") {
      if (!once(arg, 'o')) return false;
      a.readOnly = true;
    } else if (info->takesMount && arg == "-f") {
      if (!once(arg, 'G')) return false;
      a.foreground = true;
    } else if (info->takesMount && arg.rfind("-o", 0) == 0) {
      // -o OPTIONS, -oOPTIONS
      if (!once("-o", 'O')) return false;
      if (arg.size() > 2) {
        a.mountOptions = arg.substr(2);
      } else if (i + 1 < argc) {
        a.mountOptions = argv[++i];
      } else {
        *error = Format(texts::kMissingValue, name, arg.c_str(), name);
        return false;
      }
      a.mountOptionsGiven = true;
    } else if (info->takesRecursive && arg == "-r") {
      if (!once(arg, 'r')) return false;
      a.recursive = true;
    } else if (info->takesFatType && (arg == "--fat12" || arg == "--fat16")) {
      const fat::TypeOverride type =
          arg == "--fat12" ? fat::TypeOverride::Fat12 : fat::TypeOverride::Fat16;
      if (a.fatType != fat::TypeOverride::None && a.fatType != type) {
        *error = Format(texts::kBothFatTypes, name, name);
        return false;
      }
      if (!once(arg, type == fat::TypeOverride::Fat12 ? '2' : '6')) return false;
      a.fatType = type;
    } else if (info->takesPartition && (arg.rfind("-p", 0) == 0 || arg == "--partition" ||
                                        arg.rfind("--partition=", 0) == 0)) {
      // -p N, -pN, --partition N, --partition=N
      const bool joined = arg.size() > 2 && arg[1] == 'p';
      const std::string option = joined ? "-p" : arg.substr(0, arg.find('='));
      if (!once(option, 'p')) return false;
      std::string value;
      const std::size_t equals = arg.find('=');
      if (joined) {
        value = arg.substr(2);
      } else if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        *error = Format(texts::kMissingValue, name, arg.c_str(), name);
        return false;
      }
      const std::optional<std::uint32_t> row = ParsePartitionNumber(value);
      if (!row) {
        *error = Format(texts::kBadPartition, name, value.c_str(), name);
        return false;
      }
      a.partitionGiven = true;
      a.partition = *row;
    } else {
      *error = Format(texts::kUnknownOption, name, arg.c_str(), name);
      return false;
    }
  }
  if (a.freeLost && !a.repair) {
    *error = Format(texts::kFreeLostWithoutRepair, name, name);
    return false;
  }
  if (a.operands.size() < info->operands || a.operands.size() > info->maxOperands) {
    *error = Format(texts::kOperandCount, name, info->operandText, name);
    return false;
  }
  return true;
}

}  // namespace velk::cli
