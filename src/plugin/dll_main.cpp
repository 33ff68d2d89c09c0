// The load notification: remembers the module handle for the dialog template.
#include <windows.h>

#include "plugin/module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) velk::moduleHandle = instance;
  return TRUE;
}
