// The file system over one volume: a first form that refuses every call.
#include "fat/file_system.h"

namespace velk::fat {

struct FileSystem::Impl {
  WriteNotes notes;
};

namespace {
Error NotYet() { return Fail(ErrorKind::Invalid, "not available yet"); }
}  // namespace

FileSystem::FileSystem(std::unique_ptr<Impl> impl) : m_(std::move(impl)) {}
FileSystem::~FileSystem() = default;

Error FileSystem::Open(Storage&, const Options&, std::unique_ptr<FileSystem>* out) {
  out->reset();
  return NotYet();
}

bool FileSystem::writable() const { return false; }
TypeDecision FileSystem::type() const { return {}; }
Error FileSystem::Stat(std::string_view, NodeInfo*) { return NotYet(); }
Error FileSystem::ReadDirectory(std::string_view, std::vector<NodeInfo>*) { return NotYet(); }
Error FileSystem::OpenFile(std::string_view, bool, FileHandle*) { return NotYet(); }
Error FileSystem::Create(std::string_view, Stamp, FileHandle*) { return NotYet(); }
Error FileSystem::Read(FileHandle, std::uint64_t, std::uint32_t, std::uint8_t*, std::uint32_t*) {
  return NotYet();
}
Error FileSystem::Write(FileHandle, std::uint64_t, const std::uint8_t*, std::uint32_t) {
  return NotYet();
}
Error FileSystem::Truncate(FileHandle, std::uint64_t) { return NotYet(); }
Error FileSystem::TruncatePath(std::string_view, std::uint64_t) { return NotYet(); }
Error FileSystem::Close(FileHandle) { return NotYet(); }
Error FileSystem::Unlink(std::string_view) { return NotYet(); }
Error FileSystem::MakeDirectory(std::string_view, Stamp) { return NotYet(); }
Error FileSystem::RemoveDirectory(std::string_view) { return NotYet(); }
Error FileSystem::Rename(std::string_view, std::string_view, bool) { return NotYet(); }
Error FileSystem::SetStamp(std::string_view, Stamp) { return NotYet(); }
Error FileSystem::SetReadOnly(std::string_view, bool) { return NotYet(); }
Error FileSystem::Commit() { return NotYet(); }
bool FileSystem::HasChanges() const { return false; }
FsStats FileSystem::Stats() const { return {}; }
const WriteNotes& FileSystem::notes() const { return m_->notes; }

}  // namespace velk::fat
