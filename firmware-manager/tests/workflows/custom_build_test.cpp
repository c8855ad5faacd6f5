// The custom bundle build job against scripted custom-bundle and bundle-manager peers on loopback.
#include "app/server/workflows/custom_build.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/server/api/baseline_forward.hpp"
#include "app/server/api/bundles.hpp"
#include "app/server/api/jobs.hpp"
#include "support/api_fixture.hpp"
#include "support/scripted_peer.hpp"
#include "support/stored_rows.hpp"

namespace fm::workflows {
namespace {

namespace fs = std::filesystem;

class CustomBuild : public fm::testing::APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    depot_ = dir_.path() / "depot";
    out_ = dir_.path() / "built";
    fs::create_directories(depot_ / "volume/pub/computeUpdate/B1");
    fs::create_directories(out_);
    services_.DepotPath = depot_.string();
    services_.CustomTRESK.Address = pendrall_.url();
    addBundle("B1", "2025.01");
    startServer({api::jobsRouteGroup()});

    clients::BaselineForwardSettings settings;
    settings.serviceURL = baseline_.url();
    services_.CustomBuild = std::make_shared<CustomBuildPeers>(defaultCustomBuildPeers(services_));
    services_.CustomBuild->registerImage =
        [settings](const common::Context& ctx, const std::string& isoPath,
                   const std::string& fileName,
                   int64_t isoSize) -> common::Result<CustomBuildPeers::Registration> {
      clients::baselineProcessRequest body{isoPath, fileName, isoSize, "CUSTOM", "", false};
      auto accepted = clients::BaselineClient(settings).callBaselineCreateJob(
          ctx, "POST", "/v1/firmware-bundles", body);
      if (!accepted) return std::move(accepted).error();
      return CustomBuildPeers::Registration{accepted->jobID, accepted->status};
    };
    // The bundle manager answers with a registration job that has already ended.
    baseline_.handle("/v1/firmware-bundles", [this](const fm::testing::SeenRequest&) {
      database::Job child;
      child.ID = "child-" + std::to_string(++children_);
      child.Type = "brantis/job";
      child.ResourceURI = "/brantis/v1/jobs/" + child.ID;
      child.Name = "FirmwareBundleUpload.New";
      child.CreatedAt = child.UpdatedAt = "2025-01-01T00:00:00Z";
      child.State = childState_;
      child.Status = childStatus_;
      if (childState_ == "COMPLETE") {
        addBundle("NEW" + std::to_string(children_), "2025.02");
        child.ResourceID = "NEW" + std::to_string(children_);
      }
      EXPECT_TRUE(jobs_->Create({}, child).ok());
      return fm::testing::ScriptedAnswer(202, R"({"jobId":")" + child.ID + R"("})");
    });
  }
  void addBundle(const std::string& id, std::optional<std::string> release) {
    database::FirmwareBundle b = fm::testing::bundleRow(id);
    b.ReleaseVersion = std::move(release);
    ASSERT_TRUE(bundles_->Create({}, b).ok());
  }
  // Pendrall's answer naming freshly built files of the given formats.
  void scriptBuild(const std::vector<std::string>& formats) {
    std::string artifacts;
    for (const std::string& format : formats) {
      const fs::path file = out_ / ("image." + format);
      std::ofstream(file) << format << "-bytes";
      artifacts +=
          (artifacts.empty() ? "" : ",") +
          fmt::format(
              R"({{"format":"{}","mountLocation":"{}","fileName":"x","sha256Checksum":"sum{}","sizeInMb":7}})",
              format == "iso" ? "ISO" : "ZIP", file.string(), format);
    }
    pendrall_.script("/internal/v1/custom-tresk/build",
                     {fm::testing::ScriptedAnswer(200, R"({"artifacts":[)" + artifacts + "]}")});
  }
  std::string runJob(const std::string& params) {
    const std::string id = "build-" + std::to_string(++jobs_run_);
    EXPECT_TRUE(jobs_->Create({}, fm::testing::jobRow(id, "CustomTRESKBuild.New")).ok());
    common::Context ctx({}, clock_, "req-1");
    last_ = executeCustomTRESKBuildJob(services_, ctx, id, params);
    return id;
  }
  std::vector<std::string> stored() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(depot_ / "tresk", ignored))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fm::testing::ScriptedPeer pendrall_;
  fm::testing::ScriptedPeer baseline_;
  fm::testing::InstantClock clock_;
  fs::path depot_;
  fs::path out_;
  int children_ = 0;
  int jobs_run_ = 0;
  std::string childState_ = "COMPLETE";
  std::string childStatus_ = "done";
  common::Status last_;
};

TEST_F(CustomBuild, BuildsMovesRegistersAndCompletes) {
  scriptBuild({"iso", "zip"});
  const std::string id =
      runJob(R"({"serverGeneration":"Kyr12","baseBundleTreskId":"B1","name":"Edge",
                                    "description":"for the edge","baselineComponents":["a.fwpkg"]})");
  ASSERT_TRUE(last_.ok()) << last_.error().text();
  auto done = job(id);
  EXPECT_EQ(done.State, "COMPLETE");
  EXPECT_EQ(done.Status, "Custom TRESK build completed");
  EXPECT_EQ(done.ResourceID, "NEW1");
  EXPECT_EQ(done.ResourceURI, "/brantis/v1/firmware-bundles/NEW1");
  EXPECT_NE(done.Results.value_or("").find(R"("fileName":"Edge-2025.01-Kyr12.iso")"),
            std::string::npos);
  EXPECT_EQ(job("child-1").ParentJobID, id);

  auto request = pendrall_.seen("/internal/v1/custom-tresk/build");
  ASSERT_EQ(request.size(), 1u);
  EXPECT_NE(request[0].body.find(R"("bootable":false)"), std::string::npos);
  EXPECT_NE(request[0].body.find((depot_ / "volume/pub/computeUpdate/B1").string()),
            std::string::npos);
  EXPECT_EQ(request[0].headers.value("X-Forwarded-User"), "halvo-service");
  auto registration = baseline_.seen("/v1/firmware-bundles");
  ASSERT_EQ(registration.size(), 1u);
  EXPECT_NE(registration[0].body.find(R"("bundleType":"CUSTOM")"), std::string::npos);
  EXPECT_NE(registration[0].body.find(R"("isoSize":7340032)"), std::string::npos);

  EXPECT_EQ(stored(),
            (std::vector<std::string>{"Edge-2025.01-Kyr12.iso", "Edge-2025.01-Kyr12.zip"}));
  struct stat info {};
  ASSERT_EQ(::stat((depot_ / "tresk/Edge-2025.01-Kyr12.iso").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(out_ / "image.iso"));
  auto bundle = bundles_->GetByID({}, "NEW1");
  ASSERT_TRUE(bundle.ok());
  EXPECT_EQ(bundle->ZipFileName, "Edge-2025.01-Kyr12.zip");
  EXPECT_EQ(bundle->ZipSHA256Checksum, "sumzip");
  EXPECT_EQ(bundle->Description, "for the edge");
}

TEST_F(CustomBuild, FailuresEndTheJobWithTheirTextAndLeaveNoFiles) {
  addBundle("NOREL", std::nullopt);
  fs::create_directories(depot_ / "volume/pub/computeUpdate/NOREL");
  struct Case {
    const char* name;
    std::vector<std::string> formats;
    std::string params;
    std::string childState;
    std::string childStatus;
    std::string status;
    bool pendrallCalled;
  };
  const std::string b1 = R"("baseBundleTreskId":"B1","name":"Edge")";
  const std::vector<Case> cases = {
      {"generation in the wrong case",
       {"iso"},
       R"({"serverGeneration":"kyr12",)" + b1 + "}",
       "COMPLETE",
       "",
       "unrecognized serverGeneration \"kyr12\"",
       false},
      {"no release version",
       {"iso"},
       R"({"serverGeneration":"Kyr12","baseBundleTreskId":"NOREL","name":"Edge"})",
       "COMPLETE",
       "",
       "base bundle NOREL has no releaseVersion recorded; cannot compute artifact filename",
       false},
      {"only a zip",
       {"zip"},
       R"({"serverGeneration":"Kyr10",)" + b1 + "}",
       "COMPLETE",
       "",
       "custom TRESK build did not produce an ISO artifact",
       true},
      {"registration ends in error",
       {"iso", "zip"},
       R"({"serverGeneration":"Kyr11",)" + b1 + "}",
       "ERROR",
       "",
       "Baseline Manager registration failed",
       true},
      {"registration ends in error with a text",
       {"iso"},
       R"({"serverGeneration":"Kyr13",)" + b1 + "}",
       "ERROR",
       "checksum mismatch",
       "checksum mismatch",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptBuild(c.formats);
    childState_ = c.childState;
    childStatus_ = c.childStatus;
    const size_t before = pendrall_.seen("/internal/v1/custom-tresk/build").size();
    const std::string id = runJob(c.params);
    ASSERT_FALSE(last_.ok());
    EXPECT_EQ(job(id).State, "ERROR");
    EXPECT_EQ(job(id).Status, c.status);
    EXPECT_EQ(last_.error().text(), c.status);
    EXPECT_EQ(pendrall_.seen("/internal/v1/custom-tresk/build").size() > before, c.pendrallCalled);
    EXPECT_TRUE(stored().empty());
  }
}

TEST_F(CustomBuild, NeverReplacesAnExistingImage) {
  // A row naming the zip blocks the build; a stray file of the same name fails the move.
  addBundle("OLD", "1");
  ASSERT_TRUE(bundles_->Update({}, "OLD", {{"zip_file_name", "Edge-2025.01-Kyr12.zip"}}).ok());
  scriptBuild({"iso"});
  const std::string blocked =
      runJob(R"({"serverGeneration":"Kyr12","baseBundleTreskId":"B1","name":"Edge"})");
  EXPECT_EQ(
      job(blocked).Status,
      "a custom TRESK artifact named \"Edge-2025.01-Kyr12.iso\" already exists; choose a different name");

  fs::create_directories(depot_ / "tresk");
  std::ofstream(depot_ / "tresk/Other-2025.01-Kyr12.iso") << "keep me";
  const std::string clash =
      runJob(R"({"serverGeneration":"Kyr12","baseBundleTreskId":"B1","name":"Other"})");
  EXPECT_EQ(job(clash).State, "ERROR");
  EXPECT_TRUE(job(clash).Status.value_or("").starts_with("failed to store build artifact: "))
      << *job(clash).Status;
  std::ifstream kept(depot_ / "tresk/Other-2025.01-Kyr12.iso");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
}

// The build makes a missing tresk folder with its mode and never widens the one the upload path
// made owner-and-group only.
TEST_F(CustomBuild, TheTreskFolderKeepsTheModeItHas) {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    const char* name;
    std::optional<mode_t> existing;
    mode_t expected;
  };
  const Case cases[] = {{"missing", std::nullopt, 0755 & ~mask}, {"owner and group", 0750, 0750}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(depot_ / "tresk", ignored);
    if (c.existing) {
      ASSERT_EQ(::mkdir((depot_ / "tresk").c_str(), *c.existing), 0);
      ASSERT_EQ(::chmod((depot_ / "tresk").c_str(), *c.existing), 0);
    }
    scriptBuild({"iso"});
    const std::string id =
        runJob(R"({"serverGeneration":"Kyr12","baseBundleTreskId":"B1","name":")" +
               std::string(c.existing ? "Kept" : "Made") + R"("})");
    ASSERT_EQ(job(id).State, "COMPLETE") << job(id).Status.value_or("");
    struct stat info {};
    ASSERT_EQ(::stat((depot_ / "tresk").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.expected);
  }
}

TEST_F(CustomBuild, CreationChecks) {
  database::FirmwareComponent own;
  own.FirmwareBundleID = "B1";
  own.FileName = "own.fwpkg";
  ASSERT_TRUE(components_->Create({}, own).ok());
  services_.CustomBuild->listComponentPackages = [](const common::Context&, const std::string&) {
    auto package = [](std::string id, std::string uri, std::string state, std::string file) {
      clients::CBLComponentPackage item;
      item.id = std::move(id);
      item.name = "n";
      item.resourceUri = std::move(uri);
      item.qvx.state = std::move(state);
      item.qvx.primaryFileName = std::move(file);
      return item;
    };
    return common::Result<std::vector<clients::CBLComponentPackage>>(
        std::vector<clients::CBLComponentPackage>{package("p1", "/x", "VALIDATED", "ok.fwpkg"),
                                                  package("p2", "/y", "UPLOADING", "busy.fwpkg")});
  };
  struct Case {
    const char* name;
    std::string params;
    std::string code;  // "" when valid
    std::string message;
  };
  const std::vector<Case> cases = {
      {"not an object", "[1]", "QVX-PELLIRA-BRANTIS-0400001", "invalid jobParams: "},
      {"blank base", R"({"baseBundleTreskId":"  ","name":"a"})", "QVX-PELLIRA-BRANTIS-0400001",
       "jobParams.baseBundleTreskId is required and must match resourceId"},
      {"base with a space", R"({"baseBundleTreskId":" B1","name":"a"})",
       "QVX-PELLIRA-BRANTIS-0400001", "jobParams.baseBundleTreskId must match resourceId"},
      {"name with a separator", R"({"baseBundleTreskId":"B1","name":"../up"})",
       "QVX-PELLIRA-BRANTIS-0400001", "jobParams.name is invalid: "},
      {"empty name", R"({"baseBundleTreskId":"B1","name":""})", "QVX-PELLIRA-BRANTIS-0400001",
       "jobParams.name is invalid: "},
      {"usable and own files",
       R"({"baseBundleTreskId":"B1","name":"a","componentPackages":["ok.fwpkg","own.fwpkg"]})", "",
       ""},
      {"unusable and unknown",
       R"({"baseBundleTreskId":"B1","name":"a","componentPackages":["busy.fwpkg","x.fwpkg"]})",
       "QVX-PELLIRA-BRANTIS-0400002",
       "componentPackages not found or not usable: busy.fwpkg, x.fwpkg"},
  };
  common::Context ctx;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validateCustomTRESKBuildRequest(services_, ctx, "root", "B1", c.params);
    ASSERT_TRUE(checked.ok()) << checked.error().text();
    if (c.code.empty()) {
      EXPECT_FALSE(checked->has_value());
      continue;
    }
    ASSERT_TRUE(checked->has_value());
    const errors::ErrorRow& row = errors::errorRow((*checked)->error);
    EXPECT_EQ(row.status, 400);
    EXPECT_EQ(row.code, c.code);
    EXPECT_EQ(row.detailType, "qvx.ostrel.bad_request");
    EXPECT_TRUE((*checked)->message.starts_with(c.message)) << (*checked)->message;
  }
  services_.CustomBuild->listComponentPackages = [](const common::Context&, const std::string&) {
    return common::Result<std::vector<clients::CBLComponentPackage>>(common::Error("refused"));
  };
  auto failed = validateCustomTRESKBuildRequest(
      services_, ctx, "root", "B1",
      R"({"baseBundleTreskId":"B1","name":"a","componentPackages":["x"]})");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(),
            "failed to validate componentPackages: failed to list CBL component packages: refused");
}

TEST_F(CustomBuild, JobCreationAnswersTheValidationFailure) {
  auto refused = call(
      "POST", "/brantis/v1/jobs",
      R"({"jobTemplate":"f2a6e814-9c3d-4b71-8e2a-5d6f0c1a7b93","resourceType":"brantis/firmware-bundle",
                          "resourceId":"B1","jobParams":{"baseBundleTreskId":"B2","name":"a"}})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.text("message"), "jobParams.baseBundleTreskId must match resourceId");
  EXPECT_EQ(refused.text("errorDetails[0].type"), "qvx.ostrel.bad_request");
  EXPECT_EQ(refused.text("errorDetails[0].issues[0].subject"), "baseBundleTreskId");
  auto accepted = call(
      "POST", "/brantis/v1/jobs",
      R"({"jobTemplate":"f2a6e814-9c3d-4b71-8e2a-5d6f0c1a7b93","resourceType":"brantis/firmware-bundle",
                           "resourceId":"B1","jobParams":{"baseBundleTreskId":"B1","name":"a"}})");
  EXPECT_EQ(accepted.status, 201) << accepted.body;
}

}  // namespace
}  // namespace fm::workflows
