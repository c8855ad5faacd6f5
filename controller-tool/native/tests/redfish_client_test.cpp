#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "redfish/client.hpp"
#include "redfish_sim/simulator.hpp"
#include "serverlib/status_codes.hpp"
#include "support/pramo_fixture.hpp"
#include "support/vnic_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using drell_sim::Bytes;
using redfish::Client;
using redfish::Response;

std::unique_ptr<redfish_sim::Simulator> startSimulator(redfish_sim::Options options = {}) {
  auto sim = redfish_sim::Simulator::start(std::move(options));
  if (!sim.ok()) ADD_FAILURE() << sim.error().text();
  return sim.ok() ? std::move(*sim) : nullptr;
}

TEST(NativeRedfishClient, ChoosingServersAndArguments) {
  Client client;
  Response response;
  EXPECT_EQ(client.Transaction("GET", "/", nullptr, nullptr, 0, response), QXSRV_RC_NotConnected);
  EXPECT_EQ(client.Login("a", "b"), QXSRV_RC_NotConnected);
  EXPECT_EQ(client.SetServerName(""), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(client.SetServerName("https://127.0.0.1:1"), 0);
  EXPECT_EQ(client.SetServerName("https://127.0.0.1:2"), QXSRV_RC_NotSupported);
  EXPECT_EQ(client.Transaction("GET", "/", nullptr, "x", 0, response), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(client.Transaction("GET", "/", nullptr, nullptr, 3, response),
            QXSRV_RC_InvalidParameter);
  EXPECT_EQ(client.Transaction("GET", "/", nullptr, nullptr, 0, response), QXSRV_RC_CannotConnect);
  EXPECT_EQ(client.UseAuthToken("token", ""), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(client.UseAuthToken("token", "/redfish/v1/SessionService/Sessions/1"), 0);
  EXPECT_EQ(client.UseAuthToken("other", nullptr), QXSRV_RC_NotSupported);
  EXPECT_FALSE(client.logoutOnDestroy());
  client.Reset();
  EXPECT_EQ(client.lastResult(), -1);
  EXPECT_EQ(client.SetServerName("ftp://127.0.0.1:3"), 0);  // the scheme is always https
  EXPECT_EQ(client.UseLocalServer(nullptr), QXSRV_RC_NotSupported);
  Client other;
  EXPECT_EQ(other.UseLocalServer(nullptr), QXSRV_RC_InvalidParameter);

  struct {
    int32_t status;
    int result;
  } map[] = {{0, 0},     {2, -5},    {5, -8},    {13, -3},   {50, -4},     {87, -2}, {122, -2},
             {109, -13}, {121, -13}, {170, -13}, {232, -13}, {14109, -13}, {31, -7}};
  for (const auto& m : map)
    EXPECT_EQ(redfish::DrellErrorToRedfishError(m.status), m.result) << m.status;
}

TEST(NativeRedfishClient, SessionsOverTls) {
  redfish_sim::Options options;
  options.users["quoted"] = "pa\"ss\\word";
  auto sim = startSimulator(options);
  ASSERT_NE(sim, nullptr);
  {
    Client client(sim->url().c_str());
    ASSERT_EQ(client.Login("quoted", "pa\"ss\\word"), 0);
    EXPECT_FALSE(client.sessionAuthToken().empty());
    EXPECT_EQ(client.sessionLocation().rfind("/redfish/v1/SessionService/Sessions/", 0), 0u);
    EXPECT_EQ(client.Login("admin", "admin-password"), QXSRV_RC_NotSupported);
    Response response;
    ASSERT_EQ(client.Transaction("GET", "/redfish/v1/Systems/1", nullptr, nullptr, 0, response), 0);
    EXPECT_TRUE(response.IsJSON());
    common::json::Document document;
    ASSERT_TRUE(response.GetJSON(document));
    EXPECT_TRUE(document.root().member("Id").isString());
    EXPECT_EQ(client.Transaction("GET", "/redfish/v1/NoSuchThing", nullptr, nullptr, 0, response),
              QXSRV_RC_HttpErrorStatus);
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(response.body.empty());
    EXPECT_EQ(sim->liveSessionTokens().size(), 1u);
  }
  EXPECT_TRUE(sim->liveSessionTokens().empty());  // logged out on destruction

  Client wrong(sim->url().c_str());
  EXPECT_EQ(wrong.Login("admin", "nope"), QXSRV_RC_AccessDenied);
  EXPECT_TRUE(wrong.sessionAuthToken().empty());
  EXPECT_EQ(wrong.Login("", "x"), QXSRV_RC_InvalidParameter);
}

TEST(NativeRedfishClientJson, Documents) {
  Response response;
  response.headers.append("Content-Type", "Application/JSON; charset=utf-8");
  common::json::Document document;
  response.body = "null";
  EXPECT_FALSE(response.GetJSON(document));
  response.body = "{\"a\": [1, 2,], /* note */ \"b\": 1,}";
  EXPECT_TRUE(response.GetJSON(document));
  response.body = "{\"s\": \"x,} // not a comment\", \"t\": [\"/*\",], // c\n}";
  ASSERT_TRUE(response.GetJSON(document));
  EXPECT_EQ(document.root().member("s").string(), "x,} // not a comment");
  EXPECT_EQ(document.root().at("t[0]").string(), "/*");
  response.body = "{\"a\": 1} trailing";
  EXPECT_FALSE(response.GetJSON(document));
  response.headers.clear();
  response.body = "{}";
  EXPECT_FALSE(response.GetJSON(document));
}

TEST(NativeRedfishClientKbkdf, AppTokenDerivation) {
  Client client;
  const std::string token = "00112233445566778899aabbccddeeff";
  const std::string label = "MorvaRest", context = "5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4";
  std::string out, again;
  ASSERT_EQ(client.KeyBasedKeyDeriveAppToken(token.c_str(), 32, label.c_str(), label.size(),
                                             context.c_str(), context.size(), out),
            0);
  ASSERT_EQ(client.KeyBasedKeyDeriveAppToken(token.c_str(), 32, label.c_str(), label.size(),
                                             context.c_str(), context.size(), again),
            0);
  EXPECT_EQ(out, again);
  // One feedback block: HMAC-SHA-384(K, SHA-384(K) | 00000001 | label | 00 | context | 00000080).
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(i * 0x11);
  uint8_t iv[48];
  unsigned ivLength = 0;
  EVP_Digest(key, 16, iv, &ivLength, EVP_sha384(), nullptr);
  std::vector<uint8_t> message(iv, iv + 48);
  for (uint8_t b : {0, 0, 0, 1}) message.push_back(b);
  message.insert(message.end(), label.begin(), label.end());
  message.push_back(0);
  message.insert(message.end(), context.begin(), context.end());
  for (uint8_t b : {0, 0, 0, 0x80}) message.push_back(b);
  uint8_t mac[64];
  size_t macLength = 0;
  ASSERT_NE(EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA384", nullptr, key, 16, message.data(),
                      message.size(), mac, sizeof(mac), &macLength),
            nullptr);
  char expected[33];
  for (int i = 0; i < 16; ++i) std::snprintf(expected + 2 * i, 3, "%02x", mac[i]);
  EXPECT_EQ(out, expected);

  EXPECT_EQ(client.KeyBasedKeyDeriveAppToken(token.c_str(), 31, "l", 1, "c", 1, out),
            QXSRV_RC_InvalidParameter);
  uint8_t buffer[16];
  EXPECT_EQ(client.KeyBasedKeyDeriveGeneric(key, 16, nullptr, 0, nullptr, 0, nullptr, 0, buffer, 16,
                                            "SHA384", "sideways", "HMAC"),
            QXSRV_RC_GeneralFailure);
  EXPECT_EQ(client.KeyBasedKeyDeriveGeneric(key, 16, nullptr, 0, nullptr, 0, nullptr, 0, buffer, 16,
                                            "SHA384", "counter", "GMAC"),
            QXSRV_RC_GeneralFailure);
  EXPECT_EQ(client.KeyBasedKeyDeriveGeneric(nullptr, 16, nullptr, 0, nullptr, 0, nullptr, 0, buffer,
                                            16, "SHA384", "counter", "HMAC"),
            QXSRV_RC_InvalidParameter);
}

class NativeRedfishVnic : public native_testing::VnicFixture {};

TEST_F(NativeRedfishVnic, VirtualNicServer) {
  Client none;
  fixedAddress_ = "127.36.38.2";
  apply();
  EXPECT_EQ(none.SetServerName("VNIC:"), QXSRV_RC_InvalidServerName);
  auto sim = startSimulator();
  ASSERT_NE(sim, nullptr);
  ::setenv("QVX_VNIC_SERVICE_IP", "127.0.0.1", 1);
  ::setenv("QVX_VNIC_SERVICE_PORT", std::to_string(sim->port()).c_str(), 1);
  Client client("vnic:");
  EXPECT_TRUE(client.isVnic());
  ASSERT_EQ(client.Login("admin", "admin-password"), 0);
  Response response;
  EXPECT_EQ(client.Transaction("GET", "/redfish/v1/Managers/1", nullptr, nullptr, 0, response), 0);
}

class NativeRedfishLocal : public native_testing::PramoFixture {};

TEST_F(NativeRedfishLocal, RequestsThroughTheBlobStore) {
  // With channel security off the user-name login sends empty texts; this controller takes them.
  redfish_sim::Options options;
  options.users[""] = "";
  auto sim = startSimulator(options);
  ASSERT_NE(sim, nullptr);
  controller_.SetRedfishForwarder(
      drell_sim::PramoPeer::HttpsForwarder("127.0.0.1", static_cast<uint16_t>(sim->port())));
  {
    Client client("local:");
    ASSERT_EQ(client.Login("admin", "admin-password"), 0);  // the plain channel has no session key
    EXPECT_TRUE(client.securityDisabled());
    EXPECT_NE(controller_.Forwarded().back().find("{\"UserName\":\"\",\"Password\":\"\"}"),
              std::string::npos);
    EXPECT_FALSE(client.sessionAuthToken().empty());
    Response response;
    ASSERT_EQ(client.Transaction("GET", "/redfish/v1/Systems/1", nullptr, nullptr, 0, response), 0);
    EXPECT_NE(response.body.find("\"Id\""), std::string::npos);
    std::string sent = controller_.Forwarded().back();
    EXPECT_NE(sent.find("Host: 127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(sent.find("OData-Version: 4.0\r\n"), std::string::npos);
    EXPECT_NE(sent.find("User-Agent: libqxsrv/4.1.0.0 (Windows)\r\n"), std::string::npos);
    EXPECT_EQ(sim->liveSessionTokens().size(), 1u);
  }
  EXPECT_TRUE(sim->liveSessionTokens().empty());

  // A caller's channel is used and left open.
  Client mine;
  ASSERT_EQ(mine.UseLocalServer(channel_.get()), 0);
  Response response;
  EXPECT_EQ(mine.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, response), 0);
  mine.Reset();
  EXPECT_NE(channel_->handle(), nullptr);
}

TEST_F(NativeRedfishLocal, AnswersShapedByTheController) {
  std::vector<std::string> answers;
  size_t next = 0;
  controller_.SetRedfishForwarder([&answers, &next](const Bytes&) {
    std::string a =
        next < answers.size() ? answers[next++] : "HTTP/1.1 500 X\r\nContent-Length: 0\r\n\r\n";
    return Bytes(a.begin(), a.end());
  });
  Client client("drell:");
  Response response;
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    int rc;
    size_t sends;
  } cases[] = {
      {"no headers", {"HTTP/1.1 200 OK\r\n\r\n{}"}, QXSRV_RC_InvalidDataFormat, 1},
      {"not HTTP/1.1", {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n"}, QXSRV_RC_InvalidDataFormat, 1},
      {"header without colon", {"HTTP/1.1 200 OK\nbroken\n\n"}, QXSRV_RC_InvalidDataFormat, 1},
      {"401", {"HTTP/1.1 401 Unauthorized\r\nA: b\r\n\r\n"}, QXSRV_RC_AccessDenied, 1},
      {"308 then 200",
       {"HTTP/1.1 308 Moved\r\nLocation: https://10.0.0.1/redfish/v1/Moved\r\n\r\n",
        "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"},
       0,
       2},
      {"308 twice",
       {"HTTP/1.1 308 Moved\r\nLocation: https://10.0.0.1/a\r\n\r\n",
        "HTTP/1.1 308 Moved\r\nLocation: https://10.0.0.1/b\r\n\r\n"},
       QXSRV_RC_HttpErrorStatus,
       2},
  };
  for (const auto& c : cases) {
    answers = c.answers;
    next = 0;
    size_t before = controller_.Forwarded().size();
    EXPECT_EQ(client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, response), c.rc)
        << c.name;
    EXPECT_EQ(controller_.Forwarded().size() - before, c.sends) << c.name;
  }
  auto forwarded = controller_.Forwarded();
  EXPECT_NE(std::find_if(forwarded.begin(), forwarded.end(),
                         [](const std::string& r) {
                           return r.rfind("GET /redfish/v1/Moved HTTP/1.1\r\n", 0) == 0;
                         }),
            forwarded.end());  // the redirect went to the Location's path

  // Bodies: LF becomes CR LF, with a JSON type and the final length.
  answers = {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n\r\n"};
  next = 0;
  std::string body = "{\"a\":1,\n\"b\":2}";
  ASSERT_EQ(client.Transaction("PATCH", "/x", nullptr, body.data(), body.size(), response), 0);
  std::string sent = controller_.Forwarded().back();
  EXPECT_NE(sent.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Content-Length: " + std::to_string(body.size() + 1) + "\r\n"),
            std::string::npos);
  EXPECT_NE(sent.find("{\"a\":1,\r\n\"b\":2}"), std::string::npos);
  std::string crlf = "{\"a\":1,\r\n\"b\":2}";
  ASSERT_EQ(client.Transaction("PATCH", "/x", nullptr, crlf.data(), crlf.size(), response), 0);
  EXPECT_NE(controller_.Forwarded().back().find("Content-Length: " + std::to_string(crlf.size()) +
                                                "\r\n"),
            std::string::npos);
}

}  // namespace
