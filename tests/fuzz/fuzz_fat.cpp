// libFuzzer target: the FAT layer on a volume made of the fuzzer's bytes
// (fuzz_fat_case.h). Each input opens the volume, walks every folder and
// reads every file, and, when the input asks, puts a file and a folder with
// a file in it and removes the first entry of the root. It traps when:
//   - a read or a write falls outside the volume, one read is larger than
//     4 MiB, or the reads of the walk add up to more than twice the volume
//     and its FAT;
//   - the walk meets more entries than the volume could hold;
//   - a put, mkdir or rm refused for any reason but a failed transfer has
//     written anything;
//   - after a put that succeeded on a volume whose walk found no damage, the
//     new files do not read back as written;
//   - check reads outside the volume or more than twice it, or (with the
//     input's write) a repair leaves lost clusters (where it could save
//     them), differing FAT copies or a chain it was to cut, changes a file
//     that a walk going on past damage read whole before, or writes when
//     nothing asked for it;
//   - (with the input's operations) the file system's calls, driven by those
//     bytes over names of the volume and new ones, read or write outside the
//     volume; a file they made reads other bytes than were written to it;
//     or, on a volume whose check found nothing, the check finds anything
//     after they are committed, or their files read back otherwise.
// The sanitizers catch everything else.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fat/check.h"
#include "fat/file_system.h"
#include "fat/volume.h"
#include "fixtures/fat_volume.h"
#include "fuzz_fat_case.h"

namespace {

namespace fat = velk::fat;
using velk::fixtures::MemoryStorage;

[[noreturn]] void Violated(const char* what) {
  std::fprintf(stderr, "fuzz_fat: invariant violated: %s\n", what);
  std::fflush(stderr);
  __builtin_trap();
}

void Require(bool condition, const char* what) {
  if (!condition) Violated(what);
}

fat::OpenOptions Options(int override) {
  fat::OpenOptions o;
  o.type = override == 1 ? fat::TypeOverride::Fat12
           : override == 2 ? fat::TypeOverride::Fat16 : fat::TypeOverride::None;
  return o;
}

// Walks the whole volume, reading every file; false when it met damage.
bool WalkAll(fat::Volume& volume, std::size_t volumeBytes, std::string* firstRootEntry) {
  fat::Entry root;
  if (volume.Find("/", &root)) return false;
  std::vector<fat::Entry> files;
  std::size_t entries = 0;
  fat::Error walked = volume.Walk(root, [&](const fat::WalkStep& step) {
    Require(++entries <= volumeBytes / 32 + 65536, "more entries than the volume holds");
    if (step.depth == 0 && firstRootEntry->empty()) *firstRootEntry = step.entry.path;
    if (!step.entry.IsDirectory()) files.push_back(step.entry);
    return true;
  });
  bool clean = walked.ok();
  for (const fat::Entry& file : files) {
    std::uint64_t got = 0;
    fat::Error e = volume.ReadFile(file, [&](const std::uint8_t*, std::uint32_t n) {
      got += n;
      return true;
    });
    if (e) {
      clean = false;
      continue;
    }
    Require(got == file.size, "a file read gave another size than its entry");
  }
  return clean;
}

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
  return out;
}

fat::Source From(const std::vector<std::uint8_t>& data) {
  auto at = std::make_shared<std::size_t>(0);
  return [&data, at](std::uint8_t* out, std::uint32_t n) {
    if (*at + n > data.size()) return false;
    std::memcpy(out, data.data() + *at, n);
    *at += n;
    return true;
  };
}

bool ReadsBack(fat::Volume& volume, const char* path, const std::vector<std::uint8_t>& want) {
  fat::Entry e;
  if (volume.Find(path, &e)) return false;
  std::vector<std::uint8_t> got;
  fat::Error err = volume.ReadFile(e, [&](const std::uint8_t* p, std::uint32_t n) {
    got.insert(got.end(), p, p + n);
    return true;
  });
  return err.ok() && got == want;
}

// Every file a walk that goes on past damage reads whole, by where its entry
// lies and its path, with its bytes: what a get of the whole volume copies.
std::map<std::pair<std::uint64_t, std::string>, std::vector<std::uint8_t>> Readable(
    std::vector<std::uint8_t>& bytes, fat::TypeOverride type) {
  std::map<std::pair<std::uint64_t, std::string>, std::vector<std::uint8_t>> out;
  MemoryStorage storage(bytes);
  std::unique_ptr<fat::Volume> volume;
  fat::OpenOptions options;
  options.type = type;
  fat::Entry root;
  if (fat::Volume::Open(storage, options, &volume) || volume->Find("/", &root)) return out;
  std::vector<fat::Entry> files;
  fat::WalkOptions walk;
  walk.fault = [](const fat::WalkFault&) { return true; };
  volume->Walk(
      root,
      [&](const fat::WalkStep& step) {
        if (!step.entry.IsDirectory()) files.push_back(step.entry);
        return true;
      },
      walk);
  for (const fat::Entry& file : files) {
    std::vector<std::uint8_t> data;
    if (volume->ReadFile(file, [&](const std::uint8_t* p, std::uint32_t n) {
          data.insert(data.end(), p, p + n);
          return true;
        }))
      continue;
    out[{file.position, file.path}] = std::move(data);
  }
  return out;
}

bool OnlyTransfer(const fat::Error& e) { return e.kind == fat::ErrorKind::Transfer; }

std::size_t Count(const fat::CheckReport& r, const char* kind) {
  std::size_t n = 0;
  for (const fat::Finding& f : r.findings) n += std::strcmp(f.kind, kind) == 0 ? 1 : 0;
  return n;
}

// The check of the whole volume, and with the input's write its repair.
void CheckWhole(const velk::fuzzing::FatCase& c) {
  std::vector<std::uint8_t> bytes = c.volume;
  MemoryStorage storage(bytes);
  const fat::TypeOverride type = Options(c.override).type;
  fat::CheckReport report;
  if (fat::CheckVolume(storage, type, &report)) return;
  Require(storage.outside == 0, "check read outside the volume");
  Require(storage.largestRead <= (4u << 20), "check read more than 4 MiB at once");
  Require(storage.readBytes <= 2 * bytes.size() + 1024, "check read beyond twice the volume");
  Require(storage.writes == 0, "check wrote");
  if (!c.write) return;
  const auto before = Readable(bytes, type);
  fat::RepairReport done;
  // Half the inputs save what is lost, half free it.
  fat::RepairOptions options;
  options.freeLost = (c.volume.size() / 512) % 2 == 1;
  if (fat::RepairVolume(storage, type, report, options, &done)) return;
  Require(storage.outside == 0, "a repair wrote outside the volume");
  const bool asked = !report.lost.empty() || !report.cuts.empty() ||
                     report.copies == fat::Copies::Differ;
  if (!asked) Require(storage.writes == 0, "a repair wrote with nothing to mend");
  fat::CheckReport after;
  if (fat::CheckVolume(storage, type, &after)) return;
  Require(Count(after, fat::finding::kFatCopies) == 0, "the FAT copies differ after a repair");
  const auto now = Readable(bytes, type);
  for (const auto& [where, data] : before) {
    const auto found = now.find(where);
    Require(found != now.end() && found->second == data, "a repair changed a file read whole before");
  }
  if (done.lostLeft > 0 || done.cutsLeft > 0) return;  // nowhere to save them: said and left
  Require(Count(after, fat::finding::kLost) == 0, "lost clusters after a repair");
  std::size_t longCuts = 0;
  for (const fat::Cut& cut : report.cuts) longCuts += std::strcmp(cut.kind, fat::finding::kLong) == 0;
  Require(Count(after, fat::finding::kLong) + longCuts == Count(report, fat::finding::kLong),
          "a chain to cut is still too long after a repair");
}

// What a file made by the operations holds; known false once a write was cut short.
struct Made {
  std::vector<std::uint8_t> bytes;
  bool known = true;
};

// The file-system calls that the input's operation bytes ask for, on a copy
// of the volume.
void Operate(const velk::fuzzing::FatCase& c) {
  std::vector<std::uint8_t> bytes = c.volume;
  const fat::TypeOverride type = Options(c.override).type;
  bool sound = false;
  {
    MemoryStorage before(bytes);
    fat::CheckReport report;
    sound = !fat::CheckVolume(before, type, &report) && report.Clean();
  }
  MemoryStorage storage(bytes);
  fat::FileSystem::Options options;
  options.open = Options(c.override);
  options.writable = true;
  options.now = [] { return fat::Stamp{0x5D98, 0x53C0}; };
  options.moveWholeBytes = c.ops.size() % 2 == 0 ? 0 : 4u << 20;
  std::unique_ptr<fat::FileSystem> fs;
  if (fat::FileSystem::Open(storage, options, &fs)) return;

  // Names to act on: new ones, and some of the root's and its folders'.
  std::vector<std::string> paths = {"/FZ0", "/FZ1.TXT", "/FZD", "/FZD/FZ2", "/FZD/SUB", "/fz0"};
  std::vector<fat::NodeInfo> root;
  if (!fs->ReadDirectory("/", &root)) {
    for (std::size_t i = 0; i < root.size() && i < 6; ++i) {
      paths.push_back(root[i].path);
      std::vector<fat::NodeInfo> inner;
      if (root[i].directory && !fs->ReadDirectory(root[i].path, &inner))
        for (std::size_t k = 0; k < inner.size() && k < 3; ++k) paths.push_back(inner[k].path);
    }
  }
  Require(storage.outside == 0, "a listing read outside the volume");

  struct Handle {
    fat::FileHandle handle;
    std::shared_ptr<Made> made;  // null for a file the run did not make
  };
  std::map<std::string, std::shared_ptr<Made>> made;  // by path as the volume stores it
  std::vector<Handle> handles;
  const auto canonical = [](std::string p) {
    for (char& ch : p)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return p;
  };
  std::size_t at = 0;
  const auto next = [&] { return at < c.ops.size() ? c.ops[at++] : std::uint8_t{0}; };
  std::vector<std::uint8_t> buffer(1u << 16);
  while (at < c.ops.size()) {
    const int op = next() % 12;
    const std::uint8_t a = next(), b = next();
    const std::string p = paths[a % paths.size()], q = paths[b % paths.size()];
    const std::string pk = canonical(p), qk = canonical(q);
    Handle* h = handles.empty() ? nullptr : &handles[a % handles.size()];
    switch (op) {
      case 0: {
        fat::FileHandle handle = 0;
        if (!fs->Create(p, {}, &handle)) {
          auto m = std::make_shared<Made>();
          made[pk] = m;
          handles.push_back({handle, m});
        }
        break;
      }
      case 1: {
        if (h == nullptr) break;
        const std::uint64_t offset = static_cast<std::uint64_t>(next()) * 97;
        const std::uint32_t n = static_cast<std::uint32_t>(next()) * 23;
        const std::vector<std::uint8_t> data = Pattern(n, b);
        const fat::Error e = fs->Write(h->handle, offset, data.data(), n);
        // A refusal changes nothing; a full volume or damage, an unknown part.
        const bool refused = e.kind == fat::ErrorKind::ReadOnly || e.kind == fat::ErrorKind::BadHandle;
        if (h->made && e && !refused) h->made->known = false;
        if (h->made && e.ok() && n > 0) {
          auto& m = h->made->bytes;
          if (m.size() < offset + n) m.resize(offset + n, 0);
          std::memcpy(m.data() + offset, data.data(), n);
        }
        break;
      }
      case 2: {
        if (h == nullptr) break;
        const std::uint32_t size = static_cast<std::uint32_t>(next()) * 61;
        const fat::Error e = fs->Truncate(h->handle, size);
        if (h->made && e.ok()) h->made->bytes.resize(size, 0);
        const bool unchanged = e.kind == fat::ErrorKind::ReadOnly || e.kind == fat::ErrorKind::BadHandle ||
                               e.kind == fat::ErrorKind::NoRoom;
        if (h->made && e && !unchanged) h->made->known = false;
        break;
      }
      case 3: {
        if (h == nullptr) break;
        const std::uint64_t offset = static_cast<std::uint64_t>(next()) * 89;
        const std::uint32_t n = static_cast<std::uint32_t>(next()) * 251;
        std::uint32_t got = 0;
        const fat::Error e = fs->Read(h->handle, offset, n, buffer.data(), &got);
        if (e || !h->made || !h->made->known) break;
        const auto& m = h->made->bytes;
        const std::size_t want = offset >= m.size() ? 0 : std::min<std::size_t>(n, m.size() - offset);
        Require(got == want, "a read of a made file gave another count");
        Require(got == 0 || std::memcmp(buffer.data(), m.data() + offset, got) == 0,
                "a read of a made file gave other bytes");
        break;
      }
      case 4:
        if (h == nullptr) break;
        Require(fs->Close(h->handle).ok(), "a close failed");
        handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(h - handles.data()));
        break;
      case 5:
        if (!fs->Unlink(p)) made.erase(pk);
        break;
      case 6:
        fs->MakeDirectory(p, {});
        break;
      case 7:
        fs->RemoveDirectory(p);
        break;
      case 8: {
        if (fs->Rename(p, q, (b & 1) != 0) || pk == qk) break;
        // The made files at p, or below it, follow; what was at q is gone.
        made.erase(qk);
        std::map<std::string, std::shared_ptr<Made>> moved;
        for (auto it = made.begin(); it != made.end();) {
          const std::string& k = it->first;
          if (k == pk || (k.size() > pk.size() && k.compare(0, pk.size(), pk) == 0 && k[pk.size()] == '/')) {
            moved[qk + k.substr(pk.size())] = it->second;
            it = made.erase(it);
          } else {
            ++it;
          }
        }
        for (auto& m : moved) made[m.first] = m.second;
        break;
      }
      case 9:
        if (b & 2)
          fs->SetReadOnly(p, (b & 1) != 0);
        else
          fs->SetStamp(p, {static_cast<std::uint16_t>(0x21 + b), 0});
        break;
      case 10:
        fs->Commit();
        break;
      case 11: {
        fat::FileHandle handle = 0;
        if (!fs->OpenFile(p, (b & 1) != 0, &handle)) {
          auto m = made.find(pk);
          handles.push_back({handle, m != made.end() ? m->second : nullptr});
        }
        break;
      }
    }
    Require(storage.outside == 0, "a file-system call read or wrote outside the volume");
  }
  for (const Handle& h : handles) Require(fs->Close(h.handle).ok(), "a close failed");
  const fat::Error committed = fs->Commit();
  Require(storage.outside == 0, "a commit wrote outside the volume");
  if (!sound || committed) return;

  // A sound volume stays sound, and what the run made reads back.
  MemoryStorage after(bytes);
  fat::CheckReport report;
  Require(!fat::CheckVolume(after, type, &report), "the volume does not check after the operations");
  if (!report.Clean()) {
    for (const fat::Finding& f : report.findings) std::fprintf(stderr, "  %s %s: %s\n", f.kind, f.path.c_str(), f.text.c_str());
    Violated("the check finds something after the operations");
  }
  MemoryStorage again(bytes);
  fat::FileSystem::Options reading = options;
  reading.writable = false;
  std::unique_ptr<fat::FileSystem> reopened;
  Require(fat::FileSystem::Open(again, reading, &reopened).ok(), "the volume does not open again");
  for (const auto& [path, m] : made) {
    if (!m->known) continue;
    fat::FileHandle handle = 0;
    Require(reopened->OpenFile(path, false, &handle).ok(), "a made file is gone");
    std::vector<std::uint8_t> got(m->bytes.size() + 1);
    std::uint32_t n = 0;
    Require(reopened->Read(handle, 0, static_cast<std::uint32_t>(got.size()), got.data(), &n).ok(),
            "a made file does not read");
    Require(n == m->bytes.size() && (n == 0 || std::memcmp(got.data(), m->bytes.data(), n) == 0),
            "a made file reads back otherwise");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velk::fuzzing::FatCase c = velk::fuzzing::DecodeFat(data, size);
  if (c.volume.empty()) return 0;
  MemoryStorage storage(c.volume);
  std::unique_ptr<fat::Volume> volume;
  if (fat::Volume::Open(storage, Options(c.override), &volume)) return 0;
  std::string first;
  const bool clean = WalkAll(*volume, c.volume.size(), &first);
  Require(storage.outside == 0, "a read outside the volume");
  Require(storage.largestRead <= (4u << 20), "a read larger than 4 MiB");
  const std::uint64_t fatBytes = static_cast<std::uint64_t>(volume->boot().sectorsPerFat) * 512;
  Require(storage.readBytes <= 2 * (c.volume.size() + fatBytes), "reads beyond twice the volume");
  CheckWhole(c);
  if (c.operations) Operate(c);
  if (!c.write) return 0;

  const std::vector<std::uint8_t> one = Pattern(1000, 1), two = Pattern(3000, 2);
  std::vector<fat::PutItem> items(3);
  items[0].path = "/FUZZ.TXT";
  items[0].size = one.size();
  items[0].source = From(one);
  items[1].path = "/FUZZDIR";
  items[1].directory = true;
  items[2].path = "/FUZZDIR/IN.BIN";
  items[2].size = two.size();
  items[2].source = From(two);
  const int writesBefore = storage.writes;
  fat::Error put = volume->Put(items, {true});
  Require(storage.outside == 0, "a write outside the volume");
  if (put && !OnlyTransfer(put)) Require(storage.writes == writesBefore, "a refused put wrote");
  if (put.ok() && clean) {
    MemoryStorage again(c.volume);
    std::unique_ptr<fat::Volume> reopened;
    Require(fat::Volume::Open(again, Options(c.override), &reopened).ok(),
            "the volume does not open after a put");
    Require(ReadsBack(*reopened, "/FUZZ.TXT", one), "a put file does not read back");
    Require(ReadsBack(*reopened, "/FUZZDIR/IN.BIN", two), "a put file in a new folder does not read back");
  }
  if (!first.empty()) {
    MemoryStorage third(c.volume);
    std::unique_ptr<fat::Volume> v;
    if (fat::Volume::Open(third, Options(c.override), &v)) return 0;
    fat::Error rm = v->Remove({first}, true);
    Require(third.outside == 0, "a write outside the volume");
    if (rm && !OnlyTransfer(rm)) Require(third.writes == 0, "a refused rm wrote");
  }
  return 0;
}
