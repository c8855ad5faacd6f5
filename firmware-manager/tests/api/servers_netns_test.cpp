// Discovery, onboarding, credential changes and deletion end to end in a private network
// namespace, where simulated controllers listen on 127.0.0.2-6:443 as real ones do on their own
// addresses: the real discovery tool probes them and the real controller tool logs in to them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "api/api_fixture.hpp"
#include "app/server/logger/logger.hpp"
#include "common/child_process.hpp"
#include "common/test_certs.hpp"
#include "common/text.hpp"
#include "redfish_sim/simulator.hpp"

namespace fm::api {
namespace {

using testing::Answer;
using testing::APITest;

constexpr const char* kInside = "OSTREL_NETNS_INSIDE";

common::process::Outcome
runOrFail(const std::string& program, std::vector<std::string> args,
          std::optional<std::vector<std::string>> environment = std::nullopt) {
  common::process::Command command{
      .program = program, .args = std::move(args), .environment = std::move(environment)};
  command.timeout = std::chrono::minutes(10);
  auto outcome = common::process::run(command);
  if (outcome.ok()) return *outcome;
  common::process::Outcome failed;
  failed.output = outcome.error().text();
  return failed;
}

// Runs the inner test of this program inside `unshare -rnm`, or says visibly why it cannot.
TEST(NetworkNamespace, DiscoveryToDeletionEndToEnd) {
  if (std::getenv(kInside) != nullptr) GTEST_SKIP() << "already inside the namespace";
#if !defined(MORVAREST_BIN) || !defined(TRAWLEN_BIN)
  GTEST_SKIP() << "the controller tool or the discovery tool is not part of this build";
#else
  auto probe = runOrFail("/usr/bin/unshare", {"-rnm", "/bin/true"});
  if (probe.exitStatus != 0) {
    GTEST_SKIP() << "unshare -rnm is not available here, end-to-end test not run: " << probe.output;
  }
  std::error_code error;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  ASSERT_FALSE(error) << error.message();
  auto inner = runOrFail("/usr/bin/unshare", {"-rnm", self, "--gtest_filter=InsideNamespace.*"},
                         common::process::environmentWith({std::string(kInside) + "=1"}));
  EXPECT_EQ(inner.exitStatus, 0) << inner.output;
  EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
#endif
}

#if defined(MORVAREST_BIN) && defined(TRAWLEN_BIN)

class InsideNamespace : public APITest {
 protected:
  void SetUp() override {
    if (std::getenv(kInside) == nullptr)
      GTEST_SKIP() << "runs only inside the private network namespace";
    ASSERT_EQ(runOrFail("/usr/sbin/ip", {"link", "set", "lo", "up"}).exitStatus, 0);
    // A second local address, not on loopback, for a caller the internal API must refuse.
    ASSERT_EQ(runOrFail("/usr/sbin/ip", {"addr", "add", "192.0.2.10/32", "dev", "lo"}).exitStatus,
              0);
    listenAddress_ = "0.0.0.0";
    APITest::SetUp();

    // The controller tool trusts the system's certificate folder: here it holds the simulators' CA.
    const auto certs = dir_.path() / "certs";
    std::filesystem::create_directories(dir_.path() / "home");
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    for (int last : {2, 3, 5, 6}) startController(last, dir_.path() / "sim-ca");
    auto trust = common::writeTrustFolder(certs, sims_[2]->caCertificatePath(),
                                          common::SystemRoots::kLeftOut);
    ASSERT_TRUE(trust.ok()) << trust.error().text();
    ASSERT_EQ(runOrFail("/bin/mount", {"--bind", certs.string(), "/etc/ssl/certs"}).exitStatus, 0);

    // 127.0.0.3 is managed by the cloud service; 127.0.0.5 reports a serial number with a "/".
    auto root = fetch("https://127.0.0.3/redfish/v1/");
    ASSERT_TRUE(root.ok());
    auto doc = common::json::Document::parse(*root);
    ASSERT_TRUE(doc.ok());
    auto& manager = doc->value()["Oem"]["Qvx"]["Manager"][0];
    doc->set(manager, "ExternalManager", doc->make(std::string("QVX Brantis")));
    ASSERT_TRUE(sims_[3]->putResource("/redfish/v1/", common::json::encode(doc->root())).ok());
    ASSERT_TRUE(
        sims_[5]->patchResource("/redfish/v1/Systems/1/", R"({"SerialNumber":"AB/12"})").ok());

    const auto tool = dir_.path() / "install" / "rest" / "morvarest" / "morvarest";
    std::filesystem::create_directories(tool.parent_path());
    {
      std::ofstream out(tool);
      out << "#!/bin/sh\nif [ \"$1\" = logconfig ]; then echo \"logging left as built\"; exit 0; fi\nexec " MORVAREST_BIN
             " \"$@\"\n";
    }
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    config::LogConfig log;
    log.Dir = (dir_.path() / "logs").string();
    ASSERT_TRUE(logger::Init(log).ok());
    morvaadapter::Environment env;
    env.settings.LogDir = log.Dir;
    env.settings.CLIVersion = "v2";
    env.settings.Runtime.installRoot = (dir_.path() / "install").string();
    services_.Adapter = env;
    workflows::discoveryToolPath() = TRAWLEN_BIN;
  }

  void TearDown() override {
    if (std::getenv(kInside) == nullptr) return;
    APITest::TearDown();
    for (auto& [last, sim] : sims_) sim->stop();
    logger::Shutdown();
  }

  void startController(int last, const std::filesystem::path& ca) {
    redfish_sim::Options options;
    options.address = "127.0.0." + std::to_string(last);
    options.port = 443;
    options.generation = 6;
    options.cert_dir = ca;
    auto started = redfish_sim::Simulator::start(options);
    ASSERT_TRUE(started.ok()) << started.error().text();
    sims_[last] = std::move(started).value();
  }

  common::Result<std::string> fetch(const std::string& url) {
    common::http::ClientOptions options;
    options.insecureSkipVerify = true;
    auto response = common::http::Client(options).get(url);
    if (!response.ok()) return response.error();
    return response->body;
  }

  Answer fromAddress(const std::string& host, const std::string& path,
                     const common::http::Headers& headers = {}) {
    common::http::ClientOptions options;
    options.insecureSkipVerify = true;
    common::http::ClientRequest request;
    request.method = "GET";
    request.headers = headers;
    request.url = "https://" + host + ":" + std::to_string(server_->port()) + path;
    auto response = common::http::Client(options).send(request);
    Answer answer;
    EXPECT_TRUE(response.ok()) << response.error().text();
    if (!response.ok()) return answer;
    answer.status = response->status;
    answer.body = response->body;
    return answer;
  }

  std::map<int, std::unique_ptr<redfish_sim::Simulator>> sims_;
};

TEST_F(InsideNamespace, DiscoveryOnboardingCredentialsAndDeletion) {
  // Discovery over five addresses; nothing listens on 127.0.0.4.
  addJob("discover", "PENDING", "ServerDiscovery.New");
  ASSERT_TRUE(workflows::executeDiscoverJob(
                  services_, common::Context(), "discover",
                  R"({"ips":["127.0.0.2","127.0.0.3","127.0.0.4","127.0.0.5","127.0.0.6"]})")
                  .ok());
  EXPECT_EQ(job("discover").Status, "Discovered 3 of 5 servers");
  Answer listing = call("GET", "/brantis/v1/discovered-servers");
  ASSERT_EQ(listing.status, 200) << listing.body;
  std::map<std::string, std::pair<std::string, std::string>> found;  // ip -> error, fingerprint
  for (size_t i = 0; i < listing.doc.root().member("items").size(); ++i) {
    auto item = listing.doc.root().member("items").element(i);
    found[std::string(item.member("ip").string().value_or(""))] = {
        std::string(item.member("error").string().value_or("")),
        std::string(item.member("certificateFingerprint").string().value_or(""))};
  }
  EXPECT_EQ(found["127.0.0.2"].first, "");
  EXPECT_EQ(found["127.0.0.3"].first, "Server is already onboarded to Brantis.");
  EXPECT_EQ(found["127.0.0.4"].first, "Server is unreachable.");
  EXPECT_EQ(found["127.0.0.5"].first, "");
  EXPECT_FALSE(found["127.0.0.2"].second.empty());

  // 127.0.0.6 changes its certificate after it was discovered.
  sims_[6]->stop();
  sims_.erase(6);
  startController(6, dir_.path() / "other-ca");

  auto entry = [&](const std::string& ip, const std::string& password = "admin-password") {
    return R"({"host":")" + ip + R"(","username":"admin","password":")" + password +
           R"(","certificateFingerprint":")" + (found[ip].second.empty() ? "x" : found[ip].second) +
           "\"}";
  };
  Answer onboard = call("POST", "/brantis/v1/discovered-servers/actions/onboard",
                        "{\"morva\":[" + entry("127.0.0.2") + "," + entry("127.0.0.3") + "," +
                            entry("127.0.0.5") + "," + entry("127.0.0.6") + "]}");
  ASSERT_EQ(onboard.status, 202) << onboard.body;
  workflows::waitForBackgroundWork();
  database::Job parent = job(onboard.text("jobId"));
  EXPECT_EQ(parent.State, "COMPLETE");
  EXPECT_EQ(parent.ResultCode, "ERROR");
  auto results = common::json::Document::parse(parent.Results.value_or("{}"));
  EXPECT_EQ(results->root().member("onboarded").int64(), 1) << *parent.Results;
  std::map<std::string, std::string> childStatus;
  auto children = jobs_->FindChildJobs({}, parent.ID);
  ASSERT_TRUE(children.ok());
  for (const auto& child : *children) {
    auto params = common::json::Document::parse(*child.JobParams);
    childStatus[std::string(params->root().member("morvaIp").string().value_or(""))] =
        child.Status.value_or("");
  }
  EXPECT_EQ(childStatus["127.0.0.2"], "Server onboarded successfully");
  EXPECT_TRUE(childStatus["127.0.0.5"].starts_with("Invalid server hardware serial number [AB/12]"))
      << childStatus["127.0.0.5"];
  EXPECT_EQ(childStatus["127.0.0.6"], "Onboarding failed: Certificate fingerprint mismatch");
  EXPECT_FALSE(
      childStatus.contains("127.0.0.3"));  // refused before any child: no fingerprint on record

  auto onboarded = servers_->FindByMorvaIP({}, "127.0.0.2");
  ASSERT_TRUE(onboarded.ok());
  const std::string id = onboarded->ID;
  EXPECT_FALSE(firmware_->ListByServerID({}, id)->empty());
  auto keys = activityKeys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), "server.add.success"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "server.add.fingerprint_mismatch"), keys.end());

  // New credentials are checked on the controller first.
  const std::string merge = "application/merge-patch+json";
  auto patch = [&](const std::string& password) {
    return call("PATCH", "/brantis/v1/servers/" + id,
                R"({"hardware":{"bmc":{"userDefined":{"password":")" + password + "\"}}}}",
                {{"Content-Type", merge}});
  };
  EXPECT_EQ(patch("wrong").status, 400);
  EXPECT_EQ(patch("admin-password").status, 200);
  ASSERT_TRUE(
      servers_->Update({}, id, {{"morva_certificate_fingerprint", std::string(64, 'a')}}).ok());
  EXPECT_EQ(patch("admin-password").status, 422);

  // The internal API serves this host's loopback callers with the service credential only.
  const auto credential = fm::testing::serviceCredentialHeaders();
  EXPECT_EQ(fromAddress("127.0.0.1", "/internal/v1/firmware-bundles/count", credential).status,
            200);
  EXPECT_EQ(fromAddress("127.0.0.1", "/internal/v1/firmware-bundles/count").status, 401);
  Answer refused = fromAddress("192.0.2.10", "/internal/v1/firmware-bundles/count", credential);
  EXPECT_EQ(refused.status, 403);
  EXPECT_TRUE(refused.body.starts_with("QVX-PELLIRA-BRANTIS-0401001")) << refused.body;

  // Bulk deletion archives the deleted server's log folder.
  Answer bulk = call("POST", "/brantis/v1/servers/bulk-delete", "{\"serverIds\":[\"" + id + "\"]}");
  ASSERT_EQ(bulk.status, 202);
  workflows::waitForBackgroundWork();
  EXPECT_EQ(job(bulk.text("jobId")).Status, "Delete completed. 1 succeeded, 0 failed");
  bool archived = false;
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir_.path() / "logs")) {
    const std::string name = file.path().filename().string();
    if (name.starts_with(id + "_") && name.ends_with(".zip")) archived = true;
  }
  EXPECT_TRUE(archived);
}

#endif

}  // namespace
}  // namespace fm::api
