// The commands: every open goes through the core with the session's hooks,
// and the volume's bytes move only through the device's ReadBytes and
// WriteBytes. Where the volume lies comes from the device's fields.
#include "cli/commands.h"

#include <errno.h>

#include <cstdio>

#include "cli/command_support.h"
#include "cli/format.h"
#include "cli/texts.h"

namespace velk::cli {

namespace {

int OffsetOrSize(const Arguments& a, Session& session, bool offset) {
  DeviceHolder holder;
  Volume v;
  if (const int status = OpenVolume(a, session, &holder, &v); status != kExitOk) return status;
  std::printf("%llu\n", static_cast<ull>(offset ? v.offset : v.size));
  return kExitOk;
}
}  // namespace

int RunCommand(const Arguments& a) {
  Session session;
  int status = kExitUsage;
  switch (a.command) {
    case Command::List: status = List(a, session); break;
    case Command::Offset: status = OffsetOrSize(a, session, true); break;
    case Command::Size: status = OffsetOrSize(a, session, false); break;
    case Command::Extract: status = Extract(a, session); break;
    case Command::Insert: status = Insert(a, session); break;
    case Command::None: break;
  }
  // Results that could not all be written are a failed output.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    Say(texts::kStdout, Format(texts::kOutputWriteFailed, ErrnoText(errno).c_str()));
    if (status == kExitOk) status = kExitTransfer;
  }
  return status;
}

}  // namespace velk::cli
