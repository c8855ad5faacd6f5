// The custom-baseline endpoint and jobs against the real solver service, started on a free
// loopback port with catalogues written into a temporary depot.
#include "app/server/api/custom_baseline.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/server/api/bundles.hpp"
#include "app/server/api/disk_space.hpp"
#include "common/test_process.hpp"
#include "support/api_fixture.hpp"
#include "support/stored_rows.hpp"

namespace fm::api {
namespace {

namespace fs = std::filesystem;

// Server One (0x1A) has a BIOS for Windows and a drive firmware; Server Two (0x2B) a NIC.
constexpr const char* kCatalogue = R"({"Manifests":[
  {"PrerequisiteOSAndPlatformInformation":{"SupportedProducts":[{"Family":"Kyr11","ServerModels":[
      {"PlatformId":"0x1A","Model":"Server One"},{"PlatformId":"0x2B","Model":"Server Two"}]}]},
   "Manifest":[
     {"Name":"bios","Category":"BIOS - System ROM","SupportedProducts":["0x1a"],
      "SupportedOperatingSystems":[{"Names":["Microsoft Windows Server 2022"]}],
      "Files":[{"Name":"bios.exe","SHA256Sum":"s1","Version":"1.0"}]},
     {"Name":"nic","Category":"Firmware - Network","SupportedProducts":["0x2B"],
      "Files":[{"Name":"nic.fwpkg","SHA256Sum":"s3","Version":"2.0"}]},
     {"Name":"drive","Category":"Firmware - Storage Disk","SupportedProducts":["0x1A"],
      "Files":[{"Name":"drive.fwpkg","SHA256Sum":"s4","Version":"3.0"}]}]}]})";

// The uploaded packages: only the drive firmware.
constexpr const char* kPackagesCatalogue = R"({"Manifests":[
  {"PrerequisiteOSAndPlatformInformation":{"SupportedProducts":[{"Family":"Kyr11","ServerModels":[
      {"PlatformId":"0x1A","Model":"Server One"}]}]},
   "Manifest":[
     {"Name":"drive","Category":"Firmware - Storage Disk","SupportedProducts":["0x1A"],
      "Files":[{"Name":"drive.fwpkg","SHA256Sum":"s4","Version":"3.0"}]}]}]})";

// Each test gets a depot with two catalogues and a database row for B1 only. The packages bundle
// therefore exists on disk but not as a stored bundle, which the platform test depends on.
class CustomBaseline : public fm::testing::APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    // Stops the setup if the solver didn't start, since every later call would fail for that
    // reason alone.
    ASSERT_FALSE(solver_.url().empty());
    std::string url = solver_.url();
    // The URL is captured by value because the factory runs long after this local variable is
    // gone.
    services_.MakeZoltraClient = [url] {
      clients::ZoltraProcessControl control;
      // The peer stands in for the solver: never start a real one.
      control.start = [](const std::filesystem::path&) {
        return common::Result<int>(common::Error("no solver start in tests"));
      };
      return clients::ZoltraClient(url, std::chrono::seconds(60), 3, control);
    };
    // Must be the same directory that solver_ was given, or the hub would prepare metadata where
    // the solver doesn't look.
    depot_ = dir_.path() / "depot";
    services_.DepotPath = depot_.string();
    writeCatalogue(depot_ / "volume/pub/computeUpdate/B1/manifest");
    writeCatalogue(depot_ / "volume/pub/components" / workflows::componentPackagesBundleID() /
                       "manifest",
                   kPackagesCatalogue);
    addBundle("B1");
    startServer({firmwareBundlesRouteGroup()});
  }
  void writeCatalogue(const fs::path& manifest, const char* catalogue = kCatalogue) {
    fs::create_directories(manifest);
    std::ofstream(manifest / "pkg_details.json") << catalogue;
  }
  void addBundle(const std::string& id) {
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(bundles_->Create({}, fm::testing::bundleRow(id)).ok());
  }
  std::string addJob(const std::string& id) {
    // EXPECT is used because ASSERT can't appear in a function that returns a value.
    EXPECT_TRUE(jobs_->Create({}, fm::testing::jobRow(id)).ok());
    return id;
  }
  // A job without results reads as an empty object. Text that doesn't parse fails the test but
  // still yields an empty document, so the caller's lookups get their fallback values.
  common::json::Document results(const std::string& id) {
    auto doc = common::json::Document::parse(job(id).Results.value_or("{}"));
    EXPECT_TRUE(doc.ok());
    return doc.ok() ? std::move(*doc) : common::json::Document{};
  }

  // dir_ belongs to the base class and so already exists here. The path is spelled out because
  // depot_ is declared later and filled in only by SetUp.
  common::testing::SolverOnLoopback solver_{ZOLTRA_ORMUND_BIN, dir_.path() / "depot"};
  fs::path depot_;
  common::Context ctx_;
};

TEST_F(CustomBaseline, SupportedPlatformsComeFromTheSolver) {
  auto answer = call("GET", "/brantis/v1/firmware-bundles/B1/supported-platforms");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.text("id"), "B1");
  EXPECT_EQ(answer.text("type"), "brantis/firmware-bundle-supported-platforms");
  EXPECT_EQ(answer.text("resourceUri"), "/brantis/v1/firmware-bundles/B1/supported-platforms");
  EXPECT_NE(answer.body.find("Server Two"), std::string::npos) << answer.body;

  // The packages bundle has a catalogue on disk, yet this endpoint must treat it like an unknown
  // id.
  for (const std::string& id : {std::string("none"), workflows::componentPackagesBundleID()}) {
    auto missing = call("GET", "/brantis/v1/firmware-bundles/" + id + "/supported-platforms");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.text("errorDetails[0].type"), "qvx.halvo.not_found");
  }
}

TEST_F(CustomBaseline, ApplyFiltersPicksTheComponentsOfTheChosenModels) {
  addJob("j1");
  // The job runs on the calling thread, so its row is final on return. Server Two is platform
  // 0x2B, which only the nic entry supports, so nic.fwpkg is the first applicable component.
  auto ran = workflows::executeApplyFiltersJob(services_, ctx_, "j1",
                                               R"({"selectedModels":["Server Two"],"selectedOs":[],
                                        "members":[{"serverGeneration":"Kyr11","baseBundleTreskId":"B1"}]})");
  ASSERT_TRUE(ran.ok()) << ran.error().text();
  EXPECT_EQ(job("j1").State, "COMPLETE");
  EXPECT_EQ(job("j1").Status, "Filters applied successfully");
  auto doc = results("j1");
  EXPECT_EQ(doc.root().at("members[0].baseBundleTreskId").string().value_or(""), "B1");
  EXPECT_EQ(doc.root().at("members[0].componentSource").string().value_or(""), "FIRMWARE_BASELINE");
  EXPECT_EQ(doc.root().at("members[0].applicableComponents[0].fileName").string().value_or(""),
            "nic.fwpkg");

  addJob("j2");
  // With no members given, the flag alone makes the job add the packages bundle, which then stands
  // at index 0.
  auto packages = workflows::executeApplyFiltersJob(
      services_, ctx_, "j2",
      R"({"includeComponentPackages":true,"selectedModels":["Server One"]})");
  ASSERT_TRUE(packages.ok()) << packages.error().text();
  EXPECT_EQ(results("j2").root().at("members[0].baseBundleTreskId").string().value_or(""),
            workflows::componentPackagesBundleID());
}

// The flag replaces missing members for applying filters but not for resolving dependencies. A
// bundle id that climbs out of its directory is refused before any metadata is prepared from it.
TEST_F(CustomBaseline, JobsRefuseBadParametersWithTheirTexts) {
  struct Case {
    const char* name;
    bool resolve;
    std::string params;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"apply without members", false, "{}",
       "jobParams.members must not be empty when includeComponentPackages is false"},
      {"resolve without members", true, R"({"includeComponentPackages":true})",
       "jobParams.members must not be empty"},
      {"members of the wrong type", false, R"({"members":"B1"})",
       "invalid job params: unmarshal job params"},
      {"unsafe bundle id", true, R"({"members":[{"baseBundleTreskId":"../B1"}]})",
       "failed to prepare compatibility metadata for ../B1"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter gives every case its own job row: bad0, bad1 and so on.
    const std::string id = addJob("bad" + std::to_string(n++));
    auto ran = c.resolve ? workflows::executeResolveDependenciesJob(services_, ctx_, id, c.params)
                         : workflows::executeApplyFiltersJob(services_, ctx_, id, c.params);
    ASSERT_FALSE(ran.ok());
    EXPECT_EQ(job(id).State, "ERROR");
    // Only the beginning is compared, because details such as the parser's message may follow. The
    // next check ties the returned error to the full stored text.
    EXPECT_TRUE(job(id).Status.value_or("").starts_with(c.status)) << job(id).Status.value_or("");
    EXPECT_EQ(ran.error().text(), job(id).Status.value_or(""));
  }
}

TEST_F(CustomBaseline, ResolveDependenciesAddsThePackagesMemberAndTheDiskEstimate) {
  database::FirmwareComponent component;
  component.FirmwareBundleID = "B1";
  component.FileName = "nic.fwpkg";
  // The size of nic.fwpkg comes from this database row; no such file is written. The size of
  // drive.fwpkg comes from the 1 MiB file created below.
  component.Size = 3 * 1048576;
  ASSERT_TRUE(components_->Create({}, component).ok());
  fs::create_directories(depot_ / "volume/pub/components" / workflows::componentPackagesBundleID() /
                         "packages");
  std::ofstream(depot_ / "volume/pub/components" / workflows::componentPackagesBundleID() /
                "packages" / "drive.fwpkg")
      << std::string(1048576, 'd');
  // 4 MiB doubled is 8 MiB, times 5 and halved is 20 MiB, and the reserve adds 2048 MiB:
  // 2168455168 bytes. The ull suffix matters, because 2048 * 1048576 is 2^31 and overflows a
  // 32-bit int.
  constexpr std::uint64_t kRequired =
      2 * 4 * 1048576 * 5 / 2 + 2048ull * 1048576;  // (3 MiB + 1 MiB) x2 x2.5 + reserve
  // Reports exactly the required number of bytes as free, so the comparison is tested at its
  // boundary: one byte less would not be enough.
  services_.DiskSpaceProbe = [](const std::string&) {
    return common::Result<std::uint64_t>(kRequired);
  };

  addJob("r1");
  auto ran = workflows::executeResolveDependenciesJob(
      services_, ctx_, "r1",
      R"({"includeComponentPackages":true,"selectedModels":["Server One","Server Two"],
          "componentsSelected":["nic.fwpkg","drive.fwpkg"],
          "members":[{"serverGeneration":"Kyr11","baseBundleTreskId":"B1"}]})");
  ASSERT_TRUE(ran.ok()) << ran.error().text();
  auto doc = results("r1");
  EXPECT_EQ(job("r1").Status, "Dependencies resolved successfully");
  // The requested B1 keeps index 0 and the packages member is appended after it.
  EXPECT_EQ(doc.root().at("members[1].componentSource").string().value_or(""), "COMPONENT_PACKAGES")
      << job("r1").Results.value_or("");
  EXPECT_EQ(doc.root().at("members[1].baseBundleTreskId").string().value_or(""),
            workflows::componentPackagesBundleID());
  // Exactly enough room counts as met.
  EXPECT_EQ(doc.root().at("diskSpaceDependencies.spaceDependencyMet").boolean().value_or(false),
            true)
      << job("r1").Results.value_or("");
  // 2048 MiB of reserve plus 20 MiB for the components, 2068 in all. A missing field would read as
  // 0 and fail.
  EXPECT_EQ(doc.root().at("diskSpaceDependencies.spaceRequiredInMb").int64().value_or(0), 2048 + 20)
      << job("r1").Results.value_or("");
}

// Computing the id afresh must give the same 32 characters as the accessor, since depot paths and
// job results are both built from it.
TEST(ComponentPackagesBundle, IdIsTheDigestPrefix) {
  EXPECT_EQ(workflows::computeComponentPackagesBundleID().size(), 32u);
  EXPECT_EQ(workflows::computeComponentPackagesBundleID(), workflows::componentPackagesBundleID());
}

}  // namespace
}  // namespace fm::api
