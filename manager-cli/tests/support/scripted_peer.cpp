/*
 * Stands in for the firmware manager in client tests: a test registers handlers by method and
 * path, then points a real client at the TLS port. Construction writes certificates, redirects
 * OSTREL_HOME and starts the shared peer, which passes requests to serve(). serve() and the
 * registering and reading methods share routes_ and seen_ under one mutex, so a test can use them
 * while requests arrive. The free functions at the end join text into JSON bodies for those
 * answers.
 */
#include "support/scripted_peer.hpp"

#include <cstdlib>
#include <stdexcept>

#include "common/json.hpp"
#include "common/test_certs.hpp"

namespace ostrel::testing {

ScriptedPeer::ScriptedPeer(bool withCaFile) {
  std::filesystem::create_directories(home_.path() / "certs");
  common::Result<common::TestCertificateFiles> certs =
      common::writeTestCertificates(home_.path() / "certs");
  // Throws before OSTREL_HOME is touched; a constructor that throws never reaches the destructor
  // that restores it.
  if (!certs) throw std::runtime_error(certs.error().text());
  if (withCaFile) {
    std::filesystem::create_directories(home_.path() / "data");
    std::filesystem::copy_file(certs->caFile, home_.path() / "data" / "ca.crt");
  }
  // The old value is copied into a string because setenv may invalidate getenv's pointer. hadHome_
  // keeps an unset variable apart from one set to empty.
  if (const char* previous = std::getenv("OSTREL_HOME")) {
    hadHome_ = true;
    previousHome_ = previous;
  }
  ::setenv("OSTREL_HOME", home_.str().c_str(), 1);
  common::http::ServerOptions options = common::testing::ScriptedPeer::noBodyCap();
  options.tls = common::http::TlsFiles{certs->certificateFile, certs->keyFile};
  peer_ = std::make_unique<common::testing::ScriptedPeer>(std::move(options));
  peer_->handleOthers(
      [this](const common::testing::SeenRequest& request) { return serve(request); });
}

ScriptedPeer::~ScriptedPeer() {
  // Destroys the peer while the routes, record and mutex used by serve() still exist, and before
  // the environment changes back.
  peer_.reset();
  if (hadHome_) {
    ::setenv("OSTREL_HOME", previousHome_.c_str(), 1);
  } else {
    ::unsetenv("OSTREL_HOME");
  }
}

void ScriptedPeer::on(const std::string& method, const std::string& path, const Answer& answer) {
  onHandler(method, path, [answer](const SeenRequest&) { return answer; });
}

void ScriptedPeer::onSequence(const std::string& method, const std::string& path,
                              std::vector<Answer> answers) {
  // Copies of a std::function copy its captures, and serve() copies the handler for each request,
  // so the position sits behind a shared_ptr; otherwise every request would get the first answer.
  // `answers` needs at least one element. With two, requests one, two and three take indexes 0, 1
  // and 1.
  auto state = std::make_shared<std::pair<std::vector<Answer>, size_t>>(std::move(answers), 0);
  onHandler(method, path, [state](const SeenRequest&) {
    Answer answer = state->first[std::min(state->second, state->first.size() - 1)];
    ++state->second;
    return answer;
  });
}

void ScriptedPeer::onHandler(const std::string& method, const std::string& path,
                             std::function<Answer(const SeenRequest&)> handler) {
  std::lock_guard lock(mutex_);
  routes_[method + " " + path] = std::move(handler);
}

common::testing::ScriptedAnswer ScriptedPeer::serve(const common::testing::SeenRequest& request) {
  SeenRequest seen;
  seen.method = request.method;
  seen.target = request.target;
  seen.body = request.body;
  // A header name that comes twice keeps its last value.
  for (const auto& [name, value] : request.headers) seen.headers[name] = value;
  for (const common::http::FormPart& part : request.parts) {
    seen.parts.emplace_back(part.name + ";" + part.filename + ";" + part.contentType, part.content);
  }
  std::function<Answer(const SeenRequest&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the route lookup, so requests that end in the 404 are counted too.
    seen_.push_back(seen);
    auto found = routes_.find(request.method + " " + request.path);
    // Copied out so the handler runs after the lock is released: it may then call on(), requests()
    // or count(), which take the same non-recursive mutex.
    if (found != routes_.end()) handler = found->second;
  }
  Answer answer = handler ? handler(seen)
                          : Answer{404,
                                   R"({"httpStatusCode":404,"errorCode":"ROUTE_NOT_FOUND",)"
                                   R"("message":"Route not found","debugId":"d1"})",
                                   {}};
  common::testing::ScriptedAnswer out(answer.status, answer.body,
                                      answer.body.empty() ? "" : "application/json");
  out.headers.assign(answer.headers.begin(), answer.headers.end());
  return out;
}

std::unique_ptr<client::Client> ScriptedPeer::client(std::string token) const {
  return client::New("localhost", peer_->port(), std::move(token));
}

// Returns a copy, which later requests don't change.
std::vector<SeenRequest> ScriptedPeer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

size_t ScriptedPeer::count(const std::string& method, const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const SeenRequest& seen : seen_) {
    // The target includes the query and the match is plain text: "/brantis/v1/jobs" also counts
    // "/brantis/v1/jobs/7" and "/brantis/v1/jobs?limit=5".
    if (seen.method == method && seen.target.starts_with(prefix)) ++n;
  }
  return n;
}

// `id`, `state` and `status` go inside quotes unescaped, so they must hold no quotes or
// backslashes. `resultCode` and `results` are inserted as they are and must be complete JSON
// values.
std::string jobJson(const std::string& id, const std::string& state, const std::string& status,
                    const std::string& resultCode, const std::string& results) {
  return R"({"id":")" + id +
         R"(","type":"brantis/job","name":"Job","resourceUri":"/brantis/v1/jobs/)" + id +
         R"(","state":")" + state + R"(","status":")" + status +
         R"(","jobTemplate":"t","generation":1,"deleteOnComplete":false,"cancellable":true,)"
         R"("createdAt":"2026-12-18T10:00:00Z","updatedAt":"2026-12-18T10:01:05Z",)"
         R"("resultCode":)" +
         resultCode + R"(,"results":)" + results + R"(,"statusDetails":{}})";
}

std::string activitiesJson(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string out = R"({"offset":0,"count":)" + std::to_string(items.size()) + R"(,"total":)" +
                    std::to_string(items.size()) + R"(,"items":[)";
  int n = 0;
  for (const auto& [job, message] : items) {
    if (n > 0) out += ",";
    out += R"({"id":"a)";
    // The increment here also drives the comma test above: two pairs give ids a0 and a1 with one
    // comma between them.
    out += std::to_string(n++);
    out += R"(","type":"brantis/activity","generation":1,"createdAt":"2026-12-18T10:00:00Z",)";
    out += R"("updatedAt":"2026-12-18T10:00:00Z","source":{"originId":null,"name":"job",)";
    out += R"("displayName":null,"resourceUri":"/brantis/v1/jobs/)";
    out += job;
    out += R"(","id":")";
    out += job;
    out += R"(","type":null},"title":"t","message":)";
    // Adds the quotes itself, so a message may contain characters that need escaping; the job id
    // is inserted raw.
    common::json::appendQuotedJson(out, message);
    out += R"(,"recommendedAction":null,"associatedServerUri":null,"baselineUri":null})";
  }
  return out + "]}";
}

// Each item must already be valid JSON. `count` and `total` both equal the number of items, and an
// empty vector gives an empty array.
std::string listJson(const std::vector<std::string>& items) {
  std::string out = R"({"offset":0,"count":)" + std::to_string(items.size()) + R"(,"total":)" +
                    std::to_string(items.size()) + R"(,"limit":100,"items":[)";
  for (size_t i = 0; i < items.size(); ++i) out += (i > 0 ? "," : "") + items[i];
  return out + "]}";
}

// Servers differ only in id and address, both inserted unescaped; each is connected and needs no
// credentials.
std::string serversJson(const std::vector<std::pair<std::string, std::string>>& idAndAddress) {
  std::vector<std::string> items;
  items.reserve(idAndAddress.size());
  for (const auto& [id, address] : idAndAddress) {
    std::string item = R"({"id":")";
    item += id;
    item += R"(","type":"brantis/server","name":"s","generation":1,)";
    item += R"("lastFirmwareUpdate":{},"lastAnalysisOperation":{},"ipAddress":")";
    item += address;
    item += R"(","serverGeneration":"KYR_12","oem":{"qvx":{"credentialsRequired":false}},)";
    item += R"("state":{"connected":true}})";
    items.push_back(std::move(item));
  }
  return listJson(items);
}

}  // namespace ostrel::testing
