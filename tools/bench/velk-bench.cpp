// velk-bench: what the device costs against the platform's own file calls.
//
// Loads velk.dll from its own folder, generates a MEGA-SCSI image with one
// partition in FOLDER and opens it through the library, answering the
// partition dialog itself. Then, in the same process and in rounds that
// alternate which contender goes first, it reads the same byte ranges in two
// patterns (sequential: block after block; random: blocks scattered over the
// first 32 MiB) through three readers: the device (ReadBytes through the
// device table), SetFilePointer + ReadFile on a handle of its own for every
// read, and ReadFile alone on another handle, positioned only when that
// handle is not already where the read starts (one call per read, the least
// a Win32 reader can do). Writes go the same two patterns through the device
// and through SetFilePointer + WriteFile into a copy of the file; from 64 KiB
// on the device writes in pieces of 1,024 bytes, and WriteFile in pieces of
// the same size is shown beside it. Blocks of 512 bytes, 4 KiB, 64 KiB and
// 1 MiB; each figure is the median throughput over the rounds. Last, the
// time that an open takes: of a ROM-size image in full, and of a MEGA-SCSI
// image up to the moment the partition dialog is activated.
//
//   velk-bench.exe [--rounds N] [--size MIB] FOLDER
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/device_calls.h"
#include "host/dialog_answer.h"
#include "images/image_builder.h"

namespace {

using namespace velk::host;

constexpr std::uint32_t kPartitionStart = 2048;  // sectors: the volume at 1 MiB
constexpr std::uint64_t kWindow = 32ull << 20;   // the byte ranges lie in the first 32 MiB
constexpr UINT_PTR kFallbackTimer = 0x7651;

struct Options {
  int rounds = 15;
  std::uint64_t sizeMiB = 256;
  std::string folder;
};

// --- Time ---------------------------------------------------------------------------

double Frequency() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(f.QuadPart);
}

std::int64_t Now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of the round-by-round ratios of a over b: both ran in the same
// rounds, so a change of load between rounds touches both alike.
double MedianRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
  return Median(ratios);
}

// --- The dialog and the message boxes, answered by a thread-local CBT hook -------------

HHOOK g_hook = nullptr;
std::int64_t g_dialogActivated = 0;  // when the partition dialog was last activated
int g_boxes = 0;                      // message boxes closed

// Row 0 and OK for the partition dialog, OK for a message box.
void Answer(HWND window) {
  if (IsPartitionDialog(window)) {
    SelectRow(GetDlgItem(window, kPartitionListId), 0);
  } else {
    ++g_boxes;
  }
  PostClick(window, IDOK);
}

// In case activation is never seen, the window answers itself after a while.
void CALLBACK FallbackTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  KillTimer(window, id);
  Answer(window);
}

LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam) {
  HWND window = reinterpret_cast<HWND>(wParam);
  if (code == HCBT_CREATEWND && IsDialogBox(window)) {
    SetTimer(window, kFallbackTimer, 2000, FallbackTimer);
  } else if (code == HCBT_ACTIVATE && IsDialogBox(window)) {
    if (IsPartitionDialog(window)) g_dialogActivated = Now();
    KillTimer(window, kFallbackTimer);
    Answer(window);
  }
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

// --- Files ---------------------------------------------------------------------------

bool Seek(HANDLE file, std::uint64_t position) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(position);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
}

bool WriteAll(HANDLE file, std::uint64_t position, const void* bytes, std::size_t count) {
  DWORD put = 0;
  return Seek(file, position) &&
         WriteFile(file, bytes, static_cast<DWORD>(count), &put, nullptr) != 0 && put == count;
}

// A sparse file of image.size bytes holding image's runs, and, when fillFrom
// is below fillTo, a byte pattern there.
bool MakeFile(const std::string& path, const velk::fixtures::Image& image, std::uint64_t fillFrom,
              std::uint64_t fillTo) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = Seek(file, image.size) && SetEndOfFile(file) != 0;
  std::vector<std::uint8_t> block(1 << 20);
  for (std::uint64_t at = fillFrom; ok && at < fillTo; at += block.size()) {
    for (std::size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<std::uint8_t>((at + i) * 131 >> 7);
    ok = WriteAll(file, at, block.data(), static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), fillTo - at)));
  }
  for (const auto& [position, bytes] : image.runs)
    ok = ok && WriteAll(file, position, bytes.data(), bytes.size());
  CloseHandle(file);
  return ok;
}

velk::fixtures::Image MegaScsiBenchImage(std::uint64_t size) {
  velk::fixtures::MegaScsiLayout layout;
  layout.fileSize = size;
  layout.partitions = {{kPartitionStart, static_cast<std::uint32_t>(size / 512) - kPartitionStart}};
  return velk::fixtures::MegaScsiImage(layout);
}

// --- Opening through the library ------------------------------------------------------

struct Library {
  HMODULE module = nullptr;
  VelkOpenDeviceFunc open = nullptr;
  HWND owner = nullptr;
};

VelkDevice* Open(const Library& library, const std::string& path) {
  VelkOpenRequest request = {1, library.owner, path.c_str()};
  VelkOpenReply reply = {};
  return library.open(&request, &reply);
}

struct OpenTimes {
  double romMs = 0, megaToDialogMs = 0;
  int opens = 0;
};

OpenTimes TimeOpens(const Library& library, const std::string& romPath,
                    const std::string& megaPath, int count) {
  const double ms = Frequency() / 1000;
  std::vector<double> rom, mega;
  for (int i = 0; i < count; ++i) {
    std::int64_t t0 = Now();
    VelkDevice* device = Open(library, romPath);
    const std::int64_t t1 = Now();
    if (device == nullptr) return {};
    device->Release();
    rom.push_back((t1 - t0) / ms);

    g_dialogActivated = 0;
    t0 = Now();
    device = Open(library, megaPath);
    if (device == nullptr || g_dialogActivated == 0) return {};
    mega.push_back((g_dialogActivated - t0) / ms);
    device->Release();
  }
  return {Median(rom), Median(mega), count};
}

// --- Throughput ------------------------------------------------------------------------

// One kind of transfer of `block` bytes at a device offset; false on failure.
using Transfer = bool (*)(void* context, std::uint64_t offset, std::uint8_t* buffer,
                          std::uint32_t block);

// SetFilePointer as the device calls it: from the start, high half by pointer;
// all ones is failure only with a last error.
bool SeekLikeTheDevice(HANDLE file, std::uint64_t position) {
  LONG high = static_cast<LONG>(position >> 32);
  const DWORD low = SetFilePointer(file, static_cast<LONG>(position), &high, FILE_BEGIN);
  return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
}

struct Direct {
  HANDLE file;
  std::uint64_t base;       // the volume's first byte in the file
  std::uint64_t at = 0;     // where the file is, while known
  bool known = false;
};

bool DeviceRead(void* d, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t block) {
  return ReadAt(static_cast<VelkDevice*>(d), offset, buffer, block);
}
bool DeviceWrite(void* d, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t block) {
  return WriteAt(static_cast<VelkDevice*>(d), offset, buffer, block);
}
bool DirectRead(void* d, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t block) {
  const Direct& direct = *static_cast<Direct*>(d);
  DWORD got = 0;
  return SeekLikeTheDevice(direct.file, direct.base + offset) &&
         ReadFile(direct.file, buffer, block, &got, nullptr) != 0 && got == block;
}
// Positions only when the handle is not already at the read's start.
bool OneCallRead(void* d, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t block) {
  Direct& direct = *static_cast<Direct*>(d);
  const std::uint64_t at = direct.base + offset;
  DWORD got = 0;
  const bool ok = (direct.known && direct.at == at ? true : SeekLikeTheDevice(direct.file, at)) &&
                  ReadFile(direct.file, buffer, block, &got, nullptr) != 0 && got == block;
  direct.known = ok;
  direct.at = at + block;
  return ok;
}
bool DirectWrite(void* d, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t block) {
  const Direct& direct = *static_cast<Direct*>(d);
  DWORD put = 0;
  return SeekLikeTheDevice(direct.file, direct.base + offset) &&
         WriteFile(direct.file, buffer, block, &put, nullptr) != 0 && put == block;
}
// As the device writes 64 KiB and more: one positioning, then 1,024-byte pieces.
bool DirectWritePieces(void* d, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t block) {
  const Direct& direct = *static_cast<Direct*>(d);
  if (!SeekLikeTheDevice(direct.file, direct.base + offset)) return false;
  for (std::uint32_t done = 0; done < block;) {
    const std::uint32_t piece = std::min<std::uint32_t>(1024, block - done);
    DWORD put = 0;
    if (WriteFile(direct.file, buffer + done, piece, &put, nullptr) == 0 || put == 0) return false;
    done += put;
  }
  return true;
}

struct Contender {
  Transfer transfer;
  void* context;
  std::vector<double> mbPerSecond;
};

enum class Pattern { Sequential, Random };

const char* PatternName(Pattern pattern) {
  return pattern == Pattern::Sequential ? "sequential" : "random";
}

// Transfers per round: 4 MiB or 1,024 transfers, whichever is more, within the window.
std::uint32_t TransfersPerRound(std::uint32_t block) {
  const std::uint32_t n = std::max<std::uint32_t>(1024, (4u << 20) / block);
  return std::min<std::uint32_t>(n, static_cast<std::uint32_t>(kWindow / block));
}

// The same ranges for every contender, block-aligned inside the window:
// sequential ones block after block, random ones 7,919 blocks apart (modulo
// the window), so that no range starts where the one before ended.
std::uint64_t RangeOffset(Pattern pattern, std::uint32_t i, std::uint32_t block) {
  const std::uint64_t slots = kWindow / block;
  const std::uint64_t slot = pattern == Pattern::Sequential ? i : static_cast<std::uint64_t>(i) * 7919;
  return slot % slots * block;
}

// One round without timing, to warm the file cache, then timed rounds; each
// round starts with the contender that followed the last round's first.
bool Race(std::vector<Contender*> contenders, Pattern pattern, std::uint32_t block, int rounds) {
  std::vector<std::uint8_t> buffer(block, 0x5A);
  const std::uint32_t n = TransfersPerRound(block);
  const double seconds = Frequency();
  for (int round = -1; round < rounds; ++round) {
    for (Contender* c : contenders) {
      const std::int64_t t0 = Now();
      for (std::uint32_t i = 0; i < n; ++i)
        if (!c->transfer(c->context, RangeOffset(pattern, i, block), buffer.data(), block))
          return false;
      const double elapsed = (Now() - t0) / seconds;
      if (round >= 0) c->mbPerSecond.push_back(static_cast<double>(n) * block / 1e6 / elapsed);
    }
    std::rotate(contenders.begin(), contenders.begin() + 1, contenders.end());
  }
  return true;
}

std::string BlockName(std::uint32_t block) {
  return block >= (1u << 20) ? std::to_string(block >> 20) + " MiB"
         : block >= 1024     ? std::to_string(block >> 10) + " KiB"
                             : std::to_string(block) + " B";
}

int Usage() {
  std::fprintf(stderr, "usage: velk-bench.exe [--rounds N] [--size MIB] FOLDER\n");
  return 2;
}

int Fail(const char* what) {
  std::printf("bench: %s (error %lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      options.rounds = std::atoi(argv[++i]);
    } else if (arg == "--size" && i + 1 < argc) {
      options.sizeMiB = std::strtoull(argv[++i], nullptr, 10);
    } else if (!arg.empty() && arg[0] != '-' && options.folder.empty()) {
      options.folder = arg;
    } else {
      return Usage();
    }
  }
  if (options.folder.empty() || options.rounds < 1 || options.sizeMiB < 64) return Usage();
  std::setvbuf(stdout, nullptr, _IONBF, 0);

  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  Library library;
  library.module = LoadLibraryA(LibraryPath().c_str());
  if (library.module == nullptr) return Fail("cannot load velk.dll");
  library.open = FindOpenDevice(library.module);
  if (library.open == nullptr) return Fail("velk.dll has no ordinal 1");
  library.owner = CreateOwnerWindow("VelkBenchOwner", "velk-bench", WS_OVERLAPPED, 100, 100);
  g_hook = HookThisThread(CbtHook);

  const std::uint64_t size = options.sizeMiB << 20;
  const std::uint64_t base = static_cast<std::uint64_t>(kPartitionStart) * 512;
  const std::string megaPath = options.folder + "\\bench-disk.img";
  const std::string copyPath = options.folder + "\\bench-copy.img";
  const std::string romPath = options.folder + "\\bench-rom.img";
  std::printf("bench: generating a %llu MiB MEGA-SCSI image, one partition at sector %u\n",
              static_cast<unsigned long long>(options.sizeMiB), kPartitionStart);
  const velk::fixtures::Image mega = MegaScsiBenchImage(size);
  if (!MakeFile(megaPath, mega, base, base + kWindow) ||
      !MakeFile(copyPath, mega, base, base + kWindow) ||
      !MakeFile(romPath, velk::fixtures::RomImage(1 << 20, {16384}), 0, 0))
    return Fail("cannot write the images");

  const OpenTimes opens = TimeOpens(library, romPath, megaPath, 21);
  if (opens.opens == 0) return Fail("an open failed");

  VelkDevice* device = Open(library, megaPath);
  if (device == nullptr) return Fail("cannot open the MEGA-SCSI image through velk.dll");
  // The device holds its file shared for reading: a second handle may only read.
  HANDLE reader = CreateFileA(megaPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE writer = CreateFileA(copyPath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // So that the copy, like the device's file, has two handles open.
  HANDLE copyReader = CreateFileA(copyPath.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reader == INVALID_HANDLE_VALUE || writer == INVALID_HANDLE_VALUE ||
      copyReader == INVALID_HANDLE_VALUE)
    return Fail("cannot open the second handles");
  HANDLE oneCallReader = CreateFileA(megaPath.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
  if (oneCallReader == INVALID_HANDLE_VALUE) return Fail("cannot open the second handles");
  Direct directReader = {reader, base};
  Direct directOneCall = {oneCallReader, base};
  Direct directWriter = {writer, base};

  const Pattern patterns[] = {Pattern::Sequential, Pattern::Random};
  const std::uint32_t blocks[] = {512, 4096, 65536, 1u << 20};
  std::printf("bench: %d rounds per pattern and block, alternating which contender goes first;\n"
              "median MB/s (10^6 bytes/s)\n\n",
              options.rounds);
  std::printf("%-10s %-8s | %10s %10s %10s | %7s %7s\n", "pattern", "block", "ReadBytes",
              "SFP+Read", "one call", "/2call", "/1call");
  std::printf("%s\n", std::string(76, '-').c_str());
  for (Pattern pattern : patterns) {
    for (std::uint32_t block : blocks) {
      Contender readDevice{DeviceRead, device, {}}, readDirect{DirectRead, &directReader, {}};
      Contender readOneCall{OneCallRead, &directOneCall, {}};
      if (!Race({&readDevice, &readDirect, &readOneCall}, pattern, block, options.rounds))
        return Fail("a read failed");
      const double rd = Median(readDevice.mbPerSecond), rf = Median(readDirect.mbPerSecond);
      const double ro = Median(readOneCall.mbPerSecond);
      std::printf("%-10s %-8s | %10.1f %10.1f %10.1f | %7.3f %7.3f\n", PatternName(pattern),
                  BlockName(block).c_str(), rd, rf, ro,
                  MedianRatio(readDevice.mbPerSecond, readDirect.mbPerSecond),
                  MedianRatio(readDevice.mbPerSecond, readOneCall.mbPerSecond));
    }
  }
  std::printf("\nSFP+Read: SetFilePointer + ReadFile for every read; one call: ReadFile alone,\n"
              "positioned only when the handle is not already there; /2call and /1call: the\n"
              "median of the rounds' ratios of the device's throughput over theirs\n\n");

  std::printf("%-10s %-8s | %10s %10s %7s | %12s %7s\n", "pattern", "block", "WriteBytes",
              "SFP+Write", "ratio", "WriteFile/1K", "ratio");
  std::printf("%s\n", std::string(76, '-').c_str());
  for (Pattern pattern : patterns) {
    for (std::uint32_t block : blocks) {
      Contender writeDevice{DeviceWrite, device, {}}, writeDirect{DirectWrite, &directWriter, {}};
      Contender writePieces{DirectWritePieces, &directWriter, {}};
      const bool pieces = block >= 65536;
      std::vector<Contender*> writers = {&writeDevice, &writeDirect};
      if (pieces) writers.push_back(&writePieces);
      if (!Race(writers, pattern, block, options.rounds)) return Fail("a write failed");
      const double wd = Median(writeDevice.mbPerSecond), wf = Median(writeDirect.mbPerSecond);
      std::printf("%-10s %-8s | %10.1f %10.1f %7.3f |", PatternName(pattern),
                  BlockName(block).c_str(), wd, wf,
                  MedianRatio(writeDevice.mbPerSecond, writeDirect.mbPerSecond));
      if (pieces) {
        const double wp = Median(writePieces.mbPerSecond);
        std::printf(" %12.1f %7.3f\n", wp, MedianRatio(writeDevice.mbPerSecond, writePieces.mbPerSecond));
      } else {
        std::printf(" %12s %7s\n", "-", "-");
      }
    }
  }
  std::printf("\nratio: the median of the rounds' ratios of the device's throughput over the\n"
              "platform calls'; WriteFile/1K: WriteFile in pieces of 1,024 bytes after one\n"
              "positioning, as the device writes from 64 KiB on\n\n");
  std::printf("open of a ROM-size image (1 MiB), whole:          %8.3f ms (median of %d)\n",
              opens.romMs, opens.opens);
  std::printf("open of the MEGA-SCSI image up to the dialog:     %8.3f ms (median of %d)\n",
              opens.megaToDialogMs, opens.opens);
  if (g_boxes != 0) std::printf("bench: %d message box(es) were shown and closed\n", g_boxes);

  CloseHandle(reader);
  CloseHandle(oneCallReader);
  CloseHandle(copyReader);
  CloseHandle(writer);
  device->Release();
  UnhookWindowsHookEx(g_hook);
  DestroyWindow(library.owner);
  FreeLibrary(library.module);
  DeleteFileA(megaPath.c_str());
  DeleteFileA(copyPath.c_str());
  DeleteFileA(romPath.c_str());
  return g_boxes == 0 ? 0 : 1;
}
