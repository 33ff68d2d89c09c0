// The seam's user-interface calls inside velk.dll: each forwards to USER32.
#include <windows.h>
#include <commctrl.h>

#include "platform/platform.h"

namespace velk::platform {

static_assert(kMbOk == MB_OK);
static_assert(kMbIconError == MB_ICONERROR);

int MessageBoxA(Window owner, const char* text, const char* caption, std::uint32_t type) {
  return ::MessageBoxA(static_cast<HWND>(owner), text, caption, type);
}

std::intptr_t DialogBoxParamW(Module module, int templateId, Window owner, DialogProc procedure,
                              std::intptr_t initParam) {
  // The template's list view needs its window class registered; a host that
  // never loaded the common controls would otherwise get no dialog at all.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_LISTVIEW_CLASSES};
  ::InitCommonControlsEx(&controls);
  return ::DialogBoxParamW(static_cast<HINSTANCE>(module), MAKEINTRESOURCEW(templateId),
                           static_cast<HWND>(owner), reinterpret_cast<DLGPROC>(procedure),
                           initParam);
}

}  // namespace velk::platform
