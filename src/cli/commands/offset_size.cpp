// velk offset and velk size: where the chosen volume begins in the image and
// how many bytes it holds, from the device's fields after the core's open.
#include "cli/command_support.h"
#include "cli/commands.h"

namespace velk::cli {

namespace {

int OffsetOrSize(const Arguments& a, Session& session, bool offset) {
  DeviceHolder holder;
  Volume v;
  if (const int status = OpenVolume(a, session, &holder, &v); status != kExitOk) return status;
  Print("%llu\n", static_cast<ull>(offset ? v.offset : v.size));
  return kExitOk;
}

}  // namespace

int Offset(const Arguments& a, Session& session) { return OffsetOrSize(a, session, true); }

int Size(const Arguments& a, Session& session) { return OffsetOrSize(a, session, false); }

}  // namespace velk::cli
