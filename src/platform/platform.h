// The one seam between the plug-in's logic and its platform: exactly the
// kernel and user-interface services that the device and the open procedure
// call. Two implementations exist: win32_platform.cpp forwards to KERNEL32 and
// USER32 inside velk.dll; tests/fake provides a scriptable in-memory one.
#pragma once

#include <cstdint>

namespace velk {

using Handle = void*;  // file handle
using Window = void*;  // window handle
using Module = void*;  // module (instance) handle

#if defined(_WIN32) && defined(__i386__)
#define VELK_CALLBACK __stdcall
// The transfer's calls below take KERNEL32's own convention and argument
// types, so that the Win32 backend forwards each with a jump: no call level
// of its own stands between the device and the system call, which costs a
// small read a few per cent under Wine.
#define VELK_SYSTEM __stdcall
#else
#define VELK_CALLBACK
#define VELK_SYSTEM
#endif

// A dialog procedure as the platform calls it.
using DialogProc = std::intptr_t(VELK_CALLBACK*)(Window dialog, unsigned int message,
                                                 std::uintptr_t wParam, std::intptr_t lParam);

namespace platform {

// Constants of the calls below; the Win32 backend checks each against <windows.h>.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kFileShareRead = 0x00000001u;
constexpr std::uint32_t kOpenExisting = 3;
constexpr std::uint32_t kFileAttributeNormal = 0x00000080u;
constexpr std::uint32_t kFileBegin = 0;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFFu;  // INVALID_SET_FILE_POINTER, INVALID_FILE_SIZE

constexpr std::uint32_t kFormatMessageAllocateBuffer = 0x00000100u;
constexpr std::uint32_t kFormatMessageIgnoreInserts = 0x00000200u;
constexpr std::uint32_t kFormatMessageFromSystem = 0x00001000u;

constexpr std::uint32_t kMbOk = 0x00000000u;
constexpr std::uint32_t kMbIconError = 0x00000010u;

constexpr std::uint32_t kErrorFilenameExcedRange = 206;

inline Handle InvalidHandle() { return reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1)); }

// KERNEL32
Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode, void* security,
                   std::uint32_t disposition, std::uint32_t attributes, Handle templateFile);
std::uint32_t GetFileSize(Handle file, std::uint32_t* sizeHigh);
std::uint32_t VELK_SYSTEM SetFilePointer(Handle file, std::int32_t distance,
                                         std::int32_t* distanceHigh, std::uint32_t method);
// Non-zero on success, as the system's BOOL.
std::int32_t VELK_SYSTEM ReadFile(Handle file, void* buffer, std::uint32_t count,
                                  std::uint32_t* countRead, void* overlapped);
std::int32_t VELK_SYSTEM WriteFile(Handle file, const void* buffer, std::uint32_t count,
                                   std::uint32_t* countWritten, void* overlapped);
bool CloseHandle(Handle file);
std::uint32_t GetLastError();
// With kFormatMessageAllocateBuffer, *text receives the platform's allocation.
std::uint32_t FormatMessageA(std::uint32_t flags, const void* source, std::uint32_t messageId,
                             std::uint32_t languageId, char** text, std::uint32_t size,
                             void* arguments);
void LocalFree(void* memory);

// USER32
int MessageBoxA(Window owner, const char* text, const char* caption, std::uint32_t type);
// templateId is an integer resource identifier. The dialog is a Unicode window,
// so that its texts do not pass through the ANSI code page.
std::intptr_t DialogBoxParamW(Module module, int templateId, Window owner, DialogProc procedure,
                              std::intptr_t initParam);

}  // namespace platform
}  // namespace velk
