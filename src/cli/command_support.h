// What the commands share: messages, the opened volume and where it lies,
// block reads through the device, and the transfer buffer.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/arguments.h"
#include "cli/session.h"
#include "device/image_device.h"

namespace velk::cli {

using ull = unsigned long long;

void Say(const std::string& subject, const std::string& text);
std::string ErrnoText(int error);
// The device's own word for a failed transfer: the box it showed.
std::string LastBox(const Session& session);
// "velk: IMAGE: MESSAGE: REASON"; the exit code for a refused image.
int Refused(const std::string& image, const Session& session);

struct DeviceHolder {
  ImageDevice* device = nullptr;
  DeviceHolder() = default;
  explicit DeviceHolder(ImageDevice* d) : device(d) {}
  ~DeviceHolder() {
    if (device != nullptr) device->Release();
  }
  DeviceHolder(const DeviceHolder&) = delete;
  DeviceHolder& operator=(const DeviceHolder&) = delete;
};

inline std::uint32_t Low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
inline std::uint32_t High(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

// Where the opened volume lies, from the device's fields.
struct Volume {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;      // as the table (or the ROM file) says
  std::uint64_t inFile = 0;    // the part of it that the file holds
  std::uint64_t fileSize = 0;
};

Volume VolumeOf(ImageDevice* device);

// Opens the volume that -p names; the exit code of a failure after its message.
int OpenVolume(const Arguments& a, Session& session, DeviceHolder* holder, Volume* volume);

// length bytes of the volume at `at`; false after saying what the device showed.
bool ReadVolume(Session& session, ImageDevice* device, const std::string& image, std::uint64_t at,
                void* buffer, std::uint32_t length);

// The next block of a transfer: block, or what is left of total.
std::uint32_t BlockAt(std::uint64_t done, std::uint64_t total, std::uint32_t block);

// A transfer buffer on a page boundary: the kernel copies into and out of
// page-aligned memory several times faster than into malloc's offset blocks.
class Buffer {
 public:
  explicit Buffer(std::size_t size) {
    void* memory = nullptr;
    if (::posix_memalign(&memory, kPageSize, size) != 0) std::abort();
    data_ = static_cast<std::uint8_t*>(memory);
  }
  ~Buffer() { std::free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  std::uint8_t* data() { return data_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }

 private:
  static constexpr std::size_t kPageSize = 4096;
  std::uint8_t* data_ = nullptr;
};

inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The commands.
int List(const Arguments& a, Session& session);
int Extract(const Arguments& a, Session& session);
int Insert(const Arguments& a, Session& session);

}  // namespace velk::cli
