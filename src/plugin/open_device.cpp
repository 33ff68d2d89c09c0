#include "plugin/boundary.h"

#include "device/image_device.h"

extern "C" velk::ImageDevice* OpenDevice(velk::DeviceOpenRequest* request,
                                         velk::DeviceOpenReply* reply) {
  if (request->interfaceVersion != velk::kInterfaceVersion) return nullptr;
  velk::ImageDevice* device = velk::CreateImageDevice(request->ownerWindow);
  if (device == nullptr) return nullptr;
  if (!device->OpenImage(request->path)) {
    velk::DestroyImageDevice(device);
    return nullptr;
  }
  reply->field1 = 1;
  reply->field2 = 0;
  reply->field3 = 0;
  return device;
}
