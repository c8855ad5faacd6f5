// Kept connections against a peer that misbehaves in the ways real controllers do: bytes after a
// bodyless answer, and a kept connection dropped while a request is on it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/http_client.hpp"
#include "common/text.hpp"

namespace {

using namespace std::chrono_literals;
using common::http::Client;
using common::http::ClientOptions;
using common::http::ClientRequest;
using common::http::ConnectionPool;
using common::http::TransportError;
using common::http::TransportErrorKind;

// Plain HTTP/1.1 on loopback, one thread per connection. Paths:
//   /ok          200 "ok" (a HEAD gets the headers, and the body after release())
//   /status/N    status N without a body, then "stray" after release()
//   /drop-once   the first such request loses its connection unanswered; later ones get 200 "ok"
class ScriptedPeer {
 public:
  ScriptedPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~ScriptedPeer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Lets the peer send what it holds back after a bodyless answer.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  int seen(const std::string& request) {
    std::lock_guard lock(mutex_);
    return seen_[request];
  }

 private:
  void acceptLoop() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      connections_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void send(int fd, std::string_view bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  // Waits for release(); the bound only keeps a broken client from hanging the test.
  bool awaitRelease() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return released_ || stopping_; }) && !stopping_;
  }

  void serve(int fd) {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        buffer.append(chunk, static_cast<size_t>(got));
      }
      std::string head = buffer.substr(0, end);
      buffer.erase(0, end + 4);
      size_t bodyLength = 0;
      for (size_t start = 0; start < head.size();) {
        size_t stop = std::min(head.find("\r\n", start), head.size());
        std::string_view line = std::string_view(head).substr(start, stop - start);
        if (common::text::equalsIgnoreCase(line.substr(0, 15), "content-length:")) {
          bodyLength =
              common::text::parseUint64(common::text::trimSpace(line.substr(15))).value_or(0);
        }
        start = stop + 2;
      }
      while (buffer.size() < bodyLength) {
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        buffer.append(chunk, static_cast<size_t>(got));
      }
      buffer.erase(0, bodyLength);

      std::string line = head.substr(0, head.find("\r\n"));
      std::string method = line.substr(0, line.find(' '));
      std::string path = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
      int count;
      {
        std::lock_guard lock(mutex_);
        count = ++seen_[line.substr(0, line.rfind(' '))];  // "METHOD path"
      }
      if (path == "/drop-once" && count == 1) {
        ::shutdown(fd, SHUT_RDWR);
        return;
      }
      if (path.starts_with("/status/")) {
        send(fd, "HTTP/1.1 " + path.substr(8) + " Nothing\r\n\r\n");
        if (awaitRelease()) send(fd, "stray");
        continue;
      }
      send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
      if (method != "HEAD") {
        send(fd, "ok");
      } else if (awaitRelease()) {
        send(fd, "ok");
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
  std::vector<int> connections_;
  std::map<std::string, int> seen_;
  bool released_ = false;
  bool stopping_ = false;
};

Client pooledClient(const std::shared_ptr<ConnectionPool>& pool) {
  ClientOptions options;
  options.connections = pool;
  options.connectTimeout = 5s;
  options.timeout = 20s;
  return Client(options);
}

common::Result<common::http::ClientResponse> exchange(const Client& client, std::string method,
                                                      std::string url) {
  ClientRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  return client.send(request);
}

// Bytes a peer sends after a 204, a 304 or a HEAD answer must not become the start of the next
// answer; ordinary answers keep their connection.
TEST(HttpConnectionReuse, BodylessAnswersEndTheirConnection) {
  for (auto [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/status/204"},
                                                        {"DELETE", "/status/204"},
                                                        {"GET", "/status/304"},
                                                        {"HEAD", "/ok"}}) {
    SCOPED_TRACE(::testing::Message() << method << " " << path);
    ScriptedPeer peer;
    auto pool = std::make_shared<ConnectionPool>();
    Client client = pooledClient(pool);
    ASSERT_TRUE(exchange(client, "GET", peer.url("/ok")).ok());
    auto bodyless = exchange(client, method, peer.url(path));
    ASSERT_TRUE(bodyless.ok()) << bodyless.error().text();
    EXPECT_EQ(bodyless->body, "");
    EXPECT_EQ(pool->connectsMade(), 1);
    peer.release();
    for (int i = 0; i < 2; ++i) {
      auto next = exchange(client, "GET", peer.url("/ok"));
      ASSERT_TRUE(next.ok()) << next.error().text();
      EXPECT_EQ(next->status, 200);
      EXPECT_EQ(next->body, "ok");
    }
    EXPECT_EQ(pool->connectsMade(), 2);
  }
}

// A kept connection lost under a request: a GET may go again on a new connection, but a request
// with effects (a session POST) fails rather than be sent twice.
TEST(HttpConnectionReuse, OnlyRequestsWithoutEffectsGoAgainAfterADroppedConnection) {
  for (auto [method, resent] : std::vector<std::pair<std::string, bool>>{
           {"GET", true}, {"POST", false}, {"PATCH", false}, {"PUT", false}, {"DELETE", false}}) {
    SCOPED_TRACE(method);
    ScriptedPeer peer;
    auto pool = std::make_shared<ConnectionPool>();
    Client client = pooledClient(pool);
    ASSERT_TRUE(exchange(client, "GET", peer.url("/ok")).ok());
    auto dropped = exchange(client, method, peer.url("/drop-once"));
    EXPECT_EQ(peer.seen(method + " /drop-once"), resent ? 2 : 1);
    if (resent) {
      ASSERT_TRUE(dropped.ok()) << dropped.error().text();
      EXPECT_EQ(dropped->body, "ok");
    } else {
      ASSERT_FALSE(dropped.ok());
      const TransportError* error = dropped.error().as<TransportError>();
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->kind, TransportErrorKind::kNetwork) << dropped.error().text();
      // The pool stays usable.
      auto next = exchange(client, method, peer.url("/drop-once"));
      ASSERT_TRUE(next.ok()) << next.error().text();
      EXPECT_EQ(next->body, "ok");
    }
  }
}

}  // namespace
