#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "drell/devio_frames.hpp"
#include "drell/driver_interface.hpp"
#include "drell_peer.hpp"
#include "settings/native_settings.hpp"
#include "support/native_support.hpp"

#include <gtest/gtest.h>

namespace {

using drell_sim::Bytes;
using drell_sim::DrellPeer;

class NativeDriverInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = folder_.file("drell.sock");
    ::setenv(morva::settings::kDrellSocketVariable, socket_.c_str(), 1);
    CvkCiInitialize(0);
  }
  void TearDown() override {
    CvkCiTerminate();
    ::unsetenv(morva::settings::kDrellSocketVariable);
  }
  CI_HANDLE create() {
    CI_HANDLE handle = nullptr;
    EXPECT_EQ(CvkCiCreate(0, &handle, 2, 4096, 3, 4096, 7), 0u);
    return handle;
  }
  static Bytes packet(size_t size, uint8_t fill) { return Bytes(size, fill); }

  native_testing::TempFolder folder_;
  std::string socket_;
};

TEST_F(NativeDriverInterface, WithoutPeerCreationFailsAsMissingDevice) {
  CI_HANDLE handle = reinterpret_cast<CI_HANDLE>(1);
  EXPECT_EQ(CvkCiCreate(0, &handle, 1, 4096, 1, 4096, 0), 1u);  // host error 2: no device
  EXPECT_EQ(handle, nullptr);
  HDEVIO device = nullptr;
  ASSERT_EQ(DevIoOpen(kDrellInterfaceClass, 0, &device), 0);  // opening never touches the device
  uint32_t read = 0;
  uint8_t buffer[16];
  EXPECT_EQ(DevIoReadWithTimeout(device, buffer, sizeof(buffer), &read, 0), 2);
  DevIoClose(device);
  CI_HANDLE none = reinterpret_cast<CI_HANDLE>(1);
  EXPECT_EQ(CvkCiOpen(0, &none), 31u);
  EXPECT_EQ(none, nullptr);
}

TEST_F(NativeDriverInterface, CreateConfiguresTheChannelAndPacketsRoundTrip) {
  DrellPeer peer(socket_);
  peer.SetChannelNumber(5);
  CI_HANDLE handle = create();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(peer.Priority(), 7u);
  EXPECT_EQ(peer.Buffers(), (std::vector<uint32_t>{2, 4096, 3, 4096}));
  EXPECT_EQ(peer.ControlCount(MORVADRELL_IOCTL_CREATE_CHANNEL), 1u);
  uint32_t status = 99;
  EXPECT_EQ(CvkCiGetChannelNumber(handle, &status), 5);
  EXPECT_EQ(status, 0u);
  uint32_t v1 = 0;
  uint32_t v4 = 0;
  char text[8];
  EXPECT_EQ(CvkCiGetDriverVersion(handle, &v1, nullptr, nullptr, &v4, text, sizeof(text)), 0u);
  EXPECT_EQ(v1, 1u);
  EXPECT_EQ(v4, 4u);
  EXPECT_STREQ(text, "Simulat");

  struct Case {
    size_t size;
    uint32_t status;
  } sends[] = {{7, 39}, {4097, 39}, {8, 0}, {4096, 0}};
  for (const auto& c : sends) {
    Bytes out = packet(c.size, static_cast<uint8_t>(c.size));
    EXPECT_EQ(CvkCiSend(handle, out.data(), static_cast<uint32_t>(out.size()), &status, 0),
              c.status == 0 ? c.size : 0);
    EXPECT_EQ(status, c.status) << c.size;
    if (c.status != 0) continue;
    Bytes in(4096);
    uint32_t wait = 5000;
    uint32_t got = CvkCiRecv(handle, in.data(), static_cast<uint32_t>(in.size()), &status, &wait);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(got, c.size);
    in.resize(got);
    EXPECT_EQ(in, out);
  }
  EXPECT_EQ(peer.Received().size(), 2u);
  EXPECT_EQ(CvkCiSend(handle, "12345678", 8, &status, 1), 0u);
  EXPECT_EQ(status, 31u);
  EXPECT_EQ(CvkCiSend(nullptr, "12345678", 8, &status, 0), 0u);
  EXPECT_EQ(status, 39u);
  EXPECT_EQ(CvkCiSend(handle, "12345678", 8, nullptr, 0), 0u);

  // Nothing waiting: an immediate poll reports no data.
  Bytes in(4096);
  EXPECT_EQ(CvkCiRecv(handle, in.data(), 4096, &status, nullptr), 0u);
  EXPECT_EQ(status, 21u);
  EXPECT_EQ(CvkCiReset(handle), 0u);
  EXPECT_EQ(peer.ControlCount(MORVADRELL_IOCTL_RESET_CHANNEL), 1u);
  EXPECT_EQ(CvkCiClose(handle), 0u);
  EXPECT_EQ(CvkCiClose(nullptr), 39u);
}

TEST_F(NativeDriverInterface, ControlFailuresCloseTheNewChannel) {
  DrellPeer peer(socket_);
  struct Case {
    uint32_t code;
    int32_t error;
    uint32_t status;
  } cases[] = {{MORVADRELL_IOCTL_SET_PRIORITY, 5, 24},
               {MORVADRELL_IOCTL_SET_BUFFERS, 8, 3},
               {MORVADRELL_IOCTL_CREATE_CHANNEL, 170, 20},
               {MORVADRELL_IOCTL_GET_STATUS, 1006, 25}};
  for (const auto& c : cases) {
    peer.FailControl(c.code, c.error);
    CI_HANDLE handle = reinterpret_cast<CI_HANDLE>(1);
    EXPECT_EQ(CvkCiCreate(0, &handle, 1, 4096, 1, 4096, 0), c.status) << std::hex << c.code;
    EXPECT_EQ(handle, nullptr);
    peer.FailControl(c.code, 0);
  }
}

TEST_F(NativeDriverInterface, AbortEventEndsAWaitingRead) {
  DrellPeer peer(socket_);
  CI_HANDLE handle = create();
  ASSERT_NE(handle, nullptr);
  int abort = ::eventfd(0, EFD_CLOEXEC);
  CvkCiSetAbortEvent(handle, abort);
  int32_t result = 0;
  std::thread reader([&] {
    uint8_t buffer[64];
    uint32_t read = 0;
    result = DevIoReadWithTimeout(handle, buffer, sizeof(buffer), &read, kDevIoInfinite);
  });
  uint64_t one = 1;
  ASSERT_EQ(::write(abort, &one, sizeof(one)), 8);
  reader.join();
  EXPECT_EQ(result, 995);
  ::close(abort);
  CvkCiSetAbortEvent(handle, kNoEvent);
  CvkCiClose(handle);
}

TEST_F(NativeDriverInterface, VanishedPeerBreaksThenInvalidatesTheDevice) {
  DrellPeer peer(socket_);
  CI_HANDLE handle = create();
  ASSERT_NE(handle, nullptr);
  static int closes = 0;
  closes = 0;
  DevIoSetCloseCallback(
      handle, [](HDEVIO, void*) { ++closes; }, nullptr);
  peer.DisconnectAll();
  uint8_t buffer[64];
  uint32_t read = 0;
  EXPECT_EQ(DevIoReadWithTimeout(handle, buffer, sizeof(buffer), &read, kDevIoInfinite), 109);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(DevIoWasClosed(handle), 1u);
  EXPECT_EQ(DevIoReadWithTimeout(handle, buffer, sizeof(buffer), &read, 0), 1006);
  uint32_t status = 0;
  CvkCiSend(handle, "12345678", 8, &status, 0);
  EXPECT_EQ(status, 25u);
  EXPECT_EQ(DevIoReopen(handle), 0);
  EXPECT_EQ(DevIoWasClosed(handle), 0u);
  CvkCiClose(handle);  // no close callback on close
  EXPECT_EQ(closes, 1);
}

TEST_F(NativeDriverInterface, InitCountNeverGoesNegative) {
  CvkCiTerminate();
  CvkCiTerminate();  // one more than initialised
  CvkCiInitialize(0);
  DrellPeer peer(socket_);
  CI_HANDLE handle = create();
  EXPECT_NE(handle, nullptr);
  CvkCiClose(handle);
}

}  // namespace
