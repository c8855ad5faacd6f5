#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "redfishlib/internal/commands/save/save.hpp"
#include "support/data_command_fixture.hpp"

namespace morvarest::commands {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SaveTest : public testing::DataCommandTest {
 protected:
  void SetUp() override {
    DataCommandTest::SetUp();
    directory(
        R"([{"@odata.id":"/redfish/v1/Systems/1/","@odata.type":"#ComputerSystem.v1_0_0.ComputerSystem"},
                  {"@odata.id":"/redfish/v1/Managers/1/EthernetInterfaces/1/","@odata.type":"#EthernetInterface.v1_0_0.EthernetInterface"},
                  {"@odata.id":"/redfish/v1/Managers/1/EthernetInterfaces/2/","@odata.type":"#EthernetInterface.v1_0_0.EthernetInterface"},
                  {"@odata.id":"/redfish/v1/Managers/1/","@odata.type":"#Manager.v1_0_0.Manager"}])");
    put("/redfish/v1/Systems/1/",
        R"({"@odata.type":"#ComputerSystem.v1_0_0.ComputerSystem","Manufacturer":"M","Model":"X <1>",
        "SerialNumber":"SN1","Oem":{"Qvx":{"Bios":{"Current":{"Family":"U99","Date":"01/01/2026"}}}}})");
    put("/redfish/v1/Managers/1/EthernetInterfaces/1/",
        R"({"@odata.type":"#EthernetInterface.v1_0_0.EthernetInterface","Id":"1","SpeedMbps":1000,"IPv4StaticAddresses":[],
            "IPv6StaticAddresses":"","IPv4":{"DNSServers":["1.1.1.1"],"Gateway":"g"},
            "Oem":{"Qvx":{"DHCPv4":{"UseDNSServers":true,"UseNTP":false}}}})");
    put("/redfish/v1/Managers/1/EthernetInterfaces/2/",
        R"({"@odata.type":"#EthernetInterface.v1_0_0.EthernetInterface","Id":2,"SerialNumber":"SN1"})");
    put("/redfish/v1/Managers/1/",
        R"({"@odata.type":"#Manager.v1_0_0.Manager","FirmwareVersion":"1.69"})");
    file = (home.path() / "saved.json").string();
  }
  void put(const std::string& path, const std::string& json) {
    ASSERT_TRUE(sim->putResource(path, json).ok());
  }
  model::CommandOutcome run(const std::string& args) {
    savecmd::SaveCommand command;
    auto context = dataContext("save", args);
    auto valid = command.Validate(context);
    if (!valid.ok()) {
      const ValidationError* rc = AsValidationError(valid.error());
      return helpers::FailureOutcome(rc != nullptr ? rc->RC : 3, valid.error().text());
    }
    return command.Execute(context);
  }
  std::string file;
};

TEST_F(SaveTest, MultisaveWritesHeaderAndSanitisedBodies) {
  auto outcome = run(R"({"multisave":"\"ComputerSystem., EthernetInterface.\"","filename":")" +
                     file + R"("})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(shown.str(), "Saving configuration...\nConfiguration saved to: " + file + "\n");
  std::string saved = readFile(file);
  auto parsed = json::Value::Parse(saved);
  ASSERT_TRUE(parsed.ok()) << saved;
  EXPECT_EQ(saved, json::EncodeIndent(parsed->get()));
  EXPECT_NE(saved.find("X \\u003c1\\u003e"), std::string::npos);
  EXPECT_NE(saved.back(), '\n');
  // The second interface repeats the system's serial number and is left out.
  EXPECT_EQ(
      json::Encode(parsed->get()),
      R"([{"Comments":{"BIOSDate":"01/01/2026","BIOSFamily":"U99","Manufacturer":"M","Model":"X \u003c1\u003e","MorvaVersion":"1.69"}},)"
      R"({"#ComputerSystem.v1_0_0.ComputerSystem":{"/redfish/v1/Systems/1/":{"@odata.id":"/redfish/v1/Systems/1/","Manufacturer":"M",)"
      R"("Model":"X \u003c1\u003e","Oem":{"Qvx":{"Bios":{"Current":{"Date":"01/01/2026","Family":"U99"}}}},"SerialNumber":"SN1"}}},)"
      R"({"#EthernetInterface.v1_0_0.EthernetInterface":{"/redfish/v1/Managers/1/EthernetInterfaces/1/":{)"
      R"("@odata.id":"/redfish/v1/Managers/1/EthernetInterfaces/1/","IPv4":{"Gateway":"g"},"IPv4StaticAddresses":[],"Id":"1",)"
      R"("Oem":{"Qvx":{"DHCPv4":{"UseNTP":false}}}}}}])");
}

TEST_F(SaveTest, FiltersTypesAndRefusals) {
  // The filter compares the top-level member's text form, so the number 2 matches "2".
  auto filtered =
      run(R"({"selector":"EthernetInterface.","filter":"'Id=2'","filename":")" + file + R"("})");
  ASSERT_FALSE(filtered.error) << filtered.error->text();
  EXPECT_NE(readFile(file).find("EthernetInterfaces/2/"), std::string::npos);
  EXPECT_EQ(readFile(file).find("EthernetInterfaces/1/"), std::string::npos);
  const std::string before = readFile(file);

  struct Case {
    std::string args;
    int code;
    const char* reason;
  };
  for (
      const Case& c : std::vector<Case>{
          {R"({"filename":["a","b"]})", 3,
           "Error: Save command doesn't support multiple filenames."},
          {R"({"color":"x"})", 3, "save: error: The option color is not available for save"},
          {R"({})", 24,
           "No type currently selected. Please use the 'types' command to get a list of types, or input your type "
           "by using the '--selector' flag."},
          {R"({"multisave":"' '"})", 3, "Error: Invalid number of types in multisave option."},
          {R"({"multisave":"Manager.,,Manager."})", 23, "Unable to locate instance for \n"},
          {R"({"selector":"Manager.","filter":"a=b=c"})", 3,
           "Error: Invalid filter parameter format [filter_attribute]=[filter_value]"},
          {R"({"selector":"Manager.","filter":"id=1"})", 23,
           "Unable to locate instance for 'Manager.' and filter 'id=1'\n"},
          {R"({"selector":"Chassis."})", 23, "Unable to locate instance for Chassis.\n"},
          {R"({"selector":"Manager.","encryption":"short","filename":")" + file + R"("})", 81,
           savecmd::kInvalidKeyMessage},
          {R"({"selector":"Manager.","filename":"/nonexistent/dir/x.json"})", 7,
           "Error accessing the file path. Verify the file path is correct and you have proper permissions."},
      }) {
    auto outcome = run(c.args);
    EXPECT_EQ(code(outcome), c.code) << c.args;
    EXPECT_EQ(reason(outcome), c.reason) << c.args;
  }
  EXPECT_EQ(readFile(file), before);
}

// A file the operator may write is saved even where no file can be made beside it: here its
// name leaves no room for the temporary file's, which a folder the operator may not write also
// refuses (root, who runs the tests, may write any folder).
TEST_F(SaveTest, AWritableFileIsReplacedInPlaceWhenNoFileCanBeMadeBesideIt) {
  const std::string longest = (home.path() / (std::string(250, 'n') + ".json")).string();
  { std::ofstream(longest) << std::string(5000, 'x'); }
  auto outcome = run(R"({"selector":"Manager.","filename":")" + longest + R"("})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  const std::string saved = readFile(longest);
  EXPECT_TRUE(json::Value::Parse(saved).ok()) << saved.substr(0, 200);
  EXPECT_NE(saved.find("1.69"), std::string::npos);
  // A name that cannot be made at all still fails with 7.
  const std::string missing = (home.path() / (std::string(251, 'm') + ".json")).string();
  EXPECT_EQ(code(run(R"({"selector":"Manager.","filename":")" + missing + R"("})")), 7);
}

TEST_F(SaveTest, BiosFallbackAndEncryption) {
  put("/redfish/v1/systems/1/bios/settings/",
      R"({"@odata.type":"#Bios.v1_0_0.Bios","Attributes":{"SerialNumber":"B1"}})");
  helpers::SetAndSaveSelector("Bios.", dataContext("save"));
  const std::string key(32, 'k');
  auto outcome = run(R"({"encryption":")" + key + R"(","filename":")" + file + R"("})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  std::string cipher = readFile(file);
  // Counter mode is its own inverse: enciphering again gives the plain JSON back.
  auto plain = savecmd::encryptSaveFile(cipher, key);
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->size(), cipher.size());
  EXPECT_NE(plain->find(R"("/redfish/v1/systems/1/bios/settings/")"), std::string::npos) << *plain;
  EXPECT_EQ(plain->find(key), std::string::npos);
  EXPECT_EQ(log.sink->all().find(key), std::string::npos);
}

}  // namespace
}  // namespace morvarest::commands
