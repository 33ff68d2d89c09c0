// velk mount's front end: one volume of an image served as a folder of the
// host through FUSE, until it is unmounted or the program is told to stop.
// The command (src/cli/commands/mount.cpp) opens, locks and judges the
// volume; this serves it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fat/file_system.h"
#include "mount/mount_names.h"

namespace velk::mount {

struct Request {
  std::string image;       // as given, for the file system's name in the mount table
  std::string mountPoint;  // a host folder
  bool foreground = false;  // -f: serve in this process, not in the background
  bool readOnly = false;
  bool allowOther = false;  // -o allow_other: other users may enter
  bool allowRoot = false;   // -o allow_root
  // The owner that every entry shows; none: the user who mounts.
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
  fat::FileSystem* fs = nullptr;
  Conversions names;
  // Called in the process that serves, once it does (before the mount is
  // used): the background process's own work, such as naming itself as the
  // lock's holder. false stops the mount.
  std::function<bool(std::string* error)> serving;
  // One line on standard error while it is still the user's.
  std::function<void(const std::string& text)> say;
};

// Why this build cannot mount (one line), or nullptr when it can.
const char* Unavailable();

// Mounts and serves; returns once the mount is ready (in the background) or
// once it is unmounted (-f). Every change is in the image before the serving
// process exits. The exit code: 0, or 3 when the mount or the last
// commit failed (after saying so).
int Serve(const Request& request);

}  // namespace velk::mount
