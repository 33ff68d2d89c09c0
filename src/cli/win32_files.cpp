// The tool's files on Windows (velk.exe): OUTPUT and INPUT by the wide calls,
// so that any name works; OUTPUT through a dot file beside it, flushed with
// FlushFileBuffers and renamed by MoveFileExW without replacing unless asked,
// removed on failure and on Ctrl+C, Ctrl+Break or the console closing; text
// to a console through WriteConsoleW, to anything else as UTF-8 bytes.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "cli/fat_boot_sector.h"
#include "cli/files.h"
#include "cli/system_text.h"
#include "cli/texts.h"

namespace velk::cli {

namespace {

// The first call counts, the second fills. The length is passed, so no terminator is counted and a
// zero inside the text is kept. Empty text returns early because the system call rejects a length
// of 0. A failed conversion gives an empty string too, so a caller that must tell the two apart
// looks at its input, as NameToCp932 does.
std::wstring Wide(const std::string& text, UINT codePage, DWORD flags = 0) {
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
  // Counts first and fills next, as Wide does. The last two arguments have to be null for CP_UTF8,
  // or the call fails.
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

// System messages end in a line break, which would split the tool's own line: "Access is
// denied.\r\n" becomes "Access is denied."
std::string WithoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Call it straight after the failed call: closing a handle or any other system call in between may
// replace the error code. That is why the callers fetch the text before they clean up.
std::string LastErrorText() { return SystemText(::GetLastError()); }

// The folder part of a path, with its separator ("" for a bare name).
std::wstring FolderOf(const std::wstring& path) {
  // "C:\a\b.img" gives "C:\a\". The separator stays, so that a name can be appended directly and
  // folder.size() is where the base name starts.
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);  // "D:name"
  return std::wstring();
}

// The volume's serial number and the file index together identify a file, so hard links and
// different spellings of one path compare equal. If either handle cannot be queried the answer is
// false, which callers take as "another file".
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
  // An access of 0 asks for neither reading nor writing, so it works on a file that another
  // program holds open. FILE_FLAG_BACKUP_SEMANTICS is what lets a folder be opened. Links are
  // followed, which KindOf relies on. The caller closes the handle.
  return ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IsRegular(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  // FILE_TYPE_DISK rules out pipes and consoles, but a folder's handle has that type too, hence
  // the look at the attributes.
  return ::GetFileType(file) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(file, &info) != FALSE &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WriteAll(HANDLE file, const void* bytes, std::size_t length) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  while (length > 0) {
    // WriteFile counts in 32 bits, so longer data goes in pieces of at most 1 GiB: 2.5 GiB is
    // written as 1, 1 and 0.5. The loop moves on by what was really taken, which may be less than
    // the piece.
    const DWORD piece = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
    DWORD put = 0;
    if (::WriteFile(file, at, piece, &put, nullptr) == FALSE) return false;
    // A write that succeeds with 0 bytes would repeat for ever. It is turned into a failure, with
    // an error code set for the caller's LastErrorText.
    if (put == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    at += put;
    length -= put;
  }
  return true;
}

// A local time as the UTC file time that Windows keeps.
bool ToFileTime(const LocalTime& t, FILETIME* at) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(t.year);
  local.wMonth = static_cast<WORD>(t.month);
  local.wDay = static_cast<WORD>(t.day);
  local.wHour = static_cast<WORD>(t.hour);
  local.wMinute = static_cast<WORD>(t.minute);
  local.wSecond = static_cast<WORD>(t.second);
  SYSTEMTIME utc;
  // The null zone means the system's current one. Either call fails for a date that does not
  // exist, such as month 13, and leaves an error code that SetModified reports.
  return ::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) != FALSE &&
         ::SystemTimeToFileTime(&utc, at) != FALSE;
}

// The reverse of ToFileTime, again in the system's current zone. A time that cannot be converted
// gives an empty LocalTime and no error.
LocalTime FromFileTime(const FILETIME& at) {
  SYSTEMTIME utc;
  SYSTEMTIME local;
  if (::FileTimeToSystemTime(&at, &utc) == FALSE ||
      ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) == FALSE)
    return LocalTime{};
  return LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                   local.wSecond};
}

HostKind KindOfAttributes(DWORD attributes) {
  // The order of these tests matters. INVALID_FILE_ATTRIBUTES has all bits set and would pass for
  // a link if it were not tested first. A junction carries both the reparse and the directory bit
  // and must come out as Link, not Folder.
  if (attributes == INVALID_FILE_ATTRIBUTES) return HostKind::None;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return HostKind::Link;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return HostKind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return HostKind::Other;
  return HostKind::File;
}

// The temporary file of an extract, removed on failure and by the console's
// control handler. It is opened with FILE_SHARE_DELETE, so that the handler's
// thread can delete it while the copy still writes.
wchar_t temporaryPath[MAX_PATH * 2];
// 1 while temporaryPath names a file that is to be deleted. Whoever swaps the 1 for 0 does the
// deleting, so the handler's thread and the destructor never both do it. There is one path and one
// flag for the process, so only one TemporaryOutput may be in work at a time.
volatile LONG temporaryLive = 0;

// Ends the process as Windows' own handler does, with STATUS_CONTROL_C_EXIT,
// which Wine's would not: an interrupted copy never reports success.
BOOL WINAPI RemoveTemporary(DWORD) {
  if (::InterlockedCompareExchange(&temporaryLive, 0, 1) == 1) ::DeleteFileW(temporaryPath);
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

// Used in this order: Create, then the writes and SetModified, then Finish once. Only a Finish
// that returns Done leaves a file behind; when the object goes away in any other state, the
// temporary goes with it.
class TemporaryOutput : public OutputFile {
 public:
  TemporaryOutput(std::wstring target, bool replace) : target_(std::move(target)), replace_(replace) {}

  bool Create(std::string* error) {
    const std::wstring folder = FolderOf(target_);
    const std::wstring base = target_.substr(folder.size());
    ::SetConsoleCtrlHandler(RemoveTemporary, TRUE);
    // A new attempt number gives a new name, up to 100 times.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
      wchar_t suffix[32];
      // Process id, tick count and attempt in hexadecimal: with 1a2c, 5f00 and 0 the suffix is
      // ".1a2c5f000", and "C:\a\b.img" is written as "C:\a\.b.img.1a2c5f000". Being in the
      // target's own folder, it can take the final name by a rename, without a copy.
      std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L".%lx%lx%x",
                    static_cast<unsigned long>(::GetCurrentProcessId()),
                    static_cast<unsigned long>(::GetTickCount()), attempt);
      const std::wstring path = folder + L"." + base + suffix;
      // The array has 520 places and the terminator needs one, so a path of 519 characters is the
      // longest that passes.
      if (path.size() >= sizeof temporaryPath / sizeof temporaryPath[0]) {
        *error = SystemText(ERROR_FILENAME_EXCED_RANGE);
        return false;
      }
      std::memcpy(temporaryPath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
      // CREATE_NEW fails if the name exists, so no other file is ever opened and overwritten here.
      file_ = ::CreateFileW(temporaryPath, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (file_ != INVALID_HANDLE_VALUE) {
        ::InterlockedExchange(&temporaryLive, 1);
        return true;
      }
      // Only a name already taken is worth another try. A missing folder or denied access would
      // fail the same way each time, so the loop ends with that error still set.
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
    // The result of this request is not looked at: without sparse files the size is set all the
    // same.
    DWORD returned = 0;
    ::DeviceIoControl(file_, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // This leaves the file pointer at the new end, where a plain Write would go on. Data for
    // places inside the file goes through WriteAt, which sets its own position.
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
    if (::SetFilePointerEx(file_, position, nullptr, FILE_BEGIN) != FALSE &&
        WriteAll(file_, bytes, length))
      return true;
    *error = LastErrorText();
    return false;
  }

  bool SetModified(const LocalTime& time, std::string* error) override {
    // Works on the open handle, so it has to come before Finish. The two null arguments leave the
    // creation and access times alone.
    FILETIME at;
    if (!ToFileTime(time, &at) || ::SetFileTime(file_, nullptr, nullptr, &at) == FALSE) {
      *error = LastErrorText();
      return false;
    }
    return true;
  }

  Commit Finish(std::string* error, bool* flushFailed) override {
    // The handle is taken out of file_ first, so that the destructor cannot close it a second
    // time, whichever way this method ends.
    const HANDLE file = file_;
    file_ = INVALID_HANDLE_VALUE;
    *flushFailed = true;
    // The flush comes before the rename, so OUTPUT's name appears only once the contents have been
    // handed to the disk. On failure temporaryLive stays 1 and the destructor deletes the file.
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
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move has reached the disk;
    // Win32Folder::Flush counts on that.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace_ ? MOVEFILE_REPLACE_EXISTING : 0);
    if (::MoveFileExW(temporaryPath, target_.c_str(), flags) == FALSE) {
      // Kept in a variable because SystemText makes system calls of its own, which may change the
      // last error before the comparison below.
      const DWORD failure = ::GetLastError();
      *error = SystemText(failure);
      // Without MOVEFILE_REPLACE_EXISTING the move itself refuses a taken name, so there is no gap
      // between a check and the rename in which another program's file could be overwritten.
      return failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS ? Commit::Appeared
                                                                            : Commit::Failed;
    }
    ::InterlockedExchange(&temporaryLive, 0);
    return Commit::Done;
  }

  ~TemporaryOutput() override {
    // After Done both tests are false and nothing happens. After an early return by the caller the
    // file is still open and live, so it is closed and deleted.
    if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    if (::InterlockedCompareExchange(&temporaryLive, 0, 1) == 1) ::DeleteFileW(temporaryPath);
  }

 private:
  std::wstring target_;
  bool replace_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

// A folder held open without delete sharing, so that it cannot be renamed or
// replaced by a link while names are made in it; a folder that is a reparse
// point (a symbolic link or a junction) is never opened as one.
class Win32Folder : public HostFolder {
 public:
  // The object owns the handle from here on. The path must already end in its separator, or be a
  // bare drive such as "D:", since the methods append names to it directly.
  Win32Folder(std::wstring path, HANDLE handle) : path_(std::move(path)), handle_(handle) {}
  ~Win32Folder() override { ::CloseHandle(handle_); }

  // path opened as a folder; a reparse point refused unless follow.
  static std::unique_ptr<HostFolder> Open(const std::wstring& path, bool follow,
                                          std::string* error) {
    // With FILE_FLAG_OPEN_REPARSE_POINT a link is opened itself instead of its target, so the
    // attributes read below show it and it can be refused. OpenHostFolder follows links,
    // OpenFolder does not.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    // Its time stamp may be set; a folder that allows no such change still opens.
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  flags, nullptr);
    // Such a folder can be used like any other, but SetModified on it will fail, as the handle
    // lacks the right to write attributes.
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
      handle = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags,
                             nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *error = LastErrorText();
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    // The answer for a path that opens but is no folder, unless one of the branches below finds a
    // more exact reason.
    DWORD failure = ERROR_DIRECTORY;
    if (::GetFileInformationByHandle(handle, &info) == FALSE) {
      failure = ::GetLastError();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               (follow || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)) {
      // "C:\a" becomes "C:\a\". "D:" is left as it is: with a separator it would mean the root of
      // the drive and no longer its current folder.
      std::wstring folder = path;
      if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/' &&
          folder.back() != L':')
        folder += L'\\';
      return std::make_unique<Win32Folder>(folder, handle);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // Reached for a link when follow is false, so the message speaks of a file that cannot be
      // accessed rather than of a wrong folder name.
      failure = ERROR_CANT_ACCESS_FILE;
    }
    ::CloseHandle(handle);
    *error = SystemText(failure);
    return nullptr;
  }

  HostKind Inspect(const std::string& name) override {
    // The attributes are those of the name itself, so a link shows as Link whatever it leads to.
    return KindOfAttributes(::GetFileAttributesW((path_ + PathOf(name)).c_str()));
  }

  bool IsFileOf(const std::string& name, Handle file) override {
    // FILE_FLAG_OPEN_REPARSE_POINT makes a link count as itself: a link that leads to the file is
    // not the file. A name that cannot be opened, because it does not exist for instance, gives
    // false.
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
    // CreateDirectoryW fails on a name that exists, so an old folder is never taken for a new one.
    if (::CreateDirectoryW((path_ + PathOf(name)).c_str(), nullptr) == FALSE) {
      *error = LastErrorText();
      return nullptr;
    }
    // Opened without following links, so if the new folder had been swapped for a link by now, it
    // would be refused.
    return OpenFolder(name, error);
  }

  std::unique_ptr<HostFolder> OpenFolder(const std::string& name, std::string* error) override {
    return Open(path_ + PathOf(name), false, error);
  }

  // Each rename was written through (MOVEFILE_WRITE_THROUGH) already.
  bool Flush(std::string*) override { return true; }

  bool SetModified(const LocalTime& time, std::string* error) override {
    FILETIME at;
    // Making or renaming names in a folder changes its time, so this belongs after the last of
    // them.
    if (!ToFileTime(time, &at) || ::SetFileTime(handle_, nullptr, nullptr, &at) == FALSE) {
      *error = LastErrorText();
      return false;
    }
    return true;
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& name, bool replace,
                                           std::string* error) override {
    // The file keeps only the path as text. It is this folder's handle that stops the path from
    // leading elsewhere, so the folder object should live until the file's Finish.
    auto file = std::make_unique<TemporaryOutput>(path_ + PathOf(name), replace);
    if (!file->Create(error)) return nullptr;
    return file;
  }

 private:
  std::wstring path_;  // with its separator
  HANDLE handle_;
};

// Names that Windows takes for devices in any folder, with any extension.
bool IsDeviceName(const std::wstring& name) {
  // Cut at the first dot, then freed of trailing spaces: "nul.tar.gz" and "nul .txt" both come
  // down to "nul", which is compared as "NUL".
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  // Only a to z are raised, by hand, so the result does not depend on the locale.
  for (wchar_t& c : base)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$",
                                            L"CONOUT$", L"CLOCK$"};
  for (const wchar_t* device : kDevices)
    if (base == device) return true;
  // COM1-COM9 and LPT1-LPT9, and with the superscript digits ¹ ² ³.
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
    // "com5.bin" is a device name. "COM0" is not, because of its digit, nor is "COM10", whose base
    // has five characters.
    const wchar_t d = base[3];
    return (d >= L'1' && d <= L'9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

// Bytes go straight to the handle and cannot be taken back, so there is nothing left for Finish to
// commit or rename. The handle belongs to the process and stays open.
class StandardOutputFile : public OutputFile {
 public:
  bool Write(const void* bytes, std::size_t length, std::string* error) override {
    if (WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), bytes, length)) return true;
    *error = LastErrorText();
    return false;
  }
  Commit Finish(std::string*, bool*) override { return Commit::Done; }
};

// A file by positional reads, or standard input (not closed) read in order.
class Win32Input : public InputFile {
 public:
  // stream decides two things: the handle is borrowed and not closed, and Read ignores its
  // position argument and takes the bytes as they come.
  Win32Input(HANDLE file, std::optional<std::uint64_t> size, bool stream)
      : file_(file), size_(size), stream_(stream) {}
  ~Win32Input() override {
    if (!stream_) ::CloseHandle(file_);
  }
  std::optional<std::uint64_t> Size() const override { return size_; }
  bool Read(void* bytes, std::size_t length, std::uint64_t at, std::size_t* done,
            std::string* error) override {
    *done = 0;
    auto* to = static_cast<std::uint8_t*>(bytes);
    // A pipe may hand over less than was asked for, so the loop goes on until length is reached or
    // the data ends. A true result with *done below length therefore means the end, and Insert
    // builds on that. One call asks for less than 4 GiB, as ReadFile counts in 32 bits.
    while (*done < length) {
      const std::uint64_t from = at + *done;
      // On a handle opened for ordinary, synchronous use this structure merely carries the
      // position, in two halves: 0x123456789 gives Offset 0x23456789 and OffsetHigh 1.
      OVERLAPPED position{};
      position.Offset = static_cast<DWORD>(from);
      position.OffsetHigh = static_cast<DWORD>(from >> 32);
      DWORD got = 0;
      if (::ReadFile(file_, to + *done, static_cast<DWORD>(length - *done), &got,
                     stream_ ? nullptr : &position) == FALSE) {
        // A pipe's writer closing it is its end.
        const DWORD failure = ::GetLastError();
        // A positional read at the end of a file fails with ERROR_HANDLE_EOF instead of giving 0
        // bytes; both count as the end here.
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

class Win32Files : public Files {
 public:
  // IMAGE in the ANSI code page, without best-fit substitutes, and only when
  // it converts back to the very same name.
  std::optional<std::string> CorePath(const std::string& image) override {
    const std::wstring wide = PathOf(image);
    // An empty name stays empty rather than becoming "cannot be expressed", which is what nullopt
    // stands for.
    if (wide.empty()) return std::string();
    const UINT codePage = ::GetACP();
    // For UTF-8 the system call accepts neither the best-fit flag nor a usedDefault pointer and
    // would fail with them, so both are left out.
    const bool utf8 = codePage == CP_UTF8;
    BOOL usedDefault = FALSE;
    const int length = static_cast<int>(wide.size());
    // Without this flag a letter missing from the code page may turn into a similar one, "Ā" into
    // "A" for example, and the name would mean another file.
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int n = ::WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0, nullptr,
                                        utf8 ? nullptr : &usedDefault);
    if (n <= 0 || usedDefault != FALSE) return std::nullopt;
    std::string ansi(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, flags, wide.data(), length, ansi.data(), n, nullptr,
                          utf8 ? nullptr : &usedDefault);
    // A zero inside the name would end it early wherever it is used as a C string.
    if (usedDefault != FALSE || ansi.find('\0') != std::string::npos) return std::nullopt;
    if (Wide(ansi, codePage) != wide) return std::nullopt;
    return ansi;
  }

  std::optional<std::uint64_t> RegularFileSize(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(PathOf(path).c_str(), GetFileExInfoStandard, &data) == FALSE ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return std::nullopt;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 0 give 4,294,967,296.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  }

  Existing Inspect(const std::string& output, const std::string& image) override {
    const std::wstring path = PathOf(output);
    const HANDLE file = OpenForAttributes(path);
    if (file == INVALID_HANDLE_VALUE) {
      // Not opened: there is nothing, or a name that the attributes still show.
      const DWORD attributes = ::GetFileAttributesW(path.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return Existing::None;
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Existing::Folder : Existing::Regular;
    }
    Existing existing = Existing::Regular;
    // Asked before IsRegular, which is false for a folder too and would make it NotRegular.
    if (IsFolder(output)) {
      existing = Existing::Folder;
    } else if (!IsRegular(file)) {
      existing = Existing::NotRegular;
    } else {
      // Compared by identity, so a hard link to the image is found as well. If the image cannot be
      // opened, the output stays an ordinary existing file.
      const HANDLE imageFile = OpenForAttributes(PathOf(image));
      if (imageFile != INVALID_HANDLE_VALUE) {
        if (SameFile(file, imageFile)) existing = Existing::IsImage;
        ::CloseHandle(imageFile);
      }
    }
    ::CloseHandle(file);
    return existing;
  }

  std::unique_ptr<OutputFile> CreateOutput(const std::string& output, bool replace,
                                           std::string* error) override {
    auto file = std::make_unique<TemporaryOutput>(PathOf(output), replace);
    // A failed Create has left no open file and no live temporary, so the destructor that runs
    // here removes nothing.
    if (!file->Create(error)) return nullptr;
    return file;
  }

  std::unique_ptr<OutputFile> StandardOutput() override {
    // Text still waiting in pending_ goes out first, or it would land after or between the raw
    // bytes.
    WritePending();
    return std::make_unique<StandardOutputFile>();
  }

  std::unique_ptr<InputFile> OpenInput(const std::string& input, InputOpen* result,
                                       std::string* error) override {
    // A folder is let through by FILE_FLAG_BACKUP_SEMANTICS, so that it is reported as NotRegular
    // and not as a failed open. Without FILE_SHARE_DELETE nobody can delete or rename the file
    // while it is read; others may still write to it.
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
    // error is left untouched on this path: the result alone tells the caller what to say.
    if (!IsRegular(file) || ::GetFileSizeEx(file, &size) == FALSE) {
      *result = InputOpen::NotRegular;
      ::CloseHandle(file);
      return nullptr;
    }
    *result = InputOpen::Opened;
    return std::make_unique<Win32Input>(file, static_cast<std::uint64_t>(size.QuadPart), false);
  }

  std::unique_ptr<InputFile> StandardInput(InputOpen* result, std::string* error) override {
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    // A null handle means that the process has no standard input. That is no failed call and sets
    // no error, so a code is supplied for the text.
    if (in == INVALID_HANDLE_VALUE || in == nullptr) {
      *result = InputOpen::Failed;
      *error = SystemText(in == nullptr ? ERROR_INVALID_HANDLE : ::GetLastError());
      return nullptr;
    }
    DWORD mode = 0;
    // The second test takes in character devices that are no console, such as NUL; they are
    // refused in the same way.
    if (::GetConsoleMode(in, &mode) != FALSE || ::GetFileType(in) == FILE_TYPE_CHAR) {
      *result = InputOpen::Terminal;
      return nullptr;
    }
    // A redirected file: what is left of it from where the shell left it.
    std::optional<std::uint64_t> size;
    LARGE_INTEGER length;
    LARGE_INTEGER at;
    LARGE_INTEGER none{};
    // A move by 0 only asks for the position. In a file of 1,000 bytes of which 200 are already
    // read, the size is 800, and Read goes on from there. A pipe fails the first test and keeps an
    // empty size, which Insert takes as "length unknown".
    if (::GetFileType(in) == FILE_TYPE_DISK && ::GetFileSizeEx(in, &length) != FALSE &&
        ::SetFilePointerEx(in, none, &at, FILE_CURRENT) != FALSE && at.QuadPart <= length.QuadPart)
      size = static_cast<std::uint64_t>(length.QuadPart - at.QuadPart);
    *result = InputOpen::Opened;
    return std::make_unique<Win32Input>(in, size, true);
  }

  bool IsFolder(const std::string& path) override {
    const DWORD attributes = ::GetFileAttributesW(PathOf(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  std::unique_ptr<HostFolder> OpenHostFolder(const std::string& path,
                                             std::string* error) override {
    return Win32Folder::Open(PathOf(path), true, error);
  }

  HostKind KindOf(const std::string& path) override {
    const HostKind kind = KindOfAttributes(::GetFileAttributesW(PathOf(path).c_str()));
    if (kind != HostKind::Link) return kind;
    // The user named it: what the link leads to.
    const HANDLE file = OpenForAttributes(PathOf(path));
    // A link whose target is gone, or cannot be opened, is neither file nor folder.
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

  bool ListFolder(const std::string& path, std::vector<HostEntry>* entries,
                  std::string* error) override {
    entries->clear();
    WIN32_FIND_DATAW found;
    // An empty path gives the pattern "*", which lists the current folder.
    const HANDLE search = ::FindFirstFileW(PathOf(JoinPath(path, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      // The root of an empty drive has no "." and ".." entries, so the search finds nothing at
      // all: an empty list, not an error.
      if (::GetLastError() == ERROR_FILE_NOT_FOUND) return true;
      *error = LastErrorText();
      return false;
    }
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      entries->push_back(HostEntry{Utf8(name), KindOfAttributes(found.dwFileAttributes)});
    } while (::FindNextFileW(search, &found) != FALSE);
    // Taken before FindClose, which may change it. FindNextFileW returns false both at the end and
    // on an error; only ERROR_NO_MORE_FILES means that the list is complete.
    const DWORD failure = ::GetLastError();
    ::FindClose(search);
    if (failure != ERROR_NO_MORE_FILES) {
      *error = SystemText(failure);
      return false;
    }
    // The order in which a search gives names depends on the file system. Sorting by the UTF-8
    // bytes makes it the same everywhere; "B" comes before "a".
    std::sort(entries->begin(), entries->end(),
              [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
    return true;
  }

  std::string JoinPath(const std::string& folder, const std::string& name) override {
    if (folder.empty()) return name;
    const char last = folder.back();
    // "C:\a" and "x" give "C:\a\x". After "D:" nothing is inserted, so "D:x" stays relative to
    // that drive's current folder.
    return last == '\\' || last == '/' || last == ':' ? folder + name : folder + "\\" + name;
  }

  std::string BaseName(const std::string& path) override {
    std::size_t end = path.size();
    while (end > 1 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
    // The search starts at the last character kept, so separators at the end do not count:
    // "C:\a\b\" gives "b". A bare root such as "C:\" has no name and gives an empty string.
    std::size_t start = path.find_last_of("\\/:", end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return path.substr(start, end - start);
  }

  bool ModifiedTime(const std::string& path, LocalTime* time, std::string* error) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (::GetFileAttributesExW(PathOf(path).c_str(), GetFileExInfoStandard, &data) == FALSE) {
      *error = LastErrorText();
      return false;
    }
    *time = FromFileTime(data.ftLastWriteTime);
    return true;
  }

  LocalTime Now() override {
    SYSTEMTIME local;
    ::GetLocalTime(&local);
    return LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                     local.wSecond};
  }

  // Code page 932 without best-fit substitutes, and only a form that
  // converts back to the same name.
  std::optional<std::string> NameToCp932(const std::string& name) override {
    const std::wstring wide = PathOf(name);
    // Wide gives an empty result for an empty name and for a failed conversion; only the first is
    // a valid answer here.
    if (wide.empty()) return name.empty() ? std::optional<std::string>(name) : std::nullopt;
    const int length = static_cast<int>(wide.size());
    BOOL usedDefault = FALSE;
    const int n = ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0,
                                        nullptr, &usedDefault);
    if (n <= 0 || usedDefault != FALSE) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), length, out.data(), n, nullptr,
                          &usedDefault);
    // MB_ERR_INVALID_CHARS makes the way back fail on bytes that code page 932 does not define,
    // and the empty result then differs from wide.
    if (usedDefault != FALSE || Wide(out, 932, MB_ERR_INVALID_CHARS) != wide) return std::nullopt;
    return out;
  }

  const char* HostNameProblem(const std::string& name) override {
    const std::wstring wide = PathOf(name);
    // A separator would lead into another folder and a colon would name a drive or a stream within
    // a file, so none of these may be part of a single name.
    for (wchar_t c : wide)
      if (c < 0x20 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr) return texts::kHostNameCharacter;
    // Windows drops dots and spaces at the end, so "a." would end up as "a" and could meet another
    // file.
    if (!wide.empty() && (wide.back() == L'.' || wide.back() == L' '))
      return texts::kHostNameTrailing;
    if (IsDeviceName(wide)) return texts::kHostNameDevice;
    // Counted in UTF-16 units, as the file system does, not in the bytes of the UTF-8 name.
    if (wide.size() > 255) return texts::kHostNameTooLong;
    return nullptr;
  }

  bool FlushImage(Handle image, std::string* error) override {
    // The handle has to be open for writing; Insert turns a read-only device away long before it
    // gets here.
    if (::FlushFileBuffers(static_cast<HANDLE>(image)) != FALSE) return true;
    *error = LastErrorText();
    return false;
  }

  bool IsTerminal(Stream stream) override {
    DWORD mode = 0;
    // GetConsoleMode succeeds on console handles only, so output redirected to a file, a pipe or
    // NUL is no terminal.
    return ::GetConsoleMode(StandardHandle(stream), &mode) != FALSE;
  }

  void WriteText(Stream stream, const std::string& text) override {
    if (IsTerminal(stream)) {
      if (stream == Stream::Out) WritePending();
      const std::wstring wide = Wide(text, CP_UTF8);
      const HANDLE console = StandardHandle(stream);
      for (std::size_t done = 0; done < wide.size();) {
        DWORD put = 0;
        // WriteConsoleW limits how much it takes in one call, so long text goes in pieces: 20,000
        // units as 8,192, 8,192 and 3,616.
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
    if (stream == Stream::Err) {
      // Not gathered like standard output, so a message is out even if the process ends right
      // after it.
      if (!WriteAll(StandardHandle(stream), text.data(), text.size())) Failed(stream);
      return;
    }
    pending_ += text;
    // Text is gathered into writes of 64 KiB or more. What remains waits for StandardOutput or
    // FlushText; the destructor does not write it, so FlushText must be called before the program
    // ends.
    if (pending_.size() >= kPendingLimit) WritePending();
  }

  bool FlushText(Stream stream, std::string* error) override {
    if (stream == Stream::Out) WritePending();
    // A failure is remembered from any earlier write, so one call at the end is enough to learn
    // whether all text got out.
    const bool failed = stream == Stream::Out ? outFailed_ : errFailed_;
    if (failed) *error = stream == Stream::Out ? outError_ : errError_;
    return !failed;
  }

 private:
  static constexpr std::size_t kPendingLimit = 1u << 16;

  static HANDLE StandardHandle(Stream stream) {
    return ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  }

  void WritePending() {
    if (pending_.empty()) return;
    // After the first failure later text is dropped, so the output ends at one point and does not
    // go on after a gap.
    if (!outFailed_ && !WriteAll(StandardHandle(Stream::Out), pending_.data(), pending_.size()))
      Failed(Stream::Out);
    pending_.clear();
  }

  void Failed(Stream stream) {
    bool& failed = stream == Stream::Out ? outFailed_ : errFailed_;
    // The first error is kept, as later ones are mostly its consequences.
    if (failed) return;
    failed = true;
    (stream == Stream::Out ? outError_ : errError_) = LastErrorText();
  }

  std::string pending_;  // standard output, when it is no console
  bool outFailed_ = false;
  bool errFailed_ = false;
  std::string outError_;
  std::string errError_;
};

}  // namespace

std::string SystemText(std::uint32_t code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast; it is freed
  // with LocalFree after the copy. FORMAT_MESSAGE_IGNORE_INSERTS leaves marks such as %1 in place,
  // since there are no arguments to fill them.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  // A code without a message still gives a usable text, such as "system error 1234".
  if (n == 0 || text == nullptr) {
    char number[32];
    std::snprintf(number, sizeof number, "system error %lu", static_cast<unsigned long>(code));
    return number;
  }
  std::string utf8 = Utf8(text, n);
  ::LocalFree(text);
  return WithoutLineEnd(utf8);
}

// Takes text in the ANSI code page; the pointer must not be null, as a std::string is made from
// it.
std::string BoxText(const char* text) { return WithoutLineEnd(Utf8(Wide(text, CP_ACP))); }

std::string Cp932ToUtf8(const std::string& text) {
  bool ascii = true;
  // A double-byte character in code page 932 starts with a byte of 0x80 or more, so text without
  // such a byte has none and is returned as it is.
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  const std::wstring wide = Wide(text, 932, MB_ERR_INVALID_CHARS);
  // Bytes that are not valid in code page 932 make the conversion fail, and the text is then
  // passed on unchanged rather than lost.
  return wide.empty() ? text : Utf8(wide);
}

Files& SystemFiles() {
  // Made on the first call and shared by all callers, because the waiting text and the remembered
  // write errors must exist once for the process.
  static Win32Files files;
  return files;
}

}  // namespace velk::cli
