// The update job with no double: the built ostrel-server process, the built solver on its port, the
// built controller tool against the simulated controller. A bundle is laid in the depot and
// recorded through the internal API as the bundle manager does; the server is onboarded, updated
// and read back through the HTTPS API with curl.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "redfish_sim/simulator.hpp"
#include "support/process.hpp"

namespace fm {
namespace {

#if defined(OSTREL_SERVER_BIN) && defined(MORVAREST_BIN)

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr const char* kWrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr const char* kMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
constexpr int kSolverPort = 5030;  // where the server looks for its solver
constexpr const char* kBundleID = "e2e-bundle";
constexpr const char* kComponent = "nic_22.40.zip";
constexpr const char* kServerID =
    "CR440-SIM-01+QSIM0000001";  // the simulated system's product and serial

// Each tool run sees only the simulator's CA, as in the road test.
constexpr const char* kToolWrapper = R"SH(#!/bin/sh
if [ "$1" = logconfig ]; then echo "logging left as built"; exit 0; fi
exec /usr/bin/unshare -m sh -c 'mount --bind "$1" /etc/ssl/certs && export HOME="$2" && shift 2 && exec "$@"' sh "@CERTS@" "@HOME@" "@TOOL@" "$@"
)SH";

const fs::path kSignedData =
    fs::path(OSTREL_SOURCE_DIR) / ".." / "common" / "signature" / "tests" / "data";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool portTaken(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return taken;
}

// A program with its output on a pipe, read line by line; killed if the test ends first.
class Program {
 public:
  Program(const std::string& program, const std::vector<std::string>& env) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipeFds[1], 1);
      ::dup2(pipeFds[1], 2);
      ::close(pipeFds[0]);
      for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    out_ = ::fdopen(pipeFds[0], "r");
  }
  ~Program() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (drainer_.joinable()) drainer_.join();
    if (out_ != nullptr) std::fclose(out_);
  }
  bool waitFor(const std::string& text) {
    char* line = nullptr;
    size_t size = 0;
    bool found = false;
    while (!found && ::getline(&line, &size, out_) > 0) {
      seen_ += line;
      found = std::string(line).find(text) != std::string::npos;
    }
    std::free(line);
    return found;
  }
  // Keeps reading the output so that a full pipe never blocks the program's logging.
  void drain() {
    drainer_ = std::thread([this] { waitFor("\x01never"); });
  }
  int stop(int signal) {
    ::kill(pid_, signal);
    if (drainer_.joinable()) {
      drainer_.join();
    } else {
      waitFor("\x01never");
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  FILE* out_ = nullptr;
  std::string seen_;
  std::thread drainer_;
};

std::string textAt(const std::string& body, std::initializer_list<const char*> path) {
  auto doc = common::json::Document::parse(body);
  if (!doc.ok()) return "";
  common::json::View at = doc->root();
  for (const char* key : path) at = at.member(key);
  return std::string(at.string().value_or(""));
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path solverBin = fs::path(OSTREL_SERVER_BIN).parent_path() / "zoltra-ormund";
    if (!fs::exists(solverBin)) GTEST_SKIP() << "zoltra-ormund is not built";
    if (!fs::exists(kWrapper)) GTEST_SKIP() << "libpam-wrapper is not installed";
    auto probe = testing::runProcess({"/usr/bin/unshare", "-m", "true"});
    if (probe.exitCode != 0) GTEST_SKIP() << "no private mount namespace here";
    // Every case needs the solver's fixed port: the cases of parallel test runs take turns.
    lockFd_ = ::open("/tmp/ostrel-end-to-end-solver-port.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lockFd_ >= 0) ::flock(lockFd_, LOCK_EX);
    if (portTaken(kSolverPort))
      GTEST_SKIP() << "the solver port " << kSolverPort << " is in use by another process";

    redfish_sim::Options options;
    options.generation = 6;
    options.cert_dir = root_.path() / "sim-ca";
    auto started = redfish_sim::Simulator::start(options);
    ASSERT_TRUE(started.ok()) << started.error().text();
    sim_ = std::move(started).value();
    // Resources the onboarding reads that the mock-up set leaves out.
    ASSERT_TRUE(
        sim_->putResource(
                "/redfish/v1/Managers/1/NetworkProtocol/",
                R"({"Id":"NetworkProtocol","HostName":"host-sim","FQDN":"host-sim.example"})")
            .ok());
    ASSERT_TRUE(
        sim_->putResource("/redfish/v1/Managers/1/VirtualMedia/2/",
                          R"({"Id":"2","Image":"","Inserted":false,"MediaTypes":["CD","DVD"]})")
            .ok());
    // The compliance check needs the processor maker, which the mock-up's system leaves out.
    std::string system = sim_->resource("/redfish/v1/Systems/1/", true).value_or("");
    ASSERT_NE(system.rfind('}'), std::string::npos);
    system.insert(system.rfind('}'),
                  R"(,"ProcessorSummary":{"Count":2,"Model":"Intel(R) Xeon(R) Gold 6430"})");
    ASSERT_TRUE(sim_->putResource("/redfish/v1/Systems/1/", system).ok());
    ASSERT_TRUE(sim_->putResource("/redfish/v1/providers/",
                                  R"({"Members":[{"@odata.id":"/redfish/v1/providers/1/"}]})")
                    .ok());
    ASSERT_TRUE(sim_->putResource("/redfish/v1/providers/1/", R"({"Id":"1"})").ok());

    // The server finds its controller tool beside itself: a private folder with the program linked
    // in.
    fs::create_directories(bin_ / "rest" / "morvarest");
    std::error_code linkError;
    fs::create_hard_link(OSTREL_SERVER_BIN, bin_ / "ostrel-server", linkError);
    if (linkError) fs::copy_file(OSTREL_SERVER_BIN, bin_ / "ostrel-server");
    const fs::path certs = root_.path() / "certs";
    fs::create_directories(certs);
    fs::create_directories(root_.path() / "tool-home");
    fs::copy_file(sim_->caCertificatePath(), certs / "ca-certificates.crt");
    const fs::path tool = bin_ / "rest" / "morvarest" / "morvarest";
    testing::writeFile(tool, replaced(replaced(replaced(kToolWrapper, "@CERTS@", certs.string()),
                                               "@HOME@", (root_.path() / "tool-home").string()),
                                      "@TOOL@", MORVAREST_BIN));
    fs::permissions(tool, fs::perms::owner_all);

    solver_ = std::make_unique<Program>(
        solverBin.string(), std::vector<std::string>{"ZOLTRA_PORT=" + std::to_string(kSolverPort),
                                                     "ZOLTRA_BIND_ADDRESS=127.0.0.1"});
    ASSERT_TRUE(solver_->waitFor("Server starting")) << solver_->seen();
    solver_->drain();

    fs::create_directories(home_ / "config");
    signer_.exportPublicKey(root_.path() / "system.asc");
    // Only the bundle manager's health answer is needed at start-up; its records come in below.
    health_.router().get("/healthz", [](auto&, auto& response) { response.status = 204; });
    ASSERT_TRUE(health_.start().ok());
    testing::makeTar(home_ / "config" / "system.tar",
                     {{"system.yaml", "baseline:\n  service_url: " + health_.baseUrl() + "/\n"}});
    signer_.signDetached(home_ / "config" / "system.tar", home_ / "config" / "system.tar.sig");
    fs::create_directories(pam_);
    testing::writeFile(pam_ / "passdb", "root:rootpw:ostrel\n");
    testing::writeFile(pam_ / "ostrel", std::string("auth required ") + kMatrix +
                                            " passdb=" + (pam_ / "passdb").string() +
                                            "\naccount required " + kMatrix +
                                            " passdb=" + (pam_ / "passdb").string() + "\n");
    // The job checks component signatures against the keys in the data folder.
    fs::create_directories(root_.path() / "data" / "OSTREL" / "20_1_0");
    fs::copy(kSignedData / "keys", root_.path() / "data" / "OSTREL" / "20_1_0" / "keys",
             fs::copy_options::recursive);
    server_ = std::make_unique<Program>((bin_ / "ostrel-server").string(), env());
    ASSERT_TRUE(server_->waitFor("Server is running")) << server_->seen();
    server_->drain();
    token_ = textAt(
        call({"-X", "POST", "-u", "root:rootpw", base_ + "/brantis/v1beta1/auth/login"}).body,
        {"access_token"});
    ASSERT_FALSE(token_.empty());
  }

  void TearDown() override {
    if (server_) {
      EXPECT_EQ(server_->stop(SIGTERM), 0) << server_->seen();
    }
    if (solver_) solver_->stop(SIGTERM);
    if (sim_) sim_->stop();
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  int lockFd_ = -1;

  std::vector<std::string> env() const {
    std::string asan = std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
    return {"OSTREL_HOME=" + home_.string(),
            "PROGRAMDATA=" + (root_.path() / "data").string(),
            "OSTREL_KEY_DIR=" + (root_.path() / "keys").string(),
            "OSTREL_TRUST_STORE=off",
            "OSTREL_SYSTEM_KEY_FILE=" + (root_.path() / "system.asc").string(),
            "SERVER_ADDRESS=127.0.0.1:" + std::to_string(port_),
            "LOG_LEVEL=debug",
            std::string("LD_PRELOAD=") + kWrapper,
            "PAM_WRAPPER=1",
            "PAM_WRAPPER_SERVICE_DIR=" + pam_.string(),
            "PAM_WRAPPER_DISABLE_DEEPBIND=1",
            "UID_WRAPPER_DISABLE_DEEPBIND=1",
            "ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"};
  }

  struct Answer {
    std::string headers;
    std::string body;
  };
  Answer call(std::vector<std::string> args) const {
    std::vector<std::string> argv = {"curl", "-sS",      "-D",
                                     "-",    "--cacert", (home_ / "data" / "ca.crt").string()};
    if (!token_.empty()) argv.insert(argv.end(), {"-H", "Authorization: Bearer " + token_});
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ProcessResult run = testing::runProcess(argv);
    size_t split = run.output.find("\r\n\r\n");
    if (split == std::string::npos) return {run.output, ""};
    return {run.output.substr(0, split), run.output.substr(split + 4)};
  }
  Answer get(const std::string& path) const { return call({base_ + path}); }
  Answer send(const std::string& method, const std::string& path, const std::string& body) const {
    return call({"-X", method, "-H", "Content-Type: application/json", "-d", body, base_ + path});
  }

  // Polls a job through the API until it leaves PENDING/RUNNING; a bounded number of polls.
  void startUpdate(std::string& jobID);
  std::string finalJob(const std::string& id) {
    std::string body;
    for (int poll = 0; poll < 900; ++poll) {
      body = get("/brantis/v1/jobs/" + id).body;
      const std::string state = textAt(body, {"state"});
      if (!state.empty() && state != "PENDING" && state != "RUNNING") return body;
      // real clock: the job runs in another process; a short pause between polls.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ADD_FAILURE() << "job " << id << " did not end: " << body;
    return body;
  }

  // The id of the newest job of that name, once it exists; a bounded number of polls.
  std::string jobNamed(const std::string& name) {
    for (int poll = 0; poll < 100; ++poll) {
      auto list = common::json::Document::parse(get("/brantis/v1/jobs").body);
      if (list.ok()) {
        common::json::View items = list->root().member("items");
        for (size_t i = 0; i < items.size(); ++i) {
          if (items.element(i).member("name").string().value_or("") == name) {
            return std::string(items.element(i).member("id").string().value_or(""));
          }
        }
      }
      // real clock: the job is created in another process; a short pause between polls.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
  }

  fs::path depot() const { return root_.path() / "data" / "OSTREL" / "depot"; }
  // One network adapter component newer than the simulated controller's.
  std::string catalogue() const {
    return fmt::format(
        R"({{"SchemaVersion":"2.0","Manifests":[{{"BundleId":"{0}","CompLocation":"","ComponentDownloadServer":"",)"
        R"("AuthenticationMethod":"","AuthenticationDetails":{{"UserName":"","Password":""}},"Prerequisites":[],)"
        R"("Manifest":[{{"BundleIndex":0,"Category":"Firmware - Network","DeviceClass":"Network Adapter",)"
        R"("Devices":{{"Device":[{{"DeviceName":"Network Adapter Firmware","FirmwareImages":[{{"DirectFlashOk":true,)"
        R"("FileName":"{1}"}}],"Target":"{2}","Version":"22.40.1000"}}]}},"Files":[{{"ComponentSizeInKB":1,"Name":"{1}",)"
        R"("SHA256Sum":"","TargetGUIDs":["{2}"],"Version":"22.40.1000","CompsigList":["nic_22.40.compsig"]}}],)"
        R"("Name":"Network Adapter Firmware","PerDeviceInstallTimeSeconds":120,"RebootRequired":"no","Type":"Firmware",)"
        R"("UpdatableBy":["Bmc"]}}]}}]}})",
        kBundleID, kComponent, "a1d4e2f0-0000-4000-8000-000000000001");
  }

  testing::TempFolder root_;
  fs::path bin_ = root_.path() / "bin";
  fs::path home_ = root_.path() / "home";
  fs::path pam_ = root_.path() / "pam";
  testing::SigningKey signer_;
  common::http::Server health_{common::http::ServerOptions{}};
  int port_ = freePort();
  std::string base_ = "https://localhost:" + std::to_string(port_);
  std::string token_;
  std::unique_ptr<redfish_sim::Simulator> sim_;
  std::unique_ptr<Program> solver_;
  std::unique_ptr<Program> server_;
};

// Onboards the simulated server, lays and records the bundle and starts its update; all through the
// API.
void EndToEndTest::startUpdate(std::string& jobID) {
  const std::string address = sim_->url().substr(std::string("https://").size());
  Answer onboard = send(
      "POST", "/brantis/v1/servers",
      fmt::format(R"({{"morva":[{{"ip":"{}","username":"admin","password":"admin-password"}}]}})",
                  address));
  ASSERT_THAT(onboard.headers, HasSubstr("HTTP/1.1 202")) << onboard.headers << onboard.body;
  ASSERT_EQ(textAt(finalJob(textAt(onboard.body, {"jobId"})), {"state"}), "COMPLETE");
  EXPECT_EQ(sim_->liveSessionCount(), 0u) << "onboarding left a session open";

  const std::string bundleID = kBundleID;
  const fs::path bundleDir = depot() / "volume" / "pub" / "computeUpdate" / bundleID;
  fs::create_directories(bundleDir / "manifest");
  fs::create_directories(bundleDir / "packages");
  testing::writeFile(bundleDir / "manifest" / "pkg_details.json", catalogue());
  for (const char* name : {kComponent}) {
    fs::copy_file(kSignedData / "dual.zip", bundleDir / "packages" / name);
    fs::copy_file(kSignedData / "dual.compsig",
                  bundleDir / "packages" / (fs::path(name).stem().string() + ".compsig"));
  }
  Answer recorded = send(
      "POST", "/internal/v1/firmware-bundles",
      fmt::format(
          R"({{"ID":"{0}","Type":"brantis/firmware-bundle","Name":"e2e","ResourceURI":"/brantis/v1/firmware-bundles/{0}",)"
          R"("DisplayName":"End-to-end bundle","ReleaseVersion":"2026.12","BundleType":"Base","State":"Available",)"
          R"("CreatedAt":"2026-12-01T00:00:00Z","UpdatedAt":"2026-12-01T00:00:00Z"}})",
          bundleID));
  ASSERT_THAT(recorded.headers, HasSubstr("HTTP/1.1 201")) << recorded.headers << recorded.body;

  Answer started = send(
      "POST", "/brantis/v1/jobs",
      fmt::format(
          R"({{"jobTemplate":"fd54a96c-cabc-42e3-aee3-374a2d009dba","resourceType":"brantis/server","resourceId":"{}",)"
          R"("jobParams":{{"bundle_id":"{}"}}}})",
          kServerID, bundleID));
  ASSERT_THAT(started.headers, HasSubstr("HTTP/1.1 20")) << started.headers << started.body;
  jobID = textAt(started.body, {"id"});
  ASSERT_FALSE(jobID.empty()) << started.body;
}

TEST_F(EndToEndTest, NormalUpdate) {
  const std::string serverID = kServerID;
  std::string jobID;
  ASSERT_NO_FATAL_FAILURE(startUpdate(jobID));
  const std::string job = finalJob(jobID);
  EXPECT_EQ(textAt(job, {"state"}), "COMPLETE") << job;
  EXPECT_EQ(textAt(job, {"resultCode"}), "SUCCESS") << job;
  EXPECT_THAT(job, HasSubstr(R"("message":"Firmware update started")"));
  EXPECT_THAT(job, HasSubstr(R"("message":"All 1 firmware update tasks completed successfully")"));

  // The component reached the controller; the report and the bundle are on the server.
  ASSERT_EQ(sim_->components().size(), 1u);
  EXPECT_EQ(sim_->components()[0].filename, kComponent);
  const std::string server = get("/brantis/v1/servers/" + serverID).body;
  EXPECT_EQ(textAt(server, {"lastFirmwareUpdate", "status"}), "OK") << server;
  EXPECT_EQ(textAt(server, {"lastFirmwareUpdate", "attemptedBaselineUri"}),
            std::string("/brantis/v1/firmware-bundles/") + kBundleID);
  EXPECT_THAT(
      server,
      HasSubstr(fmt::format(
          R"("firmwareInventoryUpdates":[{{"fileName":"{}","name":"Dual Port 25Gb Network Adapter","status":"OK","version":"22.40.1000"}}])",
          kComponent)));
  EXPECT_EQ(textAt(server, {"firmwareBundleUri"}),
            std::string("/brantis/v1/firmware-bundles/") + kBundleID);

  const std::string activities = get("/brantis/v1/activities").body;
  const size_t startedAt = activities.find(R"("message":"Firmware update started")");
  const size_t succeededAt = activities.find(R"("message":"Firmware update successful")");
  EXPECT_NE(startedAt, std::string::npos) << activities;
  EXPECT_NE(succeededAt, std::string::npos) << activities;
  EXPECT_LT(succeededAt, startedAt);  // newest first
  EXPECT_THAT(activities, ::testing::Not(HasSubstr("Firmware update failed")));

  // The update hands over to a compliance job for the server. That check needs the bundle metadata
  // the bundle generator writes, which this hand-laid bundle lacks, so only its start is checked;
  // the test waits for its end so that the server stops clean.
  const std::string complianceID = jobNamed("ServerCompliance.New");
  ASSERT_FALSE(complianceID.empty()) << get("/brantis/v1/jobs").body;
  const std::string compliance = finalJob(complianceID);
  EXPECT_EQ(textAt(compliance, {"resource", "id"}), serverID) << compliance;
  // The update logs out before it hands over; the compliance job logs out on every way out.
  EXPECT_EQ(sim_->liveSessionCount(), 0u) << "a controller session was left open";
}

TEST_F(EndToEndTest, FailedComponentFailsTheJobNamingIt) {
  sim_->failComponentTasks(kComponent);
  std::string jobID;
  ASSERT_NO_FATAL_FAILURE(startUpdate(jobID));
  const std::string job = finalJob(jobID);
  EXPECT_EQ(textAt(job, {"state"}), "ERROR") << job;
  EXPECT_THAT(job, HasSubstr(std::string("Firmware update failed for components: ") + kComponent));
  const std::string server = get(std::string("/brantis/v1/servers/") + kServerID).body;
  EXPECT_EQ(textAt(server, {"lastFirmwareUpdate", "status"}), "FAILED") << server;
  EXPECT_THAT(
      get("/brantis/v1/activities").body,
      HasSubstr(std::string(R"(Firmware update failed\n\nNote: Failed to update component(s): )") +
                kComponent));
  const std::string jobs = get("/brantis/v1/jobs").body;
  EXPECT_THAT(jobs,
              ::testing::Not(HasSubstr("ServerCompliance.New")));  // no hand-over after a failure
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

#else

TEST(EndToEndTest, NormalUpdate) { GTEST_SKIP() << "ostrel-server or morvarest is not built"; }

#endif

}  // namespace
}  // namespace fm
