// What the Windows hosts in tools/ share: loading velk.dll from the program's
// own folder, an owner window for the device's dialogs, and the few window
// calls with which each host's thread-local WH_CBT hook recognises the
// partition dialog and the message boxes and answers them. What a host
// answers, and when, stays with the host.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <string>


namespace velk::host {

// The partition dialog's list view of partitions and its two labels.
constexpr int kPartitionListId = 1006;
constexpr int kCapacityLabelId = 1008;
constexpr int kFormatLabelId = 1009;

inline std::string ClassName(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

inline std::string WindowText(HWND window) {
  char text[1024] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// A dialog box: the partition dialog or a message box.
inline bool IsDialogBox(HWND window) { return ClassName(window) == "#32770"; }

inline bool IsPartitionDialog(HWND dialog) {
  HWND list = GetDlgItem(dialog, kPartitionListId);
  return list != nullptr && ClassName(list) == WC_LISTVIEWA;
}

// The text of one cell of a list view.
inline std::string ListText(HWND list, int row, int column) {
  char text[128] = {};
  LVITEMA item = {};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

// The columns of a list view: 4 in the MEGA-SCSI dialog, 5 (with the
// partition type last) in that of the Sunrise IDE, Nextor and MBR layouts.
constexpr int kTypeColumn = 4;
inline int ListColumnCount(HWND list) {
  HWND header = reinterpret_cast<HWND>(SendMessageA(list, LVM_GETHEADER, 0, 0));
  return header != nullptr ? static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
}

// EnumChildWindows callback: the first static control that holds text.
inline BOOL CALLBACK FindStaticText(HWND child, LPARAM out) {
  if (ClassName(child) != "Static") return TRUE;
  std::string text = WindowText(child);
  if (text.empty()) return TRUE;
  *reinterpret_cast<std::string*>(out) = text;
  return FALSE;
}

// A message box's text: its static control that holds text (the icon's has none).
inline std::string MessageBoxText(HWND box) {
  std::string text;
  EnumChildWindows(box, FindStaticText, reinterpret_cast<LPARAM>(&text));
  return text;
}

// Selects row `row` of a list view and gives it the focus mark.
inline void SelectRow(HWND list, int row) {
  LVITEMA state = {};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

// Posts a click of the window's button `id`; the window's own loop handles it.
inline void PostClick(HWND window, int id) {
  PostMessageA(window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, id)));
}

// Installs `hook` as a WH_CBT hook of the calling thread only.
inline HHOOK HookThisThread(HOOKPROC hook) {
  return SetWindowsHookExA(WH_CBT, hook, nullptr, GetCurrentThreadId());
}

// velk.dll in the folder of the running program.
inline std::string LibraryPath() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  const std::string program = path;
  const std::size_t slash = program.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + "velk.dll";
}

// A hidden window to own the device's dialogs; its class is registered here.
inline HWND CreateOwnerWindow(const char* className, const char* title, DWORD style, int width,
                              int height) {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = className;
  RegisterClassA(&windowClass);
  return CreateWindowExA(0, className, title, style, 0, 0, width, height, nullptr, nullptr,
                         windowClass.hInstance, nullptr);
}

}  // namespace velk::host
