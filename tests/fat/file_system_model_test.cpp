// The file system against a model in memory: seeded random operations
// (create, open, write and read at random offsets, truncate through a handle
// or by path, close, unlink, mkdir, rmdir, rename with and without replace,
// stamps, the read-only attribute, commit, reopen), each result and the whole tree compared after
// every operation; after each commit the image's own tree and the check.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "file_system_fixture.h"

namespace velk::fat::testing {
namespace {

// File state sits behind a shared_ptr, so the entry and the open handles look at the same bytes,
// flag and stamp. A rename moves the pointer, and an unlink drops the entry's share while a handle
// can still read and write the contents.
struct ModelFile {
  std::vector<std::uint8_t> bytes;
  bool readOnly = false;
  Stamp stamp;
};

// A file keeps its flag and stamp in ModelFile, where handles reach them; the two fields here
// count for folders alone, since folders have no ModelFile and their pointer stays null.
struct ModelEntry {
  bool directory = false;
  std::shared_ptr<ModelFile> file;  // files
  bool readOnly = false;            // folders
  Stamp stamp;                      // folders
};

// Pairs the file system's handle with the model's file rather than with a path, so no update is
// needed when the file is renamed or unlinked.
struct ModelHandle {
  FileHandle handle;
  std::shared_ptr<ModelFile> file;
  bool write;
};

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The separator check keeps "/D10" from counting as inside "/D1". A path is not inside itself, and
// the root does not work as the folder, as "/" would need a second slash at index 1.
bool Inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

class Model {
 public:
  std::map<std::string, ModelEntry> entries;  // canonical paths; the root is not in it

  // NotFound or NotADirectory as walking the path's parts meets them; None
  // when the path exists.
  ErrorKind Resolve(const std::string& path) const {
    std::string at;
    std::size_t from = 1;
    while (from <= path.size()) {
      std::size_t end = path.find('/', from);
      if (end == std::string::npos) end = path.size();
      if (!at.empty()) {
        // The path in at was found in the map at the end of the round before, so find cannot miss
        // here. With a file at /B.TXT, "/B.TXT/A" passes the first round and stops here in the
        // second; with no /B.TXT it stops as NotFound in the first.
        auto folder = entries.find(at);
        if (!folder->second.directory) return ErrorKind::NotADirectory;
      }
      at += "/" + path.substr(from, end - from);
      if (entries.count(at) == 0) return ErrorKind::NotFound;
      from = end + 1;
    }
    return ErrorKind::None;
  }
  // The kind a folder path gives as a place to put an entry.
  ErrorKind Folder(const std::string& folder) const {
    if (folder == "/") return ErrorKind::None;
    const ErrorKind k = Resolve(folder);
    if (k != ErrorKind::None) return k;
    return entries.at(folder).directory ? ErrorKind::None : ErrorKind::NotADirectory;
  }
  bool Empty(const std::string& folder) const {
    for (const auto& e : entries)
      if (Inside(e.first, folder)) return false;
    return true;
  }
  // Takes the entry and all below it out of the map before putting any back, so the walk cannot
  // meet an entry under its new name. Moving /D1 to /E turns "/D1/A" into "/E" + "/A". The
  // ModelFile pointers go along, which keeps open handles on their files.
  void Move(const std::string& from, const std::string& to) {
    std::vector<std::pair<std::string, ModelEntry>> moved;
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->first == from || Inside(it->first, from)) {
        moved.emplace_back(to + it->first.substr(from.size()), it->second);
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& m : moved) entries[m.first] = m.second;
  }

  Tree Expected() const {
    Tree tree;
    for (const auto& [path, e] : entries) {
      Seen s;
      s.directory = e.directory;
      if (e.directory) {
        s.readOnly = e.readOnly;
        s.date = e.stamp.date;
        s.time = e.stamp.time;
      } else {
        s.bytes = e.file->bytes;
        s.readOnly = e.file->readOnly;
        s.date = e.file->stamp.date;
        s.time = e.file->stamp.time;
      }
      tree[path] = s;
    }
    return tree;
  }
};

// The operations on entries and handles follow one pattern: draw arguments, work out the expected
// error from the model, make the call, compare the kinds, and change the model if success was
// expected. The expectation must be worked out before the model changes, and the order of the
// checks in it is the precedence of errors the file system has to follow.
class Exerciser {
 public:
  explicit Exerciser(std::uint32_t seed) : random_(seed), volume_(EmptyVolume(3000)) {
    // storage_ works on volume_.bytes itself, which is why the checks after a commit can read the
    // image from there. The clock captures this and reads now_ when called, so the object must
    // stay where it was built.
    storage_ = std::make_unique<MemoryStorage>(volume_.bytes);
    fs_ = OpenFs(*storage_, true, [this] { return now_; });
  }

  // One operation; false when the run should stop (a failure was reported).
  bool Step(int index) {
    // The clock moves before the operation, so a write is stamped with this step's time. In a run
    // of 600 steps the product reaches 599 * 37 = 22163, below 0xBF7F, so no two steps share a
    // time and a stale stamp shows up in Compare.
    now_ = Stamp{static_cast<std::uint16_t>(0x5D98 + index % 20),
                 static_cast<std::uint16_t>((index * 37) % 0xBF7F)};
    std::ostringstream what;
    const int op = Pick(100);
    if (op < 12) {
      Create(what);
    } else if (op < 20) {
      Open(what);
    } else if (op < 36) {
      WriteSome(what);
    } else if (op < 42) {
      TruncateSome(what);
    } else if (op < 46) {
      TruncatePath(what);
    } else if (op < 54) {
      ReadSome(what);
    } else if (op < 60) {
      CloseSome(what);
    } else if (op < 65) {
      Unlink(what);
    } else if (op < 71) {
      MakeDirectory(what);
    } else if (op < 75) {
      RemoveDirectory(what);
    } else if (op < 86) {
      Rename(what);
    } else if (op < 89) {
      SetStamp(what);
    } else if (op < 93) {
      SetReadOnly(what);
    } else if (op < 97) {
      what << "commit";
      CommitAndCheck(what.str());
    } else {
      what << "reopen";
      Reopen(what.str());
    }
    last_ = what.str();
    // After a wrong result the model and the file system may have parted, so comparing trees would
    // add noise. HasFailure covers the whole test, not just this step.
    if (::testing::Test::HasFailure()) return false;
    Compare(last_);
    return !::testing::Test::HasFailure();
  }

  // Reopen closes the handles, commits and checks the image, so lost clusters are no longer
  // excused; a file system just opened must have nothing pending.
  void Finish() {
    Reopen("the end");
    EXPECT_FALSE(fs_->HasChanges());
  }

 private:
  // Gives 0 to n - 1, so n must be at least 1. The engine's numbers are fixed by the standard but
  // the distribution's are not: the same seed can give another run with another standard library.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  // A path of the small pool of names, in any case.
  std::string RandomPath() {
    // The two lists overlap: /B.TXT may be a file or a folder at a given moment, so a drawn path
    // can lead through a file, through a missing folder or onto an entry of either kind.
    static const char* const folders[] = {"", "/D1", "/D1/D2", "/D3", "/B.TXT"};
    static const char* const names[] = {"A", "B.TXT", "D1", "D2", "D3", "C.DAT", "E"};
    std::string path = std::string(folders[Pick(5)]) + "/" + names[Pick(7)];
    if (Pick(3) == 0)
      for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return path;
  }
  // Mostly an existing entry's path.
  std::string SomePath() {
    if (model_.entries.empty() || Pick(5) == 0) return RandomPath();
    auto it = model_.entries.begin();
    std::advance(it, Pick(static_cast<int>(model_.entries.size())));
    return it->first;
  }

  // A name of the pool in an existing folder or the root: moves between
  // folders, several pending in one batch.
  std::string IntoSomeFolder() {
    static const char* const names[] = {"A", "B.TXT", "C.DAT", "E"};
    std::vector<std::string> folders{""};
    for (const auto& e : model_.entries)
      if (e.second.directory) folders.push_back(e.first);
    return folders[Pick(static_cast<int>(folders.size()))] + "/" + names[Pick(4)];
  }

  void Expect(const Error& got, ErrorKind want, const std::string& what) {
    EXPECT_EQ(got.kind, want) << what << ": " << got.message;
  }

  void Create(std::ostringstream& what) {
    const std::string path = RandomPath(), key = Upper(path);
    what << "create " << path;
    // An existing path wins; otherwise the parent decides: None if it is a folder, NotFound or
    // NotADirectory if not.
    ErrorKind want = model_.Resolve(key) == ErrorKind::None ? ErrorKind::Exists : model_.Folder(Parent(key));
    FileHandle h = 0;
    const Stamp stamp{0x5A21, static_cast<std::uint16_t>(Pick(0xBF7F))};
    Expect(fs_->Create(path, stamp, &h), want, what.str());
    if (want != ErrorKind::None) return;
    auto file = std::make_shared<ModelFile>();
    file->stamp = stamp;
    model_.entries[key] = ModelEntry{false, file, false, {}};
    handles_.push_back({h, file, true});
  }

  void Open(std::ostringstream& what) {
    const std::string path = SomePath(), key = Upper(path);
    const bool write = Pick(3) != 0;
    what << "open " << path << (write ? " for writing" : "");
    ErrorKind want = model_.Resolve(key);
    if (want == ErrorKind::None) {
      const ModelEntry& e = model_.entries[key];
      if (e.directory)
        want = ErrorKind::IsADirectory;
      else if (write && e.file->readOnly)
        want = ErrorKind::ReadOnly;
    }
    FileHandle h = 0;
    Expect(fs_->OpenFile(path, write, &h), want, what.str());
    if (want == ErrorKind::None) handles_.push_back({h, model_.entries[key].file, write});
  }

  ModelHandle* SomeHandle() {
    if (handles_.empty()) return nullptr;
    return &handles_[Pick(static_cast<int>(handles_.size()))];
  }

  // The mode comes before the attribute: a reading handle on a read-only file gives BadHandle. The
  // attribute is looked up at the time of the call, so setting it after the open also stops
  // writes.
  ErrorKind Writable(const ModelHandle& h) const {
    if (!h.write) return ErrorKind::BadHandle;
    if (h.file->readOnly) return ErrorKind::ReadOnly;
    return ErrorKind::None;
  }

  void WriteSome(std::ostringstream& what) {
    ModelHandle* h = SomeHandle();
    if (h == nullptr) return Create(what);
    auto& bytes = h->file->bytes;
    // Reaches up to size + 1499, so a write can overlap the end or start beyond it.
    const std::uint64_t offset = Pick(static_cast<int>(bytes.size()) + 1500);
    const std::uint32_t n = Pick(4) == 0 ? Pick(5) : Pick(3000);
    what << "write " << n << " bytes at " << offset << " of " << bytes.size();
    const std::vector<std::uint8_t> data = Pattern(n, static_cast<std::uint32_t>(offset + n + bytes.size()));
    const ErrorKind want = Writable(*h);
    Expect(fs_->Write(h->handle, offset, data.data(), n), want, what.str());
    // An empty write changes neither size nor stamp, even beyond the end.
    if (want != ErrorKind::None || n == 0) return;
    // The gap reads as zeros: 100 bytes, then 10 written at 250, give 260 bytes with 100 to 249
    // zero.
    if (bytes.size() < offset + n) bytes.resize(offset + n, 0);
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    h->file->stamp = now_;
  }

  void TruncateSome(std::ostringstream& what) {
    ModelHandle* h = SomeHandle();
    if (h == nullptr) return TruncatePath(what);
    auto& bytes = h->file->bytes;
    const std::uint32_t size = Pick(3) == 0 ? 0 : Pick(static_cast<int>(bytes.size()) * 2 + 2000);
    what << "truncate to " << size << " from " << bytes.size();
    const ErrorKind want = Writable(*h);
    Expect(fs_->Truncate(h->handle, size), want, what.str());
    // Setting the size it already has is a success that leaves the stamp alone.
    if (want != ErrorKind::None || size == bytes.size()) return;
    bytes.resize(size, 0);
    h->file->stamp = now_;
  }

  // By path: a truncation pending on a file no handle holds.
  void TruncatePath(std::ostringstream& what) {
    const std::string path = SomePath(), key = Upper(path);
    ErrorKind want = model_.Resolve(key);
    ModelFile* file = nullptr;
    if (want == ErrorKind::None) {
      const ModelEntry& e = model_.entries[key];
      if (e.directory)
        want = ErrorKind::IsADirectory;
      else if (e.file->readOnly)
        want = ErrorKind::ReadOnly;
      else
        file = e.file.get();
    }
    const std::uint32_t size = file == nullptr || Pick(3) == 0 ? 0 : Pick(static_cast<int>(file->bytes.size()) + 1);
    what << "truncate " << path << " to " << size;
    Expect(fs_->TruncatePath(path, size), want, what.str());
    if (file == nullptr || size == file->bytes.size()) return;
    file->bytes.resize(size);
    file->stamp = now_;
  }

  void ReadSome(std::ostringstream& what) {
    ModelHandle* h = SomeHandle();
    if (h == nullptr) return Open(what);
    const auto& bytes = h->file->bytes;
    const std::uint64_t offset = Pick(static_cast<int>(bytes.size()) + 600);
    const std::uint32_t n = Pick(4000);
    what << "read " << n << " bytes at " << offset << " of " << bytes.size();
    std::vector<std::uint8_t> got(n);
    std::uint32_t count = 0;
    Expect(fs_->Read(h->handle, offset, n, got.data(), &count), ErrorKind::None, what.str());
    // Cut to the count returned before comparing: with 1000 bytes, reading 400 at 900 must give
    // 100, and reading at or beyond the end must give none.
    got.resize(count);
    std::vector<std::uint8_t> want;
    if (offset < bytes.size())
      want.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                  bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(bytes.size(), offset + n)));
    if (got != want) {
      std::size_t at = 0;
      while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
      ADD_FAILURE() << what.str() << ": " << got.size() << " bytes read, " << want.size()
                    << " expected, the first difference at " << at;
    }
    NodeInfo info;
    Expect(fs_->StatHandle(h->handle, &info), ErrorKind::None, what.str());
    EXPECT_EQ(info.size, bytes.size()) << what.str();
  }

  void CloseSome(std::ostringstream& what) {
    if (handles_.empty()) return Open(what);
    const std::size_t i = Pick(static_cast<int>(handles_.size()));
    what << "close handle " << handles_[i].handle;
    Expect(fs_->Close(handles_[i].handle), ErrorKind::None, what.str());
    handles_.erase(handles_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  void Unlink(std::ostringstream& what) {
    const std::string path = SomePath(), key = Upper(path);
    what << "unlink " << path;
    ErrorKind want = model_.Resolve(key);
    if (want == ErrorKind::None) {
      const ModelEntry& e = model_.entries[key];
      if (e.directory)
        want = ErrorKind::IsADirectory;
      else if (e.file->readOnly)
        want = ErrorKind::ReadOnly;
    }
    Expect(fs_->Unlink(path), want, what.str());
    if (want == ErrorKind::None) model_.entries.erase(key);
  }

  void MakeDirectory(std::ostringstream& what) {
    const std::string path = RandomPath(), key = Upper(path);
    what << "mkdir " << path;
    ErrorKind want = model_.Folder(Parent(key));
    if (want == ErrorKind::None && model_.entries.count(key) != 0) want = ErrorKind::Exists;
    const Stamp stamp{0x5B21, static_cast<std::uint16_t>(Pick(0xBF7F))};
    Expect(fs_->MakeDirectory(path, stamp), want, what.str());
    if (want == ErrorKind::None) model_.entries[key] = ModelEntry{true, nullptr, false, stamp};
  }

  void RemoveDirectory(std::ostringstream& what) {
    const std::string path = SomePath(), key = Upper(path);
    what << "rmdir " << path;
    ErrorKind want = model_.Resolve(key);
    if (want == ErrorKind::None) {
      const ModelEntry& e = model_.entries[key];
      // The order matters for a read-only folder that still holds entries: the expected error is
      // ReadOnly, not NotEmpty.
      if (!e.directory)
        want = ErrorKind::NotADirectory;
      else if (e.readOnly)
        want = ErrorKind::ReadOnly;
      else if (!model_.Empty(key))
        want = ErrorKind::NotEmpty;
    }
    Expect(fs_->RemoveDirectory(path), want, what.str());
    if (want == ErrorKind::None) model_.entries.erase(key);
  }

  void Rename(std::ostringstream& what) {
    const int kind = Pick(3);
    const std::string from = SomePath(), to = kind == 0 ? SomePath() : kind == 1 ? RandomPath() : IntoSomeFolder();
    const std::string f = Upper(from), t = Upper(to);
    const bool replace = Pick(2) == 0;
    what << "rename " << from << " to " << to << (replace ? " replacing" : "");
    ErrorKind want = model_.Resolve(f);
    const ModelEntry* e = want == ErrorKind::None ? &model_.entries[f] : nullptr;
    if (want == ErrorKind::None) want = model_.Folder(Parent(t));
    // Checked before the target itself is looked at: /D1 to /D1/A is Invalid even if /D1/A exists
    // and replace is set.
    if (want == ErrorKind::None && e->directory && (Parent(t) == f || Inside(Parent(t), f)))
      want = ErrorKind::Invalid;
    bool same = false;
    if (want == ErrorKind::None) {
      // A new name that differs just in case is the same key. It succeeds without any change, even
      // for a read-only entry or with replace off.
      same = f == t;
      const bool readOnly = e->directory ? e->readOnly : e->file->readOnly;
      auto x = model_.entries.find(t);
      if (same) {
      } else if (readOnly) {
        want = ErrorKind::ReadOnly;
      } else if (x != model_.entries.end()) {
        // Of several reasons the first in this chain is expected: a read-only target without
        // replace gives Exists, with it ReadOnly. A file over a writable folder gives IsADirectory
        // whether or not the folder is empty.
        const bool xReadOnly = x->second.directory ? x->second.readOnly : x->second.file->readOnly;
        if (!replace)
          want = ErrorKind::Exists;
        else if (xReadOnly)
          want = ErrorKind::ReadOnly;
        else if (e->directory && !x->second.directory)
          want = ErrorKind::NotADirectory;
        else if (e->directory && !model_.Empty(t))
          want = ErrorKind::NotEmpty;
        else if (!e->directory && x->second.directory)
          want = ErrorKind::IsADirectory;
      }
    }
    Expect(fs_->Rename(from, to, replace), want, what.str());
    if (want != ErrorKind::None || same) return;
    // A replaced folder is known to be empty here, so erasing its one entry leaves nothing below.
    // A replaced file lives on in the handles that hold it.
    model_.entries.erase(t);
    model_.Move(f, t);
  }

  void SetStamp(std::ostringstream& what) {
    const std::string path = SomePath(), key = Upper(path);
    const Stamp stamp{0x5C21, static_cast<std::uint16_t>(Pick(0xBF7F))};
    what << "stamp " << path;
    const ErrorKind want = model_.Resolve(key);
    Expect(fs_->SetStamp(path, stamp), want, what.str());
    if (want != ErrorKind::None) return;
    ModelEntry& e = model_.entries[key];
    (e.directory ? e.stamp : e.file->stamp) = stamp;
  }

  void SetReadOnly(std::ostringstream& what) {
    const std::string path = SomePath(), key = Upper(path);
    const bool on = Pick(3) == 0;
    what << (on ? "read-only " : "writable ") << path;
    const ErrorKind want = model_.Resolve(key);
    Expect(fs_->SetReadOnly(path, on), want, what.str());
    if (want != ErrorKind::None) return;
    ModelEntry& e = model_.entries[key];
    (e.directory ? e.readOnly : e.file->readOnly) = on;
  }

  // True if an open handle's file has no entry left, whether it was unlinked or replaced by a
  // rename. Folders hold null pointers and match no handle.
  bool Orphans() const {
    for (const ModelHandle& h : handles_) {
      bool linked = false;
      for (const auto& e : model_.entries) linked = linked || e.second.file == h.file;
      if (!linked) return true;
    }
    return false;
  }

  void CommitAndCheck(const std::string& what) {
    Expect(fs_->Commit(), ErrorKind::None, what);
    EXPECT_FALSE(fs_->HasChanges()) << what;
    const int writes = storage_->writes;
    Expect(fs_->Commit(), ErrorKind::None, what + " again");
    EXPECT_EQ(storage_->writes, writes) << what << ": a commit with nothing to write wrote";
    Error err;
    // Built from the bytes of the image and not through fs_, so state held just in memory cannot
    // hide a missing write.
    const Tree onImage = TreeOfImage(volume_.bytes, &err);
    Expect(err, ErrorKind::None, what + ", the image's tree");
    EXPECT_TRUE(onImage == model_.Expected()) << what << ": the image differs from the model";
    const CheckReport report = CheckImage(volume_.bytes);
    bool onlyLost = true;
    for (const Finding& f : report.findings) onlyLost = onlyLost && std::string(f.kind) == finding::kLost;
    // Files unlinked while open hold their clusters until closed.
    EXPECT_TRUE(report.Clean() || (onlyLost && Orphans())) << what << ": " << Findings(report);
  }

  void Reopen(const std::string& what) {
    // All handles are closed before the commit, so Orphans is false and the check must find
    // nothing at all.
    for (const ModelHandle& h : handles_) Expect(fs_->Close(h.handle), ErrorKind::None, what + ", close");
    handles_.clear();
    CommitAndCheck(what);
    // The old object goes before the new one opens the same storage; a plain assignment would
    // build the new one first. The model stays, so the next Compare tests what was read back.
    fs_.reset();
    fs_ = OpenFs(*storage_, true, [this] { return now_; });
  }

  void Compare(const std::string& what) {
    Error err;
    const Tree tree = TreeOf(*fs_, &err);
    Expect(err, ErrorKind::None, what + ", reading the tree");
    const Tree want = model_.Expected();
    if (tree == want) return;
    std::ostringstream diff;
    for (const auto& [path, seen] : want) {
      auto got = tree.find(path);
      if (got == tree.end())
        diff << " missing " << path << ";";
      else if (!(got->second == seen))
        diff << " differs " << path << " (" << got->second.bytes.size() << " bytes, want " << seen.bytes.size()
             << ");";
    }
    for (const auto& [path, seen] : tree)
      if (want.count(path) == 0) diff << " extra " << path << ";";
    ADD_FAILURE() << what << ":" << diff.str();
  }

  std::mt19937 random_;
  FatVolumeBuilder volume_;
  std::unique_ptr<MemoryStorage> storage_;
  std::unique_ptr<FileSystem> fs_;
  Model model_;
  std::vector<ModelHandle> handles_;
  Stamp now_;
  std::string last_;
};

TEST(FileSystemModel, RandomOperationsMatchTheModelThroughCommitsAndReopens) {
  // Fixed seeds make a failure repeatable: the trace names the seed, the message below the
  // operation's index.
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Exerciser run(seed);
    for (int i = 0; i < 600; ++i) {
      if (!run.Step(i)) {
        ADD_FAILURE() << "stopped at operation " << i;
        break;
      }
    }
    // Step reports any failure of this test, so further seeds would stop at once.
    if (::testing::Test::HasFailure()) return;
    run.Finish();
  }
}

}  // namespace
}  // namespace velk::fat::testing
