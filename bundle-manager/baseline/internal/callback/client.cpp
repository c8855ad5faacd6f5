#include "baseline/internal/callback/client.hpp"

#include <fmt/format.h>

#include "baseline/internal/logging/logging.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace baseline::callback {
namespace {

constexpr size_t kErrorBodyLimit = 4096;

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

struct JobCreateBody {
  std::string templ, name, status;
};
struct JobCreated {
  std::string jobId;
};
struct JobStateBody {
  std::string state, message;
  std::optional<JobResult> result;
};
struct JobLinkBody {
  std::string bundleId;
};
struct ComponentBatch {
  std::string bundleId;
  std::vector<Component> components;
};
struct CountReply {
  int64_t count = 0;
};

OSTREL_JSON_FIELDS(JobCreateBody, field("template", &JobCreateBody::templ),
                   field("name", &JobCreateBody::name), field("status", &JobCreateBody::status))
OSTREL_JSON_FIELDS(JobCreated, field("jobId", &JobCreated::jobId))
OSTREL_JSON_FIELDS(JobStateBody, field("state", &JobStateBody::state),
                   field("message", &JobStateBody::message),
                   field("result", &JobStateBody::result, omitEmpty))
OSTREL_JSON_FIELDS(JobLinkBody, field("bundleId", &JobLinkBody::bundleId))
OSTREL_JSON_FIELDS(ComponentBatch, field("bundleId", &ComponentBatch::bundleId),
                   field("components", &ComponentBatch::components))
OSTREL_JSON_FIELDS(CountReply, field("count", &CountReply::count))

template <class T> std::function<common::Status(std::string_view)> into(T& target) {
  return [&target](std::string_view body) { return common::json::decodeInto(body, target); };
}

std::string encodeChanges(const BundleChanges& fields) {
  std::string out;
  common::json::Writer writer(out);
  writer.startObject();
  for (const auto& [key, value] : fields) {
    writer.key(key);
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string>) {
            writer.string(v);
          } else if constexpr (std::is_same_v<V, bool>) {
            writer.boolean(v);
          } else if constexpr (std::is_same_v<V, int64_t>) {
            writer.int64(v);
          } else {
            writer.number(v);
          }
        },
        value);
  }
  writer.endObject();
  return out;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

}  // namespace

std::string escapePathSegment(std::string_view segment) {
  std::string out;
  for (unsigned char c : segment) {
    if (isUnreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string escapeQueryValue(std::string_view value) {
  std::string out;
  for (unsigned char c : value) {
    if (isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

Client::Client(std::string baseUrl, std::vector<Option> options) : baseUrl_(std::move(baseUrl)) {
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
  common::http::ClientOptions defaults;
  defaults.timeout = std::chrono::seconds(30);
  http_ = std::make_shared<common::http::Client>(defaults);
  for (const auto& option : options) option(*this);
}

Client::Option Client::WithHTTPClient(std::shared_ptr<const common::http::Client> client) {
  return [client = std::move(client)](Client& c) { c.http_ = client; };
}

Client::Option Client::WithHTTPClientSource(ClientSource source) {
  return [source = std::move(source)](Client& c) { c.source_ = source; };
}

Client::Option Client::WithLogger(std::shared_ptr<Logger> logger) {
  return [logger = std::move(logger)](Client& c) { c.log_ = logger; };
}

Client::Option
Client::WithServiceCredential(std::shared_ptr<const common::ServiceCredential> credential) {
  return [credential = std::move(credential)](Client& c) { c.credential_ = credential; };
}

Client::Outcome Client::call(const Context& ctx, const std::string& method, const std::string& path,
                             const std::optional<std::string>& body,
                             const std::function<common::Status(std::string_view)>& decode) {
  const auto started = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return common::text::formatDuration(std::chrono::steady_clock::now() - started);
  };
  if (log_) {
    if (body) {
      log_->debug(fmt::format("internal API call: {} {} body={}", method, path, *body));
    } else {
      log_->debug(fmt::format("internal API call: {} {}", method, path));
    }
  }
  common::http::ClientRequest request;
  request.method = method;
  request.url = baseUrl_ + path;
  if (body) request.body = *body;
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json");
  if (!ctx.requestId.empty()) request.headers.set("X-Request-Id", ctx.requestId);
  if (credential_) {
    request.headers.set(std::string(common::kServiceCredentialHeader), credential_->secret());
  }
  request.cancelled = ctx.cancelled;

  std::shared_ptr<const common::http::Client> http = http_;
  if (source_) {
    auto current = source_();
    if (!current.ok()) {
      if (log_) {
        log_->error(fmt::format("internal API call failed: {} {}: {}", method, path,
                                current.error().text()));
      }
      return {0, current.error().wrap(fmt::format("{} {}", method, path))};
    }
    http = *current;
  }
  auto response = http->send(request);
  if (!response.ok()) {
    if (log_) {
      const common::Error* cause = response.error().cause();
      log_->error(fmt::format("internal API call failed: {} {}: {} ({})", method, path,
                              cause != nullptr ? cause->text() : response.error().text(),
                              elapsed()));
    }
    // The transport names the full URL; keep only its cause so no error carries the base URL.
    const common::Error* cause = response.error().cause();
    common::Error reason = cause != nullptr ? *cause : response.error();
    return {0, std::move(reason).wrap(fmt::format("{} {}", method, path))};
  }
  const long status = response->status;
  if (status < 400) {
    if (decode && !response->body.empty()) {
      common::Status decoded = decode(response->body);
      if (!decoded.ok()) return {status, decoded.error().wrap("decode response")};
    }
    if (log_)
      log_->debug(fmt::format("internal API call succeeded: {} {}: http {} ({})", method, path,
                              status, elapsed()));
    return {status, {}};
  }
  std::string_view head(response->body);
  head = common::text::trimSpace(head.substr(0, kErrorBodyLimit));
  if (log_) {
    if (status == 404) {
      log_->debug(fmt::format("internal API call rejected: {} {}: http {} ({})", method, path,
                              status, elapsed()));
    } else {
      log_->warn(fmt::format("internal API call rejected: {} {}: http {}: {} ({})", method, path,
                             status, head, elapsed()));
    }
  }
  return {status, common::Error(fmt::format("{} {}: http {}: {}", method, path, status, head))};
}

common::Result<int64_t> Client::CountActiveBundles(const Context& ctx,
                                                   const std::vector<std::string>& excluded) {
  CountReply reply;
  auto outcome =
      call(ctx, "GET", "/firmware-bundles/count?exclude_states=" + escapeQueryValue(join(excluded)),
           std::nullopt, into(reply));
  if (!outcome.error.ok()) return std::move(outcome.error).error();
  return reply.count;
}

common::Status Client::CreateBundle(const Context& ctx, const Bundle& bundle) {
  return call(ctx, "POST", "/firmware-bundles", common::json::encode(bundle), nullptr).error;
}

common::Status Client::DeleteBundle(const Context& ctx, const std::string& id) {
  return call(ctx, "DELETE", "/firmware-bundles/" + escapePathSegment(id), std::nullopt, nullptr)
      .error;
}

common::Result<Bundle> Client::GetBundleByChecksum(const Context& ctx, const std::string& sha256) {
  Bundle bundle;
  auto outcome = call(ctx, "GET", "/firmware-bundles/by-checksum/" + escapePathSegment(sha256),
                      std::nullopt, into(bundle));
  if (outcome.status == 404) return ErrNotFound();
  if (!outcome.error.ok()) return std::move(outcome.error).error();
  return bundle;
}

common::Result<Bundle> Client::GetBundleByID(const Context& ctx, const std::string& id) {
  Bundle bundle;
  auto outcome =
      call(ctx, "GET", "/firmware-bundles/" + escapePathSegment(id), std::nullopt, into(bundle));
  if (outcome.status == 404) return ErrNotFound();
  if (!outcome.error.ok()) return std::move(outcome.error).error();
  return bundle;
}

common::Result<PaginatedBundles> Client::ListBundles(const Context& ctx, const std::string& filter,
                                                     const std::string& sort, int64_t limit,
                                                     int64_t offset) {
  PaginatedBundles page;
  const std::string path =
      fmt::format("/firmware-bundles?filter={}&limit={}&offset={}&sort={}",
                  escapeQueryValue(filter), limit, offset, escapeQueryValue(sort));
  auto outcome = call(ctx, "GET", path, std::nullopt, into(page));
  if (outcome.status == 400) {
    // The hub answers "invalid filter: <its parser's reason>"; the reason goes on to the caller.
    const std::string text = outcome.error.error().text();
    const std::string marker = ": http 400: invalid filter: ";
    const size_t at = text.find(marker);
    if (at == std::string::npos) return ErrInvalidFilter();
    return failWith(ErrInvalidFilter(), text.substr(at + marker.size()));
  }
  if (!outcome.error.ok()) return std::move(outcome.error).error();
  return page;
}

common::Result<std::vector<Component>> Client::ListComponents(const Context& ctx,
                                                              const std::string& bundleId) {
  std::vector<Component> components;
  auto outcome = call(ctx, "GET", "/firmware-components?bundleId=" + escapeQueryValue(bundleId),
                      std::nullopt, into(components));
  if (!outcome.error.ok()) return std::move(outcome.error).error();
  return components;
}

common::Result<std::map<std::string, std::vector<Component>>>
Client::ListComponentsForBundles(const Context& ctx, const std::vector<std::string>& bundleIds) {
  std::map<std::string, std::vector<Component>> grouped;
  if (bundleIds.empty()) return grouped;
  std::vector<Component> components;
  auto outcome =
      call(ctx, "GET", "/firmware-components?bundleIds=" + escapeQueryValue(join(bundleIds)),
           std::nullopt, into(components));
  if (!outcome.error.ok()) return std::move(outcome.error).error();
  for (auto& component : components)
    grouped[component.FirmwareBundleID].push_back(std::move(component));
  return grouped;
}

common::Status Client::SaveComponents(const Context& ctx, const std::string& bundleId,
                                      const std::vector<Component>& components) {
  ComponentBatch batch{bundleId, components};
  return call(ctx, "POST", "/firmware-components/batch", common::json::encode(batch), nullptr)
      .error;
}

common::Status Client::UpdateBundle(const Context& ctx, const std::string& id,
                                    const BundleChanges& fields) {
  return call(ctx, "PATCH", "/firmware-bundles/" + escapePathSegment(id), encodeChanges(fields),
              nullptr)
      .error;
}

common::Status Client::Record(const Context& ctx, const ActivityEvent& event) {
  return call(ctx, "POST", "/activities", common::json::encode(event), nullptr).error;
}

common::Result<std::string> Client::CreateJob(const Context& ctx, const std::string& templ,
                                              const std::string& name, const std::string& status) {
  JobCreated created;
  auto outcome = call(ctx, "POST", "/jobs",
                      common::json::encode(JobCreateBody{templ, name, status}), into(created));
  if (!outcome.error.ok()) return std::move(outcome.error).error();
  return created.jobId;
}

common::Result<std::vector<std::string>>
Client::FindActiveJobsForBundle(const Context& ctx, const std::string& bundleId,
                                const std::string& templ) {
  std::vector<std::string> ids;
  auto outcome = call(ctx, "GET",
                      "/jobs/active?bundleId=" + escapeQueryValue(bundleId) +
                          "&template=" + escapeQueryValue(templ),
                      std::nullopt, into(ids));
  if (!outcome.error.ok()) return std::move(outcome.error).error();
  return ids;
}

common::Status Client::LinkToBundle(const Context& ctx, const std::string& jobId,
                                    const std::string& bundleId) {
  return call(ctx, "PATCH", "/jobs/" + escapePathSegment(jobId),
              common::json::encode(JobLinkBody{bundleId}), nullptr)
      .error;
}

common::Status Client::SetState(const Context& ctx, const std::string& jobId,
                                const std::string& state, const std::string& message,
                                const std::optional<JobResult>& result) {
  JobStateBody body{state, message, std::nullopt};
  if (result && !result->empty()) body.result = result;
  return call(ctx, "PATCH", "/jobs/" + escapePathSegment(jobId), common::json::encode(body),
              nullptr)
      .error;
}

}  // namespace baseline::callback
