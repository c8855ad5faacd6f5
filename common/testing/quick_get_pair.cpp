/*
 * Starts two HTTP servers with the same routes and options, one with quickGets on and one with it
 * off, so that their answers to the same bytes can be compared. The constructor fills both servers
 * and records a failed start in started_. The client half sends a request text exactly as given
 * over a fresh loopback connection and returns the raw reply. The routes cover ordinary answers as
 * well as awkward ones: clashing headers, control bytes, wrong lengths, broken streams and a
 * throwing handler.
 */
#include "common/quick_get_pair.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

namespace common::testing {

namespace {

using namespace std::chrono_literals;
using http::Request;
using http::Response;

// What a handler saw, without the ports (each server and connection has its own).
std::string seen(const Request& request) {
  std::string text = fmt::format("{} {} {}\n", request.method, request.path, request.target);
  for (const auto& [name, value] : request.query) text += fmt::format("q {}={}\n", name, value);
  // A header whose name ends in _PORT keeps its name but shows * as its value, so requests over
  // different connections can still give equal text.
  for (const auto& [name, value] : request.headers)
    text += fmt::format("{}: {}\n", name, name.ends_with("_PORT") ? "*" : value);
  return text + fmt::format("{} {}\n", request.remoteAddress, request.localAddress);
}

// Text that does not start with a number, or one too large for an int, gives 0; anything after the
// number is ignored, so "204x" gives 204.
int number(std::string_view text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

void addRoutes(http::Router& router) {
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
    // This agrees with the two bytes of the "{}" body set below.
    response.headers.add("Content-Length", "2");
    response.headers.add("aaa", "first");
    response.setJson(200, "{}");
  });
  // Values no writer can send whole: a NUL before a line break, a bare NUL, other control
  // bytes in values and names; a tab is a value's own.
  router.get("/control", [](Request&, Response& response) {
    using namespace std::string_literals;
    // The s suffix keeps the bytes after the NUL; a plain literal turned into a string would end
    // there.
    response.headers.add("X-Nul-Split", "a\0\r\nInjected: yes"s);
    response.headers.add("X-Nul", "a\0b"s);
    response.headers.add("X-Escape", "a\x1b[0m");
    response.headers.add("X-Delete", "a\x7f");
    response.headers.add("X-Name\0Cut"s, "c");
    response.headers.add("X-Tab", "a\tb");
    response.setText(200, "control");
  });
  router.get("/close", [](Request&, Response& response) {
    response.headers.set("Connection", "close");
    response.setText(200, "bye");
  });
  router.get("/stream/{length}", [](Request& request, Response& response) {
    // The sink gets the three bytes "abc" whatever the path says, so /stream/3 states the true
    // length, while /stream/2 and /stream/5 state one too short and one too long.
    response.setStream(200, "application/x-test",
                       [](const http::DataSink& sink) { return sink("abc"); });
    response.streamLength = number(request.pathParam("length"));
  });
  router.get("/chunked", [](Request&, Response& response) {
    // The stated 99 disagrees with the 302 bytes streamed (2 + 0 + 300). The empty piece in the
    // middle matters because a chunk of size zero ends a chunked body.
    response.headers.set("Content-Length", "99");
    response.setStream(200, "text/x-test", [](const http::DataSink& sink) {
      return sink("ab") && sink("") && sink(std::string(300, 'c'));
    });
  });
  router.get("/failing", [](Request&, Response& response) {
    response.setStream(200, "text/x-test", [](const http::DataSink& sink) {
      // One piece is handed over before the failure is reported, so the stream breaks off after it
      // has begun.
      sink("part");
      return false;
    });
  });
  router.get("/throws", [](Request&, Response&) -> void { throw std::runtime_error("no"); });
}

}  // namespace

QuickGetPair::QuickGetPair() {
  for (bool quickGets : {true, false}) {
    http::ServerOptions options;
    options.quickGets = quickGets;
    options.idleTimeout = 7s;
    options.alwaysHeaders = {
        {"Strict-Transport-Security", "max-age=1"}, {"X-Always", "1"}, {"x-always", "2"}};
    auto& server = quickGets ? quick : plain;
    server = std::make_unique<http::Server>(options);
    addRoutes(server->router());
    // One failed start is enough to clear the flag for the pair; the loop still goes on to the
    // other server.
    if (!server->start().ok()) started_ = false;
  }
}

// A signal (libFuzzer's timer among them) may interrupt any of these calls: they go on.
std::optional<std::string> tryExchange(int port, std::string_view request) {
  // An empty optional means that the request could not be sent whole. A reply that is cut short or
  // never comes is still returned, perhaps as an empty string.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  auto waitFor = [fd](short events) {
    pollfd wait{fd, events, 0};
    int ready = 0;
    do {
      // The five seconds begin afresh after an interruption, and they bound one wait, not the
      // whole exchange.
      ready = ::poll(&wait, 1, 5000);
    } while (ready < 0 && errno == EINTR);
    return ready == 1;
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  // An interrupted connect carries on in the background and must not simply be called again: wait
  // until the socket is writable, then read the outcome from SO_ERROR.
  if (!connected && errno == EINTR && waitFor(POLLOUT)) {
    int error = 0;
    socklen_t length = sizeof(error);
    connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  std::string_view rest = request;
  while (connected && !rest.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process. send may take only part of the text, so rest shrinks by what was
    // taken.
    ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) connected = false;
    if (sent > 0) rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  if (!connected) {
    ::close(fd);
    return std::nullopt;
  }
  ::shutdown(fd, SHUT_WR);
  // Reading ends when the peer closes, on an error, or after five seconds of silence; what arrived
  // before that is kept.
  std::string got;
  while (waitFor(POLLIN)) {
    char buffer[4096];
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

// A failed exchange and an empty reply both come back as "", so use tryExchange where the
// difference matters.
std::string exchange(int port, std::string_view request) {
  return tryExchange(port, request).value_or("");
}

}  // namespace common::testing
