#include <gtest/gtest.h>

#include "redfishlib/internal/commands/set/assignments.hpp"

namespace morvarest::commands::setcmd {
namespace {

json::Value parse(const char* text) { return *json::Value::Parse(text); }

TEST(SetAssignments, ValuesAreTyped) {
  struct Case {
    const char* raw;
    const char* json;
  };
  for (const Case& c : std::vector<Case>{
           {"''", R"("")"},
           {R"("")", R"("")"},
           {"", R"("")"},
           {" 5 ", "5"},
           {"007", "7"},
           {"+5", "5"},
           {"-12", "-12"},
           {"5.0", R"("5.0")"},
           {"0x10", R"("0x10")"},
           {"99999999999999999999", R"("99999999999999999999")"},
           {"TRUE", "true"},
           {"'false'", "false"},
           {R"([1, a, "b"])", R"([1,"a","\"b\""])"},
           {"[ ]", "[]"},
           {R"("[1,true]")", R"([1,"true"])"},
       }) {
    EXPECT_EQ(json::Encode(coerceValue(c.raw).get()), c.json) << c.raw;
  }
}

TEST(SetAssignments, PayloadMergesAndEntriesKeepEveryAssignment) {
  auto built = buildPayload({"A/B=1", "\"A/D=x=y\"", "A/B=2"}, false);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(json::Encode(built->payload.get()), R"({"A":{"B":2,"D":"x=y"}})");
  ASSERT_EQ(built->entries.size(), 3U);
  EXPECT_EQ(built->entries[1].first, "A/D");

  auto bios = buildPayload({"AdminName=me", "attributes/Other=1"}, true);
  ASSERT_TRUE(bios.ok());
  EXPECT_EQ(bios->entries[0].first, "Attributes/AdminName");
  EXPECT_EQ(bios->entries[1].first, "attributes/Other");

  for (const char* bad : {"=1", "novalue", " = 2"}) {
    auto refused = buildPayload({"A=1", bad}, false);
    ASSERT_FALSE(refused.ok()) << bad;
    EXPECT_EQ(refused.error().text(), "Invalid set parameter format. [Key]=[Value]");
  }
}

TEST(SetAssignments, ProtectedLeavesAndCurrentValues) {
  auto serial = oneProperty("Attributes/SerialNumber", json::Value::String("X"));
  EXPECT_TRUE(shouldSkipProtectedSetProperty(serial.get(), false));
  EXPECT_FALSE(shouldSkipProtectedSetProperty(serial.get(), true));
  EXPECT_TRUE(
      shouldSkipProtectedSetProperty(oneProperty("Oem/Links", json::Value::Int(1)).get(), true));
  EXPECT_FALSE(shouldSkipProtectedSetProperty(
      oneProperty("Status/Health", json::Value::String("OK")).get(), false));
  EXPECT_EQ(
      nothingChangedMessage(serial.get()),
      "ERROR   : Nothing changed for attribute 'attributes/serialnumber'.\nPlease check if the attribute is "
      "Oem/Qvx Attribute or Read-only or System Unique property or the value trying to set is same or invalid");

  auto instance = parse(R"({"AdminName":"me","Boot":{"Mode":5.0,"List":["a"]}})");
  auto lower = oneProperty("adminname", json::Value::String("me"));
  EXPECT_TRUE(instanceHasProperty(lower.get(), instance.get()));
  EXPECT_FALSE(payloadMatchesCurrent(lower.get(), instance.get()));
  EXPECT_TRUE(
      payloadMatchesCurrent(oneProperty("Boot/Mode", json::Value::Int(5)).get(), instance.get()));
  EXPECT_TRUE(
      payloadMatchesCurrent(oneProperty("Boot/List", coerceValue("[a]")).get(), instance.get()));
  EXPECT_FALSE(instanceHasProperty(oneProperty("Boot/Mode/Deeper", json::Value::Int(1)).get(),
                                   instance.get()));
  EXPECT_FALSE(
      instanceHasProperty(oneProperty("Missing", json::Value::Int(1)).get(), instance.get()));
}

TEST(SetAssignments, GuardsAndRoutes) {
  EXPECT_FALSE(guardAdminPassword({"AdminPassword=new"}).ok());
  EXPECT_TRUE(guardAdminPassword({"AdminPassword=new", " oldadminpassword=old"}).ok());
  EXPECT_TRUE(guardAdminPassword({"Attributes/AdminPassword=new", "AdminPassword =new"}).ok());

  auto gen = [](int value) {
    return std::make_shared<const model::MorvaInfo>(model::MorvaInfo{value, 0});
  };
  EXPECT_TRUE(hasSecurityModeAssignment({"Mode=Production"}));
  EXPECT_FALSE(guardSecurityModeVersion({"Mode=Production"}, gen(7)).ok());
  EXPECT_TRUE(guardSecurityModeVersion({"Mode=SecureStandard"}, gen(7)).ok());
  EXPECT_FALSE(guardSecurityModeVersion({"Mode=SecureStandard"}, gen(6)).ok());
  EXPECT_TRUE(guardSecurityModeVersion({"Mode=Production"}, nullptr).ok());
  EXPECT_FALSE(guardSecurityModeVersion({"Mode=SecureStandard"}, nullptr).ok());

  struct Route {
    const char* type;
    std::vector<std::string> raws;
    const char* path;
  };
  for (const Route& r : std::vector<Route>{
           {"Bios.", {"PowerControl/0/Limit=5"}, "/redfish/v1/Chassis/1/Power"},
           {"Bios.", {"Oem/Qvx/ThermalConfiguration=Max"}, "/redfish/v1/Chassis/1/Thermal/"},
           {"Thermal..", {"A=1", "Oem/Qvx/Other=1"}, "/redfish/v1/Chassis/1/Thermal/"},
           {"ManagerNetworkProtocol", {"Oem/Qvx/X=1"}, "/redfish/v1/Managers/1/NetworkProtocol/"},
           {"Bios.", {"Oem/Qvx/X=1"}, ""},
       }) {
    EXPECT_EQ(specialPatchRoute(r.type, r.raws), r.path) << r.type;
  }
}

}  // namespace
}  // namespace morvarest::commands::setcmd
