// The platform services on POSIX, for the native tool: files through
// open/fstat/lseek/read/write/close with 64-bit positions, errno as the last
// error. The two user-interface calls are tool_ui.cpp's.
#include "platform/posix_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace velk {
namespace posix {
namespace {

// The last error of the calling thread, as GetLastError reports it.
thread_local std::uint32_t lastError = 0;

void Fail(int error) { lastError = static_cast<std::uint32_t>(error); }

// A handle is the descriptor plus one, so that descriptor 0 is not the null
// handle, which the device takes for "no file".
Handle HandleOf(int fd) { return reinterpret_cast<Handle>(static_cast<std::intptr_t>(fd) + 1); }

}  // namespace

std::string SystemText(std::uint32_t code) {
  const int error = code == platform::kErrorFilenameExcedRange ? ENAMETOOLONG
                                                                : static_cast<int>(code);
  char buffer[256];
  // The GNU strerror_r: returns the text, in buffer or static.
  return std::string(strerror_r(error, buffer, sizeof buffer));
}

int Descriptor(Handle file) {
  if (file == nullptr || file == platform::InvalidHandle()) return -1;
  return static_cast<int>(reinterpret_cast<std::intptr_t>(file) - 1);
}

namespace {

// Repeats step(done) over EINTR and partial counts until length bytes have
// moved or a step moves none.
template <typename Step>
bool Repeat(std::size_t length, std::size_t* done, Step step) {
  *done = 0;
  while (*done < length) {
    const ssize_t n = step(*done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    *done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool ReadFully(int fd, void* buffer, std::size_t length, std::size_t* done, std::int64_t at) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  return Repeat(length, done, [&](std::size_t d) {
    return at < 0 ? ::read(fd, bytes + d, length - d)
                  : ::pread(fd, bytes + d, length - d, static_cast<off_t>(at) + static_cast<off_t>(d));
  });
}

bool WriteFully(int fd, const void* buffer, std::size_t length, std::size_t* done) {
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  return Repeat(length, done, [&](std::size_t d) { return ::write(fd, bytes + d, length - d); });
}

bool FlushToStorage(Handle file) {
  if (::fsync(Descriptor(file)) != 0) {
    Fail(errno);
    return false;
  }
  lastError = 0;
  return true;
}

}  // namespace posix

namespace platform {

using posix::Descriptor;
using posix::Fail;
using posix::HandleOf;
using posix::lastError;

Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t, void*,
                   std::uint32_t disposition, std::uint32_t, Handle) {
  // Opens what exists, never creates or truncates. The share mode is not
  // emulated: POSIX has no mandatory sharing.
  if (disposition != kOpenExisting) {
    Fail(EINVAL);
    return InvalidHandle();
  }
  int flags;
  if ((access & kGenericRead) != 0 && (access & kGenericWrite) != 0)
    flags = O_RDWR;
  else if ((access & kGenericWrite) != 0)
    flags = O_WRONLY;
  else
    flags = O_RDONLY;
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    Fail(errno);
    return InvalidHandle();
  }
  // A folder is no file: CreateFileA refuses it, and so must the read-only retry.
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  if (error != 0) {
    ::close(fd);
    Fail(error);
    return InvalidHandle();
  }
  lastError = 0;
  return HandleOf(fd);
}

std::uint32_t GetFileSize(Handle file, std::uint32_t* sizeHigh) {
  const int fd = Descriptor(file);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    Fail(errno);
    return kAllOnes;
  }
  std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (S_ISBLK(st.st_mode)) {
    // A card or disk as the image: its size is where its end lies.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
      Fail(errno);
      return kAllOnes;
    }
    size = static_cast<std::uint64_t>(end);
  }
  if (sizeHigh != nullptr) *sizeHigh = static_cast<std::uint32_t>(size >> 32);
  lastError = 0;
  return static_cast<std::uint32_t>(size);
}

std::uint32_t VELK_SYSTEM SetFilePointer(Handle file, std::int32_t distance,
                                         std::int32_t* distanceHigh, std::uint32_t method) {
  int whence;
  switch (method) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: Fail(EINVAL); return kAllOnes;
  }
  // Without the high part the distance is a signed 32-bit number.
  const std::int64_t target =
      distanceHigh != nullptr
          ? static_cast<std::int64_t>(
                (static_cast<std::uint64_t>(static_cast<std::uint32_t>(*distanceHigh)) << 32) |
                static_cast<std::uint32_t>(distance))
          : static_cast<std::int64_t>(distance);
  const off_t at = ::lseek(Descriptor(file), static_cast<off_t>(target), whence);
  if (at < 0) {
    Fail(errno);
    return kAllOnes;
  }
  const auto position = static_cast<std::uint64_t>(at);
  if (distanceHigh != nullptr) *distanceHigh = static_cast<std::int32_t>(position >> 32);
  lastError = 0;
  return static_cast<std::uint32_t>(position);
}

std::int32_t VELK_SYSTEM ReadFile(Handle file, void* buffer, std::uint32_t count,
                                  std::uint32_t* countRead, void*) {
  // Until the count or the end of the file: a short count means the end, as on Windows.
  std::size_t done = 0;
  const bool ok = posix::ReadFully(Descriptor(file), buffer, count, &done);
  *countRead = static_cast<std::uint32_t>(done);
  if (!ok) Fail(errno);
  return ok;
}

std::int32_t VELK_SYSTEM WriteFile(Handle file, const void* buffer, std::uint32_t count,
                                   std::uint32_t* countWritten, void*) {
  std::size_t done = 0;
  const bool ok = posix::WriteFully(Descriptor(file), buffer, count, &done);
  *countWritten = static_cast<std::uint32_t>(done);
  if (!ok) Fail(errno);
  return ok;
}

bool CloseHandle(Handle file) {
  if (::close(Descriptor(file)) != 0) {
    Fail(errno);
    return false;
  }
  return true;
}

std::uint32_t GetLastError() { return lastError; }

std::uint32_t FormatMessageA(std::uint32_t flags, const void*, std::uint32_t messageId,
                             std::uint32_t, char** text, std::uint32_t, void*) {
  if ((flags & kFormatMessageAllocateBuffer) == 0 || text == nullptr) return 0;
  const std::string message = posix::SystemText(messageId);
  char* copy = static_cast<char*>(std::malloc(message.size() + 1));
  if (copy == nullptr) return 0;
  std::memcpy(copy, message.c_str(), message.size() + 1);
  *text = copy;
  return static_cast<std::uint32_t>(message.size());
}

void LocalFree(void* memory) { std::free(memory); }

}  // namespace platform

}  // namespace velk
