// Opening a volume and reading it: chains, lookups, listings, file data, walks.
#include "fat/volume.h"

#include <algorithm>
#include <cstring>

#include "fat/names.h"
#include "fat/volume_state.h"

namespace velk::fat {

namespace {

std::string Number(std::uint64_t v) { return std::to_string(v); }

}  // namespace

Volume::Volume(std::unique_ptr<State> state) : s_(std::move(state)) {}
Volume::~Volume() = default;

Error Volume::Open(Storage& storage, const OpenOptions& options, std::unique_ptr<Volume>* out) {
  std::uint8_t sector[kSectorBytes];
  if (storage.Size() < kSectorBytes)
    return Fail(ErrorKind::Damaged, "boot sector: the volume is smaller than one sector");
  if (!storage.Read(0, sector, kSectorBytes))
    return Fail(ErrorKind::Transfer, "boot sector: cannot be read");
  auto state = std::make_unique<State>();
  if (Error e = state->Load(storage, sector, options)) return e;
  out->reset(new Volume(std::move(state)));
  return {};
}

Error Volume::State::Load(Storage& volume, const std::uint8_t* sector, const OpenOptions& options) {
  storage = &volume;
  if (Error e = ReadBootSector(sector, volume.Size(), &boot, options.type)) return e;
  std::memcpy(bootBytes, sector, kSectorBytes);
  type = DecideType(boot.clusters, boot.fat16Text, options.type);
  if (Error e = cache.fat.Load(volume, boot, type.type)) return e;
  cache.owner.assign(static_cast<std::size_t>(boot.clusters) + 2, 0);
  return {};
}

Error Volume::State::WalkChain(std::uint32_t first, const std::string& path, long long expected,
                               const std::vector<std::uint32_t>** out) {
  auto known = cache.chains.find(first);
  if (known != cache.chains.end()) {
    // Met before: by the same entry, or by another that starts on the same cluster.
    auto owner = cache.chainPaths.find(first);
    if (owner != cache.chainPaths.end() && owner->second != path)
      return Fail(ErrorKind::Damaged,
                  path + ": its chain shares cluster " + Number(first) + " with " + owner->second);
    if (expected >= 0 && static_cast<long long>(known->second.size()) != expected)
      return Fail(ErrorKind::Damaged, path + ": its chain of " + Number(known->second.size()) +
                                          " clusters does not match its size (" +
                                          Number(expected) + " clusters)");
    *out = &known->second;
    return {};
  }
  const FatTable& fat = cache.fat;
  const std::uint32_t top = fat.LastUsable();
  const std::uint32_t per = boot.ClusterBytes();
  const long long limit = expected >= 0 ? expected : (kMaxDirectoryBytes + per - 1) / per;
  if (first < 2 || first > top)
    return Fail(ErrorKind::Damaged,
                path + ": its first cluster " + Number(first) + " is outside the volume's clusters 2 to " +
                    Number(top));
  std::vector<std::uint32_t> chain;
  std::uint32_t c = first;
  for (;;) {
    const std::uint32_t holder = cache.owner[c];
    if (holder == first)
      return Fail(ErrorKind::Damaged, path + ": its chain loops back to cluster " + Number(c));
    if (holder != 0) {
      auto other = cache.chainPaths.find(holder);
      return Fail(ErrorKind::Damaged,
                  path + ": its chain shares cluster " + Number(c) + " with " +
                      (other != cache.chainPaths.end() ? other->second : "another chain"));
    }
    chain.push_back(c);
    if (static_cast<long long>(chain.size()) > limit) {
      for (std::uint32_t k : chain) cache.owner[k] = 0;
      return Fail(ErrorKind::Damaged,
                  expected >= 0 ? path + ": its chain is longer than its size (" + Number(expected) +
                                      " clusters)"
                                : path + ": the folder's chain is longer than 65,536 entries");
    }
    cache.owner[c] = first;
    const std::uint32_t next = fat.Get(c);
    if (fat.IsEnd(next)) break;
    std::string what;
    if (next == 0)
      what = "reaches a free cluster after cluster " + Number(c);
    else if (fat.IsBad(next))
      what = "reaches a cluster marked bad after cluster " + Number(c);
    else if (next < 2 || next > top)
      what = "runs past the last cluster (" + Number(next) + " after cluster " + Number(c) + ")";
    if (!what.empty()) {
      for (std::uint32_t k : chain) cache.owner[k] = 0;
      return Fail(ErrorKind::Damaged, path + ": its chain " + what);
    }
    c = next;
  }
  if (expected >= 0 && static_cast<long long>(chain.size()) < expected) {
    for (std::uint32_t k : chain) cache.owner[k] = 0;
    return Fail(ErrorKind::Damaged, path + ": its chain of " + Number(chain.size()) +
                                        " clusters is shorter than its size (" + Number(expected) +
                                        " clusters)");
  }
  cache.chainPaths[first] = path;
  *out = &cache.chains.emplace(first, std::move(chain)).first->second;
  return {};
}

const BootSector& Volume::boot() const { return s_->boot; }
TypeDecision Volume::type() const { return s_->type; }
std::uint32_t Volume::ClusterBytes() const { return s_->boot.ClusterBytes(); }
std::uint32_t Volume::FreeClusters() const { return s_->cache.fat.CountFree(); }
std::uint64_t Volume::FreeBytes() const {
  return static_cast<std::uint64_t>(FreeClusters()) * ClusterBytes();
}
const WriteNotes& Volume::notes() const { return s_->notes; }

Error Volume::Find(std::string_view path, Entry* out) { return s_->Resolve(path, out, nullptr); }

Error Volume::List(const Entry& folder, std::vector<Entry>* out) {
  out->clear();
  if (!folder.IsDirectory()) return Fail(ErrorKind::NotADirectory, folder.path + ": not a folder");
  DirectoryData* dir = nullptr;
  if (Error e = s_->LoadDirectory(folder, &dir)) return e;
  s_->ParseEntries(*dir, folder.path, out);
  return {};
}

Error Volume::Chain(std::uint32_t first, const std::string& path, std::vector<std::uint32_t>* out) {
  const std::vector<std::uint32_t>* chain = nullptr;
  if (Error e = s_->WalkChain(first, path, -1, &chain)) return e;
  *out = *chain;
  return {};
}

namespace {

long long ClustersFor(std::uint64_t size, std::uint32_t per) {
  return static_cast<long long>((size + per - 1) / per);
}

}  // namespace

Error Volume::ReadFile(const Entry& file, const Sink& sink) {
  if (file.IsDirectory()) return Fail(ErrorKind::IsADirectory, file.path + ": is a folder");
  const std::uint32_t per = ClusterBytes();
  if (file.cluster == 0) {
    if (file.size != 0)
      return Fail(ErrorKind::Damaged,
                  file.path + ": its size is " + Number(file.size) + " bytes but it has no cluster");
    return {};
  }
  const std::vector<std::uint32_t>* chain = nullptr;
  if (Error e = s_->WalkChain(file.cluster, file.path, ClustersFor(file.size, per), &chain)) return e;
  std::vector<std::uint8_t> buffer;
  std::uint64_t left = file.size;
  const std::size_t perPiece = kPieceBytes / per;
  for (std::size_t i = 0; i < chain->size() && left > 0;) {
    std::size_t j = i + 1;
    while (j < chain->size() && j - i < perPiece && (*chain)[j] == (*chain)[j - 1] + 1) ++j;
    const std::uint64_t runBytes = static_cast<std::uint64_t>(j - i) * per;
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(runBytes, left));
    if (buffer.size() < n) buffer.resize(n);
    if (!s_->storage->Read(s_->ClusterPosition((*chain)[i]), buffer.data(), n))
      return Fail(ErrorKind::Transfer,
                  file.path + ": cluster " + Number((*chain)[i]) + " cannot be read");
    if (!sink(buffer.data(), n)) return Fail(ErrorKind::Sink, file.path + ": the copy was stopped");
    left -= n;
    i = j;
  }
  return {};
}

namespace {

struct Walker {
  Volume::State& s;
  Volume& volume;
  const WalkVisitor& visit;
  std::vector<std::uint32_t> ancestors;
  bool stopped = false;

  Error Folder(const Entry& folder, int depth) {
    // No MSX path nests this deep; a hostile one must not exhaust the stack.
    if (depth > 255)
      return Fail(ErrorKind::Damaged, folder.path.substr(0, 200) + "...: folders nested deeper than 256");
    std::vector<Entry> entries;
    if (Error e = volume.List(folder, &entries)) return e;
    const std::vector<std::uint32_t> none;
    for (const Entry& entry : entries) {
      const std::vector<std::uint32_t>* chain = &none;
      const std::uint32_t per = s.boot.ClusterBytes();
      if (entry.IsDirectory()) {
        if (entry.cluster == 0)
          return Fail(ErrorKind::Damaged, entry.path + ": a folder without a cluster (it would be the root)");
        if (std::find(ancestors.begin(), ancestors.end(), entry.cluster) != ancestors.end())
          return Fail(ErrorKind::Damaged,
                      entry.path + ": the folder contains itself or an ancestor (cluster " +
                          std::to_string(entry.cluster) + ")");
        if (Error e = s.WalkChain(entry.cluster, entry.path, -1, &chain)) return e;
      } else if (entry.cluster != 0) {
        if (Error e = s.WalkChain(entry.cluster, entry.path, ClustersFor(entry.size, per), &chain))
          return e;
      } else if (entry.size != 0) {
        return Fail(ErrorKind::Damaged, entry.path + ": its size is " + std::to_string(entry.size) +
                                            " bytes but it has no cluster");
      }
      // The visitor may read further, which may move the cache: copy the chain.
      const std::vector<std::uint32_t> held = *chain;
      if (!visit(WalkStep{entry, held, depth})) {
        stopped = true;
        return {};
      }
      if (entry.IsDirectory()) {
        ancestors.push_back(entry.cluster);
        Error e = Folder(entry, depth + 1);
        ancestors.pop_back();
        if (e || stopped) return e;
      }
    }
    return {};
  }
};

}  // namespace

Error Volume::Walk(const Entry& folder, const WalkVisitor& visit) {
  Walker walker{*s_, *this, visit, {}, false};
  if (!folder.root) walker.ancestors.push_back(folder.cluster);
  return walker.Folder(folder, 0);
}

}  // namespace velk::fat
