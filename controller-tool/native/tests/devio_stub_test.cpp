#include "drell/channel.hpp"
#include "drell/driver_interface.hpp"
#include "support/fake_timing.hpp"

#include <gtest/gtest.h>

namespace {

TEST(NativeDevIoStub, EveryOperationFailsWith120) {
  CvkCiInitialize(0);
  CI_HANDLE handle = reinterpret_cast<CI_HANDLE>(1);
  EXPECT_EQ(CvkCiCreate(0, &handle, 1, 4096, 1, 4096, 0),
            41u);  // 120 maps to 41 before any control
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

namespace {

TEST(NativeDevIoStub, ChannelsCreateButEveryExchangeFailsWith31) {
  native_testing::FakeTiming fake;
  DrellSetTiming(fake.timing());
  ASSERT_EQ(DrellInitialize(0), 0);
  HCHANNEL channel = nullptr;
  ASSERT_EQ(DrellCreateSpecial(&channel, 0), 0);
  uint8_t request[16] = {16, 0, 1, 0, 2, 0, 0, 0};
  uint8_t response[64];
  EXPECT_EQ(DrellPacketExchange(channel, request, response, sizeof(response)),
            DRELLERR_GeneralFailure);
  // Five creation attempts, 2000 ms apart, for the exchange and before that for the status read
  // that decides whether the channel is secured (its channel closes after 1000 ms).
  EXPECT_EQ(fake.sleptMs.load(), 2u * 4u * 2000u + 1000u);
  DrellTerminate();
  DrellSetTiming(DrellDefaultTiming());
}

}  // namespace
