/*
 * Checks how DBBundleRepository answers package details from a cache in front of a data source,
 * with both replaced by in-memory fakes. A request looks up the key made from the prefix and the
 * two bundle ids; a miss or an unusable text goes on to the data source, whose document is stored
 * whole while the caller gets a reduced form. The fixture shares its fakes with the repositories
 * it makes, so a test can set failures or cached texts and afterwards read call counts, stored
 * values and log lines. Cache faults end up in the log, data source faults with the caller.
 */
#include "infrastructure/bundle/repository/db_repository.hpp"

#include <gtest/gtest.h>

#include <map>

#include "lib/payload/payload_json.hpp"

namespace solver::bundle {
namespace {

class FakeDataSource : public BundleDataSource {
 public:
  // Knows the single id 3.4; other ids give the shared not-found error, which lets tests see that
  // the repository passes it on.
  common::Result<BundleInfo> GetBundleMetadata(const std::string& treskId) override {
    ++metadataCalls;
    if (treskId != "3.4") return ErrBundleNotFound;
    BundleInfo info;
    info.TRESKId = treskId;
    return info;
  }
  common::Result<PackagesInfoPtr> GetPackageDetails(const BundleInfo&) override {
    // Counted before the failure check, so a failed fetch counts as a call too.
    ++detailsCalls;
    if (failure) return *failure;
    return details;
  }
  common::Result<std::vector<BundleInfo>> ListBundles() override {
    return std::vector<BundleInfo>(2);
  }

  PackagesInfoPtr details;
  std::optional<common::Error> failure;
  int metadataCalls = 0;
  int detailsCalls = 0;
};

class FakeCache : public Cache {
 public:
  // A miss is a successful result holding an empty optional. That keeps it apart from a failed
  // cache, which is an error, and from a stored empty string, which is a hit.
  common::Result<std::optional<std::string>> Get(const std::string& key) override {
    gets.push_back(key);
    if (getFailure) return *getFailure;
    auto found = values.find(key);
    if (found == values.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
  }
  common::Status Set(const std::string& key, const std::string& value) override {
    if (setFailure) return *setFailure;
    values[key] = value;
    return common::okStatus();
  }

  std::map<std::string, std::string> values;
  std::vector<std::string> gets;
  std::optional<common::Error> getFailure;
  std::optional<common::Error> setFailure;
};

// The source document for most tests. It fills AffectedList but leaves DeniedList empty, so a
// denied entry in an answer must have been derived by the repository. The second manifest is there
// to be dropped, and the password to show what the cache stores.
PackagesInfoPtr TwoManifests() {
  auto details = std::make_shared<payload::PackagesInfo>();
  details->SchemaVersion = "2.0";
  details->Manifests.resize(2);
  details->Manifests[0].BundleId = "1.2";
  details->Manifests[0].AffectedList.resize(1);
  details->Manifests[0].AffectedList[0].Filename = "bad.fwpkg";
  details->Manifests[0].AuthenticationDetails.Password = "s3cret";
  details->Manifests[1].BundleId = "other";
  return details;
}

class DBRepositoryTest : public ::testing::Test {
 protected:
  DBRepositoryTest() {
    source_->details = TwoManifests();
    info_.BundleId = "1.2";
    info_.TRESKId = "3.4";
  }
  // Returns a new repository over the same fakes, so state carried from one to the next lives in
  // the cache and not in the object. The log callback holds `this`, so the repository must not
  // outlive the fixture.
  DBBundleRepository Repository() {
    return DBBundleRepository(source_, cache_, "dev1",
                              [this](std::string_view line) { logged_.emplace_back(line); });
  }

  std::shared_ptr<FakeDataSource> source_ = std::make_shared<FakeDataSource>();
  std::shared_ptr<FakeCache> cache_ = std::make_shared<FakeCache>();
  std::vector<std::string> logged_;
  BundleInfo info_;
};

TEST_F(DBRepositoryTest, MissFetchesStoresAndKeepsOnlyTheFirstManifest) {
  DBBundleRepository repository = Repository();
  // The key is the prefix, the bundle id without dots, a dash, then the TRESK id without dots:
  // "dev1" + "12" + "-" + "34".
  EXPECT_EQ(repository.CacheKey(info_), "dev112-34");
  auto details = repository.GetPackageDetails(info_, {}, "");
  ASSERT_TRUE(details.ok());
  ASSERT_EQ((*details)->Manifests.size(), 1U);
  EXPECT_EQ((*details)->SchemaVersion, "2.0");
  ASSERT_EQ((*details)->Manifests[0].DeniedList.size(), 1U);
  EXPECT_EQ((*details)->Manifests[0].DeniedList[0].Filename, "bad.fwpkg");
  EXPECT_EQ(source_->detailsCalls, 1);
  // The stored document is the data source's, credentials included, as peers read it.
  ASSERT_EQ(cache_->values.count("dev112-34"), 1U);
  auto stored = payload::DecodePackagesInfo(cache_->values["dev112-34"]);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ((*stored)->Manifests.size(), 2U);
  EXPECT_EQ((*stored)->Manifests[0].AuthenticationDetails.Password, "s3cret");
  EXPECT_TRUE(logged_.empty());

  // The hit decodes the stored text and must reduce it the same way. One denied entry, not two,
  // shows that the list is not appended to twice.
  auto again = repository.GetPackageDetails(info_, {}, "");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(source_->detailsCalls, 1);  // a hit makes no data-source call
  EXPECT_EQ((*again)->Manifests[0].DeniedList.size(), 1U);
}

TEST_F(DBRepositoryTest, UnusableCachedTextsFallBackToTheDataSource) {
  // Three ways to be unusable: an empty hit, text that is not JSON, and valid JSON of the wrong
  // shape. The key is overwritten and the counter cleared on each pass, so a count of 1 belongs to
  // that pass alone.
  for (const char* cached : {"", "{not json", R"({"Manifests": 5})"}) {
    cache_->values["dev112-34"] = cached;
    source_->detailsCalls = 0;
    auto details = Repository().GetPackageDetails(info_, {}, "");
    ASSERT_TRUE(details.ok()) << cached;
    EXPECT_EQ(source_->detailsCalls, 1) << cached;
  }
}

// Both sides of the cache fail in one request, the read before the fetch and the write after it,
// and the log keeps that order. These lines name the bundle by its TRESKId, 3.4, whereas the
// supplement and hotfix notes name it by its BundleId, 1.2.
TEST_F(DBRepositoryTest, CacheFailuresAreLoggedAndNeverStopTheAnswer) {
  cache_->getFailure = common::Error("dial tcp 127.0.0.1:1: connect: connection refused");
  cache_->setFailure = common::Error("READONLY");
  auto details = Repository().GetPackageDetails(info_, {}, "");
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(
      logged_,
      (std::vector<std::string>{
          "repository: cache get failed for bundle \"3.4\": dial tcp 127.0.0.1:1: connect: connection refused",
          "repository: cache set failed for bundle \"3.4\": READONLY"}));
}

// The error keeps its identity and its bare text, with no prefix added. Nothing is stored either,
// so a later request would ask the data source again.
TEST_F(DBRepositoryTest, DataSourceErrorsComeBackUnchanged) {
  source_->failure = ErrBundleNotFound;
  auto details = Repository().GetPackageDetails(info_, {}, "");
  ASSERT_FALSE(details.ok());
  EXPECT_TRUE(details.error().is(ErrBundleNotFound));
  EXPECT_EQ(details.error().text(), "bundle not found");
  EXPECT_TRUE(cache_->values.empty());
}

// Callers can rely on one manifest being present even when the source has none. The source
// document here sets no version, yet the answer carries 2.0.
TEST_F(DBRepositoryTest, NoManifestsGivesOneEmptyManifest) {
  source_->details = std::make_shared<payload::PackagesInfo>();
  auto details = Repository().GetPackageDetails(info_, {}, "");
  ASSERT_TRUE(details.ok());
  EXPECT_EQ((*details)->SchemaVersion, "2.0");
  ASSERT_EQ((*details)->Manifests.size(), 1U);
  EXPECT_TRUE((*details)->Manifests[0].Manifest.empty());
  EXPECT_TRUE((*details)->Manifests[0].DeniedList.empty());
}

TEST_F(DBRepositoryTest, SupplementsAndHotfixAreOnlyNoted) {
  // The quote inside the hotfix id checks the escaping in the log: `hf"1` is written as `"hf\"1"`.
  // Supplements are joined by spaces in square brackets.
  auto details = Repository().GetPackageDetails(info_, {"s1", "s2"}, "hf\"1");
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(
      logged_,
      (std::vector<std::string>{
          "repository: GetPackageDetails called with supplements [s1 s2] for bundle \"1.2\" \u2014 "
          "supplement merging is not yet implemented",
          "repository: GetPackageDetails called with hotfixID \"hf\\\"1\" for bundle \"1.2\" \u2014 "
          "hotfix merging is not yet implemented"}));
}

TEST_F(DBRepositoryTest, MetadataAndListPassThrough) {
  DBBundleRepository repository = Repository();
  EXPECT_TRUE(repository.GetBundleMetadata("3.4").ok());
  auto missing = repository.GetBundleMetadata("x");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrBundleNotFound));
  // The count of two comes from the fake's two blank entries; their content plays no part.
  EXPECT_EQ(repository.ListBundles()->size(), 2U);
}

}  // namespace
}  // namespace solver::bundle
