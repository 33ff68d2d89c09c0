/*
 * Takes one device through its whole life on the fake platform: a file marked at 32,768 is opened
 * through OpenDevice, its base offset and reply are checked, and Release must leave no handle
 * open.
 */
#include <gtest/gtest.h>

#include "fake/fake_platform.h"
#include "plugin/boundary.h"
#include "device/image_device.h"

TEST(Smoke, RomImageOpens) {
  auto& fake = velk::fake::platform();
  fake.Reset();
  auto& file = fake.AddFile("a.rom", 131072);
  const std::uint8_t mark[] = {0xEB, 0xFE, 0x90};
  file.Write(32768, mark, 3);
  velk::DeviceOpenRequest request{1, reinterpret_cast<velk::Window>(0x1234), "a.rom"};
  velk::DeviceOpenReply reply{7, 7, 7};
  velk::ImageDevice* device = OpenDevice(&request, &reply);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->baseOffset, 32768);
  EXPECT_EQ(reply.field1, 1u);
  device->Release();
  EXPECT_EQ(fake.OpenHandleCount(), 0);
}
