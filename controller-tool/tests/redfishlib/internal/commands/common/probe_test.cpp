#include <gtest/gtest.h>

#include "redfishlib/internal/commands/common/probe.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "support/manual_clock.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest::helpers {
namespace {

using testing::SimulatorTest;

class Probe : public SimulatorTest {
 protected:
  model::CommandContext context(std::shared_ptr<model::Host> host) {
    model::CommandContext out;
    out.Host = std::move(host);
    out.ContextLogger = log.logger;
    out.Session = std::make_shared<model::SessionManager>();
    out.Waits = clock->Run();
    return out;
  }

  std::shared_ptr<testing::ManualWaitClock> clock = std::make_shared<testing::ManualWaitClock>();
};

TEST_F(Probe, EachControllerGenerationIsDetected) {
  for (int generation : {5, 6, 7}) {
    redfish_sim::Options options;
    options.generation = generation;
    startSimulator(options);
    RootProbe probe = ProbeRootInfo(context(basicHost()));
    ASSERT_FALSE(probe.failure) << generation << ": " << probe.failure->Reason;
    ASSERT_TRUE(probe.info);
    EXPECT_EQ(probe.info->Gen, generation);
    EXPECT_FALSE(probe.uuid.empty());
    // The root is read without credentials.
    EXPECT_EQ(sim->requests().back().header("Authorization"), "");
  }
}

TEST_F(Probe, RootWithoutGenerationOrMembers) {
  ASSERT_TRUE(sim->putResource("/redfish/v1/", R"({"UUID":"u-1","Name":"Root"})").ok());
  RootProbe plain = ProbeRootInfo(context(basicHost()));
  EXPECT_FALSE(plain.failure);
  EXPECT_FALSE(plain.info);
  EXPECT_EQ(plain.uuid, "u-1");

  sim->answerNonJson("GET", "/redfish/v1/", 200, "{}");
  RootProbe empty = ProbeRootInfo(context(basicHost()));
  ASSERT_TRUE(empty.failure);
  EXPECT_EQ(empty.failure->Code, 149);
  EXPECT_EQ(empty.failure->Reason, "ERROR   : Failed to detect Morva version.");
}

// Contexts sharing a memo read the root once per host; a failed read is not remembered.
TEST_F(Probe, SharedMemoServesLaterProbesOfTheSameHost) {
  auto memo = std::make_shared<model::ServiceRootMemo>();
  model::CommandContext first = context(basicHost());
  first.ServiceRoot = memo;
  sim->failWith("GET", "/redfish/v1/", 404);
  EXPECT_TRUE(ProbeRootInfo(first).failure);
  EXPECT_FALSE(memo->answer);
  sim->clearFaults();
  RootProbe read = ProbeRootInfo(first);
  ASSERT_FALSE(read.failure);
  sim->clearRequests();

  auto sameHost = basicHost();
  sameHost->URL += "/";
  model::CommandContext second = context(sameHost);
  second.ServiceRoot = memo;
  RootProbe again = ProbeRootInfo(second);
  EXPECT_FALSE(again.failure);
  EXPECT_EQ(again.info, read.info);
  EXPECT_EQ(again.uuid, read.uuid);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/"), 0u);

  auto otherHost = basicHost();
  otherHost->URL = "https://localhost:" + std::to_string(sim->port());
  model::CommandContext other = context(otherHost);
  other.ServiceRoot = memo;
  (void)ProbeRootInfo(other);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/"), 1u);
}

TEST_F(Probe, BlankHostSendsNothing) {
  auto host = basicHost();
  host->URL = "   ";
  RootProbe root = ProbeRootInfo(context(host));
  SystemsProbe systems = ProbeSystemsInfo(context(host));
  EXPECT_FALSE(root.failure);
  EXPECT_FALSE(systems.failure);
  EXPECT_TRUE(sim->requests().empty());
}

TEST_F(Probe, UnreachableRootFailsWithinFiveSeconds) {
  sim->unavailableFor("GET", "/redfish/v1/", 1);
  sim->stallAnswers("GET", "/redfish/v1/", [this] { clock->Advance(std::chrono::seconds(4)); });
  const auto started = clock->Now();
  RootProbe probe = ProbeRootInfo(context(basicHost()));
  ASSERT_TRUE(probe.failure);
  EXPECT_EQ(probe.failure->Code, 149);
  // A 2 s wait after the 503, then the hung second attempt ends at the five seconds.
  EXPECT_EQ(clock->Now() - started, std::chrono::seconds(6));
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/"), 2U);
}

// The systems probe and a command's GET end at the 30 s request deadline, well before the
// transfer's five-minute no-data limit, when the controller stalls in the middle of its answer.
TEST_F(Probe, StalledAnswersEndAtTheRequestDeadline) {
  auto stallFor31Seconds = [this](const std::string& path) {
    sim->clearFaults();
    sim->clearRequests();
    sim->stallAnswers("GET", path, [this] { clock->Advance(std::chrono::seconds(31)); });
  };
  stallFor31Seconds("/redfish/v1/Systems/1");
  SystemsProbe systems = ProbeSystemsInfo(context(basicHost()));
  ASSERT_TRUE(systems.failure);
  EXPECT_EQ(systems.failure->Code, 149);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/Systems/1"), 1U);

  stallFor31Seconds("/redfish/v1/Managers/1");
  JSONOutcome got = DoGetJSON("/redfish/v1/Managers/1", context(basicHost()));
  ASSERT_FALSE(got.Err.ok());
  EXPECT_NE(got.Err.error().text().find("context deadline exceeded"), std::string::npos)
      << got.Err.error().text();
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/Managers/1"), 1U);
}

TEST_F(Probe, SystemsProbeUsesTheCurrentSessionAndReportsExpiry) {
  auto host = std::make_shared<model::Host>();
  host->URL = sim->url();
  model::CommandContext ctx = context(host);
  auto payload = json::Value::Parse(R"({"UserName":"admin","Password":"admin-password"})");
  RequestOutcome login =
      PerformPostRequest(log.logger, "/redfish/v1/SessionService/Sessions/",
                         *restclient::NewRequestData(basicHost()), payload->get(), clock->Run());
  ASSERT_TRUE(login.Err.ok()) << login.Err.error().text();
  std::string token = login.Response.ResponseHeaders["X-Auth-Token"];
  ctx.Session->Set(model::SessionInfo{token, ""});

  SystemsProbe ok = ProbeSystemsInfo(ctx);
  ASSERT_FALSE(ok.failure) << ok.failure->Reason;
  EXPECT_FALSE(ok.serialNumber.empty());
  EXPECT_TRUE(host->AuthType().empty());  // the caller's host is not changed

  sim->expireSession(token);
  SystemsProbe expired = ProbeSystemsInfo(ctx);
  ASSERT_TRUE(expired.failure);
  EXPECT_EQ(expired.failure->Code, 30);
  EXPECT_EQ(expired.failure->Reason, kSessionExpiredMessage);
  ASSERT_TRUE(expired.failure->Err);
  EXPECT_EQ(expired.failure->Err->text(), kSessionExpiredMessage);
}

TEST_F(Probe, ResolveInstancesPrefersPendingSettings) {
  ASSERT_TRUE(sim->putResource("/redfish/v1/ResourceDirectory/", R"({"Instances":[
      {"@odata.id":"/redfish/v1/systems/1/bios/","@odata.type":"#Bios.v1_2_0.Bios"},
      {"@odata.id":"/redfish/v1/systems/1/bios/settings/","@odata.type":"#Bios.v1_2_0.Bios"},
      {"@odata.id":"/redfish/v1/systems/1/bios/oem/","@odata.type":"#QvxBios.v2_0_0.QvxBios"},
      {"@odata.id":"/redfish/v1/systems/1/bios/oem/","@odata.type":"#QvxBios.v2_0_0.QvxBios"},
      {"@odata.type":"#Bios.v1_2_0.Bios"},
      "text",
      {"@odata.id":"/redfish/v1/systems/1/","@odata.type":"#ComputerSystem.v1_10_0.ComputerSystem"}]})")
                  .ok());
  auto found = ResolveInstances(" Bios. ", context(basicHost()));
  ASSERT_TRUE(found.ok()) << found.error().text();
  ASSERT_EQ(found->size(), 2U);
  EXPECT_EQ((*found)[0].Path, "/redfish/v1/systems/1/bios/settings/");
  EXPECT_EQ((*found)[1].Type, "#QvxBios.v2_0_0.QvxBios");

  sim->clearRequests();
  EXPECT_EQ(ResolveInstances("  ", context(basicHost())).error().text(),
            "a type selector is required");
  EXPECT_TRUE(sim->requests().empty());
}

TEST_F(Probe, SettingsOfAnotherTypeKeepTheParent) {
  ASSERT_TRUE(sim->putResource("/redfish/v1/ResourceDirectory/", R"({"Instances":[
      {"@odata.id":"/redfish/v1/systems/1/bios/","@odata.type":"#Bios.v1_2_0.Bios"},
      {"@odata.id":"/redfish/v1/systems/1/bios/settings/","@odata.type":"#Bios.v1_3_0.Bios"}]})")
                  .ok());
  auto found = ResolveInstances("bios", context(basicHost()));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->size(), 2U);
}

TEST_F(Probe, BiosAttributeRegistry) {
  ASSERT_TRUE(sim->putResource("/redfish/v1/Registries/BiosAttributeRegistryU30.v1_2/",
                               R"({"Location":[{"Uri":"/redfish/v1/Registries/bios-file/"}]})")
                  .ok());
  ASSERT_TRUE(
      sim->putResource("/redfish/v1/Registries/bios-file/", R"({"RegistryEntries":{"Attributes":[
      {"AttributeName":"BootMode","Type":"Enumeration"},{"AttributeName":""},7,
      {"AttributeName":"BootMode","Type":"String"}]}})")
          .ok());
  auto attributes =
      FetchBIOSAttributeRegistry("BiosAttributeRegistryU30.v1_2", context(basicHost()));
  ASSERT_EQ(attributes.size(), 1U);
  EXPECT_EQ(attributes["BootMode"].get()["Type"].GetString(), std::string("String"));
  EXPECT_EQ(log.sink->count("BIOS attribute registry loaded"), 1U);

  ASSERT_TRUE(sim->putResource("/redfish/v1/Registries/empty/", R"({"Location":[]})").ok());
  EXPECT_TRUE(FetchBIOSAttributeRegistry("empty", context(basicHost())).empty());
  EXPECT_TRUE(FetchBIOSAttributeRegistry("missing", context(basicHost())).empty());
}

TEST(ParseMorvaGeneration, VendorKeysAndTexts) {
  struct Case {
    const char* root;
    int gen;  // 0: not accepted
  } cases[] = {
      {R"({"Oem":{"Qvx":{"Manager":[{"ManagerType":"Morva 6"}]}}})", 6},
      {R"({"Oem":{"Qx":{"Moniker":{"PRODGEN":"Morva 4"}}}})", 4},
      {R"({"Oem":{"Qvx":{"ManagerType":"MORVA5"}}})", 5},
      {R"({"Oem":{"Qvx":{"ManagerType":"Morva 7 Standard"}}})", 7},
      {R"({"Oem":{"Qvx":{"ManagerType":"Morva  Management\tController 8"}}})", 8},
      {R"({"Oem":{"Qvx":{"ManagerType":"Morva 6a"}}})", 0},
      {R"({"Oem":{"Qvx":{"ManagerType":"Morva 99999999999"}}})", 0},
      {R"({"Oem":{"Qvx":{"Manager":[{"ManagerType":7}],"Moniker":{"PRODGEN":"Morva 3"}}}})", 3},
      {R"({"Oem":{"Qvx":"x","Qx":{"ManagerType":"Morva 2"}}})", 2},
      {R"({"Name":"root"})", 0},
  };
  for (const Case& c : cases) {
    auto root = json::Value::Parse(c.root);
    auto gen = ParseMorvaGeneration(&root->get());
    if (c.gen == 0) {
      ASSERT_FALSE(gen.ok()) << c.root;
      EXPECT_EQ(gen.error().text(), "unable to parse Morva generation from redfish root payload");
    } else {
      ASSERT_TRUE(gen.ok()) << c.root;
      EXPECT_EQ(*gen, c.gen) << c.root;
    }
  }
  EXPECT_EQ(ParseMorvaGeneration(nullptr).error().text(), "redfish root payload is nil");
}

TEST(TypeNames, FamilySelectorAndDisplay) {
  EXPECT_EQ(TypeFamily("#QvxBios.v2_0_0.QvxBios"), "qvxbios");
  EXPECT_EQ(NormalizeSelector("  Bios. "), "bios");
  EXPECT_EQ(NormalizeSelector("Bios.."), "bios.");
  EXPECT_EQ(DisplayTypeFromOdata("#ComputerSystem.v1_10_0.ComputerSystem"),
            "ComputerSystem.v1_10_0");
  EXPECT_EQ(DisplayTypeFromOdata("#Bios.v1_0_0"), "Bios.v1_0_0");
  EXPECT_EQ(DisplayTypeFromOdata("#Bios.v1_0_0.bios"), "Bios.v1_0_0.bios");
}

}  // namespace
}  // namespace morvarest::helpers
