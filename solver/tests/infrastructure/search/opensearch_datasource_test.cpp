/*
 * Runs the bundle data source and its search client against a simulated search server that records
 * each request. Tests store JSON documents, call the data source, then compare both the decoded
 * result and the exact path or body that was sent. The simulator can also be told to fail a chosen
 * index, which separates the lookups that must succeed from those that may be missing. The package
 * tests add a bundle with its manifest and component documents on top of the common setup.
 */
#include "infrastructure/bundle/datasource/opensearch_datasource.hpp"

#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "common/test_certs.hpp"
#include "search_sim/search_sim.hpp"
#include "support/log_capture.hpp"

namespace solver::bundle {
namespace {

// The field list that both bundle searches send. Bodies are compared as text, so the order of
// names counts; the opening brace is left to the tests.
constexpr const char* kListedSource =
    R"("_source":["BundleId","TRESKId","BundleType","BundleGeneration","AnnouncementDate","ReleaseDate",)"
    R"("SupportedPlatforms","SupportedOperatingSystems","SupportedOSInfo","PlatformToOSMapping"])";

class DataSourceTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so indices and recorded requests start empty. A
  // failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(sim_.start().ok());
    client_ = Client({sim_.baseUrl()}, "http_auth");
    source_ = std::make_unique<OpenSearchBundleDataSource>(client_, "dev1");
  }
  static std::shared_ptr<opensearch::Client> Client(std::vector<std::string> addresses,
                                                    std::string method, bool verify = true) {
    opensearch::ClientSettings settings;
    settings.addresses = std::move(addresses);
    settings.username = "reader";
    // The colon is deliberate: Basic credentials split at the first one, so "reader:pa:ss" still
    // carries the full password.
    settings.password = "pa:ss";
    settings.authMethod = std::move(method);
    settings.verify = verify;
    auto client = opensearch::NewClient(settings);
    EXPECT_TRUE(client.ok());
    return client.ok() ? std::shared_ptr<opensearch::Client>(std::move(client).value()) : nullptr;
  }
  // An assertion that fails in here leaves only this helper; the calling test is marked failed but
  // runs on.
  void Put(const std::string& index, const std::string& id, const std::string& json) {
    ASSERT_TRUE(sim_.putDocument(index, id, json).ok()) << json;
  }

  // Declared first and so destroyed last, after the client and the data source that talk to it.
  search_sim::SearchSim sim_;
  std::shared_ptr<opensearch::Client> client_;
  std::unique_ptr<OpenSearchBundleDataSource> source_;
};

// The namespace is put straight in front of the name, so "dev1" gives "dev1vlqbundle" and an empty
// one leaves the bare name.
TEST(IndexNames, CarryTheNamespaceWithoutSeparator) {
  EXPECT_EQ(BundlesIndex("dev1"), "dev1vlqbundle");
  EXPECT_EQ(PkgDetailsIndex("dev1", "12-34"), "dev1vlqpkgdetails_12-34");
  EXPECT_EQ(PrereqIndex("", "12-34"), "vlqpkgdetails_12-34_prereq");
  EXPECT_EQ(AffectedComponentsIndex("ns"), "nsvlqaffectedcomponents");
  EXPECT_EQ(BlockListedComponentsIndex("ns"), "nsvlqblocklistedcomponents");
}

// Six documents, two results. D has an unlisted type and E another state, so neither fits the
// query. C and F do fit it and are dropped from the answer: C for its generations, F because its
// date is a number. B stays although it names no generation at all.
TEST_F(DataSourceTest, ListBundlesSendsTheQueryAndFiltersTheAnswer) {
  Put("dev1vlqbundle", "A",
      R"({"TRESKId":"wrong","BundleId":"a","BundleType":"palvane","State":"complete",
      "AnnouncementDate":"2024-01-01","BundleGeneration":["kyr11"]})");
  Put("dev1vlqbundle", "B",
      R"({"BundleType":"dravik-servicepack","State":"complete","ReleaseDate":"2024-05-01"})");
  Put("dev1vlqbundle", "C",
      R"({"BundleType":"palvane","State":"complete","AnnouncementDate":"2024-03-01",
      "BundleGeneration":["gen10","KYR9"]})");
  Put("dev1vlqbundle", "D", R"({"BundleType":"hotfix","State":"complete"})");
  Put("dev1vlqbundle", "E", R"({"BundleType":"palvane","State":"uploading"})");
  Put("dev1vlqbundle", "F", R"({"BundleType":"palvane","State":"complete","AnnouncementDate":5})");

  auto bundles = source_->ListBundles();
  ASSERT_TRUE(bundles.ok()) << bundles.error().text();
  ASSERT_EQ(bundles->size(), 2U);
  // The document's id replaces the "wrong" value stored in its TRESKId field.
  EXPECT_EQ((*bundles)[0].TRESKId, "A");
  EXPECT_EQ((*bundles)[1].TRESKId, "B");
  // B has no announcement date, so its release date fills in. That happens after the server has
  // sorted, which is why B follows A despite the later date.
  EXPECT_EQ((*bundles)[1].AnnouncementDate, "2024-05-01");

  auto requests = sim_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/dev1vlqbundle/_search");
  EXPECT_EQ(requests[0].authorization,
            "Basic " + common::base64Encode(std::string("reader:pa:ss")));
  // An exact text match: a changed key order, type list or size fails here even if the query means
  // the same.
  EXPECT_EQ(
      requests[0].body,
      std::string("{") + kListedSource +
          R"(,"query":{"bool":{"must":[{"terms":{"BundleType.keyword":["palvane","palvane-servicepack",)"
          R"("palvane-supportpack","dravik","dravik-servicepack","dravik-supportpack","brenmar",)"
          R"("brenmar-servicepack","brenmar-supportpack","kalderaflex","kalderaflex-servicepack",)"
          R"("kalderaflex-supportpack"]}},{"terms":{"State.keyword":["complete"]}}]}},"size":100,)"
          R"("sort":[{"AnnouncementDate":"desc"}]})");
}

TEST_F(DataSourceTest, ListBundlesWithoutTheIndex) {
  auto bundles = source_->ListBundles();
  ASSERT_FALSE(bundles.ok());
  // The cause can still be recognised after the data source has put its own operation and index in
  // front of the text.
  EXPECT_TRUE(bundles.error().is(opensearch::ErrIndexNotFound));
  EXPECT_EQ(
      bundles.error().text(),
      R"(datasource: ListBundles on index "dev1vlqbundle": opensearch: index not found: index="dev1vlqbundle")");
}

TEST_F(DataSourceTest, GetBundleMetadataByIdThenByBundleId) {
  Put("dev1vlqbundle", "3.4",
      R"({"BundleId":"1.2","State":"uploading","ReleaseDate":"2024-02-02"})");
  // Found by document id, so no search is needed; the missing announcement date is again taken
  // from the release date.
  auto direct = source_->GetBundleMetadata("3.4");
  ASSERT_TRUE(direct.ok()) << direct.error().text();
  EXPECT_EQ(direct->TRESKId, "3.4");  // the state plays no part here
  EXPECT_EQ(direct->AnnouncementDate, "2024-02-02");

  // This generation is given only to show that it does not matter here: the bundle is returned
  // without the filter that the listing applies.
  Put("dev1vlqbundle", "5.6",
      R"({"BundleId":"7.8","State":"complete","BundleGeneration":["kyr9"]})");
  // Forgets the earlier lookup, so that index 0 below is the first request of the fallback.
  sim_.clearRequests();
  auto fallback = source_->GetBundleMetadata("7.8");
  ASSERT_TRUE(fallback.ok()) << fallback.error().text();
  EXPECT_EQ(fallback->TRESKId, "5.6");
  auto requests = sim_.requests();
  // The document read for "7.8" finds nothing, and a search on the BundleId field follows. Unlike
  // the direct read, that search accepts only complete bundles and asks for one hit.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].path, "/dev1vlqbundle/_doc/7.8");
  EXPECT_EQ(requests[1].body, std::string("{") + kListedSource +
                                  R"(,"query":{"bool":{"must":[{"match":{"BundleId":"7.8"}},)"
                                  R"({"terms":{"State.keyword":["complete"]}}]}},"size":1})");

  auto missing = source_->GetBundleMetadata("9.9");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrBundleNotFound));
  EXPECT_EQ(missing.error().text(), "bundle not found");

  // A document that exists but cannot be decoded is reported as such; it is not treated as
  // missing.
  Put("dev1vlqbundle", "bad", R"({"BundleId":["not","text"]})");
  auto undecodable = source_->GetBundleMetadata("bad");
  ASSERT_FALSE(undecodable.ok());
  EXPECT_TRUE(undecodable.error().text().starts_with(
      R"(datasource: GetBundleMetadata parse document "bad": )"));
}

class PackageDetailsTest : public DataSourceTest {
 protected:
  void SetUp() override {
    // The base setup comes first, because Put needs the simulator it starts.
    DataSourceTest::SetUp();
    // Both ids form the index name: dots are dropped and a dash joins them, BundleId first, so
    // "1.2" and "3.4" give "12-34". The documents below must keep to that name.
    info_.TRESKId = "3.4";
    info_.BundleId = "1.2";
    Put("dev1vlqbundle", "3.4",
        R"({"BundleId":"1.2","State":"complete","RDABundlePath":"/iso/b.iso",
        "PackagePath":"/depot/b","ComponentDownloadServer":"https://dl","DefaultComponentDownloadServer":"https://def",
        "AuthenticationMethod":"basic","AuthenticationDetails":{"UserName":"u","Password":"p"}})");
    Put("dev1vlqpkgdetails_12-34", "e1", R"({"Name":"one","DeviceClass":"D1"})");
    Put("dev1vlqpkgdetails_12-34", "e2", R"({"Name":"two","DeviceClass":"D2"})");
    Put("dev1vlqpkgdetails_12-34", "e3", R"({"Name":5})");  // skipped
    Put("dev1vlqaffectedcomponents", "a1", R"({"TRESKId":"3.4","Filename":"affected.fwpkg"})");
    // Belongs to another bundle, so it must not show up in the affected list.
    Put("dev1vlqaffectedcomponents", "a2", R"({"TRESKId":"other","Filename":"other.fwpkg"})");
    Put("dev1vlqblocklistedcomponents", "b1", R"({"TRESKId":"3.4","Filename":"blocked.fwpkg"})");
  }
  BundleInfo info_;
};

TEST_F(PackageDetailsTest, BuildsOneManifestFromTheIndices) {
  // Only this test creates the prerequisite index; the lenient one relies on it being absent.
  Put("dev1vlqpkgdetails_12-34_prereq", "p1", R"({"Name":"pre"})");
  auto details = source_->GetPackageDetails(info_);
  ASSERT_TRUE(details.ok()) << details.error().text();
  EXPECT_EQ((*details)->SchemaVersion, "2.0");
  ASSERT_EQ((*details)->Manifests.size(), 1U);
  const payload::ManifestBundle& manifest = (*details)->Manifests[0];
  EXPECT_EQ(manifest.BundleId, "1.2");
  EXPECT_EQ(manifest.BundleISOLocation, "/iso/b.iso");
  EXPECT_EQ(manifest.CompLocation, "/depot/b");
  EXPECT_EQ(manifest.ComponentDownloadServer, "https://dl");
  EXPECT_EQ(manifest.DefaultComponentDownloadServer, "https://def");
  EXPECT_EQ(manifest.AuthenticationMethod, "basic");
  EXPECT_EQ(manifest.AuthenticationDetails.Password, "p");
  // Three documents were stored, but the one with a numeric name is left out without failing the
  // call.
  ASSERT_EQ(manifest.Manifest.size(), 2U);
  EXPECT_EQ(manifest.Manifest[1].Name, "two");
  ASSERT_EQ(manifest.Prerequisites.size(), 1U);
  // Affected components come first and blocked ones are appended, which fixes the two positions
  // checked below. The denied list holds two entries as well.
  ASSERT_EQ(manifest.AffectedList.size(), 2U);
  EXPECT_EQ(manifest.AffectedList[0].Filename, "affected.fwpkg");
  EXPECT_EQ(manifest.AffectedList[1].Filename, "blocked.fwpkg");
  EXPECT_EQ(manifest.DeniedList.size(), 2U);

  EXPECT_EQ(sim_.requestsFor("dev1vlqpkgdetails_12-34").at(0).body,
            R"({"query":{"match_all":{}},"size":1500})");
  EXPECT_EQ(sim_.requestsFor("dev1vlqpkgdetails_12-34_prereq").at(0).body,
            R"({"query":{"match_all":{}},"size":1500})");
  // The component indices are shared between bundles, so they are filtered by TRESKId, while the
  // manifest index belongs to one bundle and is read whole.
  EXPECT_EQ(sim_.requestsFor("dev1vlqaffectedcomponents").at(0).body,
            R"({"query":{"term":{"TRESKId.keyword":"3.4"}},"size":500})");
  EXPECT_EQ(sim_.requestsFor("dev1vlqblocklistedcomponents").size(), 1U);
}

TEST_F(PackageDetailsTest, LenientWhereTheCatalogueMayBeIncomplete) {
  // Two gaps at once: a block list that answers 503 and a prerequisite index that does not exist.
  // The call still succeeds, with just the affected component and no prerequisites.
  sim_.failIndex("dev1vlqblocklistedcomponents", 503);  // no prereq index either
  auto details = source_->GetPackageDetails(info_);
  ASSERT_TRUE(details.ok()) << details.error().text();
  EXPECT_TRUE((*details)->Manifests[0].Prerequisites.empty());
  ASSERT_EQ((*details)->Manifests[0].AffectedList.size(), 1U);
  EXPECT_EQ((*details)->Manifests[0].AffectedList[0].Filename, "affected.fwpkg");
}

TEST_F(PackageDetailsTest, Failures) {
  // A prerequisite index that is absent counts as empty, but one that answers with a server error
  // fails the whole call.
  sim_.failIndex("dev1vlqpkgdetails_12-34_prereq", 500);
  auto prereq = source_->GetPackageDetails(info_);
  ASSERT_FALSE(prereq.ok());
  EXPECT_TRUE(prereq.error().text().starts_with(
      R"(datasource: GetPackageDetails search prereq index "dev1vlqpkgdetails_12-34_prereq": )"))
      << prereq.error().text();

  // No stored bundle has this id, so the call ends with the same error as a metadata lookup that
  // finds nothing.
  BundleInfo unknown;
  unknown.TRESKId = "0.0";
  auto missing = source_->GetPackageDetails(unknown);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(ErrBundleNotFound));
  EXPECT_EQ(missing.error().text(), "bundle not found");

  // The bundle exists but its manifest index, "78-56" by the rule above, does not. Unlike the
  // prerequisites, manifests are required, so the missing index is an error.
  Put("dev1vlqbundle", "5.6", R"({"BundleId":"7.8"})");
  BundleInfo noManifests;
  noManifests.TRESKId = "5.6";
  noManifests.BundleId = "7.8";
  auto noIndex = source_->GetPackageDetails(noManifests);
  ASSERT_FALSE(noIndex.ok());
  EXPECT_TRUE(noIndex.error().is(opensearch::ErrIndexNotFound));
  EXPECT_EQ(
      noIndex.error().text(),
      R"(datasource: GetPackageDetails search manifest index "dev1vlqpkgdetails_78-56": opensearch: index not )"
      R"(found: index="dev1vlqpkgdetails_78-56")");
}

TEST_F(DataSourceTest, ClientDocumentsAndCredentials) {
  // The slash in the id must not split the request path, and the error text shows the id as it was
  // given.
  auto missing = client_->GetDocument("dev1vlqbundle", "x/y");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is(opensearch::ErrDocumentNotFound));
  EXPECT_EQ(missing.error().text(),
            R"(opensearch: document not found: id="x/y" index="dev1vlqbundle")");
  EXPECT_EQ(sim_.requests().at(0).path,
            "/dev1vlqbundle/_doc/x/y");  // one escaped segment, decoded by the peer

  // The helper still sets a user name and password, but with this method the client sends no
  // authorization header.
  auto anonymous = Client({sim_.baseUrl()}, "iam");
  ASSERT_TRUE(anonymous);
  sim_.clearRequests();
  (void)anonymous->GetDocument("i", "d");
  EXPECT_EQ(sim_.requests().at(0).authorization, "");

  opensearch::ClientSettings ftp;
  // The scheme is refused when the client is created, before any request is made.
  ftp.addresses = {"ftp://x"};
  auto refused = opensearch::NewClient(ftp);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().text().starts_with("opensearch: failed to create client: "));
}

TEST(SearchClientTls, VerifiesUnlessTurnedOff) {
  // Declared before the simulator, so the certificate files stay on disk for as long as it runs.
  testing::TempFolder folder;
  auto certificates = common::writeTestCertificates(folder.str());
  ASSERT_TRUE(certificates.ok());
  search_sim::SearchSim sim;
  search_sim::Options options;
  options.tls = common::http::TlsFiles{certificates->certificateFile, certificates->keyFile};
  ASSERT_TRUE(sim.start(options).ok());
  ASSERT_TRUE(sim.putDocument("i", "d", R"({"a":1})").ok());
  // Both rounds use the same server and document and differ only in the verify setting, so it
  // alone decides the outcome.
  for (bool verify : {true, false}) {
    opensearch::ClientSettings settings;
    // The added spaces check that the client trims an address before using it.
    settings.addresses = {"  " + sim.baseUrl() + " "};
    settings.verify = verify;
    auto client = opensearch::NewClient(settings);
    ASSERT_TRUE(client.ok());
    auto document = (*client)->GetDocument("i", "d");
    if (verify) {
      ASSERT_FALSE(document.ok());  // the test authority is not among the system's roots
      // A failed handshake surfaces as a failed document read, with the id and index named in
      // front.
      EXPECT_TRUE(document.error().text().starts_with(
          R"(opensearch: get document "d" from index "i" failed: )"));
    } else {
      ASSERT_TRUE(document.ok()) << document.error().text();
      EXPECT_EQ(*document, R"({"a":1})");
    }
  }
}

}  // namespace
}  // namespace solver::bundle
