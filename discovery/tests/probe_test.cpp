#include "probe.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "redfish_sim/simulator.hpp"
#include "runner.hpp"
#include "support/fake_controller.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using trawlen::ServerInfo;
using trawlen::testing::ControllerReply;
using trawlen::testing::FakeController;

constexpr char kPrint[] = "AA:BB";

// A service root with the given manager members and extra members in root and OEM object.
std::string
root(const std::string& manager,
     const std::string& rootMembers = R"("Product":"ProLine DL360","Vendor":"QVX")",
     const std::string& oemMembers = R"(,"Moniker":{"SYSFAM":"ProLine","PRODGEN":"Morva 6"})") {
  std::string head = rootMembers.empty() ? "{" : "{" + rootMembers + ",";
  return head + R"("Oem":{"Qvx":{"Manager":[{)" + manager + "}]" + oemMembers + "}}}";
}
const std::string kManager =
    R"("ManagerType":"Morva 6","ManagerFirmwareVersion":"1.55","FQDN":"ctl.example","HostName":"ctl")";

TEST(ServiceRoot, ChecksRunInOrderWithTheirCodes) {
  struct Case {
    const char* name;
    std::string body;
    std::string code;
  } cases[] = {
      {"array body", "[]", "VQ-DIS-00002"},
      {"not JSON", "<html>busy</html>", "VQ-DIS-00002"},
      {"empty body", "", "VQ-DIS-00002"},
      {"string body", R"("root")", "VQ-DIS-00002"},
      {"trailing text", root(kManager) + " x", "VQ-DIS-00002"},
      {"nested too deep", std::string(5000, '[') + std::string(5000, ']'), "VQ-DIS-00002"},
      {"null body", "null", "VQ-DIS-00003"},
      {"no Oem", R"({"Product":"x"})", "VQ-DIS-00003"},
      {"Oem without Qvx", R"({"Oem":{"Other":{"Manager":[{}]}}})", "VQ-DIS-00003"},
      {"Qvx not an object", R"({"Oem":{"Qvx":[]}})", "VQ-DIS-00003"},
      {"Oem not an object", R"({"Oem":"Qvx"})", "VQ-DIS-00003"},
      {"no Manager", R"({"Oem":{"Qvx":{}}})", "VQ-DIS-00004"},
      {"empty Manager", R"({"Oem":{"Qvx":{"Manager":[]}}})", "VQ-DIS-00004"},
      {"Manager not an array", R"({"Oem":{"Qvx":{"Manager":{"ManagerType":"Morva 6"}}}})",
       "VQ-DIS-00004"},
      {"first manager not an object", R"({"Oem":{"Qvx":{"Manager":[1,{}]}}})", "VQ-DIS-00004"},
      {"no type anywhere", root(R"("ManagerFirmwareVersion":"1.55")", "", ""), "VQ-DIS-00009"},
      {"no version", root(R"("ManagerType":"Morva 6")"), "VQ-DIS-00009"},
      {"Languages object without Version",
       root(R"("ManagerType":"Morva 6","Languages":{"Language":"en"})"), "VQ-DIS-00009"},
      {"Languages array of text", root(R"("ManagerType":"Morva 6","Languages":["1.55"])"),
       "VQ-DIS-00009"},
      {"excluded manager but no type",
       root(R"("ManagerFirmwareVersion":"1","ExternalManager":"QVX Wendro")", "", ""),
       "VQ-DIS-00009"},
      {"blade", root(kManager + R"(,"Blade":{"Bay":3})"), "VQ-DIS-00005"},
      {"Dravik model", root(kManager, R"("Product":"Dravik 4000")"), "VQ-DIS-00005"},
      {"Ardennel inside the model", root(kManager, R"("Product":"XArdennelY")"), "VQ-DIS-00005"},
      {"keyword from the moniker", root(kManager, "", R"(,"Moniker":{"SYSFAM":"Dravik"})"),
       "VQ-DIS-00005"},
      {"generation 4", root(R"("ManagerType":"Morva 4","ManagerFirmwareVersion":"2.8")"),
       "VQ-DIS-00005"},
      {"generation 04", root(R"("ManagerType":"Morva 04","ManagerFirmwareVersion":"2.8")"),
       "VQ-DIS-00005"},
      {"unsupported model beats excluded manager",
       root(kManager + R"(,"ExternalManager":"QVX Brantis")", R"("Product":"Dravik")"),
       "VQ-DIS-00005"},
      {"cloud service", root(kManager + R"(,"ExternalManager":"QVX Pellira for Brantis")"),
       "VQ-DIS-00006"},
      {"cloud service, short name", root(kManager + R"(,"ExternalManager":"QVX Brantis")"),
       "VQ-DIS-00006"},
      {"infrastructure product", root(kManager + R"(,"ExternalManager":"QVX Wendro")"),
       "VQ-DIS-00008"},
      {"infrastructure product via IPManager",
       root(kManager + R"(,"IPManager":{"ManagerProductName":"QVX Wendro"})"), "VQ-DIS-00008"},
  };
  for (const Case& c : cases) {
    ServerInfo info = trawlen::classifyServiceRoot("10.0.0.9", c.body, kPrint);
    EXPECT_EQ(info, trawlen::failedRecord("10.0.0.9", c.code)) << c.name << ": got " << info.Error;
  }
  // Only the fingerprint is missing.
  EXPECT_EQ(trawlen::classifyServiceRoot("h", root(kManager), ""),
            trawlen::failedRecord("h", "VQ-DIS-00007"));
}

TEST(ServiceRoot, SuccessfulRecordsTakeFallbacksAndFillGaps) {
  struct Case {
    const char* name;
    std::string body;
    ServerInfo expected;
  } cases[] = {
      {"complete",
       root(kManager +
            R"(,"IPManager":{"ManagerProductName":"Fleet","ManagerUrl":{"xref":"https://f"}})"),
       {"a", "ctl.example", "ctl", "ProLine DL360", "Morva 6", "1.55", "Fleet", "https://f", "QVX",
        kPrint, ""}},
      {"moniker fallbacks and gaps",
       root(R"("ManagerType":7,"Languages":[{"Version":"3.1"}],"FQDN":["first.example","second"])",
            "", R"(,"Moniker":{"SYSFAM":"Corvane","PRODGEN":"Morva 10"})"),
       {"a", "first.example", "N/A", "Corvane", "Morva 10", "3.1", "None", "N/A", "N/A", kPrint,
        ""}},
      {"empty Product keeps the model empty",
       root(R"("ManagerType":"Morva","Languages":{"Version":"1.0"},"FQDN":[5])", R"("Product":"")",
            R"(,"Moniker":{"SYSFAM":"Corvane"})"),
       {"a", "N/A", "N/A", "N/A", "Morva", "1.0", "None", "N/A", "N/A", kPrint, ""}},
      {"empty ExternalManager hides IPManager",
       root(kManager + R"(,"ExternalManager":"","IPManager":{"ManagerProductName":"QVX Wendro"})",
            R"("Product":"dravik box","Vendor":7)"),
       {"a", "ctl.example", "ctl", "dravik box", "Morva 6", "1.55", "None", "N/A", "N/A", kPrint,
        ""}},
      {"odd generations pass",
       root(
           R"("ManagerType":"Morva X","ManagerFirmwareVersion":"9","ExternalManager":"qvx wendro")"),
       {"a", "N/A", "N/A", "ProLine DL360", "Morva X", "9", "qvx wendro", "N/A", "QVX", kPrint,
        ""}},
      {"huge generation number passes",
       root(R"("ManagerType":"Morva 99999999999999999999","ManagerFirmwareVersion":"9")"),
       {"a", "N/A", "N/A", "ProLine DL360", "Morva 99999999999999999999", "9", "None", "N/A", "QVX",
        kPrint, ""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trawlen::classifyServiceRoot("a", c.body, kPrint), c.expected) << c.name;
  }
}

TEST(ServiceRoot, UrlIsBuiltOnlyForPlainAddresses) {
  struct Case {
    const char* address;
    const char* url;  // null: refused
  } cases[] = {
      {"10.0.0.1", "https://10.0.0.1/redfish/v1/"},
      {"ctl.example:8443", "https://ctl.example:8443/redfish/v1/"},
      {"[fe80::1]:443", "https://[fe80::1]:443/redfish/v1/"},
      {"admin:secret@10.0.0.1", nullptr},  // would send credentials
      {"10.0.0.1@10.0.0.2", nullptr},
      {"10.0.0.1/other", nullptr},
      {"10.0.0.1?x=1", nullptr},
      {"10.0.0.1#frag", nullptr},
      {"10.0.0.1 # lab", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    auto url = trawlen::serviceRootUrl(c.address);
    if (c.url == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.address << " -> " << url.value_or("");
    } else {
      EXPECT_EQ(url.value_or("<refused>"), c.url) << c.address;
    }
  }
}

TEST(ServiceRoot, FingerprintIsUpperCaseHexPairs) {
  std::vector<std::uint8_t> digest(32);
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 8 + 7);
  std::string text = trawlen::formatFingerprint(digest);
  EXPECT_EQ(text.size(), 95u);
  EXPECT_EQ(text.substr(0, 12), "07:0F:17:1F:");
  EXPECT_EQ(text.substr(84), "E7:EF:F7:FF");
}

// Runs `openssl x509 -noout -fingerprint -sha256` on a PEM file and returns the hex pairs.
std::string opensslFingerprint(const fs::path& pem, const fs::path& output) {
  std::string in = pem.string();
  std::vector<std::string> args = {"openssl", "x509",         "-in",    in,
                                   "-noout",  "-fingerprint", "-sha256"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return "spawn failed";
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream file(output);
  std::string line;
  std::getline(file, line);
  return line.substr(line.find('=') + 1);
}

ControllerReply reply(int status, std::string body, std::string location = {},
                      bool stallBody = false) {
  ControllerReply out;
  out.status = status;
  out.body = std::move(body);
  out.location = std::move(location);
  out.stallBody = stallBody;
  return out;
}

class LoopbackProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("trawlen-probe-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    auto certificates = common::writeTestCertificates(folder_);
    ASSERT_TRUE(certificates.ok()) << certificates.error().text();
    certificates_ = *certificates;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<FakeController> controller(ControllerReply reply, bool tls = true) {
    auto started = FakeController::start(tls ? &certificates_ : nullptr, std::move(reply));
    EXPECT_TRUE(started.ok()) << started.error().text();
    return started.ok() ? std::move(started).value() : nullptr;
  }

  fs::path folder_;
  common::TestCertificateFiles certificates_;
};

TEST_F(LoopbackProbe, TransportCasesEndInTheirCodes) {
  auto valid = controller(reply(200, trawlen::testing::validRoot()));
  auto sameOrigin = controller(reply(302, "{}", "/redfish/v1/moved/"));
  auto otherHost = controller(reply(301, "{}", "https://" + valid->target() + "/redfish/v1/"));
  auto slowBody = controller(reply(200, trawlen::testing::validRoot(), "", true));
  auto slowError = controller(reply(500, trawlen::testing::validRoot(), "", true));
  auto plainHttp = controller(reply(200, trawlen::testing::validRoot()), false);
  auto arrayRoot = controller(reply(200, "[]"));
  auto nullRoot = controller(reply(200, "null"));
  ASSERT_TRUE(valid && sameOrigin && otherHost && slowBody && slowError && plainHttp && arrayRoot &&
              nullRoot);

  std::vector<std::string> addresses = {
      valid->target(),     sameOrigin->target(), otherHost->target(), slowBody->target(),
      slowError->target(), plainHttp->target(),  arrayRoot->target(), nullRoot->target()};
  std::vector<ServerInfo> results = trawlen::discoverAll(addresses, 2, trawlen::discoverServer);

  std::string fingerprint =
      opensslFingerprint(certificates_.certificateFile, folder_ / "openssl.out");
  ASSERT_EQ(fingerprint.size(), 95u) << fingerprint;
  ServerInfo expected{valid->target(),
                      "ctl-01.lab.example",
                      "ctl-01",
                      "ProLine DL360",
                      "Morva 6",
                      "1.55",
                      "None",
                      "N/A",
                      "QVX",
                      fingerprint,
                      ""};
  EXPECT_EQ(results[0], expected);
  expected.IP = sameOrigin->target();
  EXPECT_EQ(results[1],
            expected);  // followed on the same origin, fingerprint of the probed address
  EXPECT_EQ(results[2], trawlen::failedRecord(otherHost->target(), "VQ-DIS-00001"));
  EXPECT_EQ(results[3], trawlen::failedRecord(slowBody->target(), "VQ-DIS-00002"));
  EXPECT_EQ(results[4], trawlen::failedRecord(slowError->target(), "VQ-DIS-00001"));
  EXPECT_EQ(results[5], trawlen::failedRecord(plainHttp->target(), "VQ-DIS-00001"));
  EXPECT_EQ(results[6], trawlen::failedRecord(arrayRoot->target(), "VQ-DIS-00002"));
  EXPECT_EQ(results[7], trawlen::failedRecord(nullRoot->target(), "VQ-DIS-00003"));
  EXPECT_EQ(valid->requestCount(), 1);  // the redirect to it was not followed
}

// The time-out covers the whole exchange: a redirect does not start a fresh one.
TEST_F(LoopbackProbe, TimeOutSpansSameOriginRedirects) {
  ControllerReply slowHops = reply(302, "{}", "/redfish/v1/moved/");
  slowHops.delay = std::chrono::milliseconds(700);  // each hop fits in 1 s, the two together do not
  auto slow = controller(slowHops);
  ControllerReply quickHops = reply(302, "{}", "/redfish/v1/moved/");
  auto quick = controller(quickHops);
  ASSERT_TRUE(slow && quick);
  EXPECT_EQ(trawlen::discoverServer(slow->target(), 1),
            trawlen::failedRecord(slow->target(), "VQ-DIS-00001"));
  EXPECT_EQ(trawlen::discoverServer(quick->target(), 1).Error, "");
}

TEST_F(LoopbackProbe, NoPositiveTimeOutSendsNothing) {
  auto valid = controller(reply(200, trawlen::testing::validRoot()));
  ASSERT_TRUE(valid);
  for (std::int64_t timeout : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{INT64_MIN}}) {
    EXPECT_EQ(trawlen::discoverServer(valid->target(), timeout),
              trawlen::failedRecord(valid->target(), "VQ-DIS-00001"));
  }
  EXPECT_EQ(valid->requestCount(), 0);
  EXPECT_EQ(trawlen::discoverServer(valid->target(), INT64_MAX).Error, "");
}

// Simulated controllers on port 443 of their own loopback addresses, as the probe sees real ones.
TEST(SimulatedControllers, EachControllerGetsItsRecord) {
  fs::path certs = fs::temp_directory_path() / ("trawlen-sim-ca-" + std::to_string(::getpid()));
  fs::remove_all(certs);
  struct Case {
    const char* name;
    int generation;
    int failStatus;    // 0: answer normally
    std::string root;  // replaces the service root when set
    std::string code;  // expected error, "" for success
  } cases[] = {
      {"generation 5", 5, 0, "", ""},
      {"generation 6", 6, 0, "", ""},
      {"generation 7", 7, 0, "", ""},
      {"generation 4", 4, 0, "", "VQ-DIS-00005"},
      {"needs login", 6, 401, "", "VQ-DIS-00001"},
      {"not found", 6, 404, "", "VQ-DIS-00001"},
      {"no Qvx section", 6, 0, R"({"Product":"x","Oem":{"Other":{}}})", "VQ-DIS-00003"},
      {"blade", 6, 0, root(kManager + R"(,"Blade":{"Bay":2})"), "VQ-DIS-00005"},
      {"excluded manager", 6, 0, root(kManager + R"(,"ExternalManager":"QVX Wendro")"),
       "VQ-DIS-00008"},
  };
  std::vector<std::unique_ptr<redfish_sim::Simulator>> simulators;
  std::vector<std::string> addresses;
  int n = 0;
  for (const Case& c : cases) {
    redfish_sim::Options options;
    options.address = "127.87.0." + std::to_string(++n);
    options.port = 443;
    options.cert_dir = certs;
    options.generation = c.generation;
    auto sim = redfish_sim::Simulator::start(options);
    ASSERT_TRUE(sim.ok()) << c.name << ": " << sim.error().text();
    if (c.failStatus != 0) (*sim)->failWith("GET", "/redfish/v1/", c.failStatus);
    if (!c.root.empty()) {
      ASSERT_TRUE((*sim)->putResource("/redfish/v1/", c.root).ok()) << c.name;
    }
    addresses.push_back(options.address);
    simulators.push_back(std::move(sim).value());
  }
  std::vector<ServerInfo> results = trawlen::discoverAll(addresses, 10, trawlen::discoverServer);
  for (size_t i = 0; i < results.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(results[i].IP, addresses[i]);
    EXPECT_EQ(results[i].Error, c.code) << c.name;
    if (c.code.empty()) {
      EXPECT_EQ(results[i].MORVA, "Morva " + std::to_string(c.generation)) << c.name;
      EXPECT_EQ(results[i].CertificateFingerprint, simulators[i]->certificateFingerprint())
          << c.name;
      EXPECT_FALSE(results[i].MORVAVersion.empty()) << c.name;
    }
  }
  // No credentials were sent to any of them.
  for (const auto& sim : simulators) {
    for (const auto& request : sim->requests()) {
      EXPECT_TRUE(request.header("Authorization").empty());
      EXPECT_TRUE(request.header("X-Auth-Token").empty());
    }
  }
  simulators.clear();
  fs::remove_all(certs);
}

}  // namespace
