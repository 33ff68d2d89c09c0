// velk: the volumes of ROM-size and MEGA-SCSI images, through velk.dll's own core.
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  return velk::cli::RunTool(std::vector<std::string>(argv, argv + argc), velk::cli::SystemFiles());
}
