// Database mode against a real cluster of three masters with a replica each: after the master
// holding a bundle's cached details dies and its replica takes over, the cache keeps serving.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/scoped_env.hpp"
#include "infrastructure/redis/resp.hpp"
#include "lib/bootstrap/bootstrap.hpp"
#include "search_sim/search_sim.hpp"
#include "support/log_capture.hpp"
#include "support/redis_cluster.hpp"

namespace solver::bootstrap {
namespace {

TEST(ClusterFailover, CachedDetailsComeFromTheReplicaThatTookOver) {
  testing::LogCapture logs;
  auto cluster = testing::RedisCluster::Start("cluster-pw");
  ASSERT_TRUE(cluster.ok()) << cluster.error().text();
  search_sim::SearchSim search;
  ASSERT_TRUE(search.start().ok());
  ASSERT_TRUE(search
                  .putDocument("dev1vlqbundle", "3.4", R"({"BundleId":"1.2","BundleType":"palvane",
      "State":"complete"})")
                  .ok());
  ASSERT_TRUE(search.putDocument("dev1vlqpkgdetails_12-34", "e1", R"({"Name":"one"})").ok());

  using common::testing::ScopedEnv;
  const std::string port = std::to_string((*cluster)->node(0).port());
  const ScopedEnv database("ENV_USE_DATABASE", "true");
  const ScopedEnv space("JX_CLUSTER_NAMESPACE", "Dev1");
  const ScopedEnv catalogue("OPENSEARCH_ADDRESSES", search.baseUrl().c_str());
  const ScopedEnv host("REDIS_HOST", "127.0.0.1");
  const ScopedEnv redisPort("REDIS_PORT", port.c_str());
  const ScopedEnv password("REDIS_PASSWORD",
                           "cluster-pw");  // a password makes it the cluster client

  auto context = InitLogging();
  ASSERT_TRUE(context.ok());
  auto repository = InitRepository(*context);
  ASSERT_TRUE(repository.ok()) << repository.error().text();
  ASSERT_NE(*repository, nullptr);
  auto bundles = (*repository)->ListBundles();
  ASSERT_TRUE(bundles.ok()) << bundles.error().text();
  ASSERT_EQ(bundles->size(), 1U);
  ASSERT_TRUE((*repository)->GetPackageDetails(bundles->front(), {}, "").ok());

  const std::string key = "dev112-34";
  const uint16_t slot = redis::KeySlot(key);
  auto master = (*cluster)->MasterOf(slot);
  ASSERT_TRUE(master.ok()) << master.error().text();
  testing::RedisServer& holder = (*cluster)->node(*master);
  ASSERT_NE(holder.Command({"GET", key})->text, "");
  // The replica has the details before its master dies.
  auto acknowledged = holder.Command({"WAIT", "1", "10000"});
  ASSERT_TRUE(acknowledged.ok());
  ASSERT_EQ(acknowledged->integer, 1);
  // Served from the cache once more, so the client holds connections to the master it kills.
  search.clearRequests();
  ASSERT_TRUE((*repository)->GetPackageDetails(bundles->front(), {}, "").ok());
  ASSERT_TRUE(search.requests().empty());

  holder.Kill();
  const size_t replica = *master + testing::RedisCluster::kMasters;
  common::Status tookOver = (*cluster)->WaitForMaster(slot, replica);
  ASSERT_TRUE(tookOver.ok()) << tookOver.error().text();

  for (int request = 0; request < 3; ++request) {
    SCOPED_TRACE(request);
    auto details = (*repository)->GetPackageDetails(bundles->front(), {}, "");
    ASSERT_TRUE(details.ok()) << details.error().text();
    EXPECT_EQ((*details)->Manifests.at(0).Manifest.size(), 1U);
  }
  EXPECT_TRUE(search.requests().empty()) << search.requests().size() << " catalogue searches";
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find("cache get failed"), std::string::npos) << line;
    EXPECT_EQ(line.find("cache set failed"), std::string::npos) << line;
  }
  EXPECT_NE((*cluster)->node(replica).Command({"GET", key})->text, "");
}

}  // namespace
}  // namespace solver::bootstrap
