// Opening a volume and reading it: lookups, listings, file data.
#include "fat/volume.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "fat/names.h"
#include "fat/volume_state.h"

namespace velk::fat {

namespace {

std::string Number(std::uint64_t v) { return std::to_string(v); }

}  // namespace

Volume::Volume(std::unique_ptr<State> state) : s_(std::move(state)) {}
Volume::~Volume() = default;

// The state is built in a local and handed to out only once Load has succeeded, so a failed open
// leaves out as it was.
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

// The steps depend on each other: ReadBootSector fills boot, whose cluster count DecideType needs,
// and the FAT can be loaded only once the type is known.
Error Volume::State::Load(Storage& volume, const std::uint8_t* sector, const OpenOptions& options) {
  ordered = std::make_unique<OrderedStorage>(volume);
  storage = ordered.get();
  if (Error e = ReadBootSector(sector, volume.Size(), &boot, options.type)) return e;
  std::memcpy(bootBytes, sector, kSectorBytes);
  type = DecideType(boot.clusters, boot.fat16Text, options.type);
  if (Error e = cache.fat.Load(volume, boot, type.type)) return e;
  // Data clusters are numbered from 2, so two extra slots let a cluster number index the table
  // directly: 100 clusters are numbers 2 to 101 and need 102 slots.
  cache.owner.assign(static_cast<std::size_t>(boot.clusters) + 2, 0);
  return {};
}

const BootSector& Volume::boot() const { return s_->boot; }
TypeDecision Volume::type() const { return s_->type; }
std::uint32_t Volume::ClusterBytes() const { return s_->boot.ClusterBytes(); }
std::uint32_t Volume::FreeClusters() const { return s_->cache.fat.CountFree(); }
std::uint64_t Volume::FreeBytes() const {
  // Widened before the multiplication, since the free bytes of a volume can pass 32 bits.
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
  // There is no file size to compare with here, so -1 is passed where ReadFile gives the number of
  // clusters needed.
  if (Error e = s_->WalkChain(first, path, -1, &chain)) return e;
  *out = *chain;
  return {};
}

Error Volume::ReadFile(const Entry& file, const Sink& sink) {
  if (file.IsDirectory()) return Fail(ErrorKind::IsADirectory, file.path + ": is a folder");
  const std::uint32_t per = ClusterBytes();
  // An empty file has no chain to walk; it succeeds without the sink being called.
  if (file.cluster == 0) {
    if (file.size != 0)
      return Fail(ErrorKind::Damaged,
                  file.path + ": its size is " + Number(file.size) + " bytes but it has no cluster");
    return {};
  }
  const std::vector<std::uint32_t>* chain = nullptr;
  // Checked before the sink gets its first byte. The loop below reports no shortfall itself, so it
  // relies on this check of the length.
  if (Error e = s_->WalkChain(file.cluster, file.path, ClustersFor(file.size, per), &chain)) return e;
  // Never zeroed: every byte handed on is read first.
  std::unique_ptr<std::uint8_t[]> buffer;
  std::size_t capacity = 0;
  std::uint64_t left = file.size;
  const std::size_t perPiece = kPieceBytes / per;
  for (std::size_t i = 0; i < chain->size() && left > 0;) {
    // The run is the clusters from i up to, not including, j. A chain 5, 6, 7, 12 is read as three
    // clusters, then one, if perPiece is at least 3. Starting at i + 1 takes at least one cluster
    // even when perPiece is 0.
    std::size_t j = i + 1;
    while (j < chain->size() && j - i < perPiece && (*chain)[j] == (*chain)[j - 1] + 1) ++j;
    const std::uint64_t runBytes = static_cast<std::uint64_t>(j - i) * per;
    // The last run is cut to the file's end: with 2048-byte clusters, 5000 bytes in three
    // adjoining clusters give a run of 6144 but a read of 5000.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(runBytes, left));
    if (capacity < n) {
      buffer.reset(new std::uint8_t[n]);
      capacity = n;
    }
    if (!s_->storage->Read(s_->ClusterPosition((*chain)[i]), buffer.get(), n))
      return Fail(ErrorKind::Transfer,
                  file.path + ": cluster " + Number((*chain)[i]) + " cannot be read");
    if (!sink(buffer.get(), n)) return Fail(ErrorKind::Sink, file.path + ": the copy was stopped");
    // Subtracting n, not runBytes, brings left to exactly 0 instead of wrapping below it.
    left -= n;
    i = j;
  }
  return {};
}

}  // namespace velk::fat
