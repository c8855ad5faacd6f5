#include "support/scripted_http_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <stdexcept>

namespace native_testing {

ScriptedHttpPeer::ScriptedHttpPeer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpPeer::~ScriptedHttpPeer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

void ScriptedHttpPeer::Script(std::vector<Answer> answers) {
  std::lock_guard<std::mutex> guard(lock_);
  answers_ = std::move(answers);
  next_ = 0;
}

std::vector<std::string> ScriptedHttpPeer::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

int ScriptedHttpPeer::Connections() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_;
}

void ScriptedHttpPeer::serve() {
  for (;;) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) < 0) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stop_) return;
    }
    if ((p.revents & POLLIN) == 0) continue;
    int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++connections_;
    }
    handle(connection);
    ::close(connection);
  }
}

// One connection at a time: requests in order, until the peer closes or an answer says close.
void ScriptedHttpPeer::handle(int connection) {
  std::string buffer;
  for (;;) {
    size_t headEnd;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      pollfd p{connection, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      ssize_t n = ::read(connection, chunk, sizeof(chunk));
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    size_t length = 0;
    size_t at = buffer.find("Content-Length: ");
    if (at != std::string::npos && at < headEnd)
      std::from_chars(buffer.data() + at + 16, buffer.data() + headEnd, length);
    while (buffer.size() < headEnd + 4 + length) {
      char chunk[4096];
      ssize_t n = ::read(connection, chunk, sizeof(chunk));
      if (n <= 0) return;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    Answer answer;
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(buffer.substr(0, headEnd + 4 + length));
      if (next_ < answers_.size())
        answer = answers_[next_++];
      else
        answer = {"HTTP/1.1 500 No script\r\nContent-Length: 0\r\n\r\n", true};
    }
    buffer.erase(0, headEnd + 4 + length);
    size_t sent = 0;
    while (sent < answer.raw.size()) {
      ssize_t n =
          ::send(connection, answer.raw.data() + sent, answer.raw.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    if (answer.close) return;
  }
}

}  // namespace native_testing
