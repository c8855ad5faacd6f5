#include "drell/driver_interface.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NativeDevIoStub, EveryOperationFailsWith120) {
  CvkCiInitialize(0);
  CI_HANDLE handle = reinterpret_cast<CI_HANDLE>(1);
  EXPECT_EQ(CvkCiCreate(0, &handle, 1, 4096, 1, 4096, 0), 41u);  // 120 maps to 41 before any control
  EXPECT_EQ(handle, nullptr);
  HDEVIO device = reinterpret_cast<HDEVIO>(1);
  EXPECT_EQ(DevIoOpen(kDrellInterfaceClass, 0, &device), 120);
  EXPECT_EQ(device, nullptr);
  uint32_t count = 7;
  uint8_t buffer[16];
  EXPECT_EQ(DevIoReadWithTimeout(nullptr, buffer, sizeof(buffer), &count, 0), 120);
  EXPECT_EQ(count, 0u);
  int fd = 0;
  EXPECT_EQ(DevIoLock(nullptr, &fd), 120);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(DevIoWasClosed(nullptr), 1u);
  CvkCiTerminate();
}

}  // namespace
