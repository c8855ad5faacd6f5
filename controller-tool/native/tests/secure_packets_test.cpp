#include <cstring>
#include <vector>

#include "drell/channel.hpp"
#include "drell/secure_packets.hpp"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes packet(uint16_t length, uint16_t command, uint8_t plainOnly = 0) {
  Bytes out(length, 0);
  DRELLHDR header{length, 0x1234, command, plainOnly, 0};
  std::memcpy(out.data(), &header, sizeof(header));
  for (size_t i = 8; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 13);
  return out;
}

uint16_t lengthOf(const uint8_t* p) {
  uint16_t value = 0;
  std::memcpy(&value, p, 2);
  return value & 0x3FFF;
}

uint32_t counterOf(const uint8_t* iv) {
  uint32_t value = 0;
  std::memcpy(&value, iv + 8, 4);
  return value;
}

class NativeSecurePackets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qxsrv::crypto::Initialize(), 0);
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(0x40 + i);
    host_.key.SetKeyBytes(key);
    peer_.key.SetKeyBytes(key);
    for (int i = 0; i < 12; ++i) host_.sendIv[i] = peer_.recvIv[i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 32; ++i) host_.sessionKey[i] = static_cast<uint8_t>(0xA0 + i);
  }
  DRELLSEC_CONTEXT host_;
  DRELLSEC_CONTEXT peer_;
  uint8_t wire_[4096];
  uint8_t scratch_[4096];
};

TEST(NativeSecureRules, WhichPacketsTravelEncrypted) {
  struct Case {
    uint16_t command;
    uint8_t plainOnly;
    bool encrypted;
  } cases[] = {{2, 0, false},      {320, 0, false},  {321, 0, false}, {4095, 0, false},
               {0x8002, 0, false}, {120, 0, true},   {292, 0, true},  {330, 0, true},
               {120, 1, false},    {0x8078, 0, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(DrellSec_ShouldEncryptPacket(packet(8, c.command, c.plainOnly).data()), c.encrypted)
        << c.command;
  }
}

TEST_F(NativeSecurePackets, EncryptedFormRoundTrips) {
  Bytes plain = packet(4048, 120);
  uint32_t length = 0;
  ASSERT_EQ(DrellSec_PrepareSendPacket(host_, plain.data(), 4048, wire_, &length), 0);
  EXPECT_EQ(length, 4096u);
  EXPECT_EQ(lengthOf(wire_), 4096);
  EXPECT_EQ(wire_[7] & 1, 1);
  EXPECT_EQ(std::memcmp(wire_ + 2, plain.data() + 2, 4), 0);  // sequence and command stay readable
  EXPECT_NE(std::memcmp(wire_ + 8, plain.data() + 8, 64), 0);
  EXPECT_EQ(counterOf(host_.sendIv), counterOf(peer_.recvIv) + 1);

  Bytes out(4096);
  uint32_t got = static_cast<uint32_t>(out.size());
  ASSERT_EQ(DrellSec_ProcessRecvPacket(peer_, wire_, length, scratch_, out.data(), &got), 0);
  EXPECT_EQ(got, 4080u);  // the plain packet and the session key
  EXPECT_EQ(lengthOf(out.data()), 4080);
  EXPECT_EQ(std::memcmp(out.data() + 8, plain.data() + 8, 4040), 0);
  EXPECT_EQ(std::memcmp(out.data() + 4048, host_.sessionKey, 32), 0);

  Bytes tooLarge = packet(4049, 120);
  length = 99;
  EXPECT_EQ(DrellSec_PrepareSendPacket(host_, tooLarge.data(), 4049, wire_, &length),
            DRELLERR_InvalidSize);
  EXPECT_EQ(length, 0u);
}

TEST_F(NativeSecurePackets, TagFailureStillAdvancesTheReceiveIv) {
  Bytes plain = packet(40, 292);
  uint32_t first = 0;
  ASSERT_EQ(DrellSec_PrepareSendPacket(host_, plain.data(), 40, wire_, &first), 0);
  Bytes damaged(wire_, wire_ + first);
  damaged[first - 1] ^= 0x01;
  uint32_t before = counterOf(peer_.recvIv);
  Bytes out(4096);
  uint32_t got = static_cast<uint32_t>(out.size());
  EXPECT_EQ(DrellSec_ProcessRecvPacket(peer_, damaged.data(), first, scratch_, out.data(), &got),
            DRELLERR_AccessDenied);
  EXPECT_EQ(counterOf(peer_.recvIv), before + 1);
  uint32_t second = 0;
  ASSERT_EQ(DrellSec_PrepareSendPacket(host_, plain.data(), 40, wire_, &second), 0);
  got = static_cast<uint32_t>(out.size());
  EXPECT_EQ(DrellSec_ProcessRecvPacket(peer_, wire_, second, scratch_, out.data(), &got), 0);

  // A short caller buffer gets the first bytes through the scratch buffer.
  ASSERT_EQ(DrellSec_PrepareSendPacket(host_, plain.data(), 40, wire_, &second), 0);
  uint8_t small[20];
  got = sizeof(small);
  EXPECT_EQ(DrellSec_ProcessRecvPacket(peer_, wire_, second, scratch_, small, &got), 0);
  EXPECT_EQ(got, 20u);
  EXPECT_EQ(std::memcmp(small + 8, plain.data() + 8, 12), 0);
}

TEST_F(NativeSecurePackets, HostileLengthsAndPlainCopies) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t received;
  } cases[] = {
      {"header longer than received", packet(100, 120), 60},
      {"header shorter than a tag", packet(20, 120), 20},
  };
  for (auto& c : cases) {
    Bytes out(4096);
    uint32_t got = static_cast<uint32_t>(out.size());
    EXPECT_EQ(
        DrellSec_ProcessRecvPacket(peer_, c.bytes.data(), c.received, scratch_, out.data(), &got),
        DRELLERR_InvalidData)
        << c.name;
  }
  Bytes ping = packet(16, 4095);
  uint8_t out[10];
  uint32_t got = sizeof(out);
  EXPECT_EQ(DrellSec_ProcessRecvPacket(peer_, ping.data(), 16, scratch_, out, &got), 0);
  EXPECT_EQ(got, 10u);

  uint8_t iv[16] = {};
  std::memset(iv + 8, 0xFF, 4);
  DrellSec_IncrementIv(iv);
  EXPECT_EQ(counterOf(iv), 0u);
  EXPECT_EQ(iv[7], 0);
}

TEST_F(NativeSecurePackets, SessionKeyAndStatusReplies) {
  uint8_t key[32];
  uint32_t length = 31;
  EXPECT_EQ(DrellSec_GetSessionKey(host_, key, &length), DRELLERR_BufferTooSmall);
  length = 32;
  EXPECT_EQ(DrellSec_GetSessionKey(peer_, key, &length), DRELLERR_NotSupported);
  EXPECT_EQ(DrellSec_GetSessionKey(host_, key, &length), 0);
  EXPECT_EQ(std::memcmp(key, host_.sessionKey, 32), 0);

  struct Case {
    uint8_t type, byte71, byte72, major, minor;
    uint32_t generation, securityState;
    bool suiteBRefused;
  } cases[] = {
      {3, 0, 9, 2, 10, 1, 3, false}, {4, 0, 9, 2, 10, 2, 3, false}, {5, 0, 9, 2, 10, 3, 3, false},
      {6, 0, 9, 2, 10, 3, 3, false}, {6, 5, 6, 1, 39, 5, 6, true},  {6, 5, 6, 1, 40, 5, 6, false},
      {6, 5, 5, 1, 39, 5, 5, false}, {7, 6, 4, 3, 0, 6, 4, false},
  };
  for (const auto& c : cases) {
    uint8_t reply[100] = {};
    reply[16] = c.minor;
    reply[17] = c.major;
    reply[68] = c.type;
    reply[71] = c.byte71;
    reply[72] = c.byte72;
    DrellControllerStatus status;
    ASSERT_TRUE(DrellSec_ParseStatusReply(reply, sizeof(reply), status));
    EXPECT_EQ(status.generation, c.generation) << int(c.type);
    EXPECT_EQ(status.securityState, c.securityState) << int(c.type);
    EXPECT_EQ(DrellSec_SuiteBNeedsNewerFirmware(status), c.suiteBRefused)
        << int(c.major) << "." << int(c.minor);
  }
  uint8_t shortReply[72] = {};
  DrellControllerStatus status;
  EXPECT_FALSE(DrellSec_ParseStatusReply(shortReply, sizeof(shortReply), status));
}

}  // namespace
