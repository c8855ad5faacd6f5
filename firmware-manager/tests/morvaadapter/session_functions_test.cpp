// The controller functions over a scripted adapter: detection of the local controller, the session
// frame (log out on every way out) and how login failures reach the callers.
#include <gtest/gtest.h>

#include <deque>

#include "app/server/morvaadapter/factory.hpp"
#include "app/server/morvaadapter/inventory.hpp"

namespace fm::morvaadapter {
namespace {

// The answers a test prepares and the traces it checks afterwards. It is kept apart from the
// adapter because a controller function asks the factory for an adapter of its own and drops it,
// while the counts have to last over several calls.
struct Script {
  // Login succeeds until a test replaces the result, and the replacement stays in force for all
  // later calls of that test.
  OperationResult login = ok();
  std::map<std::string, OperationResult> reads;  // path -> answer; others fail
  OperationResult detect;
  int disconnects = 0;
  std::vector<std::string> readPaths;

  // The status and legacy codes keep their defaults here; a test that needs another legacy code
  // sets it on the returned value.
  static OperationResult ok(std::string payload = "") {
    OperationResult result;
    result.Status = "success";
    result.Payload.text = std::move(payload);
    return result;
  }
  // Status and legacy code have to form a pair that the models would produce, such as 9 with 10 or
  // 12 with 22, since callers may look at either.
  static OperationResult failed(int status, std::string message, int legacy = 1) {
    OperationResult result;
    result.Status = "failure";
    result.StatusCode = status;
    result.Message = std::move(message);
    result.LegacyCode = legacy;
    return result;
  }
};

// Plays the controller from the script. Connecting returns the prepared login, disconnecting is
// counted, and reads are looked up by path; no tool is run.
class ScriptedAdapter final : public MORVAAdapter {
 public:
  explicit ScriptedAdapter(Script& script) : script_(script) {}
  OperationResult ConnectNode(const Context&) override { return script_.login; }
  OperationResult DisconnectNode(const Context&) override {
    ++script_.disconnects;
    return Script::ok();
  }
  OperationResult ExecuteDetectMORVA(const Context&) override { return script_.detect; }
  OperationResult ExecuteRawGetCommand(const Context&, const std::string& path, bool) override {
    // The path is noted before the lookup, so a read that fails is recorded too.
    script_.readPaths.push_back(path);
    // The match is exact, including the final slash, so a script entry without it would never be
    // found.
    auto found = script_.reads.find(path);
    return found != script_.reads.end() ? found->second
                                        : Script::failed(9, "Resource not found", 10);
  }
  // This and the overrides below report success with an empty payload and record nothing, so the
  // script cannot tell whether they were called.
  OperationResult ExecuteRawPatchCommand(const Context&, std::string_view,
                                         const std::string&) override {
    return Script::ok();
  }
  OperationResult ExecuteDeleteAllComponents(const Context&) override { return Script::ok(); }
  OperationResult ExecuteInstallSetAdd(const Context&, const std::string&) override {
    return Script::ok();
  }
  OperationResult ExecuteInstallSetClearTaskQueue(const Context&) override { return Script::ok(); }
  OperationResult ExecuteInstallSetDelete(const Context&, const std::string&) override {
    return Script::ok();
  }
  OperationResult ExecuteInstallSetInvoke(const Context&, const std::string&) override {
    return Script::ok();
  }
  OperationResult ExecuteRawDeleteCommand(const Context&, const std::string&,
                                          const std::map<std::string, std::string>&) override {
    return Script::ok();
  }
  OperationResult ExecuteRawPostCommand(const Context&, std::string_view,
                                        const std::string&) override {
    return Script::ok();
  }
  OperationResult ExecuteTaskQueue(const Context&) override { return Script::ok(); }
  OperationResult ExecuteUploadComp(const Context&, const std::string&) override {
    return Script::ok();
  }
  OperationResult ExecuteUploadCompWithCompsig(const Context&, const std::string&,
                                               const std::string&) override {
    return Script::ok();
  }

 private:
  // Refers to the fixture's script, which must outlive each adapter made from it.
  Script& script_;
};

class SessionFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Takes the place of the real factory, so the functions under test run unchanged up to the
    // adapter.
    env_.adapterFactory =
        [this](
            const models::AdapterConfig& config) -> common::Result<std::unique_ptr<MORVAAdapter>> {
      // Keeps a copy of each config, which lets a test check what the caller asked for after the
      // adapter is gone.
      configs_.push_back(config);
      // The conversion to the base pointer is spelled out so that one further implicit conversion
      // is enough to form the Result.
      return std::unique_ptr<MORVAAdapter>(std::make_unique<ScriptedAdapter>(script_));
    };
  }
  Target remote() const {
    // The fingerprint is never compared with a certificate here, since the scripted login alone
    // decides whether the connection succeeds.
    return Target{.address = "10.0.0.9",
                  .username = "u",
                  .password = "p",
                  .morvaType = "Morva 7",
                  .fingerprint = "ab"};
  }

  Script script_;
  Environment env_;
  std::vector<models::AdapterConfig> configs_;
};

TEST_F(SessionFunctions, LocalControllerDetection) {
  struct Case {
    std::string type;
    int legacy;
    int nodeType;
    std::string morvaType;
    bool appToken;
    const common::Error* error;
  };
  // The raw type is mapped, not copied: 5_6 becomes Morva 5 and 101 becomes Morva 8, while 7 and
  // 12 keep their number and share node type 4. Type 3 is found but unsupported, and 0 means none.
  // The last three rows carry the good type 7, so their errors can come from the legacy code
  // alone.
  const Case cases[] = {
      {"5_6", 0, 2, "Morva 5", false, nullptr},
      {"101", 0, 5, "Morva 8", true, nullptr},
      {"12", 0, 4, "Morva 12", true, nullptr},
      {"7", 0, 4, "Morva 7", true, nullptr},
      {"3", 0, 0, "", false, &ErrMorvaGenerationUnsupported},
      {"0", 0, 0, "", false, &ErrNoMorvaDetected},
      {"7", 149, 0, "", false, &ErrNoMorvaDetected},
      {"7", 34, 0, "", false, &ErrDrellDriverMissing},
      {"7", 35, 0, "", false, &ErrDrellDLLNotFound},
  };
  for (const Case& c : cases) {
    script_.detect =
        Script::ok(R"({"MorvaType":")" + c.type + R"(","SecurityState":"Production"})");
    // The status still says success, so the function has to look at the legacy code before it
    // trusts the payload.
    script_.detect.LegacyCode = c.legacy;
    auto info = LocalhostDetectMORVA({}, env_, nullptr);
    if (c.error != nullptr) {
      ASSERT_FALSE(info.ok()) << c.type;
      // The kind of error is compared, as the text may carry further details; there is no value to
      // check after it.
      EXPECT_TRUE(info.error().is(*c.error)) << c.type << ": " << info.error().text();
      continue;
    }
    ASSERT_TRUE(info.ok()) << c.type << ": " << info.error().text();
    EXPECT_EQ(info->MORVANodeType, c.nodeType) << c.type;
    EXPECT_EQ(info->MORVAType, c.morvaType);
    EXPECT_EQ(info->MORVASupportsAppToken, c.appToken);
    EXPECT_EQ(info->SecurityState, "Production");
  }
  script_.detect = Script::ok(R"({"MorvaType":"3"})");
  // The unsupported type is quoted raw in the message, so the value that was reported is not lost.
  EXPECT_TRUE(
      LocalhostDetectMORVA({}, env_, nullptr).error().text().ends_with("detected MorvaType=\"3\""));
  EXPECT_EQ(configs_.back().MORVAIPAddress, "localhost");
  EXPECT_TRUE(configs_.back().NoAppToken);
  EXPECT_EQ(script_.disconnects, 0);  // detection needs no login
}

TEST_F(SessionFunctions, LogsOutOnEveryWayOutAfterLogin) {
  // An array is valid JSON but not an object, so the reads succeed and the later conversion fails.
  // The inventories are well formed to leave this as the sole cause.
  script_.reads["/redfish/v1/Systems/1/"] = Script::ok(R"([1,2])");
  script_.reads["/redfish/v1/UpdateService/FirmwareInventory/"] =
      Script::ok(R"({"Members":[{"Name":"BIOS"}]})");
  script_.reads["/redfish/v1/UpdateService/SoftwareInventory/"] = Script::ok(R"({})");
  auto notAMap = GetFullInventoryFromMORVA({}, env_, remote(), false, "srv");
  ASSERT_FALSE(notAMap.ok());
  EXPECT_EQ(notAMap.error().text(), "failed to convert system data to map");
  EXPECT_EQ(script_.readPaths.back(), "/redfish/v1/Systems/1/Bios/");  // checked after every read
  EXPECT_EQ(script_.disconnects, 1);
  // The target is a Morva 7, a type that supports app tokens, yet this call must go without one.
  EXPECT_FALSE(configs_.back().MORVASupportsAppToken);
  EXPECT_TRUE(configs_.back().NoAppToken);

  // Without an entry the adapter answers that the resource is not found, which makes the read fail
  // after a good login; the session must still be closed.
  script_.reads.erase("/redfish/v1/Systems/1/");
  auto missing = OnboardServerFromMORVA({}, env_, remote(), nullptr);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "failed to fetch system data: Resource not found");
  EXPECT_EQ(script_.disconnects, 2);

  // From here on login itself fails. Legacy code 22 is what marks a fingerprint mismatch.
  script_.login = Script::failed(12, "certificate fingerprint mismatch for Morva 10.0.0.9", 22);
  auto mismatch = GetFullInventoryFromMORVA({}, env_, remote(), false, "srv");
  ASSERT_FALSE(mismatch.ok());
  EXPECT_TRUE(mismatch.error().is(ErrCertificateFingerprintMismatch));
  // The words appear twice because the text of the known error is put in front of the adapter's
  // own message.
  EXPECT_EQ(
      mismatch.error().text(),
      "certificate fingerprint mismatch: certificate fingerprint mismatch for Morva 10.0.0.9");
  // This caller wraps the same failure differently, with the status number in front, so its text
  // has to be checked separately.
  auto post = IsServerPostComplete({}, env_, remote());
  EXPECT_EQ(
      post.error().text(),
      "failed to connect to Morva (status=12): certificate fingerprint mismatch for Morva 10.0.0.9");
  // Still 2 after two refused logins: a session that never opened must not be closed.
  EXPECT_EQ(script_.disconnects, 2);  // no login, no logout
}

TEST_F(SessionFunctions, PostStateAndLocalDiscovery) {
  // The finished state and a complete firmware inventory are both required; the second and third
  // rows each spoil one of them. A missing discovery block counts as not complete.
  const std::pair<const char*, bool> posts[] = {
      {R"({"Oem":{"Qvx":{"PostState":"FinishedPost","DeviceDiscoveryComplete":{"DeviceDiscovery":"vMainDeviceDiscoveryComplete","ServerFirmwareInventoryComplete":true}}}})",
       true},
      {R"({"Oem":{"Qvx":{"PostState":"InPost","DeviceDiscoveryComplete":{"DeviceDiscovery":"vMainDeviceDiscoveryComplete","ServerFirmwareInventoryComplete":true}}}})",
       false},
      {R"({"Oem":{"Qvx":{"PostState":"FinishedPost","DeviceDiscoveryComplete":{"DeviceDiscovery":"vMainDeviceDiscoveryComplete","ServerFirmwareInventoryComplete":false}}}})",
       false},
      {R"({"Oem":{"Qvx":{"PostState":"FinishedPost"}}})", false},
  };
  for (const auto& [system, expected] : posts) {
    script_.reads["/redfish/v1/Systems/1/"] = Script::ok(system);
    auto done = IsServerPostComplete({}, env_, remote());
    // Not complete is a valid answer and comes as false, not as an error.
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(*done, expected) << system;
  }

  // An empty manager list means that no other manager is in charge, which gives an empty name and
  // no failure.
  script_.reads["/redfish/v1/"] = Script::ok(R"({"Oem":{"Qvx":{"Manager":[]}}})");
  auto none = GetLocalhostDiscoveryInfo({}, env_, false, "", "", nullptr);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->ExternalManager, "");
  script_.reads["/redfish/v1/"] =
      Script::ok(R"({"Oem":{"Qvx":{"Manager":[{"ExternalManager":"Other Suite"}]}}})");
  EXPECT_EQ(GetLocalhostDiscoveryInfo({}, env_, false, "", "", nullptr)->ExternalManager,
            "Other Suite");
  // Legacy code 18 has to reach the caller as the high security error, so that it can be told from
  // other login failures.
  script_.login = Script::failed(7, "High security mode is enabled", 18);
  auto high = GetLocalhostDiscoveryInfo({}, env_, true, "", "", nullptr);
  EXPECT_TRUE(high.error().is(ErrMorvaHighSecurity));

  // Login is still scripted to fail, yet this succeeds: a host that already has an external
  // manager is accepted with empty details, without depending on a session.
  auto managed =
      OnboardLocalhostFromMORVA({}, env_, "Morva 7", "Other Suite", "", false, "", nullptr);
  ASSERT_TRUE(managed.ok());
  EXPECT_TRUE(managed->firmware.empty());
  EXPECT_EQ(managed->info.HWModel, "");
}

}  // namespace
}  // namespace fm::morvaadapter
