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

#include "box_capture.h"
#include "device_abi.h"

// One step: runs with the dialog's window, inside the dialog's message loop.
using DialogStep = std::function<void(HWND dialog)>;

struct DialogVisit {
  HostDevice* device = nullptr;  // what OpenDevice returned
  HostOpenReply reply = {};      // the reply after the call; it went in as 7, 8, 9
  HWND dialog = nullptr;         // the dialog seen (gone once the visit is over)
  HWND owner = nullptr;          // its owner, as read while it was shown
  bool ownerEnabled = true;      // whether the owner was enabled while it was shown
  int stepsRun = 0;              // steps that ran before the dialog ended
  bool dialogAliveAfterSteps = false;  // still there one turn after the last step
  bool timedOut = false;         // still open at the time limit: cancelled by the driver
  std::size_t boxesWhileShown = 0;     // message boxes seen before the last step
  std::vector<CapturedBox> boxes;      // every message box of the call
};

// Opens `path` through velk.dll with HostWindow() as the owner and runs the
// steps in the partition dialog that the call shows. Message boxes of the call
// are captured and dismissed.
DialogVisit OpenThroughDialog(const std::string& path, std::vector<DialogStep> steps,
                              DWORD limitMs = 15000);

// What a person does.
void Click(HWND dialog, int id);          // BM_CLICK on a button
void PressKey(HWND dialog, WPARAM key);   // a key press for the focused control
void SelectRow(HWND list, int row);       // as a click on the row would

// What a person sees.
std::wstring TextW(HWND window);
std::string ItemTextA(HWND list, int row, int subItem);
int RowCount(HWND list);
int SelectedRow(HWND list);  // -1 when none

// The velk.dll next to the suite, loaded once.
HMODULE VelkModule();
