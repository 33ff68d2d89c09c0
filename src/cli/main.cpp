// velk: the volumes of ROM-size and MEGA-SCSI images, through velk.dll's own core.
#include <cstdio>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/texts.h"
#include "device/image_device.h"

int main(int argc, char** argv) {
  using namespace velk::cli;
  Arguments arguments;
  std::string error;
  if (!ParseArguments(argc, argv, &arguments, &error)) {
    std::fprintf(stderr, "%s: %s\n", texts::kProgram, error.c_str());
    return kExitUsage;
  }
  if (arguments.version) {
    std::puts(velk::kVersionText);
    return std::fflush(stdout) == 0 ? kExitOk : kExitTransfer;
  }
  if (arguments.help) {
    std::fputs(HelpText(arguments.command), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitTransfer;
  }
  return RunCommand(arguments);
}
