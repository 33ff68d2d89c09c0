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
//     nothing asked for it.
// The sanitizers catch everything else.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fat/check.h"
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
