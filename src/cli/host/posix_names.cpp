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

struct timespec ToTimespec(const LocalTime& t) {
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
  bool ascii = true;
  for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return name;
  iconv_t converter = iconv_open("CP932", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(name.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(name.data());
  std::size_t inLeft = name.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  const std::size_t result = iconv(converter, &in, &inLeft, &to, &outLeft);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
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
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out(text.size() * 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  const std::size_t result = iconv(converter, &in, &inLeft, &to, &outLeft);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) return text;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace velk::cli
