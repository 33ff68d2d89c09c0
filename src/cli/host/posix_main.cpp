// velk on Linux and other POSIX systems: the tool over the FAT volumes of MSX
// and PC disk images, through velk.dll's own core; argv handed on as it is.
#include <signal.h>

#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  // A write past the file-size limit fails with EFBIG, which the commands
  // report and clean up after, instead of SIGXFSZ ending the process.
  ::signal(SIGXFSZ, SIG_IGN);
  return velk::cli::RunTool(std::vector<std::string>(argv, argv + argc), velk::cli::SystemFiles());
}
