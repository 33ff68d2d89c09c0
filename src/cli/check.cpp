// velk check: placeholder while the checks are written.
#include "cli/command_support.h"
#include "cli/commands.h"

namespace velk::cli {

int Check(const Arguments&, Session&) { return kExitUsage; }

}  // namespace velk::cli
