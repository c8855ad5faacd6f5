// The update job with no double: the built ostrel-server process, the built bundle manager with the
// built metadata generator, the built solver on its port, the built controller tool against the
// simulated controller. A bundle made of its XML catalogues and a signed component is uploaded
// through the HTTPS API and onboarded by the bundle manager; the server is onboarded, updated and
// read back through the HTTPS API with curl.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "common/service_credential.hpp"
#include "common/test_process.hpp"
#include "redfish_sim/simulator.hpp"
#include "support/confined_tool.hpp"
#include "support/process.hpp"
#include "support/scripted_peer.hpp"
#include "support/server_env.hpp"

namespace fm {
namespace {

#if defined(OSTREL_SERVER_BIN) && defined(MORVAREST_BIN)

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr int kSolverPort = 5030;                   // where the server looks for its solver
constexpr const char* kBundleID = "2026.12.01.00";  // from the bundle XML's file name
constexpr const char* kComponent = "nic_22.40.zip";
constexpr const char* kNicTarget =
    "a1d4e2f0-0000-4000-8000-000000000001";  // the simulated network adapter's device
constexpr const char* kServerID =
    "CR440-SIM-01+QSIM0000001";  // the simulated system's product and serial

const fs::path kSignedData =
    fs::path(OSTREL_SOURCE_DIR) / ".." / "common" / "signature" / "tests" / "data";

// The bundle as its maker ships it: the XML catalogues the metadata generator weaves into the
// bundle's metadata.json, and one signed network adapter component newer than the simulated one.
constexpr const char* kBundleXML = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<bundle id="E2E">
  <id product="E2E-SP" version="2026.12.01.00"/>
  <name><name_xlate lang="en">Kyr12 End-to-end Service Pack</name_xlate></name>
  <prerequisites><supported_operating_systems>
    <supported_operating_system id="101" name="Nimbus Linux 9" major="9" minor="2" platform="x64" sr=""/>
  </supported_operating_systems></prerequisites>
  <products><product rom="R31"/></products>
  <version revision="A" value="2026.12.01" type_of_change="1"/>
  <release_date year="2026" month="12" day="01" hour="00" minute="00" second="00"/>
  <contents><package>nic_22.40.zip</package></contents>
</bundle>
)XML";

constexpr const char* kMetaXML = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<manifest>
  <meta lang="en">
    <product id="NIC2240">
      <product_version>
        <id product="NIC2240" version="22.40.1000"/>
        <filename>nic_22.40.zip</filename>
        <name><name_xlate lang="en">Network Adapter Firmware</name_xlate></name>
        <category><category_xlate lang="en">Firmware - Network</category_xlate></category>
        <version revision="A" value="22.40.1000" type_of_change="2"/>
        <files><file size="1"><name>nic_22.40.zip</name></file></files>
        <installation><install>
          <per_device_install_time_seconds>120</per_device_install_time_seconds>
          <reboot_required value="no"/>
        </install></installation>
        <payload>
          <DeviceClass>Network Adapter</DeviceClass>
          <UpdatableBy>Bmc</UpdatableBy>
          <Type>Firmware</Type>
          <Devices><Device>
            <Target>a1d4e2f0-0000-4000-8000-000000000001</Target>
            <DeviceName>Network Adapter Firmware</DeviceName><Version>22.40.1000</Version>
            <FirmwareImages><DirectFlashOk>true</DirectFlashOk><FileName>nic_22.40.zip</FileName></FirmwareImages>
          </Device></Devices>
        </payload>
        <sw_keys><sw_keys_and><sw_key name="nic"><sw_key_expectedpath>firmware:nic</sw_key_expectedpath></sw_key></sw_keys_and></sw_keys>
      </product_version>
    </product>
  </meta>
</manifest>
)XML";

constexpr const char* kDependencyXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<masterdependency>\n</masterdependency>\n";

// A ZIP archive of the (name, bytes) entries, as a user uploads a bundle.
void writeZip(const fs::path& zip,
              const std::vector<std::pair<std::string, std::string>>& entries) {
  archive* out = archive_write_new();
  archive_write_set_format_zip(out);
  ASSERT_EQ(archive_write_open_filename(out, zip.c_str()), ARCHIVE_OK);
  for (const auto& [name, bytes] : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
    archive_write_header(out, entry);
    archive_write_data(out, bytes.data(), bytes.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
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
std::string textAt(const std::string& body, std::initializer_list<const char*> path) {
  auto doc = common::json::Document::parse(body);
  if (!doc.ok()) return "";
  common::json::View at = doc->root();
  for (const char* key : path) at = at.member(key);
  return std::string(at.string().value_or(""));
}

// Wakes when the other processes leave a trace: the hub writing its database (every job state and
// status lands there) or the simulated controller storing a component. Changes queue up between
// looks, so one made while the test reads the API is not missed.
class ChangeWatch {
 public:
  ChangeWatch() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}
  ~ChangeWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // Files of `folder` whose names begin with `prefix` (all when empty).
  void watch(const fs::path& folder, std::string prefix = {}) {
    fs::create_directories(folder);
    int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    ASSERT_GE(wd, 0) << folder;
    prefixes_[wd] = std::move(prefix);
  }

  // Until a watched file changed since the last call, at most `bound` (which only keeps a stuck
  // program from hanging the test); false when none did.
  bool next(std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      if (drain()) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
  }

 private:
  // Reads every queued event; true when one names a watched file.
  bool drain() {
    bool changed = false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return changed;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len != 0 ? event->name : "";
        const std::string& prefix = prefixes_[event->wd];
        if (name.compare(0, prefix.size(), prefix) == 0) changed = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_;
  std::map<int, std::string> prefixes_;
};

// A look ends at the next change or after this long, when the hub is only waiting on its own
// timers.
constexpr std::chrono::milliseconds kLookBound{500};

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path built = fs::path(OSTREL_SERVER_BIN).parent_path();
    const fs::path solverBin = built / "zoltra-ormund";
    const fs::path bundleManagerBin = built / "baseline";
    const fs::path metagenBin = built / "tresk-metagen";
    for (const fs::path& program : {solverBin, bundleManagerBin, metagenBin}) {
      if (!fs::exists(program)) GTEST_SKIP() << program.filename() << " is not built";
    }
    if (!fs::exists(testing::kPamWrapper)) GTEST_SKIP() << "libpam-wrapper is not installed";
    if (!testing::privateMountsWork()) GTEST_SKIP() << "no private mount namespace here";
    // Every case needs the solver's fixed port: the cases of parallel test runs take turns.
    lockFd_ = ::open("/tmp/ostrel-end-to-end-solver-port.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lockFd_ >= 0) ::flock(lockFd_, LOCK_EX);
    if (portTaken(kSolverPort))
      GTEST_SKIP() << "the solver port " << kSolverPort << " is in use by another process";

    redfish_sim::Options options;
    options.generation = 6;
    options.cert_dir = root_.path() / "sim-ca";
    options.state_dir = root_.path() / "sim-state";
    ASSERT_NO_FATAL_FAILURE(changes_.watch(options.state_dir / "repository"));
    ASSERT_NO_FATAL_FAILURE(changes_.watch(options.state_dir / "staging"));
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
    testing::writeConfinedTool(bin_ / "rest" / "morvarest" / "morvarest", MORVAREST_BIN,
                               sim_->caCertificatePath(), root_.path() / "certs",
                               root_.path() / "tool-home");

    // The hub's environment with its credential, less the PAM wrapper: the solver signs nobody in.
    std::vector<std::string> solverEnv = env();
    std::erase_if(solverEnv,
                  [](const std::string& entry) { return entry.starts_with("LD_PRELOAD="); });
    solverEnv.insert(solverEnv.end(),
                     {"ZOLTRA_PORT=" + std::to_string(kSolverPort), "ZOLTRA_BIND_ADDRESS=127.0.0.1",
                      "ZOLTRA_DEPOT_FOLDERS=" + depot().string()});
    solver_ = std::make_unique<testing::ChildProgram>(solverBin.string(), solverEnv);
    ASSERT_TRUE(solver_->waitFor("Server starting")) << solver_->seen();
    solver_->drain();

    fs::create_directories(home_ / "config");
    signer_.exportPublicKey(root_.path() / "system.asc");
    testing::makeTar(
        home_ / "config" / "system.tar",
        {{"system.yaml",
          fmt::format("baseline:\n  service_url: http://127.0.0.1:{}/\n", bundleManagerPort_)}});
    signer_.signDetached(home_ / "config" / "system.tar", home_ / "config" / "system.tar.sig");
    testing::writePamService(pam_, "root:rootpw:ostrel\n");
    // The job checks component signatures against the keys in the data folder, the bundle manager
    // against those in the install folder.
    fs::create_directories(root_.path() / "data" / "OSTREL" / "20_1_0");
    fs::copy(kSignedData / "keys", root_.path() / "data" / "OSTREL" / "20_1_0" / "keys",
             fs::copy_options::recursive);
    fs::copy(kSignedData / "keys", home_ / "keys", fs::copy_options::recursive);

    // The server checks the bundle manager's health when it starts, and the bundle manager must
    // trust the CA the server makes on its first start: a first start against a stand-in makes
    // the CA, then the bundle manager starts, then the server again.
    common::http::ServerOptions standIn;
    standIn.address = "127.0.0.1";
    standIn.port = bundleManagerPort_;
    {
      common::http::Server health(standIn);
      health.router().get("/healthz", [](auto&, auto& response) { response.status = 204; });
      ASSERT_TRUE(health.start().ok());
      testing::ChildProgram first((bin_ / "ostrel-server").string(), env());
      ASSERT_TRUE(first.waitFor("Server is running")) << first.seen();
      first.drain();
      // Stopped once it serves, so that it stops as a server does.
      ASSERT_THAT(
          call({"-X", "POST", "-u", "root:rootpw", base_ + "/brantis/v1beta1/auth/login"}).headers,
          HasSubstr("HTTP/1.1 200"));
      ASSERT_EQ(first.stop(SIGTERM), 0);
      (void)health.stop(std::chrono::seconds(5));
    }
    // The hub's data folder exists once it ran: its database is watched from here on.
    ASSERT_NO_FATAL_FAILURE(changes_.watch(home_ / "data", "ostrel.db"));
    bundleManager_ = std::make_unique<testing::ChildProgram>(
        bundleManagerBin.string(), env(),
        std::vector<std::string>{
            "--port=" + std::to_string(bundleManagerPort_), "--listen-address=127.0.0.1",
            "--depot-path=" + depot().string(),
            "--callback-url=https://localhost:" + std::to_string(port_) + "/internal/v1",
            "--callback-ca-cert=" + (home_ / "data" / "ca.crt").string(),
            "--zoltra-url=http://127.0.0.1:" + std::to_string(kSolverPort),
            "--metadata-generator=" + metagenBin.string(),
            "--log-dir=" + (root_.path() / "bundle-manager-logs").string(), "--log-level=debug"});
    ASSERT_TRUE(bundleManager_->waitFor("Baseline Manager listening")) << bundleManager_->seen();
    bundleManager_->drain();
    server_ = std::make_unique<testing::ChildProgram>((bin_ / "ostrel-server").string(), env());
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
    if (bundleManager_) bundleManager_->stop(SIGTERM);
    if (solver_) solver_->stop(SIGTERM);
    if (sim_) sim_->stop();
    if (lockFd_ >= 0) ::close(lockFd_);
  }

  int lockFd_ = -1;

  // The services share one service credential, as the launcher gives them.
  std::vector<std::string> env() const {
    std::vector<std::string> out = testing::serverEnv({home_, root_.path(), pam_, port_});
    const std::string name = std::string(common::kServiceCredentialEnv) + "=";
    const bool given = std::any_of(out.begin(), out.end(), [&name](const std::string& entry) {
      return entry.starts_with(name);
    });
    if (!given) out.push_back(name + common::testing::testServiceCredentialFile());
    return out;
  }

  using Answer = testing::CurlAnswer;
  Answer call(std::vector<std::string> args) const {
    if (!token_.empty()) args.insert(args.begin(), {"-H", "Authorization: Bearer " + token_});
    return testing::curl(home_ / "data" / "ca.crt", args);
  }
  Answer get(const std::string& path) const { return call({base_ + path}); }
  Answer send(const std::string& method, const std::string& path, const std::string& body) const {
    return call({"-X", method, "-H", "Content-Type: application/json", "-d", body, base_ + path});
  }

  void startUpdate(std::string& jobID);
  // Reads a job through the API until it leaves PENDING/RUNNING, again after each change the hub
  // or the controller makes; a bounded number of looks.
  // `eachPoll` runs before every look, to act on the controller while the job runs.
  std::string finalJob(const std::string& id, const std::function<void()>& eachPoll = {}) {
    std::string body;
    for (int look = 0; look < 360; ++look) {
      if (eachPoll) eachPoll();
      body = get("/brantis/v1/jobs/" + id).body;
      const std::string state = textAt(body, {"state"});
      if (!state.empty() && state != "PENDING" && state != "RUNNING") return body;
      changes_.next(kLookBound);
    }
    ADD_FAILURE() << "job " << id << " did not end: " << body;
    return body;
  }

  // The id of the newest job of that name, once it exists; a bounded number of looks.
  std::string jobNamed(const std::string& name) {
    for (int look = 0; look < 100; ++look) {
      auto list = common::json::Document::parse(get("/brantis/v1/jobs").body);
      if (list.ok()) {
        common::json::View items = list->root().member("items");
        for (size_t i = 0; i < items.size(); ++i) {
          if (items.element(i).member("name").string().value_or("") == name) {
            return std::string(items.element(i).member("id").string().value_or(""));
          }
        }
      }
      changes_.next(kLookBound);  // a new job is a database write
    }
    return "";
  }

  fs::path depot() const { return root_.path() / "data" / "OSTREL" / "depot"; }
  testing::TempFolder root_;
  fs::path bin_ = root_.path() / "bin";
  fs::path home_ = root_.path() / "home";
  fs::path pam_ = root_.path() / "pam";
  testing::SigningKey signer_;
  int port_ = testing::unusedPort();
  int bundleManagerPort_ = testing::unusedPort();
  std::string base_ = "https://localhost:" + std::to_string(port_);
  std::string token_;
  ChangeWatch changes_;
  std::unique_ptr<redfish_sim::Simulator> sim_;
  std::unique_ptr<testing::ChildProgram> solver_;
  std::unique_ptr<testing::ChildProgram> bundleManager_;
  std::unique_ptr<testing::ChildProgram> server_;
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

  // The bundle goes up through the API; the bundle manager onboards it: signatures, metadata from
  // the XML catalogues, the solver's package details and the records of the bundle and its parts.
  const std::string bundleID = kBundleID;
  const fs::path zip = root_.path() / "E2E-SP-2026.12.01.00.zip";
  ASSERT_NO_FATAL_FAILURE(writeZip(
      zip, {{std::string("packages/bp-") + kBundleID + ".xml", kBundleXML},
            {"manifest/meta.xml", kMetaXML},
            {"packages/masterdependency.xml", kDependencyXML},
            {std::string("packages/") + kComponent, testing::readFile(kSignedData / "dual.zip")},
            {"packages/nic_22.40.compsig", testing::readFile(kSignedData / "dual.compsig")}}));
  Answer uploaded =
      call({"-X", "POST", "-F", "file=@" + zip.string(), base_ + "/brantis/v1/firmware-bundles"});
  ASSERT_THAT(uploaded.headers, HasSubstr("HTTP/1.1 202")) << uploaded.headers << uploaded.body;
  const std::string onboarded = finalJob(textAt(uploaded.body, {"jobId"}));
  ASSERT_EQ(textAt(onboarded, {"state"}), "COMPLETE") << onboarded;
  ASSERT_TRUE(fs::exists(depot() / "volume" / "pub" / "computeUpdate" / bundleID / "manifest" /
                         "metadata.json"));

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
  const std::string sessionPath = "/redfish/v1/SessionService/Sessions";
  // The signed test image holds no metadata the controller could read: tell it what the image is,
  // as the bundle's catalogue does.
  sim_->describeComponent(kComponent, {"22.40.1000", {kNicTarget}});
  std::string jobID;
  ASSERT_NO_FATAL_FAILURE(startUpdate(jobID));
  // Once the component is on the controller, mid-job: every session times out (the job must log in
  // again) and a cancel is refused as the job runs.
  size_t loginsAtExpiry = 0;
  const std::string job = finalJob(jobID, [&] {
    if (loginsAtExpiry != 0 || sim_->components().empty()) return;
    sim_->expireAllSessions();
    loginsAtExpiry = sim_->countRequests("POST", sessionPath);
    Answer cancel = send("POST", "/brantis/v1/jobs/" + jobID + "/cancel", "{}");
    EXPECT_THAT(cancel.headers, HasSubstr("HTTP/1.1 409")) << cancel.body;
    EXPECT_THAT(cancel.body, HasSubstr("Job is currently running and cannot be cancelled"));
  });
  ASSERT_NE(loginsAtExpiry, 0u) << "the component never reached the controller";
  EXPECT_GT(sim_->countRequests("POST", sessionPath), loginsAtExpiry) << "no new login";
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
  // The inventory read again after the update holds the version the controller reports once the
  // component's task completed.
  EXPECT_THAT(
      server,
      HasSubstr(
          R"({"deviceContext":"Slot=1:Port=1","name":"Dual Port 25Gb Network Adapter","version":"22.40.1000"})"));
  EXPECT_EQ(textAt(server, {"firmwareBundleUri"}),
            std::string("/brantis/v1/firmware-bundles/") + kBundleID);

  const std::string activities = get("/brantis/v1/activities").body;
  const size_t startedAt = activities.find(R"("message":"Firmware update started")");
  const size_t succeededAt = activities.find(R"("message":"Firmware update successful")");
  EXPECT_NE(startedAt, std::string::npos) << activities;
  EXPECT_NE(succeededAt, std::string::npos) << activities;
  EXPECT_LT(succeededAt, startedAt);  // newest first
  EXPECT_THAT(activities, ::testing::Not(HasSubstr("Firmware update failed")));

  // The update hands over to a compliance job for the server, which finds it compliant with the
  // bundle and leaves the report as it is.
  const std::string complianceID = jobNamed("ServerCompliance.New");
  ASSERT_FALSE(complianceID.empty()) << get("/brantis/v1/jobs").body;
  const std::string compliance = finalJob(complianceID);
  EXPECT_EQ(textAt(compliance, {"resource", "id"}), serverID) << compliance;
  EXPECT_EQ(textAt(compliance, {"state"}), "COMPLETE") << compliance;
  const std::string checked = get("/brantis/v1/servers/" + serverID).body;
  EXPECT_EQ(textAt(checked, {"lastFirmwareUpdate", "status"}), "OK") << checked;
  // The update logs out before it hands over; the compliance job logs out on every way out.
  EXPECT_EQ(sim_->liveSessionCount(), 0u) << "a controller session was left open";
}

TEST_F(EndToEndTest, FailedComponentFailsTheJobNamingIt) {
  sim_->failComponentTasks(kComponent);
  sim_->describeComponent(kComponent, {"22.40.1000", {kNicTarget}});
  std::string jobID;
  ASSERT_NO_FATAL_FAILURE(startUpdate(jobID));
  const std::string job = finalJob(jobID);
  EXPECT_EQ(textAt(job, {"state"}), "ERROR") << job;
  EXPECT_THAT(job, HasSubstr(std::string("Firmware update failed for components: ") + kComponent));
  const std::string server = get(std::string("/brantis/v1/servers/") + kServerID).body;
  EXPECT_EQ(textAt(server, {"lastFirmwareUpdate", "status"}), "FAILED") << server;
  EXPECT_EQ(textAt(sim_->resource("/redfish/v1/UpdateService/FirmwareInventory/4/").value_or(""),
                   {"Version"}),
            "22.31.1014");  // a failed task changes nothing
  EXPECT_THAT(
      get("/brantis/v1/activities").body,
      HasSubstr(std::string(R"(Firmware update failed\n\nNote: Failed to update component(s): )") +
                kComponent));
  const std::string jobs = get("/brantis/v1/jobs").body;
  EXPECT_THAT(jobs,
              ::testing::Not(HasSubstr("ServerCompliance.New")));  // no hand-over after a failure
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

// The service stops while the job runs: the job reads as aborted by the shutdown once the service
// is back, with its activity, and the controller session was logged out on the way down.
TEST_F(EndToEndTest, ShutdownMidJobAbortsTheJobAndLogsOut) {
  std::string jobID;
  ASSERT_NO_FATAL_FAILURE(startUpdate(jobID));
  bool uploaded = false;
  for (int look = 0; look < 360 && !uploaded; ++look) {
    uploaded = !sim_->components().empty();
    if (!uploaded) changes_.next(kLookBound);  // the controller stores what it receives
  }
  ASSERT_TRUE(uploaded) << "the component never reached the controller";
  ASSERT_EQ(server_->stop(SIGTERM), 0) << server_->seen();
  EXPECT_EQ(sim_->liveSessionCount(), 0u) << "a controller session was left open";

  server_ = std::make_unique<testing::ChildProgram>((bin_ / "ostrel-server").string(), env());
  ASSERT_TRUE(server_->waitFor("Server is running")) << server_->seen();
  server_->drain();
  token_.clear();
  token_ =
      textAt(call({"-X", "POST", "-u", "root:rootpw", base_ + "/brantis/v1beta1/auth/login"}).body,
             {"access_token"});
  ASSERT_FALSE(token_.empty());
  const std::string job = get("/brantis/v1/jobs/" + jobID).body;
  EXPECT_EQ(textAt(job, {"state"}), "ABORTED") << job;
  EXPECT_EQ(textAt(job, {"status"}), "Job aborted due to service shutdown") << job;
  EXPECT_THAT(get("/brantis/v1/activities").body,
              HasSubstr("Firmware update was aborted because the application was unexpectedly "
                        "terminated"));
  EXPECT_THAT(get("/brantis/v1/jobs").body, ::testing::Not(HasSubstr("ServerCompliance.New")));
}

#else

TEST(EndToEndTest, NormalUpdate) { GTEST_SKIP() << "ostrel-server or morvarest is not built"; }

#endif

}  // namespace
}  // namespace fm
