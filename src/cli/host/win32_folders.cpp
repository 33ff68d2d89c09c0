// The host folders a get writes into on Windows, each held open without
// delete sharing; a folder that is a reparse point is never opened as one.
#include <windows.h>

#include "cli/host/files.h"
#include "cli/host/system_text.h"
#include "cli/host/win32_files.h"

namespace velk::cli::win32_host {

namespace {

// A folder held open without delete sharing, so that it cannot be renamed or
// replaced by a link while names are made in it; a folder that is a reparse
// point (a symbolic link or a junction) is never opened as one.
class Win32Folder : public HostFolder {
 public:
  Win32Folder(std::wstring path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}
  ~Win32Folder() override { ::CloseHandle(handle_); }

  // path opened as a folder; a reparse point refused unless follow.
  static std::unique_ptr<HostFolder> Open(const std::wstring& path, bool follow,
                                          std::string* error) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Its time stamp may be set; a folder that allows no such change still opens.
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
      handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                             nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *error = LastErrorText();
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    DWORD failure = ERROR_DIRECTORY;
    if (::GetFileInformationByHandle(handle, &info) == FALSE) {
      failure = ::GetLastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               (follow || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)) {
      std::wstring folder = path;
      if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/' &&
          folder.back() != L':')
        folder += L'\\';
      return std::make_unique<Win32Folder>(folder, handle);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      failure = ERROR_CANT_ACCESS_FILE;
    }
    ::CloseHandle(handle);
    *error = SystemText(failure);
    return nullptr;
  }

  HostKind Inspect(const std::string& name) override {
    return KindOfAttributes(::GetFileAttributesW((path_ + PathOf(name)).c_str()));
  }

  bool IsFileOf(const std::string& name, Handle file) override {
    const HANDLE mine = ::CreateFileW((path_ + PathOf(name)).c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr);
    if (mine == INVALID_HANDLE_VALUE) return false;
    const bool same = SameFile(mine, static_cast<HANDLE>(file));
    ::CloseHandle(mine);
    return same;
  }

  std::unique_ptr<HostFolder> MakeFolder(const std::string& name, std::string* error) override {
    if (::CreateDirectoryW((path_ + PathOf(name)).c_str(), nullptr) == FALSE) {
      *error = LastErrorText();
      return nullptr;
    }
    return OpenFolder(name, error);
  }

  std::unique_ptr<HostFolder> OpenFolder(const std::string& name, std::string* error) override {
    return Open(path_ + PathOf(name), false, error);
  }

  // Each rename was written through (MOVEFILE_WRITE_THROUGH) already.
  bool Flush(std::string*) override { return true; }

  bool SetModified(const LocalTime& time, std::string* error) override {
    FILETIME at;
    if (!ToFileTime(time, &at) || ::SetFileTime(handle_, nullptr, nullptr, &at) == FALSE) {
      *error = LastErrorText();
      return false;
    }
    return true;
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& name, bool replace,
                                           std::string* error) override {
    return NewTemporaryOutput(path_ + PathOf(name), replace, error);
  }

 private:
  std::wstring path_;  // with its separator
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<HostFolder> Win32Files::OpenHostFolder(const std::string& path,
                                                       std::string* error) {
  return Win32Folder::Open(PathOf(path), true, error);
}

}  // namespace velk::cli::win32_host
