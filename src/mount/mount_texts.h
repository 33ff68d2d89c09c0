// The fixed texts of velk mount's front end.
#pragma once

namespace velk::mount::texts {

inline constexpr char kSetupFailed[] = "the mount could not be set up (libfuse refused its options)";
// A format with one %s, as kForkFailed below: a rewording must keep that single conversion.
inline constexpr char kMountFailed[] = "%s: the mount failed (libfuse said why above)";
inline constexpr char kForkFailed[] = "could not start the mount's background process: %s";
inline constexpr char kChildEnded[] = "the mount's background process ended before it served";
// Unavailable() promises one line, so the literals join without a newline; the first one's
// trailing space separates the package names.
inline constexpr char kNoFuse[] =
    "this velk was built without libfuse 3: install it (Debian: apt-get install libfuse3-dev "
    "fuse3) and build again";
// Static storage keeps the pointer that Unavailable() returns valid.
inline constexpr char kWindows[] =
    "mounting is for Linux (FUSE); on Windows a host program opens the volume through velk.dll";

}  // namespace velk::mount::texts
