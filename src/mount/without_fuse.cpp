// velk mount in a build without libfuse 3: the command says how to get it.
#include "mount/mount.h"
#include "mount/mount_texts.h"

namespace velk::mount {

const char* Unavailable() { return texts::kNoFuse; }

int Serve(const Request&) { return 2; }

}  // namespace velk::mount
