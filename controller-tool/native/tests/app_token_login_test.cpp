#include <memory>
#include <string>

#include "apptoken/tpm_request_handler.hpp"
#include "redfish/client.hpp"
#include "redfish_sim/simulator.hpp"
#include "serverlib/status_codes.hpp"
#include "support/software_tpm.hpp"
#include "support/token_peer_fixture.hpp"
#include "support/vnic_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using redfish::Client;

const std::string kId = "5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4";
const std::string kName = "MorvaRest";
const std::string kSalt = "QVXTOOL_test-salt";
const std::string kSeed = "00112233445566778899aabbccddeeff";
const std::string kAccounts = "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/";

std::string derive(const std::string& token) {
  Client client;
  std::string out;
  client.KeyBasedKeyDeriveAppToken(token.c_str(), token.size(), kName.c_str(), kName.size(),
                                   kId.c_str(), kId.size(), out);
  return out;
}

class NativeAppTokenLogin : public native_testing::TokenPeerFixture {
 protected:
  void store(const std::string& token, const std::string& salt = kSalt) {
    Morva::VNIC::TPMRequestHandler handler;
    ASSERT_EQ(handler.SaveAppToken(ustl::string(kId.c_str()), ustl::string(token.c_str()),
                                   ustl::string(salt.c_str()), ustl::string()),
              0);
  }
  std::string stored(const std::string& salt = kSalt) {
    Morva::VNIC::TPMRequestHandler handler;
    ustl::string token;
    handler.RetrieveAppToken(ustl::string(kId.c_str()), ustl::string(salt.c_str()), token);
    return token.c_str();
  }
  void account(const std::string& token, bool active = true, bool computed = true) {
    std::string json = R"({"Id":"7","HostAppId":")" + kId + R"(","HostAppName":")" + kName +
                       R"(","Oem":{"Qvx":{"Active":)" + (active ? "true" : "false") +
                       R"(,"ComputedTokens":)" + (computed ? "true" : "false") +
                       R"(,"SimulatorToken":")" + token + R"("}}})";
    ASSERT_TRUE(sim_->putResource(kAccounts + "7", json).ok());
  }
  std::string controllerToken() {
    auto text = sim_->resource(kAccounts + "7");
    size_t at = text->find("\"SimulatorToken\":\"");
    return text->substr(at + 18, 32);
  }
  size_t posts() { return sim_->countRequests("POST", "/redfish/v1/SessionService/Sessions/"); }
};

TEST_F(NativeAppTokenLogin, RefusesBadArgumentsBeforeTheTpm) {
  Client none;
  EXPECT_EQ(none.Login(kId, kSalt), QXSRV_RC_NotConnected);
  Client named(sim_->url().c_str());
  EXPECT_EQ(named.Login(kId, kSalt), QXSRV_RC_NotSupported);  // only over the virtual NIC
  Client client("vnic:");
  EXPECT_EQ(client.Login(kId.substr(1), kSalt), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(client.Login(kId, std::string()), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(client.Login(kId, std::string(), kSalt, std::string()), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(client.Login(std::string("no colon")), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(client.Login(kId, kSalt), -37);  // nothing stored
  EXPECT_TRUE(tpm_.nvIndexes().empty());
  EXPECT_EQ(posts(), 0u);
}

TEST_F(NativeAppTokenLogin, StoredTokenAsItIs) {
  store(kSeed, "salt:with:colons");
  account(kSeed);
  {
    Client client("vnic:");
    ASSERT_EQ(client.Login(kId + ":salt:with:colons"),
              0);  // the salt is everything after the first colon
    EXPECT_FALSE(client.sessionAuthToken().empty());
    EXPECT_FALSE(client.sessionLocation().empty());
    EXPECT_EQ(client.Login(kId, "salt:with:colons"), QXSRV_RC_NotSupported);  // already logged in
    EXPECT_EQ(sim_->liveSessionTokens().size(), 1u);
  }
  EXPECT_TRUE(sim_->liveSessionTokens().empty());
  EXPECT_EQ(stored("salt:with:colons"), kSeed);
}

TEST_F(NativeAppTokenLogin, ComputedTokensRatchetAndFallBack) {
  struct Case {
    const char* name;
    std::string controller;  // the account's current token on the controller
    bool active, computed;
    int rc;
    size_t posts;
    std::string storedAfter;  // the TPM's token afterwards
  };
  std::string t1 = derive(kSeed), t2 = derive(t1);
  Case cases[] = {
      {"first login moves both on", kSeed, true, true, 0, 1, t1},
      {"controller one step ahead: second computed token", t1, true, true, 0, 2, t2},
      {"controller without computed tokens: the seed once more", kSeed, true, false, 0, 2, kSeed},
      {"inactive account", kSeed, false, true, -62, 1, kSeed},
      {"unrelated token: two posts, never a third", "ffffffffffffffffffffffffffffffff", true, true,
       QXSRV_RC_AccessDenied, 2, kSeed},
  };
  for (const auto& c : cases) {
    store(kSeed);
    account(c.controller, c.active, c.computed);
    size_t before = posts();
    {
      Client client("vnic:");
      EXPECT_EQ(client.Login(kId, kName, kSalt, std::string()), c.rc) << c.name;
      EXPECT_EQ(client.sessionAuthToken().empty(), c.rc != 0) << c.name;
      EXPECT_EQ(posts() - before, c.posts) << c.name;
      EXPECT_EQ(stored(), c.storedAfter) << c.name;
      if (c.rc == 0 && c.computed) {
        EXPECT_EQ(controllerToken(), c.storedAfter) << c.name;
      }
      EXPECT_EQ(sim_->liveSessionTokens().size(), c.rc == 0 ? 1u : 0u) << c.name;
    }
    EXPECT_TRUE(sim_->liveSessionTokens().empty()) << c.name;
  }
}

}  // namespace
