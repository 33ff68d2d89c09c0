// A scriptable, in-memory stand-in for the platform services of
// src/platform/platform.h. Files are sparse byte stores; any call can be made
// to fail on demand; every call is recorded with its arguments, and every
// message box with its text, caption, flags and owner.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velk::fake {

// Win32 error codes the fake produces on its own.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorSharingViolation = 32;
constexpr std::uint32_t kErrorNegativeSeek = 131;
constexpr std::uint32_t kErrorInvalidHandle = 6;

// A file's bytes: unwritten positions read as zero, so sizes beyond 4 GiB
// cost only the chunks that hold data.
class SparseFile {
 public:
  std::uint64_t size = 0;

  void Write(std::uint64_t position, const void* bytes, std::size_t count);
  void Read(std::uint64_t position, void* bytes, std::size_t count) const;
  std::vector<std::uint8_t> Bytes(std::uint64_t position, std::size_t count) const;
  void Fill(std::uint64_t position, std::uint8_t value, std::size_t count);

 private:
  static constexpr std::size_t kChunk = 4096;
  std::map<std::uint64_t, std::array<std::uint8_t, kChunk>> chunks_;
};

enum class Service {
  CreateFileA,
  GetFileSize,
  SetFilePointer,
  ReadFile,
  WriteFile,
  CloseHandle,
  GetLastError,
  FormatMessageA,
  LocalFree,
  MessageBoxA,
  DialogBoxParamW,
};
const char* ServiceName(Service service);

// One platform call and its arguments; fields that a service has no use for stay 0.
struct Call {
  Service service{};
  Handle handle = nullptr;
  // CreateFileA
  std::string path;
  std::uint32_t access = 0, shareMode = 0, disposition = 0, attributes = 0;
  bool security = false, templateFile = false;  // true when non-null was passed
  // SetFilePointer
  std::int32_t distance = 0;
  bool hasHigh = false;
  std::int32_t high = 0;
  std::uint32_t method = 0;
  // ReadFile, WriteFile: count asked, where the transfer started, the result
  std::uint32_t count = 0;
  bool overlapped = false;
  std::uint64_t position = 0;
  // FormatMessageA
  std::uint32_t flags = 0, messageId = 0, languageId = 0, size = 0;
  bool source = false, arguments = false;
};

struct Box {
  Window owner = nullptr;
  std::string text;
  std::string caption;
  std::uint32_t type = 0;
};

struct DialogCall {
  Module module = nullptr;
  int templateId = 0;
  Window owner = nullptr;
  DialogProc procedure = nullptr;
  std::intptr_t param = 0;
};

// An injected transfer fault: either a failure with a last error, or a
// success that moves only `count` bytes.
struct TransferFault {
  bool fail = true;
  std::uint32_t error = 0;
  std::uint32_t count = 0;
  static TransferFault Failure(std::uint32_t error) { return {true, error, 0}; }
  static TransferFault Short(std::uint32_t count) { return {false, 0, count}; }
};

struct FileSizeAnswer {
  std::uint32_t low;
  std::uint32_t high;
  std::uint32_t lastError;
};

class Platform {
 public:
  // Back to no files, no faults, no records.
  void Reset();

  // Files.
  SparseFile& AddFile(const std::string& path, std::uint64_t size = 0, bool readOnly = false);
  SparseFile* FindFile(const std::string& path);
  // Whole contents of a file, for before-and-after comparisons of small files.
  std::vector<std::uint8_t> Contents(const std::string& path);
  int OpenHandleCount() const;
  bool IsOpen(const std::string& path) const;
  void SetLastError(std::uint32_t code) { lastError = code; }

  // Faults, keyed by the 1-based number of the call among calls of that service.
  std::map<int, std::uint32_t> createFileErrors;
  std::optional<FileSizeAnswer> fileSizeAnswer;
  std::map<int, std::uint32_t> setFilePointerErrors;  // all ones with this last error
  std::map<int, TransferFault> readFaults;
  std::map<int, TransferFault> writeFaults;
  bool formatMessageHasNoText = false;
  // The dialog's answer; without one it returns 2 as if cancelled.
  std::function<std::intptr_t(const DialogCall&)> dialog;

  // Records.
  std::vector<Call> calls;
  std::vector<Box> boxes;
  std::vector<DialogCall> dialogs;
  std::vector<Call> CallsOf(Service service) const;
  int CountOf(Service service) const;
  int outstandingTexts = 0;  // FormatMessageA allocations not yet freed

  // The text the fake's FormatMessageA gives for a code.
  static std::string SystemText(std::uint32_t code);

  // The fake's own state, used by the service implementations.
  struct OpenFile {
    std::string path;
    std::shared_ptr<SparseFile> data;
    std::uint64_t position = 0;
    bool canWrite = false;
  };
  struct Entry {
    std::shared_ptr<SparseFile> data;
    bool readOnly = false;
  };
  std::map<std::string, Entry> files;
  std::map<std::uintptr_t, OpenFile> handles;
  std::uintptr_t nextHandle = 0x100;
  std::uint32_t lastError = 0;
  std::map<Service, int> counts;
  int Next(Service service) { return ++counts[service]; }
};

// The one fake platform of the test process.
Platform& platform();

}  // namespace velk::fake
