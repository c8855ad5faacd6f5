/*
 * Runs a real HTTP server that records each request and answers it from what the test has set up.
 * It registers no routes, so requests arrive at serve through the not-found handler. serve prefers
 * a handler for the path, then the path's script, then the handler or fixed answer for all others.
 * One mutex guards the log and these tables, so a test may change them while the server is
 * running.
 */
#include "common/scripted_peer.hpp"

#include <stdexcept>

namespace common::testing {

ScriptedPeer::ScriptedPeer(common::http::ServerOptions options) {
  server_ = std::make_unique<common::http::Server>(std::move(options));
  // The handler keeps this, so the peer must stay at one address while the server runs.
  server_->router().setNotFoundHandler(
      [this](common::http::Request& request, common::http::Response& response) {
        serve(request, response);
      });
  if (!server_->start().ok()) throw std::runtime_error("scripted peer did not start");
}

void ScriptedPeer::serve(common::http::Request& request, common::http::Response& response) {
  // A body that is still a stream is read into the request first, so that the copy below holds it.
  if (request.bodySource) (void)request.bufferBody();
  SeenRequest seen{request.method, request.path,    request.target,
                   request.body,   request.headers, request.parts};
  ScriptedAnswer answer;
  std::function<ScriptedAnswer(const SeenRequest&)> call;
  {
    std::lock_guard lock(mutex_);
    // Logging comes before answering, so a client that has its answer will find its request in
    // seen().
    seen_.push_back(seen);
    answer = others_;
    call = othersHandler_;
    if (auto handler = handlers_.find(request.path); handler != handlers_.end()) {
      call = handler->second;
    } else if (auto script = scripts_.find(request.path);
               script != scripts_.end() && !script->second.empty()) {
      // A script outranks the handler for other paths, which was picked up above and has to be
      // dropped.
      call = nullptr;
      answer = script->second.front();
      // The last answer stays and repeats: a script of A, B answers A, B, B and so on. An empty
      // script counts as none.
      if (script->second.size() > 1) script->second.pop_front();
    }
  }
  // The handler runs on a copy and outside the lock, so it may itself call seen() or script()
  // without a deadlock.
  if (call) answer = call(seen);
  response.status = answer.status;
  response.body = answer.body;
  if (!answer.contentType.empty()) response.headers.set("Content-Type", answer.contentType);
  for (const auto& [name, value] : answer.headers) response.headers.set(name, value);
}

// The server is stopped while the members that serve uses still exist.
ScriptedPeer::~ScriptedPeer() { (void)server_->stop(std::chrono::seconds(5)); }

void ScriptedPeer::script(const std::string& path, std::vector<ScriptedAnswer> answers) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::deque<ScriptedAnswer>(answers.begin(), answers.end());
}

void ScriptedPeer::handle(const std::string& path,
                          std::function<ScriptedAnswer(const SeenRequest&)> handler) {
  std::lock_guard lock(mutex_);
  // An empty function removes the path's handler, which lets a script for that path take effect
  // again.
  if (!handler) {
    handlers_.erase(path);
    return;
  }
  handlers_[path] = std::move(handler);
}

void ScriptedPeer::answerOthers(ScriptedAnswer answer) {
  std::lock_guard lock(mutex_);
  others_ = std::move(answer);
}

void ScriptedPeer::handleOthers(std::function<ScriptedAnswer(const SeenRequest&)> handler) {
  std::lock_guard lock(mutex_);
  othersHandler_ = std::move(handler);
}

std::string ScriptedPeer::url() const { return server_->baseUrl(); }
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

}  // namespace common::testing
