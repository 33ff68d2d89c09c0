// Drives the partition dialog the way a person would, from inside its modal
// loop: a thread-local WH_CBT hook notices the dialog when it is activated,
// then runs the test's steps one by one, each in its own turn of the loop.
// Every visit has a time limit, after which the dialog is cancelled and the
// visit marked as timed out, so that a dialog that never ends fails a test
// instead of hanging the suite.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include <commctrl.h>

#include "box_capture.h"
#include "host/device_calls.h"
#include "host/dialog_answer.h"
#include "velk_host.h"

// One step: runs with the dialog's window, inside the dialog's message loop.
using DialogStep = std::function<void(HWND dialog)>;

struct DialogVisit {
  VelkDevice* device = nullptr;  // what OpenDevice returned
  VelkOpenReply reply = {};      // the reply after the call; it went in as 7, 8, 9
  HWND dialog = nullptr;         // the dialog seen (gone once the visit is over)
  HWND owner = nullptr;          // its owner, as read while it was shown
  bool ownerEnabled = true;      // whether the owner was enabled while it was shown
  int stepsRun = 0;              // steps that ran before the dialog ended
  bool dialogAliveAfterSteps = false;  // still up after the last step: ended by the driver
  bool timedOut = false;         // still open at the time limit: cancelled by the driver
  std::size_t boxesWhileShown = 0;     // message boxes seen before the last step
  std::vector<CapturedBox> boxes;      // every message box of the call
};

// Opens `path` through velk.dll with HostWindow() as the owner and runs the
// steps in the partition dialog that the call shows. Message boxes of the call
// are captured and dismissed.
inline DialogVisit OpenThroughDialog(const std::string& path, std::vector<DialogStep> steps,
                                     DWORD limitMs = 15000);

// What a person does.
inline void Click(HWND dialog, int id);          // BM_CLICK on a button
inline void PressKey(HWND dialog, WPARAM key);   // a key press for the focused control
inline void SelectRow(HWND list, int row);       // as a click on the row would

// What a person sees.
inline std::wstring TextW(HWND window);
inline std::string ItemTextA(HWND list, int row, int subItem);
inline std::wstring ItemTextW(HWND list, int row, int subItem);
inline int RowCount(HWND list);
inline int SelectedRow(HWND list);  // -1 when none

// Implementation, in the header: the suite builds every *_test.cpp with a fixed
// list of helpers, and only dialog_test.cpp uses these.

namespace dialog_driver_detail {

constexpr UINT_PTR kStepTimer = 0x5E1C;
constexpr UINT kStepDelayMs = 20;
// Long enough for a posted key to be handled before the last look.
constexpr UINT kLastLookDelayMs = 100;

struct Visitor {
  DialogVisit* visit;
  std::vector<DialogStep> steps;
  BoxCapture* capture;
  HHOOK hook = nullptr;
  HWND created = nullptr;  // the last dialog-class window created, seen or not
};

inline thread_local Visitor* active = nullptr;

inline std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

inline void CALLBACK StepTimer(HWND dialog, UINT, UINT_PTR, DWORD) {
  KillTimer(dialog, kStepTimer);
  Visitor* visitor = active;
  if (visitor == nullptr) return;
  DialogVisit& visit = *visitor->visit;
  const std::size_t next = static_cast<std::size_t>(visit.stepsRun);
  if (next < visitor->steps.size()) {
    if (next == 0) {
      visit.owner = GetWindow(dialog, GW_OWNER);
      visit.ownerEnabled = visit.owner != nullptr && IsWindowEnabled(visit.owner);
    }
    visit.boxesWhileShown = visitor->capture->boxes().size();
    ++visit.stepsRun;
    visitor->steps[next](dialog);
    SetTimer(dialog, kStepTimer,
             visit.stepsRun < static_cast<int>(visitor->steps.size()) ? kStepDelayMs
                                                                       : kLastLookDelayMs,
             &StepTimer);
    return;
  }
  // Every step has run and the dialog is still up: the steps did not end it.
  if (IsWindowVisible(dialog)) {
    visit.dialogAliveAfterSteps = true;
    EndDialog(dialog, IDCANCEL);
  }
}

inline void CALLBACK Watchdog(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  Visitor* visitor = active;
  if (visitor == nullptr) return;
  HWND target = visitor->visit->dialog != nullptr ? visitor->visit->dialog : visitor->created;
  if (target != nullptr && IsWindow(target)) {
    visitor->visit->timedOut = true;
    EndDialog(target, IDCANCEL);
  }
}

inline LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
  Visitor* visitor = active;
  if (visitor != nullptr) {
    HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_CREATEWND && ClassOf(window) == "#32770") visitor->created = window;
    // The first dialog activated that is not one of the plug-in's message boxes.
    if (code == HCBT_ACTIVATE && visitor->visit->dialog == nullptr &&
        ClassOf(window) == "#32770" && TextW(window) != L"Velk") {
      visitor->visit->dialog = window;
      SetTimer(window, kStepTimer, kStepDelayMs, &StepTimer);
    }
  }
  return CallNextHookEx(visitor != nullptr ? visitor->hook : nullptr, code, wParam, lParam);
}

}  // namespace dialog_driver_detail


inline DialogVisit OpenThroughDialog(const std::string& path, std::vector<DialogStep> steps,
                                     DWORD limitMs) {
  DialogVisit visit;
  visit.reply = {{7, 8, 9}};
  VelkOpenDeviceFunc open = VelkOpenDevice();
  if (open == nullptr) return visit;

  BoxCapture capture;  // installed first, so that our hook sees windows before it
  dialog_driver_detail::Visitor visitor{&visit, std::move(steps), &capture};
  dialog_driver_detail::Visitor* const outer = dialog_driver_detail::active;
  dialog_driver_detail::active = &visitor;
  visitor.hook = SetWindowsHookExA(WH_CBT, &dialog_driver_detail::Hook, nullptr, GetCurrentThreadId());
  const UINT_PTR watchdog = SetTimer(nullptr, 0, limitMs, &dialog_driver_detail::Watchdog);

  VelkOpenRequest request = {1, HostWindow(), path.c_str()};
  visit.device = open(&request, &visit.reply);

  KillTimer(nullptr, watchdog);
  UnhookWindowsHookEx(visitor.hook);
  dialog_driver_detail::active = outer;
  visit.boxes = capture.boxes();
  return visit;
}

inline void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

inline void PressKey(HWND dialog, WPARAM key) {
  HWND focus = GetFocus();
  if (focus == nullptr || (focus != dialog && !IsChild(dialog, focus))) focus = dialog;
  const UINT scan = MapVirtualKeyA(static_cast<UINT>(key), 0);
  PostMessageA(focus, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
  PostMessageA(focus, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
}

inline void SelectRow(HWND list, int row) {
  LVITEMA item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

inline std::wstring TextW(HWND window) {
  wchar_t text[256] = {};
  const int n = GetWindowTextW(window, text, 256);
  return std::wstring(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

inline std::string ItemTextA(HWND list, int row, int subItem) {
  return velk::host::ListText(list, row, subItem);
}

inline std::wstring ItemTextW(HWND list, int row, int subItem) {
  wchar_t text[128] = {};
  LVITEMW item = {};
  item.iSubItem = subItem;
  item.pszText = text;
  item.cchTextMax = 128;
  const LRESULT n = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                                 reinterpret_cast<LPARAM>(&item));
  return std::wstring(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

inline int RowCount(HWND list) { return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

inline int SelectedRow(HWND list) {
  return static_cast<int>(
      SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
}
