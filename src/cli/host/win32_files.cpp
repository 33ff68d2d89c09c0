// The tool's files on Windows (velk.exe): OUTPUT and INPUT by the wide calls,
// so that any name works; OUTPUT through a dot file beside it, flushed with
// FlushFileBuffers and renamed by MoveFileExW without replacing unless asked,
// removed on failure and on Ctrl+C, Ctrl+Break or the console closing; text
// to a console through WriteConsoleW, to anything else as UTF-8 bytes. The
// other parts: win32_folders.cpp (the folders a get writes), win32_sources.cpp
// (what insert and put read), win32_names.cpp (names and time stamps).
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstring>

#include "cli/host/files.h"
#include "cli/host/system_text.h"
#include "cli/host/win32_files.h"

namespace velk::cli {

namespace win32_host {

namespace {

// Trailing spaces go as well as line ends, in whatever order they are mixed: "Denied. \r\n"
// becomes "Denied."
std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

}  // namespace

// The first conversion call measures and the second fills. An empty result means either empty text
// or a failed conversion, so a caller that must tell them apart has to look at text too. With
// MB_ERR_INVALID_CHARS in flags, malformed input fails instead of being replaced.
std::wstring Wide(const std::string& text, UINT codePage, DWORD flags) {
  if (text.empty()) return std::wstring();
  const int length = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(codePage, flags, text.data(), length, wide.data(), n);
  return wide;
}

std::string Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return std::string();
  // The explicit length means that no terminating zero is expected or counted, so n is exactly the
  // size of the string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }

std::wstring PathOf(const std::string& utf8) { return Wide(utf8, CP_UTF8); }

// Has to run directly after the failing call, because other system calls may replace the thread's
// last error.
std::string LastErrorText() { return SystemText(::GetLastError()); }

// The volume serial number and the two halves of the file index together identify a file, whatever
// name it was opened by. A failed query counts as different files.
bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x;
  BY_HANDLE_FILE_INFORMATION y;
  return ::GetFileInformationByHandle(a, &x) != FALSE &&
         ::GetFileInformationByHandle(b, &y) != FALSE &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
         x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// An existing file or folder opened for its attributes only.
HANDLE OpenForAttributes(const std::wstring& path) {
  // Asking for no access and sharing everything lets this open succeed beside other users of the
  // file. FILE_FLAG_BACKUP_SEMANTICS is what allows a folder to be opened at all.
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IsRegular(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  // The handle type is tested first, so that consoles, pipes and character devices are ruled out
  // before file information is asked for.
  return ::GetFileType(file) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(file, &info) != FALSE &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Returns true only once the whole length is written. On false the last error is set for the
// caller to turn into text, and part of the bytes may already be out.
bool WriteAll(HANDLE file, const void* bytes, std::size_t length) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  while (length > 0) {
    // WriteFile takes a 32-bit count, so longer data goes in pieces of at most 1 GiB: 2.5 GiB is
    // offered as 1, 1 and 0.5 GiB.
    const DWORD piece = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    DWORD put = 0;
    if (::WriteFile(file, at, piece, &put, nullptr) == FALSE) return false;
    // A successful call that wrote nothing would repeat forever. It sets no error itself, so one
    // is supplied for the caller's message.
    if (put == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    at += put;
    length -= put;
  }
  return true;
}

HostKind KindOfAttributes(DWORD attributes) {
  // The failure value has all bits set and would pass for a link below, so it has to be tested
  // first.
  if (attributes == INVALID_FILE_ATTRIBUTES) return HostKind::None;
  // Tested before the folder bit because a junction or a folder link carries both, and it has to
  // be reported as a link.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return HostKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return HostKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return HostKind::Other;
  return HostKind::File;
}

namespace {

// The folder part of a path, with its separator ("" for a bare name).
std::wstring FolderOf(const std::wstring& path) {
  // The separator stays with the folder, so the folder and the rest joined again give the same
  // path: "C:\out\a.bin" splits into "C:\out\" and "a.bin".
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);  // "D:name"
  return std::wstring();
}

// The temporary file of an extract, removed on failure and by the console's
// control handler. It is opened with FILE_SHARE_DELETE, so that the handler's
// thread can delete it while the copy still writes.
wchar_t temporaryPath[MAX_PATH * 2];
// 1 while temporaryPath names a file that still has to be removed. The handler's thread and the
// destructor both claim it by exchanging 1 for 0, so just one of them deletes. There is one path
// and one mark for the process, so two temporary outputs must not be live at the same time.
volatile LONG temporaryLive = 0;

// Ends the process as Windows' own handler does, with STATUS_CONTROL_C_EXIT,
// which Wine's would not: an interrupted copy never reports success.
BOOL WINAPI RemoveTemporary(DWORD) {
  // The file is deleted before ExitProcess, which ends the process without unwinding the thread
  // that is writing, so that thread's destructor cannot be relied on.
  if (::InterlockedCompareExchange(&temporaryLive, 0, 1) == 1) ::DeleteFileW(temporaryPath);
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// Writes go to a temporary file, and the target name appears only when Finish renames it. Create
// has to succeed before any other call. An object destroyed without a successful Finish removes
// its temporary file.
class TemporaryOutput : public OutputFile {
 public:
  TemporaryOutput(std::wstring target, bool replace) : target_(std::move(target)), replace_(replace) {}

  bool Create(std::string* error) {
    const std::wstring folder = FolderOf(target_);
    const std::wstring base = target_.substr(folder.size());
    ::SetConsoleCtrlHandler(RemoveTemporary, TRUE);
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      wchar_t suffix[32];
      // The process id, the tick count and the attempt are joined in hexadecimal. For
      // "C:\out\a.bin" with id 1a4, ticks 5f3 and attempt 0, the path is "C:\out\.a.bin.1a45f30".
      // It lies in the target's own folder, so the final rename stays on one volume.
      std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lx%lx%x",
                    static_cast<unsigned long>(::GetCurrentProcessId()),
                    static_cast<unsigned long>(::GetTickCount()), attempt);
      const std::wstring path = folder + L"." + base + suffix;
      // The buffer holds MAX_PATH * 2 = 520 characters with the terminating zero, so a path of 519
      // is the longest that fits.
      if (path.size() >= sizeof temporaryPath / sizeof temporaryPath[0]) {
        *error = SystemText(ERROR_FILENAME_EXCED_RANGE);
        return false;
      }
      std::memcpy(temporaryPath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
      // CREATE_NEW fails on an existing name, so nobody else's file is opened or cut short.
      file_ = ::CreateFileW(temporaryPath, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (file_ != INVALID_HANDLE_VALUE) {
        ::InterlockedExchange(&temporaryLive, 1);
        return true;
      }
      // Only a name already in use is worth another attempt with a new suffix; any other error
      // would come back.
      if (::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    *error = LastErrorText();
    return false;
  }

  bool Write(const void* bytes, std::size_t length, std::string* error) override {
    if (WriteAll(file_, bytes, length)) return true;
    *error = LastErrorText();
    return false;
  }

  // A sparse file where the file system has them (NTFS); elsewhere the
  // regions not written are zeros all the same.
  bool SetSize(std::uint64_t size, std::string* error) override {
    // The result of the sparse request is ignored on purpose: it merely saves disk space, and the
    // size is set either way.
    DWORD returned = 0;
    ::DeviceIoControl(file_, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile works at the file pointer, which is therefore moved first and stays at the new
    // end. Content is then placed with WriteAt.
    if (::SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) != FALSE &&
        ::SetEndOfFile(file_) != FALSE)
      return true;
    *error = LastErrorText();
    return false;
  }

  bool WriteAt(std::uint64_t at, const void* bytes, std::size_t length,
               std::string* error) override {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(at);
    // This moves the pointer that Write also uses, so a plain Write afterwards continues behind
    // these bytes.
    if (::SetFilePointerEx(file_, position, nullptr, FILE_BEGIN) != FALSE &&
        WriteAll(file_, bytes, length))
      return true;
    *error = LastErrorText();
    return false;
  }

  bool SetModified(const LocalTime& time, std::string* error) override {
    FILETIME at;
    if (!ToFileTime(time, &at) || ::SetFileTime(file_, nullptr, nullptr, &at) == FALSE) {
      *error = LastErrorText();
      return false;
    }
    return true;
  }

  // Flushes, closes and renames, in that order, so that the target name never stands for data not
  // yet flushed. On failure the mark stays set and the destructor deletes the temporary file.
  Commit Finish(std::string* error, bool* flushFailed) override {
    const HANDLE file = file_;
    // Cleared first, because each path below closes the handle itself and the destructor must not
    // close it again.
    file_ = INVALID_HANDLE_VALUE;
    *flushFailed = true;
    // flushFailed is true for a failed flush or close and false once only the rename is left, so a
    // caller can tell the two stages apart.
    if (::FlushFileBuffers(file) == FALSE) {
      *error = LastErrorText();
      ::CloseHandle(file);
      return Commit::Failed;
    }
    if (::CloseHandle(file) == FALSE) {
      *error = LastErrorText();
      return Commit::Failed;
    }
    *flushFailed = false;
    // Without the replace flag the move itself refuses an existing target, so a file created since
    // an earlier check is not overwritten.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace_ ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExW(temporaryPath, target_.c_str(), flags) == FALSE) {
      const DWORD failure = ::GetLastError();
      *error = SystemText(failure);
      // Appeared tells the caller that the target name is taken, as opposed to any other failure
      // of the rename.
      return failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS ? Commit::Appeared
                                                                            : Commit::Failed;
    }
    ::InterlockedExchange(&temporaryLive, 0);
    return Commit::Done;
  }

  ~TemporaryOutput() override {
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    // After a successful Finish the mark is already 0 and nothing is deleted.
    if (::InterlockedCompareExchange(&temporaryLive, 0, 1) == 1) ::DeleteFileW(temporaryPath);
  }

 private:
  std::wstring target_;
  bool replace_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

class StandardOutputFile : public OutputFile {
 public:
  bool Write(const void* bytes, std::size_t length, std::string* error) override {
    if (WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, length)) return true;
    *error = LastErrorText();
    return false;
  }
  // Each Write has already gone to the handle and reported its own failure, so nothing is left to
  // commit and neither argument is set.
  Commit Finish(std::string*, bool*) override { return Commit::Done; }
};

}  // namespace

std::unique_ptr<OutputFile> NewTemporaryOutput(const std::wstring& target, bool replace,
                                               std::string* error) {
  auto file = std::make_unique<TemporaryOutput>(target, replace);
  if (!file->Create(error)) return nullptr;
  return file;
}

// Classifies what stands at output before it is written. The comparison with the image uses file
// identity, so another spelling or a hard link is still found to be the image.
Files::Existing Win32Files::Inspect(const std::string& output, const std::string& image) {
  const std::wstring path = PathOf(output);
  const HANDLE file = OpenForAttributes(path);
  if (file == INVALID_HANDLE_VALUE) {
    // Not opened: there is nothing, or a name that the attributes still show.
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Existing::None;
    // Something that cannot be opened but shows attributes is still reported as existing, so it is
    // not mistaken for a free name.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Existing::Folder : Existing::Regular;
  }
  Existing existing = Existing::Regular;
  if (IsFolder(output)) {
    existing = Existing::Folder;
  } else if (!IsRegular(file)) {
    existing = Existing::NotRegular;
  } else {
    const HANDLE imageFile = OpenForAttributes(PathOf(image));
    // If the image cannot be opened there is nothing to compare, and the result stays Regular.
    if (imageFile != INVALID_HANDLE_VALUE) {
      if (SameFile(file, imageFile)) existing = Existing::IsImage;
      ::CloseHandle(imageFile);
    }
  }
  ::CloseHandle(file);
  return existing;
}

std::unique_ptr<OutputFile> Win32Files::CreateOutput(const std::string& output, bool replace,
                                                     std::string* error) {
  return NewTemporaryOutput(PathOf(output), replace, error);
}

std::unique_ptr<OutputFile> Win32Files::StandardOutput() {
  // The returned object writes straight to the handle. Text still buffered has to go out first, or
  // it would appear after the file's bytes.
  WritePending();
  return std::make_unique<StandardOutputFile>();
}

// IMAGE in the ANSI code page, without best-fit substitutes, and only when
// it converts back to the very same name.
std::optional<std::string> Win32Files::CorePath(const std::string& image) {
  const std::wstring wide = PathOf(image);
  if (wide.empty()) return std::string();
  const UINT codePage = ::GetACP();
  // For UTF-8 WideCharToMultiByte fails if it is given the best-fit flag or a used-default
  // pointer, so both are left out in that case.
  const bool utf8 = codePage == CP_UTF8;
  BOOL usedDefault = FALSE;
  const int length = static_cast<int>(wide.size());
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int n = ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr,
                                      utf8 ? nullptr : &usedDefault);
  // A character without a counterpart in the code page ends the attempt. Under code page 1252 a
  // best-fit "a" for "ā" could otherwise name a different file.
  if (n <= 0 || usedDefault != FALSE) return std::nullopt;
  std::string ansi(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(codePage, flags, wide.data(), length, ansi.data(), n, nullptr,
                        utf8 ? nullptr : &usedDefault);
  // A zero byte inside the name would cut it short for code that reads it as a C string.
  if (usedDefault != FALSE || ansi.find('\0') != std::string::npos) return std::nullopt;
  if (Wide(ansi, codePage) != wide) return std::nullopt;
  return ansi;
}

bool Win32Files::FlushImage(Handle image, std::string* error) {
  if (::FlushFileBuffers(static_cast<HANDLE>(image)) != FALSE) return true;
  *error = LastErrorText();
  return false;
}

bool Win32Files::IsTerminal(Stream stream) {
  DWORD mode = 0;
  // The call succeeds only on a console handle, so a file, a pipe or NUL gives false.
  return ::GetConsoleMode(StandardHandle(stream), &mode) != FALSE;
}

void Win32Files::WriteText(Stream stream, const std::string& text) {
  if (IsTerminal(stream)) {
    // Buffered output goes first, to keep the order in which the text was written.
    if (stream == Stream::Out) WritePending();
    const std::wstring wide = Wide(text, CP_UTF8);
    const HANDLE console = StandardHandle(stream);
    for (std::size_t done = 0; done < wide.size();) {
      DWORD put = 0;
      // Long text goes in pieces of up to 8192 UTF-16 units: 20000 units are offered as 8192, 8192
      // and 3616. The loop advances by what was really written, which may be less.
      const DWORD piece = static_cast<DWORD>(wide.size() - done < 8192 ? wide.size() - done : 8192);
      if (::WriteConsoleW(console, wide.data() + done, piece, &put, nullptr) == FALSE ||
          put == 0) {
        Failed(stream);
        break;
      }
      done += put;
    }
    return;
  }
  // Error text that goes to a file or a pipe is not buffered, so it is out even if the process
  // ends abruptly.
  if (stream == Stream::Err) {
    if (!WriteAll(StandardHandle(stream), text.data(), text.size())) Failed(stream);
    return;
  }
  pending_ += text;
  // Output collects until it reaches 64 KiB. Whatever is below that limit stays in memory until
  // FlushText or StandardOutput is called, or text goes to a console.
  if (pending_.size() >= kPendingLimit) WritePending();
}

// WriteText returns nothing, so this is where a failed write comes to light. A failure is
// remembered: once a stream has failed, each later call returns false with the same text.
bool Win32Files::FlushText(Stream stream, std::string* error) {
  if (stream == Stream::Out) WritePending();
  const bool failed = stream == Stream::Out ? outFailed_ : errFailed_;
  if (failed) *error = stream == Stream::Out ? outError_ : errError_;
  return !failed;
}

HANDLE Win32Files::StandardHandle(Stream stream) {
  return ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

void Win32Files::WritePending() {
  if (pending_.empty()) return;
  // After a failure the text is dropped without another attempt, so the buffer cannot grow and
  // output does not resume behind a gap.
  if (!outFailed_ && !WriteAll(StandardHandle(Stream::Out), pending_.data(), pending_.size()))
    Failed(Stream::Out);
  pending_.clear();
}

void Win32Files::Failed(Stream stream) {
  bool& failed = stream == Stream::Out ? outFailed_ : errFailed_;
  // Only the first failure is kept, since later ones tend to be its consequences. The error text
  // is read here, so the call has to follow the failing write directly.
  if (failed) return;
  failed = true;
  (stream == Stream::Out ? outError_ : errError_) = LastErrorText();
}

}  // namespace win32_host

std::string SystemText(std::uint32_t code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast; LocalFree
  // releases it. Inserts are ignored because no arguments are supplied for placeholders such as
  // %1.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  // A code without a system message still yields a usable text, such as "system error 1234".
  if (n == 0 || text == nullptr) {
    char number[32];
    std::snprintf(number, sizeof number, "system error %lu", static_cast<unsigned long>(code));
    return number;
  }
  std::string utf8 = win32_host::Utf8(text, n);
  ::LocalFree(text);
  return win32_host::WithoutLineEnd(utf8);
}

std::string BoxText(const char* text) {
  return win32_host::WithoutLineEnd(win32_host::Utf8(win32_host::Wide(text, CP_ACP)));
}

Files& SystemFiles() {
  // One object serves the whole process, so buffered output and remembered failures are shared by
  // all callers. It is built on the first call.
  static win32_host::Win32Files files;
  return files;
}

}  // namespace velk::cli
