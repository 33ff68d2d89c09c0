// The table of the tool's commands (each in commands/), and the tool's run:
// the command line parsed, help and version, the results flushed.
#include "cli/commands.h"

#include "cli/command_support.h"
#include "cli/format.h"
#include "cli/texts.h"

namespace velk::cli {

namespace {

// Results that could not all be written are a failed output.
int FlushResults(Files& files, int status) {
  std::string error;
  if (!files.FlushText(Stream::Out, &error)) {
    Say(texts::kStdout, Format(texts::kOutputWriteFailed, error.c_str()));
    if (status == kExitOk) status = kExitTransfer;
  }
  return status;
}

}  // namespace

int RunCommand(const Arguments& a, Files& files) {
  FilesInUse use(files);
  // The core opens IMAGE under the system's own name for it, or not at all.
  if (!a.operands.empty() && !files.CorePath(a.operands[0])) {
    Say(a.operands[0], texts::kImagePathNotAnsi);
    return kExitImage;
  }
  Session session(&files);
  int status = kExitUsage;
  switch (a.command) {
    case Command::List: status = List(a, session); break;
    case Command::Offset: status = Offset(a, session); break;
    case Command::Size: status = Size(a, session); break;
    case Command::Extract: status = Extract(a, session); break;
    case Command::Insert: status = Insert(a, session); break;
    case Command::Dir: status = Dir(a, session); break;
    case Command::Get: status = Get(a, session); break;
    case Command::Put: status = Put(a, session); break;
    case Command::Mv: status = Mv(a, session); break;
    case Command::Mkdir: status = Mkdir(a, session); break;
    case Command::Rm: status = Rm(a, session); break;
    case Command::Create: status = Create(a, session); break;
    case Command::Format: status = FormatVolume(a, session); break;
    case Command::Check: status = Check(a, session); break;
    case Command::Mount: status = Mount(a, session); break;
    case Command::None: break;
  }
  return FlushResults(files, status);
}

int RunTool(const std::vector<std::string>& commandLine, Files& files) {
  FilesInUse use(files);
  std::vector<char*> argv;
  for (const std::string& arg : commandLine) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  Arguments arguments;
  std::string error;
  if (!ParseArguments(static_cast<int>(commandLine.size()), argv.data(), &arguments, &error)) {
    files.WriteText(Stream::Err, std::string(texts::kProgram) + ": " + error + "\n");
    return kExitUsage;
  }
  if (arguments.version) {
    files.WriteText(Stream::Out, std::string(velk::kVersionText) + "\n");
    return FlushResults(files, kExitOk);
  }
  if (arguments.help) {
    files.WriteText(Stream::Out, HelpText(arguments.command));
    return FlushResults(files, kExitOk);
  }
  return RunCommand(arguments, files);
}

}  // namespace velk::cli
