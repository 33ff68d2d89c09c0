// A host written in C++: opens the image named on its command line through
// velk.dll and calls the device's seven operations as the virtual members of
// the abstract class that include/velk_device.h declares for C++. Prints one
// line; exit code 0 when every check held.
#include "velk_device.h"

#include "host_system.h"

namespace {

const char kHostName[] = "C++ host, abstract class";

unsigned int checks = 0;
unsigned int failures = 0;

// Counts every call and prints failures alone. It returns normally after a failure, so Run itself
// has to leave when there is no device to call.
void Check(bool ok, const char *what) {
  ++checks;
  if (!ok) {
    ++failures;
    HostPrint(kHostName);
    HostPrint(": FAILED: ");
    HostPrint(what);
    HostPrint("\n");
  }
}

// A boolean result's byte as the compiler took it from AL: 1 or 0.
unsigned char Byte(bool value) { return static_cast<unsigned char>(value); }

// Opens the device, then reads, writes, sets the read-only flag and releases, in that order: the
// successful write has to precede SetReadOnly, and no member may be called after Release.
void Run(VelkOpenDeviceFunc openDevice, const char *path) {
  VelkOpenRequest request = {VELK_INTERFACE_VERSION, 0, path};
  // The planted 7, 8, 9 differ from the expected 1, 0, 0 in every place, so a value the open did
  // not store shows.
  VelkOpenReply reply = {{7, 8, 9}};
  VelkDevice *device = openDevice(&request, &reply);
  Check(device != 0, "OpenDevice returns a device");
  if (device == 0) return;
  Check(reply.values[0] == 1 && reply.values[1] == 0 && reply.values[2] == 0, "reply is 1, 0, 0");

  const char *version = device->GetVersionText();
  Check(HostTextIs(version, "velk.dll, Version 1.00, ", 1), "GetVersionText");
  // Equal addresses are required here, not merely equal text.
  Check(device->GetVersionText() == version, "the same version text");
  const char *name = device->GetDeviceName();
  Check(HostTextIs(name, path, 0), "GetDeviceName is the path");
  Check(device->GetDeviceName() == name, "the same name text");
  Check(Byte(device->IsReadOnly()) == 0, "IsReadOnly is false");

  unsigned char bytes[8];
  // Guards the byte after the three requested ones: it must still be 0x5A when four bytes are
  // compared.
  bytes[3] = 0x5A;
  Check(Byte(device->ReadBytes(0, 0, bytes, 3)) == 1, "ReadBytes at 0");
  Check(HostBytesAre(bytes, "\xEB\xFE\x90\x5A", 4), "the boot mark, and not a byte more");
  // The bytes are compared only when the read returned true, since && stops at a false left side.
  Check(device->ReadBytes(HOST_PATTERN_OFFSET, 0, bytes, 4) && HostBytesAre(bytes, "abcd", 4),
        "ReadBytes of the runner's pattern");

  Check(Byte(device->WriteBytes(HOST_WRITE_OFFSET, 0, "velk", 4)) == 1, "WriteBytes");
  Check(device->ReadBytes(HOST_WRITE_OFFSET, 0, bytes, 4) && HostBytesAre(bytes, "velk", 4),
        "ReadBytes of what was written");

  Check(Byte(device->SetReadOnly()) == 1, "SetReadOnly is true");
  Check(Byte(device->IsReadOnly()) == 1, "IsReadOnly is true afterwards");
  // "XXXX" shares no byte with the stored "velk", so even a partly executed write would show in
  // the next read.
  Check(Byte(device->WriteBytes(HOST_WRITE_OFFSET, 0, "XXXX", 4)) == 0,
        "WriteBytes refused when read-only");
  Check(device->ReadBytes(HOST_WRITE_OFFSET, 0, bytes, 4) && HostBytesAre(bytes, "velk", 4),
        "the refused write left the volume alone");

  device->Release();
}

}  // namespace

extern "C" void HostEntry(void) {
  const char *path = HostFirstArgument();
  HostHandle library = LoadLibraryA("velk.dll");
  VelkOpenDeviceFunc openDevice = 0;
  if (library != 0) {
    // Two casts are needed: the ordinal travels in the name parameter as a pointer value, and the
    // generic function pointer that comes back must regain its real type before it is called.
    openDevice = reinterpret_cast<VelkOpenDeviceFunc>(
        GetProcAddress(library, reinterpret_cast<const char *>(VELK_OPEN_DEVICE_ORDINAL)));
  }
  Check(openDevice != 0, "velk.dll loads and has ordinal 1");
  if (openDevice != 0) Run(openDevice, path);
  // Unloading waits until Run has returned, because the device's virtual members are code inside
  // the library.
  if (library != 0) FreeLibrary(library);
  HostPrintResult(kHostName, checks, failures);
  // Ends the process with 0 or 1; without a C runtime there is no caller to return to.
  ExitProcess(failures == 0 ? 0 : 1);
}
