#include "lib/bootstrap/bootstrap.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "search_sim/search_sim.hpp"
#include "support/log_capture.hpp"
#include "support/redis_server.hpp"

namespace solver::bootstrap {
namespace {

using testing::LogCapture;

// Sets environment variables for one test and removes them afterwards.
class Environment {
 public:
  ~Environment() {
    for (const std::string& name : names_) ::unsetenv(name.c_str());
  }
  void Set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    names_.push_back(name);
  }

 private:
  std::vector<std::string> names_;
};

TEST(UseDatabaseEnabled, OnlyTrueFlagsTurnItOn) {
  struct Case {
    const char* value;
    bool enabled;
  } cases[] = {{"1", true},        {"t", true},  {"true", true}, {" TRUE ", true},
               {"\tTrue\n", true}, {"0", false}, {"f", false},   {"false", false},
               {"yes", false},     {"", false},  {"on", false}};
  for (const Case& c : cases) {
    Environment environment;
    environment.Set("ENV_USE_DATABASE", c.value);
    EXPECT_EQ(UseDatabaseEnabled(), c.enabled) << '"' << c.value << '"';
  }
  ::unsetenv("ENV_USE_DATABASE");
  EXPECT_FALSE(UseDatabaseEnabled());
}

TEST(Bootstrap, FileSystemModeBuildsNothing) {
  LogCapture logs;
  auto context = InitLogging();
  ASSERT_TRUE(context.ok());
  EXPECT_EQ(context->RequestID(), "STARTUP");
  Environment environment;
  environment.Set("ENV_USE_DATABASE", "yes");
  environment.Set("REDIS_PORT", "1");
  auto repository = InitRepository(*context);
  ASSERT_TRUE(repository.ok());
  EXPECT_EQ(*repository, nullptr);

  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1U);
  const testing::ParsedLine first = testing::ParseLine(lines[0]);
  EXPECT_EQ(first.requestId, "STARTUP");
  EXPECT_EQ(first.level, "INFO");
  EXPECT_EQ(first.service, "ZOLTRA_GO");  // the line format puts the service field in the header
  EXPECT_EQ(first.rest, R"(ZOLTRA server initializing {"version":"2.0"})");
}

TEST(Bootstrap, DatabaseModeServesTheCatalogueThroughTheCache) {
  LogCapture logs;
  auto redis = testing::RedisServer::Start();
  ASSERT_TRUE(redis.ok()) << redis.error().text();
  search_sim::SearchSim search;
  ASSERT_TRUE(search.start().ok());
  ASSERT_TRUE(search
                  .putDocument("dev1vlqbundle", "3.4", R"({"BundleId":"1.2","BundleType":"palvane",
      "State":"complete","AuthenticationDetails":{"UserName":"depot","Password":"download-secret"}})")
                  .ok());
  ASSERT_TRUE(search.putDocument("dev1vlqpkgdetails_12-34", "e1", R"({"Name":"one"})").ok());

  Environment environment;
  environment.Set("ENV_USE_DATABASE", " TRUE ");
  environment.Set("JX_CLUSTER_NAMESPACE", "Dev1");
  environment.Set("OPENSEARCH_ADDRESSES", search.baseUrl());
  environment.Set("REDIS_HOST", "127.0.0.1");
  environment.Set("REDIS_PORT", std::to_string((*redis)->port()));

  auto context = InitLogging();
  ASSERT_TRUE(context.ok());
  auto repository = InitRepository(*context);
  ASSERT_TRUE(repository.ok()) << repository.error().text();
  ASSERT_NE(*repository, nullptr);
  EXPECT_TRUE(search.requests().empty());  // the search service is not contacted at start-up
  EXPECT_EQ(logs.linesWith("Database-backed repository initialized (OpenSearch + Redis)").size(),
            1U);

  auto bundles = (*repository)->ListBundles();
  ASSERT_TRUE(bundles.ok()) << bundles.error().text();
  ASSERT_EQ(bundles->size(), 1U);
  auto first = (*repository)->GetPackageDetails(bundles->front(), {}, "");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ((*first)->Manifests.at(0).Manifest.size(), 1U);

  auto stored = (*redis)->Command({"GET", "dev112-34"});
  ASSERT_TRUE(stored.ok());
  EXPECT_NE(stored->text.find(R"("Password":"download-secret")"), std::string::npos)
      << stored->text;

  search.clearRequests();
  auto second = (*repository)->GetPackageDetails(bundles->front(), {}, "");
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(search.requests().empty());  // served from the cache
  EXPECT_EQ((*second)->Manifests.at(0).AuthenticationDetails.Password, "download-secret");

  for (const std::string& line : logs.lines())
    EXPECT_EQ(line.find("download-secret"), std::string::npos) << line;
}

TEST(Bootstrap, DatabaseModeWithoutRedisFails) {
  LogCapture logs;
  Environment environment;
  environment.Set("ENV_USE_DATABASE", "1");
  environment.Set("REDIS_HOST", "127.0.0.1");
  environment.Set("REDIS_PORT", std::to_string(testing::FreeLoopbackPort()));
  environment.Set("OPENSEARCH_ADDRESSES", "http://127.0.0.1:1");
  auto context = InitLogging();
  ASSERT_TRUE(context.ok());
  auto repository = InitRepository(*context);
  ASSERT_FALSE(repository.ok());
  EXPECT_TRUE(repository.error().text().starts_with(
      "failed to initialize database-backed repository: redis client: redis: ping failed: dial tcp 127.0.0.1:"))
      << repository.error().text();
  auto failed = logs.linesWith("Redis ping failed");
  ASSERT_EQ(failed.size(), 1U);
  EXPECT_EQ(testing::ParseLine(failed[0]).requestId, "STARTUP");
  EXPECT_TRUE(logs.linesWith("Database-backed repository initialized").empty());
}

TEST(ErrBadRequest, ReadsAsItsCauseAndIsFoundThroughWrapping) {
  const common::Error cause("MetadataPath is required in filesystem mode");
  const common::Error marked = MakeBadRequest(cause);
  EXPECT_EQ(marked.text(), "MetadataPath is required in filesystem mode");
  const common::Error wrapped = common::Error::wrap("compliance", marked);
  const ErrBadRequest* found = AsBadRequest(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Cause.text(), cause.text());
  EXPECT_EQ(AsBadRequest(cause), nullptr);
}

}  // namespace
}  // namespace solver::bootstrap
