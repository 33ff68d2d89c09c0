// The seam's file and system-text calls on Windows, shared by velk.dll and
// velk.exe: each forwards to KERNEL32. The user-interface calls are
// win32_ui.cpp's in velk.dll and tool_ui.cpp's in velk.exe.
#include <windows.h>

#include "platform/platform.h"

namespace velk::platform {

static_assert(kGenericRead == GENERIC_READ);
static_assert(kGenericWrite == GENERIC_WRITE);
static_assert(kFileShareRead == FILE_SHARE_READ);
static_assert(kOpenExisting == OPEN_EXISTING);
static_assert(kFileAttributeNormal == FILE_ATTRIBUTE_NORMAL);
static_assert(kFileBegin == FILE_BEGIN);
static_assert(kAllOnes == INVALID_SET_FILE_POINTER);
static_assert(kAllOnes == INVALID_FILE_SIZE);
static_assert(kFormatMessageAllocateBuffer == FORMAT_MESSAGE_ALLOCATE_BUFFER);
static_assert(kFormatMessageIgnoreInserts == FORMAT_MESSAGE_IGNORE_INSERTS);
static_assert(kFormatMessageFromSystem == FORMAT_MESSAGE_FROM_SYSTEM);
static_assert(kErrorFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE);

Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode, void* security,
                   std::uint32_t disposition, std::uint32_t attributes, Handle templateFile) {
  return ::CreateFileA(path, access, shareMode, static_cast<LPSECURITY_ATTRIBUTES>(security),
                       disposition, attributes, templateFile);
}

std::uint32_t GetFileSize(Handle file, std::uint32_t* sizeHigh) {
  DWORD high = 0;
  const DWORD low = ::GetFileSize(file, &high);
  *sizeHigh = high;
  return low;
}

// The three calls of a transfer are jumps into KERNEL32: same convention,
// same argument types (the casts change no bits), the system's result as it is.
static_assert(sizeof(LONG) == sizeof(std::int32_t) && sizeof(DWORD) == sizeof(std::uint32_t));
static_assert(sizeof(BOOL) == sizeof(std::int32_t));

std::uint32_t VELK_SYSTEM SetFilePointer(Handle file, std::int32_t distance,
                                         std::int32_t* distanceHigh, std::uint32_t method) {
  return ::SetFilePointer(file, distance, reinterpret_cast<PLONG>(distanceHigh), method);
}

std::int32_t VELK_SYSTEM ReadFile(Handle file, void* buffer, std::uint32_t count,
                                  std::uint32_t* countRead, void* overlapped) {
  return ::ReadFile(file, buffer, count, reinterpret_cast<LPDWORD>(countRead),
                    static_cast<LPOVERLAPPED>(overlapped));
}

std::int32_t VELK_SYSTEM WriteFile(Handle file, const void* buffer, std::uint32_t count,
                                   std::uint32_t* countWritten, void* overlapped) {
  return ::WriteFile(file, buffer, count, reinterpret_cast<LPDWORD>(countWritten),
                     static_cast<LPOVERLAPPED>(overlapped));
}

bool CloseHandle(Handle file) { return ::CloseHandle(file) != FALSE; }

std::uint32_t GetLastError() { return ::GetLastError(); }

std::uint32_t FormatMessageA(std::uint32_t flags, const void* source, std::uint32_t messageId,
                             std::uint32_t languageId, char** text, std::uint32_t size,
                             void* arguments) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is where the
  // pointer to the allocation goes.
  return ::FormatMessageA(flags, source, messageId, languageId, reinterpret_cast<LPSTR>(text), size,
                          static_cast<va_list*>(arguments));
}

void LocalFree(void* memory) { ::LocalFree(memory); }

}  // namespace velk::platform
