// The core's open with the tool's hooks: boxes collected, the dialog answered.
#include "cli/session.h"

#include "cli/host/system_text.h"
#include "cli/texts.h"
#include "image/plain_volume.h"
#include "platform/tool_hooks.h"
#include "plugin/boundary.h"

namespace velk::cli {

namespace {

// Runs the core's open with its message boxes and partition dialog answered by a Session instead
// of a user. The constructor registers two static functions with the object as context, and the
// destructor removes them. During Open, Collect gathers box texts, and Choose copies the device's
// fields and picks a row. A refusal that may hide a plain volume leads to a second attempt.
constexpr std::intptr_t kDialogConfirmed = 1;
constexpr std::intptr_t kDialogCancelled = 2;

}  // namespace

Session::Session(Files* files) : files_(files) {
  tool::SetMessageSink(&Session::Collect, this);
  tool::SetDialogChooser(&Session::Choose, this);
}

Session::~Session() {
  // The hooks hold a bare pointer to this object, so they must not outlive it.
  tool::SetMessageSink(nullptr, nullptr);
  tool::SetDialogChooser(nullptr, nullptr);
}

void Session::Collect(void* context, const char* text, const char*, std::uint32_t) {
  static_cast<Session*>(context)->boxes_.push_back(BoxText(text));
}

std::intptr_t Session::Choose(void* context, ImageDevice* device) {
  Session& self = *static_cast<Session*>(context);
  DiskSnapshot& s = self.snapshot;
  // The fields are copied, so they can still be read when the open ends without a device.
  s.seen = true;
  s.partitionCount = device->partitionCount;
  s.partitions.assign(device->partitions, device->partitions + device->partitionCount);
  s.pseudoAspi = device->pseudoAspi;
  s.secondBootSector = device->secondBootSector;
  s.readOnly = device->readOnly != 0;
  s.fileSize = device->fileSize;
  s.layout = device->layout;
  const int notes =
      device->chainNoteCount < kMaxChainNotes ? device->chainNoteCount : kMaxChainNotes;
  s.chainNotes.assign(device->chainNotes, device->chainNotes + notes);

  const std::int32_t count = device->partitionCount;
  // The order matters: declining comes first, so an empty table can be listed too, and the empty
  // table is tested before the range, so it isn't reported as OutOfRange. Without -p, a single
  // partition falls through to row 0.
  if (self.decline_) {
    self.choice = Choice::Declined;
    // Sized up front, so entry i belongs to row i even when some reads fail.
    s.starts.assign(static_cast<std::size_t>(count), {});
    for (std::int32_t i = 0; i < count; ++i) {
      std::vector<std::uint8_t> sector(kSectorSize);
      if (device->ReadPartitionStart(i, sector.data()))
        s.starts[static_cast<std::size_t>(i)] = std::move(sector);
    }
  } else if (count == 0) {
    self.choice = Choice::NoPartitions;
  } else if (!self.row_.given && count > 1) {
    self.choice = Choice::NeedRow;
  } else if (self.row_.index >= static_cast<std::uint32_t>(count)) {
    self.choice = Choice::OutOfRange;
  } else {
    self.choice = Choice::Chosen;
    // The return value only confirms; the row itself travels in this field.
    device->selectedPartition = static_cast<std::int32_t>(self.row_.index);
    return kDialogConfirmed;
  }
  return kDialogCancelled;
}

ImageDevice* Session::Open(const std::string& image, bool decline, Row row) {
  boxes_.clear();
  why = Refusal{};
  choice = Choice::NotAsked;
  snapshot = DiskSnapshot{};
  plain = PlainVolume{};
  floppy = FloppyRefusal{};
  decline_ = decline;
  row_ = row;
  const std::optional<std::string> corePath =
      files_ != nullptr ? files_->CorePath(image) : std::optional<std::string>(image);
  // Falls back to the name as given. The string must outlive both open attempts, which use its
  // characters.
  const std::string& path = corePath ? *corePath : image;
  DeviceOpenRequest request{kInterfaceVersion, nullptr, path.c_str()};
  DeviceOpenReply reply{0, 0, 0};
  ImageDevice* device = OpenDeviceExplained(&request, &reply, &why);
  if (device != nullptr || !MayBePlainVolume(why)) return device;
  // The refusal's boxes give way to the plain volume's (read-only, if so).
  std::vector<std::string> refusalBoxes;
  // Set aside, so that boxes_ holds only what the second attempt shows. If that fails as well, the
  // swap below brings the first refusal's boxes back, in step with why, which is cleared only on
  // success.
  refusalBoxes.swap(boxes_);
  device = OpenPlainVolume(path.c_str(), nullptr, &plain, &floppy);
  if (device != nullptr) {
    why = Refusal{};
  } else {
    boxes_.swap(refusalBoxes);
  }
  return device;
}

std::string Session::FirstBox() const {
  return boxes_.empty() ? std::string(texts::kNoBox) : boxes_.front();
}

}  // namespace velk::cli
