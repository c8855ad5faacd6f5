// REST routes driven through the router with a scripted record store.
#include <gtest/gtest.h>

#include "baseline/api.hpp"

namespace baseline {
namespace {

using common::http::Request;
using common::http::Response;

struct FakeStore : Store, ComponentBatchLister {
  PaginatedBundles page;
  common::Status listError;
  std::map<std::string, std::vector<Component>> components;
  int batchCalls = 0;
  std::string lastRequestId;

  common::Result<int64_t> CountActiveBundles(const Context&,
                                             const std::vector<std::string>&) override {
    return 0;
  }
  common::Status CreateBundle(const Context&, const Bundle&) override { return {}; }
  common::Status DeleteBundle(const Context&, const std::string&) override { return {}; }
  common::Result<Bundle> GetBundleByChecksum(const Context&, const std::string&) override {
    return ErrNotFound();
  }
  common::Result<Bundle> GetBundleByID(const Context& ctx, const std::string& id) override {
    lastRequestId = ctx.requestId;
    for (const Bundle& b : page.Items) {
      if (b.ID == id) return b;
    }
    return ErrNotFound();
  }
  common::Result<PaginatedBundles> ListBundles(const Context&, const std::string& filter,
                                               const std::string&, int64_t, int64_t) override {
    if (filter == "bad") return failWith(ErrInvalidFilter(), "unknown field");
    if (!listError.ok()) return listError.error();
    return page;
  }
  common::Result<std::vector<Component>> ListComponents(const Context&,
                                                        const std::string& id) override {
    return components[id];
  }
  common::Status SaveComponents(const Context&, const std::string&,
                                const std::vector<Component>&) override {
    return {};
  }
  common::Status UpdateBundle(const Context&, const std::string&, const BundleChanges&) override {
    return {};
  }
  common::Result<std::map<std::string, std::vector<Component>>>
  ListComponentsForBundles(const Context&, const std::vector<std::string>& ids) override {
    ++batchCalls;
    std::map<std::string, std::vector<Component>> out;
    for (const auto& id : ids) {
      if (components.count(id)) out[id] = components[id];
    }
    return out;
  }
};

struct FakeOps : BundleOperations {
  std::string lastCall;
  common::Result<std::string> Upload(const Context&, ByteSource&, const std::string& name,
                                     int64_t) override {
    lastCall = "upload:" + name;
    return std::string("job-0");
  }
  common::Result<std::string> TriggerISOUpload(const Context&, const std::string& iso,
                                               const std::string&, int64_t,
                                               const std::string&) override {
    lastCall = "iso:" + iso;
    if (iso == "full") return failWith(ErrCapacityLimitReached(), "10 of 10");
    return std::string("job-1");
  }
  common::Result<std::string> UploadFromMountPoint(const Context&, const std::string& mount,
                                                   bool) override {
    lastCall = "mount:" + mount;
    return std::string("job-2");
  }
  common::Result<std::string> Delete(const Context&, const std::string& id) override {
    if (id == "missing") return failWith(ErrNotFound(), id);
    return std::string("job-3");
  }
};

class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    Bundle custom;
    custom.ID = "c1";
    custom.BundleType = "CUSTOM";
    custom.Description = "   ";
    custom.VmwareAddonInfo = R"({"not":"array"})";
    custom.CustomTRESKGenerated = true;
    custom.State = kStateInventoryCompleted;
    Bundle plain;
    plain.ID = "p1";
    plain.BaseBundleURI = "/brantis/v1/firmware-bundles/x";
    plain.VmwareAddonInfo = R"([{"a":1}])";
    store->page = {{custom, plain}, 9};
    store->components["p1"] = {Component{0, "p1", "comp", "f.bin", "", "1.0", 0, 0, "", "", ""}};
    registerRoutes(
        router, std::make_shared<ApiServer>(ApiServer{ops, std::make_shared<StdLogger>(), store}));
  }

  Response call(std::string method, std::string target, std::string body = {},
                common::http::Headers headers = {}) {
    Request req;
    req.method = std::move(method);
    req.target = target;
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) {
      std::string_view query = std::string_view(target).substr(q + 1);
      while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        req.query.emplace_back(*common::http::percentDecode(pair.substr(0, eq), true),
                               eq == std::string_view::npos
                                   ? ""
                                   : *common::http::percentDecode(pair.substr(eq + 1), true));
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      }
    }
    req.body = std::move(body);
    req.headers = std::move(headers);
    Response res;
    router.handle(req, res);
    return res;
  }

  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<FakeOps> ops = std::make_shared<FakeOps>();
  common::http::Router router;
};

TEST_F(Api, ListLimitsAndErrors) {
  struct Case {
    std::string query;
    int status;
    std::string fragment;
  };
  const Case cases[] = {
      {"limit=0", 400, "limit must be between 1 and 500"},
      {"limit=501", 400, "limit must be between 1 and 500"},
      {"limit=0&offset=-1", 400, "limit must be between 1 and 500"},
      {"offset=-1", 400, R"(offset must be \u003e= 0)"},
      {"limit=500", 200, R"("offset":0,"count":2,"total":9)"},
      {"limit=abc&offset=x", 200, R"("offset":0,"count":2)"},
      {"filter=bad", 400, R"("message":"invalid filter: bundle: invalid filter: unknown field")"},
  };
  for (const Case& c : cases) {
    Response res = call("GET", "/v1/firmware-bundles?" + c.query);
    EXPECT_EQ(res.status, c.status) << c.query;
    EXPECT_NE(res.body.find(c.fragment), std::string::npos) << c.query << " -> " << res.body;
  }
  store->listError = common::Error("store down");
  Response failed = call("GET", "/v1/firmware-bundles");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(
      failed.body,
      R"({"error":{"code":"BLM-0500001","message":"failed to query firmware bundles","type":"INTERNAL_ERROR"}})"
      "\n");
}

TEST_F(Api, BundleObjectsAndComponents) {
  Response list = call("GET", "/v1/firmware-bundles?select=%20qvx/components%20,other");
  ASSERT_EQ(list.status, 200);
  EXPECT_EQ(store->batchCalls, 1);
  EXPECT_NE(list.body.find(R"("baseBundleUri":null)"), std::string::npos);
  EXPECT_EQ(list.body.find("description"), std::string::npos) << "blank texts are left out";
  EXPECT_NE(list.body.find(R"("vmwareAddonInfo":[],"qvx")"), std::string::npos);
  EXPECT_NE(list.body.find(R"("downloadable":false,"components":[])"), std::string::npos)
      << list.body;
  EXPECT_NE(list.body.find(R"("vmwareAddonInfo":[{"a":1}])"), std::string::npos);

  call("GET", "/v1/firmware-bundles?select=QVX/components");
  EXPECT_EQ(store->batchCalls, 1) << "the select piece is matched with its case";

  Response get = call("GET", "/brantis/v1/firmware-bundles/p1");
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.body, call("GET", "/v1/firmware-bundles/p1").body);
  EXPECT_TRUE(
      get.body.ends_with(R"("components":[{"name":"comp","fileName":"f.bin","version":"1.0"}]})"
                         "\n"))
      << get.body;
  Response missing = call("GET", "/v1/firmware-bundles/zz");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("firmware bundle 'zz' not found"), std::string::npos);
}

TEST_F(Api, MethodsRequestIdsAndJobs) {
  Response put = call("PUT", "/v1/firmware-bundles");
  EXPECT_EQ(put.status, 405);
  EXPECT_NE(put.headers.value("Allow").find("POST"), std::string::npos);
  EXPECT_EQ(call("HEAD", "/brantis/v1/firmware-bundles").status, 200);
  EXPECT_EQ(call("POST", "/healthz").status, 204);

  Response tagged = call("GET", "/v1/firmware-bundles/zz", "", {{"X-Request-Id", "r1\r\n\x01"}});
  EXPECT_EQ(tagged.headers.value("X-Request-Id"), "r1") << "control characters are dropped";
  Response capped =
      call("GET", "/v1/firmware-bundles/p1", "", {{"X-Request-Id", std::string(500, 'a')}});
  EXPECT_EQ(capped.headers.value("X-Request-Id").size(), 128u);
  EXPECT_EQ(store->lastRequestId.size(), 128u) << "the id reaches the store";
  EXPECT_EQ(call("GET", "/v1/firmware-bundles/p1").headers.value("X-Request-Id").size(), 32u);

  Response both =
      call("POST", "/v1/firmware-bundles", R"({"isoPath":"/a.iso","mountLocation":"/m"})");
  EXPECT_EQ(both.status, 202);
  EXPECT_EQ(both.body, "{\"jobId\":\"job-1\"}\n");
  EXPECT_EQ(ops->lastCall, "iso:/a.iso");
  EXPECT_EQ(call("POST", "/v1/firmware-bundles", R"({"mountLocation":"/m"})").status, 202);
  EXPECT_EQ(ops->lastCall, "mount:/m");
  Response empty = call("POST", "/v1/firmware-bundles", "{}");
  EXPECT_EQ(empty.status, 400);
  EXPECT_NE(empty.body.find("BLM-0400002"), std::string::npos);
  Response full = call("POST", "/v1/firmware-bundles", R"({"isoPath":"full"})");
  EXPECT_EQ(full.status, 422);
  EXPECT_NE(full.body.find("bundle: capacity limit reached"), std::string::npos);
  EXPECT_EQ(call("POST", "/v1/firmware-bundles", "{oops").status, 400);
  Response array = call("POST", "/v1/firmware-bundles", "[1]");
  EXPECT_EQ(array.status, 400);
  EXPECT_NE(array.body.find(R"("message":"invalid request body: not a JSON object")"),
            std::string::npos)
      << array.body;

  EXPECT_EQ(call("DELETE", "/v1/firmware-bundles/b1").status, 202);
  EXPECT_EQ(call("DELETE", "/brantis/v1/firmware-bundles/missing").status, 404);
}

}  // namespace
}  // namespace baseline
