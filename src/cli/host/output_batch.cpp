// The batch of a system without one of its own: every file is committed by
// its own Finish, as HostFolder::CreateOutput makes it.
#include "cli/host/files.h"

namespace velk::cli {

namespace {

class ImmediateBatch : public OutputBatch {
 public:
  std::unique_ptr<OutputFile> Add(HostFolder& folder, const std::string& name, bool replace,
                                  std::string* error) override {
    return folder.CreateOutput(name, replace, error);
  }
  bool Full() const override { return false; }
  OutputFile::Commit Commit(std::size_t*, std::string*, bool*) override {
    return OutputFile::Commit::Done;
  }
};

}  // namespace

std::unique_ptr<OutputBatch> Files::NewBatch() { return std::make_unique<ImmediateBatch>(); }

}  // namespace velk::cli
