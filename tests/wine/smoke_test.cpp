/*
 * Loads velk.dll, checks that its OpenDevice export is the function FindOpenDevice gives, and that
 * an open returning null keeps the first reply value.
 */
#include "check.h"
#include "device_abi.h"

TEST(LoadsAndFindsOrdinal1) {
  HMODULE module = LoadLibraryA("velk.dll");
  REQUIRE(module != nullptr);
  OpenDeviceFn open = FindOpenDevice(module);
  REQUIRE(open != nullptr);
  CHECK(reinterpret_cast<void*>(GetProcAddress(module, "OpenDevice")) ==
        reinterpret_cast<void*>(open));
  HostOpenRequest request = {2, nullptr, "nothing"};
  HostOpenReply reply = {{7, 8, 9}};
  CHECK(open(&request, &reply) == nullptr);
  CHECK_EQ(7u, reply.values[0]);
}
