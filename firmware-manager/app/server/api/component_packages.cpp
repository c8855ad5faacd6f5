#include "app/server/api/component_packages.hpp"

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/server/activity/activity.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/clients/baseline_client.hpp"
#include "app/server/jobs/engine.hpp"
#include "app/server/logger/correlation.hpp"
#include "app/server/logger/logger.hpp"
#include "common/control_characters.hpp"
#include "common/component_package_records.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/url.hpp"
#include "common/uuid.hpp"

namespace fm::api {

namespace {

constexpr std::size_t kMaxDirectReply = 1048576;
constexpr std::chrono::seconds kDirectTimeout{60};
// Bytes held between the two sides of the proxy in each direction; the faster side waits.
constexpr std::size_t kPipeBytes = 1048576;
// Spent request blocks kept for the reader to fill again instead of allocating new ones.
constexpr std::size_t kSpareBlocks = 4;

struct JobAccepted {
  std::string jobId;
};
OSTREL_JSON_FIELDS(JobAccepted, field("jobId", &JobAccepted::jobId))

std::string baseAddress(const Services& services) {
  std::string base = services.CustomTRESK.Address.empty() ? "http://127.0.0.1:63003"
                                                          : services.CustomTRESK.Address;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string jobURI(const std::string& jobID) { return "/brantis/v1/jobs/" + jobID; }

std::size_t heldBy(const std::string& chunk) { return chunk.size(); }
std::size_t heldBy(const common::http::BodyBlock& block) { return block.capacity; }

// A bounded queue of byte chunks between two threads, each moved through as it is. Either side
// may abort; the writer ends the stream with finish().
template <typename Chunk> class BytePipe {
 public:
  // Waits while the pipe is full; false once the pipe was aborted.
  bool push(Chunk chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return aborted_ || held_ < kPipeBytes; });
    if (aborted_) return false;
    held_ += heldBy(chunk);
    chunks_.push_back(std::move(chunk));
    changed_.notify_all();
    return true;
  }
  // As push, moving `chunk` in and leaving a spent one given back in its place, when there is one.
  bool pushTrading(Chunk& chunk) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return aborted_ || held_ < kPipeBytes; });
    if (aborted_) return false;
    held_ += heldBy(chunk);
    chunks_.push_back(std::move(chunk));
    if (!spares_.empty()) {
      chunk = std::move(spares_.back());
      spares_.pop_back();
    }
    changed_.notify_all();
    return true;
  }
  // Keeps a chunk the reader is done with for pushTrading, a few at most.
  void giveBack(Chunk chunk) {
    std::lock_guard lock(mutex_);
    if (spares_.size() < kSpareBlocks) spares_.push_back(std::move(chunk));
  }
  // The next chunk; nothing at the end of the stream or after an abort, or when `wait` is false
  // and none is there yet.
  std::optional<Chunk> pop(bool wait = true) {
    std::unique_lock lock(mutex_);
    if (wait) changed_.wait(lock, [this] { return aborted_ || finished_ || !chunks_.empty(); });
    if (aborted_ || chunks_.empty()) return std::nullopt;
    Chunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    held_ -= heldBy(chunk);
    changed_.notify_all();
    return chunk;
  }
  void finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    changed_.notify_all();
  }
  void abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
  }
  bool aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
  }
  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> chunks_;
  std::vector<Chunk> spares_;
  std::size_t held_ = 0;
  bool finished_ = false;
  bool aborted_ = false;
};

// One proxied exchange: the transfer runs on its own thread, fed by the request pipe and
// feeding the response pipe. Whoever drops the last reference stops and joins it.
struct ProxyExchange {
  BytePipe<common::http::BodyBlock> requestBody;
  BytePipe<std::string> responseBody;
  // The request block the transfer is sending, and how far; the transfer thread's alone.
  common::http::BodyBlock sending;
  std::size_t sendingOffset = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool headersReady = false;
  bool finished = false;
  long status = 0;
  common::http::Headers headers;
  std::optional<common::Error> failure;
  std::thread transfer;

  ~ProxyExchange() {
    requestBody.abort();
    responseBody.abort();
    if (transfer.joinable()) transfer.join();
  }
  void waitForHeaders() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return headersReady || finished; });
  }
  std::optional<common::Error> waitForEnd() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return finished; });
    return failure;
  }
};

bool isHopByHop(std::string_view name) {
  for (std::string_view hop :
       {"Connection", "Keep-Alive", "Proxy-Connection", "Proxy-Authenticate", "Proxy-Authorization",
        "TE", "Trailer", "Transfer-Encoding", "Upgrade", "Host", "Content-Length", "Expect"}) {
    if (common::text::equalsIgnoreCase(name, hop)) return true;
  }
  return false;
}

// Field names and file names go back into a part header: quotes and line breaks must not.
std::string partHeaderText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

common::http::BodyBlock blockOf(std::string_view text) {
  common::http::BodyBlock block{std::make_unique_for_overwrite<char[]>(text.size()), text.size(),
                                text.size()};
  std::memcpy(block.data.get(), text.data(), text.size());
  return block;
}

// Feeds the incoming body into the pipe: raw bytes in the blocks the server read them into, or a
// multipart body written again part by part under `boundary` (the server hands parts over
// already split, in the blocks it read them into).
common::Status pumpRequestBody(common::http::Request& request,
                               BytePipe<common::http::BodyBlock>& pipe, const std::string& boundary,
                               bool& controlInName) {
  auto pass = [&pipe](common::http::BodyBlock& block) { return pipe.pushTrading(block); };
  if (!request.isMultipart()) return request.readBodyBlocks(pass);
  bool first = true;
  common::Status read = request.readMultipartBlocks(
      [&](const common::http::FormPart& part) {
        // Pendrall keeps the package under its file name: the request stops before that part.
        if (common::text::hasControlCharacter(part.filename)) {
          logger::Warn("refused component package {}: its file name holds a control character",
                       common::text::quote(part.filename));
          controlInName = true;
          return false;
        }
        std::string head = first ? "" : "\r\n";
        first = false;
        head += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"", boundary,
                            partHeaderText(part.name));
        if (!part.filename.empty())
          head += fmt::format("; filename=\"{}\"", partHeaderText(part.filename));
        head += "\r\n";
        if (!part.contentType.empty())
          head += "Content-Type: " + partHeaderText(part.contentType) + "\r\n";
        head += "\r\n";
        return pipe.push(blockOf(head));
      },
      pass);
  if (!read) return read;
  if (!pipe.push(blockOf(first ? fmt::format("--{}--\r\n", boundary)
                               : fmt::format("\r\n--{}--\r\n", boundary)))) {
    return common::Error("upstream stopped reading");
  }
  return common::okStatus();
}

void respondProxyError(common::http::Response& response, const common::Error& error) {
  logger::Error("component-packages proxy to CBL failed: {}", error.text());
  response.headers.clear();
  respondErrorText(response, ApiError::ComponentPackageProxyFailed,
                   "Component Packages service is unavailable");
}

std::optional<std::uint64_t> contentLength(const common::http::Headers& headers) {
  auto value = headers.get("Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

// A form whose file name holds a control character: Pendrall saw no whole request, so it keeps
// nothing of it.
void refuseFileName(ProxyExchange& ex, common::http::Response& response) {
  ex.responseBody.abort();
  (void)ex.waitForEnd();
  respondError(response, ApiError::ComponentPackageFilenameControlCharacter);
}

void proxyRequest(Services& services, const common::Url& base, common::http::Request& request,
                  common::http::Response& response) {
  // Target: the service's origin, its path in front of ours, both queries kept.
  std::string target = request.target.empty() ? request.path : request.target;
  std::string path = target.substr(0, target.find('?'));
  std::string query =
      target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
  std::string basePath = base.path;
  while (!basePath.empty() && basePath.back() == '/') basePath.pop_back();
  std::string url = base.scheme + "://" + base.host + basePath + path;
  std::string combined =
      base.rawQuery.empty() || query.empty() ? base.rawQuery + query : base.rawQuery + "&" + query;
  if (!combined.empty()) url += "?" + combined;

  const bool hasBody = request.bodySource != nullptr || !request.body.empty();
  const bool multipart = hasBody && request.isMultipart();
  const std::string boundary = "ostrel-" + common::newUuid();

  common::http::ClientRequest out;
  out.method = request.method;
  out.url = url;
  for (const auto& [name, value] : request.headers) {
    if (isHopByHop(name) || common::text::equalsIgnoreCase(name, "Authorization") ||
        common::text::equalsIgnoreCase(name, "X-Forwarded-User") ||
        common::text::equalsIgnoreCase(name, common::kServiceCredentialHeader)) {
      continue;
    }
    if (multipart && common::text::equalsIgnoreCase(name, "Content-Type")) continue;
    out.headers.add(name, value);
  }
  out.headers.set("X-Forwarded-User", request.value(kUsernameKey));
  clients::presentServiceCredential(services.ServiceCredential, out.headers);
  if (multipart) out.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
  if (hasBody && !multipart) {
    if (auto length = contentLength(request.headers))
      out.bodyLength = static_cast<std::int64_t>(*length);
  }

  auto exchange = std::make_shared<ProxyExchange>();
  ProxyExchange* ex = exchange.get();
  if (hasBody) {
    // Fills the client's buffer from as many blocks as are there, so each send (and chunk) it
    // makes is a whole buffer, not a block's remainder; it waits only while nothing came.
    out.bodyReader = [ex](char* buffer, std::size_t capacity) -> long {
      common::http::BodyBlock& pending = ex->sending;
      std::size_t filled = 0;
      while (filled < capacity) {
        if (ex->sendingOffset >= pending.size) {
          if (pending.data) ex->requestBody.giveBack(std::exchange(pending, {}));
          auto next = ex->requestBody.pop(filled == 0);
          if (!next) {
            if (filled > 0) break;
            return ex->requestBody.aborted() ? -1 : 0;
          }
          pending = std::move(*next);
          ex->sendingOffset = 0;
          continue;
        }
        std::size_t count = std::min(capacity - filled, pending.size - ex->sendingOffset);
        std::memcpy(buffer + filled, pending.view().data() + ex->sendingOffset, count);
        ex->sendingOffset += count;
        filled += count;
      }
      return static_cast<long>(filled);
    };
  }
  out.onHeaders = [ex](long status, const common::http::Headers& headers) {
    // An answer before the whole request went up: the rest is not wanted, and holding it would
    // leave both sides waiting on full pipes.
    if (!ex->requestBody.finished()) ex->requestBody.abort();
    std::lock_guard lock(ex->mutex);
    ex->status = status;
    ex->headers = headers;
    ex->headersReady = true;
    ex->changed.notify_all();
    return true;
  };
  out.onBody = [ex](std::string_view chunk) { return ex->responseBody.push(std::string(chunk)); };

  ex->transfer = std::thread([ex, out = std::move(out)] {
    common::http::ClientOptions options;
    options.userAgent.clear();
    common::http::Client client(options);
    auto result = client.send(out);
    ex->requestBody.abort();  // whatever the client still sends is no longer wanted
    ex->responseBody.finish();
    std::lock_guard lock(ex->mutex);
    if (!result) ex->failure = result.error();
    ex->finished = true;
    ex->changed.notify_all();
  });

  bool controlInName = false;
  if (hasBody && request.bodySource != nullptr) {
    if (auto pumped = pumpRequestBody(request, ex->requestBody, boundary, controlInName); pumped) {
      ex->requestBody.finish();
    } else if (!ex->requestBody.aborted()) {
      ex->requestBody
          .abort();  // the client's body broke off: the upstream must not see it as whole
    }
  } else if (hasBody) {
    ex->requestBody.push(blockOf(request.body));
    ex->requestBody.finish();
  } else {
    ex->requestBody.finish();
  }

  if (controlInName) return refuseFileName(*ex, response);
  ex->waitForHeaders();
  {
    std::unique_lock lock(ex->mutex);
    if (!ex->headersReady) {
      common::Error failure = ex->failure.value_or(common::Error("no answer"));
      lock.unlock();
      respondProxyError(response, failure);
      return;
    }
  }
  response.status = static_cast<int>(ex->status);
  for (const auto& [name, value] : ex->headers) {
    if (!isHopByHop(name)) response.headers.add(name, value);
  }

  if (request.method == "POST" && (ex->status == 200 || ex->status == 201)) {
    std::string body;
    while (auto chunk = ex->responseBody.pop()) body += *chunk;
    if (auto failure = ex->waitForEnd()) {
      respondProxyError(response, *failure);
      return;
    }
    createUploadedComponentPackageActivities(services, body);
    response.body = std::move(body);
    return;
  }

  const std::optional<std::uint64_t> length = contentLength(ex->headers);
  response.bodyWriter = [exchange](const common::http::DataSink& sink) {
    while (auto chunk = exchange->responseBody.pop()) {
      if (!sink(*chunk)) {
        exchange->responseBody.abort();
        return false;
      }
    }
    return !exchange->waitForEnd().has_value();
  };
  if (!response.headers.has("Content-Type"))
    response.headers.set("Content-Type", "application/octet-stream");
  response.streamLength = length;
}

}  // namespace

common::Result<CBLReply> cblRequest(const Services& services, const std::string& method,
                                    const std::string& path, const std::string& username) {
  common::http::ClientOptions options;
  options.timeout = kDirectTimeout;
  common::http::Client client(options);
  common::http::ClientRequest out;
  out.method = method;
  out.url = baseAddress(services) + path;
  if (!services.CustomTRESK.ForwardedUserHeader.empty() && !username.empty()) {
    out.headers.set(services.CustomTRESK.ForwardedUserHeader, username);
  }
  clients::presentServiceCredential(services.ServiceCredential, out.headers);
  CBLReply reply;
  bool truncated = false;
  out.onBody = [&reply, &truncated](std::string_view chunk) {
    std::size_t room = kMaxDirectReply - reply.body.size();
    reply.body.append(chunk.substr(0, room));
    truncated = chunk.size() > room;
    return !truncated;
  };
  out.onHeaders = [&reply](long status, const common::http::Headers&) {
    reply.status = status;
    return true;
  };
  auto sent = client.send(out);
  if (!sent && !truncated) return std::move(sent).error();
  if (sent) reply.status = sent->status;
  return reply;
}

common::Result<CBLPackageState> cblComponentPackageState(const Services& services,
                                                         const std::string& username,
                                                         const std::string& packageID) {
  auto reply = cblRequest(
      services, "GET",
      std::string(kComponentPackagesPath) + "/" + common::pathSegmentEscape(packageID), username);
  if (!reply) return std::move(reply).error();
  CBLPackageState state;
  state.status = reply->status;
  if (reply->status != 200) return state;
  auto decoded = common::json::decode<common::componentpackages::ComponentPackage>(reply->body);
  if (!decoded)
    return common::Error::wrap("decode component-package state", std::move(decoded).error());
  state.name = decoded->name;
  state.state = decoded->qvx.state;
  state.primaryFileName = decoded->qvx.primaryFileName;
  return state;
}

jobs::NewJob newComponentPackageDeleteJob(const std::string& packageID) {
  jobs::NewJob job;
  job.name = "ComponentPackageDelete.New";
  job.state = std::string(jobs::kStateRunning);
  job.status = "Deleting component package";
  job.templateID = std::string(kComponentPackageDeleteTemplate);
  job.resourceID = packageID;
  job.resourceType = "brantis/component-package";
  job.cancellable = 0;
  return job;
}

void DeleteComponentPackageHandler(Services& services, common::http::Request& request,
                                   common::http::Response& response) {
  const std::string id = request.pathParam("id");
  if (id.empty()) {
    respondError(response, ApiError::ComponentPackageIdRequired);
    return;
  }
  const std::string username(common::text::trimSpace(request.value(kUsernameKey)));
  if (username.empty()) {
    logger::Error(
        "component-package delete request missing authenticated username in context: id={}", id);
    respondError(response, ApiError::ComponentPackageUsernameMissing);
    return;
  }
  auto state = cblComponentPackageState(services, username, id);
  if (!state) {
    logger::Error("component-package delete pre-check failed for {}: {}", id, state.error().text());
    respondError(response, ApiError::ComponentPackageServiceUnavailable);
    return;
  }
  if (state->status == 404) {
    respondError(response, ApiError::ComponentPackageNotFound, {},
                 {{"path", "id", "Component package with the specified ID does not exist"}});
    return;
  }
  if (state->status != 200) {
    logger::Error("component-package delete pre-check for {} returned status {}", id,
                  state->status);
    respondError(response, ApiError::ComponentPackageUnexpectedResponse);
    return;
  }
  if (state->state != "VALIDATED" && state->state != "DELETE_FAILED") {
    respondErrorText(
        response, ApiError::ComponentPackageNotDeletable,
        fmt::format("Component package is not in a deletable state (state: {})", state->state),
        {{"path", "id", "Component package must be VALIDATED or DELETE_FAILED to delete"}});
    return;
  }
  // The delete runs on a thread of its own, not the engine: the row is only stored.
  auto created = jobs::JobService(services).store(newComponentPackageDeleteJob(id));
  if (!created) {
    logger::Error("failed to create delete job for component package {}: {}", id,
                  created.error().text());
    respondError(response, ApiError::ComponentPackageDeleteJobCreateFailed);
    return;
  }
  const std::string jobID = created->ID;
  const std::string& uri = created->ResourceURI;
  logger::Info("created delete job {} for component package {}", jobID, id);
  response.headers.set("Location", uri);
  respondJSON(response, 202, JobAccepted{jobID});

  const std::string requestID = request.value(kRequestIDKey);
  const std::string displayName = !state->primaryFileName.empty() ? state->primaryFileName
                                  : !state->name.empty()          ? state->name
                                                                  : id;
  Services* svc = &services;
  jobs::JobService(services).runOutside([svc, id, jobID, username, displayName, requestID] {
    try {
      executeComponentPackageDelete(*svc, id, jobID, username, displayName, requestID);
    } catch (const std::exception& failure) {
      logger::Error("component-package delete worker panicked for {} (job {}): {}", id, jobID,
                    failure.what());
      (void)jobs::updateJobState(*svc->Jobs, jobID, jobs::kStateError,
                                 fmt::format("delete worker panicked: {}", failure.what()));
    }
  });
}

void executeComponentPackageDelete(Services& services, const std::string& packageID,
                                   const std::string& jobID, const std::string& username,
                                   const std::string& displayName, const std::string& requestID) {
  logger::SetThreadContext(logger::WithRequestID({}, requestID));
  struct ClearContext {
    ~ClearContext() { logger::ClearThreadContext(); }
  } clear;
  auto record = [&](const std::string& key, std::map<std::string, std::string> args,
                    std::string_view what) {
    activity::ActivityParams params;
    params.ResourceName = displayName;
    params.JobURI = jobURI(jobID);
    params.ActivityKey = key;
    params.ActivityArgs = std::move(args);
    if (auto created = activity::CreateActivity(&services, params); !created) {
      logger::Warn("Failed to create component package delete {} activity: {}", what,
                   created.error().text());
    }
  };
  auto fail = [&](const std::string& reason) {
    (void)jobs::updateJobState(*services.Jobs, jobID, jobs::kStateError, reason);
    record("component_package.delete.failed", {{"reason", reason}}, "failure");
  };

  record("component_package.delete.in_progress", {{"name", displayName}}, "start");
  auto reply = cblRequest(services, "POST",
                          std::string("/internal/v1/component-packages/") +
                              common::pathSegmentEscape(packageID) + ":remove",
                          username);
  if (!reply) {
    logger::Error("component-package remove call failed for {}: {}", packageID,
                  reply.error().text());
    fail(fmt::format("Failed to reach custom-tresk service: {}", reply.error().text()));
    return;
  }
  const std::string body(common::text::trimSpace(reply->body));
  if (reply->status == 200 || reply->status == 204 || reply->status == 404) {
    std::string results =
        fmt::format(R"({{"componentId":{},"deleted":true}})", common::json::encode(packageID));
    if (auto done = jobs::updateJobState(*services.Jobs, jobID, jobs::kStateComplete,
                                         "Component package deleted", results);
        !done) {
      logger::Error("failed to mark component package delete job {} complete: {}", jobID,
                    done.error().text());
      fail(fmt::format("Failed to finalize component package delete job: {}", done.error().text()));
      return;
    }
    logger::Info("component package {} deleted (job {})", packageID, jobID);
    record("component_package.delete.success", {{"name", displayName}}, "success");
    return;
  }
  if (reply->status == 409) {
    logger::Warn("component-package remove for {} rejected (409): {}", packageID, body);
    fail("Component package is not in a deletable state");
    return;
  }
  logger::Error("component-package remove for {} returned status {}: {}", packageID, reply->status,
                body);
  fail(fmt::format("custom-tresk remove returned status {}", reply->status));
}

void createUploadedComponentPackageActivities(Services& services, std::string_view body) {
  auto decoded = common::json::decode<common::componentpackages::StoredComponentPackages>(body);
  if (!decoded) {
    logger::Warn("Failed to parse component package upload response for activity logging: {}",
                 decoded.error().text());
    return;
  }
  for (const common::componentpackages::ComponentPackage& item : decoded->items) {
    const std::string name =
        !item.qvx.primaryFileName.empty() ? item.qvx.primaryFileName : item.name;
    if (name.empty()) continue;
    activity::ActivityParams params;
    params.ResourceName = name;
    params.JobURI = std::string(kComponentPackagesPath);
    params.ActivityKey = "component_package.upload.success";
    params.ActivityArgs = {{"filename", name}};
    params.SkipServerURIInference = true;
    if (auto created = activity::CreateActivity(&services, params); !created) {
      logger::Warn("Failed to create component package upload success activity for {}: {}", name,
                   created.error().text());
    }
  }
}

common::Result<common::http::Handler> newComponentPackagesProxyHandler(Services& services,
                                                                       const std::string& baseURL) {
  auto base = common::parseUrl(baseURL);
  if (!base || base->scheme.empty() || base->host.empty()) {
    return common::Error(
        "invalid CBL base URL: " +
        (base ? fmt::format("parse {}: missing scheme or host", common::text::quote(baseURL))
              : base.error().text()));
  }
  Services* svc = &services;
  return common::http::Handler(
      [svc, url = *base](common::http::Request& request, common::http::Response& response) {
        proxyRequest(*svc, url, request, response);
      });
}

void registerComponentPackageRoutes(common::http::Router& router, Services& services) {
  using common::http::Request;
  using common::http::Response;
  Services* svc = &services;
  auto proxy = newComponentPackagesProxyHandler(services, services.CustomTRESK.Address);
  common::http::Handler handler;
  if (proxy) {
    handler = std::move(*proxy);
  } else {
    // Route set-up has no way to stop the start; the address fault is logged and answered.
    logger::Error("{}", proxy.error().text());
    common::Error failure = proxy.error();
    handler = [failure](Request&, Response& response) { respondProxyError(response, failure); };
  }
  router.get("", handler, {.name = "componentPackagesProxy"});
  router.post("", handler, {.streamBody = true, .name = "componentPackagesProxy"});
  router.get("/{id}", handler, {.name = "componentPackagesProxy"});
  router.del("/{id}", [svc](Request& q, Response& r) { DeleteComponentPackageHandler(*svc, q, r); },
             {.name = "DeleteComponentPackageHandler"});
}

RouteGroup componentPackagesRouteGroup() {
  return RouteGroup{"/component-packages", registerComponentPackageRoutes};
}

}  // namespace fm::api
