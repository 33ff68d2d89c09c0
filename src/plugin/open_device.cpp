/*
 * Opens an image for a caller: the request's version is checked first, then a device is created
 * for the owner window and told to open the path. The exported entry is the same call with no
 * explanation asked for.
 */
#include "plugin/boundary.h"

#include "device/image_device.h"

namespace velk {

ImageDevice* OpenDeviceExplained(DeviceOpenRequest* request, DeviceOpenReply* reply,
                                 Refusal* why) {
  if (why != nullptr) *why = Refusal{};
  if (request->interfaceVersion != kInterfaceVersion) return nullptr;
  ImageDevice* device = CreateImageDevice(request->ownerWindow);
  if (device == nullptr) return nullptr;
  if (!device->OpenImage(request->path)) {
    // Copied before the device that holds it is destroyed.
    if (why != nullptr) *why = device->refusal;
    DestroyImageDevice(device);
    return nullptr;
  }
  // The reply is written on success alone; a failed open leaves it untouched.
  reply->field1 = 1;
  reply->field2 = 0;
  reply->field3 = 0;
  return device;
}

}  // namespace velk

extern "C" velk::ImageDevice* OpenDevice(velk::DeviceOpenRequest* request,
                                         velk::DeviceOpenReply* reply) {
  return velk::OpenDeviceExplained(request, reply, nullptr);
}
