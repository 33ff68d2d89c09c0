/*
 * Records and dismisses the message boxes of a thread through a WH_CBT hook. Each BoxCapture links
 * itself in front of the one before it and installs the same hook procedure, which on activation
 * surveys the window's children, decides whether it is a message box, stores it in the innermost
 * instance and posts the OK click. Instances must be destroyed in the reverse order of
 * construction, since each puts its predecessor back. One static instance lies beneath the others
 * on its thread and reports what it records as a failure.
 */
#include "box_capture.h"

#include "check.h"

namespace {

thread_local BoxCapture* innermost = nullptr;

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// The buffer has room for the terminator that GetWindowTextA writes; the final resize drops it and
// also covers a text shorter than the length announced. A failure gives an empty string.
std::string TextOf(HWND window) {
  const int n = GetWindowTextLengthA(window);
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  const int got = GetWindowTextA(window, &text[0], n + 1);
  text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return text;
}

struct Survey {
  bool onlyStaticsAndButtons = true;
  bool handIcon = false;
};

BOOL CALLBACK SurveyChild(HWND child, LPARAM lParam) {
  Survey* survey = reinterpret_cast<Survey*>(lParam);
  const std::string kind = ClassOf(child);
  if (lstrcmpiA(kind.c_str(), "Static") == 0) {
    // The icon control holds the shared system icon when one is shown.
    const HICON icon = reinterpret_cast<HICON>(SendMessageA(child, STM_GETICON, 0, 0));
    // LoadIconA returns the same shared handle for a system icon each time, so comparing handles
    // is enough.
    if (icon != nullptr && icon == LoadIconA(nullptr, IDI_HAND)) survey->handIcon = true;
  } else if (lstrcmpiA(kind.c_str(), "Button") != 0) {
    survey->onlyStaticsAndButtons = false;
  }
  return TRUE;
}

}  // namespace

BoxCapture::BoxCapture() : outer_(innermost), hook_(nullptr) {
  innermost = this;
  hook_ = SetWindowsHookExA(WH_CBT, &BoxCapture::Hook, nullptr, GetCurrentThreadId());
}

BoxCapture::BoxCapture(ForStrays) : BoxCapture() { reportsStrays_ = true; }

// Installed before main, on the main thread, below every test's own capture.
BoxCapture BoxCapture::strays_{BoxCapture::ForStrays{}};

BoxCapture::~BoxCapture() {
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  innermost = outer_;
}

const std::vector<CapturedBox>& BoxCapture::boxes() const { return boxes_; }

LRESULT CALLBACK BoxCapture::Hook(int code, WPARAM wParam, LPARAM lParam) {
  BoxCapture* self = innermost;
  if (code == HCBT_ACTIVATE && self != nullptr) {
    HWND window = reinterpret_cast<HWND>(wParam);
    Survey survey;
    // Windows of another class are not surveyed and keep the default flags, which is why the class
    // is tested again below.
    if (ClassOf(window) == "#32770") EnumChildWindows(window, &SurveyChild, reinterpret_cast<LPARAM>(&survey));
    // A message box is a plain dialog with its text in control 0xFFFF and
    // nothing but statics and buttons in it.
    HWND textControl = GetDlgItem(window, 0xFFFF);
    if (ClassOf(window) == "#32770" && textControl != nullptr && survey.onlyStaticsAndButtons) {
      CapturedBox box;
      box.text = TextOf(textControl);
      box.caption = TextOf(window);
      box.errorIcon = survey.handIcon;
      box.owner = GetWindow(window, GW_OWNER);
      // Activation comes once per box; a second one (focus coming back) is not a new box.
      if (GetPropA(window, "velk.captured") == nullptr) {
        // The mark also serves nested captures: the hook of each instance runs this procedure for
        // the same activation, and those later in the chain find the box already recorded.
        SetPropA(window, "velk.captured", reinterpret_cast<HANDLE>(1));
        self->boxes_.push_back(box);
        if (self->reportsStrays_)
          check::Fail(__FILE__, __LINE__, "a message box that no test expected: " + check::Show(box.text));
        // Posted, not sent: the box is still being activated and handles the click once its own
        // message loop runs.
        PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      }
    }
  }
  return CallNextHookEx(self != nullptr ? self->hook_ : nullptr, code, wParam, lParam);
}

HWND HostWindow() {
  static HWND window = [] {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "VelkTestHost";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, "VelkTestHost", "velk test host", WS_OVERLAPPEDWINDOW, 0, 0, 320,
                           200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
  }();
  return window;
}
