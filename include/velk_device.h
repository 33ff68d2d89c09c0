/*
 * velk_device.h - the binary interface of velk.dll, for host writers.
 *
 * velk.dll is a 32-bit x86 Windows library. A host loads it, finds
 * OpenDevice (exported under that name and as ordinal 1) and calls it with
 * the path of a disk image. What comes back is a device: an object whose
 * first member points to a table of seven operations. Byte 0 of the device
 * is the first byte of the FAT volume inside the image (the boot sector),
 * wherever that volume lies in the file.
 *
 * This header is plain C89 and C++98 and includes nothing, so that it
 * compiles with any compiler for the target, with or without the Windows
 * SDK:
 *   - from C++, VelkDevice is an abstract class; call its members:
 *       device->ReadBytes(low, high, buffer, length);
 *   - from C, VelkDevice is a struct whose first member points to a
 *     VelkDeviceTable; call through it, with VELK_SELF for the device:
 *       device->table->ReadBytes(VELK_SELF(device), low, high, buffer, length);
 *
 * Calling conventions (32-bit x86):
 *   - OpenDevice is cdecl: arguments on the stack, the caller removes them.
 *   - The seven operations are thiscall, as virtual members are called by
 *     Visual C++ and by MinGW-w64 g++: the device in ECX, the other
 *     arguments on the stack from right to left, the callee removes them.
 *     Visual C++'s C compiler has no thiscall function pointers; for it the
 *     table is declared fastcall with an unused int after the device, which
 *     puts the device in ECX, the unused value in EDX and the rest on the
 *     stack as thiscall does. VELK_SELF(device) supplies that extra value.
 *   - A pointer is returned in EAX. A boolean is one byte, returned in AL:
 *     1 for true, 0 for false.
 *
 * Texts are zero-terminated 8-bit texts. The image path is in the system's
 * ANSI code page and is passed through unchanged; the Japanese part of a
 * device name is Shift JIS (code page 932). The library owns every text it
 * returns; a host never frees or changes one.
 *
 * Failures: OpenDevice returns null, and ReadBytes and WriteBytes return
 * false. No error code crosses the interface: where a failure has a reason
 * worth telling, the library has already shown it to the user in a message
 * box owned by the request's ownerWindow, captioned "Velk".
 *
 * Threads: the library starts no threads and takes no locks. OpenDevice
 * runs its message boxes and, for a MEGA-SCSI hard-disk image, a modal
 * partition dialog on the calling thread, and may run on one thread at a
 * time only. Each device may be used from one thread at a time (its reads
 * and writes share one file position); different devices are independent.
 *
 * Lifetime: a device exists from a successful OpenDevice until its Release.
 * Operations 1 to 6 may be called in any order and as often as needed;
 * Release is called once, last: no operation follows it, and the device's
 * name text is gone with it. The library keeps no list of devices, so a
 * host releases every device before it unloads the library.
 */
#ifndef VELK_DEVICE_H
#define VELK_DEVICE_H

/* The interface version that a request carries; any other is refused. */
#define VELK_INTERFACE_VERSION 1
/* OpenDevice is exported under this name and as this ordinal. */
#define VELK_OPEN_DEVICE_NAME "OpenDevice"
#define VELK_OPEN_DEVICE_ORDINAL 1

/* Calling conventions. Only 32-bit x86 has several; elsewhere the macros
   are empty, so that the header still compiles (there is no velk.dll there
   to load). */
#if defined(_MSC_VER) && defined(_M_IX86)
#define VELK_CDECL __cdecl
#define VELK_THISCALL __thiscall
#define VELK_FASTCALL __fastcall
#elif defined(__GNUC__) && defined(__i386__)
#define VELK_CDECL __attribute__((__cdecl__))
#define VELK_THISCALL __attribute__((__thiscall__))
#define VELK_FASTCALL __attribute__((__fastcall__))
#else
#define VELK_CDECL
#define VELK_THISCALL
#define VELK_FASTCALL
#endif

/* An unsigned 32-bit integer, without <stdint.h>: int is 32 bits wide on
   every compiler for Windows, which the check below confirms. */
typedef unsigned int VelkU32;
typedef char VelkU32IsFourBytes[sizeof(VelkU32) == 4 ? 1 : -1];

#ifdef __cplusplus
class VelkDevice;
#else
typedef struct VelkDevice VelkDevice;
#endif

/* What the host passes to OpenDevice. The library only reads it, and keeps
   no pointer into it once OpenDevice has returned. */
typedef struct VelkOpenRequest {
  /* VELK_INTERFACE_VERSION; any other value: null, nothing shown. */
  VelkU32 interfaceVersion;
  /* The host's window (an HWND): owner of every message box and of the
     partition dialog that the device shows, for the device's whole life. */
  void *ownerWindow;
  /* The image file's path, at most 259 bytes before the terminating zero;
     a longer one is refused. The device keeps a copy. */
  const char *path;
} VelkOpenRequest;

/* Where OpenDevice reports success: 1, 0, 0 in this order. The library
   never reads it and writes it only on success; after a failure it holds
   what the host put in. */
typedef struct VelkOpenReply {
  VelkU32 values[3];
} VelkOpenReply;

#if defined(_M_IX86) || defined(__i386__)
typedef char VelkOpenRequestIs12Bytes[sizeof(VelkOpenRequest) == 12 ? 1 : -1];
typedef char VelkOpenReplyIs12Bytes[sizeof(VelkOpenReply) == 12 ? 1 : -1];
#endif

/* OpenDevice(request, reply), cdecl. Opens the image for reading and
   writing, or for reading only when that is all the file allows (the
   device is then read-only and the user is told so), and finds the volume:
   in a ROM-size image (128 KiB, 256 KiB, 512 KiB or 1 MiB) at the first
   16 KiB boundary from 16 KiB to 160 KiB that holds the boot mark EB FE 90;
   in a MEGA-SCSI hard-disk image in the partition that the user picks in
   a modal dialog. Returns the new device with the reply set to 1, 0, 0, or
   null with the reply untouched. Find it with
   GetProcAddress(module, VELK_OPEN_DEVICE_NAME) or
   GetProcAddress(module, (const char *)VELK_OPEN_DEVICE_ORDINAL). */
typedef VelkDevice *(VELK_CDECL *VelkOpenDeviceFunc)(VelkOpenRequest *request,
                                                     VelkOpenReply *reply);

/* The seven operations, in the order of their slots in the device's table.
   An offset is a 64-bit byte offset from the volume's first byte, passed as
   two 32-bit halves, the low half first. Neither the volume's length nor
   the file's size bounds it: a read beyond the end of the file fails, a
   write there extends the file. */
#ifdef __cplusplus

class VelkDevice {
 public:
  /* 1. The library's version text, "velk.dll, Version 1.00, " and a notice
     of authorship; the same pointer for every device, valid while the
     library is loaded. */
  virtual const char *VELK_THISCALL GetVersionText() = 0;
  /* 2. The device's name: for a ROM-size image the path as passed; for a
     MEGA-SCSI hard-disk image the path, " MEGA-SCSI ", the word for
     partition in Shift JIS and the partition's number as "%d(%#x)" prints
     it: 0(0), 10(0xa). Inside the device, the same text at the same place
     on every call, valid until Release. */
  virtual const char *VELK_THISCALL GetDeviceName() = 0;
  /* 3. True when the device refuses writes. */
  virtual bool VELK_THISCALL IsReadOnly() = 0;
  /* 4. Reads length bytes of the volume at the offset into buffer; true only
     when all of them were read. */
  virtual bool VELK_THISCALL ReadBytes(VelkU32 offsetLow, VelkU32 offsetHigh, void *buffer,
                                       VelkU32 length) = 0;
  /* 5. Writes length bytes from buffer to the volume at the offset; true when
     the writes succeeded. A read-only device returns false at once, silently,
     without touching the file. */
  virtual bool VELK_THISCALL WriteBytes(VelkU32 offsetLow, VelkU32 offsetHigh,
                                        const void *buffer, VelkU32 length) = 0;
  /* 6. Makes the device read-only for good; always true. */
  virtual bool VELK_THISCALL SetReadOnly() = 0;
  /* 7. Closes the image file and frees the device. Nothing may follow. */
  virtual void VELK_THISCALL Release() = 0;

 protected:
  /* Not virtual, and not in the table: a host ends a device with Release,
     never with delete. */
  ~VelkDevice() {}
};

#else /* C */

/* A boolean: one byte, 1 for true, 0 for false. */
typedef unsigned char VelkBool;

#ifdef _MSC_VER
/* The fastcall form, with an unused int in EDX after the device. */
#define VELK_OPERATION VELK_FASTCALL
#define VELK_DEVICE_PARAMS VelkDevice *device, int unusedEdx
#define VELK_SELF(device) (device), 0
#else
#define VELK_OPERATION VELK_THISCALL
#define VELK_DEVICE_PARAMS VelkDevice *device
#define VELK_SELF(device) (device)
#endif

/* The same seven operations as the C++ members above, with the same
   results; each takes the device first. (gcc -pedantic notes thiscall on a
   function that is not a member; __extension__ keeps the note away.) */
#if defined(__GNUC__) && !defined(__clang__)
__extension__
#endif
typedef struct VelkDeviceTable {
  const char *(VELK_OPERATION *GetVersionText)(VELK_DEVICE_PARAMS);
  const char *(VELK_OPERATION *GetDeviceName)(VELK_DEVICE_PARAMS);
  VelkBool (VELK_OPERATION *IsReadOnly)(VELK_DEVICE_PARAMS);
  VelkBool (VELK_OPERATION *ReadBytes)(VELK_DEVICE_PARAMS, VelkU32 offsetLow, VelkU32 offsetHigh,
                                       void *buffer, VelkU32 length);
  VelkBool (VELK_OPERATION *WriteBytes)(VELK_DEVICE_PARAMS, VelkU32 offsetLow,
                                        VelkU32 offsetHigh, const void *buffer, VelkU32 length);
  VelkBool (VELK_OPERATION *SetReadOnly)(VELK_DEVICE_PARAMS);
  void (VELK_OPERATION *Release)(VELK_DEVICE_PARAMS);
} VelkDeviceTable;

/* The host sees nothing of a device but its first member. */
struct VelkDevice {
  const VelkDeviceTable *table;
};

#endif /* __cplusplus */

#endif /* VELK_DEVICE_H */
