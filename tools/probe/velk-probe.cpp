// velk-probe: a small console host for velk.dll. It loads the library from
// its own folder, opens one image through ordinal 1, prints what the device
// reports and a summary of the volume's boot sector, and can copy the whole
// volume out to a file (--dump) or back in from one (--load).
//
//   velk-probe.exe [--partition N] [--dump FILE] [--load FILE] [--no-boxes] IMAGE
//
// --partition N  answers the partition dialog itself: selects row N, presses OK
// --no-boxes     prints every message box (caption and text) and closes it
// Exit codes: 0 ok, 1 the library or the image could not be opened, 2 usage,
// 3 a transfer of --dump or --load failed.
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/dialog_answer.h"
#include "host/device_calls.h"

namespace {

using namespace velk::host;

constexpr UINT_PTR kAnswerTimer = 0x7650;
constexpr std::uint32_t kBlockSize = 64 * 1024;

enum ExitCode { kOk = 0, kOpenFailed = 1, kUsage = 2, kTransferFailed = 3 };

struct Options {
  int partition = -1;  // -1: the dialog waits for a person
  bool noBoxes = false;
  const char* dumpPath = nullptr;
  const char* loadPath = nullptr;
  const char* image = nullptr;
};

// State of the CBT hook; everything runs on the main thread.
Options g_options;
HHOOK g_hook = nullptr;
bool g_partitionAnswered = false;

int Usage() {
  std::fprintf(stderr,
               "usage: velk-probe.exe [--partition N] [--dump FILE] [--load FILE] [--no-boxes] "
               "IMAGE\n");
  return kUsage;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--partition" && hasValue) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*argv[i] == '\0' || *end != '\0' || n < 0 || n > 255) return false;
      options->partition = static_cast<int>(n);
    } else if (arg == "--dump" && hasValue) {
      options->dumpPath = argv[++i];
    } else if (arg == "--load" && hasValue) {
      options->loadPath = argv[++i];
    } else if (arg == "--no-boxes") {
      options->noBoxes = true;
    } else if (!arg.empty() && arg[0] != '-' && options->image == nullptr) {
      options->image = argv[i];
    } else {
      return false;
    }
  }
  return options->image != nullptr;
}

void CloseMessageBox(HWND box) {
  std::string text = MessageBoxText(box);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::printf("message box [%s]: %s\n", WindowText(box).c_str(), text.c_str());
  PostClick(box, GetDlgItem(box, IDOK) != nullptr ? IDOK : IDCANCEL);
}

// Prints what the dialog shows, then picks row N and presses OK; a row that
// is not in the list cancels the dialog instead.
void AnswerPartitionDialog(HWND dialog) {
  g_partitionAnswered = true;
  HWND list = GetDlgItem(dialog, kPartitionListId);
  const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  std::printf("partition dialog: %s, format %s, %d partition(s)\n",
              WindowText(GetDlgItem(dialog, kCapacityLabelId)).c_str(),
              WindowText(GetDlgItem(dialog, kFormatLabelId)).c_str(), rows);
  // The Sunrise IDE, Nextor and MBR dialog has the partition type last.
  const bool typeColumn = ListColumnCount(list) > kTypeColumn;
  for (int row = 0; row < rows; ++row) {
    std::printf("  %-4s %14s %14s %16s", ListText(list, row, 0).c_str(),
                ListText(list, row, 1).c_str(), ListText(list, row, 2).c_str(),
                ListText(list, row, 3).c_str());
    if (typeColumn) std::printf("  %s", ListText(list, row, kTypeColumn).c_str());
    std::printf("\n");
  }
  if (g_options.partition >= rows) {
    std::printf("partition %d is not in the list: cancelling\n", g_options.partition);
    SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    return;
  }
  SelectRow(list, g_options.partition);
  std::printf("choosing partition %d\n", g_options.partition);
  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
}

bool WantsAnswer(HWND window) {
  if (!IsDialogBox(window)) return false;
  if (IsPartitionDialog(window)) return g_options.partition >= 0 && !g_partitionAnswered;
  return g_options.noBoxes;
}

// Runs inside the dialog's or the box's own modal loop, once it is on screen.
void CALLBACK AnswerTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  if (!IsWindowVisible(window)) return;  // not shown yet: try again
  KillTimer(window, id);
  if (!WantsAnswer(window)) return;  // left to the person at the screen
  if (IsPartitionDialog(window)) {
    AnswerPartitionDialog(window);
  } else {
    CloseMessageBox(window);
  }
}

// Every dialog of this thread, the partition dialog and the message boxes,
// passes here. Creation arms a slow timer, in case activation is never seen;
// activation, when the window is on screen, a quick one.
LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND || code == HCBT_ACTIVATE) {
    HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_CREATEWND) {
      if (IsDialogBox(window)) SetTimer(window, kAnswerTimer, 500, AnswerTimer);
    } else if (WantsAnswer(window)) {
      SetTimer(window, kAnswerTimer, 20, AnswerTimer);
    }
  }
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string Printable(const std::uint8_t* p, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '.';
  return "\"" + text + "\"";
}

// The volume's length from its boot sector: total sectors × bytes per sector.
std::uint64_t VolumeLength(const std::uint8_t* boot) {
  const std::uint32_t total = Le16(boot + 19) != 0 ? Le16(boot + 19) : Le32(boot + 32);
  return static_cast<std::uint64_t>(total) * Le16(boot + 11);
}

void PrintBootSector(const std::uint8_t* boot) {
  const std::uint16_t total16 = Le16(boot + 19);
  const std::uint16_t fat16 = Le16(boot + 22);
  std::printf("boot sector:\n");
  std::printf("  jump:              %02X %02X %02X\n", boot[0], boot[1], boot[2]);
  std::printf("  OEM name:          %s\n", Printable(boot + 3, 8).c_str());
  std::printf("  bytes/sector:      %u\n", Le16(boot + 11));
  std::printf("  sectors/cluster:   %u\n", boot[13]);
  std::printf("  reserved sectors:  %u\n", Le16(boot + 14));
  std::printf("  FATs:              %u\n", boot[16]);
  std::printf("  root entries:      %u\n", Le16(boot + 17));
  std::printf("  total sectors:     %lu\n",
              static_cast<unsigned long>(total16 != 0 ? total16 : Le32(boot + 32)));
  std::printf("  media:             %02X\n", boot[21]);
  std::printf("  sectors/FAT:       %lu\n",
              static_cast<unsigned long>(fat16 != 0 ? fat16 : Le32(boot + 36)));
  // The extended boot record: at 36 for FAT12/16, at 64 for FAT32.
  const std::uint8_t* extended = fat16 != 0 ? boot + 36 : boot + 64;
  if (extended[2] == 0x29) {
    std::printf("  volume label:      %s\n", Printable(extended + 7, 11).c_str());
    std::printf("  file system type:  %s\n", Printable(extended + 18, 8).c_str());
  }
  const bool signed55AA = boot[510] == 0x55 && boot[511] == 0xAA;
  std::printf("  signature:         %02X%02X%s\n", boot[510], boot[511],
              signed55AA ? "" : " (not 55AA)");
}

bool Dump(VelkDevice* device, const char* path, std::uint64_t length) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::printf("dump: cannot create %s\n", path);
    return false;
  }
  std::vector<std::uint8_t> block(kBlockSize);
  bool ok = true;
  for (std::uint64_t at = 0; at < length && ok; at += kBlockSize) {
    const std::uint32_t n =
        static_cast<std::uint32_t>(length - at < kBlockSize ? length - at : kBlockSize);
    ok = ReadAt(device, at, block.data(), n) && std::fwrite(block.data(), 1, n, out) == n;
    if (!ok) std::printf("dump: failed at offset %llu\n", static_cast<unsigned long long>(at));
  }
  ok = std::fclose(out) == 0 && ok;
  if (ok) std::printf("dump: %llu bytes to %s\n", static_cast<unsigned long long>(length), path);
  return ok;
}

bool Load(VelkDevice* device, const char* path) {
  FILE* in = std::fopen(path, "rb");
  if (in == nullptr) {
    std::printf("load: cannot open %s\n", path);
    return false;
  }
  std::vector<std::uint8_t> block(kBlockSize);
  std::uint64_t at = 0;
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(block.data(), 1, kBlockSize, in);
    if (n == 0) break;
    if (!WriteAt(device, at, block.data(), static_cast<std::uint32_t>(n))) {
      std::printf("load: failed at offset %llu\n", static_cast<unsigned long long>(at));
      ok = false;
      break;
    }
    at += n;
  }
  if (std::ferror(in)) ok = false;
  std::fclose(in);
  if (ok) std::printf("load: %llu bytes from %s\n", static_cast<unsigned long long>(at), path);
  return ok;
}

int Run() {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);

  const std::string libraryPath = LibraryPath();
  HMODULE library = LoadLibraryA(libraryPath.c_str());
  if (library == nullptr) {
    std::printf("cannot load %s (error %lu)\n", libraryPath.c_str(), GetLastError());
    return kOpenFailed;
  }
  VelkOpenDeviceFunc openDevice = FindOpenDevice(library);
  if (openDevice == nullptr) {
    std::printf("%s has no ordinal 1\n", libraryPath.c_str());
    FreeLibrary(library);
    return kOpenFailed;
  }

  HWND owner = CreateOwnerWindow("VelkProbeOwner", "velk-probe", WS_OVERLAPPED, 100, 100);
  g_hook = HookThisThread(CbtHook);

  int result = kOk;
  VelkOpenRequest request = {1, owner, g_options.image};
  VelkOpenReply reply = {};
  VelkDevice* device = openDevice(&request, &reply);
  if (device == nullptr) {
    std::printf("open failed: %s\n", g_options.image);
    result = kOpenFailed;
  } else {
    std::printf("reply:     %lu, %lu, %lu\n", static_cast<unsigned long>(reply.values[0]),
                static_cast<unsigned long>(reply.values[1]),
                static_cast<unsigned long>(reply.values[2]));
    std::printf("version:   %s\n", device->GetVersionText());
    std::printf("name:      %s\n", device->GetDeviceName());
    std::printf("read-only: %s\n", device->IsReadOnly() ? "yes" : "no");
    std::uint8_t boot[512] = {};
    if (ReadAt(device, 0, boot, sizeof boot)) {
      PrintBootSector(boot);
    } else {
      std::printf("boot sector: read failed\n");
    }
    if (g_options.dumpPath != nullptr) {
      const std::uint64_t length = VolumeLength(boot);
      if (length == 0) {
        std::printf("dump: the boot sector gives no volume length\n");
        result = kTransferFailed;
      } else if (!Dump(device, g_options.dumpPath, length)) {
        result = kTransferFailed;
      }
    }
    if (g_options.loadPath != nullptr && !Load(device, g_options.loadPath)) {
      result = kTransferFailed;
    }
    device->Release();
  }

  UnhookWindowsHookEx(g_hook);
  DestroyWindow(owner);
  FreeLibrary(library);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // Plain line feeds, so that scripts can compare whole lines; unbuffered, so
  // that the lines keep their order with what the dialog hook prints.
  _setmode(_fileno(stdout), _O_BINARY);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (!ParseOptions(argc, argv, &g_options)) return Usage();
  return Run();
}
