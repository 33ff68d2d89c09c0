// velk on Linux and other POSIX systems: the tool over the FAT volumes of MSX
// and PC disk images, through velk.dll's own core; argv handed on as it is.
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  return velk::cli::RunTool(std::vector<std::string>(argv, argv + argc), velk::cli::SystemFiles());
}
