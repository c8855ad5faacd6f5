#include <gtest/gtest.h>

#include "redfishlib/internal/commands/get/get.hpp"
#include "redfishlib/internal/commands/list/list.hpp"
#include "support/data_command_fixture.hpp"

namespace morvarest::commands {
namespace {

json::Value parse(const char* text) {
  auto parsed = json::Value::Parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? *parsed : json::Value::Object();
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

TEST(GetText, KeyValueLinesAndValueTexts) {
  auto object =
      parse(R"({"b":{"Inner":1,"Deep":{"x":null}},"a":[1,"two",{"k":true}],"Empty":[],"E":"",
                          "F":0.5,"G":1234567.5,"H":0.00001,"I":3.0,"Z":[[1,"x"]]})");
  EXPECT_EQ(joinLines(getcmd::KeyValueLines(object.get())), "E=\"\"\n"
                                                            "F=0.5\n"
                                                            "G=1.2345675e+06\n"
                                                            "H=1e-05\n"
                                                            "I=3\n"
                                                            "Z=[1 x]\n"
                                                            "a=1\n"
                                                            "  two\n"
                                                            "a=\n"
                                                            "     k=True\n"
                                                            "b=\n"
                                                            "     Deep=\n"
                                                            "          x=None\n"
                                                            "     Inner=1\n");
  auto results = parse(R"({"results":[{"Id":"1"},{"Id":"2"}]})");
  EXPECT_EQ(joinLines(getcmd::KeyValueLines(results.get())), "\nId=1\n\nId=2\n");
}

TEST(ListText, OrderedEntryKeepsNestedOrderAndLiterals) {
  const char* resource = R"({"Id": "1",
 "Boot": {"BootSourceOverrideTarget": "None", "BootSourceOverrideEnabled": "Disabled"},
 "HostName": "", "MemoryGiB": 64.0,
 "Links": {"Chassis": [{"@odata.id": "/redfish/v1/Chassis/1/"}]},
 "@odata.id": "/redfish/v1/Systems/1/", "BootOrder": ["Pxe", "Hdd"], "Name": "Computer System", "E": []} trailing)";
  auto ordered = listcmd::parseOrderedJSONObject(resource);
  ASSERT_TRUE(ordered.ok()) << ordered.error().text();
  std::string text = listcmd::formatCollectedAsText({json::Value::Object()}, {*ordered});
  EXPECT_EQ(text, "@odata.id=/redfish/v1/Systems/1/\n"
                  "Boot=\n"
                  "      BootSourceOverrideTarget=None\n"
                  "      BootSourceOverrideEnabled=Disabled\n"
                  "BootOrder=Pxe\n"
                  "          Hdd\n"
                  "E=\n"
                  "HostName=\"\"\n"
                  "Id=1\n"
                  "Links=\n"
                  "       Chassis=\n"
                  "                @odata.id=/redfish/v1/Chassis/1/\n"
                  "MemoryGiB=64.0\n"
                  "Name=Computer System");
  // From the map the nested members are sorted and 64.0 prints as 64; two entries are set apart.
  auto map = parse(R"({"Boot":{"T":"None","E":"Disabled"},"MemoryGiB":64.0})");
  EXPECT_EQ(
      listcmd::formatCollectedAsText({map, parse(R"({"N":null})")}, {std::nullopt, std::nullopt}),
      "\nBoot=\n      E=Disabled\n      T=None\nMemoryGiB=64\n\nN=None");

  EXPECT_EQ(listcmd::parseOrderedJSONObject("[1]").error().text(), "root is not an object");
  EXPECT_FALSE(listcmd::parseOrderedJSONObject(std::string(5000, '[')).ok());
}

class DataReadTest : public testing::DataCommandTest {
 protected:
  void SetUp() override {
    DataCommandTest::SetUp();
    directory(R"([{"@odata.id":"/redfish/v1/Systems/1/Bios/","@odata.type":"#Bios.v1_0_0.Bios"},
                  {"@odata.id":"/redfish/v1/Systems/1/Bios/Settings/","@odata.type":"#QvxBiosSettings.v1.QvxBiosSettings"},
                  {"@odata.id":"/redfish/v1/Chassis/1/NetworkAdapters/A/","@odata.type":"#NetworkAdapter.v1_0_0.NetworkAdapter"},
                  {"@odata.id":"/redfish/v1/Chassis/1/NetworkAdapters/B/","@odata.type":"#NetworkAdapter.v1_0_0.NetworkAdapter"},
                  {"@odata.id":"/redfish/v1/Chassis/1/NetworkAdapters/C/","@odata.type":"#NetworkAdapter.v1_0_0.NetworkAdapter"}])");
    put("/redfish/v1/Systems/1/Bios/",
        R"({"@odata.id":"/redfish/v1/Systems/1/Bios/","@odata.type":"#Bios.v1_0_0.Bios","Id":"Bios",
            "AttributeRegistry":"BiosAttributeRegistryQ.1.0","Links":{"x":{"@odata.id":"/y"}},"Oem":{"@odata.type":"t"},
            "Attributes":{"BootMode":"Uefi","Id":"Shadowed","Locked":"Yes","Nums":[]}})");
    put("/redfish/v1/Systems/1/Bios/Settings/",
        R"({"Id":"Settings","Attributes":{"BootMode":"Legacy"}})");
    put("/redfish/v1/Chassis/1/NetworkAdapters/A/",
        R"({"Id":"NIC","Name":"a","Status":{"State":"Enabled"}})");
    put("/redfish/v1/Chassis/1/NetworkAdapters/B/",
        R"({"@odata.id":"/redfish/v1/Chassis/1/NetworkAdapters/B/","Id":"NIC","Name":"b"})");
    put("/redfish/v1/Chassis/1/NetworkAdapters/C/",
        R"({"Name":"c","Status":{"State":"Disabled"}})");
  }
  void put(const std::string& path, const std::string& json) {
    ASSERT_TRUE(sim->putResource(path, json).ok());
  }
  std::string progress() const { return shown.str(); }
};

TEST_F(DataReadTest, GetStoresCanonicalSelectionAndFlattensBios) {
  getcmd::GetCommand get;
  // A stored "Bios" (as select keeps it) becomes "Bios." at once but still matches every bios type.
  helpers::SetAndSaveSelector("Bios", dataContext("get"));
  auto outcome =
      get.Execute(dataContext("get", R"({"property":["bootmode","Id"],"verbose":true})"));
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(storedSelection(), "Bios.");
  EXPECT_EQ(progress(),
            "Selected option(s): #Bios.v1_0_0.Bios, #QvxBiosSettings.v1.QvxBiosSettings\n"
            "\nBootMode=Uefi\nId=Shadowed\n\nId=Settings\n");

  // Now "Bios." leaves out the settings type; the whole resource loses its reserved keys.
  shown.str("");
  outcome = get.Execute(dataContext("get"));
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(progress(), "BootMode=Uefi\nId=Shadowed\nLocked=Yes\n");
}

TEST_F(DataReadTest, GetNoReadOnlyUsesTheRegistry) {
  put("/redfish/v1/Registries/BiosAttributeRegistryQ.1.0/",
      R"({"Location":[{"Uri":"/redfish/v1/RegistryStore/bios.json"}]})");
  put("/redfish/v1/RegistryStore/bios.json",
      R"({"RegistryEntries":{"Attributes":[{"AttributeName":"Locked","ReadOnly":true},{"AttributeName":"BootMode","ReadOnly":false}]}})");
  getcmd::GetCommand get;
  auto outcome =
      get.Execute(dataContext("get", R"({"selector":"Bios.","noreadonly":true,"json":true})"));
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(json::Encode(outcome.result.Data.get()),
            R"({"BootMode":"Uefi","Id":"Shadowed","Nums":[],"Oem":{}})");
}

TEST_F(DataReadTest, GetFiltersAndFailures) {
  getcmd::GetCommand get;
  struct Case {
    const char* args;
    int code;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{
           {R"({})", 6, getcmd::kNoGetContentsFound},
           {R"({"selector":"Power."})", 23, "Unable to locate instance for power."},
           {R"({"selector":"Bios.","filter":"BootMode"})", 3,
            "Invalid filter parameter format [filter_attribute]=[filter_value]"},
           {R"({"selector":"Bios.","filter":"BootMode=Legacy"})", 6, getcmd::kNoGetContentsFound},
           {R"({"selector":"Bios.","property":["@odata.id"]})", 6, getcmd::kNoGetContentsFound},
       }) {
    auto outcome = get.Execute(dataContext("get", c.args));
    EXPECT_EQ(code(outcome), c.code) << c.args;
    EXPECT_EQ(reason(outcome), c.reason) << c.args;
  }
  // The filter sees flattened attributes and reserved keys; blanks and case do not matter.
  auto outcome = get.Execute(dataContext(
      "get",
      R"({"selector":"Bios.","filter":"' @odata.id = /REDFISH/v1/Systems/1/Bios/ '","property":["Id"],"json":true})"));
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(json::Encode(outcome.result.Data.get()), R"({"Id":"Shadowed"})");
}

TEST_F(DataReadTest, GetDropsRepeatedNetworkAdaptersAndPrintsArrays) {
  getcmd::GetCommand get;
  auto outcome =
      get.Execute(dataContext("get", R"({"selector":"NetworkAdapter","outputType":"json"})"));
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_TRUE(outcome.result.Data.IsNull());
  EXPECT_EQ(
      progress(),
      "[\n  {\n    \"Id\": \"NIC\",\n    \"Name\": \"a\",\n    \"Status\": {\n      \"State\": \"Enabled\"\n    }\n  },\n"
      "  {\n    \"Name\": \"c\",\n    \"Status\": {\n      \"State\": \"Disabled\"\n    }\n  }\n]\n");
  // Equal selections print once.
  shown.str("");
  outcome =
      get.Execute(dataContext("get", R"({"selector":"NetworkAdapter.","property":["Status"]})"));
  ASSERT_FALSE(outcome.error);
  EXPECT_EQ(progress(), "\nStatus=\n     State=Enabled\n\nStatus=\n     State=Disabled\n");
}

TEST_F(DataReadTest, GetMergesLogEntryLinks) {
  directory(
      R"([{"@odata.id":"/redfish/v1/Systems/1/LogServices/A/Entries/","@odata.type":"#LogEntryCollection.LogEntryCollection"},
                {"@odata.id":"/redfish/v1/Systems/1/LogServices/A/","@odata.type":"#LogService.v1_0_0.LogService"},
                {"@odata.id":"/redfish/v1/Managers/1/LogServices/B/","@odata.type":"#LogService.v1_0_0.LogService"}])");
  put("/redfish/v1/Systems/1/LogServices/A/Entries/", R"({"Name":"entries"})");
  put("/redfish/v1/Systems/1/LogServices/A/",
      R"({"Entries":{"@odata.id":"/redfish/v1/Systems/1/LogServices/A/Entries/"}})");
  put("/redfish/v1/Managers/1/LogServices/B/",
      R"({"Entries":{"@odata.id":"/redfish/v1/Managers/1/LogServices/B/Entries/"}})");
  getcmd::GetCommand get;
  auto outcome = get.Execute(
      dataContext("get", R"({"selector":"LogEntryCollection","property":["@odata.id","Name"]})"));
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(progress(), "\nName=entries\n\n@odata.id=/redfish/v1/Systems/1/LogServices/A/Entries/\n"
                        "\n@odata.id=/redfish/v1/Managers/1/LogServices/B/Entries/\n");
}

TEST_F(DataReadTest, SecurityServiceReads) {
  put("/redfish/v1/Managers/1/SecurityService/",
      R"({"SecurityState":"Production","Links":{"a":1}})");
  getcmd::GetCommand get;
  auto text = get.Execute(
      dataContext("get", R"({"selector":"SecurityService","property":["securitystate"]})"));
  ASSERT_FALSE(text.error);
  EXPECT_EQ(progress(), "securitystate=Production\n");
  auto missing =
      get.Execute(dataContext("get", R"({"selector":"SecurityService","property":["A","B"]})"));
  EXPECT_EQ(code(missing), 6);
  EXPECT_EQ(reason(missing), "No get contents found for entry: A, B");

  listcmd::ListCommand list;
  auto listed = list.Execute(dataContext("ls", R"({"selector":"SecurityService"})"));
  ASSERT_FALSE(listed.error);
  EXPECT_EQ(
      json::Encode(listed.result.Data.get()),
      R"({"@odata.id":"/redfish/v1/Managers/1/SecurityService/","Links":{"a":1},"SecurityState":"Production"})");
}

TEST_F(DataReadTest, ListResolvesCanonicallyAndKeepsKeys) {
  listcmd::ListCommand list;
  auto validation = list.Validate(dataContext("ls", R"({"noreadonly":true})"));
  ASSERT_FALSE(validation.ok());
  EXPECT_EQ(validation.error().text(),
            "list: error: The option noreadonly is not available for list");

  // "Bios" is stored as "Bios." before resolving, and kept though nothing matches.
  directory("[]");
  auto none = list.Execute(dataContext("ls", R"({"selector":"Bios"})"));
  EXPECT_EQ(code(none), 6);
  EXPECT_EQ(reason(none), getcmd::kNoGetContentsFound);
  EXPECT_EQ(storedSelection(), "Bios.");
  SetUp();

  auto outcome = list.Execute(dataContext("ls", R"({"selector":"Bios","verbose":true})"));
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(
      outcome.message,
      "Selected option(s): #Bios.v1_0_0.Bios\n"
      "@odata.id=/redfish/v1/Systems/1/Bios/\n@odata.type=#Bios.v1_0_0.Bios\n"
      "AttributeRegistry=BiosAttributeRegistryQ.1.0\nBootMode=Uefi\nId=Shadowed\nLinks=\n       x=\n"
      "          @odata.id=/y\nLocked=Yes\nNums=\nOem=\n     @odata.type=t");

  auto json = list.Execute(
      dataContext("ls", R"({"selector":"NetworkAdapter.","outputType":"JSON","filter":"Name=b"})"));
  ASSERT_FALSE(json.error);
  EXPECT_EQ(json::Encode(json.result.Data.get()),
            R"({"@odata.id":"/redfish/v1/Chassis/1/NetworkAdapters/B/","Id":"NIC","Name":"b"})");
}

}  // namespace
}  // namespace morvarest::commands
