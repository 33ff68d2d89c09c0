// velk: the volumes of ROM-size and MEGA-SCSI images, through velk.dll's own core.
#include <errno.h>

#include <cstdio>
#include <string>

#include "cli/arguments.h"
#include "cli/command_support.h"
#include "cli/commands.h"
#include "cli/format.h"
#include "cli/texts.h"
#include "device/image_device.h"

namespace {

// The exit code of a text printed on standard output: a failed write is said.
int Flushed() {
  using namespace velk::cli;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return kExitOk;
  Say(texts::kStdout, Format(texts::kOutputWriteFailed, ErrnoText(errno).c_str()));
  return kExitTransfer;
}

}  // namespace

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
    return Flushed();
  }
  if (arguments.help) {
    std::fputs(HelpText(arguments.command), stdout);
    return Flushed();
  }
  return RunCommand(arguments);
}
