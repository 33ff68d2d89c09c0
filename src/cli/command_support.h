// What the commands share: messages, the opened volume and where it lies,
// block reads through the device, and the transfer buffer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/host/files.h"
#include "cli/session.h"
#include "device/image_device.h"

namespace velk::cli {

using ull = unsigned long long;

// The files of the running command (RunTool installs them): results and
// messages go through them.
Files& CurrentFiles();
class FilesInUse {
 public:
  explicit FilesInUse(Files& files);
  ~FilesInUse();
  FilesInUse(const FilesInUse&) = delete;
  FilesInUse& operator=(const FilesInUse&) = delete;

 private:
  Files* previous_;
};

// A result on standard output.
void Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "velk: SUBJECT: TEXT" on standard error.
void Say(const std::string& subject, const std::string& text);
// The device's own word for a failed transfer: the box it showed.
std::string LastBox(const Session& session);
// "velk: IMAGE: MESSAGE: REASON"; the exit code for a refused image.
int Refused(const std::string& image, const Session& session);
// The reason of a refused image, as Refused says it.
std::string RefusalReason(const std::string& image, const Session& session);
// Whether OUTPUT may be written for IMAGE: not a folder, not a special file,
// not the image itself, and not an existing file unless force; false after
// saying why.
bool MayWriteOutput(Files& files, const std::string& output, const std::string& image, bool force);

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

// A plain volume's size is its own (session.plain), not the file's.
Volume VolumeOf(const Session& session, ImageDevice* device);

// Opens the volume that -p names; the exit code of a failure after its message.
int OpenVolume(const Arguments& a, Session& session, DeviceHolder* holder, Volume* volume);

// Takes the lock of the one writer of the volume (write; else a read-only
// mount's) on the open image, until the device is released. kExitOk, or
// kExitUsage after saying who holds it.
int LockVolume(const std::string& image, ImageDevice* device, const Volume& where, bool write);

// length bytes of the volume at `at`; false after saying what the device showed.
bool ReadVolume(Session& session, ImageDevice* device, const std::string& image, std::uint64_t at,
                void* buffer, std::uint32_t length);

// The next block of a transfer: block, or what is left of total.
std::uint32_t BlockAt(std::uint64_t done, std::uint64_t total, std::uint32_t block);

// A transfer buffer on a page boundary: the kernel copies into and out of
// page-aligned memory several times faster than into malloc's offset blocks.
class Buffer {
 public:
  explicit Buffer(std::size_t size) : memory_(std::malloc(size + kPageSize)) {
    if (memory_ == nullptr) std::abort();
    const auto at = reinterpret_cast<std::uintptr_t>(memory_);
    data_ = static_cast<std::uint8_t*>(memory_) + (kPageSize - at % kPageSize) % kPageSize;
  }
  ~Buffer() { std::free(memory_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  std::uint8_t* data() { return data_; }
  std::uint8_t& operator[](std::size_t i) { return data_[i]; }

 private:
  static constexpr std::size_t kPageSize = 4096;
  void* memory_;
  std::uint8_t* data_ = nullptr;
};

// The commands.
int List(const Arguments& a, Session& session);
int Offset(const Arguments& a, Session& session);
int Size(const Arguments& a, Session& session);
int Extract(const Arguments& a, Session& session);
int Insert(const Arguments& a, Session& session);
int Dir(const Arguments& a, Session& session);
int Get(const Arguments& a, Session& session);
int Put(const Arguments& a, Session& session);
int Mv(const Arguments& a, Session& session);
int Mkdir(const Arguments& a, Session& session);
int Rm(const Arguments& a, Session& session);
int Create(const Arguments& a, Session& session);
int FormatVolume(const Arguments& a, Session& session);
int Check(const Arguments& a, Session& session);
int Mount(const Arguments& a, Session& session);

// A partition size of create: a whole number of KiB with K, M or G after it
// (or none: KiB), in 512-byte sectors; nullopt for anything else, 0 or more
// than 32 bits of sectors.
std::optional<std::uint32_t> ParseSizeInSectors(const std::string& text);

}  // namespace velk::cli
