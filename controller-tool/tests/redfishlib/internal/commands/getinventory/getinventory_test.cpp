#include "redfishlib/internal/commands/getinventory/getinventory.hpp"

#include <gtest/gtest.h>

#include <set>

#include "support/firmware_support.hpp"

namespace morvarest::commands::getinventory {
namespace {

using morvarest::testing::Flag;

class GetInventoryTest : public morvarest::testing::SimulatorTest {
 protected:
  model::CommandContext context(model::Args args, int generation = 6) {
    auto made = morvarest::testing::FirmwareContext(*sim, "", "getinventory", std::move(args),
                                                    generation, nullptr, log.logger);
    made.Host->auth = model::Auth{model::kAuthBasic, model::BasicAuth{"admin", "admin-password"}};
    return made;
  }
  std::set<std::string> keys(const model::CommandOutcome& outcome) {
    std::set<std::string> out;
    const auto& data = outcome.result.Data.get();
    if (!data.IsObject()) return out;
    for (const auto& entry : data.GetObject()) out.insert(entry.name.GetString());
    return out;
  }
};

TEST_F(GetInventoryTest, SwitchesSelectTheParts) {
  const std::set<std::string> repo = {"installsets", "updatetaskqueue", "maintenancewindows",
                                      "ComponentRepository"};
  struct Case {
    const char* name;
    model::Args args;
    std::set<std::string> expected;
  };
  std::set<std::string> all = {"firmwareInventory",  "softwareInventory", "systems1",       "KELD",
                               "EthernetInterfaces", "DateTime",          "DowngradePolicy"};
  all.insert(repo.begin(), repo.end());
  const Case cases[] = {
      {"no switch", {}, all},
      {"all alone", {{"all", Flag()}}, all},
      {"all with repo_data selects only the repository", {{"all", Flag()}, {"r", Flag()}}, repo},
      {"keld only", {{"s", Flag()}}, {"systems1", "KELD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetInventoryCommand command;
    auto outcome = command.Execute(context(c.args));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.result.Status, "success");
    EXPECT_EQ(keys(outcome), c.expected);
  }
}

TEST_F(GetInventoryTest, FailedReadsLeaveEmptyObjectsOrNothing) {
  sim->failWith("GET", "/redfish/v1/systems", 500);
  sim->failWith("GET", "/redfish/v1/UpdateService/installsets", 503);
  GetInventoryCommand command;
  auto inventoryOnly = command.Execute(context({{"i", Flag()}, {"r", Flag()}}));
  const auto& data = inventoryOnly.result.Data.get();
  ASSERT_TRUE(data.IsObject());
  EXPECT_TRUE(data.HasMember("systems") && data["systems"].IsObject() &&
              data["systems"].ObjectEmpty());
  EXPECT_FALSE(data.HasMember("systems1"));
  EXPECT_FALSE(data.HasMember("KELD"));
  EXPECT_TRUE(data["installsets"].IsObject() && data["installsets"].ObjectEmpty());
  EXPECT_TRUE(data["ComponentRepository"].HasMember("Members"));
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/systems/"), 1U);
}

TEST_F(GetInventoryTest, UrlOnlyHostReadsWithTheLoadedSession) {
  std::string token = morvarest::testing::OpenSession(*sim);
  auto made = morvarest::testing::FirmwareContext(*sim, token, "getinventory", {{"r", Flag()}}, 6,
                                                  nullptr, log.logger);
  GetInventoryCommand command;
  auto outcome = command.Execute(made);
  const auto& data = outcome.result.Data.get();
  ASSERT_TRUE(data.IsObject());
  EXPECT_TRUE(data["ComponentRepository"].HasMember("Members")) << "not an empty object";
}

TEST_F(GetInventoryTest, ValidateRefusesOldOrUnprobedControllers) {
  GetInventoryCommand command;
  for (int generation : {0, 4}) {
    auto status = command.Validate(context({}, generation));
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), "getinventory is only supported on Morva 5 and later");
  }
  EXPECT_TRUE(command.Validate(context({}, 5)).ok());
  EXPECT_FALSE(command.Validate(context({{"bogus", Flag()}}, 6)).ok());
  EXPECT_EQ(sim->requests().size(), 0U);
}

}  // namespace
}  // namespace morvarest::commands::getinventory
