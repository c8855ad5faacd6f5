// Every listing that takes a `filter`, served as the service serves them: a filter the route cannot
// parse is the caller's fault (400, in the route's own words), and no filter text reaches the SQL
// as anything but a bound value.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/server/startup.hpp"
#include "common/url.hpp"
#include "support/api_fixture.hpp"
#include "support/stored_rows.hpp"

namespace fm::api {
namespace {

using fm::testing::Answer;

enum class Listing { kJobs, kServers, kActivities, kDiscovered, kBundles };

struct Route {
  Listing listing;
  const char* path;
  // Name of the JSON member holding the row count; the bundle listing spells it `TotalCount`, so
  // the shared loops read it through this field instead of a fixed name.
  const char* totalField;
};

const Route kRoutes[] = {
    {Listing::kJobs, "/brantis/v1/jobs", "total"},
    {Listing::kServers, "/brantis/v1/servers", "total"},
    {Listing::kActivities, "/brantis/v1/activities", "total"},
    {Listing::kDiscovered, "/brantis/v1/discovered-servers", "total"},
    {Listing::kBundles, "/internal/v1/firmware-bundles", "TotalCount"},
};

class ListFilters : public fm::testing::APITest {
 protected:
  // Stores exactly one row behind each of the five listings. The zero and one totals expected by
  // the test depend on that, so a second row added here would break its last loop.
  void SetUp() override {
    APITest::SetUp();
    serve(dir_.path(),
          [this](common::http::Router& router) { server::registerAPIRoutes(router, services_); });

    ASSERT_TRUE(jobs_->Create({}, fm::testing::jobRow("J1")).ok());
    database::Server server;
    server.ID = "S1";
    server.Name = "node-1";
    server.Type = "brantis/server";
    server.MorvaIP = "10.0.0.5";
    server.ResourceURI = "/brantis/v1/servers/S1";
    server.CreatedAt = server.UpdatedAt = fm::testing::kStoredAt;
    ASSERT_TRUE(servers_->Create({}, server).ok());
    database::Activity activity;
    activity.ID = "A1";
    activity.AssociatedServerURI = "/brantis/v1/servers/S1";
    activity.Generation = 1;
    activity.CreatedAt = activity.UpdatedAt = fm::testing::kStoredAt;
    auto stored = activities_->Create({}, activity);
    ASSERT_TRUE(stored.ok()) << stored.error().text();
    database::DiscoveredMORVA discovered;
    discovered.IPAddress = "10.0.0.9";
    discovered.CreatedAt = fm::testing::kStoredAt;
    ASSERT_TRUE(discovered_->Upsert({}, discovered).ok());
    ASSERT_TRUE(bundles_->Create({}, fm::testing::bundleRow("B1")).ok());
  }

  Answer list(const Route& route, const std::string& filter) {
    // Escaping keeps the filter in one piece: unescaped, the `=` in `id eq 1) or (1=1` or the `;`
    // before DROP could be taken as query-string syntax and the route would see a different text.
    const std::string path = std::string(route.path) + "?filter=" + common::queryEscape(filter);
    // The bundle listing sits under `/internal` and is called with service credentials; the other
    // four go out with no extra headers.
    return call("GET", path, "",
                route.listing == Listing::kBundles ? fm::testing::serviceCredentialHeaders()
                                                   : common::http::Headers{});
  }

  // What every case must leave as it found it: the rows and the schema.
  std::vector<int64_t> storeShape() {
    // Yields five row counts followed by the number of schema objects. The order is fixed, so two
    // snapshots compare position by position, and a created or dropped table or index shows in the
    // last number even when the row counts agree.
    std::vector<int64_t> shape;
    for (const char* sql :
         {"SELECT COUNT(*) FROM jobs", "SELECT COUNT(*) FROM servers",
          "SELECT COUNT(*) FROM activities", "SELECT COUNT(*) FROM discovered_morvas",
          "SELECT COUNT(*) FROM firmware_bundles", "SELECT COUNT(*) FROM sqlite_master"})
      shape.push_back(count(sql));
    return shape;
  }

  // The route's own answer to a filter it cannot parse.
  static void expectRefused(const Route& route, const Answer& answer) {
    EXPECT_EQ(answer.status, 400) << answer.body;
    // Refusals have different shapes: jobs, servers and activities answer with a JSON error code
    // and message, while bundles answer with plain text whose prefix alone is compared. Jobs and
    // servers share code and message and differ in the detail type.
    switch (route.listing) {
    case Listing::kJobs:
      EXPECT_EQ(answer.text("errorCode"), "QVX-PELLIRA-BRANTIS-0400004");
      EXPECT_EQ(answer.text("message"), "Invalid filter syntax");
      EXPECT_EQ(answer.text("errorDetails[0].type"), "qvx.pellira.jobs.bad_request");
      break;
    case Listing::kServers:
      EXPECT_EQ(answer.text("errorCode"), "QVX-PELLIRA-BRANTIS-0400004");
      EXPECT_EQ(answer.text("message"), "Invalid filter syntax");
      EXPECT_EQ(answer.text("errorDetails[0].type"), "qvx.ostrel.servers.bad_request");
      break;
    case Listing::kActivities:
      EXPECT_EQ(answer.text("errorCode"), "QVX-PELLIRA-BRANTIS-0400001");
      EXPECT_EQ(answer.text("message"), "Unsupported activity filter");
      break;
    case Listing::kBundles:
      EXPECT_TRUE(answer.body.starts_with("invalid filter: ")) << answer.body;
      break;
    // No case lists kDiscovered in `refusedBy`, because that search takes any text. Arriving here
    // means a case was written with the wrong expectation, so it fails outright.
    case Listing::kDiscovered:
      ADD_FAILURE() << "the discovered-server search reads every text";
      break;
    }
  }
};

// `refusedBy` lists the routes that cannot parse the filter; every other route reads it as a value
// and, with no stored row holding that value, lists nothing.
struct Case {
  const char* name;
  std::string filter;
  std::vector<Listing> refusedBy;
};

TEST_F(ListFilters, UnparsableFiltersAreRefusedAndNoneReachesTheSql) {
  using enum Listing;
  // The same text can be bad syntax for one route and a plain value for another. `name eq 'x';
  // DROP TABLE jobs; --` is refused by servers, activities and bundles, while jobs accepts it and
  // must find nothing, with its table intact.
  const std::vector<Case> cases = {
      {"closes the clause early", "id eq 1) or (1=1", {kJobs, kServers, kActivities, kBundles}},
      {"contains with a wildcard", "contains(name,'%')", {kJobs, kActivities, kBundles}},
      {"statement after a quote",
       "name eq 'x'; DROP TABLE jobs; --",
       {kServers, kActivities, kBundles}},
      {"always-true tail", "name eq 'x' or '1'='1'", {kServers, kActivities, kBundles}},
      {"always-true tail quoted as text", "name eq 'x'' or ''1''=''1'", {kActivities, kBundles}},
      {"no operator", "bogus", {kJobs, kServers, kActivities, kBundles}},
      {"unknown job field", "nosuch eq 'x'", {kJobs, kServers, kActivities, kBundles}},
      {"empty eq value", "state eq ''", {kJobs, kServers, kActivities, kBundles}},
      {"empty in list", "state in ()", {kJobs, kServers, kActivities, kBundles}},
      {"keyword as a property", "contains eq 1", {kJobs, kServers, kActivities, kBundles}},
      {"exponent", "name eq 1e5", {kServers, kActivities, kBundles}},
      {"unterminated text", "name eq 'x", {kServers, kActivities, kBundles}},
      {"empty activity uri", "associatedServerUri eq ''", {kJobs, kServers, kActivities, kBundles}},
      {"bundle property unknown", "name eq 'x'", {kActivities, kBundles}},
  };
  // Taken after SetUp has stored its rows and before the first filter is sent, so a later
  // difference can only come from the requests.
  const std::vector<int64_t> before = storeShape();
  for (const auto& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + " on " + route.path);
      const Answer answer = list(route, c.filter);
      if (std::find(c.refusedBy.begin(), c.refusedBy.end(), route.listing) != c.refusedBy.end()) {
        expectRefused(route, answer);
      } else {
        // Stops the whole test on a wrong status, since an error body has no total worth reading.
        ASSERT_EQ(answer.status, 200) << answer.body;
        // Zero is a real check because a matching row was there to be found: had an always-true
        // tail such as `or '1'='1'` run as SQL, the total would be 1.
        EXPECT_EQ(answer.number(route.totalField), 0) << answer.body;
      }
    }
  }
  EXPECT_EQ(storeShape(), before);
  // The stored rows are still there to be listed.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.path);
    // An empty filter restricts nothing, so each listing returns its single stored row. This also
    // shows that the zeros above came from the filters and not from empty tables.
    EXPECT_EQ(list(route, "").number(route.totalField), 1);
  }
}

}  // namespace
}  // namespace fm::api
