// Host names and time stamps on Windows: paths joined and split, the names
// Windows refuses, names in code page 932, times in local time.
#include <windows.h>

#include <cwchar>

#include "cli/cp932.h"
#include "cli/host/files.h"
#include "cli/host/win32_files.h"
#include "cli/texts.h"

namespace velk::cli::win32_host {

namespace {

// Names that Windows takes for devices in any folder, with any extension.
bool IsDeviceName(const std::wstring& name) {
  // Only the part before the first dot counts, without trailing spaces: "nul.tar.gz" gives "nul"
  // and "con .txt" gives "con", and both are devices.
  std::wstring base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.pop_back();
  // Just ASCII letters are raised, which is enough for the names below and does not depend on the
  // locale.
  for (wchar_t& c : base)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  static const wchar_t* const kDevices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$",
                                            L"CONOUT$", L"CLOCK$"};
  for (const wchar_t* device : kDevices)
    if (base == device) return true;
  // COM1-COM9 and LPT1-LPT9, and with the superscript digits ¹ ² ³.
  if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0)) {
    const wchar_t d = base[3];
    // "COM0" is not matched, and "COM10" never gets here because it has five characters.
    return (d >= L'1' && d <= L'9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

}  // namespace

// A local time as the UTC file time that Windows keeps.
bool ToFileTime(const LocalTime& t, FILETIME* at) {
  // Zeroed first, so that the milliseconds, for which LocalTime gives no value, are 0.
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(t.year);
  local.wMonth = static_cast<WORD>(t.month);
  local.wDay = static_cast<WORD>(t.day);
  local.wHour = static_cast<WORD>(t.hour);
  local.wMinute = static_cast<WORD>(t.minute);
  local.wSecond = static_cast<WORD>(t.second);
  SYSTEMTIME utc;
  // The null argument selects the time zone set on this system. When a step fails the last error
  // is left in place, which the SetModified methods turn into their message.
  return ::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) != FALSE &&
         ::SystemTimeToFileTime(&utc, at) != FALSE;
}

LocalTime FromFileTime(const FILETIME& at) {
  SYSTEMTIME utc;
  SYSTEMTIME local;
  // A time that cannot be converted becomes a value-initialised LocalTime, with no error reported.
  if (::FileTimeToSystemTime(&at, &utc) == FALSE ||
      ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) == FALSE)
    return LocalTime{};
  return LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                   local.wSecond};
}

std::string Win32Files::JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  // A colon counts as a separator here, so "D:" and "a" give "D:a", relative to that drive's
  // current folder; a backslash would change it to the root. "out" and "a" give "out\a".
  return last == '\\' || last == '/' || last == ':' ? folder + name : folder + "\\" + name;
}

// Trailing separators are skipped first: "out\dir\" has 8 bytes, end drops to 7, the last
// separator before it is at 3, and the name is the 3 bytes from 4, "dir". A bare root such as
// "C:\" gives an empty name. Searching bytes works in UTF-8, since no multi-byte character
// contains an ASCII byte.
std::string Win32Files::BaseName(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && (path[end - 1] == '\\' || path[end - 1] == '/')) --end;
  std::size_t start = path.find_last_of("\\/:", end - 1);
  start = start == std::string::npos ? 0 : start + 1;
  return path.substr(start, end - start);
}

bool Win32Files::EndsInSeparator(const std::string& path) {
  // Unlike in JoinPath, a colon does not count here.
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

bool Win32Files::ModifiedTime(const std::string& path, LocalTime* time, std::string* error) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (::GetFileAttributesExW(PathOf(path).c_str(), GetFileExInfoStandard, &data) == FALSE) {
    *error = LastErrorText();
    return false;
  }
  *time = FromFileTime(data.ftLastWriteTime);
  return true;
}

LocalTime Win32Files::Now() {
  SYSTEMTIME local;
  ::GetLocalTime(&local);
  return LocalTime{local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                   local.wSecond};
}

// Code page 932 without best-fit substitutes, and only a form that
// converts back to the same name.
std::optional<std::string> Win32Files::NameToCp932(const std::string& name) {
  const std::wstring wide = PathOf(name);
  // An empty wide form of a name that is not empty means that the conversion failed, and that must
  // not pass for an empty name.
  if (wide.empty()) return name.empty() ? std::optional<std::string>(name) : std::nullopt;
  const int length = static_cast<int>(wide.size());
  BOOL usedDefault = FALSE;
  const int n = ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0,
                                      nullptr, &usedDefault);
  if (n <= 0 || usedDefault != FALSE) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide.data(), length, out.data(), n, nullptr,
                        &usedDefault);
  // The trip back catches characters that encode without a substitute but decode to something
  // else, so two different names cannot silently become one.
  if (usedDefault != FALSE || Wide(out, 932, MB_ERR_INVALID_CHARS) != wide) return std::nullopt;
  return out;
}

// Returns the first problem found, or nullptr for none, so the order of the tests decides the
// message: "a?." is reported for its character and not for its trailing dot.
const char* Win32Files::HostNameProblem(const std::string& name) {
  const std::wstring wide = PathOf(name);
  // Path separators and the colon are refused as well, so a name cannot lead into another folder
  // or name a stream of a file.
  for (wchar_t c : wide)
    if (c < 0x20 || std::wcschr(L"<>:\"/\\|?*", c) != nullptr) return texts::kHostNameCharacter;
  if (!wide.empty() && (wide.back() == L'.' || wide.back() == L' '))
    return texts::kHostNameTrailing;
  if (IsDeviceName(wide)) return texts::kHostNameDevice;
  // The limit counts UTF-16 units and not UTF-8 bytes: 200 kana take 600 bytes in UTF-8 and still
  // fit.
  if (wide.size() > 255) return texts::kHostNameTooLong;
  return nullptr;
}

}  // namespace velk::cli::win32_host

namespace velk::cli {

std::string Cp932ToUtf8(const std::string& text) {
  // ASCII text is the same in both encodings and needs no conversion.
  if (IsAscii(text)) return text;
  const std::wstring wide = win32_host::Wide(text, 932, MB_ERR_INVALID_CHARS);
  // Bytes that are not valid in code page 932 fail the strict conversion, and the text is then
  // returned unchanged, so the result is not UTF-8 in every case.
  return wide.empty() ? text : win32_host::Utf8(wide);
}

}  // namespace velk::cli
