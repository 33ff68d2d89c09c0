// One open of a ROM-size image or of a MEGA-SCSI image on the fake platform,
// and nothing else: the program that scripts/count-instructions runs under
// callgrind. The images are built before OpenDevice is called, so that a
// count restricted to OpenDevice sees only the open.
//
//   velk_open_once rom|mega
#include <cstdio>
#include <cstring>

#include "device/image_device.h"
#include "fake/fake_platform.h"
#include "images/image_builder.h"
#include "plugin/boundary.h"

namespace {

void AddImage(const char* path, const velk::fixtures::Image& image) {
  velk::fake::SparseFile& file = velk::fake::platform().AddFile(path, image.size);
  for (const auto& [position, bytes] : image.runs) file.Write(position, bytes.data(), bytes.size());
  file.size = image.size;
}

}  // namespace

int main(int argc, char** argv) {
  const bool rom = argc == 2 && std::strcmp(argv[1], "rom") == 0;
  const bool mega = argc == 2 && std::strcmp(argv[1], "mega") == 0;
  if (!rom && !mega) {
    std::fprintf(stderr, "usage: velk_open_once rom|mega\n");
    return 2;
  }
  velk::fake::Platform& p = velk::fake::platform();
  const char* path = rom ? "rom.img" : "disk.img";
  if (rom) {
    // The volume at the last probe: all ten 3-byte reads are made.
    AddImage(path, velk::fixtures::RomImage(262144, {163840}));
  } else {
    velk::fixtures::MegaScsiLayout layout;
    layout.secondBootSector = 2048;  // v0.05: all four reads are made
    AddImage(path, velk::fixtures::MegaScsiImage(layout));
    p.dialog = [](const velk::fake::DialogCall& call) -> std::intptr_t {
      reinterpret_cast<velk::ImageDevice*>(call.param)->selectedPartition = 0;
      return 1;
    };
  }
  velk::DeviceOpenRequest request{velk::kInterfaceVersion, nullptr, path};
  velk::DeviceOpenReply reply{};
  velk::ImageDevice* device = OpenDevice(&request, &reply);
  if (device == nullptr) {
    std::fprintf(stderr, "the open failed\n");
    return 1;
  }
  std::printf("opened %s at %lld, %d read(s)\n", path, static_cast<long long>(device->baseOffset),
              p.CountOf(velk::fake::Service::ReadFile));
  device->Release();
  return 0;
}
