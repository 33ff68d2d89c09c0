// velk.exe mount: a host program opens volumes on Windows, through velk.dll.
#include "mount/mount.h"
#include "mount/mount_texts.h"

namespace velk::mount {

const char* Unavailable() { return texts::kWindows; }

int Serve(const Request&) { return 2; }

}  // namespace velk::mount
