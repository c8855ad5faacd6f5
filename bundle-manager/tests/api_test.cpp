// REST routes driven through the router with a scripted record store.
#include <gtest/gtest.h>

#include <tuple>

#include "baseline/api.hpp"
#include "common/json_dom.hpp"
#include "common/scoped_service_credential.hpp"
#include "common/temp_folder.hpp"

namespace baseline {
namespace {

using common::http::Request;
using common::http::Response;

// Answers from fields that the tests fill in and offers the batch lookup beside the single one, so
// batchCalls shows whether a list request fetched its components in one go. The writing methods
// succeed without storing anything.
struct FakeStore : Store, ComponentBatchLister {
  PaginatedBundles page;
  // A default status is a success, so listing works until a test assigns an error here.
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
    // Kept so that a test can compare the id that reached the store with the one in the response
    // header.
    lastRequestId = ctx.requestId;
    for (const Bundle& b : page.Items) {
      if (b.ID == id) return b;
    }
    return ErrNotFound();
  }
  common::Result<PaginatedBundles> ListBundles(const Context&, const std::string& filter,
                                               const std::string&, int64_t, int64_t) override {
    // The filter text "bad" is the script's trigger for a refused filter, and it is tested before
    // listError. Other filters are ignored.
    if (filter == "bad") return failWith(ErrInvalidFilter(), "unknown field");
    if (!listError.ok()) return listError.error();
    // Limit and offset are not applied: each successful call returns the whole scripted page.
    return page;
  }
  common::Result<std::vector<Component>> ListComponents(const Context&,
                                                        const std::string& id) override {
    // Indexing creates an empty list for an unknown id, so a bundle without components yields an
    // empty list and not an error.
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
      // Ids without an entry are left out of the answer, so the route has to cope with a bundle
      // that is missing from the map.
      if (components.count(id)) out[id] = components[id];
    }
    return out;
  }
};

// Each method returns its own job id, so the id in a reply tells which operation the route chose.
// The upload methods also note their main argument in lastCall; Delete leaves it untouched.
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
    // Recorded before the capacity refusal, so a test can tell a request refused here from one the
    // route turned down itself.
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

// Every JSON answer must parse whole; a reply that does not is a test failure, not a miss.
common::json::Document parsed(const Response& res) {
  EXPECT_EQ(res.headers.value("Content-Type"), "application/json") << res.body;
  EXPECT_TRUE(res.body.ends_with("\n"));
  auto doc = common::json::Document::parse(res.body);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text()) << ": " << res.body;
  // After a parse failure the caller gets an empty object, so its lookups fail as ordinary
  // expectations instead of reading a missing document.
  return doc.ok() ? std::move(*doc) : common::json::Document::object();
}

// A missing member and one that is not a string both become "<absent>", so a failed comparison
// prints something readable.
std::string text(const common::json::Document& doc, std::string_view path) {
  return std::string(doc.root().at(path).string().value_or("<absent>"));
}

// GoogleTest builds a new fixture for each test, so scripted answers, counters and recorded calls
// do not carry over from one test to the next.
class Api : public ::testing::Test {
 protected:
  void SetUp() override {
    Bundle custom;
    custom.ID = "c1";
    custom.BundleType = "CUSTOM";
    custom.Description = "   ";
    // Valid JSON but not an array, against the proper array of the second bundle: the route must
    // tell the two apart.
    custom.VmwareAddonInfo = R"({"not":"array"})";
    // Even with this flag and the completed inventory state set, the bundle is expected not to be
    // downloadable, because it has no file name.
    custom.CustomTRESKGenerated = true;
    custom.State = kStateInventoryCompleted;
    Bundle plain;
    plain.ID = "p1";
    plain.BaseBundleURI = "/brantis/v1/firmware-bundles/x";
    plain.VmwareAddonInfo = R"([{"a":1}])";
    // The order matters, since tests address the custom bundle as items[0] and the plain one as
    // items[1]. The total of 9 differs from the two items so that a mix-up of "total" and "count"
    // shows.
    store->page = {{custom, plain}, 9};
    // Besides the bundle id, only the name, file name and version are filled; the empty and zero
    // fields show which members the route leaves out.
    store->components["p1"] = {Component{0, "p1", "comp", "f.bin", "", "1.0", 0, 0, "", "", ""}};
    // The routes share the store and operations objects with the fixture, so a test can change
    // their script after this point and the next call sees it.
    registerRoutes(
        router, std::make_shared<ApiServer>(ApiServer{
                    ops, std::make_shared<StdLogger>(), store,
                    std::make_shared<const common::ServiceCredential>(credential.credential())}));
  }

  // A call from the hub: it carries the install's secret.
  Response call(std::string method, std::string target, std::string body = {},
                common::http::Headers headers = {}) {
    headers.set(std::string(common::kServiceCredentialHeader), credential.secret());
    return callAs(std::move(method), std::move(target), std::move(body), std::move(headers));
  }

  // Builds the request by hand and passes it straight to the router, without a socket. It adds no
  // credential, so tests of refused calls use it directly.
  Response callAs(std::string method, std::string target, std::string body = {},
                  common::http::Headers headers = {}) {
    Request req;
    req.method = std::move(method);
    req.target = target;
    const size_t q = target.find('?');
    // Without a question mark the position is npos, and the whole target becomes the path.
    req.path = target.substr(0, q);
    if (q != std::string::npos) {
      std::string_view query = std::string_view(target).substr(q + 1);
      // Takes one pair per round: "limit=0&offset=-1" gives limit with "0", then offset with "-1",
      // and the rest is empty after the last pair. A name without an equals sign gets an empty
      // value.
      while (!query.empty()) {
        const size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        const size_t eq = pair.find('=');
        // The decoded results are used without a check, so targets in these tests must contain
        // only well-formed percent escapes.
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

  // Members are built in the order they are declared, and the credential needs the folder's path,
  // so the folder has to stay first.
  common::testing::TempFolder folder{"baseline-api"};
  common::testing::ScopedServiceCredential credential{folder.path()};
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
  std::shared_ptr<FakeOps> ops = std::make_shared<FakeOps>();
  common::http::Router router;
};

// Any local process reaches the port: without the install's secret it may list, onboard or
// delete nothing; health stays open.
TEST_F(Api, EveryRouteButHealthAsksForTheServiceCredential) {
  // This value has the right length but other content, while the last one in the loop is the real
  // secret with one character added. Together they catch a check that compares only lengths or
  // only a prefix.
  const std::string wrong(credential.secret().size(), 'f');
  for (const std::string& presented : {std::string(), wrong, credential.secret() + "0"}) {
    common::http::Headers headers;
    // The empty string stands for a request without the header at all.
    if (!presented.empty()) headers.set(std::string(common::kServiceCredentialHeader), presented);
    // Covers both path prefixes and reading, deleting and onboarding. The bundle p1 exists and the
    // POST body is valid, so the 401 can only come from the credential check.
    for (const auto& [method, target, body] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"GET", "/v1/firmware-bundles", ""},
             {"GET", "/brantis/v1/firmware-bundles/p1", ""},
             {"DELETE", "/v1/firmware-bundles/b1", ""},
             {"POST", "/v1/firmware-bundles",
              R"({"mountLocation":"/m","persistMountLocation":true})"}}) {
      Response res = callAs(method, target, body, headers);
      EXPECT_EQ(res.status, 401) << method << " " << target;
      // The same body is expected for an absent and for a wrong secret, so the reply does not tell
      // which it was.
      EXPECT_EQ(res.body, "{\"error\":{\"code\":\"BLM-0401001\",\"message\":\"missing service "
                          "credential\",\"type\":\"UNAUTHORIZED\"}}\n");
    }
  }
  EXPECT_TRUE(ops->lastCall.empty()) << "nothing reached the manager";
  EXPECT_EQ(callAs("GET", "/healthz").status, 204);
}

TEST_F(Api, ListLimitsAndErrors) {
  struct Case {
    std::string query;
    int status;
    std::string code;     // error code, empty for a page
    std::string message;  // error message
  };
  // The limits are tried on both sides of their edges: 0 and 501 fail, 500 passes. With both
  // values out of range the limit is reported, so it is checked first. Values that are not numbers
  // are no error; the request succeeds with offset 0.
  const Case cases[] = {
      {"limit=0", 400, "BLM-0400001", "limit must be between 1 and 500"},
      {"limit=501", 400, "BLM-0400001", "limit must be between 1 and 500"},
      {"limit=0&offset=-1", 400, "BLM-0400001", "limit must be between 1 and 500"},
      {"offset=-1", 400, "BLM-0400001", "offset must be >= 0"},
      {"limit=500", 200, "", ""},
      {"limit=abc&offset=x", 200, "", ""},
      {"filter=bad", 400, "BLM-0400001", "invalid filter: unknown field"},
  };
  for (const Case& c : cases) {
    Response res = call("GET", "/v1/firmware-bundles?" + c.query);
    EXPECT_EQ(res.status, c.status) << c.query;
    auto doc = parsed(res);
    // The count is the number of items on this page, and the total is the store's own figure.
    if (c.code.empty()) {
      EXPECT_EQ(doc.root().at("offset").int64(), 0) << c.query;
      EXPECT_EQ(doc.root().at("count").int64(), 2) << c.query;
      EXPECT_EQ(doc.root().at("total").int64(), 9) << c.query;
      EXPECT_EQ(doc.root().at("items").size(), 2u) << c.query;
    } else {
      EXPECT_EQ(text(doc, "error.code"), c.code) << c.query;
      EXPECT_EQ(text(doc, "error.message"), c.message) << c.query;
      EXPECT_EQ(text(doc, "error.type"), "VALIDATION_ERROR") << c.query;
    }
  }
  // Set only after the table, since it makes each later list call fail. The reply carries a
  // general message, and the store's own text "store down" must not appear in it.
  store->listError = common::Error("store down");
  Response failed = call("GET", "/v1/firmware-bundles");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(
      failed.body,
      R"({"error":{"code":"BLM-0500001","message":"failed to query firmware bundles","type":"INTERNAL_ERROR"}})"
      "\n");
}

TEST_F(Api, BundleObjectsAndComponents) {
  // The value decodes to " qvx/components ,other": the spaces around a piece are ignored, and the
  // unknown piece does no harm.
  Response list = call("GET", "/v1/firmware-bundles?select=%20qvx/components%20,other");
  ASSERT_EQ(list.status, 200);
  // Both bundles of the page are served by at most one batch lookup, not one lookup per bundle.
  EXPECT_EQ(store->batchCalls, 1);
  auto page = parsed(list);
  const common::json::View custom = page.root().at("items[0]");
  const common::json::View plain = page.root().at("items[1]");
  EXPECT_EQ(custom.at("id").string(), "c1");
  EXPECT_TRUE(custom.at("baseBundleUri").isNull());
  EXPECT_FALSE(custom.at("description").exists()) << "blank texts are left out";
  EXPECT_TRUE(custom.at("vmwareAddonInfo").isArray());
  EXPECT_EQ(custom.at("vmwareAddonInfo").size(), 0u) << "an object is not an add-on list";
  // The batch answer has no entry for c1, yet the member must still be there as an empty array.
  EXPECT_TRUE(custom.at("qvx.components").isArray()) << list.body;
  EXPECT_EQ(custom.at("qvx.components").size(), 0u);
  EXPECT_EQ(custom.at("qvx.downloadable").boolean(), false) << "no file name";
  EXPECT_FALSE(custom.at("components").exists()) << "a list puts components inside qvx";
  EXPECT_EQ(plain.at("id").string(), "p1");
  EXPECT_EQ(plain.at("baseBundleUri").string(), "/brantis/v1/firmware-bundles/x");
  EXPECT_EQ(plain.at("vmwareAddonInfo[0].a").int64(), 1);
  // The store does hold a component for p1, so its absence here comes from the bundle's type and
  // not from missing data.
  EXPECT_FALSE(plain.at("qvx.components").exists()) << "only custom bundles get components";
  EXPECT_EQ(plain.at("qvx").keys(),
            (std::vector<std::string_view>{"isCustomizable", "downloadable"}));

  parsed(call("GET", "/v1/firmware-bundles?select=QVX/components"));
  // The counter still stands at 1 from the first request, which shows that this spelling triggered
  // no lookup.
  EXPECT_EQ(store->batchCalls, 1) << "the select piece is matched with its case";

  Response get = call("GET", "/brantis/v1/firmware-bundles/p1");
  ASSERT_EQ(get.status, 200);
  // Both path prefixes must lead to the same answer, byte for byte.
  EXPECT_EQ(get.body, call("GET", "/v1/firmware-bundles/p1").body);
  auto one = parsed(get);
  EXPECT_EQ(one.root().at("id").string(), "p1");
  EXPECT_EQ(one.root().at("qvx.isCustomizable").boolean(), false);
  EXPECT_FALSE(one.root().at("qvx.components").exists());
  ASSERT_EQ(one.root().at("components").size(), 1u) << get.body;
  const common::json::View component = one.root().at("components[0]");
  // The exact key list also proves that empty texts, zero numbers and the owning bundle's id are
  // left out.
  EXPECT_EQ(component.keys(), (std::vector<std::string_view>{"name", "fileName", "version"}));
  EXPECT_EQ(component.at("fileName").string(), "f.bin");
  // For a single bundle the components stand at the top level even when it is custom, unlike in a
  // list.
  auto none = parsed(call("GET", "/v1/firmware-bundles/c1"));
  EXPECT_TRUE(none.root().at("components").isArray()) << "every bundle shows its components";
  EXPECT_EQ(none.root().at("components").size(), 0u);

  Response missing = call("GET", "/v1/firmware-bundles/zz");
  EXPECT_EQ(missing.status, 404);
  auto notFound = parsed(missing);
  EXPECT_EQ(text(notFound, "error.code"), "BLM-0404001");
  EXPECT_EQ(text(notFound, "error.message"), "firmware bundle 'zz' not found");
  EXPECT_EQ(text(notFound, "error.type"), "NOT_FOUND");
}

// Covers the method handling, the request id in both directions, and the way a POST body selects
// an operation and a DELETE starts a job.
TEST_F(Api, MethodsRequestIdsAndJobs) {
  Response put = call("PUT", "/v1/firmware-bundles");
  EXPECT_EQ(put.status, 405);
  EXPECT_NE(put.headers.value("Allow").find("POST"), std::string::npos);
  EXPECT_EQ(call("HEAD", "/brantis/v1/firmware-bundles").status, 200);
  // The health route takes whatever method comes, even one outside the usual set, and its 204 has
  // no body.
  for (const char* method : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "TRACE",
                             "CONNECT", "PROPFIND"}) {
    Response health = call(method, "/healthz");
    EXPECT_EQ(health.status, 204) << method;
    EXPECT_TRUE(health.body.empty()) << method;
  }
  // Health matches its exact path only; anything below it is unknown.
  EXPECT_EQ(call("GET", "/healthz/x").status, 404);

  // The id is echoed in a response header, where a carriage return and line feed would end the
  // header line early.
  Response tagged = call("GET", "/v1/firmware-bundles/zz", "", {{"X-Request-Id", "r1\r\n\x01"}});
  EXPECT_EQ(tagged.headers.value("X-Request-Id"), "r1") << "control characters are dropped";
  Response capped =
      call("GET", "/v1/firmware-bundles/p1", "", {{"X-Request-Id", std::string(500, 'a')}});
  EXPECT_EQ(capped.headers.value("X-Request-Id").size(), 128u);
  // This must run before the next lookup, which overwrites the recorded id. The store sees the
  // shortened id of 128 characters, not the 500 that were sent.
  EXPECT_EQ(store->lastRequestId.size(), 128u) << "the id reaches the store";
  // A request without an id is given one of 32 characters.
  EXPECT_EQ(call("GET", "/v1/firmware-bundles/p1").headers.value("X-Request-Id").size(), 32u);

  struct Post {
    std::string body;
    int status;
    std::string codeOrJob;  // the error code, or the job id of a 202
    std::string message;    // start of the error message
    std::string call;       // what reached the manager, empty for nothing
  };
  // The first row gives both sources, and the ISO path wins. Member names match whatever their
  // case, unknown members are ignored, and null counts as absent, so the fourth row falls through
  // to the mount. An empty path also counts as not given. Malformed rows expect an empty call,
  // since they must be refused before the manager is reached.
  const Post posts[] = {
      {R"({"isoPath":"/a.iso","mountLocation":"/m"})", 202, "job-1", "", "iso:/a.iso"},
      {R"({"mountLocation":"/m","persistMountLocation":true})", 202, "job-2", "", "mount:/m"},
      {R"({"ISOPATH":"/b.iso","unknown":[1]})", 202, "job-1", "", "iso:/b.iso"},
      {R"({"isoPath":null,"mountLocation":"/m"})", 202, "job-2", "", "mount:/m"},
      {"{}", 400, "BLM-0400002", "either isoPath or mountLocation is required", ""},
      {R"({"isoPath":""})", 400, "BLM-0400002", "either isoPath or mountLocation is required", ""},
      {R"({"isoPath":"full"})", 422, "BLM-0422001", "bundle: capacity limit reached", "iso:full"},
      {"{oops", 400, "BLM-0400001", "invalid request body: ", ""},
      {"[1]", 400, "BLM-0400001", "invalid request body: not a JSON object", ""},
      // A member of the wrong type is a malformed body, never an absent member.
      {R"({"isoPath":5})", 400, "BLM-0400001", "invalid request body: isoPath", ""},
      {R"({"isoPath":"/a.iso","isoSize":"big"})", 400, "BLM-0400001",
       "invalid request body: isoSize", ""},
      {R"({"isoPath":"/a.iso","isoSize":1.5})", 400, "BLM-0400001", "invalid request body: isoSize",
       ""},
      {R"({"mountLocation":"/m","persistMountLocation":"yes"})", 400, "BLM-0400001",
       "invalid request body: persistMountLocation", ""},
      {R"({"mountLocation":["/m"]})", 400, "BLM-0400001", "invalid request body: mountLocation",
       ""},
  };
  for (const Post& p : posts) {
    // Cleared for each row; otherwise a row that expects no call would see the one before it.
    ops->lastCall.clear();
    Response res = call("POST", "/v1/firmware-bundles", p.body);
    EXPECT_EQ(res.status, p.status) << p.body;
    auto doc = parsed(res);
    if (p.status == 202) {
      EXPECT_EQ(text(doc, "jobId"), p.codeOrJob) << p.body;
    } else {
      EXPECT_EQ(text(doc, "error.code"), p.codeOrJob) << p.body;
      // Finding the text at position 0 means that the message starts with it. The rest, such as
      // the parser's own wording after "invalid request body: ", is left open.
      EXPECT_EQ(text(doc, "error.message").rfind(p.message, 0), 0u)
          << p.body << " -> " << text(doc, "error.message");
    }
    EXPECT_EQ(ops->lastCall, p.call) << p.body;
  }

  // The scripted operations know no bundles: each id but "missing" gets a job, so b1 need not
  // exist in the store.
  Response deleted = call("DELETE", "/v1/firmware-bundles/b1");
  EXPECT_EQ(deleted.status, 202);
  EXPECT_EQ(text(parsed(deleted), "jobId"), "job-3");
  Response gone = call("DELETE", "/brantis/v1/firmware-bundles/missing");
  EXPECT_EQ(gone.status, 404);
  // The message names the id from the path and has the same form as the one for a failed GET.
  EXPECT_EQ(text(parsed(gone), "error.message"), "firmware bundle 'missing' not found");
}

}  // namespace
}  // namespace baseline
