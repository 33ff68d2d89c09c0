// The POSIX implementation of the tool's files, in parts by concern: what
// its parts share, and the Files of this system.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>

#include "cli/host/files.h"

namespace velk::cli::posix_host {

// The system's text for errno's value.
std::string ErrnoText(int error);
bool SameFile(const struct stat& a, const struct stat& b);
HostKind KindOfMode(mode_t mode);
// The modification time of an open file; its access time becomes now.
bool SetModifiedTime(int fd, const LocalTime& time, std::string* error);
LocalTime FromTime(time_t seconds);

// A temporary file beside target, a path (folder AT_FDCWD) or one name in
// the folder of descriptor folder; nullptr with the system's text.
std::unique_ptr<OutputFile> NewTemporaryOutput(int folder, const std::string& target,
                                               bool replace, std::string* error);
// The descriptor of a folder that this system's Files opened.
int FolderDescriptor(HostFolder& folder);

class PosixFiles : public Files {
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
  std::unique_ptr<OutputBatch> NewBatch() override;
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
  Lock LockVolume(Handle image, std::uint64_t offset, std::uint64_t size, bool write,
                  std::int64_t* holder, std::string* error) override;
  bool NameLockHolder(Handle image, std::uint64_t offset, std::string* error) override;
  bool IsTerminal(Stream stream) override;
  void WriteText(Stream stream, const std::string& text) override;
  bool FlushText(Stream stream, std::string* error) override;
};

}  // namespace velk::cli::posix_host
