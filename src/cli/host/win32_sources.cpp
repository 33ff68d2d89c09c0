// What the tool reads on Windows: insert's INPUT or standard input, and the
// host files and folders that put takes.
#include <windows.h>

#include "cli/host/files.h"
#include "cli/host/system_text.h"
#include "cli/host/win32_files.h"

namespace velk::cli::win32_host {

namespace {

// A file by positional reads, or standard input (not closed) read in order.
class Win32Input : public InputFile {
 public:
  // Takes over file unless stream is true; then the handle stays with the process and the
  // destructor leaves it open. An empty size means that the length isn't known beforehand.
  Win32Input(HANDLE file, std::optional<std::uint64_t> size, bool stream)
      : file_(file), size_(size), stream_(stream) {}
  ~Win32Input() override {
    if (!stream_) ::CloseHandle(file_);
  }
  std::optional<std::uint64_t> Size() const override { return size_; }
  // Repeats ReadFile until length bytes are in or the data ends. A true result with *done below
  // length therefore means the end of the input, and *done also counts what arrived before a
  // failure.
  bool Read(void* bytes, std::size_t length, std::uint64_t at, std::size_t* done,
            std::string* error) override {
    *done = 0;
    auto* to = static_cast<std::uint8_t*>(bytes);
    while (*done < length) {
      const std::uint64_t from = at + *done;
      OVERLAPPED position{};
      // The 64-bit position goes in as two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
      position.Offset = static_cast<DWORD>(from);
      position.OffsetHigh = static_cast<DWORD>(from >> 32);
      DWORD got = 0;
      // With no OVERLAPPED a stream reads on from its current position, so at has no effect there
      // and callers must read in order.
      if (::ReadFile(file_, to + *done, static_cast<DWORD>(length - *done), &got,
                     stream_ ? nullptr : &position) == FALSE) {
        // A pipe's writer closing it is its end.
        const DWORD failure = ::GetLastError();
        // A positional read at the end of a file fails with ERROR_HANDLE_EOF, while a read without
        // OVERLAPPED succeeds with zero bytes; both ways out of the loop are needed.
        if (failure == ERROR_HANDLE_EOF || failure == ERROR_BROKEN_PIPE) break;
        *error = SystemText(failure);
        return false;
      }
      if (got == 0) break;
      *done += got;
    }
    return true;
  }
  bool IsFileOf(Handle image) override { return SameFile(file_, static_cast<HANDLE>(image)); }

 private:
  HANDLE file_;
  std::optional<std::uint64_t> size_;
  bool stream_;
};

}  // namespace

std::optional<std::uint64_t> Win32Files::RegularFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExW(PathOf(path).c_str(), GetFileExInfoStandard, &data) == FALSE ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  // A high half of 1 and a low half of 512 make 4294967808 bytes.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool Win32Files::IsFolder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(PathOf(path).c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test a
  // missing path would pass for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Win32Files::MayHoldImage(const std::string& path) {
  // No access asked: only the kind of what the name opens is looked at.
  const HANDLE file = ::CreateFileW(PathOf(path).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A failed open says nothing about the kind, so the name isn't ruled out here.
  if (file == INVALID_HANDLE_VALUE) return true;
  const DWORD type = ::GetFileType(file);
  ::CloseHandle(file);
  return type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE;
}

std::unique_ptr<InputFile> Win32Files::OpenInput(const std::string& input, InputOpen* result,
                                                 std::string* error) {
  // FILE_FLAG_BACKUP_SEMANTICS lets the open succeed on a folder, which then reaches the check for
  // a regular file instead of ending as a system error. Delete sharing is left out, so the file
  // can't be deleted or renamed while it is being read.
  const HANDLE file = ::CreateFileW(PathOf(input).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN,
                                    nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *result = InputOpen::Failed;
    *error = LastErrorText();
    return nullptr;
  }
  LARGE_INTEGER size;
  // size is filled only when both tests pass. A size that can't be read also counts as NotRegular,
  // and error is left untouched.
  if (!IsRegular(file) || ::GetFileSizeEx(file, &size) == FALSE) {
    *result = InputOpen::NotRegular;
    ::CloseHandle(file);
    return nullptr;
  }
  *result = InputOpen::Opened;
  return std::make_unique<Win32Input>(file, static_cast<std::uint64_t>(size.QuadPart), false);
}

std::unique_ptr<InputFile> Win32Files::StandardInput(InputOpen* result, std::string* error) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  // A null handle means that the process has no standard input. GetStdHandle sets no error code
  // for that, so one is supplied.
  if (in == INVALID_HANDLE_VALUE || in == nullptr) {
    *result = InputOpen::Failed;
    *error = SystemText(in == nullptr ? ERROR_INVALID_HANDLE : ::GetLastError());
    return nullptr;
  }
  DWORD mode = 0;
  // GetConsoleMode succeeds only on a console. The second test adds other character devices, NUL
  // among them.
  if (::GetConsoleMode(in, &mode) != FALSE || ::GetFileType(in) == FILE_TYPE_CHAR) {
    *result = InputOpen::Terminal;
    return nullptr;
  }
  // A redirected file: what is left of it from where the shell left it.
  std::optional<std::uint64_t> size;
  LARGE_INTEGER length;
  LARGE_INTEGER at;
  LARGE_INTEGER none{};
  // Moving by zero only reports the position: with 1000 bytes and the pointer at 200, size becomes
  // 800. A pipe, or a pointer past the end, leaves size empty.
  if (::GetFileType(in) == FILE_TYPE_DISK && ::GetFileSizeEx(in, &length) != FALSE &&
      ::SetFilePointerEx(in, none, &at, FILE_CURRENT) != FALSE && at.QuadPart <= length.QuadPart)
    size = static_cast<std::uint64_t>(length.QuadPart - at.QuadPart);
  *result = InputOpen::Opened;
  return std::make_unique<Win32Input>(in, size, true);
}

HostKind Win32Files::KindOf(const std::string& path) {
  const HostKind kind = KindOfAttributes(::GetFileAttributesW(PathOf(path).c_str()));
  if (kind != HostKind::Link) return kind;
  // The user named it: what the link leads to.
  const HANDLE file = OpenForAttributes(PathOf(path));
  // A link that can't be opened is Other, not None: the name itself exists.
  if (file == INVALID_HANDLE_VALUE) return HostKind::Other;
  BY_HANDLE_FILE_INFORMATION info;
  HostKind followed = HostKind::Other;
  if (::GetFileInformationByHandle(file, &info) != FALSE)
    followed = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HostKind::Folder
               : IsRegular(file)                                      ? HostKind::File
                                                                      : HostKind::Other;
  ::CloseHandle(file);
  return followed;
}

// Drops what entries held before. After a failure partway it may hold an unsorted part of the
// folder, so it counts only when the result is true.
bool Win32Files::ListFolder(const std::string& path, std::vector<HostEntry>* entries,
                            std::string* error) {
  entries->clear();
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(PathOf(JoinPath(path, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    // The root of an empty drive has no "." entry to match, so this error means an empty list, not
    // a failure.
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    *error = LastErrorText();
    return false;
  }
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // The kind comes from the entry's own attributes, so a link stays a link here, whereas KindOf
    // follows it.
    entries->push_back(HostEntry{Utf8(name), KindOfAttributes(found.dwFileAttributes)});
  } while (::FindNextFileW(search, &found) != FALSE);
  // Both the end of the folder and an error stop the loop; only this code tells them apart, and it
  // is read before FindClose can change it.
  const DWORD failure = ::GetLastError();
  ::FindClose(search);
  if (failure != ERROR_NO_MORE_FILES) {
    *error = SystemText(failure);
    return false;
  }
  SortByName(entries);
  return true;
}

}  // namespace velk::cli::win32_host
