// The Windows implementation of the tool's files, in parts by concern: the
// Files of this system, and what its parts share.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

#include "cli/host/files.h"

namespace velk::cli::win32_host {

std::wstring Wide(const std::string& text, UINT codePage, DWORD flags = 0);
std::string Utf8(const wchar_t* text, std::size_t length);
std::string Utf8(const std::wstring& text);
// A UTF-8 path as the wide calls take it.
std::wstring PathOf(const std::string& utf8);
std::string LastErrorText();
bool SameFile(HANDLE a, HANDLE b);
// An existing file or folder opened for its attributes only.
HANDLE OpenForAttributes(const std::wstring& path);
bool IsRegular(HANDLE file);
bool WriteAll(HANDLE file, const void* bytes, std::size_t length);
// A local time as the UTC file time that Windows keeps, and back.
bool ToFileTime(const LocalTime& t, FILETIME* at);
LocalTime FromFileTime(const FILETIME& at);
HostKind KindOfAttributes(DWORD attributes);

// The temporary file beside target; nullptr with the system's text.
std::unique_ptr<OutputFile> NewTemporaryOutput(const std::wstring& target, bool replace,
                                               std::string* error);

class Win32Files : public Files {
 public:
  std::optional<std::string> CorePath(const std::string& image) override;
  std::optional<std::uint64_t> RegularFileSize(const std::string& path) override;
  Existing Inspect(const std::string& output, const std::string& image) override;
  std::unique_ptr<OutputFile> CreateOutput(const std::string& output, bool replace,
                                           std::string* error) override;
  std::unique_ptr<OutputFile> StandardOutput() override;
  std::unique_ptr<InputFile> OpenInput(const std::string& input, InputOpen* result,
                                       std::string* error) override;
  std::unique_ptr<InputFile> StandardInput(InputOpen* result, std::string* error) override;
  bool IsFolder(const std::string& path) override;
  bool MayHoldImage(const std::string& path) override;
  std::unique_ptr<HostFolder> OpenHostFolder(const std::string& path,
                                             std::string* error) override;
  HostKind KindOf(const std::string& path) override;
  bool ListFolder(const std::string& path, std::vector<HostEntry>* entries,
                  std::string* error) override;
  std::string JoinPath(const std::string& folder, const std::string& name) override;
  std::string BaseName(const std::string& path) override;
  bool EndsInSeparator(const std::string& path) override;
  bool ModifiedTime(const std::string& path, LocalTime* time, std::string* error) override;
  LocalTime Now() override;
  std::optional<std::string> NameToCp932(const std::string& name) override;
  const char* HostNameProblem(const std::string& name) override;
  bool FlushImage(Handle image, std::string* error) override;
  bool IsTerminal(Stream stream) override;
  void WriteText(Stream stream, const std::string& text) override;
  bool FlushText(Stream stream, std::string* error) override;

 private:
  static constexpr std::size_t kPendingLimit = 1u << 16;

  static HANDLE StandardHandle(Stream stream);
  void WritePending();
  void Failed(Stream stream);

  std::string pending_;  // standard output, when it is no console
  bool outFailed_ = false;
  bool errFailed_ = false;
  std::string outError_;
  std::string errError_;
};

}  // namespace velk::cli::win32_host
