// The seam's message box and partition dialog for the command-line tools:
// each is handed to a hook that the tool sets, and nothing is shown.
#include <cstdio>

#include "platform/platform.h"
#include "platform/tool_hooks.h"
#include "ui/partition_dialog.h"

namespace velk {
namespace tool {
namespace {

void DefaultSink(void*, const char* text, const char*, std::uint32_t) {
  std::fprintf(stderr, "velk: %s\n", text);
}

MessageSink messageSink = DefaultSink;
void* messageContext = nullptr;
DialogChooser dialogChooser = nullptr;
void* dialogContext = nullptr;

}  // namespace

void SetMessageSink(MessageSink sink, void* context) {
  messageSink = sink != nullptr ? sink : DefaultSink;
  messageContext = sink != nullptr ? context : nullptr;
}

void SetDialogChooser(DialogChooser chooser, void* context) {
  dialogChooser = chooser;
  dialogContext = context;
}

}  // namespace tool

namespace platform {

int MessageBoxA(Window, const char* text, const char* caption, std::uint32_t type) {
  tool::messageSink(tool::messageContext, text, caption, type);
  return 1;  // IDOK
}

std::intptr_t DialogBoxParamW(Module, int, Window, DialogProc, std::intptr_t initParam) {
  if (tool::dialogChooser == nullptr) return 2;
  return tool::dialogChooser(tool::dialogContext, reinterpret_cast<ImageDevice*>(initParam));
}

}  // namespace platform

// The chooser replaces the dialog, so its procedure is never called.
std::intptr_t VELK_CALLBACK PartitionDialogProc(Window, unsigned int, std::uintptr_t,
                                                std::intptr_t) {
  return 0;
}

}  // namespace velk
