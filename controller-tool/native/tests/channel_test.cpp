#include <cstdlib>
#include <cstring>
#include <vector>

#include "drell/channel.hpp"
#include "drell/devio.hpp"
#include "drell/security.hpp"
#include "drell_peer.hpp"
#include "settings/native_settings.hpp"
#include "support/fake_timing.hpp"
#include "support/native_support.hpp"

#include <gtest/gtest.h>

namespace {

using drell_sim::Bytes;
using drell_sim::DrellPeer;

Bytes packet(uint16_t length, uint16_t sequence, uint16_t command, size_t actualSize = 0) {
  Bytes out(actualSize != 0 ? actualSize : length, 0);
  DRELLHDR header{length, sequence, command, 0, 0};
  std::memcpy(out.data(), &header, std::min(out.size(), sizeof(header)));
  return out;
}

uint16_t sequenceOf(const Bytes& p) {
  uint16_t value = 0;
  std::memcpy(&value, p.data() + 2, 2);
  return value;
}

class NativeChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = folder_.file("drell.sock");
    ::setenv(morva::settings::kDrellSocketVariable, socket_.c_str(), 1);
    DrellSetTiming(fake_.timing());
    ASSERT_EQ(DrellInitialize(0), 0);
    // These cases are about the plain channel; the secure channel has its own tests.
    DrellDisableSecurity();
  }
  void TearDown() override {
    DrellEnableSecurity();
    DrellTerminate();
    DrellSetTiming(DrellDefaultTiming());
    ::unsetenv(morva::settings::kDrellSocketVariable);
  }
  HCHANNEL create() {
    HCHANNEL channel = nullptr;
    EXPECT_EQ(DrellCreateSpecial(&channel, 0), 0);
    return channel;
  }
  int32_t exchange(HCHANNEL channel, Bytes request, size_t responseSize = 64,
                   int32_t timeoutMs = 5000) {
    response_.assign(responseSize, 0);
    return DrellPacketExchangeSpecifyTimeout(channel, request.data(), response_.data(),
                                             static_cast<uint32_t>(response_.size()), timeoutMs);
  }

  native_testing::TempFolder folder_;
  std::string socket_;
  native_testing::FakeTiming fake_;
  Bytes response_;
};

TEST_F(NativeChannel, ExchangesCheckLengthsAndSequences) {
  DrellPeer peer(socket_);
  HCHANNEL channel = create();
  ASSERT_EQ(DrellNeedsReset(channel), 1);  // no driver channel until the first use
  EXPECT_EQ(exchange(channel, packet(16, 0x1234, 7)), 0);
  EXPECT_EQ(sequenceOf(response_), 0x1234);
  EXPECT_EQ(DrellNeedsReset(channel), 0);
  EXPECT_GE(DrellGetChannelNumber(channel), 0);

  size_t before = peer.Received().size();
  EXPECT_EQ(exchange(channel, packet(4097 & 0x3FFF, 1, 7, 4097), 4096), DRELLERR_InvalidSize);
  EXPECT_EQ(peer.Received().size(), before);
  EXPECT_EQ(exchange(channel, packet(4096, 2, 7), 4096), 0);
  EXPECT_EQ(exchange(channel, packet(7, 3, 7, 8)), DRELLERR_InvalidSize);

  struct Case {
    const char* name;
    std::vector<Bytes> replies;
    size_t responseSize;
    int32_t rc;
  } cases[] = {
      {"one mismatch then the answer", {packet(16, 0x99, 7), packet(16, 0x42, 7)}, 64, 0},
      {"three mismatches",
       {packet(16, 1, 7), packet(16, 2, 7), packet(16, 3, 7)},
       64,
       DRELLERR_InvalidData},
      {"short error reply", {packet(11, 0x42, 0xFFFF)}, 64, DRELLERR_CommandFailed},
      {"access denied",
       {[] {
         Bytes p = packet(12, 0x42, 0xFFFF);
         uint32_t code = kDrellAccessDeniedCode;
         std::memcpy(p.data() + 8, &code, 4);
         return p;
       }()},
       64,
       DRELLERR_AccessDenied},
      {"other error code", {packet(12, 0x42, 0xFFFF)}, 64, DRELLERR_CommandFailed},
      {"larger than the buffer", {packet(100, 0x42, 7)}, 64, DRELLERR_BufferTooSmall},
      {"incomplete", {packet(32, 0x42, 7, 20)}, 64, DRELLERR_InvalidData},
      {"runt", {Bytes{7, 0, 0x42, 0, 7, 0, 0}}, 64, DRELLERR_InvalidData},
  };
  for (const auto& c : cases) {
    std::vector<Bytes> replies = c.replies;
    peer.SetPacketHandler([replies](const Bytes&) { return replies; });
    EXPECT_EQ(exchange(channel, packet(16, 0x42, 7), c.responseSize), c.rc) << c.name;
    // Drop what a case left unread before the next one.
    peer.SetPacketHandler([](const Bytes& request) { return std::vector<Bytes>{request}; });
    EXPECT_EQ(DrellResetSpecial(channel, 1), 0) << c.name;
  }
  EXPECT_EQ(DrellClose(channel), 0);
  EXPECT_EQ(DrellClose(channel), DRELLERR_InvalidParameter);
}

TEST_F(NativeChannel, ReceiveLimitIsInWholeSeconds) {
  DrellPeer peer(socket_);
  peer.SetPacketHandler([](const Bytes&) { return std::vector<Bytes>{}; });  // never answers
  fake_.readSliceMs = 1;
  DrellSetTiming(fake_.timing());
  HCHANNEL channel = create();
  struct Case {
    int32_t timeoutMs;
    uint64_t reads;
  } cases[] = {{1, 1}, {1000, 1}, {1001, 2}, {3000, 3}};
  ASSERT_EQ(DrellResetSpecial(channel, 1), 0);
  for (const auto& c : cases) {
    uint64_t before = fake_.clockReads;
    EXPECT_EQ(exchange(channel, packet(16, 5, 7), 64, c.timeoutMs), DRELLERR_NoData);
    // One clock read at the start, then one after every driver read.
    EXPECT_EQ(fake_.clockReads - before - 1, c.reads) << c.timeoutMs;
  }
}

TEST_F(NativeChannel, BusyDeviceIsReadAgainAfterAPause) {
  DrellPeer peer(socket_);
  HCHANNEL channel = create();
  ASSERT_EQ(DrellResetSpecial(channel, 1), 0);
  peer.SetBusyReadsBeforeReply(2);
  uint64_t slept = fake_.sleptMs;
  EXPECT_EQ(exchange(channel, packet(16, 4, 7), 64, 10000), 0);
  EXPECT_EQ(fake_.sleptMs - slept, 2000u);  // two busy reads, 1000 ms each
  EXPECT_EQ(DrellNeedsReset(channel), 1);   // a busy status marks the channel
}

TEST_F(NativeChannel, BusyWriteIsSentAgainUpToTenTimes) {
  DrellPeer peer(socket_);
  HCHANNEL channel = create();
  struct Case {
    uint32_t busyWrites;
    int32_t rc;
    uint64_t pauses;
  } cases[] = {{0, 0, 0}, {1, 0, 1}, {10, 0, 10}, {11, DRELLERR_Busy, 10}, {12, DRELLERR_Busy, 10}};
  for (const auto& c : cases) {
    ASSERT_EQ(DrellResetSpecial(channel, 1), 0);
    size_t received = peer.Received().size();
    uint64_t sleeps = fake_.sleeps;
    uint64_t slept = fake_.sleptMs;
    DevIoSocketFailWrites(c.busyWrites, 170);
    EXPECT_EQ(exchange(channel, packet(16, 6, 7)), c.rc) << c.busyWrites;
    DevIoSocketFailWrites(0, 0);
    EXPECT_EQ(fake_.sleeps - sleeps, c.pauses) << c.busyWrites;
    EXPECT_EQ(fake_.sleptMs - slept, c.pauses * 50) << c.busyWrites;
    EXPECT_EQ(peer.Received().size() - received, c.rc == 0 ? 1u : 0u) << c.busyWrites;
    EXPECT_EQ(DrellNeedsReset(channel), c.rc == 0 ? 0 : 1) << c.busyWrites;
  }
}

TEST_F(NativeChannel, BrokenChannelNeedsAResetUnlessAutoReset) {
  DrellPeer peer(socket_);
  HCHANNEL channel = create();
  ASSERT_EQ(exchange(channel, packet(16, 9, 7)), 0);
  peer.DisconnectAll();
  EXPECT_EQ(exchange(channel, packet(16, 9, 7)), DRELLERR_BrokenPipe);
  EXPECT_EQ(DrellNeedsReset(channel), 1);
  EXPECT_EQ(exchange(channel, packet(16, 9, 7)), DRELLERR_BrokenPipe);  // refused without trying
  EXPECT_EQ(DrellResetSpecial(channel, 1), 0);
  EXPECT_EQ(exchange(channel, packet(16, 9, 7)), 0);

  ASSERT_EQ(DrellSetAutoReset(channel, 1), 0);
  peer.DisconnectAll();
  EXPECT_EQ(exchange(channel, packet(16, 10, 7)), 0);  // retried once through a fresh preparation
  EXPECT_EQ(DrellResetAndVerify(channel, 5), 0);       // the ping is answered
}

TEST_F(NativeChannel, CreationAndVerifyWithoutPeer) {
  HCHANNEL channel = create();
  uint64_t sleeps = fake_.sleeps;
  // No device: creation stops at the first attempt, and the reset is fatal at once.
  EXPECT_EQ(exchange(channel, packet(16, 1, 7)), 2);
  EXPECT_EQ(DrellResetAndVerify(channel, 0), 2);
  EXPECT_EQ(fake_.sleeps, sleeps);
}

int failingCallback(HCHANNEL, void*) { return 1; }
int resettingCallback(HCHANNEL channel, void* result) {
  *static_cast<int32_t*>(result) = DrellResetSpecial(channel, 1);
  return 0;
}

TEST_F(NativeChannel, InitCallbackRulesAndModuleChecks) {
  DrellPeer peer(socket_);
  HCHANNEL channel = create();
  int32_t fromCallback = 0;
  ASSERT_EQ(DrellSetInitCallback(channel, resettingCallback, &fromCallback), 0);
  EXPECT_EQ(exchange(channel, packet(16, 2, 7)), 0);
  EXPECT_EQ(fromCallback, DRELLERR_InvalidParameter);
  ASSERT_EQ(DrellSetInitCallback(channel, failingCallback, nullptr), 0);
  EXPECT_EQ(DrellResetSpecial(channel, 1), DRELLERR_BrokenPipe);
  EXPECT_EQ(DrellNeedsReset(channel), 1);

  uint32_t value = 0;
  EXPECT_EQ(DrellSetRecvTimeout(channel, -1), DRELLERR_InvalidParameter);
  EXPECT_EQ(DrellSetDefaultRecvTimeout(0), DRELLERR_InvalidParameter);
  EXPECT_EQ(DrellSetRecvTimeout(channel, 0), 0);
  EXPECT_EQ(DrellGetRecvTimeout(channel, &value), 0);
  EXPECT_EQ(value, 60000u);
  uint8_t key[32];
  uint32_t length = sizeof(key);
  EXPECT_EQ(DrellGetSessionKey(channel, key, &length), DRELLERR_NotSupported);  // plain channel
  EXPECT_EQ(DrellPacketExchange(nullptr, key, key, 32), DRELLERR_InvalidParameter);

  DrellTerminate();
  EXPECT_EQ(DrellNeedsReset(channel), DRELLERR_NotReady);
  HCHANNEL none = nullptr;
  EXPECT_EQ(DrellCreateSpecial(&none, 0), DRELLERR_NotReady);
  DrellInitialize(0);
}

TEST(NativeChannelSequence, WrapperSkipsZeroAndFFFF) {
  for (uint32_t i = 0; i < 0x20000; ++i) {
    uint16_t n = DRELL::NextSequenceNumber();
    ASSERT_NE(n, 0);
    ASSERT_NE(n, 0xFFFF);
  }
  Bytes p = packet(12, 0, 0);
  std::memset(p.data() + 8, 0xAB, 4);
  DRELL::PACKET::ClearPayload(p.data());
  EXPECT_EQ(p, packet(12, 0, 0));
}

}  // namespace
