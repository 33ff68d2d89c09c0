// Message boxes shown on this thread, captured by a thread-local WH_CBT hook
// that records each box's text, caption, icon and owner and dismisses it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct CapturedBox {
  std::string text;
  std::string caption;
  bool errorIcon = false;  // the box shows the error (hand) icon
  HWND owner = nullptr;
};

// While an instance lives, every message box of this thread is recorded and
// closed as soon as it is shown. Other dialogs (one with a list view, say) are
// left alone. Instances nest: the innermost one records. A box that comes
// while no test captures boxes on the main thread is closed as well and fails
// the running test, so that it cannot hang the suite.
class BoxCapture {
 public:
  BoxCapture();
  ~BoxCapture();
  BoxCapture(const BoxCapture&) = delete;
  BoxCapture& operator=(const BoxCapture&) = delete;

  const std::vector<CapturedBox>& boxes() const;

 private:
  struct ForStrays {};
  explicit BoxCapture(ForStrays);
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
  static BoxCapture strays_;

  std::vector<CapturedBox> boxes_;
  BoxCapture* outer_;
  HHOOK hook_;
  bool reportsStrays_ = false;
};

// A hidden top-level window of the host's own, to pass as the owner window;
// created on first use, on the calling thread.
HWND HostWindow();
