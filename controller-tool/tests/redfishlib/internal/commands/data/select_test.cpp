#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "redfishlib/internal/commands/common/selector/selector.hpp"
#include "redfishlib/internal/commands/select/select.hpp"
#include "support/data_command_fixture.hpp"

namespace morvarest::commands {
namespace {

using testing::ArgsFromJSON;

TEST(Selector, TypeNamedByArguments) {
  struct Case {
    const char* args;
    const char* named;
    const char* explicitType;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"selector":" Bios ","select":"Chassis"})", "Bios", "Bios"},
           {R"({"selector":"  ","select":"Chassis."})", "Chassis.", "Chassis."},
           {R"({"selector":5,"cmdOptions":[1," ","Power","Thermal"]})", "Power", ""},
           {R"({"cmdOptions":[]})", "", ""},
       }) {
    auto args = ArgsFromJSON(c.args);
    EXPECT_EQ(selector::SelectorArg(args), c.named) << c.args;
    EXPECT_EQ(selector::ExplicitSelectorArg(args), c.explicitType) << c.args;
  }
  EXPECT_EQ(selector::CanonicalDataSelector(" Bios "), "Bios.");
  EXPECT_EQ(selector::CanonicalDataSelector("Bios.v1_0_0"), "Bios.v1_0_0");
}

TEST(Selector, FamilyOrderingDropsOneTrailingS) {
  std::vector<helpers::InstanceRef> instances = {{"/a", "#QvxChassis.v1.QvxChassis"},
                                                 {"/b", "#ComputerSystem.v1_0_0.ComputerSystem"},
                                                 {"/c", "#Chassis.v1_0_0.Chassis"},
                                                 {"/d", "#Chassis.v1_0_0.Chassis"},
                                                 {"/e", ""}};
  using V = std::vector<std::string>;
  EXPECT_EQ(selector::OrderedMatchedTypes(instances, "Chassis."),
            (V{"#Chassis.v1_0_0.Chassis", "#QvxChassis.v1.QvxChassis",
               "#ComputerSystem.v1_0_0.ComputerSystem"}));
  EXPECT_EQ(selector::OrderedMatchedTypes(instances, "ComputerSystems.")[0],
            "#ComputerSystem.v1_0_0.ComputerSystem");
  EXPECT_EQ(selector::OrderedMatchedTypes(instances, "Systems.")[0], "#QvxChassis.v1.QvxChassis");
  EXPECT_EQ(selector::OrderedDisplayTypes(instances, "chassis")[0],
            helpers::DisplayTypeFromOdata("#Chassis.v1_0_0.Chassis"));
  EXPECT_EQ(selector::OrderedDisplayTypes(instances, "").size(), 3U);
}

class SelectTest : public testing::DataCommandTest {};

TEST_F(SelectTest, FlowCheckTexts) {
  struct Case {
    std::optional<model::Auth> auth;
    std::string url;
    const char* error;
  };
  for (const Case& c : std::vector<Case>{
           {model::Auth{"session", model::SessionAuth{"tok"}}, "", nullptr},
           {model::Auth{"session", model::SessionAuth{""}}, "", "session token is expected"},
           {model::Auth{"basic", model::BasicAuth{"u", "p"}}, "",
            "argument --url: expected one argument"},
           {model::Auth{"basic", model::BasicAuth{"u", ""}}, "https://h",
            "Out-of-band mode requires credentials."},
           {model::Auth{"basic", model::BasicAuth{"u", "p"}}, "https://h", nullptr},
           {std::nullopt, "https://h", "unable to determine authentication flow; check arguments"},
       }) {
    auto host = std::make_shared<model::Host>();
    host->URL = c.url;
    host->auth = c.auth;
    auto checked = selector::ValidateFlowRequirements(contextFor("select", host));
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.ok()) << checked.error().text();
    } else {
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().text(), c.error);
    }
  }
}

TEST_F(SelectTest, ValidationRefusesOptionsOutsideTheTable) {
  selectcmd::SelectCommand command;
  auto json = command.Validate(dataContext("select", R"({"outputType":"json"})"));
  ASSERT_FALSE(json.ok());
  EXPECT_EQ(json.error().text(),
            "select: error: The option -j is not available for select\nError:");
  auto chosen = command.Validate(dataContext("select", R"({"selector":"Bios"})"));
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error().text(),
            "select: error: The option selector is not available for select");
  EXPECT_TRUE(
      command.Validate(dataContext("select", R"({"cmdOptions":["Bios"],"verbose":true})")).ok());
}

TEST_F(SelectTest, SelectionIsStoredAsTypedAndShownLater) {
  directory(
      R"([{"@odata.id":"/redfish/v1/Systems/1/Bios/Mappings/","@odata.type":"#QvxBios.v1.QvxBios"},
                {"@odata.id":"/redfish/v1/Systems/1/Bios/","@odata.type":"#Bios.v1_0_0.Bios"},
                {"@odata.id":"/redfish/v1/Systems/1/Bios/Other/","@odata.type":"#Bios.v1_0_0.Bios"}])");
  selectcmd::SelectCommand command;
  auto selected =
      command.Execute(dataContext("select", R"({"cmdOptions":[" ","Bios.","x"],"verbose":true})"));
  ASSERT_FALSE(selected.error) << selected.error->text();
  EXPECT_EQ(selected.message, "Selected option(s): #Bios.v1_0_0.Bios, #QvxBios.v1.QvxBios");
  EXPECT_EQ(storedSelection(), "Bios.");

  auto plain = command.Execute(dataContext("select", R"({"cmdOptions":["Bios"]})"));
  ASSERT_FALSE(plain.error);
  EXPECT_EQ(plain.message, "");
  EXPECT_EQ(storedSelection(), "Bios");

  auto shown = command.Execute(dataContext("select"));
  ASSERT_FALSE(shown.error);
  EXPECT_EQ(shown.message,
            "Current selection: " + helpers::DisplayTypeFromOdata("#Bios.v1_0_0.Bios") + ", " +
                helpers::DisplayTypeFromOdata("#QvxBios.v1.QvxBios"));

  // A type the controller does not list fails and keeps the stored selection.
  auto missing = command.Execute(dataContext("select", R"({"cmdOptions":["Power"]})"));
  EXPECT_EQ(code(missing), 23);
  EXPECT_EQ(reason(missing), "Unable to locate instance for power");
  EXPECT_EQ(storedSelection(), "Bios");

  // A stored type no longer listed is shown as stored.
  directory("[]");
  EXPECT_EQ(command.Execute(dataContext("select")).message, "Current selection: Bios");
}

TEST_F(SelectTest, NothingSelectedAndCacheIdentifiers) {
  selectcmd::SelectCommand command;
  auto none = command.Execute(dataContext("select"));
  EXPECT_EQ(code(none), 24);
  EXPECT_EQ(reason(none), selectcmd::kNoSelectionMessage);

  // A selection in the request's state is seen by the next command of the same request.
  // An absolute cache folder of the test's own, so nothing lands in the working folder.
  const std::string ident =
      (std::filesystem::temp_directory_path() / ("select-ident-" + std::to_string(::getpid())))
          .string();
  auto context = dataContext("select", R"({"cmdOptions":["Bios"],"cache-dir":")" + ident + R"("})");
  ASSERT_FALSE(command.Execute(context).error);
  EXPECT_EQ(selector::EffectiveExplicitSelector(context),
            std::make_pair(std::string("Bios"), false));
  EXPECT_EQ(storedSelection(ident), "Bios");
  EXPECT_EQ(storedSelection(), "");
  std::filesystem::remove_all(ident);
}

}  // namespace
}  // namespace morvarest::commands
