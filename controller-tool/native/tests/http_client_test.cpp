#include <string>
#include <vector>

#include "http/http_client.hpp"
#include "http/url.hpp"
#include "redfish_sim/simulator.hpp"
#include "serverlib/status_codes.hpp"
#include "support/scripted_http_peer.hpp"

#include <gtest/gtest.h>

namespace {

using native_testing::ScriptedHttpPeer;
using qxsrv::HttpClient;
using qxsrv::HttpRequest;
using qxsrv::HttpResponse;
using qxsrv::URL;

TEST(NativeUrl, ParsesPrintsAndEncodes) {
  URL full;
  ASSERT_TRUE(full.Parse("https://user:pw@10.1.2.3:8443/redfish/v1?x=1&y=2#frag"));
  EXPECT_EQ(full.scheme, "https");
  EXPECT_EQ(full.user, "user");
  EXPECT_EQ(full.password, "pw");
  EXPECT_EQ(full.host, "10.1.2.3");
  EXPECT_EQ(full.port, 8443);
  EXPECT_EQ(full.path, "/redfish/v1");
  EXPECT_EQ(full.query, "?x=1&y=2");
  EXPECT_EQ(full.fragment, "#frag");
  EXPECT_EQ(full.ToString(), "https://user:pw@10.1.2.3:8443/redfish/v1?x=1&y=2#frag");
  EXPECT_EQ(full.GetRequestPath(), "/redfish/v1?x=1&y=2");

  URL hostPort;
  ASSERT_TRUE(hostPort.Parse("10.0.0.1:443"));
  EXPECT_EQ(hostPort.scheme, "");
  EXPECT_EQ(hostPort.host, "10.0.0.1");
  EXPECT_EQ(hostPort.port, 443);
  EXPECT_EQ(hostPort.GetRequestPath(), "/");

  for (const char* bad : {":x", "h:0", "h:65536", "h:12a", "https://h:/p"})
    EXPECT_FALSE(URL().Parse(bad)) << bad;

  EXPECT_EQ(URL::Encode("a b/c\xC3\xA9"), "a%20b%2Fc%C3%A9");
  EXPECT_FALSE(URL::NeedsEncoding("plain-text_1.2"));
  EXPECT_TRUE(qxsrv::IsNumericIPv6Address("fe80::1"));
  EXPECT_TRUE(qxsrv::IsNumericIPv4Address("192.168.0.1"));
  EXPECT_FALSE(qxsrv::IsNumericIPv4Address("192.168.0.1x"));
  EXPECT_FALSE(qxsrv::IsNumericIPv6Address("192.168.0.1x"));
}

TEST(NativeHttpHeaders, AddReplaceAndRepeat) {
  qxsrv::HttpHeaders headers;
  headers.AddHeader("Content-Type", "  text/plain", false);
  headers.AddHeader("content-type", "application/json", false);
  EXPECT_EQ(headers.GetHeader("CONTENT-TYPE"), "text/plain");
  headers.AddHeader("content-type", "application/json", true);
  EXPECT_EQ(headers.GetHeader("Content-Type"), "application/json");
  headers.AddHeader("Connection", "Keep-Alive", true);
  headers.AddHeader("Connection", "close", true);
  EXPECT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers.GetHeaderLinesLength(), (12 + 16 + 4) + (10 + 10 + 4) + (10 + 5 + 4));
  HttpResponse response;
  response.headers.append("Content-Type", "application/json ; charset=utf-8");
  EXPECT_EQ(response.GetMimeType(), "application/json");
}

class NativeHttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(client_.Connect(URL("http://127.0.0.1:" + std::to_string(peer_.port()))), 0);
  }
  int get(HttpResponse& response, const std::string& path = "/x") {
    HttpRequest request;
    request.method = "get";
    request.path = path;
    return client_.Exchange(request, response);
  }
  ScriptedHttpPeer peer_;
  HttpClient client_;
};

TEST_F(NativeHttpClient, WritesRequestsAndKeepsTheConnection) {
  peer_.Script({{"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok"},
                {"HTTP/1.0 201 Created\r\nConnection: Keep-Alive\r\nContent-Length: 0\r\n\r\n"},
                {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!"},
                {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
  HttpRequest request;
  request.method = "post";
  request.path = "/redfish/v1/Things";
  request.body = "{\"a\":1}";
  request.headers.append("Connection", "close");
  HttpResponse response;
  ASSERT_EQ(client_.Exchange(request, response), 0);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "ok");
  std::string sent = peer_.Requests().at(0);
  EXPECT_EQ(sent.rfind("POST /redfish/v1/Things HTTP/1.1\r\nHost: 127.0.0.1\r\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("Content-Type: application/octet-string\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Content-Length: 7\r\n"), std::string::npos);
  EXPECT_NE(sent.find("Connection: Keep-Alive\r\nUser-Agent"), std::string::npos);
  EXPECT_NE(sent.find("Connection: close\r\n"), std::string::npos);

  request.headers.append("Content-Type", "application/json");
  ASSERT_EQ(client_.Exchange(request, response), 0);
  EXPECT_EQ(response.status, 201);
  sent = peer_.Requests().at(1);
  EXPECT_NE(sent.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(sent.find("octet-string"), std::string::npos);

  ASSERT_EQ(get(response), 0);  // statuses are not this layer's verdict
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "no!");
  EXPECT_EQ(peer_.Connections(), 1);
  ASSERT_EQ(get(response), 0);  // no Connection header: the 404 closed it, this one reconnects
  EXPECT_EQ(peer_.Connections(), 2);

  // A second request before the first answer is read.
  peer_.Script({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}});
  HttpRequest plain;
  plain.method = "GET";
  plain.path = "/";
  EXPECT_EQ(client_.SendRequest(plain), 0);
  EXPECT_EQ(client_.SendRequest(plain), QXSRV_RC_InvalidOperation);
  EXPECT_EQ(client_.ReceiveResponse(response), 0);
}

TEST_F(NativeHttpClient, RefusesMalformedAnswersAndUnsafeRequests) {
  std::string huge = std::to_string(1ull << 40);
  struct Case {
    const char* name;
    std::string raw;
    int rc;
    std::string body;
  } cases[] = {
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n5;x=y\r\nefghi\r\n0\r\n\r\n",
       0, "abcdefghi"},
      {"chunked with trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Trailer: 1\r\nX-More: 2\r\n\r\n",
       0, "abc"},
      {"no length", "HTTP/1.1 200 OK\r\nX: y\r\n\r\nignored", 0, ""},
      {"HTTP/2", "HTTP/2 200 OK\r\n\r\n", QXSRV_RC_InvalidDataFormat, ""},
      {"status out of range", "HTTP/1.1 099 Low\r\n\r\n", QXSRV_RC_InvalidDataFormat, ""},
      {"status not digits", "HTTP/1.1 2x0 Bad\r\n\r\n", QXSRV_RC_InvalidDataFormat, ""},
      {"header without colon", "HTTP/1.1 200 OK\r\nBroken header\r\n\r\n",
       QXSRV_RC_InvalidDataFormat, ""},
      {"header starting with colon", "HTTP/1.1 200 OK\r\n: v\r\n\r\n", QXSRV_RC_InvalidDataFormat,
       ""},
      {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: " + huge + "\r\n\r\n",
       QXSRV_RC_InvalidDataFormat, ""},
      {"signed length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", QXSRV_RC_InvalidDataFormat,
       ""},
      {"length with junk", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
       QXSRV_RC_InvalidDataFormat, ""},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       QXSRV_RC_InvalidDataFormat, ""},
      {"bad chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n",
       QXSRV_RC_InvalidDataFormat, ""},
      {"huge chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFF\r\nab\r\n",
       QXSRV_RC_InvalidDataFormat, ""},
      {"chunk longer than said",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabcd\r\n0\r\n\r\n",
       QXSRV_RC_InvalidDataFormat, ""},
      {"ends early", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", 0, "abc"},
      {"nothing", "", QXSRV_RC_IOError, ""},
  };
  for (const auto& c : cases) {
    peer_.Script({{c.raw, true}});
    HttpResponse response;
    EXPECT_EQ(get(response), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(response.body, c.body) << c.name;
    }
  }
  // Bodies over the cap are refused.
  client_.SetMaximumBodySize(8);
  peer_.Script({{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n123456789", true}});
  HttpResponse response;
  EXPECT_EQ(get(response), QXSRV_RC_InvalidDataFormat);

  size_t before = peer_.Requests().size();
  HttpRequest smuggle;
  smuggle.method = "GET";
  smuggle.path = "/a HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET /b";
  EXPECT_EQ(client_.SendRequest(smuggle), QXSRV_RC_InvalidParameter);
  smuggle.path = "/ok";
  smuggle.headers.append("X-Name", "value\r\nX-Evil: 1");
  EXPECT_EQ(client_.SendRequest(smuggle), QXSRV_RC_InvalidParameter);
  smuggle.headers.clear();
  smuggle.method = "GET\r\n";
  EXPECT_EQ(client_.SendRequest(smuggle), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(peer_.Requests().size(), before);
}

TEST(NativeHttpClientSetup, ConfigurationAndConnectionFailures) {
  HttpClient client;
  HttpRequest request;
  request.method = "GET";
  request.path = "/";
  EXPECT_EQ(client.SendRequest(request), QXSRV_RC_NotConnected);
  EXPECT_EQ(client.Connect(URL("https:///nohost")), QXSRV_RC_InvalidServerName);
  EXPECT_EQ(client.Connect(URL("ftp://host/")), QXSRV_RC_InvalidDataFormat);
  ASSERT_EQ(client.Connect(URL("http://127.0.0.1:1/")), 0);  // nothing opened yet
  EXPECT_EQ(client.SendRequest(request), QXSRV_RC_CannotConnect);
}

TEST(NativeHttpClientTls, TalksToASelfSignedServer) {
  auto sim = redfish_sim::Simulator::start({});
  ASSERT_TRUE(sim.ok()) << sim.error().text();
  HttpClient client;
  ASSERT_EQ(client.Connect(URL((*sim)->url())), 0);
  HttpRequest request;
  request.method = "GET";
  request.path = "/redfish/v1/";
  for (int i = 0; i < 2; ++i) {
    HttpResponse response;
    ASSERT_EQ(client.Exchange(request, response), 0);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.GetMimeType(), "application/json");
    EXPECT_NE(response.body.find("\"RedfishVersion\""), std::string::npos);
  }
  // Basic credentials from the URL.
  HttpClient basic;
  ASSERT_EQ(basic.Connect(
                URL("https://admin:admin-password@127.0.0.1:" + std::to_string((*sim)->port()))),
            0);
  request.path = "/redfish/v1/Systems/1";
  HttpResponse response;
  ASSERT_EQ(basic.Exchange(request, response), 0);
  EXPECT_EQ(response.status, 200);
}

}  // namespace
