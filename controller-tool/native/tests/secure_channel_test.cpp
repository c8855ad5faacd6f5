#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drell/security.hpp"
#include "drell_peer.hpp"
#include "secure_peer.hpp"
#include "settings/native_settings.hpp"
#include "support/fake_timing.hpp"
#include "support/native_support.hpp"

#include <gtest/gtest.h>

namespace {

using drell_sim::Bytes;
using drell_sim::DrellPeer;
using drell_sim::SecurePeer;

Bytes packet(uint16_t length, uint16_t command, uint8_t fill = 0x5A) {
  Bytes out(length, fill);
  DRELLHDR header{length, 0x0102, command, 0, 0};
  std::memcpy(out.data(), &header, sizeof(header));
  return out;
}

uint16_t lengthOf(const Bytes& p) {
  uint16_t value = 0;
  std::memcpy(&value, p.data(), 2);
  return value & 0x3FFF;
}

uint16_t commandOf(const Bytes& p) {
  uint16_t value = 0;
  std::memcpy(&value, p.data() + 4, 2);
  return value;
}

class NativeSecureChannel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new native_testing::TempFolder();
    ASSERT_TRUE(native_testing::openssl(*keys_, {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                 "ec_paramgen_curve:P-384", "-nodes", "-keyout",
                                                 "ctl.key", "-out", "ctl.pem", "-subj",
                                                 "/CN=controller", "-days", "2"}));
    ASSERT_TRUE(native_testing::openssl(*keys_, {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                 "ec_paramgen_curve:P-384", "-nodes", "-keyout",
                                                 "user.key", "-out", "user.pem", "-subj",
                                                 "/CN=operator", "-days", "2"}));
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }

  void SetUp() override {
    socket_ = folder_.file("drell.sock");
    ::setenv(morva::settings::kDrellSocketVariable, socket_.c_str(), 1);
    DrellSetTiming(fake_.timing());
    ASSERT_EQ(DrellInitialize(0), 0);
    peer_ = std::make_unique<DrellPeer>(socket_);
    secure_ = std::make_unique<SecurePeer>(keys_->file("ctl.pem"), keys_->file("ctl.key"));
    secure_->Attach(*peer_);
    usePassword("admin", "secret");
  }
  void TearDown() override {
    QXSRV_CREDENTIALS none;
    DrellUseCredentials(&none);
    DrellTerminate();
    peer_.reset();
    DrellSetTiming(DrellDefaultTiming());
    ::unsetenv(morva::settings::kDrellSocketVariable);
  }

  void usePassword(const char* user, const char* password) {
    QXSRV_CREDENTIALS credentials;
    credentials.type = DRELL_CredentialType_UserAndPassword;
    credentials.fields.first = const_cast<char*>(user);
    credentials.fields.second = const_cast<char*>(password);
    ASSERT_EQ(DrellUseCredentials(&credentials), 0);
  }

  HCHANNEL create() {
    HCHANNEL channel = nullptr;
    EXPECT_EQ(DrellCreateSpecial(&channel, 0), 0);
    return channel;
  }

  int32_t exchange(HCHANNEL channel, Bytes request, size_t responseSize = 4096) {
    response_.assign(responseSize, 0);
    return DrellPacketExchangeSpecifyTimeout(channel, request.data(), response_.data(),
                                             static_cast<uint32_t>(response_.size()), 5000);
  }

  static native_testing::TempFolder* keys_;
  native_testing::TempFolder folder_;
  std::string socket_;
  native_testing::FakeTiming fake_;
  std::unique_ptr<DrellPeer> peer_;
  std::unique_ptr<SecurePeer> secure_;
  Bytes response_;
};

native_testing::TempFolder* NativeSecureChannel::keys_ = nullptr;

TEST_F(NativeSecureChannel, PasswordSessionEncryptsRoundTripsAndLogsOut) {
  HCHANNEL channel = create();
  Bytes request = packet(4048, 7);
  ASSERT_EQ(exchange(channel, request), 0);
  EXPECT_EQ(lengthOf(response_), 4048);
  EXPECT_EQ(Bytes(response_.begin() + 8, response_.begin() + 4048),
            Bytes(request.begin() + 8, request.end()));
  EXPECT_EQ(secure_->Logins(), 1u);

  // On the wire: the largest plain packet becomes a full 4096-byte sealed one.
  Bytes sent = peer_->Received().back();
  EXPECT_EQ(sent.size(), 4096u);
  EXPECT_EQ(lengthOf(sent), 4096);
  EXPECT_EQ(sent[7] & 1, 1);
  EXPECT_NE(Bytes(sent.begin() + 8, sent.begin() + 64),
            Bytes(request.begin() + 8, request.begin() + 64));
  EXPECT_EQ(exchange(channel, packet(4049, 7)), DRELLERR_InvalidSize);

  // The ping stays plain on a secured channel.
  ASSERT_EQ(DrellPing(channel), 0);
  EXPECT_EQ(peer_->Received().back().size(), 16u);
  EXPECT_EQ(peer_->Received().back()[7], 0);

  uint8_t key[32] = {};
  uint32_t length = 31;
  EXPECT_EQ(DrellGetSessionKey(channel, key, &length), DRELLERR_BufferTooSmall);
  length = 32;
  ASSERT_EQ(DrellGetSessionKey(channel, key, &length), 0);
  EXPECT_EQ(length, 32u);
  EXPECT_NE(key[0], 0);

  // The credential check runs on its own channel and travels encrypted with the
  // session key.
  uint32_t privileges = 0;
  ASSERT_EQ(DrellGetUserPrivileges(&privileges), 0);
  EXPECT_EQ(privileges, 0x1Fu);
  EXPECT_EQ(DrellVerifyCredentials(), 0);
  EXPECT_EQ(secure_->Logouts(), 1u);  // the check's channel closed
  EXPECT_EQ(secure_->LastUser(), "admin");

  ASSERT_EQ(DrellClose(channel), 0);
  EXPECT_EQ(secure_->Logouts(), 2u);
  Bytes logout = peer_->Received().back();
  EXPECT_EQ(commandOf(logout), 120);
  EXPECT_EQ(logout.size(), 268u + 48u);
}

TEST_F(NativeSecureChannel, CertificateLoginSignsTheAgreement) {
  std::string certificatePath = keys_->file("user.pem");
  std::string keyPath = keys_->file("user.key");
  std::wstring certificate(certificatePath.begin(), certificatePath.end());
  std::wstring key(keyPath.begin(), keyPath.end());
  QXSRV_CREDENTIALS credentials;
  credentials.type = DRELL_CredentialType_Certificate;
  credentials.fields.certificateFile = certificate.data();
  credentials.fields.privateKeyFile = key.data();
  ASSERT_EQ(DrellUseCredentials(&credentials), 0);
  EXPECT_EQ(DrellVerifyCredentials(), 0);
  EXPECT_EQ(secure_->CertificateLogins(), 1u);
  EXPECT_EQ(secure_->Logins(), 0u);
  uint32_t privileges = 0;
  ASSERT_EQ(DrellGetUserPrivileges(&privileges), 0);
  EXPECT_EQ(privileges, 0x7FFFFFFFu);
}

TEST_F(NativeSecureChannel, RefusedLoginsAndHandshakesMapToCodes) {
  usePassword("admin", "wrong");
  EXPECT_EQ(DrellVerifyCredentials(), DRELLERR_AccessDenied);
  HCHANNEL channel = create();
  EXPECT_EQ(exchange(channel, packet(64, 7)), DRELLERR_AccessDenied);
  EXPECT_EQ(DrellNeedsReset(channel), 1);
  usePassword("admin", "secret");

  struct Case {
    const char* name;
    SecurePeer::Settings settings;
    uint32_t credentialType;
    int32_t expected;
  };
  auto with = [](auto change) {
    SecurePeer::Settings s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"forged ECDH half", with([](auto& s) { s.corruptSignature = true; }), 5,
       DRELLERR_AccessDenied},
      {"agreement refused", with([](auto& s) { s.agreementStatus = 7; }), 5, DRELLERR_BrokenPipe},
      {"SuiteB on 1.39", with([](auto& s) { s.securityState = 6, s.firmwareMinor = 39; }), 5,
       DRELLERR_AccessDenied},
      {"SuiteB on 1.40", with([](auto& s) { s.securityState = 6; }), 5, 0},
      {"session token", SecurePeer::Settings{}, 9, DRELLERR_AccessDenied},
      {"no credentials", SecurePeer::Settings{}, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    secure_->Configure(c.settings);
    if (c.credentialType == 9) {
      QXSRV_CREDENTIALS token;
      token.type = DRELL_CredentialType_SessionToken;
      std::strcpy(token.token, "abc");
      token.tokenLength = 3;
      DrellUseCredentials(&token);
    } else if (c.credentialType == 1) {
      QXSRV_CREDENTIALS none;
      none.type = DRELL_CredentialType_None;
      DrellUseCredentials(&none);
    }
    EXPECT_EQ(DrellResetSpecial(channel, 1), c.expected);
    usePassword("admin", "secret");
  }
  DrellClose(channel);
}

TEST_F(NativeSecureChannel, WrongTagFailsOnceAndTheCountersStayInStep) {
  HCHANNEL channel = create();
  ASSERT_EQ(exchange(channel, packet(100, 7)), 0);
  SecurePeer::Settings settings;
  settings.corruptNextTag = true;
  secure_->Configure(settings);
  EXPECT_EQ(exchange(channel, packet(100, 7)), DRELLERR_AccessDenied);
  Bytes request = packet(200, 7, 0x33);
  ASSERT_EQ(exchange(channel, request), 0);
  EXPECT_EQ(lengthOf(response_), 200);
  EXPECT_EQ(Bytes(response_.begin() + 8, response_.begin() + 200),
            Bytes(request.begin() + 8, request.end()));
  DrellClose(channel);
}

TEST_F(NativeSecureChannel, OlderControllerRunsPlainWithoutLogin) {
  SecurePeer::Settings settings;
  settings.generation = 4;
  secure_->Configure(settings);
  HCHANNEL channel = create();
  Bytes request = packet(100, 7);
  ASSERT_EQ(exchange(channel, request), 0);
  EXPECT_EQ(peer_->Received().back(), request);
  EXPECT_EQ(secure_->Logins(), 0u);
  uint8_t key[32] = {};
  uint32_t length = 32;
  EXPECT_EQ(DrellGetSessionKey(channel, key, &length), DRELLERR_NotSupported);
  EXPECT_EQ(DrellVerifyCredentials(), 0);
  DrellClose(channel);
  EXPECT_EQ(secure_->Logouts(), 0u);
}

}  // namespace
