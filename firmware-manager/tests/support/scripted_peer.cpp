#include "support/scripted_peer.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace fm::testing {

ScriptedPeer::ScriptedPeer() {
  common::http::ServerOptions options;
  options.maxBodyBytes = 0;
  server_ = std::make_unique<common::http::Server>(options);
  server_->router().setNotFoundHandler([this](common::http::Request& request,
                                              common::http::Response& response) {
    if (request.bodySource) (void)request.bufferBody();
    SeenRequest seen{request.method, request.path, request.target, request.body, request.headers};
    ScriptedAnswer answer{404, "{}"};
    std::function<ScriptedAnswer(const SeenRequest&)> call;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
      if (auto handler = handlers_.find(request.path); handler != handlers_.end()) {
        call = handler->second;
      } else if (auto script = scripts_.find(request.path);
                 script != scripts_.end() && !script->second.empty()) {
        answer = script->second.front();
        if (script->second.size() > 1) script->second.pop_front();
      }
    }
    if (call) answer = call(seen);
    response.status = answer.status;
    response.body = answer.body;
    if (!answer.contentType.empty()) response.headers.set("Content-Type", answer.contentType);
    for (const auto& [name, value] : answer.headers) response.headers.set(name, value);
  });
  if (!server_->start().ok()) throw std::runtime_error("scripted peer did not start");
}

ScriptedPeer::~ScriptedPeer() { (void)server_->stop(std::chrono::seconds(5)); }

void ScriptedPeer::script(const std::string& path, std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::deque<ScriptedAnswer>(answers.begin(), answers.end());
}

void ScriptedPeer::handle(const std::string& path,
                          std::function<ScriptedAnswer(const SeenRequest&)> handler) {
  std::lock_guard lock(mutex_);
  if (!handler) {
    handlers_.erase(path);
    return;
  }
  handlers_[path] = std::move(handler);
}

std::string ScriptedPeer::url() const {
  return "http://127.0.0.1:" + std::to_string(server_->port());
}
int ScriptedPeer::port() const { return server_->port(); }

std::vector<SeenRequest> ScriptedPeer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

std::vector<SeenRequest> ScriptedPeer::seen(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<SeenRequest> out;
  for (const auto& request : seen_) {
    if (request.path == path) out.push_back(request);
  }
  return out;
}

std::chrono::steady_clock::time_point InstantClock::now() const {
  std::lock_guard lock(mutex_);
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(offset_);
}

bool InstantClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const {
  std::lock_guard lock(mutex_);
  sleeps_.push_back(duration);
  if (stop.stop_requested()) return false;
  offset_ += duration;
  return true;
}

std::vector<std::chrono::nanoseconds> InstantClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

jobs::JobContext contextOn(const jobs::Clock& clock, std::stop_token stop) {
  return jobs::JobContext(std::move(stop), std::chrono::steady_clock::time_point::max(), &clock,
                          "req-test");
}

int unusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

}  // namespace fm::testing
