// A loopback HTTP peer for tests that answers from a script (per path, the last answer repeating;
// a handler; or one answer for every other path) and keeps every request it saw.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/http_headers.hpp"
#include "common/http_router.hpp"
#include "common/http_server.hpp"

namespace common::testing {

struct ScriptedAnswer {
  ScriptedAnswer(int status = 200, std::string body = {},
                 std::string contentType = "application/json")
      : status(status), body(std::move(body)), contentType(std::move(contentType)) {}
  int status = 200;
  std::string body;
  std::string contentType = "application/json";  // "" sends none
  std::vector<std::pair<std::string, std::string>> headers;
};

struct SeenRequest {
  std::string method;
  std::string path;
  std::string target;  // the path with its query
  std::string body;    // empty for a multipart body: see `parts`
  common::http::Headers headers;
  std::vector<common::http::FormPart> parts;
  std::string header(std::string_view name) const { return headers.value(name); }
};

class ScriptedPeer {
 public:
  // Plain HTTP on 127.0.0.1 and a free port unless `options` say otherwise (TLS included); no
  // body cap.
  explicit ScriptedPeer(common::http::ServerOptions options = noBodyCap());
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Answers for requests to `path` in turn; the last one repeats.
  void script(const std::string& path, std::vector<ScriptedAnswer> answers);
  // A handler for `path` in place of a script; an empty one removes it.
  void handle(const std::string& path, std::function<ScriptedAnswer(const SeenRequest&)> handler);
  // The answer to every path without a script or handler (404 "{}" until set), or a handler for
  // them.
  void answerOthers(ScriptedAnswer answer);
  void handleOthers(std::function<ScriptedAnswer(const SeenRequest&)> handler);

  std::string url() const;  // scheme, address and port, without a trailing slash
  int port() const;
  std::vector<SeenRequest> seen() const;
  std::vector<SeenRequest> seen(const std::string& path) const;

  static common::http::ServerOptions noBodyCap() {
    common::http::ServerOptions options;
    options.maxBodyBytes = 0;
    return options;
  }

 private:
  void serve(common::http::Request& request, common::http::Response& response);

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<ScriptedAnswer>> scripts_;
  std::map<std::string, std::function<ScriptedAnswer(const SeenRequest&)>> handlers_;
  ScriptedAnswer others_{404, "{}"};
  std::function<ScriptedAnswer(const SeenRequest&)> othersHandler_;
  std::vector<SeenRequest> seen_;
  std::unique_ptr<common::http::Server> server_;
};

}  // namespace common::testing
