// The bundle manager's whole road on loopback: its REST routes, the firmware manager's real
// internal API on its own database, the solver program and the metadata generator program.
#include <gtest/gtest.h>
#include <signal.h>

#include "baseline/api.hpp"
#include "baseline/bundle.hpp"
#include "baseline/internal/callback/client.hpp"
#include "common/test_process.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "common/scoped_service_credential.hpp"
#include "signature/component.hpp"
#include "support/bundle_fixture.hpp"

#if defined(WITH_FIRMWARE_MANAGER) && defined(SOLVER_BINARY) && defined(METAGEN_BINARY)
#include "app/server/api/internal.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/database/activity_repository.hpp"
#include "app/server/database/firmware_bundle_repository.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/job_repository.hpp"
#include "app/server/database/schema.hpp"
#include "app/server/localization/localization.hpp"

namespace baseline {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Joins three servers on loopback. A test's request goes to api_, whose manager starts a job; the
// job reports through the callback client to hub_, which writes to the database, and it asks
// solver_ for the package details. The tests then read the outcome straight from the repositories
// and the depot folder, not from the HTTP answers.
class Service : public ::testing::Test {
 protected:
  // One database serves the whole test process: the static initialiser runs once, on the first
  // call. dbDir is declared before db so that the folder exists when the file is created in it.
  // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  static fm::database::DB& store() {
    static TempDir dbDir;
    static fm::database::DB* db = [] {
      EXPECT_TRUE(fm::database::Initialize((dbDir.path() / "ostrel.db").string()).ok());
      auto handle = fm::database::GetDB();
      EXPECT_TRUE(handle.ok());
      EXPECT_TRUE(fm::database::CreateAllTables(**handle).ok());
      return *handle;
    }();
    return *db;
  }

  void SetUp() override {
    fm::database::DB& db = store();
    // Rows outlive a single test because the database is shared, so the tables are emptied before
    // each one.
    for (const char* table : {"firmware_components", "firmware_bundles", "jobs", "activities"}) {
      ASSERT_TRUE(db.ExecContext({}, std::string("DELETE FROM ") + table).ok()) << table;
    }
    jobs_ = fm::database::NewJobRepository(db);
    bundles_ = fm::database::NewFirmwareBundleRepository(db);
    components_ = fm::database::NewFirmwareComponentRepository(db);
    activities_ = fm::database::NewActivityRepository(db);
    auto catalogues = fm::localization::Load(false);
    ASSERT_TRUE(catalogues.ok());
    localization_ = std::make_unique<fm::localization::Service>(std::move(*catalogues));
    // The services hold plain pointers into the fixture's unique_ptr members. Those members are
    // declared before hub_, so hub_ is destroyed first and no route can reach a repository that is
    // gone.
    services_.Jobs = jobs_.get();
    services_.FirmwareBundles = bundles_.get();
    services_.FirmwareComponents = components_.get();
    services_.Activities = activities_.get();
    services_.Localization = localization_.get();
    // The hub's internal API asks baseline's callbacks for the install's credential.
    services_.ServiceCredential =
        std::make_shared<const common::ServiceCredential>(credential_.credential());
    hub_.router().setMethodMismatch(common::http::MethodMismatch::kNotFound);
    fm::api::RegisterInternalRoutes(hub_.router(), services_);
    // The hub is started before its base URL is read for the callback client below.
    ASSERT_TRUE(hub_.start().ok());
    ASSERT_FALSE(solver_.url().empty()) << "solver did not start";

    // One client fills three of the manager's roles and is also handed to the API server, so they
    // all speak to the same hub with the same credential.
    auto callback = std::make_shared<callback::Client>(
        hub_.baseUrl() + "/internal/v1/",
        std::vector<callback::Client::Option>{
            callback::Client::WithServiceCredential(services_.ServiceCredential)});
    Config cfg;
    cfg.BundleUploadMinReserveMB = 1;
    cfg.MetadataGeneratorPath = METAGEN_BINARY;
    manager_ = std::make_shared<BaselineManager>(
        callback, std::make_shared<LocalDepotStore>(dir_.str() + "/depot"), callback, callback,
        std::make_shared<HttpZoltraCalculator>(solver_.url(),
                                               std::make_shared<const common::http::Client>()),
        cfg);
    signature::Settings settings;
    // Signatures made by writeBundle must verify against this key folder. Change the two together,
    // or the zip and ISO bundles stop onboarding.
    settings.keyFolder = fs::path(SIGNATURE_TEST_DATA) / "keys";
    auto verifier = std::make_shared<signature::ComponentVerifier>(settings);
    // The check is a replaceable function, which the folder step uses to switch it off for a
    // while. The lambda holds the verifier by shared pointer, so the verifier lives as long as the
    // function does.
    manager_->verifyComponentFunc = [verifier](const std::string& p, const std::string& f,
                                               const std::string& id) {
      return verifier->ValidateComponent(p, f, id);
    };
    common::http::ServerOptions options;
    // The server takes the manager's own upload limit, so both layers refuse at the same size.
    options.maxStreamBytes = static_cast<size_t>(kMaxUploadBodyBytes);
    api_ = std::make_unique<common::http::Server>(options);
    registerRoutes(api_->router(), std::make_shared<ApiServer>(
                                       ApiServer{std::make_shared<ManagerOperations>(manager_),
                                                 std::make_shared<StdLogger>(), callback,
                                                 services_.ServiceCredential}));
    ASSERT_TRUE(api_->start().ok());
  }

  void TearDown() override {
    // Jobs run on after their request is answered and still report to the hub. They are drained
    // before either server stops, or their last calls would fail.
    manager_->waitIdle();
    (void)api_->stop(std::chrono::seconds(5));
    (void)hub_.stop(std::chrono::seconds(5));
  }

  // Sends one request to the bundle routes and waits for the job it started; the job's state.
  std::string run(common::http::ClientRequest request, long expect = 202) {
    // Callers give only the path, since the port is known only once the server runs. The request
    // was taken by value, so the caller's object stays unchanged.
    request.url = api_->baseUrl() + request.url;
    request.headers.set(std::string(common::kServiceCredentialHeader), credential_.secret());
    auto answer = common::http::Client().send(request);
    EXPECT_TRUE(answer.ok());
    // The EXPECT above does not leave the function, so this return keeps a failed answer from
    // being read.
    if (!answer.ok()) return {};
    EXPECT_EQ(answer->status, expect) << answer->body;
    auto doc = common::json::Document::parse(answer->body);
    // A body that does not parse, or has no jobId, gives an empty id, and the job lookup below
    // then reports the failure.
    const std::string id(doc.ok() ? doc->root().at("jobId").string().value_or("") : "");
    // The 202 answer only says that the job was accepted. Its final state can be read once the
    // manager is idle.
    manager_->waitIdle();
    auto job = jobs_->GetByID({}, id);
    EXPECT_TRUE(job.ok()) << id;
    if (!job.ok()) return {};
    lastStatus_ = job->Status.value_or("");
    return job->State.value_or("");
  }
  std::string bundleState(const std::string& id) {
    auto row = bundles_->GetByID({}, id);
    // Every failed lookup reads as "absent", whether the row is missing or the query itself
    // failed.
    return row.ok() ? row->State.value_or("") : "absent";
  }

  // Declared first because the members below build their paths from it, and so destroyed last,
  // after the programs and servers that use the folder.
  TempDir dir_;
  // Before the solver: the programs started here find the secret through the environment.
  common::testing::ScopedServiceCredential credential_{dir_.path()};
  std::unique_ptr<fm::database::JobRepository> jobs_;
  std::unique_ptr<fm::database::FirmwareBundleRepository> bundles_;
  std::unique_ptr<fm::database::FirmwareComponentRepository> components_;
  std::unique_ptr<fm::database::ActivityRepository> activities_;
  std::unique_ptr<fm::localization::Service> localization_;
  fm::api::Services services_;
  common::http::Server hub_{common::http::ServerOptions{}};
  // The solver gets the same depot folder as the manager's LocalDepotStore, so it can read the
  // manifests stored there and write its results beside them.
  common::testing::SolverOnLoopback solver_{SOLVER_BINARY, dir_.path() / "depot"};
  std::shared_ptr<BaselineManager> manager_;
  std::unique_ptr<common::http::Server> api_;
  // Status text of the last job that run() could read. An early return from run() leaves the
  // previous text in place.
  std::string lastStatus_;
};

// The steps share one depot and one database, so each bundle has its own version, which is also
// its record id. The last step deletes what the first one created.
TEST_F(Service, ZipIsoAndFolderBundlesAreOnboardedAndDeleted) {
  testing::writeBundle(dir_.path() / "zip-tree", {});
  testing::zipFolder(dir_.path() / "zip-tree", dir_.path() / "SPP.zip");
  common::http::ClientRequest upload;
  upload.method = "POST";
  upload.url = "/v1/firmware-bundles";
  upload.multipart = {{"file", "", dir_.path() / "SPP.zip", "SPP.zip", "application/zip"}};
  ASSERT_EQ(run(upload), kJobComplete) << lastStatus_;
  EXPECT_EQ(bundleState("2031.01.01"), kStateInventoryCompleted);
  auto components = components_->ListByBundleID({}, "2031.01.01");
  ASSERT_TRUE(components.ok());
  ASSERT_EQ(components->size(), 2u);
  // Each fixture file has a single .compsig beside it, so the count is 1, not a number of parts.
  EXPECT_EQ((*components)[0].CompsigCount.value_or(0), 1);
  EXPECT_TRUE(fs::exists(dir_.path() /
                         "depot/volume/pub/computeUpdate/2031.01.01/manifest/pkg_details.json"))
      << "the solver wrote the bundle's package details";

  // An image made with xorriso, named by path as the hub hands it over.
  testing::FixtureBundle iso;
  iso.version = "2031.02.02";
  testing::writeBundle(dir_.path() / "iso-tree", iso);
  fs::create_directories(dir_.path() / "depot" / "tresk");
  // The file name is an id, an underscore and the user's own name. The record must keep only the
  // last part, "SPP2.iso", as checked below.
  const fs::path image =
      dir_.path() / "depot" / "tresk" / "0f8fad5b-d9cb-469f-a165-70867728950e_SPP2.iso";
  testing::makeISO(dir_.path() / "iso-tree", image);
  common::http::ClientRequest trigger;
  trigger.method = "POST";
  trigger.url = "/brantis/v1/firmware-bundles";
  trigger.body = R"({"isoPath":")" + image.string() + R"(","filename":")" +
                 image.filename().string() + R"("})";
  ASSERT_EQ(run(trigger), kJobComplete) << lastStatus_;
  EXPECT_EQ(bundleState("2031.02.02"), kStateInventoryCompleted);
  // An image handed over by path is used up: it is gone once the bundle is onboarded.
  EXPECT_FALSE(fs::exists(image));
  EXPECT_EQ(bundles_->GetByID({}, "2031.02.02")->FileName.value_or(""), "SPP2.iso");

  // A folder without a catalogue: the generator writes it; the folder stays where it is. Its
  // fixture components carry no signatures, which other steps check.
  const fs::path mounts = dir_.path() / "depot" / "mounts";
  testing::writeXMLBundle(mounts / "xml");
  // The real check is kept here and put back after this step, because the tampered bundle further
  // down must fail on it. Swapping is possible between runs because run() returns only when the
  // manager is idle.
  auto verify = manager_->verifyComponentFunc;
  manager_->verifyComponentFunc = [](const std::string&, const std::string&, const std::string&) {
    return common::Status();
  };
  common::http::ClientRequest mount;
  mount.method = "POST";
  mount.url = "/v1/firmware-bundles";
  mount.body = R"({"mountLocation":")" + (mounts / "xml").string() +
               R"(","persistMountLocation":true})";
  ASSERT_EQ(run(mount), kJobComplete) << lastStatus_;
  manager_->verifyComponentFunc = verify;
  EXPECT_EQ(bundleState("2031.05.20.01"), kStateInventoryCompleted);
  // The generated catalogue must not be written into the mounted folder, which stays as its owner
  // left it.
  EXPECT_FALSE(fs::exists(mounts / "xml" / "manifest" / "metadata.json"));

  // A component whose signature belongs to other content: no record, no depot folder.
  testing::FixtureBundle tampered;
  tampered.version = "2031.03.03";
  testing::writeBundle(mounts / "bad", tampered);
  // The signature is genuine but was made over the content of cp001, so only a check against the
  // file's own content can find the mismatch.
  testing::writeFile(mounts / "bad" / "packages" / "cp002.compsig",
                     testing::readFile(mounts / "bad" / "packages" / "cp001.compsig"));
  common::http::ClientRequest bad;
  bad.method = "POST";
  bad.url = "/v1/firmware-bundles";
  bad.body = R"({"mountLocation":")" + (mounts / "bad").string() + R"("})";
  ASSERT_EQ(run(bad), kJobError);
  // Only the start is compared, since the rest of the text comes from the verifier.
  EXPECT_EQ(
      lastStatus_.rfind("failed to save components: signature validation failed: cp002.zip: ", 0),
      0u)
      << lastStatus_;
  EXPECT_EQ(bundleState("2031.03.03"), "absent");
  EXPECT_FALSE(fs::exists(dir_.path() / "depot/volume/pub/computeUpdate/2031.03.03"));

  common::http::ClientRequest del;
  del.method = "DELETE";
  del.url = "/v1/firmware-bundles/2031.01.01";
  // Deletion is a job too: it is answered with 202, and both the row and the depot folder are gone
  // only after it completes.
  ASSERT_EQ(run(del), kJobComplete) << lastStatus_;
  EXPECT_EQ(bundleState("2031.01.01"), "absent");
  EXPECT_FALSE(fs::exists(dir_.path() / "depot/volume/pub/computeUpdate/2031.01.01"));
}

}  // namespace
}  // namespace baseline
#endif
