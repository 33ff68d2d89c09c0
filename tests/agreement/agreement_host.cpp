// velk-agreement-host: opens each image through the real velk.dll, as a host
// does, answers the partition dialog with row 0 (cancels it when it has no
// rows), closes every message box, and prints what a person would have seen:
//
//   image<TAB>PATH
//   box<TAB>TEXT                                  one per message box, in order
//   dialog<TAB>CAPACITY<TAB>FORMAT<TAB>ROWS       when the partition dialog came up
//   row<TAB>NO<TAB>START<TAB>END<TAB>SIZE<TAB>TYPE  one per row of its list (TYPE: the
//                                                fifth column, empty where there is none)
//   opened<TAB>1 or 0
//   first16<TAB>HEX                               the device's bytes 0 to 15, when opened
//   end
//
//   velk-agreement-host.exe IMAGE...
// Texts are printed as the library shows them (Shift JIS where Japanese).
// Exit code 0 when every image was tried, 1 when velk.dll could not be loaded.
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/device_calls.h"
#include "host/dialog_answer.h"
#include "velk_device.h"

namespace {

using namespace velk::host;

constexpr UINT_PTR kAnswerTimer = 0x7651;

HHOOK g_hook = nullptr;

// One line of text: line breaks and tabs become spaces, the end is trimmed.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void AnswerPartitionDialog(HWND dialog) {
  HWND list = GetDlgItem(dialog, kPartitionListId);
  const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  std::printf("dialog\t%s\t%s\t%d\n", OneLine(WindowText(GetDlgItem(dialog, kCapacityLabelId))).c_str(),
              OneLine(WindowText(GetDlgItem(dialog, kFormatLabelId))).c_str(), rows);
  for (int row = 0; row < rows; ++row)
    std::printf("row\t%s\t%s\t%s\t%s\t%s\n", ListText(list, row, 0).c_str(),
                ListText(list, row, 1).c_str(), ListText(list, row, 2).c_str(),
                ListText(list, row, 3).c_str(), ListText(list, row, 4).c_str());
  if (rows == 0) {
    SendMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
    return;
  }
  SelectRow(list, 0);
  SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
}

void CloseMessageBox(HWND box) {
  std::string text = MessageBoxText(box);
  std::printf("box\t%s\n", OneLine(text).c_str());
  PostClick(box, GetDlgItem(box, IDOK) != nullptr ? IDOK : IDCANCEL);
}

// Runs inside the dialog's or the box's own modal loop, once it is on screen.
void CALLBACK AnswerTimer(HWND window, UINT, UINT_PTR id, DWORD) {
  if (!IsWindowVisible(window)) return;  // not shown yet: try again
  KillTimer(window, id);
  if (IsPartitionDialog(window)) {
    AnswerPartitionDialog(window);
  } else {
    CloseMessageBox(window);
  }
}

// Creation arms a slow timer, in case activation is never seen; activation a quick one.
LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND || code == HCBT_ACTIVATE) {
    HWND window = reinterpret_cast<HWND>(wParam);
    if (IsDialogBox(window)) SetTimer(window, kAnswerTimer, code == HCBT_CREATEWND ? 500 : 20, AnswerTimer);
  }
  return CallNextHookEx(g_hook, code, wParam, lParam);
}

void OpenOne(VelkOpenDeviceFunc openDevice, HWND owner, const char* path) {
  std::printf("image\t%s\n", path);
  VelkOpenRequest request = {VELK_INTERFACE_VERSION, owner, path};
  VelkOpenReply reply = {};
  VelkDevice* device = openDevice(&request, &reply);
  std::printf("opened\t%d\n", device != nullptr ? 1 : 0);
  if (device != nullptr) {
    std::uint8_t bytes[16] = {};
    if (ReadAt(device, 0, bytes, sizeof bytes)) {
      std::printf("first16\t");
      for (std::uint8_t b : bytes) std::printf("%02x", b);
      std::printf("\n");
    }
    device->Release();
  }
  std::printf("end\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Plain line feeds, unbuffered, so that the hook's lines keep their order.
  _setmode(_fileno(stdout), _O_BINARY);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 2) {
    std::fprintf(stderr, "usage: velk-agreement-host.exe IMAGE...\n");
    return 2;
  }
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  const std::string libraryPath = LibraryPath();
  HMODULE library = LoadLibraryA(libraryPath.c_str());
  VelkOpenDeviceFunc openDevice = library != nullptr ? FindOpenDevice(library) : nullptr;
  if (openDevice == nullptr) {
    std::printf("cannot load OpenDevice from %s (error %lu)\n", libraryPath.c_str(), GetLastError());
    return 1;
  }
  HWND owner = CreateOwnerWindow("VelkAgreementOwner", "velk-agreement-host", WS_OVERLAPPED, 100, 100);
  g_hook = HookThisThread(CbtHook);
  for (int i = 1; i < argc; ++i) OpenOne(openDevice, owner, argv[i]);
  UnhookWindowsHookEx(g_hook);
  DestroyWindow(owner);
  FreeLibrary(library);
  return 0;
}
