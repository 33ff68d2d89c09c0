// What the FAT layer reads and writes through, and how it reports failure.
// No platform call here: the tool adapts Storage over the image device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velk::fat {

// A volume's bytes, at offsets from the volume's first byte.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual bool Read(std::uint64_t at, void* out, std::uint32_t n) = 0;
  virtual bool Write(std::uint64_t at, const void* data, std::uint32_t n) = 0;
  virtual bool Flush() = 0;
  virtual std::uint64_t Size() const = 0;  // the volume's size in bytes
};

enum class ErrorKind : std::uint8_t {
  None,
  Transfer,      // a Read, Write or Flush of the storage failed
  Source,        // a put's source callback failed
  Sink,          // a read's sink callback refused a chunk
  Damaged,       // the volume contradicts itself (BPB, chain, directory)
  Fat32,         // a FAT32 volume: no damage, but MSX-DOS and Nextor do not read it
  NotFound,      // a path part does not exist
  Exists,        // the entry to create exists already
  NoRoom,        // not enough free clusters, or a full root directory
  BadName,       // a name MSX-DOS would not store
  NotADirectory, // a path part (or a target folder) is a file
  IsADirectory,  // a file operation met a folder (rm without recursion, put over a folder)
  ReadOnly,      // rm or replace of a read-only entry
  TooLarge,      // a file of 4 GiB or more
  Invalid,       // a request that cannot mean anything (rm of the root, an empty plan path)
  NotEmpty,      // a folder to remove or replace holds entries
  NameTooLong,   // a name part longer than 8.3
  ReadOnlyVolume,  // a change asked of a volume opened read-only
  BadHandle,     // a file handle that is not open, or not open for writing
};

// A Storage that passes everything on and knows whether anything was written
// since its last flush: Barrier() makes the writes before it durable before
// any after it, and costs nothing where there is nothing to make durable.
class OrderedStorage : public Storage {
 public:
  explicit OrderedStorage(Storage& inner) : inner_(inner) {}
  bool Read(std::uint64_t at, void* out, std::uint32_t n) override { return inner_.Read(at, out, n); }
  bool Write(std::uint64_t at, const void* data, std::uint32_t n) override {
    unflushed_ = true;
    return inner_.Write(at, data, n);
  }
  bool Flush() override {
    unflushed_ = false;
    return inner_.Flush();
  }
  std::uint64_t Size() const override { return inner_.Size(); }
  bool Barrier() { return !unflushed_ || Flush(); }

 private:
  Storage& inner_;
  bool unflushed_ = false;
};

// kind None is success. message is one English sentence-like text that names
// the entry (its path in the volume) and what is wrong.
struct Error {
  ErrorKind kind = ErrorKind::None;
  std::string message;

  bool ok() const { return kind == ErrorKind::None; }
  explicit operator bool() const { return kind != ErrorKind::None; }  // true on failure
};

inline Error Fail(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

// Yields exactly n further bytes of a file into out; false when it cannot.
using Source = std::function<bool(std::uint8_t* out, std::uint32_t n)>;
// Takes the next n bytes of a file; false stops the read (ErrorKind::Sink).
using Sink = std::function<bool(const std::uint8_t* data, std::uint32_t n)>;

}  // namespace velk::fat
