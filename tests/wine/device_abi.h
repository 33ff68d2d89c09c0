// The device as a host sees it, declared here independently of the plug-in's
// own class: an object whose first member points to a table of seven
// functions, each called with the member-function convention (device in ECX,
// the other arguments on the stack, callee pops).
#pragma once

#include <windows.h>

#include <cstdint>

struct HostDevice;

typedef const char*(__thiscall* GetVersionTextFn)(HostDevice*);
typedef const char*(__thiscall* GetDeviceNameFn)(HostDevice*);
typedef bool(__thiscall* IsReadOnlyFn)(HostDevice*);
typedef bool(__thiscall* ReadBytesFn)(HostDevice*, std::uint32_t offsetLow,
                                      std::uint32_t offsetHigh, void* buffer,
                                      std::uint32_t length);
typedef bool(__thiscall* WriteBytesFn)(HostDevice*, std::uint32_t offsetLow,
                                       std::uint32_t offsetHigh, const void* buffer,
                                       std::uint32_t length);
typedef bool(__thiscall* SetReadOnlyFn)(HostDevice*);
typedef void(__thiscall* ReleaseFn)(HostDevice*);

struct HostDeviceTable {
  GetVersionTextFn getVersionText;
  GetDeviceNameFn getDeviceName;
  IsReadOnlyFn isReadOnly;
  ReadBytesFn readBytes;
  WriteBytesFn writeBytes;
  SetReadOnlyFn setReadOnly;
  ReleaseFn release;
};

struct HostDevice {
  const HostDeviceTable* table;
};

struct HostOpenRequest {
  std::uint32_t interfaceVersion;
  HWND ownerWindow;
  const char* path;
};

struct HostOpenReply {
  std::uint32_t values[3];
};

static_assert(sizeof(HostOpenRequest) == 12, "three 32-bit fields");
static_assert(sizeof(HostOpenReply) == 12, "three 32-bit fields");

typedef HostDevice*(__cdecl* OpenDeviceFn)(HostOpenRequest*, HostOpenReply*);

// Calls through the table, as a host would.
inline const char* VersionText(HostDevice* d) { return d->table->getVersionText(d); }
inline const char* DeviceName(HostDevice* d) { return d->table->getDeviceName(d); }
inline bool IsReadOnly(HostDevice* d) { return d->table->isReadOnly(d); }
inline bool ReadAt(HostDevice* d, std::uint64_t offset, void* buffer, std::uint32_t length) {
  return d->table->readBytes(d, static_cast<std::uint32_t>(offset),
                             static_cast<std::uint32_t>(offset >> 32), buffer, length);
}
inline bool WriteAt(HostDevice* d, std::uint64_t offset, const void* buffer,
                    std::uint32_t length) {
  return d->table->writeBytes(d, static_cast<std::uint32_t>(offset),
                              static_cast<std::uint32_t>(offset >> 32), buffer, length);
}
inline bool SetReadOnly(HostDevice* d) { return d->table->setReadOnly(d); }
inline void Release(HostDevice* d) { d->table->release(d); }

// OpenDevice by ordinal 1; null when the library lacks it.
inline OpenDeviceFn FindOpenDevice(HMODULE module) {
  return reinterpret_cast<OpenDeviceFn>(
      reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(1))));
}
