// The channel's datagrams byte for byte, written out here rather than built from the frame
// definitions both the device layer and the simulated peer share, so a framing mistake in those
// definitions fails here instead of being mirrored by the peer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "drell/devio.hpp"
#include "drell_peer.hpp"
#include "settings/native_settings.hpp"
#include "support/native_support.hpp"

#include <gtest/gtest.h>

namespace {

using native_testing::Bytes;
using native_testing::fromHex;
using native_testing::hex;

constexpr int kBoundMs = 10000;  // only keeps a broken peer from hanging the test

// A datagram socket with a receive time-out, so a missing frame fails the test.
int withTimeout(int fd) {
  timeval bound{kBoundMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  return fd;
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Bytes receive(int fd) {
  Bytes frame(8192);
  ssize_t n = ::recv(fd, frame.data(), frame.size(), 0);
  frame.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return frame;
}

void sendHex(int fd, const std::string& text) {
  Bytes frame = fromHex(text);
  ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size()));
}

std::string zeros(size_t count) { return std::string(2 * count, '0'); }

class DevIoGoldenFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = folder_.file("drell.sock");
    ::setenv(morva::settings::kDrellSocketVariable, socket_.c_str(), 1);
    DevIoInitialize();
  }
  void TearDown() override {
    DevIoTerminate();
    ::unsetenv(morva::settings::kDrellSocketVariable);
  }

  native_testing::TempFolder folder_;
  std::string socket_;
};

// The host's side: what the device layer writes, and how it reads what a raw peer sends.
TEST_F(DevIoGoldenFrames, DeviceLayerWritesAndReadsTheseBytes) {
  int listener = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  sockaddr_un address = addressOf(socket_);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  std::vector<std::string> seen;
  std::thread peer([&] {
    int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) return;
    withTimeout(connection);
    seen.push_back(hex(receive(connection)));  // the packet
    seen.push_back(hex(receive(connection)));  // the status control
    // Control reply: kind 2, code, host error 0, then 28 bytes of status with channel 5.
    sendHex(connection, "02000000"
                        "04322200"
                        "00000000"
                        "00000000"
                        "05000000" +
                            zeros(20));
    seen.push_back(hex(receive(connection)));  // the priority control
    // A reply with host error 31 to it.
    sendHex(connection, "02000000"
                        "08322200"
                        "1f000000");
    // Read status: kind 3, host error 170; then a packet: kind 0 and its bytes.
    sendHex(connection, "03000000"
                        "aa000000");
    sendHex(connection, "00000000"
                        "c0ffee");
    ::close(connection);
  });

  HDEVIO device = nullptr;
  ASSERT_EQ(DevIoOpen(kDrellInterfaceClass, 0, &device), 0);
  const uint8_t packet[] = {0xde, 0xad, 0xbe, 0xef, 0x01};
  uint32_t written = 0;
  EXPECT_EQ(DevIoWriteWithTimeout(device, packet, sizeof packet, &written, kBoundMs), 0);
  EXPECT_EQ(written, sizeof packet);

  uint8_t status[28] = {};
  uint32_t returned = 0;
  EXPECT_EQ(DevIoControlWithTimeout(device, 0x223204, nullptr, 0, status, sizeof status, &returned,
                                    kBoundMs),
            0);
  EXPECT_EQ(returned, 28u);
  EXPECT_EQ(status[4], 5);

  const uint8_t priority[] = {7, 0, 0, 0};
  EXPECT_EQ(DevIoControlWithTimeout(device, 0x223208, priority, sizeof priority, nullptr, 0,
                                    &returned, kBoundMs),
            31);

  uint8_t buffer[16] = {};
  uint32_t read = 0;
  EXPECT_EQ(DevIoReadWithTimeout(device, buffer, sizeof buffer, &read, kBoundMs), 170);
  EXPECT_EQ(DevIoReadWithTimeout(device, buffer, sizeof buffer, &read, kBoundMs), 0);
  EXPECT_EQ(hex(Bytes(buffer, buffer + read)), "c0ffee");
  DevIoClose(device);
  peer.join();
  ::close(listener);

  EXPECT_EQ(seen, (std::vector<std::string>{"00000000"
                                            "deadbeef01",
                                            "01000000"
                                            "04322200",
                                            "01000000"
                                            "08322200"
                                            "07000000"}));
}

// The simulated peer's side: literal host frames in, literal replies out.
TEST_F(DevIoGoldenFrames, SimulatedPeerAnswersTheseBytes) {
  drell_sim::DrellPeer peer(socket_);
  peer.SetChannelNumber(5);
  int fd = withTimeout(::socket(AF_UNIX, SOCK_SEQPACKET, 0));
  sockaddr_un address = addressOf(socket_);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* name;
    std::string request;
    std::vector<std::string> replies;
  } cases[] = {
      {"set priority",
       "01000000"
       "08322200"
       "07000000",
       {"02000000"
        "08322200"
        "00000000"}},
      {"set buffers",
       "01000000"
       "0c322200"
       "02000000"
       "00100000"
       "03000000"
       "00100000",
       {"02000000"
        "0c322200"
        "00000000"}},
      {"status",
       "01000000"
       "04322200",
       {"02000000"
        "04322200"
        "00000000"
        "00000000"
        "05000000" +
        zeros(20)}},
      {"create channel",
       "01000000"
       "10322200",
       {"02000000"
        "10322200"
        "00000000"}},
      {"reset channel",
       "01000000"
       "14322200",
       {"02000000"
        "14322200"
        "00000000"}},
      {"unknown control",
       "01000000"
       "99999900",
       {"02000000"
        "99999900"
        "01000000"}},
      {"packet, echoed",
       "00000000"
       "0102030405",
       {"00000000"
        "0102030405"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sendHex(fd, c.request);
    for (const std::string& expected : c.replies) EXPECT_EQ(hex(receive(fd)), expected);
  }
  EXPECT_EQ(peer.Priority(), 7u);
  EXPECT_EQ(peer.Buffers(), (std::vector<uint32_t>{2, 4096, 3, 4096}));

  // The driver's version: four u32 numbers, then its name from offset 32 of 160 bytes.
  sendHex(fd, "01000000"
              "00322200");
  std::string name =
      hex(Bytes(std::begin("Simulated channel driver"), std::end("Simulated channel driver") - 1));
  EXPECT_EQ(hex(receive(fd)), "02000000"
                              "00322200"
                              "00000000"
                              "01000000"
                              "02000000"
                              "03000000"
                              "04000000" +
                                  zeros(16) + name + zeros(160 - 32 - 24));

  // A busy device: read statuses with host error 170 before the packet's answer.
  peer.SetBusyReadsBeforeReply(2);
  sendHex(fd, "00000000"
              "ff");
  EXPECT_EQ(hex(receive(fd)), "03000000"
                              "aa000000");
  EXPECT_EQ(hex(receive(fd)), "03000000"
                              "aa000000");
  EXPECT_EQ(hex(receive(fd)), "00000000"
                              "ff");

  // Failed controls carry the host error in the reply's third word.
  peer.FailControl(0x223210, 1167);
  sendHex(fd, "01000000"
              "10322200");
  EXPECT_EQ(hex(receive(fd)), "02000000"
                              "10322200"
                              "8f040000");
  ::close(fd);
}

}  // namespace
