#include <gtest/gtest.h>

#include "app/server/activity/activity.hpp"
#include "app/server/api/activities.hpp"
#include "app/server/api/routes.hpp"
#include "common/json_dom.hpp"
#include "support/api_harness.hpp"
#include "support/database_fixture.hpp"

namespace fm::api {
namespace {

namespace json = common::json;

using fm::testing::Answer;

class Activities : public fm::testing::DatabaseTest, protected fm::testing::ApiHarness {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    wireServices(*db_);
    RegisterRoutes(router_, services_, {{"/activities", registerActivityRoutes}});
  }

  Answer list(const std::string& query, const std::string& language = "en") {
    common::http::Request request;
    request.method = "GET";
    request.target = "/brantis/v1/activities" + query;
    request.path = "/brantis/v1/activities";
    if (auto mark = query.find('?'); mark != std::string::npos) {
      std::string_view rest = std::string_view(query).substr(mark + 1);
      while (!rest.empty()) {
        auto amp = rest.find('&');
        auto item = rest.substr(0, amp);
        auto eq = item.find('=');
        auto key = common::http::percentDecode(item.substr(0, eq), true);
        auto value = common::http::percentDecode(
            eq == std::string_view::npos ? "" : item.substr(eq + 1), true);
        if (key && value) request.query.emplace_back(*key, *value);
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
      }
    }
    request.headers.set("Authorization", "Bearer " + token_);
    request.headers.set("Accept-Language", language);
    request.remoteAddress = "127.0.0.1";
    common::http::Response response;
    router_.handle(request, response);
    Answer answer;
    answer.status = response.status;
    if (auto doc = json::Document::parse(response.body)) answer.doc = std::move(*doc);
    return answer;
  }

  common::http::Router router_;
};

TEST_F(Activities, RecordingChecksAndInfersTheServer) {
  activity::ActivityParams failed;
  failed.ActivityKey = "server.add.failed";
  failed.ActivityArgs = {{"reason", "SERVER_ADD_CONNECT_FAILED"}};
  failed.ResourceName = "10.0.0.9";
  failed.AssociatedServerURI = "/brantis/v1/servers/a+b";
  auto row = activity::CreateActivity(&services_, failed);
  ASSERT_TRUE(row.ok()) << row.error().text();
  EXPECT_EQ(row->Title.value_or(""), "Server add");
  EXPECT_EQ(row->Message.value_or(""),
            "Add server failed: failed to connect or collect data from Morva");
  EXPECT_EQ(row->ActivityArgs.value_or(""), R"({"reason":"SERVER_ADD_CONNECT_FAILED"})");
  EXPECT_EQ(row->Category.value_or(""), "servers");
  EXPECT_EQ(row->CreatedAt.size(), std::string("2025-01-01T00:00:00.000000000").size() +
                                       (row->CreatedAt.back() == 'Z' ? 1 : 6));

  database::Job job;
  job.ID = "j1";
  job.Type = "brantis/job";
  job.ResourceURI = "/brantis/v1/jobs/j1";
  job.Name = "Job.New";
  job.ResourceType = "brantis/server";
  job.ResourceID = "s1";
  job.CreatedAt = job.UpdatedAt = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(jobs_->Create({}, job).ok());
  activity::ActivityParams byJob;
  byJob.Title = "t";
  byJob.Message = "m";
  byJob.ResourceName = "r";
  byJob.JobURI = "/brantis/v1/jobs/j1";
  auto inferred = activity::CreateActivity(&services_, byJob);
  ASSERT_TRUE(inferred.ok());
  EXPECT_EQ(inferred->AssociatedServerURI.value_or(""), "/brantis/v1/servers/s1");
  EXPECT_EQ(inferred->Category.value_or(""), "jobs");

  activity::ActivityParams unknown = failed;
  unknown.ActivityKey = "no.such";
  EXPECT_EQ(activity::CreateActivity(&services_, unknown).error().text(),
            "activity key \"no.such\" not found in catalog");
  activity::ActivityParams nowhere = byJob;
  nowhere.JobURI.clear();
  EXPECT_EQ(activity::CreateActivity(&services_, nowhere).error().text(),
            "at least one of AssociatedServerURI or JobURI is required");
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 2);
}

TEST_F(Activities, ListedInTheReadersLanguage) {
  activity::ActivityParams params;
  params.ActivityKey = "server.add.success";
  params.ResourceName = "Server add";
  params.AssociatedServerURI = "/brantis/v1/servers/a+b";
  ASSERT_TRUE(activity::CreateActivity(&services_, params).ok());
  const auto english =
      localization::ResolveActivity(localization_.get(), "en", "server.add.success");
  for (const std::string language : {"en", "ja", "zh-CN"}) {
    SCOPED_TRACE(language);
    auto answer = list("", language);
    ASSERT_EQ(answer.status, 200);
    const auto expected =
        localization::ResolveActivity(localization_.get(), language, "server.add.success");
    EXPECT_EQ(answer.text("items[0].title"), expected.title);
    EXPECT_EQ(answer.text("items[0].message"), expected.message);
    EXPECT_EQ(
        answer.text("items[0].source.displayName"),
        localization::ResolveError(localization_.get(), language, "ACTIVITY_NAME_SERVER_ADD"));
    EXPECT_EQ(answer.text("items[0].source.id"), "a+b");
    if (language != "en") {
      EXPECT_NE(expected.message, english.message);
    }
  }
  auto filtered = list("?filter=associatedServerUri+eq+'/brantis/v1/servers/a+b'");
  EXPECT_EQ(filtered.doc.root().member("total").int64().value_or(-1), 1);
}

TEST_F(Activities, QueryChecks) {
  const std::pair<std::string, std::string> refused[] = {
      {"?%zz=1", "Invalid filter encoding"},
      {"?filter=name+eq+'x'", "Unsupported activity filter"},
      {"?filter=associatedServerUri+eq+''", "Unsupported activity filter"},
      {"?sort=title+up", "invalid sort direction \"up\"; must be asc or desc"},
      {"?sort=Title", "invalid sort field \"Title\""},
      {"?sort=a+b+c", "invalid sort value \"a b c\""},
      {"?count=0", "Invalid count: must be between 1 and 100"},
      {"?count=101", "Invalid count: must be between 1 and 100"},
      {"?limit=abc", "Invalid limit: must be between 1 and 100"},
      {"?offset=-1", "Invalid offset: must be greater than or equal to 0"},
  };
  for (const auto& [query, message] : refused) {
    auto answer = list(query);
    EXPECT_EQ(answer.status, 400) << query;
    EXPECT_EQ(answer.text("message"), message) << query;
  }
  for (const std::string ok :
       {"?count=abc", "?limit=100&count=5", "?filter=(resourceUri+eq+'/x')", "?sort=title+DESC"}) {
    EXPECT_EQ(list(ok).status, 200) << ok;
  }
}

TEST_F(Activities, FailureSummariesAndJobOperations) {
  const std::vector<activity::FailureEntry> entries = {
      {"Login failed. Invalid credentials", "10.0.0.1", ""},
      {"Login failed. exit code 7", "10.0.0.2", ""},
      {"dial tcp: refused", "10.0.0.3", ""},
      {"Login failed. Invalid credentials", "10.0.0.4", ""},
  };
  const std::string details = activity::buildFailureDetails(&services_, entries, true);
  EXPECT_EQ(details, R"([{"reason":"LOGIN_INVALID_CREDENTIALS","ids":["10.0.0.1","10.0.0.4"]},)"
                     R"({"reason":"exit code 7","ids":["10.0.0.2"]},)"
                     R"({"reason":"SERVER_ADD_CONNECT_FAILED","ids":["10.0.0.3"]}])");
  EXPECT_EQ(
      activity::renderFailureDetails(localization_.get(), "en",
                                     R"([{"reason":"SERVER_ALREADY_EXISTS","ids":["a","b"]}])"),
      "Server already exists : a, b");
  EXPECT_EQ(activity::renderFailureDetails(localization_.get(), "en", "plain"), "plain");
  auto encoded =
      activity::encodeJobOperations({"FirmwareUpdate.New", "FirmwareAnalyze.Batch", "Other"});
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(activity::renderJobOperations(localization_.get(), "en", *encoded),
            "Firmware update, Analyze job, Other");
}

}  // namespace
}  // namespace fm::api
