/*
 * Sends requests to the solver over HTTP and turns its replies into records or errors. An API
 * operation runs ensureZOLTRAAvailable before sending, which probes Healthz and starts the process
 * when needed; it then builds its URL and body once and hands them to attemptLoop with two
 * callbacks, one logging the attempt and one judging the reply. attemptLoop handles transport
 * failures, pauses and the attempt limit, while the reply callback decides through its Verdict
 * whether a failed reply deserves another try. The operations are const and share the address,
 * credential, HTTP client and process control set at construction.
 */
#include "app/server/clients/zoltra_client.hpp"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <vector>

#include "app/server/logger/logger.hpp"
#include "common/json.hpp"
#include "common/service_credential.hpp"
#include "common/text.hpp"
#include "common/url.hpp"

namespace fm::clients {
namespace {

using common::Error;
using common::Result;
using common::Status;

// Passes of probe and start in ensureZOLTRAAvailable. A wait follows each pass but the last, so
// three passes sleep for at most 20 s, plus the time the probes take.
constexpr int kAvailabilityPasses = 3;
// Bounds a probe twice: as the time-out of the HTTP client Healthz builds, and as the deadline its
// callers here put on the context.
constexpr auto kHealthTimeout = std::chrono::seconds(5);
constexpr auto kAvailabilityWait = std::chrono::seconds(10);
// A 10 s wait holds up to 40 of these polls.
constexpr auto kReadyPoll = std::chrono::milliseconds(250);
// Pause between two attempts of one request; three attempts pause twice, 4 s in all.
constexpr auto kRetryPause = std::chrono::seconds(2);

// Shared by GetServerFilters, which reads with GET, and ApplyServerFilters, which sends with POST.
constexpr std::string_view kPathServerFilters = "/api/zoltra/cbl/server/filters";
constexpr std::string_view kPathResolveDependencies =
    "/api/zoltra/cbl/components/resolveDependencies/";
constexpr std::string_view kPathCalculate = "/api/zoltra/installset/calculate";
constexpr std::string_view kPathAnalyze = "/api/zoltra/installset/analyze";
constexpr std::string_view kPathCompliance = "/api/zoltra/compliance/calculate";
constexpr std::string_view kPathBundleDetails = "/api/zoltra/bundles/details/calculate";

std::string trimTrailingSlashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The time-out belongs to the client and not to a request, which is why Healthz makes a
// short-lived client of its own instead of using httpClient_.
common::http::Client makeHTTPClient(std::chrono::milliseconds timeout) {
  common::http::ClientOptions options;
  options.timeout = timeout;
  return common::http::Client(std::move(options));
}

// The whole key is compared, ignoring letter case, so "password" and "TOKEN" match. A further key
// that maskSecrets should hide has to be added here.
bool isSecretKey(std::string_view key) {
  return common::text::equalsIgnoreCase(key, "Password") ||
         common::text::equalsIgnoreCase(key, "Token");
}

template <class T> Result<T> parseRecord(const std::string& body) {
  return common::json::decode<T>(body);
}

}  // namespace

// Walks the parsed document with an explicit stack instead of recursion and edits it in place. The
// stored pointers stay valid because values are replaced but no member or element is added or
// removed. {"User":"a","Token":"x"} comes back as {"User":"a","Token":"********"}.
std::string maskSecrets(std::string_view json) {
  auto document = common::json::Document::parse(json);
  if (!document.ok()) return fmt::format("[body that is not JSON, {} bytes]", json.size());
  auto& allocator = document->allocator();
  std::vector<rapidjson::Value*> pending{&document->value()};
  while (!pending.empty()) {
    rapidjson::Value* value = pending.back();
    pending.pop_back();
    if (value->IsObject()) {
      for (auto& member : value->GetObject()) {
        std::string_view key(member.name.GetString(), member.name.GetStringLength());
        if (isSecretKey(key) && member.value.IsString() && member.value.GetStringLength() > 0) {
          // The mask has a fixed length, so it does not reveal how long the value was. Passing the
          // allocator makes the document hold its own copy of the text.
          member.value.SetString("********", allocator);
        } else {
          // Scalars are pushed too and simply dropped when popped. An object or array under a
          // secret key also lands here and is searched like any other.
          pending.push_back(&member.value);
        }
      }
    } else if (value->IsArray()) {
      for (auto& element : value->GetArray()) pending.push_back(&element);
    }
  }
  return common::json::encode(document->root());
}

// Applies to HTTP replies only: a 500 or 404 ends the call on its first reply. Failures without a
// complete reply are judged in attemptLoop instead.
bool shouldRetry(long status) { return status == 502 || status == 503; }

// A known code selects a fixed prefix for the solver's message: code 8 with "Gen9" gives "ZOLTRA:
// no ROM model: Gen9". A code not listed, such as 17, keeps its number in the text. Code 0 means
// success to CalculateInstallSet, which does not call this for it.
Error mapZOLTRAError(int64_t returnCode, std::string_view message) {
  std::string_view text;
  switch (returnCode) {
  case 2: text = "ZOLTRA: invalid SW package data: "; break;
  case 3: text = "ZOLTRA: invalid server inventory data: "; break;
  case 4: text = "ZOLTRA: invalid ZOLTRA options: "; break;
  case 5: text = "ZOLTRA: empty firmware inventory data: "; break;
  case 6: text = "ZOLTRA: invalid ZOLTRA options data: "; break;
  case 7: text = "ZOLTRA: null response object: "; break;
  case 8: text = "ZOLTRA: no ROM model: "; break;
  case 9: text = "ZOLTRA: invalid host OS: "; break;
  case 10: text = "ZOLTRA: no host OS: "; break;
  case 11: text = "ZOLTRA: file write error: "; break;
  case 12: text = "ZOLTRA: file read error: "; break;
  case 13: text = "ZOLTRA: API not supported: "; break;
  case 14: text = "ZOLTRA: invalid analyze installset: "; break;
  case 15: text = "ZOLTRA: invalid registry: "; break;
  case 16: text = "ZOLTRA: dependency check failed: "; break;
  case -1: text = "ZOLTRA: unknown error: "; break;
  // Returning here guarantees that text has been set whenever the switch is left by a break.
  default: return Error(fmt::format("ZOLTRA: error code {}: {}", returnCode, message));
  }
  return Error(std::string(text) + std::string(message));
}

// Only the start step is set; binaryPath stays empty for the constructor to fill with its default.
ZoltraClient ZoltraClient::NewZoltraClient(const ZoltraStartSettings& settings) {
  ZoltraProcessControl process;
  // The settings are captured by value because the function is kept in the client and may run
  // after the caller's object is gone.
  process.start = [settings](const std::filesystem::path& program) {
    return startDetachedProcess(program, settings);
  };
  return ZoltraClient(fmt::format("http://localhost:{}", kZoltraPort), std::chrono::seconds(300), 3,
                      std::move(process));
}

// An attempt count below 1 is raised to 1, so attemptLoop sends at least once. Process steps the
// caller left empty get defaults, so later code can call both without checking them.
ZoltraClient::ZoltraClient(std::string baseURL, std::chrono::milliseconds timeout, int maxRetries,
                           ZoltraProcessControl process)
    : baseURL_(trimTrailingSlashes(std::move(baseURL))), httpClient_(makeHTTPClient(timeout)),
      maxRetries_(maxRetries < 1 ? 1 : maxRetries), process_(std::move(process)) {
  if (!process_.binaryPath) process_.binaryPath = zoltraOrmundBinaryPath;
  if (!process_.start) {
    // This default start passes empty folder settings; NewZoltraClient is the way to hand the
    // solver real ones.
    process_.start = [](const std::filesystem::path& program) {
      return startDetachedProcess(program, {});
    };
  }
  // A credential that cannot be loaded does not fail construction: credential_ stays empty and
  // attemptLoop leaves the header out. It is read once here, so a changed credential is picked up
  // only by a new client.
  if (auto credential = common::loadServiceCredential(); credential.ok())
    credential_ = credential->secret();
}

// Exactly 204 counts as healthy; even a 200 is an error. The probe carries no credential and is
// sent once, without the retries of attemptLoop.
Status ZoltraClient::Healthz(const Context& ctx) const {
  common::http::Client client = makeHTTPClient(kHealthTimeout);
  common::http::ClientRequest request;
  request.method = "GET";
  request.url = baseURL_ + "/healthz";
  // Capturing ctx by reference is sound because the request is local and ends before ctx does.
  request.cancelled = [&ctx] { return ctx.done(); };
  // Only a solver of our own account counts as answering: another's would get the calls after.
  request.checkPeer = [](const common::net::Endpoint& ours, const common::net::Endpoint& peer) {
    return common::net::requireOwnAccountPeer(ours, peer);
  };
  auto response = client.send(request);
  if (!response.ok()) return response.error();
  if (response->status != 204)
    return Error(fmt::format("healthz returned HTTP {}", response->status));
  return common::okStatus();
}

// Success means the process was launched, not that it listens yet, so a caller that needs answers
// must probe Healthz afterwards.
Status ZoltraClient::startZOLTRAProcess() const {
  auto path = process_.binaryPath();
  if (!path.ok()) return Error::wrap("failed to locate zoltra-ormund binary", path.error());
  std::error_code ec;
  // The error_code overload does not throw. It leaves ec clear when the file is simply absent, so
  // the usual "no such file" text is supplied for that case; a set ec, for instance from a folder
  // that may not be read, gives its own message.
  if (!std::filesystem::exists(*path, ec)) {
    std::string reason =
        ec ? ec.message() : std::make_error_code(std::errc::no_such_file_or_directory).message();
    return Error::wrap(fmt::format("zoltra-ormund binary not found at {}", path->string()),
                       Error(reason));
  }
  auto pid = process_.start(*path);
  if (!pid.ok()) return Error::wrap("failed to start zoltra-ormund", pid.error());
  logger::Info("zoltra-ormund started \xE2\x80\x94 pid={} path={}", *pid, path->string());
  return common::okStatus();
}

// A failed probe of any kind leads to one start, and the probe's error is dropped: the caller sees
// only what went wrong with the start.
Status ZoltraClient::startUnlessAnswering(const Context& ctx) const {
  if (Healthz(ctx.withTimeout(kHealthTimeout)).ok()) return common::okStatus();
  return startZOLTRAProcess();
}

// Each pass probes, starts the solver if the probe failed, then polls until it answers or the wait
// is used up. When the solver already runs, the cost is a single health request. Operations call
// this before attemptLoop, so a solver that stops between the two shows up there as a failed
// request.
Status ZoltraClient::ensureZOLTRAAvailable(const Context& ctx) const {
  std::optional<Error> foreign;  // another account's listener holds the solver's address
  for (int pass = 1; pass <= kAvailabilityPasses; ++pass) {
    // The shorter deadline applies to this probe alone; the caller's ctx still governs the loop as
    // a whole.
    Status health = Healthz(ctx.withTimeout(kHealthTimeout));
    if (health.ok()) return health;
    if (!common::http::isForeignPeer(health.error())) {
      logger::Warn("ZOLTRA healthz failed (attempt {}/{}): {}", pass, kAvailabilityPasses,
                   health.error().text());
    } else if (!foreign) {
      // The first such error is kept for the final result and logged once, however many passes
      // meet the same listener.
      foreign = health.error();
      logger::Warn("ZOLTRA: {}", health.error().text());
    }
    // Decided by our own address alone: a solver of another namespace or container on this host
    // does not answer here, and one of ours that is still starting refuses the second's bind.
    logger::Info("ZOLTRA process not running \xE2\x80\x94 attempting to start zoltra-ormund");
    // A failed start is logged and not returned, since the solver may still come to answer during
    // the wait, for example when another caller has started it.
    if (Status started = startZOLTRAProcess(); !started.ok()) {
      logger::Warn("Failed to start zoltra-ormund: {}", started.error().text());
    }
    // Without a further pass there is nothing to wait for, so the call goes straight to its error.
    if (pass == kAvailabilityPasses) break;
    // The wait between passes ends as soon as the solver answers.
    for (auto waited = std::chrono::nanoseconds(0); waited < kAvailabilityWait;
         waited += kReadyPoll) {
      // A failed sleep ends the whole call at once with its own error, skipping the remaining
      // passes. The count in waited adds up sleeps only, so slow probes make the wait longer than
      // 10 s.
      if (Status slept = ctx.sleep(kReadyPoll); !slept.ok()) return slept;
      if (Healthz(ctx.withTimeout(kHealthTimeout)).ok()) return common::okStatus();
    }
  }
  Error unavailable(
      fmt::format("zoltra-ormund is not available after {} attempts", kAvailabilityPasses));
  // If a foreign listener was seen in any pass, its error is carried in the result, so the caller
  // learns why the address was unusable and not only that it was.
  return foreign ? foreign->wrap(unavailable.text()) : unavailable;
}

// Runs one request up to maxRetries_ times. onReply sees every complete HTTP reply whatever its
// status and must return either a result or an error with its retry flag; transport failures never
// reach it. With 300 s per request and 3 attempts, a solver that hangs can hold the caller for
// about 904 s, pauses included, unless ctx ends sooner.
template <class T>
Result<T>
ZoltraClient::attemptLoop(const Context& ctx, const std::string& method, const std::string& url,
                          const std::string& body, const std::string& createFailure,
                          const std::function<void(int)>& logAttempt,
                          const std::function<Verdict<T>(const Reply&, int)>& onReply) const {
  // Holds the error of the latest attempt, so after several failures the caller gets the last one
  // and the earlier ones are found only in the log.
  Error last;
  for (int attempt = 1; attempt <= maxRetries_; ++attempt) {
    logAttempt(attempt);
    common::http::ClientRequest request;
    request.method = method;
    request.url = url;
    // The body argument is ignored for other methods; GetServerFilters passes an empty one.
    if (method == "POST") {
      request.body = body;
      request.headers.set("Content-Type", "application/json");
    }
    if (!credential_.empty())
      request.headers.set(std::string(common::kServiceCredentialHeader), credential_);
    request.cancelled = [&ctx] { return ctx.done(); };

    bool retry = false;
    bool warned = false;
    auto response = httpClient_.send(request);
    if (!response.ok()) {
      const auto* transport = response.error().as<common::http::TransportError>();
      // The same inputs would be refused again on each attempt, so this returns at once, under the
      // operation's own createFailure text.
      if (common::http::isInvalidRequest(response.error())) {
        return Error::wrap(createFailure, response.error());
      }
      // Nothing was sent, and another try would meet the same listener.
      if (common::http::isForeignPeer(response.error())) {
        logger::Warn("ZOLTRA client: {}", response.error().text());
        return Error::wrap("ZOLTRA", response.error());
      }
      // A reply whose headers had arrived broke off while its body was read.
      bool bodyBroke = transport != nullptr && transport->status != 0;
      last = Error::wrap(bodyBroke ? "failed to read response body" : "request failed",
                         response.error());
      // Remaining transport failures are all retried, POST included. A reply that broke off means
      // the solver had already received the request, so it may work on the same one twice.
      retry = true;
    } else {
      // The body is moved into the Reply to avoid copying a large answer; response must not be
      // read after this.
      Verdict<T> verdict = onReply(Reply{response->status, std::move(response->body)}, attempt);
      if (verdict.result.ok()) return std::move(verdict.result);
      last = verdict.result.error();
      retry = verdict.retry;
      warned = verdict.warned;
    }
    // Skipped when the reply handler has logged a more detailed warning, so that one failure does
    // not appear twice.
    if (!warned) logger::Warn("ZOLTRA client: attempt {} failed: {}", attempt, last.text());
    // Checked before the pause, so the final failure is returned without a needless 2 s delay.
    if (attempt == maxRetries_ || !retry) return last;
    // A plain pause: a cancelled caller still runs out its attempts, each failing at once.
    ctx.clock().sleepFor(kRetryPause, std::stop_token{});
  }
  // Not reached while maxRetries_ is at least 1, which the constructor ensures; the loop returns
  // on its last attempt.
  return last;
}

namespace {

// The generic answer to a status other than 200.
Error httpStatusError(long status, const std::string& body) {
  return Error(fmt::format("ZOLTRA returned HTTP {}: {}", status, body));
}

}  // namespace

// A 503 is tried again up to the limit and a 404 is final. A 200 whose body does not parse is also
// final, because the Verdict leaves retry at false.
Result<ZoltraServerFiltersResponse>
ZoltraClient::GetServerFilters(const Context& ctx, const std::string& baseBundleID,
                               const std::string& componentLocation) const {
  if (Status available = ensureZOLTRAAvailable(ctx); !available.ok()) {
    return Error::wrap("ZOLTRA not available", available.error());
  }
  const std::string path(kPathServerFilters);
  // Both values are escaped, since a location may hold characters such as "&" or spaces that would
  // otherwise break up the query.
  const std::string url = baseURL_ + path +
                          "?BaseBundleTRESKId=" + common::queryEscape(baseBundleID) +
                          "&ComponentLocation=" + common::queryEscape(componentLocation);
  // The callbacks capture locals by reference, which holds because attemptLoop calls them only
  // before it returns.
  return attemptLoop<ZoltraServerFiltersResponse>(
      ctx, "GET", url, {}, "failed to create get server filters request",
      [&](int attempt) {
        // The info line names the path alone; the URL with its query values goes to the debug log.
        logger::Info("ZOLTRA client: attempt {}/{} GET {}", attempt, maxRetries_, path);
        logger::Debug("ZOLTRA GetServerFilters request: GET {}", url);
      },
      [&](const Reply& reply, int) -> Verdict<ZoltraServerFiltersResponse> {
        logger::Debug("ZOLTRA GetServerFilters response body: {}", reply.body);
        if (reply.status != 200)
          return {httpStatusError(reply.status, reply.body), shouldRetry(reply.status)};
        auto parsed = parseRecord<ZoltraServerFiltersResponse>(reply.body);
        if (!parsed.ok())
          return {Error::wrap("failed to parse get server filters response", parsed.error())};
        return {std::move(parsed)};
      });
}

Result<ZoltraApplyFiltersResponse>
ZoltraClient::ApplyServerFilters(const Context& ctx,
                                 const ZoltraApplyFiltersRequest& request) const {
  if (Status available = ensureZOLTRAAvailable(ctx); !available.ok()) {
    return Error::wrap("ZOLTRA not available", available.error());
  }
  const std::string path(kPathServerFilters);
  // Encoded once, outside the loop, so every attempt sends the same bytes and the debug log shows
  // exactly what was sent.
  const std::string body = common::json::encode(request);
  return attemptLoop<ZoltraApplyFiltersResponse>(
      ctx, "POST", baseURL_ + path, body, "failed to create apply server filters request",
      [&](int attempt) {
        logger::Info("ZOLTRA client: attempt {}/{} POST {} (addComponentPackages={}, {} member(s))",
                     attempt, maxRetries_, path, request.AddComponentPackages,
                     request.Members.size());
        logger::Debug("ZOLTRA ApplyServerFilters request body: {}", body);
      },
      [&](const Reply& reply, int) -> Verdict<ZoltraApplyFiltersResponse> {
        logger::Debug("ZOLTRA ApplyServerFilters response body: {}", reply.body);
        if (reply.status != 200)
          return {httpStatusError(reply.status, reply.body), shouldRetry(reply.status)};
        auto parsed = parseRecord<ZoltraApplyFiltersResponse>(reply.body);
        if (!parsed.ok())
          return {Error::wrap("failed to parse apply server filters response", parsed.error())};
        return {std::move(parsed)};
      });
}

// Follows the same reply rules as ApplyServerFilters: 502 and 503 are retried, while other
// statuses and an unreadable body are final.
Result<ZoltraResolveDependenciesResponse>
ZoltraClient::ResolveDependencies(const Context& ctx,
                                  const ZoltraResolveDependenciesRequest& request) const {
  if (Status available = ensureZOLTRAAvailable(ctx); !available.ok()) {
    return Error::wrap("ZOLTRA not available", available.error());
  }
  const std::string path(kPathResolveDependencies);
  const std::string body = common::json::encode(request);
  return attemptLoop<ZoltraResolveDependenciesResponse>(
      ctx, "POST", baseURL_ + path, body, "failed to create resolve dependencies request",
      [&](int attempt) {
        logger::Info(
            "ZOLTRA client: attempt {}/{} POST {} ({} member(s), {} component(s) selected)",
            attempt, maxRetries_, path, request.Members.size(), request.ComponentsSelected.size());
        logger::Debug("ZOLTRA ResolveDependencies request body: {}", body);
      },
      [&](const Reply& reply, int) -> Verdict<ZoltraResolveDependenciesResponse> {
        logger::Debug("ZOLTRA ResolveDependencies response body: {}", reply.body);
        if (reply.status != 200)
          return {httpStatusError(reply.status, reply.body), shouldRetry(reply.status)};
        auto parsed = parseRecord<ZoltraResolveDependenciesResponse>(reply.body);
        if (!parsed.ok())
          return {Error::wrap("failed to parse resolve dependencies response", parsed.error())};
        return {std::move(parsed)};
      });
}

Result<CalculateResponse>
ZoltraClient::CalculateInstallSet(const Context& ctx, const common::json::Document& payload) const {
  // Refused before the availability check, so a null payload neither starts the solver nor waits
  // for it.
  if (payload.root().isNull()) return Error("payload cannot be nil");
  if (Status available = ensureZOLTRAAvailable(ctx); !available.ok()) {
    return Error::wrap("ZOLTRA not available", available.error());
  }
  const std::string path(kPathCalculate);
  const std::string body = common::json::encode(payload.root());
  // Success needs three things in turn: status 200, a body that parses, and ReturnCode 0. The
  // validation messages in the reply are not examined here; checkZOLTRAResponseForErrors does that
  // for the caller.
  return attemptLoop<CalculateResponse>(
      ctx, "POST", baseURL_ + path, body, "failed to create request",
      [&](int attempt) {
        logger::Info("ZOLTRA client: attempt {}/{} to {}", attempt, maxRetries_, path);
      },
      [&](const Reply& reply, int attempt) -> Verdict<CalculateResponse> {
        if (reply.status != 200)
          return {httpStatusError(reply.status, reply.body), shouldRetry(reply.status)};
        auto parsed = parseRecord<CalculateResponse>(reply.body);
        if (!parsed.ok()) {
          logger::Error("ZOLTRA client: failed to unmarshal response: {}", parsed.error().text());
          // The raw reply is masked before logging, as it may repeat "Password" or "Token"
          // members.
          logger::Debug("ZOLTRA client: raw response: {}", maskSecrets(reply.body));
          return {Error::wrap("failed to parse ZOLTRA response", parsed.error())};
        }
        // A missing InstallSet is only logged; the reply still succeeds if its ReturnCode is 0, so
        // callers have to check sent themselves.
        if (parsed->InstallSet.sent) {
          logger::Info(
              "ZOLTRA client: unmarshaled InstallSet - Name={}, Sequence={} items, SequenceDetails={}, "
              "SchemaVersion={}, InstallSetSizeInMB={}",
              parsed->InstallSet.Name, parsed->InstallSet.Sequence.size(),
              parsed->SequenceDetails.size(), parsed->SchemaVersion, parsed->InstallSetSizeInMB);
        } else {
          logger::Warn("ZOLTRA client: InstallSet is nil in unmarshaled response");
        }
        // The solver can report failure inside a 200 reply. ReturnCode 16 with "x" becomes
        // "ZOLTRA: dependency check failed: x", and it is not retried.
        if (parsed->ReturnCode != 0) return {mapZOLTRAError(parsed->ReturnCode, parsed->ErrorMsg)};
        logger::Info("ZOLTRA client: successfully calculated install set (attempt {})", attempt);
        return {std::move(parsed)};
      });
}

// Differs from CalculateInstallSet in how it reads failures: a non-200 reply may carry a
// structured error, and a parsed 200 reply has no return code checked.
Result<AnalyzeResponse>
ZoltraClient::AnalyzeInstallSet(const Context& ctx, const common::json::Document& payload) const {
  if (payload.root().isNull()) return Error("payload cannot be nil");
  if (Status available = ensureZOLTRAAvailable(ctx); !available.ok()) {
    return Error::wrap("ZOLTRA not available", available.error());
  }
  const std::string path(kPathAnalyze);
  const std::string body = common::json::encode(payload.root());
  return attemptLoop<AnalyzeResponse>(
      ctx, "POST", baseURL_ + path, body, "failed to create request",
      [&](int attempt) {
        logger::Info("ZOLTRA client: attempt {}/{} to {}", attempt, maxRetries_, path);
      },
      [&](const Reply& reply, int attempt) -> Verdict<AnalyzeResponse> {
        if (reply.status != 200) {
          // A body that does not decode, or decodes without a code, falls through to the generic
          // error, which quotes it whole.
          auto error = parseRecord<ZoltraErrorResponse>(reply.body);
          if (error.ok() && !error->Error.Code.empty()) {
            logger::Warn("ZOLTRA client: analyze error (attempt {}): code={} message={}", attempt,
                         error->Error.Code, error->Error.Message);
            // The last flag marks the failure as already logged, so attemptLoop stays silent about
            // it; whether to retry still depends on the status alone.
            return {Error(fmt::format("ZOLTRA returned HTTP {}: code={} message={}", reply.status,
                                      error->Error.Code, error->Error.Message)),
                    shouldRetry(reply.status), true};
          }
          return {httpStatusError(reply.status, reply.body), shouldRetry(reply.status)};
        }
        auto parsed = parseRecord<AnalyzeResponse>(reply.body);
        if (!parsed.ok()) {
          logger::Error("ZOLTRA client: failed to unmarshal analyze response: {}",
                        parsed.error().text());
          logger::Debug("ZOLTRA client: raw response: {}", maskSecrets(reply.body));
          return {Error::wrap("failed to parse ZOLTRA analyze response", parsed.error())};
        }
        logger::Info(
            "ZOLTRA client: analyze completed (attempt {}) recommendedUpdateType={} hasDependencyFailures={}",
            attempt, parsed->RecommendedUpdateType, parsed->HasDependencyFailures);
        // Dependency failures are a finding and not an error: the reply is returned as a success
        // and the caller reads HasDependencyFailures.
        return {std::move(parsed)};
      });
}

// Any 200 reply is a success, even one that is not valid JSON, so the caller must be ready for a
// parse failure.
Result<std::string> ZoltraClient::CheckCompliance(const Context& ctx,
                                                  const common::json::Document& payload) const {
  if (payload.root().isNull()) return Error("payload cannot be nil");
  if (Status available = ensureZOLTRAAvailable(ctx); !available.ok()) {
    return Error::wrap("ZOLTRA not available", available.error());
  }
  const std::string path(kPathCompliance);
  const std::string body = common::json::encode(payload.root());
  return attemptLoop<std::string>(
      ctx, "POST", baseURL_ + path, body, "failed to create request",
      [&](int attempt) {
        logger::Info("ZOLTRA client: attempt {}/{} to {}", attempt, maxRetries_, path);
      },
      [&](const Reply& reply, int attempt) -> Verdict<std::string> {
        if (reply.status != 200)
          return {httpStatusError(reply.status, reply.body), shouldRetry(reply.status)};
        logger::Info("ZOLTRA client: successfully calculated compliance (attempt {})", attempt);
        return {Result<std::string>(reply.body)};
      });
}

Result<BundleDetailsResponse>
ZoltraClient::CalculateBundleDetails(const Context& ctx, const std::string& manifestPath,
                                     const std::string& componentLocation,
                                     const std::string& componentDownloadServer) const {
  if (Status available = ensureZOLTRAAvailable(ctx); !available.ok()) {
    return Error::wrap("ZOLTRA not available", available.error());
  }
  const std::string path(kPathBundleDetails);
  // The record is filled by position from three strings, so swapping two of them would still
  // compile but send the wrong request.
  const std::string body = common::json::encode(
      BundleDetailsRequest{manifestPath, componentLocation, componentDownloadServer});
  return attemptLoop<BundleDetailsResponse>(
      ctx, "POST", baseURL_ + path, body, "failed to create request",
      [&](int attempt) {
        logger::Info("ZOLTRA client: attempt {}/{} to {}", attempt, maxRetries_, path);
      },
      [&](const Reply& reply, int) -> Verdict<BundleDetailsResponse> {
        if (reply.status != 200)
          return {httpStatusError(reply.status, reply.body), shouldRetry(reply.status)};
        auto parsed = parseRecord<BundleDetailsResponse>(reply.body);
        if (!parsed.ok())
          return {Error::wrap("failed to parse bundle details response", parsed.error())};
        // Only a negative StatusCode is a failure: -1 gives an error with the Status text, while 0
        // and 1 both pass. This is unlike ReturnCode in CalculateInstallSet, where any value but 0
        // fails. The error is final.
        if (parsed->StatusCode < 0) {
          return {Error(fmt::format("ZOLTRA bundle details calculation failed (StatusCode={}): {}",
                                    parsed->StatusCode, parsed->Status))};
        }
        return {std::move(parsed)};
      });
}

}  // namespace fm::clients
