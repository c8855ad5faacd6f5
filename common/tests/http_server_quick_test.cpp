// Plain GETs are read and answered without httplib: the same requests sent to a server that sends
// every request through httplib must get the same bytes back, and the handlers must see the same
// request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/http_server.hpp"

namespace {

using namespace std::chrono_literals;
using common::http::Request;
using common::http::Response;
using common::http::Router;
using common::http::Server;
using common::http::ServerOptions;

// Sends `request`, ends the sending side, and returns every byte until the server closes.
std::string exchange(int port, std::string_view request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    ::shutdown(fd, SHUT_WR);
    pollfd wait{fd, POLLIN, 0};
    while (::poll(&wait, 1, 5000) == 1) {
      char buffer[4096];
      ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

// What a handler saw, without the ports (each server and connection has its own).
std::string seen(const Request& request) {
  std::string text = fmt::format("{} {} {}\n", request.method, request.path, request.target);
  for (const auto& [name, value] : request.query) text += fmt::format("q {}={}\n", name, value);
  for (const auto& [name, value] : request.headers)
    text += fmt::format("{}: {}\n", name, name.ends_with("_PORT") ? "*" : value);
  return text + fmt::format("{} {}\n", request.remoteAddress, request.localAddress);
}

int number(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void addRoutes(Router& router) {
  router.get("/seen",
             [](Request& request, Response& response) { response.setText(200, seen(request)); });
  router.get("/status/{code}", [](Request& request, Response& response) {
    response.status = number(request.pathParam("code"));
    if (request.queryParam("body")) response.body = "x";
  });
  router.get("/empty", [](Request&, Response& response) { response.status = 204; });
  router.get("/headers", [](Request&, Response& response) {
    response.headers.add("Vary", "Origin");
    response.headers.add("vary", "Accept");
    response.headers.add("X-Split", "a\r\nInjected: yes");
    response.headers.add("Content-Length", "2");
    response.headers.add("aaa", "first");
    response.setJson(200, "{}");
  });
  router.get("/close", [](Request&, Response& response) {
    response.headers.set("Connection", "close");
    response.setText(200, "bye");
  });
  router.get("/stream/{length}", [](Request& request, Response& response) {
    response.setStream(200, "application/x-test",
                       [](const common::http::DataSink& sink) { return sink("abc"); });
    response.streamLength = number(request.pathParam("length"));
  });
  router.get("/chunked", [](Request&, Response& response) {
    response.headers.set("Content-Length", "99");
    response.setStream(200, "text/x-test", [](const common::http::DataSink& sink) {
      return sink("ab") && sink("") && sink(std::string(300, 'c'));
    });
  });
  router.get("/failing", [](Request&, Response& response) {
    response.setStream(200, "text/x-test", [](const common::http::DataSink& sink) {
      sink("part");
      return false;
    });
  });
  router.get("/throws", [](Request&, Response&) -> void { throw std::runtime_error("no"); });
}

struct Pair {
  Pair() {
    for (bool quick : {true, false}) {
      ServerOptions options;
      options.quickGets = quick;
      options.idleTimeout = 7s;
      options.alwaysHeaders = {
          {"Strict-Transport-Security", "max-age=1"}, {"X-Always", "1"}, {"x-always", "2"}};
      auto& server = quick ? this->quick : this->plain;
      server = std::make_unique<Server>(options);
      addRoutes(server->router());
      EXPECT_TRUE(server->start().ok());
    }
  }
  std::unique_ptr<Server> quick;
  std::unique_ptr<Server> plain;
};

TEST(QuickGets, AnswerAsHttplibDoes) {
  Pair servers;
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
  Pair servers;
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

}  // namespace
