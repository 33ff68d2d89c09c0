/*
 * Creates, reads, probes and deletes files for the tests through Win32's ANSI calls. Paths build
 * on one work folder, chosen at the first WorkFolder call and kept for the rest of the process.
 * Each opened file sits in a FileHandle, so early returns close it too and no function here leaves
 * a file held.
 */
#include "host_files.h"

namespace {

// Handles are closed when the holder goes.
struct FileHandle {
  HANDLE handle;
  explicit FileHandle(HANDLE h) : handle(h) {}
  ~FileHandle() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool ok() const { return handle != INVALID_HANDLE_VALUE; }
};

bool SeekTo(HANDLE file, std::uint64_t position) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(position);
  return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

HANDLE OpenForReading(const std::string& path) {
  // Others (a device among them) may hold the file for writing meanwhile.
  return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string WorkFolder() {
  static const std::string folder = [] {
    char buffer[MAX_PATH] = {};
    std::string path;
    const DWORD n = GetEnvironmentVariableA("VELK_WINE_WORK", buffer, sizeof buffer);
    // On success n leaves out the terminator, but for a value that does not fit it is the size
    // needed. With a buffer of 260, 259 characters pass, while 260 give n = 261 and the temporary
    // folder is used, as for an unset variable.
    if (n > 0 && n < sizeof buffer) {
      path = buffer;
    } else {
      GetTempPathA(sizeof buffer, buffer);
      path = std::string(buffer) + "velk-wine";
    }
    if (path.back() != '\\') path += '\\';
    // An existing folder makes this fail, which is fine, so the result is not looked at. Only the
    // last level is created; its parents must exist.
    CreateDirectoryA(path.c_str(), nullptr);
    return path;
  }();
  return folder;
}

std::string WorkPath(const std::string& name) { return WorkFolder() + name; }

bool WriteImageFile(const std::string& path, const velk::fixtures::Image& image) {
  // A leftover of an earlier test may carry the read-only attribute.
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  // CREATE_ALWAYS drops the old contents, so holes read as zeros and not as bytes of an earlier
  // image.
  FileHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.ok()) return false;
  // The size first: bytes that no run covers stay holes of the file.
  if (!SeekTo(file.handle, image.size) || !SetEndOfFile(file.handle)) return false;
  for (const auto& [position, bytes] : image.runs) {
    if (bytes.empty()) continue;
    DWORD put = 0;
    // Each run seeks for itself, so runs need not be adjacent. A short write counts as a failure.
    if (!SeekTo(file.handle, position) ||
        !WriteFile(file.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
        put != bytes.size())
      return false;
  }
  return true;
}

// The result is empty for an empty file and for a failure alike.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  FileHandle file(OpenForReading(path));
  if (!file.ok()) return {};
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.handle, &size)) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.QuadPart));
  DWORD got = 0;
  if (!bytes.empty() &&
      (!ReadFile(file.handle, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
       got != bytes.size()))
    return {};
  return bytes;
}

std::vector<std::uint8_t> ReadFileRange(const std::string& path, std::uint64_t position,
                                        std::uint32_t count) {
  FileHandle file(OpenForReading(path));
  if (!file.ok() || !SeekTo(file.handle, position)) return {};
  std::vector<std::uint8_t> bytes(count);
  DWORD got = 0;
  if (count != 0 && !ReadFile(file.handle, bytes.data(), count, &got, nullptr)) return {};
  // A read across the end comes back short: 4 bytes asked at position 8 of a 10-byte file give 2.
  bytes.resize(got);
  return bytes;
}

std::uint64_t FileSizeOf(const std::string& path) {
  FileHandle file(OpenForReading(path));
  LARGE_INTEGER size;
  if (!file.ok() || !GetFileSizeEx(file.handle, &size)) return ~0ull;
  return static_cast<std::uint64_t>(size.QuadPart);
}

// Also false for a missing or read-only file. The probe's own handle is closed on return.
bool OpensExclusivelyForWriting(const std::string& path) {
  FileHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.ok();
}

bool RemoveFile(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileA(path.c_str()) != FALSE;
}

std::string SystemText(DWORD code) {
  char* text = nullptr;
  // The call allocates the text and stores its address in the pointer, hence the cast; LocalFree
  // has to release it.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (n == 0) return std::string();
  std::string result(text, n);
  LocalFree(text);
  return result;
}
