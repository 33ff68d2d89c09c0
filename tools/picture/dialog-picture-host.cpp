// A host for scripts/dialog-picture: writes a MEGA-SCSI image with a few
// partitions (or, with --layout, an MBR disk of primaries and logicals of
// varied types), opens it through velk.dll (next to this program) and, once
// the partition dialog is up and painted, writes the dialog's screen
// rectangle into RECT_FILE as "x y width height". It then waits until
// DONE_FILE exists, cancels the dialog and exits. Nothing waits longer than
// 60 seconds.
//
//   dialog-picture-host.exe [--layout] IMAGE_PATH RECT_FILE DONE_FILE
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "host/device_calls.h"
#include "host/dialog_answer.h"
#include "images/image_builder.h"

namespace {

using namespace velk::host;

constexpr UINT_PTR kShownTimer = 1;
constexpr UINT_PTR kPollTimer = 2;
constexpr DWORD kLimitMs = 60000;

const char* rectFile = nullptr;
const char* doneFile = nullptr;
HHOOK hook = nullptr;
HWND dialog = nullptr;
DWORD started = 0;

velk::fixtures::Image MegaScsiDisk() {
  velk::fixtures::MegaScsiLayout layout;
  layout.fileSize = 120ull * 1024 * 1024;
  layout.partitions = {{2048, 65536}, {67584, 81920}, {149504, 2047}, {151551, 94209}};
  return velk::fixtures::MegaScsiImage(layout);
}

// Two primaries and four logicals: FAT12, FAT16 (06, 0E, 04), FAT32 and a
// Linux partition.
velk::fixtures::Image MbrDisk() {
  using namespace velk::fixtures;
  MbrLayout layout;
  layout.entries[0] = {0x80, 0x01, 63, 4033};
  layout.entries[1] = {0, 0x0C, 4096, 131072};
  const std::vector<std::uint32_t> logicals = {65536, 32768, 40960, 16384};
  const std::uint8_t types[] = {0x06, 0x0E, 0x83, 0x04};
  const std::uint32_t extended = 135168;
  layout.entries[2] = {0, 0x0F, extended, ChainLength(logicals)};
  layout.records = LogicalChain(extended, logicals);
  for (std::size_t i = 0; i < layout.records.size(); ++i) layout.records[i].logical.type = types[i];
  layout.fileSize = static_cast<std::uint64_t>(extended + ChainLength(logicals)) * 512;
  return MbrImage(layout);
}

bool WriteImage(const char* path, const velk::fixtures::Image& image) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  for (const auto& [position, bytes] : image.runs) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(position);
    DWORD written = 0;
    ok = ok && SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
  }
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(image.size);
  ok = ok && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

void CALLBACK Poll(HWND window, UINT, UINT_PTR, DWORD) {
  if (GetFileAttributesA(doneFile) != INVALID_FILE_ATTRIBUTES ||
      GetTickCount() - started > kLimitMs) {
    KillTimer(window, kPollTimer);
    PostClick(window, IDCANCEL);
  }
}

void CALLBACK Shown(HWND window, UINT, UINT_PTR, DWORD) {
  KillTimer(window, kShownTimer);
  // A selected row, as a person about to press OK would have it.
  HWND list = GetDlgItem(window, kPartitionListId);
  SelectRow(list, 1);
  SetFocus(list);
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  RECT r;
  GetWindowRect(window, &r);
  if (FILE* out = std::fopen(rectFile, "w")) {
    std::fprintf(out, "%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    std::fclose(out);
  }
  SetTimer(window, kPollTimer, 100, &Poll);
}

LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE && dialog == nullptr) {
    HWND window = reinterpret_cast<HWND>(wParam);
    if (IsDialogBox(window) && IsPartitionDialog(window)) {
      dialog = window;
      SetTimer(window, kShownTimer, 1000, &Shown);  // time to paint
    }
  }
  return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  const bool layout = argc == 5 && std::strcmp(argv[1], "--layout") == 0;
  if (argc != (layout ? 5 : 4)) {
    std::fprintf(stderr, "usage: dialog-picture-host [--layout] IMAGE_PATH RECT_FILE DONE_FILE\n");
    return 2;
  }
  if (layout) ++argv;
  rectFile = argv[2];
  doneFile = argv[3];
  started = GetTickCount();
  if (!WriteImage(argv[1], layout ? MbrDisk() : MegaScsiDisk())) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  HMODULE module = LoadLibraryA(LibraryPath().c_str());
  VelkOpenDeviceFunc open = module != nullptr ? FindOpenDevice(module) : nullptr;
  if (open == nullptr) {
    std::fprintf(stderr, "velk.dll or its OpenDevice is missing\n");
    return 1;
  }
  HWND owner = CreateOwnerWindow("VelkPictureHost", "velk", WS_OVERLAPPEDWINDOW, 200, 100);
  hook = HookThisThread(&Hook);
  VelkOpenRequest request = {1, owner, argv[1]};
  VelkOpenReply reply = {};
  VelkDevice* device = open(&request, &reply);
  UnhookWindowsHookEx(hook);
  if (device != nullptr) device->Release();
  DeleteFileA(argv[1]);
  if (dialog == nullptr) {
    std::fprintf(stderr, "the partition dialog was not shown\n");
    return 1;
  }
  return 0;
}
