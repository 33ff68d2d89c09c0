/*
 * Runs the Win32-style file, error, message box and dialog calls against one Platform in memory,
 * so that tests need no real disk or screen. A test adds sparse files and sets faults or fixed
 * answers; the services then log each call, look up the open file by its handle and move bytes to
 * or from its chunks. Afterwards the test reads the log, the boxes, the open handles and the file
 * contents. All of this state is in the single instance behind platform() and lasts until Reset,
 * so a test that skips Reset inherits what the last one left. Nothing here takes a lock.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstring>

#include "ui/partition_dialog.h"

namespace velk::fake {

// Cuts the range at chunk borders: 10 bytes that start 4 bytes before a border go as 4 into one
// chunk and 6 into the next. A chunk is made when first written; one that exists is kept, so the
// bytes around a short write survive.
void SparseFile::Write(std::uint64_t position, const void* bytes, std::size_t count) {
  const auto* in = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t done = 0; done < count;) {
    const std::uint64_t at = position + done;
    auto& chunk = chunks_.try_emplace(at / kChunk).first->second;
    const std::size_t offset = at % kChunk;
    const std::size_t n = std::min(count - done, kChunk - offset);
    std::memcpy(chunk.data() + offset, in + done, n);
    done += n;
  }
  // Writing past the end grows the file; writing inside it must not shrink it.
  size = std::max<std::uint64_t>(size, position + count);
}

// Does not look at size, so the caller has to clip the range, as ReadFile does.
void SparseFile::Read(std::uint64_t position, void* bytes, std::size_t count) const {
  auto* out = static_cast<std::uint8_t*>(bytes);
  for (std::size_t done = 0; done < count;) {
    const std::uint64_t at = position + done;
    const std::size_t offset = at % kChunk;
    const std::size_t n = std::min(count - done, kChunk - offset);
    auto it = chunks_.find(at / kChunk);
    // A chunk that was never written reads as zeros. It is looked up without being made, which
    // keeps the file sparse however much is read.
    if (it == chunks_.end())
      std::memset(out + done, 0, n);
    else
      std::memcpy(out + done, it->second.data() + offset, n);
    done += n;
  }
}

std::vector<std::uint8_t> SparseFile::Bytes(std::uint64_t position, std::size_t count) const {
  std::vector<std::uint8_t> out(count);
  Read(position, out.data(), count);
  return out;
}

// Goes through Write, so it can grow the file, and filling with zeros still takes up chunks.
void SparseFile::Fill(std::uint64_t position, std::uint8_t value, std::size_t count) {
  std::vector<std::uint8_t> bytes(count, value);
  Write(position, bytes.data(), count);
}

const char* ServiceName(Service service) {
  // Without a default label, a compiler that checks enum switches can point out a service that has
  // no name here.
  switch (service) {
    case Service::CreateFileA: return "CreateFileA";
    case Service::GetFileSize: return "GetFileSize";
    case Service::SetFilePointer: return "SetFilePointer";
    case Service::ReadFile: return "ReadFile";
    case Service::WriteFile: return "WriteFile";
    case Service::CloseHandle: return "CloseHandle";
    case Service::GetLastError: return "GetLastError";
    case Service::FormatMessageA: return "FormatMessageA";
    case Service::LocalFree: return "LocalFree";
    case Service::MessageBoxA: return "MessageBoxA";
    case Service::DialogBoxParamW: return "DialogBoxParamW";
  }
  return "?";
}

// Assigns over the same object, so references to the Platform stay good, but those to its files,
// handles and calls do not.
void Platform::Reset() { *this = Platform(); }

// A new file has a size but no chunks, so it reads as zeros. Adding a path again replaces its
// entry; handles already open keep the old data through their shared pointer.
SparseFile& Platform::AddFile(const std::string& path, std::uint64_t size, bool readOnly) {
  auto data = std::make_shared<SparseFile>();
  data->size = size;
  files[path] = Entry{data, readOnly};
  return *data;
}

SparseFile* Platform::FindFile(const std::string& path) {
  auto it = files.find(path);
  return it == files.end() ? nullptr : it->second.data.get();
}

// Copies the whole file into memory, holes included, so it suits small files. A missing path and
// an empty file both give an empty vector.
std::vector<std::uint8_t> Platform::Contents(const std::string& path) {
  SparseFile* file = FindFile(path);
  return file == nullptr ? std::vector<std::uint8_t>{} : file->Bytes(0, file->size);
}

int Platform::OpenHandleCount() const { return static_cast<int>(handles.size()); }

bool Platform::IsOpen(const std::string& path) const {
  return std::any_of(handles.begin(), handles.end(),
                     [&](const auto& h) { return h.second.path == path; });
}

std::vector<Call> Platform::CallsOf(Service service) const {
  std::vector<Call> out;
  for (const Call& call : calls)
    if (call.service == service) out.push_back(call);
  return out;
}

int Platform::CountOf(Service service) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const Call& c) { return c.service == service; }));
}

// Ends in CR LF as Windows system messages do, so callers that trim the line end have something to
// trim.
std::string Platform::SystemText(std::uint32_t code) {
  return "System text for error " + std::to_string(code) + ".\r\n";
}

Platform& platform() {
  static Platform instance;
  return instance;
}

}  // namespace velk::fake

// The services of the seam, on the fake.
namespace velk::platform {

namespace {

using fake::Call;
using fake::Service;

fake::Platform& P() { return fake::platform(); }

// Logs the call before any check, so failed calls are in the log too. The services fill in the
// rest through the reference; use it only until the next Record, since adding to the list may move
// its elements.
Call& Record(Service service, Handle handle = nullptr) {
  Call call;
  call.service = service;
  call.handle = handle;
  P().calls.push_back(call);
  return P().calls.back();
}

// Gives null for a handle that was closed or never issued, which the services turn into the
// invalid handle error.
fake::Platform::OpenFile* Lookup(Handle handle) {
  auto it = P().handles.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == P().handles.end() ? nullptr : &it->second;
}

}  // namespace

Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t shareMode, void* security,
                   std::uint32_t disposition, std::uint32_t attributes, Handle templateFile) {
  Call& call = Record(Service::CreateFileA);
  call.path = path;
  call.access = access;
  call.shareMode = shareMode;
  call.security = security != nullptr;
  call.disposition = disposition;
  call.attributes = attributes;
  call.templateFile = templateFile != nullptr;

  // The number is taken before the path is looked at, so failed opens count as well, and a planned
  // fault strikes even when the file does not exist.
  const int n = P().Next(Service::CreateFileA);
  if (auto fault = P().createFileErrors.find(n); fault != P().createFileErrors.end()) {
    P().lastError = fault->second;
    return InvalidHandle();
  }
  auto entry = P().files.find(path);
  if (entry == P().files.end()) {
    P().lastError = fake::kErrorFileNotFound;
    return InvalidHandle();
  }
  const bool wantsWrite = (access & kGenericWrite) != 0;
  if (wantsWrite && entry->second.readOnly) {
    P().lastError = fake::kErrorAccessDenied;
    return InvalidHandle();
  }
  // The only share mode the plug-in uses lets others read, never write.
  for (const auto& [id, open] : P().handles) {
    // Any number of readers may share a file, but a writer excludes everyone else, in either order
    // of opening. It compares the data, not the path, so a file added again under its old path
    // does not clash with handles to the earlier one.
    if (open.data == entry->second.data && (wantsWrite || open.canWrite)) {
      P().lastError = fake::kErrorSharingViolation;
      return InvalidHandle();
    }
  }
  // Handles go up in steps of 4, like those of Windows, and are not reused before Reset, so a
  // stale handle cannot hit a newer file.
  const std::uintptr_t id = P().nextHandle;
  P().nextHandle += 4;
  P().handles[id] = fake::Platform::OpenFile{path, entry->second.data, 0, wantsWrite};
  call.handle = reinterpret_cast<Handle>(id);
  return call.handle;
}

std::uint32_t GetFileSize(Handle file, std::uint32_t* sizeHigh) {
  Record(Service::GetFileSize, file);
  P().Next(Service::GetFileSize);
  // A fixed answer comes before the handle check and lets a test report any size or error without
  // a file to match.
  if (P().fileSizeAnswer) {
    *sizeHigh = P().fileSizeAnswer->high;
    P().lastError = P().fileSizeAnswer->lastError;
    return P().fileSizeAnswer->low;
  }
  auto* open = Lookup(file);
  if (open == nullptr) {
    P().lastError = fake::kErrorInvalidHandle;
    return kAllOnes;
  }
  const std::uint64_t size = open->data->size;
  *sizeHigh = static_cast<std::uint32_t>(size >> 32);
  const auto low = static_cast<std::uint32_t>(size);
  // All ones is both the error value and a possible low half: a size of 0x1FFFFFFFF gives high 1
  // and low 0xFFFFFFFF. The cleared error is how the caller tells the two apart.
  if (low == kAllOnes) P().lastError = 0;
  return low;
}

std::uint32_t VELK_SYSTEM SetFilePointer(Handle file, std::int32_t distance,
                                         std::int32_t* distanceHigh, std::uint32_t method) {
  Call& call = Record(Service::SetFilePointer, file);
  call.distance = distance;
  call.hasHigh = distanceHigh != nullptr;
  // Logged now because a successful seek overwrites the caller's high half with the new position.
  call.high = distanceHigh != nullptr ? *distanceHigh : 0;
  call.method = method;

  const int n = P().Next(Service::SetFilePointer);
  if (auto fault = P().setFilePointerErrors.find(n); fault != P().setFilePointerErrors.end()) {
    P().lastError = fault->second;
    return kAllOnes;
  }
  auto* open = Lookup(file);
  if (open == nullptr || method != kFileBegin) {
    P().lastError = fake::kErrorInvalidHandle;
    return kAllOnes;
  }
  // With a high half, the low half counts as unsigned: high 1 and distance -512 give 0x1FFFFFE00,
  // or 8,589,934,080. Without the cast to 32 bits unsigned, its sign would spill into the upper
  // half. With no high half, the distance is signed, and -512 fails as a negative seek.
  const std::int64_t target =
      distanceHigh != nullptr
          ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                                           *distanceHigh))
                                       << 32) |
                                      static_cast<std::uint32_t>(distance))
          : static_cast<std::int64_t>(distance);
  if (target < 0) {
    P().lastError = fake::kErrorNegativeSeek;
    return kAllOnes;
  }
  // May lie past the end of the file; a read from there succeeds with 0 bytes. The failures above
  // leave the old position in place.
  open->position = static_cast<std::uint64_t>(target);
  if (distanceHigh != nullptr) *distanceHigh = static_cast<std::int32_t>(open->position >> 32);
  const auto low = static_cast<std::uint32_t>(open->position);
  if (low == kAllOnes) P().lastError = 0;
  return low;
}

std::int32_t VELK_SYSTEM ReadFile(Handle file, void* buffer, std::uint32_t count,
                                  std::uint32_t* countRead, void* overlapped) {
  Call& call = Record(Service::ReadFile, file);
  call.count = count;
  call.overlapped = overlapped != nullptr;
  *countRead = 0;
  auto* open = Lookup(file);
  if (open == nullptr) {
    P().lastError = fake::kErrorInvalidHandle;
    return false;
  }
  call.position = open->position;
  // Taken after the handle check, so unlike in CreateFileA and SetFilePointer, a call on a bad
  // handle does not use up a number.
  const int n = P().Next(Service::ReadFile);
  std::uint32_t limit = count;
  if (auto fault = P().readFaults.find(n); fault != P().readFaults.end()) {
    if (fault->second.fail) {
      P().lastError = fault->second.error;
      return false;
    }
    // A fault that does not fail makes a short read, which still returns true. At position 900 of
    // a 1,000-byte file, a request for 512 gets 100 bytes, or 40 if the fault allows 40.
    limit = std::min(limit, fault->second.count);
  }
  const std::uint64_t size = open->data->size;
  const std::uint64_t available = open->position < size ? size - open->position : 0;
  const auto got = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, available));
  open->data->Read(open->position, buffer, got);
  open->position += got;
  *countRead = got;
  return true;
}

std::int32_t VELK_SYSTEM WriteFile(Handle file, const void* buffer, std::uint32_t count,
                                   std::uint32_t* countWritten, void* overlapped) {
  Call& call = Record(Service::WriteFile, file);
  call.count = count;
  call.overlapped = overlapped != nullptr;
  *countWritten = 0;
  auto* open = Lookup(file);
  // A handle opened without write access is refused here, whether or not the file itself is
  // read-only.
  if (open == nullptr || !open->canWrite) {
    P().lastError = open == nullptr ? fake::kErrorInvalidHandle : fake::kErrorAccessDenied;
    return false;
  }
  call.position = open->position;
  const int n = P().Next(Service::WriteFile);
  std::uint32_t put = count;
  if (auto fault = P().writeFaults.find(n); fault != P().writeFaults.end()) {
    if (fault->second.fail) {
      P().lastError = fault->second.error;
      return false;
    }
    // A short write also returns true, so the caller learns of it only by comparing countWritten
    // with what it asked for.
    put = std::min(put, fault->second.count);
  }
  open->data->Write(open->position, buffer, put);
  open->position += put;
  *countWritten = put;
  return true;
}

bool CloseHandle(Handle file) {
  Record(Service::CloseHandle, file);
  // False when the handle is not open, so a second close of the same handle shows up.
  return P().handles.erase(reinterpret_cast<std::uintptr_t>(file)) == 1;
}

std::uint32_t GetLastError() {
  Record(Service::GetLastError);
  return P().lastError;
}

std::uint32_t FormatMessageA(std::uint32_t flags, const void* source, std::uint32_t messageId,
                             std::uint32_t languageId, char** text, std::uint32_t size,
                             void* arguments) {
  Call& call = Record(Service::FormatMessageA);
  call.flags = flags;
  call.source = source != nullptr;
  call.messageId = messageId;
  call.languageId = languageId;
  call.size = size;
  call.arguments = arguments != nullptr;
  // Returns before the caller's pointer is set, so on 0 there is no text to use or free.
  if (P().formatMessageHasNoText) return 0;
  const std::string message = fake::Platform::SystemText(messageId);
  // The caller owns this copy and has to hand it to LocalFree, which releases it with delete[];
  // outstandingTexts stays above 0 until then.
  char* copy = new char[message.size() + 1];
  std::memcpy(copy, message.c_str(), message.size() + 1);
  *text = copy;
  ++P().outstandingTexts;
  return static_cast<std::uint32_t>(message.size());
}

void LocalFree(void* memory) {
  Record(Service::LocalFree);
  // Null is logged as a call but does not change the count of texts.
  if (memory == nullptr) return;
  delete[] static_cast<char*>(memory);
  --P().outstandingTexts;
}

int MessageBoxA(Window owner, const char* text, const char* caption, std::uint32_t type) {
  Record(Service::MessageBoxA);
  P().boxes.push_back(fake::Box{owner, text, caption, type});
  // 1 is IDOK, as if the user had closed the box with its button.
  return 1;
}

std::intptr_t DialogBoxParamW(Module module, int templateId, Window owner, DialogProc procedure,
                              std::intptr_t initParam) {
  Record(Service::DialogBoxParamW);
  fake::DialogCall dialogCall{module, templateId, owner, procedure, initParam};
  P().dialogs.push_back(dialogCall);
  // With no answer set, the dialog gives 2, IDCANCEL. The call is logged first, so an answer
  // function can already find it in dialogs.
  return P().dialog ? P().dialog(dialogCall) : 2;
}

}  // namespace velk::platform

// The fake runs no dialog: its answer comes from Platform::dialog.
namespace velk {

// Defined so that its address can be passed to DialogBoxParamW, which logs it but does not call
// it.
std::intptr_t VELK_CALLBACK PartitionDialogProc(Window, unsigned int, std::uintptr_t,
                                                std::intptr_t) {
  return 0;
}

}  // namespace velk
