// A loopback HTTP peer that answers from a script (per path, the last answer repeating) and keeps
// every request it saw; and a job clock whose waits return at once and are recorded.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/server/jobs/engine.hpp"
#include "common/http_headers.hpp"
#include "common/http_server.hpp"

namespace fm::testing {

struct ScriptedAnswer {
  ScriptedAnswer(int status = 200, std::string body = {},
                 std::string contentType = "application/json")
      : status(status), body(std::move(body)), contentType(std::move(contentType)) {}
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::string target;
  std::string body;
  common::http::Headers headers;
};

class ScriptedPeer {
 public:
  ScriptedPeer();
  ~ScriptedPeer();

  // Answers for requests to `path` in turn; the last one repeats.
  void script(const std::string& path, std::vector<ScriptedAnswer> answers);
  // A handler for `path` in place of a script.
  void handle(const std::string& path, std::function<ScriptedAnswer(const SeenRequest&)> handler);

  std::string url() const;
  int port() const;
  std::vector<SeenRequest> seen() const;
  std::vector<SeenRequest> seen(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
  std::map<std::string, std::function<ScriptedAnswer(const SeenRequest&)>> handlers_;
  std::vector<SeenRequest> seen_;
  std::unique_ptr<common::http::Server> server_;
};

// Waits return at once; the time moves on by what was asked.
class InstantClock : public jobs::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override;
  bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) const override;
  std::vector<std::chrono::nanoseconds> sleeps() const;

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::nanoseconds offset_{0};
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
};

// A job context on `clock` without a deadline.
jobs::JobContext contextOn(const jobs::Clock& clock, std::stop_token stop = {});

// A port nothing listens on at the moment of the call.
int unusedPort();

}  // namespace fm::testing
