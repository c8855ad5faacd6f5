/*
 * Builds bundle trees in a temporary folder and checks what NewFSBundleRepository finds there,
 * what it skips and what makes it fail. The build walks the root, reads metadata to get each
 * candidate's id and checks that package details exist; look-ups by TRESKId then run on the
 * finished repository. A folder without a usable id costs one log line, but a bundle without
 * package details fails the whole build, and results must not depend on how many workers ran. Two
 * further groups cover merging a supplement into a base document and decoding a document whose
 * records share the lifetime of the returned pointer.
 */
#include "infrastructure/bundle/repository/fs_repository.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infrastructure/bundle/repository/combine.hpp"
#include "lib/payload/payload_json.hpp"
#include "support/bundle_tree.hpp"
#include "support/log_capture.hpp"

namespace solver::bundle {
namespace {

using testing::BundleDef;
using testing::TempFolder;
using testing::WriteBundle;

class FSRepositoryTest : public ::testing::Test {
 protected:
  // Other fields keep BundleDef's defaults. An empty folder name places the bundle in the root
  // itself, and an empty id makes one that the repository skips.
  BundleDef Bundle(std::string folder, std::string treskId) {
    BundleDef def;
    def.folder = std::move(folder);
    def.treskId = std::move(treskId);
    return def;
  }
  common::Result<std::unique_ptr<FSBundleRepository>> Build(unsigned workers = 0) {
    FSRepositoryOptions options;
    options.workers = workers;
    // The lock lets the callback be called from several threads, as in the test that builds six
    // repositories at once. Tests read logged_ without it, so they must do so after Build has
    // returned. The callback holds `this`, so the fixture must outlive the repository.
    options.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      logged_.emplace_back(line);
    };
    return NewFSBundleRepository(root(), options);
  }
  std::filesystem::path root() const { return folder_.str(); }

  TempFolder folder_;
  std::mutex mutex_;
  std::vector<std::string> logged_;
};

TEST_F(FSRepositoryTest, RootHoldingMetadataIsOneBundle) {
  WriteBundle(root(), Bundle("", "5.5"));
  WriteBundle(root(), Bundle("nested", "6.6"));  // not looked at
  auto repository = Build();
  ASSERT_TRUE(repository.ok()) << repository.error().text();
  EXPECT_EQ((*repository)->size(), 1U);
  EXPECT_TRUE((*repository)->GetBundleMetadata("5.5").ok());

  // The root's metadata still makes it the one candidate, so the missing details are an error
  // about the root. The search does not fall back to `nested`, although that bundle is complete.
  std::filesystem::remove(root() / "pkg_details.json");
  auto failed = Build();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().text().starts_with(
      "fs_repository: pkg_details.json not found for bundle at " + root().string()))
      << failed.error().text();
}

// A is one level down and B/C two, so both are found; D/E/F is three down and is left out without
// an error.
TEST_F(FSRepositoryTest, CandidatesLieOneOrTwoLevelsDown) {
  WriteBundle(root(), Bundle("A", "1.0"));
  WriteBundle(root(), Bundle("B/C", "2.0"));
  WriteBundle(root(), Bundle("D/E/F", "3.0"));  // too deep
  auto repository = Build();
  ASSERT_TRUE(repository.ok()) << repository.error().text();
  auto bundles = (*repository)->ListBundles();
  ASSERT_TRUE(bundles.ok());
  std::vector<std::string> ids;
  for (const BundleInfo& info : *bundles) ids.push_back(info.TRESKId);
  EXPECT_EQ(ids, (std::vector<std::string>{"1.0", "2.0"}));
}

TEST_F(FSRepositoryTest, FoldersWithoutAnIdAreSkippedWithAPlainLogLine) {
  WriteBundle(root(), Bundle("good", "1.0"));
  WriteBundle(root(), Bundle("noid", ""));
  BundleDef uploading = Bundle("uploading", "9.0");
  uploading.truncatedMetadata = true;  // still being copied
  WriteBundle(root(), uploading);
  auto repository = Build();
  ASSERT_TRUE(repository.ok()) << repository.error().text();
  EXPECT_EQ((*repository)->size(), 1U);
  // One line for each skipped folder, in path order: noid comes before uploading. The good bundle
  // adds none.
  ASSERT_EQ(logged_.size(), 2U);
  EXPECT_EQ(logged_[0], "fs_repository: skipping " + (root() / "noid").string() +
                            ": metadata.json: missing Id.Version");
  // Matched by its start only, as the rest is the JSON parser's own wording.
  EXPECT_TRUE(logged_[1].starts_with("fs_repository: skipping " + (root() / "uploading").string() +
                                     ": parse metadata.json: "))
      << logged_[1];
}

TEST_F(FSRepositoryTest, OneBundleWithoutPackageDetailsFailsTheRepository) {
  for (int i = 0; i < 6; ++i)
    WriteBundle(root(), Bundle("b" + std::to_string(i), std::to_string(i) + ".0"));
  // Two bundles are broken, b3 and b5, so there is a choice of error to report. With four workers
  // b5 may well be checked first, yet b3 must be named, which keeps the message the same from run
  // to run.
  std::filesystem::remove(root() / "b3" / "pkg_details.json");
  std::filesystem::remove(root() / "b5" / "pkg_details.json");
  // Whatever order the pool finishes in, the lowest failing path is reported.
  for (unsigned workers : {1U, 4U}) {
    auto repository = Build(workers);
    ASSERT_FALSE(repository.ok());
    EXPECT_TRUE(repository.error().text().starts_with(
        "fs_repository: pkg_details.json not found for bundle at " + (root() / "b3").string() +
        ": "))
        << repository.error().text();
  }
}

TEST_F(FSRepositoryTest, EmptyOrMissingTrees) {
  auto empty = Build();
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(),
            "fs_repository: no valid manifests found under " + root().string());

  // A tree whose only folder was skipped reads the same as an empty one: what counts is the number
  // of usable bundles.
  WriteBundle(root(), Bundle("noid", ""));
  auto onlySkipped = Build();
  ASSERT_FALSE(onlySkipped.ok());
  EXPECT_EQ(onlySkipped.error().text(),
            "fs_repository: no valid manifests found under " + root().string());

  // A root that does not exist is a different failure, reported from the walk and not as a lack of
  // manifests.
  auto missing = NewFSBundleRepository(root() / "absent", {.log = nullptr, .workers = 0});
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().text().starts_with("fs_repository: walking " +
                                                 (root() / "absent").string() + ": "))
      << missing.error().text();
}

// Path order decides, not the order in which loads finish: `b` sorts after `a`, so its entry
// replaces the first. Four workers are used to give the loads a chance to finish out of order.
TEST_F(FSRepositoryTest, SameIdInTwoFoldersKeepsTheLaterPath) {
  BundleDef first = Bundle("a", "1.0");
  first.bundleId = "first";
  BundleDef second = Bundle("b", "1.0");
  second.bundleId = "second";
  WriteBundle(root(), first);
  WriteBundle(root(), second);
  auto repository = Build(4);
  ASSERT_TRUE(repository.ok());
  EXPECT_EQ((*repository)->GetBundleMetadata("1.0")->BundleId, "second");
}

// Repositories built side by side share the loader threads; each still sees every bundle.
TEST_F(FSRepositoryTest, RepositoriesBuiltAtOnceEachSeeEveryBundle) {
  for (int i = 0; i < 12; ++i)
    WriteBundle(root(), Bundle("b" + std::to_string(i), std::to_string(i) + ".0"));
  std::vector<size_t> sizes(6);
  {
    // The inner block ends the life of the jthreads, which joins them, so sizes is complete when
    // it is compared. Each thread writes its own element and the vector is not resized meanwhile,
    // so no lock is needed.
    std::vector<std::jthread> builders;
    for (size_t i = 0; i < sizes.size(); ++i) {
      builders.emplace_back([this, &sizes, i] {
        // Even builders use the default of 0 and odd ones ask for 3 workers, so both settings run
        // side by side. A failed build is recorded as 0 and shows up in the comparison.
        auto repository = Build(i % 2 == 0 ? 0 : 3);
        sizes[i] = repository.ok() ? (*repository)->size() : 0;
      });
    }
  }
  EXPECT_EQ(sizes, std::vector<size_t>(6, 12));
}

TEST_F(FSRepositoryTest, LookUps) {
  WriteBundle(root(), Bundle("a", "1.0"));
  auto built = Build();
  ASSERT_TRUE(built.ok());
  FSBundleRepository& repository = **built;

  auto unknown = repository.GetBundleMetadata("nope");
  ASSERT_FALSE(unknown.ok());
  EXPECT_TRUE(unknown.error().is(ErrBundleNotFound));
  EXPECT_EQ(unknown.error().text(), "bundle not found");

  // Only TRESKId is set, since that is what the look-up goes by. The error text gains a prefix
  // here, unlike the one from GetBundleMetadata, but is() still recognises the cause, so callers
  // should test with is() and not by text.
  BundleInfo other;
  other.TRESKId = "nope";
  auto details = repository.GetPackageDetails(other, {"s"}, "h");
  ASSERT_FALSE(details.ok());
  EXPECT_TRUE(details.error().is(ErrBundleNotFound));
  EXPECT_EQ(details.error().text(), "fs_repository: GetPackageDetails: bundle not found");

  auto info = repository.GetBundleMetadata("1.0");
  ASSERT_TRUE(info.ok());
  auto first = repository.GetPackageDetails(*info, {}, "");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)->Manifests.at(0).BundleId, "2024.09.0.01");

  std::filesystem::remove(root() / "a" / "metadata.json");  // kept after the first read
  EXPECT_TRUE(repository.GetBundleMetadata("1.0").ok());
}

TEST(CombinePackageDetails, MergesTheSupplementIntoTheFirstManifestOnly) {
  // Makes a document whose values carry the prefix, so a merged record shows where it came from.
  // Only the first of the two entries in Manifest gets a name.
  auto make = [](std::string prefix, size_t manifests) {
    auto details = std::make_shared<payload::PackagesInfo>();
    details->SchemaVersion = prefix + "-schema";
    for (size_t m = 0; m < manifests; ++m) {
      payload::ManifestBundle bundle;
      bundle.BundleId = prefix + std::to_string(m);
      bundle.Manifest.resize(2);
      bundle.Manifest[0].Name = prefix + "-entry";
      bundle.Prerequisites.resize(1);
      bundle.AffectedList.resize(1);
      bundle.AffectedList[0].Filename = prefix + ".fwpkg";
      bundle.VMwareAddonInfo.push_back({R"("addon")"});
      details->Manifests.push_back(bundle);
    }
    return PackagesInfoPtr(details);
  };
  PackagesInfoPtr base = make("base", 2);
  PackagesInfoPtr supplement = make("supp", 2);
  PackagesInfoPtr combined = CombinePackageDetails(base, supplement);
  ASSERT_EQ(combined->Manifests.size(), 2U);
  const payload::ManifestBundle& first = combined->Manifests[0];
  EXPECT_EQ(combined->SchemaVersion, "base-schema");
  EXPECT_EQ(first.BundleId, "base0");
  EXPECT_EQ(first.Manifest.size(), 4U);
  // Base entries come first: two from the base fill positions 0 and 1, so position 2 is the
  // supplement's first, the named one. The supplement's second manifest goes nowhere.
  EXPECT_EQ(first.Manifest[2].Name, "supp-entry");
  EXPECT_EQ(first.Prerequisites.size(), 2U);
  EXPECT_EQ(first.VMwareAddonInfo.size(), 2U);
  ASSERT_EQ(first.AffectedList.size(), 2U);
  // The denied list follows the merged affected list, base file first, although neither input had
  // a denied list.
  ASSERT_EQ(first.DeniedList.size(), 2U);
  EXPECT_EQ(first.DeniedList[1].Filename, "supp.fwpkg");
  EXPECT_EQ(combined->Manifests[1].Manifest.size(), 2U);  // base's second manifest as it was
  EXPECT_EQ(base->Manifests[0].Manifest.size(), 2U);      // inputs untouched
  EXPECT_TRUE(base->Manifests[0].DeniedList.empty());

  auto empty = std::make_shared<const payload::PackagesInfo>();
  // When one side is null or has no manifests, the other comes back as the very same pointer, not
  // a copy: comparing shared pointers compares addresses.
  EXPECT_EQ(CombinePackageDetails(nullptr, supplement), supplement);
  EXPECT_EQ(CombinePackageDetails(empty, supplement), supplement);
  EXPECT_EQ(CombinePackageDetails(base, nullptr), base);
  EXPECT_EQ(CombinePackageDetails(base, empty), base);
}

// The records live in the decode's arena: a copy of the pointer keeps them after the text and the
// first pointer are gone, and a bad document fails as the plain decode does.
TEST(DecodeSharedPackagesInfo, CopiesKeepTheRecordsAndErrorsMatchThePlainDecode) {
  PackagesInfoPtr kept;
  {
    std::string text =
        R"({"SchemaVersion":"2.0","Manifests":[{"BundleId":"b-1","Manifest":[{"Name":")" +
        std::string(300, 'n') + R"(","Files":[{"Name":"a.fwpkg","TargetGUIDs":["T1","T2"]}]}]}]})";
    auto decoded = DecodeSharedPackagesInfo(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    kept = *decoded;
    // Overwrites the source text, so a record that still pointed into it would read as x's. The
    // 300-character name is too long for a string's inline buffer, so its characters have to live
    // in storage that `kept` holds on to.
    text.assign(text.size(), 'x');
  }
  ASSERT_EQ(kept->Manifests.size(), 1U);
  EXPECT_EQ(kept->Manifests[0].BundleId, "b-1");
  EXPECT_EQ(kept->Manifests[0].Manifest[0].Name, std::string(300, 'n'));
  EXPECT_EQ(kept->Manifests[0].Manifest[0].Files[0].TargetGUIDs[1], "T2");

  for (const std::string_view bad :
       {"", "null", R"({"Manifests":{}})", R"({"Manifests":[{"Manifest":[{"Name":1}]}]})",
        R"({"Manifests":[)"}) {
    // The plain decode is the yardstick: both must agree on success, and on the text when they
    // fail. The test does not itself say which of these inputs are errors.
    auto shared = DecodeSharedPackagesInfo(bad);
    auto plain = payload::DecodePackagesInfo(bad);
    ASSERT_EQ(shared.ok(), plain.ok()) << bad;
    if (!plain.ok()) {
      EXPECT_EQ(shared.error().text(), plain.error().text()) << bad;
    }
  }
}

}  // namespace
}  // namespace solver::bundle
