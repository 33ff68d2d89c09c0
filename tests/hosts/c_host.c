/* A host written in C: opens the image named on its command line through
   velk.dll and calls the device's seven operations through its table, as
   include/velk_device.h declares them for C. Prints one line; exit code 0
   when every check held. */
#include "velk_device.h"

#include "host_system.h"

#ifdef _MSC_VER
/* This is a macro and not a constant, because Check joins it to its failure text as adjacent
   string literals. */
#define HOST_NAME "C host, fastcall table"
#else
#define HOST_NAME "C host, thiscall table"
#endif

/* Both counters start at 0 as statics. HostEntry reports them and derives the exit code from
   failures. */
static unsigned int checks;
static unsigned int failures;

/* A failure is counted and printed but does not stop the run, so a caller must return by itself
   where later steps depend on the result, as Run does for a null device. */
static void Check(int ok, const char *what) {
  ++checks;
  if (!ok) {
    ++failures;
    HostPrint(HOST_NAME ": FAILED: ");
    HostPrint(what);
    HostPrint("\n");
  }
}

/* The steps depend on their order: the write at HOST_WRITE_OFFSET must come before SetReadOnly,
   after which writes are refused, and Release must come last. */
static void Run(VelkOpenDeviceFunc openDevice, const char *path) {
  VelkOpenRequest request;
  VelkOpenReply reply;
  VelkDevice *device;
  const char *version;
  const char *name;
  unsigned char bytes[8];

  request.interfaceVersion = VELK_INTERFACE_VERSION;
  request.ownerWindow = 0;
  request.path = path;
  /* Values other than the expected 1, 0, 0 are planted, so that a reply left untouched in any of
     its three places fails. */
  reply.values[0] = 7;
  reply.values[1] = 8;
  reply.values[2] = 9;
  device = openDevice(&request, &reply);
  Check(device != 0, "OpenDevice returns a device");
  if (device == 0) return;
  Check(reply.values[0] == 1 && reply.values[1] == 0 && reply.values[2] == 0, "reply is 1, 0, 0");

  version = device->table->GetVersionText(VELK_SELF(device));
  Check(HostTextIs(version, "velk.dll, Version 1.00, ", 1), "GetVersionText");
  /* The pointers are compared, not the characters: a second call must hand out the same text. */
  Check(device->table->GetVersionText(VELK_SELF(device)) == version, "the same version text");
  name = device->table->GetDeviceName(VELK_SELF(device));
  Check(HostTextIs(name, path, 0), "GetDeviceName is the path");
  Check(device->table->GetDeviceName(VELK_SELF(device)) == name, "the same name text");
  Check(device->table->IsReadOnly(VELK_SELF(device)) == 0, "IsReadOnly is false");

  /* A guard byte behind the three that are read. Comparing four bytes then shows a read that went
     too far. */
  bytes[3] = 0x5A;
  Check(device->table->ReadBytes(VELK_SELF(device), 0, 0, bytes, 3) == 1, "ReadBytes at 0");
  Check(HostBytesAre(bytes, "\xEB\xFE\x90\x5A", 4), "the boot mark, and not a byte more");
  Check(device->table->ReadBytes(VELK_SELF(device), HOST_PATTERN_OFFSET, 0, bytes, 4) == 1 &&
            HostBytesAre(bytes, "abcd", 4),
        "ReadBytes of the runner's pattern");

  Check(device->table->WriteBytes(VELK_SELF(device), HOST_WRITE_OFFSET, 0, "velk", 4) == 1,
        "WriteBytes");
  Check(device->table->ReadBytes(VELK_SELF(device), HOST_WRITE_OFFSET, 0, bytes, 4) == 1 &&
            HostBytesAre(bytes, "velk", 4),
        "ReadBytes of what was written");

  Check(device->table->SetReadOnly(VELK_SELF(device)) == 1, "SetReadOnly is true");
  Check(device->table->IsReadOnly(VELK_SELF(device)) == 1, "IsReadOnly is true afterwards");
  /* The refused text differs from "velk", so that the read below can tell a write that went
     through anyway. */
  Check(device->table->WriteBytes(VELK_SELF(device), HOST_WRITE_OFFSET, 0, "XXXX", 4) == 0,
        "WriteBytes refused when read-only");
  Check(device->table->ReadBytes(VELK_SELF(device), HOST_WRITE_OFFSET, 0, bytes, 4) == 1 &&
            HostBytesAre(bytes, "velk", 4),
        "the refused write left the volume alone");

  device->table->Release(VELK_SELF(device));
}

/* The entry point must not return, since no C runtime stands behind it; it ends the process
   through ExitProcess. */
void HostEntry(void) {
  const char *path = HostFirstArgument();
  HostHandle library = LoadLibraryA("velk.dll");
  VelkOpenDeviceFunc openDevice = 0;
  if (library != 0) {
    /* GetProcAddress takes a small integer in place of the name pointer as an ordinal, hence the
       cast. */
    openDevice =
        (VelkOpenDeviceFunc)GetProcAddress(library, (const char *)VELK_OPEN_DEVICE_ORDINAL);
  }
  Check(openDevice != 0, "velk.dll loads and has ordinal 1");
  if (openDevice != 0) Run(openDevice, path);
  /* The library goes after Run has released the device, whose code lies in it. */
  if (library != 0) FreeLibrary(library);
  HostPrintResult(HOST_NAME, checks, failures);
  ExitProcess(failures == 0 ? 0 : 1);
}
