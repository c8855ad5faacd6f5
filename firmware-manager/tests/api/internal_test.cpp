/*
 * Exercises the /internal/v1 routes for bundles, components, jobs and activities, and the gate in
 * front of them. The fixture sends requests with the service credential, and the tests compare the
 * answers with rows read straight from the repositories. Some answers differ from those of a
 * public API: plain text errors, a 500 for an unknown column, a 200 for changes to rows that do
 * not exist. The last two tests leave out or alter the credential and vary the caller's address,
 * to show that a refused call never reaches a handler.
 */
#include "app/server/api/internal.hpp"

#include <gtest/gtest.h>

#include "api/api_fixture.hpp"

namespace fm::api {
namespace {

using testing::Answer;
using testing::APITest;

// Several tests share these helpers, so a change to the posted fields affects the NULL and listing
// checks below.
class InternalAPI : public APITest {
 protected:
  // Adds the route prefix and the valid credential, so a test that needs other headers has to use
  // call directly.
  Answer internal(const std::string& method, const std::string& path,
                  const std::string& body = "") {
    return call(method, "/internal/v1" + path, body, fm::testing::serviceCredentialHeaders());
  }
  void addBundle(const std::string& id, const std::string& generation, const std::string& updated,
                 const std::string& state = "") {
    // The body is joined as text without escaping, so arguments must not contain quotes or
    // backslashes. Description, Generation and, by default, State are sent empty on purpose, for
    // the tests of NULL columns.
    std::string body =
        R"({"id":")" + id + R"(","Type":"brantis/firmware-bundle","Name":"b )" + id +
        R"(","ResourceURI":"/brantis/v1/firmware-bundles/)" + id +
        R"(","CreatedAt":"c","UpdatedAt":")" + updated + R"(","BundleGeneration":")" + generation +
        R"(","State":")" + state +
        R"(","Description":"","Generation":0,"IsActive":false,"SHA256Checksum":"sum-)" + id +
        R"("})";
    // A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(internal("POST", "/firmware-bundles", body).status, 201) << id;
  }
};

TEST_F(InternalAPI, BundlesRoundTripWithNullsAndListing) {
  addBundle("a", "Kyr10", "2025-01-01", "READY");
  addBundle("b", "Kyr11", "2025-01-02");
  addBundle("c", "Kyr10", "2025-01-03", "ERROR");
  // The empty description and the generation 0 were stored as NULL, whereas IsActive false is
  // stored as a real 0. Over HTTP the NULL columns read as an empty string and 0 again.
  auto row = bundles_->GetByID({}, "a");
  ASSERT_TRUE(row.ok());
  EXPECT_FALSE(row->Description.has_value());
  EXPECT_FALSE(row->Generation.has_value());
  EXPECT_EQ(row->IsActive, 0);

  Answer one = internal("GET", "/firmware-bundles/a");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(one.text("Description"), "");
  EXPECT_EQ(one.number("Generation"), 0);
  EXPECT_EQ(internal("GET", "/firmware-bundles/by-checksum/sum-b").text("ID"), "b");
  Answer missing = internal("GET", "/firmware-bundles/zz");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "not found\n");
  EXPECT_EQ(missing.headers.value("Content-Type"), "text/plain; charset=utf-8");

  // A limit that is not a number is ignored rather than refused. Bundle c comes before a, as its
  // UpdatedAt is later and CreatedAt is the same for both.
  Answer list =
      internal("GET", "/firmware-bundles?filter=bundleGeneration%20eq%20%27Kyr10%27&limit=abc");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.number("TotalCount"), 2);
  EXPECT_EQ(list.text("Items[0].ID"), "c");
  // A limit of 0 is taken literally: no items, but the total still counts the three bundles.
  EXPECT_EQ(internal("GET", "/firmware-bundles?limit=0").doc.root().member("Items").size(), 0u);
  EXPECT_EQ(internal("GET", "/firmware-bundles?limit=0").number("TotalCount"), 3);
  // The expression is well formed; it is refused because name is not a property that this listing
  // can filter on.
  Answer bad = internal("GET", "/firmware-bundles?filter=name%20eq%20%27x%27");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body.starts_with("invalid filter: ")) << bad.body;

  EXPECT_EQ(internal("GET", "/firmware-bundles/count").number("count"), 3);
  // Empty entries between commas exclude nothing, so all three bundles count.
  EXPECT_EQ(internal("GET", "/firmware-bundles/count?exclude_states=,,").number("count"), 3);
  // A NULL state is never counted once a state is excluded.
  EXPECT_EQ(internal("GET", "/firmware-bundles/count?exclude_states=ERROR").number("count"), 1);

  // One unknown column refuses the whole patch, so the valid state next to it must not be stored
  // either.
  Answer bogus = internal("PATCH", "/firmware-bundles/a", R"({"state":"DELETING","bogus":1})");
  EXPECT_EQ(bogus.status, 500);
  EXPECT_NE(bogus.body.find("invalid column \"bogus\""), std::string::npos);
  EXPECT_EQ(bundles_->GetByID({}, "a")->State, "READY");
  Answer array = internal("PATCH", "/firmware-bundles/a", "[1]");
  EXPECT_EQ(array.status, 400);
  EXPECT_EQ(array.body, "request body must be a JSON object\n");
  EXPECT_EQ(internal("PATCH", "/firmware-bundles/a",
                     R"({"state":"DELETING","is_active":true,"summary":null})")
                .status,
            200);
  EXPECT_EQ(bundles_->GetByID({}, "a")->IsActive, 1);

  // DELETE of ".../count" addresses the bundle whose id is "count".
  addBundle("count", "Kyr10", "2025-01-04");
  EXPECT_EQ(internal("DELETE", "/firmware-bundles/count").status, 200);
  EXPECT_FALSE(bundles_->GetByID({}, "count").ok());
  // Deleting a bundle that does not exist succeeds, so a repeated delete is harmless.
  EXPECT_EQ(internal("DELETE", "/firmware-bundles/never").status, 200);
  EXPECT_EQ(internal("GET", "/nothing-here").status, 404);
}

TEST_F(InternalAPI, ComponentBatchReplacesAllOrNothing) {
  addBundle("a", "Kyr10", "2025-01-01");
  addBundle("b", "Kyr10", "2025-01-02");
  // The bundleId of the batch wins over the FirmwareBundleID inside a component, so x is stored
  // under a and not under other.
  ASSERT_EQ(
      internal(
          "POST", "/firmware-components/batch",
          R"({"bundleId":"a","components":[{"FirmwareBundleID":"other","Name":"x","Size":0},{"Name":"y"}]})")
          .status,
      200);
  ASSERT_EQ(internal("POST", "/firmware-components/batch",
                     R"({"bundleId":"b","components":[{"Name":"z"}]})")
                .status,
            200);
  // Both parameters are combined: a brings two components, b one, and the unknown c adds none,
  // which makes three.
  Answer both = internal("GET", "/firmware-components?bundleIds=a,b&bundleId=c");
  ASSERT_EQ(both.doc.root().size(), 3u);
  EXPECT_EQ(both.text("[0].FirmwareBundleID"), "a");
  EXPECT_EQ(internal("GET", "/firmware-components?bundleId=a").doc.root().size(), 2u);
  // Without a bundle id the answer is an empty array, not the components of every bundle.
  EXPECT_EQ(internal("GET", "/firmware-components").body, "[]\n");

  Answer orphan = internal("POST", "/firmware-components/batch",
                           R"({"bundleId":"nope","components":[{"Name":"q"}]})");
  EXPECT_EQ(orphan.status, 500);
  // A failing batch leaves the bundle's previous components.
  Answer partial = internal("POST", "/firmware-components/batch",
                            R"({"bundleId":"a","components":[{"Name":"n"},{"Name":5}]})");
  EXPECT_EQ(partial.status, 400);
  EXPECT_EQ(components_->ListByBundleID({}, "a")->size(), 2u);
}

TEST_F(InternalAPI, JobsAndActivities) {
  Answer created = internal(
      "POST", "/jobs",
      R"({"template":"FirmwareBundleUpload.New","name":"Uploading firmware bundle","status":"RUNNING"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.text("jobId");
  // The template of the request is stored as the job's name, and the JobTemplate column stays
  // NULL.
  database::Job row = job(id);
  EXPECT_EQ(row.Name, "FirmwareBundleUpload.New");
  EXPECT_EQ(row.State, "RUNNING");
  EXPECT_FALSE(row.JobTemplate.has_value());

  // No matching job is an ordinary answer, a JSON null, and not a 404.
  EXPECT_EQ(internal("GET", "/jobs/active?bundleId=x&template=t").body, "null\n");
  Answer invalid = internal("PATCH", "/jobs/" + id, R"({"state":"DONE"})");
  EXPECT_EQ(invalid.status, 400);
  // The refused state left the row as it was.
  EXPECT_EQ(job(id).State, "RUNNING");
  // The request names only the new state, yet the row also gets a result code: COMPLETE implies
  // SUCCESS. The bundle id is turned into the resource URI of that bundle.
  ASSERT_EQ(internal("PATCH", "/jobs/" + id,
                     R"({"state":"COMPLETE","message":"ok","result":{"n":1},"bundleId":"b1"})")
                .status,
            200);
  row = job(id);
  EXPECT_EQ(row.State, "COMPLETE");
  EXPECT_EQ(row.ResultCode, "SUCCESS");
  EXPECT_EQ(row.Results, R"({"n":1})");
  EXPECT_EQ(row.ResourceURI, "/brantis/v1/firmware-bundles/b1");
  // An update for an unknown job is accepted and has no effect to report.
  EXPECT_EQ(internal("PATCH", "/jobs/unknown", "{}").status, 200);

  Answer untitled = internal("POST", "/activities",
                             R"({"Message":"m","ResourceName":"r","JobURI":"/brantis/v1/jobs/x"})");
  EXPECT_EQ(untitled.status, 500);
  EXPECT_EQ(untitled.body, "activity title is required\n");
  EXPECT_EQ(
      internal(
          "POST", "/activities",
          R"({"Title":"t","Message":"m","ResourceName":"r","BundleURI":"/b","JobURI":"/brantis/v1/jobs/x"})")
          .status,
      200);
  EXPECT_EQ(internal("POST", "/jobs", "{").status, 400);
}

// A caller on this host without the install's credential (another local account) changes nothing.
TEST_F(InternalAPI, CallsWithoutTheServiceCredentialAreRefused) {
  addBundle("b1", "Kyr12", "u1");
  Answer created = internal("POST", "/jobs", R"({"template":"t","status":"RUNNING"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.text("jobId");
  const std::string secret = fm::testing::testServiceCredential()->secret();
  std::string wrong = secret;
  // Changes the last character to one that surely differs and keeps the length, so this value can
  // only be told apart by its content.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  struct Attempt {
    std::string method, path, body;
  };
  const std::vector<Attempt> attempts = {
      {"PATCH", "/jobs/" + id, R"({"state":"COMPLETE","message":"firmware update completed"})"},
      {"POST", "/activities", R"({"Title":"forged","Message":"m","ResourceName":"r","JobURI":"/j"})"},
      {"PATCH", "/firmware-bundles/b1", R"({"Name":"renamed"})"},
      {"GET", "/firmware-bundles", ""},
  };
  // The four values are no header at all, a wrong last character, one character too few and one
  // too many. Each is tried with three writes and one read, so reading is covered by the same
  // gate.
  for (const std::string& presented : {std::string(), wrong, secret.substr(1), secret + "0"}) {
    common::http::Headers headers;
    if (!presented.empty()) headers.set(std::string(common::kServiceCredentialHeader), presented);
    for (const Attempt& a : attempts) {
      Answer answer = call(a.method, "/internal/v1" + a.path, a.body, headers);
      EXPECT_EQ(answer.status, 401) << a.method << " " << a.path << " with '" << presented << "'";
      EXPECT_TRUE(answer.body.starts_with("QVX-PELLIRA-BRANTIS-0401001: ")) << answer.body;
      // The answer must not reveal the expected credential to a caller who failed to present it.
      EXPECT_EQ(answer.body.find(secret), std::string::npos);
    }
  }
  // The status codes alone would not prove that nothing was written, so the job and the bundle are
  // read back.
  EXPECT_EQ(job(id).State, "RUNNING");
  EXPECT_EQ(internal("GET", "/firmware-bundles/b1").text("Name"), "b b1");
}

// The loopback check reads the connection's address only; forwarding headers do not count. A
// caller far away is refused before its credential is looked at.
TEST(InternalLoopback, OnlyLoopbackCallersWithTheCredentialReachTheHandlers) {
  // The router is called without a server, which lets the test choose the remote address freely.
  common::http::Router router;
  Services services;
  services.ServiceCredential = fm::testing::testServiceCredential();
  RegisterInternalRoutes(router, services);
  struct Case {
    std::string address;
    bool credential;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"192.0.2.10", true, 403},
                                         {"127.0.0.1", true, 404},
                                         {"::1", true, 404},
                                         {"::ffff:127.0.0.9", true, 404},
                                         {"10.1.1.1", true, 403},
                                         {"10.1.1.1", false, 403},
                                         {"127.0.0.1", false, 401}}) {
    common::http::Request request;
    request.method = "GET";
    request.path = request.target = "/internal/v1/unknown";
    request.remoteAddress = c.address;
    if (c.credential) request.headers = fm::testing::serviceCredentialHeaders();
    // Set after the credential headers, because that assignment replaces the whole header set.
    request.headers.set("X-Forwarded-For", "127.0.0.1");
    common::http::Response response;
    router.handle(request, response);
    EXPECT_EQ(response.status, c.status) << c.address;
    if (c.status != 404) {
      EXPECT_TRUE(response.body.starts_with("QVX-PELLIRA-BRANTIS-0401001")) << response.body;
    }
  }
  // With no credential loaded nobody gets in.
  common::http::Router closed;
  // These services hold no credential, so even the header accepted above is answered with 401.
  Services none;
  RegisterInternalRoutes(closed, none);
  common::http::Request request;
  request.method = "GET";
  request.path = request.target = "/internal/v1/unknown";
  request.remoteAddress = "127.0.0.1";
  request.headers = fm::testing::serviceCredentialHeaders();
  common::http::Response response;
  closed.handle(request, response);
  EXPECT_EQ(response.status, 401);
}

}  // namespace
}  // namespace fm::api
