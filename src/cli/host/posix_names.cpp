// Host names and time stamps on POSIX: paths joined and split, names in
// code page 932 through iconv, modification times in local time.
#include <errno.h>
#include <iconv.h>
#include <limits.h>
#include <sys/stat.h>

#include <time.h>

#include "cli/cp932.h"
#include "cli/host/files.h"
#include "cli/host/posix_files.h"
#include "cli/texts.h"

namespace velk::cli::posix_host {

namespace {

bool SameTime(const LocalTime& a, const LocalTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second;
}

// text from one character set into another through iconv, in at most room
// bytes; false when the set is unknown or any of text does not convert.
bool Convert(const char* to, const char* from, const std::string& text, std::size_t room,
             std::string* out) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return false;
  out->assign(room, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* at = out->data();
  std::size_t outLeft = out->size();
  const std::size_t result = iconv(converter, &in, &inLeft, &at, &outLeft);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1) || inLeft != 0) return false;
  out->resize(out->size() - outLeft);
  return true;
}

struct timespec ToTimespec(const LocalTime& t) {
  // The files of one folder often share a stamp: the last one converted is
  // kept, as mktime looks at the zone's file on every call.
  static LocalTime lastTime;
  static struct timespec lastAt {};
  static bool known = false;
  if (known && SameTime(t, lastTime)) return lastAt;
  struct tm parts {};
  parts.tm_year = t.year - 1900;
  parts.tm_mon = t.month - 1;
  parts.tm_mday = t.day;
  parts.tm_hour = t.hour;
  parts.tm_min = t.minute;
  parts.tm_sec = t.second;
  parts.tm_isdst = -1;  // whatever daylight saving time the zone had then
  struct timespec at {};
  at.tv_sec = ::mktime(&parts);
  lastTime = t, lastAt = at, known = true;
  return at;
}

}  // namespace

// The modification time of an open file; its access time becomes now.
bool SetModifiedTime(int fd, const LocalTime& time, std::string* error) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1] = ToTimespec(time);
  if (::futimens(fd, times) == 0) return true;
  *error = ErrnoText(errno);
  return false;
}

LocalTime FromTime(time_t seconds) {
  struct tm parts {};
  ::localtime_r(&seconds, &parts);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                   parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::string PosixFiles::JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string PosixFiles::BaseName(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  const std::size_t slash = path.rfind('/', end - 1);
  return slash == std::string::npos ? path.substr(0, end) : path.substr(slash + 1, end - slash - 1);
}

bool PosixFiles::EndsInSeparator(const std::string& path) {
  return !path.empty() && path.back() == '/';
}

bool PosixFiles::ModifiedTime(const std::string& path, LocalTime* time, std::string* error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *error = ErrnoText(errno);
    return false;
  }
  *time = FromTime(st.st_mtime);
  return true;
}

LocalTime PosixFiles::Now() { return FromTime(::time(nullptr)); }

std::optional<std::string> PosixFiles::NameToCp932(const std::string& name) {
  if (IsAscii(name)) return name;
  std::string out;
  if (!Convert("CP932", "UTF-8", name, name.size() * 2 + 4, &out)) return std::nullopt;
  // A name that does not come back the same has no exact CP932 form.
  if (Cp932ToUtf8(out) != name) return std::nullopt;
  return out;
}

const char* PosixFiles::HostNameProblem(const std::string& name) {
  // Any bytes but "/" and NUL make a name here; the length is the file system's.
  if (name.size() > NAME_MAX) return texts::kHostNameTooLong;
  return nullptr;
}

}  // namespace velk::cli::posix_host

namespace velk::cli {

std::string Cp932ToUtf8(const std::string& text) {
  if (IsAscii(text)) return text;
  std::string out;
  return posix_host::Convert("UTF-8", "CP932", text, text.size() * 4, &out) ? out : text;
}

}  // namespace velk::cli
