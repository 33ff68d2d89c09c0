/*
 * Runs a list of steps inside the modal dialog that a blocking open call shows, and returns what
 * was seen. OpenThroughDialog sets the shared `active` pointer, installs the hook and starts the
 * watchdog before the call; the call's own message loop then drives everything. Hook finds the
 * dialog and starts a timer on it, and StepTimer runs one step per tick, restarting itself until
 * the steps are used up. The remaining functions are the input and reading helpers that steps use.
 */
#include "dialog_driver.h"

#include <commctrl.h>

namespace {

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

// Hook and timer callbacks get no context argument, so they find the current visit here.
thread_local Visitor* active = nullptr;

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

void CALLBACK StepTimer(HWND dialog, UINT, UINT_PTR, DWORD) {
  // Windows timers repeat; stopping this one first keeps a step that pumps messages from being
  // re-entered.
  KillTimer(dialog, kStepTimer);
  Visitor* visitor = active;
  if (visitor == nullptr) return;
  DialogVisit& visit = *visitor->visit;
  const std::size_t next = static_cast<std::size_t>(visit.stepsRun);
  if (next < visitor->steps.size()) {
    // Read before the first step, because ending a modal dialog enables its owner again.
    if (next == 0) {
      visit.owner = GetWindow(dialog, GW_OWNER);
      visit.ownerEnabled = visit.owner != nullptr && IsWindowEnabled(visit.owner);
    }
    visit.boxesWhileShown = visitor->capture->boxes().size();
    // Counted before the step runs, so a step that ends the dialog is included.
    ++visit.stepsRun;
    visitor->steps[next](dialog);
    // With three steps the delays after them are 20, 20 and 100 ms; the fourth tick finds none
    // left and makes the final check. If the step ended the dialog, the timer goes away with its
    // window.
    SetTimer(dialog, kStepTimer,
             visit.stepsRun < static_cast<int>(visitor->steps.size()) ? kStepDelayMs
                                                                       : kLastLookDelayMs,
             &StepTimer);
    return;
  }
  // Every step has run and the dialog is still up: the steps did not end it.
  if (IsWindowVisible(dialog)) {
    // EndDialog hides the window at once, so a dialog already ended by a step does not get here.
    visit.dialogAliveAfterSteps = true;
    EndDialog(dialog, IDCANCEL);
  }
}

void CALLBACK Watchdog(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  Visitor* visitor = active;
  if (visitor == nullptr) return;
  // Falls back to the last dialog-class window created, for a call stuck before any dialog
  // qualified in Hook.
  HWND target = visitor->visit->dialog != nullptr ? visitor->visit->dialog : visitor->created;
  if (target != nullptr && IsWindow(target)) {
    visitor->visit->timedOut = true;
    EndDialog(target, IDCANCEL);
  }
}

LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
  Visitor* visitor = active;
  if (visitor != nullptr) {
    HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_CREATEWND && ClassOf(window) == "#32770") visitor->created = window;
    // The first dialog activated that is not one of the plug-in's message boxes.
    if (code == HCBT_ACTIVATE && visitor->visit->dialog == nullptr &&
        ClassOf(window) == "#32770" && TextW(window) != L"Velk") {
      // Set once per visit, so later activations do not restart the steps.
      visitor->visit->dialog = window;
      SetTimer(window, kStepTimer, kStepDelayMs, &StepTimer);
    }
  }
  return CallNextHookEx(visitor != nullptr ? visitor->hook : nullptr, code, wParam, lParam);
}

}  // namespace

HMODULE VelkModule() {
  static HMODULE module = LoadLibraryA("velk.dll");
  return module;
}

DialogVisit OpenThroughDialog(const std::string& path, std::vector<DialogStep> steps,
                              DWORD limitMs) {
  DialogVisit visit;
  // Recognisable values let a test tell whether the call wrote a reply.
  visit.reply = {{7, 8, 9}};
  OpenDeviceFn open = VelkModule() != nullptr ? FindOpenDevice(VelkModule()) : nullptr;
  if (open == nullptr) return visit;

  BoxCapture capture;  // installed first, so that our hook sees windows before it
  Visitor visitor{&visit, std::move(steps), &capture};
  // Restored after the call, so a visit started within another leaves the outer one working.
  Visitor* const outer = active;
  active = &visitor;
  visitor.hook = SetWindowsHookExA(WH_CBT, &Hook, nullptr, GetCurrentThreadId());
  const UINT_PTR watchdog = SetTimer(nullptr, 0, limitMs, &Watchdog);

  HostOpenRequest request = {1, HostWindow(), path.c_str()};
  visit.device = open(&request, &visit.reply);

  KillTimer(nullptr, watchdog);
  UnhookWindowsHookEx(visitor.hook);
  active = outer;
  // Copied after the call returns, to include boxes shown once the dialog has closed.
  visit.boxes = capture.boxes();
  return visit;
}

void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// Posts the key instead of sending it, so that it passes through the dialog's loop, which turns
// Enter and Esc into button commands. It is therefore handled only after the step returns.
void PressKey(HWND dialog, WPARAM key) {
  HWND focus = GetFocus();
  if (focus == nullptr || (focus != dialog && !IsChild(dialog, focus))) focus = dialog;
  // The scan code goes in bits 16 to 23 above a repeat count of 1: Enter, scan code 0x1C, gives
  // 0x001C0001 down and 0xC01C0001 up.
  const UINT scan = MapVirtualKeyA(static_cast<UINT>(key), 0);
  PostMessageA(focus, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scan << 16)));
  PostMessageA(focus, WM_KEYUP, key, static_cast<LPARAM>(1 | (scan << 16) | 0xC0000000u));
}

void SelectRow(HWND list, int row) {
  LVITEMA item = {};
  item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  item.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

std::wstring TextW(HWND window) {
  wchar_t text[256] = {};
  const int n = GetWindowTextW(window, text, 256);
  return std::wstring(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string ItemTextA(HWND list, int row, int subItem) {
  char text[128] = {};
  LVITEMA item = {};
  item.iSubItem = subItem;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  const LRESULT n = SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row),
                                 reinterpret_cast<LPARAM>(&item));
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

int RowCount(HWND list) { return static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); }

int SelectedRow(HWND list) {
  return static_cast<int>(
      SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), MAKELPARAM(LVNI_SELECTED, 0)));
}
