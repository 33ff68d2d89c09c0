// Placeholder bodies while the operations are written.
#include "fat/volume.h"

namespace velk::fat {

struct Volume::State {
  Storage* storage = nullptr;
  BootSector boot;
  TypeDecision type;
  WriteNotes notes;
};

namespace {
Error NotYet() { return Fail(ErrorKind::Invalid, "not built yet"); }
}  // namespace

Volume::Volume(std::unique_ptr<State> state) : s_(std::move(state)) {}
Volume::~Volume() = default;

Error Volume::Open(Storage& storage, const OpenOptions& options, std::unique_ptr<Volume>* out) {
  std::uint8_t sector[kSectorBytes];
  if (storage.Size() < kSectorBytes || !storage.Read(0, sector, kSectorBytes))
    return Fail(ErrorKind::Transfer, "boot sector: cannot be read");
  auto state = std::make_unique<State>();
  state->storage = &storage;
  if (Error e = ReadBootSector(sector, storage.Size(), &state->boot, options.type)) return e;
  state->type = DecideType(state->boot.clusters, state->boot.fat16Text, options.type);
  out->reset(new Volume(std::move(state)));
  return {};
}

const BootSector& Volume::boot() const { return s_->boot; }
TypeDecision Volume::type() const { return s_->type; }
std::uint32_t Volume::ClusterBytes() const { return s_->boot.ClusterBytes(); }
std::uint32_t Volume::FreeClusters() const { return 0; }
std::uint64_t Volume::FreeBytes() const { return 0; }
Error Volume::Find(std::string_view, Entry*) { return NotYet(); }
Error Volume::List(const Entry&, std::vector<Entry>*) { return NotYet(); }
Error Volume::ReadFile(const Entry&, const Sink&) { return NotYet(); }
Error Volume::Walk(const Entry&, const WalkVisitor&) { return NotYet(); }
Error Volume::Chain(std::uint32_t, const std::string&, std::vector<std::uint32_t>*) {
  return NotYet();
}
Error Volume::CheckPut(const std::vector<PutItem>&, const PutOptions&, PlanCost*) {
  return NotYet();
}
Error Volume::Put(const std::vector<PutItem>&, const PutOptions&, PlanCost*) { return NotYet(); }
Error Volume::MakeDirectories(const std::vector<std::string>&, Stamp) { return NotYet(); }
Error Volume::Remove(const std::vector<std::string>&, bool) { return NotYet(); }
const WriteNotes& Volume::notes() const { return s_->notes; }

}  // namespace velk::fat
