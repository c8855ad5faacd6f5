#include <cstdlib>
#include <cstring>
#include <vector>

#include "drell/security.hpp"
#include "drell_peer.hpp"
#include "settings/native_settings.hpp"
#include "support/fake_timing.hpp"
#include "support/native_support.hpp"

#include <gtest/gtest.h>

namespace {

using drell_sim::Bytes;
using drell_sim::DrellPeer;

// A status reply: controller type 6, the given generation and security state, firmware 1.40.
Bytes statusReply(const Bytes& request, uint8_t generation, uint8_t securityState,
                  uint32_t status = 0) {
  Bytes reply(100, 0);
  std::memcpy(reply.data(), request.data(), 8);
  uint16_t length = 100;
  std::memcpy(reply.data(), &length, 2);
  std::memcpy(reply.data() + 8, &status, 4);
  reply[16] = 40;
  reply[17] = 1;
  reply[68] = 6;
  reply[71] = generation;
  reply[72] = securityState;
  return reply;
}

// The controller status is process-wide, so one test walks through its states in order.
TEST(NativeSecurityQueries, StatusDrivesSupportAndCredentials) {
  native_testing::TempFolder folder;
  std::string socket = folder.file("drell.sock");
  ::setenv(morva::settings::kDrellSocketVariable, socket.c_str(), 1);
  native_testing::FakeTiming fake;
  DrellSetTiming(fake.timing());
  ASSERT_EQ(DrellInitialize(0), 0);
  EXPECT_FALSE(IsDrellDisableSecurity());

  // No controller: the generation stays unknown.
  EXPECT_EQ(DrellIsSecuritySupported(), -1);
  EXPECT_EQ(DrellIsSecurityRequired(), -1);
  EXPECT_EQ(DrellGetSecuritySupport(), 0);

  {
    DrellPeer peer(socket);
    peer.SetPacketHandler(
        [](const Bytes& request) { return std::vector<Bytes>{statusReply(request, 5, 4, 1)}; });
    EXPECT_EQ(DRELLSEC::UpdateStatus(), DRELLERR_CommandFailed);  // failure status in the reply
    peer.SetPacketHandler(
        [](const Bytes& request) { return std::vector<Bytes>{statusReply(request, 5, 4)}; });
    EXPECT_EQ(DrellIsSecuritySupported(), 1);
    EXPECT_EQ(DrellIsSecurityRequired(), 1);
    EXPECT_EQ(DrellGetSecuritySupport(), 3);
    DrellControllerStatus status = DrellGetControllerStatus();
    EXPECT_EQ(status.generation, 5u);
    EXPECT_EQ(status.firmwareVersion, 0x05012800u);
    EXPECT_EQ(status.securityState, 4u);
    Bytes sent = peer.Received().back();
    EXPECT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[4], 2);  // command 2
    EXPECT_EQ(sent[2], 0x01);
    EXPECT_EQ(sent[3], 0xFF);  // sequence 0xFF01

    peer.SetPacketHandler(
        [](const Bytes& request) { return std::vector<Bytes>{statusReply(request, 5, 3)}; });
    EXPECT_EQ(DrellIsSecurityRequired(), 0);
    EXPECT_EQ(DrellGetSecuritySupport(), 2);
  }

  EXPECT_FALSE(DrellHasCredentials());
  EXPECT_EQ(DrellUseCredentials(nullptr), DRELLERR_InvalidParameter);
  QXSRV_CREDENTIALS credentials;
  credentials.type = DRELL_CredentialType_UserAndPassword;
  credentials.fields.first = const_cast<char*>("admin");
  credentials.fields.second = const_cast<char*>("pw");
  EXPECT_EQ(DrellUseCredentials(&credentials), 0);
  EXPECT_TRUE(DrellHasCredentials());
  QXSRV_CREDENTIALS invalid;
  invalid.type = 12;
  EXPECT_EQ(DrellUseCredentials(&invalid), DRELLERR_InvalidParameter);
  EXPECT_FALSE(DrellHasCredentials());

  DrellDisableSecurity();
  EXPECT_EQ(DrellIsSecuritySupported(), 0);
  EXPECT_EQ(DrellGetSecuritySupport(), 1);
  EXPECT_TRUE(DrellHasCredentials());
  DrellEnableSecurity();

  DrellTerminate();
  DrellSetTiming(DrellDefaultTiming());
  ::unsetenv(morva::settings::kDrellSocketVariable);
}

}  // namespace
