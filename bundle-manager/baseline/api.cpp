#include "baseline/api.hpp"

#include <fmt/format.h>

#include "baseline/internal/logging/logging.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"

namespace baseline {
namespace {

using common::http::Request;
using common::http::Response;

constexpr size_t kMaxRequestIdBytes = 128;

void respondJSON(Response& res, int status, const std::string& json) {
  res.status = status;
  res.headers.set("Content-Type", "application/json");
  res.body = json + "\n";
}

void respondError(Response& res, int status, const char* code, const std::string& message) {
  const char* type = status == 404 ? "NOT_FOUND" : status == 500 ? "INTERNAL_ERROR" : "VALIDATION_ERROR";
  std::string out;
  common::json::Writer w(out, {.indent = {}, .escapeHtml = true, .sortKeys = false});
  w.startObject();
  w.key("error");
  w.startObject();
  w.key("code");
  w.string(code);
  w.key("message");
  w.string(message);
  w.key("type");
  w.string(type);
  w.endObject();
  w.endObject();
  respondJSON(res, status, out);
}

int64_t queryIntParam(const Request& req, std::string_view name, int64_t fallback) {
  auto raw = req.queryParam(name);
  if (!raw || raw->empty()) return fallback;
  return common::text::parseInt64(*raw).value_or(fallback);
}

bool blank(const std::string& s) { return common::text::trimSpace(s).empty(); }

void writeBundle(common::json::Writer& w, const Bundle& b, const std::vector<Component>* qvxComponents) {
  w.startObject();
  auto text = [&](const char* key, const std::string& value) {
    w.key(key);
    w.string(value);
  };
  auto optional = [&](const char* key, const std::string& value) {
    if (!blank(value)) text(key, value);
  };
  text("id", b.ID);
  text("type", b.Type);
  text("name", b.Name);
  text("resourceUri", b.ResourceURI);
  text("createdAt", b.CreatedAt);
  text("updatedAt", b.UpdatedAt);
  w.key("generation");
  w.int64(b.Generation);
  w.key("isActive");
  w.boolean(b.IsActive);
  w.key("baseBundleUri");
  if (b.BaseBundleURI.empty()) {
    w.null();
  } else {
    w.string(b.BaseBundleURI);
  }
  optional("description", b.Description);
  optional("releaseDate", b.ReleaseDate);
  optional("summary", b.Summary);
  optional("bundleType", b.BundleType);
  optional("platformFamily", b.PlatformFamily);
  optional("releaseVersion", b.ReleaseVersion);
  optional("enhancements", b.Enhancements);
  optional("advisories", b.Advisories);
  optional("supportedOsList", b.SupportedOsList);
  optional("releaseNotes", b.ReleaseNotes);
  optional("supportUrl", b.SupportURL);
  optional("displayName", b.DisplayName);
  optional("bundleGeneration", b.BundleGeneration);
  optional("bundleNameFormat", b.BundleNameFormat);
  w.key("vmwareAddonInfo");
  auto addon = common::json::Document::parse(b.VmwareAddonInfo);
  if (addon.ok() && addon->root().isArray()) {
    w.value(*addon->root().get());
  } else {
    w.startArray();
    w.endArray();
  }
  w.key("qvx");
  w.startObject();
  optional("locationType", b.LocationType);
  optional("state", b.State);
  optional("locationUrl", b.LocationURL);
  optional("languages", b.Languages);
  optional("sha256Checksum", b.SHA256Checksum);
  optional("fileName", b.FileName);
  optional("treskSource", b.TreskSource);
  optional("mountLocation", b.MountLocation);
  if (b.ComponentCount != 0) {
    w.key("componentCount");
    w.int64(b.ComponentCount);
  }
  if (b.SizeInMb != 0) {
    w.key("sizeInMb");
    w.int64(b.SizeInMb);
  }
  w.key("isCustomizable");
  w.boolean(b.IsCustomizable);
  w.key("downloadable");
  w.boolean(b.CustomTRESKGenerated && !b.FileName.empty() && b.State == kStateInventoryCompleted);
  if (qvxComponents != nullptr) {
    w.key("components");
    w.startArray();
    for (const Component& c : *qvxComponents) {
      w.startObject();
      auto item = [&](const char* key, const std::string& value) {
        if (!value.empty()) text(key, value);
      };
      item("name", c.Name);
      item("fileName", c.FileName);
      item("version", c.Version);
      item("category", c.Category);
      item("upgradeRequirements", c.UpgradeRequirements);
      w.endObject();
    }
    w.endArray();
  }
  w.endObject();
}

void writeComponents(common::json::Writer& w, const std::vector<Component>& components) {
  w.startArray();
  for (const Component& c : components) {
    w.startObject();
    auto item = [&](const char* key, const std::string& value) {
      if (!value.empty()) {
        w.key(key);
        w.string(value);
      }
    };
    item("name", c.Name);
    item("fileName", c.FileName);
    item("version", c.Version);
    item("category", c.Category);
    item("upgradeRequirements", c.UpgradeRequirements);
    w.endObject();
  }
  w.endArray();
}

// Binds the request id to the reply, the context and the running thread for the handler's run.
common::http::Handler withRequestID(std::function<void(Request&, Response&, const Context&)> handler) {
  return [handler = std::move(handler)](Request& req, Response& res) {
    Context ctx{requestIDFromHeader(req.header("X-Request-Id")), nullptr};
    res.headers.set("X-Request-Id", ctx.requestId);
    logging::runWithContext(ctx, [&] { handler(req, res, ctx); });
  };
}

void respondJobError(ApiServer& s, Response& res, const common::Error& err, const std::string& prefix,
                     const std::string& failLog, const char* failMessage) {
  if (err.is(ErrInvalidFile())) {
    s.log->warn(fmt::format("{}: onboarding rejected (invalid bundle): {}", prefix, err.text()));
    respondError(res, 400, "BLM-0400001", err.text());
  } else if (err.is(ErrCapacityLimitReached())) {
    s.log->warn(fmt::format("{}: onboarding rejected (capacity): {}", prefix, err.text()));
    respondError(res, 422, "BLM-0422001", err.text());
  } else if (err.is(ErrInsufficientDiskSpace())) {
    s.log->warn(fmt::format("{}: onboarding rejected (insufficient space): {}", prefix, err.text()));
    respondError(res, 507, "BLM-0507001", err.text());
  } else {
    s.log->error(fmt::format("{}: {}: {}", prefix, failLog, err.text()));
    respondError(res, 500, "BLM-0500001", failMessage);
  }
}

std::string jobIdBody(const std::string& jobId) {
  std::string out;
  common::json::Writer w(out);
  w.startObject();
  w.key("jobId");
  w.string(jobId);
  w.endObject();
  return out;
}

}  // namespace

std::string requestIDFromHeader(std::string_view header) {
  std::string id;
  for (unsigned char c : header) {
    if (c < 0x20 || c == 0x7f) continue;
    if (id.size() >= kMaxRequestIdBytes) break;
    id += static_cast<char>(c);
  }
  return id.empty() ? logging::newRequestID() : id;
}

void registerRoutes(common::http::Router& router, std::shared_ptr<ApiServer> server) {
  ApiServer& s = *server;
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    router.route(method, "/healthz", [](Request&, Response& res) { res.status = 204; });
  }
  for (const std::string prefix : {"", "/brantis"}) {
    router.get(prefix + "/v1/firmware-bundles", withRequestID([server, &s](Request& req, Response& res, const Context& ctx) {
      const std::string filter = req.queryParam("filter").value_or("");
      const std::string sort = req.queryParam("sort").value_or("");
      const int64_t limit = queryIntParam(req, "limit", 50);
      const int64_t offset = queryIntParam(req, "offset", 0);
      if (limit < 1 || limit > 500) return respondError(res, 400, "BLM-0400001", "limit must be between 1 and 500");
      if (offset < 0) return respondError(res, 400, "BLM-0400001", "offset must be >= 0");
      auto page = s.store->ListBundles(ctx, filter, sort, limit, offset);
      if (!page.ok()) {
        if (page.error().is(ErrInvalidFilter())) {
          return respondError(res, 400, "BLM-0400001", "invalid filter: " + page.error().text());
        }
        s.log->error(fmt::format("GET /v1/firmware-bundles: ListBundles failed: {}", page.error().text()));
        return respondError(res, 500, "BLM-0500001", "failed to query firmware bundles");
      }
      bool wantComponents = false;
      const std::string select = req.queryParam("select").value_or("");
      for (size_t start = 0; start <= select.size();) {
        size_t comma = select.find(',', start);
        if (comma == std::string::npos) comma = select.size();
        if (common::text::trimSpace(std::string_view(select).substr(start, comma - start)) == "qvx/components") {
          wantComponents = true;
        }
        start = comma + 1;
      }
      std::map<std::string, std::vector<Component>> byBundle;
      std::vector<std::string> customIds;
      if (wantComponents) {
        for (const Bundle& b : page->Items) {
          if (b.BundleType == "CUSTOM") customIds.push_back(b.ID);
        }
      }
      if (!customIds.empty()) {
        common::Status fetched;
        if (auto* batch = dynamic_cast<ComponentBatchLister*>(s.store.get())) {
          auto grouped = batch->ListComponentsForBundles(ctx, customIds);
          if (grouped.ok()) {
            byBundle = std::move(*grouped);
          } else {
            fetched = grouped.error();
          }
        } else {
          for (const std::string& id : customIds) {
            auto list = s.store->ListComponents(ctx, id);
            if (!list.ok()) {
              fetched = list.error();
              break;
            }
            byBundle[id] = std::move(*list);
          }
        }
        if (!fetched.ok()) {
          s.log->error(fmt::format("GET /v1/firmware-bundles: ListComponentsForBundles failed: {}",
                                   fetched.error().text()));
          return respondError(res, 500, "BLM-0500001", "failed to query firmware components");
        }
      }
      std::string out;
      common::json::Writer w(out);
      w.startObject();
      w.key("offset");
      w.int64(offset);
      w.key("count");
      w.int64(static_cast<int64_t>(page->Items.size()));
      w.key("total");
      w.int64(page->TotalCount);
      w.key("items");
      w.startArray();
      static const std::vector<Component> kNone;
      for (const Bundle& b : page->Items) {
        const std::vector<Component>* attached = nullptr;
        if (!customIds.empty() && b.BundleType == "CUSTOM") {
          auto found = byBundle.find(b.ID);
          attached = found == byBundle.end() ? &kNone : &found->second;
        }
        writeBundle(w, b, attached);
      }
      w.endArray();
      w.endObject();
      respondJSON(res, 200, out);
    }));

    router.get(prefix + "/v1/firmware-bundles/{id}", withRequestID([server, &s](Request& req, Response& res, const Context& ctx) {
      const std::string id = req.pathParam("id");
      if (id.empty()) return respondError(res, 400, "BLM-0400001", "bundle id is required");
      auto bundle = s.store->GetBundleByID(ctx, id);
      if (!bundle.ok()) {
        if (bundle.error().is(ErrNotFound())) {
          return respondError(res, 404, "BLM-0404001", "firmware bundle '" + id + "' not found");
        }
        s.log->error(fmt::format("GET /v1/firmware-bundles/{}: GetBundleByID failed: {}", id, bundle.error().text()));
        return respondError(res, 500, "BLM-0500001", "failed to query firmware bundle");
      }
      auto components = s.store->ListComponents(ctx, id);
      if (!components.ok()) {
        s.log->error(
            fmt::format("GET /v1/firmware-bundles/{}: ListComponents failed: {}", id, components.error().text()));
        return respondError(res, 500, "BLM-0500001", "failed to query firmware components");
      }
      std::string bundleJson;
      common::json::Writer bw(bundleJson);
      writeBundle(bw, *bundle, nullptr);
      std::string componentsJson;
      common::json::Writer cw(componentsJson);
      writeComponents(cw, *components);
      bundleJson.pop_back();  // the closing brace, to add the top-level components
      respondJSON(res, 200, bundleJson + ",\"components\":" + componentsJson + "}");
    }));

    router.post(prefix + "/v1/firmware-bundles", withRequestID([server, &s](Request& req, Response& res, const Context& ctx) {
      auto doc = common::json::Document::parse(req.body);
      if (!doc.ok() || !doc->root().isObject()) {
        return respondError(res, 400, "BLM-0400001",
                            "invalid request body: " + (doc.ok() ? std::string("not a JSON object") : doc.error().text()));
      }
      const common::json::View root = doc->root();
      auto text = [&](std::string_view key) {
        auto v = root.memberFold(key);
        return v.isString() ? std::string(*v.string()) : std::string();
      };
      const std::string isoPath = text("isoPath"), mountLocation = text("mountLocation");
      if (isoPath.empty() && mountLocation.empty()) {
        return respondError(res, 400, "BLM-0400002", "either isoPath or mountLocation is required");
      }
      if (!s.mgr) {
        s.log->error("POST /v1/firmware-bundles: trigger failed: bundle processing is not available");
        return respondError(res, 500, "BLM-0500001", "failed to start bundle processing");
      }
      common::Result<std::string> job = std::string();
      if (isoPath.empty()) {
        s.log->info(fmt::format("POST /v1/firmware-bundles received: mountLocation={}", mountLocation));
        job = s.mgr->UploadFromMountPoint(ctx.detached(), mountLocation,
                                          root.memberFold("persistMountLocation").boolean().value_or(false));
      } else {
        const std::string filename = text("filename");
        s.log->info(fmt::format("POST /v1/firmware-bundles received: isoPath={} filename={}", isoPath, filename));
        job = s.mgr->TriggerISOUpload(ctx.detached(), isoPath, filename, root.memberFold("isoSize").int64().value_or(0),
                                      text("bundleType"));
      }
      if (!job.ok()) {
        return respondJobError(s, res, job.error(), "POST /v1/firmware-bundles", "trigger failed",
                               "failed to start bundle processing");
      }
      s.log->info(fmt::format("jobID={}: processing accepted", *job));
      respondJSON(res, 202, jobIdBody(*job));
    }));

    router.del(prefix + "/v1/firmware-bundles/{id}", withRequestID([server, &s](Request& req, Response& res, const Context& ctx) {
      const std::string id = req.pathParam("id");
      if (id.empty()) return respondError(res, 400, "BLM-0400001", "bundle id is required");
      s.log->info(fmt::format("DELETE /v1/firmware-bundles/{} received", id));
      common::Result<std::string> job =
          s.mgr ? s.mgr->Delete(ctx.detached(), id) : common::Result<std::string>(common::Error("deletion is not available"));
      if (!job.ok()) {
        if (job.error().is(ErrNotFound())) {
          s.log->warn(fmt::format("DELETE /v1/firmware-bundles/{}: bundle not found", id));
          return respondError(res, 404, "BLM-0404001", "firmware bundle '" + id + "' not found");
        }
        s.log->error(fmt::format("DELETE /v1/firmware-bundles/{}: Delete failed: {}", id, job.error().text()));
        return respondError(res, 500, "BLM-0500001", "failed to start bundle deletion");
      }
      s.log->info(fmt::format("jobID={}: delete accepted, bundleID={}", *job, id));
      respondJSON(res, 202, jobIdBody(*job));
    }));
  }
}

}  // namespace baseline
