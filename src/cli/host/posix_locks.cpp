// One writer per volume on POSIX: open file description locks on the
// volume's bytes of the image, which a forked process shares and which no
// close of another descriptor drops.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "cli/host/posix_files.h"
#include "platform/posix_platform.h"

namespace velk::cli::posix_host {

namespace {

// Who holds a lock the system does not tell (F_OFD_GETLK gives no process),
// so a mount names itself with a second lock far past any image's end,
// whose position is its process id: base + the volume's first sector x 2^22
// + pid. Process ids stay below 2^22, and 2^32 sectors x 2^22 below the base.
constexpr std::uint64_t kHolderBase = 1ull << 62;
constexpr std::uint64_t kPidRange = 1ull << 22;

std::uint64_t HolderRange(std::uint64_t offset) { return kHolderBase + (offset / 512) * kPidRange; }

struct flock LockRecord(short type, std::uint64_t start, std::uint64_t length) {
  struct flock l;
  std::memset(&l, 0, sizeof l);
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = static_cast<off_t>(start);
  l.l_len = static_cast<off_t>(length);
  return l;
}

// A lock of another open file over part of the range (l_type F_UNLCK when
// none); nullopt when the system cannot tell.
std::optional<struct flock> OtherLock(int fd, std::uint64_t start, std::uint64_t length) {
  struct flock l = LockRecord(F_WRLCK, start, length);
  if (::fcntl(fd, F_OFD_GETLK, &l) != 0) return std::nullopt;
  return l;
}

// The process that named itself the holder of the volume at offset, or 0.
std::int64_t NamedHolder(int fd, std::uint64_t offset) {
  const std::optional<struct flock> l = OtherLock(fd, HolderRange(offset), kPidRange);
  if (!l || l->l_type == F_UNLCK) return 0;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(l->l_start) - HolderRange(offset));
}

// A file system that keeps no such locks: there is nothing to take.
bool NoLocksHere(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == EINVAL; }

}  // namespace

Files::Lock PosixFiles::LockVolume(Handle image, std::uint64_t offset, std::uint64_t size,
                                   bool write, std::int64_t* holder, std::string* error) {
  const int fd = posix::Descriptor(image);
  const std::uint64_t length = size == 0 ? 1 : size;
  *holder = 0;
  if (!write) {
    // A reader's lock sits beside other readers': ask first whether anyone is there.
    const std::optional<struct flock> other = OtherLock(fd, offset, length);
    if (other && other->l_type != F_UNLCK) {
      *holder = NamedHolder(fd, offset);
      return Lock::Held;
    }
  }
  struct flock l = LockRecord(write ? F_WRLCK : F_RDLCK, offset, length);
  if (::fcntl(fd, F_OFD_SETLK, &l) == 0) return Lock::Taken;
  const int failure = errno;
  if (failure == EAGAIN || failure == EACCES) {
    *holder = NamedHolder(fd, offset);
    return Lock::Held;
  }
  if (NoLocksHere(failure)) return Lock::Taken;
  *error = ErrnoText(failure);
  return Lock::Failed;
}

bool PosixFiles::NameLockHolder(Handle image, std::uint64_t offset, std::string* error) {
  const auto pid = static_cast<std::uint64_t>(::getpid());
  if (pid >= kPidRange) return true;  // beyond what the record holds: left unnamed
  struct flock l = LockRecord(F_RDLCK, HolderRange(offset) + pid, 1);
  if (::fcntl(posix::Descriptor(image), F_OFD_SETLK, &l) == 0 || NoLocksHere(errno)) return true;
  *error = ErrnoText(errno);
  return false;
}

}  // namespace velk::cli::posix_host
