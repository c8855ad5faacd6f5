// Plain GETs are read and answered without httplib: the same requests sent to a server that sends
// every request through httplib must get the same bytes back, and the handlers must see the same
// request.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/quick_get_pair.hpp"

namespace {

using common::testing::exchange;
using common::testing::QuickGetPair;

TEST(QuickGets, AnswerAsHttplibDoes) {
  QuickGetPair servers;
  ASSERT_TRUE(servers.started());
  const std::vector<std::string> requests = {
      "GET /seen HTTP/1.1\r\nHost: here\r\n\r\n",
      "GET /seen?b=2&a=%41&a=+x HTTP/1.1\r\nHost: here\r\n\r\n",
      "GET /seen?only HTTP/1.1\r\nx-b: 1\r\nX-A:  two\tparts\r\nx-a:3\r\nB: 4\r\nHost: h\r\n\r\n",
      "GET /seen HTTP/1.1\r\nConnection: close\r\nHost: here\r\n\r\n",
      "GET /seen HTTP/1.1\r\nConnection: Close\r\nHost: here\r\n\r\n",
      "GET /seen/ HTTP/1.1\r\n\r\n",
      "GET /missing HTTP/1.1\r\nHost: here\r\n\r\n",
      "GET /seen HTTP/1.1\r\nHost: here\r\n\r\nGET /empty HTTP/1.1\r\n\r\n",
      "GET /empty HTTP/1.1\r\n\r\n",
      "GET /headers HTTP/1.1\r\n\r\n",
      "GET /close HTTP/1.1\r\n\r\nGET /seen HTTP/1.1\r\n\r\n",
      "GET /stream/3 HTTP/1.1\r\n\r\nGET /seen HTTP/1.1\r\n\r\n",
      "GET /stream/8 HTTP/1.1\r\n\r\nGET /seen HTTP/1.1\r\n\r\n",
      "GET /stream/0 HTTP/1.1\r\n\r\nGET /seen HTTP/1.1\r\n\r\n",
      "GET /chunked HTTP/1.1\r\n\r\nGET /seen HTTP/1.1\r\n\r\n",
      "GET /failing HTTP/1.1\r\n\r\nGET /seen HTTP/1.1\r\n\r\n",
      "GET /throws HTTP/1.1\r\n\r\n",
      // httplib drops a fragment before it reads the path and the query.
      "GET /empty#x HTTP/1.1\r\n\r\n",
      "GET /seen?a=b#c HTTP/1.1\r\n\r\n",
      "GET /seen#x?a=b HTTP/1.1\r\n\r\n",
      "GET /seen?a=b#c?d HTTP/1.1\r\n\r\n",
      "GET /seen# HTTP/1.1\r\n\r\n",
      "GET #/seen HTTP/1.1\r\n\r\n",
      // Answers no writer can send as they stand (see MendsWhatNoWriterCanSend).
      "GET /control HTTP/1.1\r\n\r\n",
      "GET /status/-1 HTTP/1.1\r\n\r\n",
      "GET /status/-1?body HTTP/1.1\r\n\r\nGET /seen HTTP/1.1\r\n\r\n",
      // Heads the quick path leaves to httplib answer the same too.
      "GET /seen HTTP/1.0\r\n\r\n",
      "GET /seen HTTP/1.1\r\nX-Pct: a%20b\r\n\r\n",
      "GET /seen HTTP/1.1\r\nX-Empty:\r\n\r\n",
      "GET /seen HTTP/1.1\r\nRange: bytes=0-1\r\n\r\n",
      "GET /seen HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n",
      "GET /seen HTTP/1.1\nHost: bare\n\n",
      "GET  /seen HTTP/1.1\r\n\r\n",
      "HEAD /seen HTTP/1.1\r\n\r\n",
  };
  for (const std::string& request : requests) {
    std::string quick = exchange(servers.quick->port(), request);
    std::string plain = exchange(servers.plain->port(), request);
    EXPECT_FALSE(plain.empty()) << request;
    EXPECT_EQ(quick, plain) << request;
  }
}

TEST(QuickGets, StatusLinesAsHttplibWritesThem) {
  QuickGetPair servers;
  ASSERT_TRUE(servers.started());
  for (int code = 100; code < 600; ++code) {
    for (std::string_view body : {"", "?body"}) {
      std::string request = "GET /status/" + std::to_string(code) + std::string(body) +
                            " HTTP/1.1\r\nConnection: close\r\n\r\n";
      std::string quick = exchange(servers.quick->port(), request);
      std::string plain = exchange(servers.plain->port(), request);
      EXPECT_EQ(quick, plain) << request;
    }
  }
}

// Both paths mend a handler's answer the same way: a status outside 100-599 is a handler's bug
// (500, as a thrown handler), and a header with a control byte is left out rather than cut at a
// NUL or split.
TEST(QuickGets, MendsWhatNoWriterCanSend) {
  QuickGetPair servers;
  ASSERT_TRUE(servers.started());
  for (int code : {-1, 0, 99, 600, 1000}) {
    std::string request = "GET /status/" + std::to_string(code) + "?body HTTP/1.1\r\n\r\n";
    for (auto* server : {servers.quick.get(), servers.plain.get()}) {
      std::string answer = exchange(server->port(), request);
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << answer;
      EXPECT_TRUE(answer.ends_with("\r\n\r\ninternal server error")) << answer;
    }
  }
  for (auto* server : {servers.quick.get(), servers.plain.get()}) {
    std::string answer = exchange(server->port(), "GET /control HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("\r\nX-Tab: a\tb\r\n"), std::string::npos) << answer;
    for (std::string_view gone : {"X-Nul", "Injected", "X-Escape", "X-Delete", "X-Name"})
      EXPECT_EQ(answer.find(gone), std::string::npos) << gone << " in " << answer;
  }
}

}  // namespace
