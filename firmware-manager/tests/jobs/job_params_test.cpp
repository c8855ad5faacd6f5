// The runners' parameters read from stored job text: rows as the hub writes them read whole, and a
// value of another JSON type counts as absent without costing the other fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/server/workflows/compliance_job.hpp"
#include "app/server/workflows/fwupdate/job.hpp"
#include "common/json_dom.hpp"

namespace fm {
namespace {

TEST(JobParams, UpdateParamsReadStoredRowsAndSkipOnlyMistypedValues) {
  struct Case {
    const char* name;
    std::string text;
    fwupdate::UpdateParams expected;
  };
  const std::vector<Case> cases = {
      {"as the command-line client sends it",
       R"({"bundle_id":"B1","downgrade":true,"install_sw_drivers":true,"manual_reboot_required":false,"power_off":true,"prerequisite_check":false})",
       {"B1", true, true, true, false}},
      {"a text where a flag goes",
       R"({"bundle_id":"B2","downgrade":"true","power_off":true})",
       {"B2", false, false, true, false}},
      {"a number for the bundle",
       R"({"bundle_id":7,"manual_reboot_required":true})",
       {"", false, false, false, true}},
      {"no object", R"(["B3"])", {}},
      {"not JSON", "{", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fwupdate::UpdateParams got = fwupdate::parseUpdateParams("job-1", c.text);
    EXPECT_EQ(got.bundleID, c.expected.bundleID);
    EXPECT_EQ(got.installSwDrivers, c.expected.installSwDrivers);
    EXPECT_EQ(got.downgrade, c.expected.downgrade);
    EXPECT_EQ(got.powerOff, c.expected.powerOff);
    EXPECT_EQ(got.manualRebootRequired, c.expected.manualRebootRequired);
  }
}

TEST(JobParams, ComplianceParamsKeepTheSnapshotOnlyWithAnObjectOfSystemData) {
  const std::string stored =
      R"({"bundle_id":"B1","downgrade":false,"reboot_required":true,"has_reset_task":true,"manual_reboot_required":false,"install_sw_drivers":true,"power_off":false,"fw_inventory":[{"Name":"System ROM","Version":"1.0"},{"Name":"NIC"}],"sw_inventory":null,"system_data":{"Model":"Kyr 11"}})";
  const workflows::ComplianceParams params = workflows::parseComplianceParams("job-2", stored);
  EXPECT_EQ(params.bundleID, "B1");
  EXPECT_TRUE(params.rebootRequired && params.hasResetTask && params.installSwDrivers);
  EXPECT_FALSE(params.downgrade || params.manualRebootRequired || params.powerOff);
  ASSERT_TRUE(params.snapshot.has_value());
  EXPECT_EQ(
      params.snapshot->firmwareMembers,
      (std::vector<std::string>{R"({"Name":"System ROM","Version":"1.0"})", R"({"Name":"NIC"})"}));
  EXPECT_TRUE(params.snapshot->softwareMembers.empty());
  EXPECT_EQ(params.snapshot->system.root().member("Model").string().value_or(""), "Kyr 11");

  for (const char* text : {R"({"bundle_id":"B1","system_data":null,"fw_inventory":[{}]})",
                           R"({"bundle_id":"B1","system_data":"Kyr 11"})",
                           R"({"bundle_id":"B1","system_data":[1]})"}) {
    SCOPED_TRACE(text);
    const workflows::ComplianceParams without = workflows::parseComplianceParams("job-3", text);
    EXPECT_EQ(without.bundleID, "B1");
    EXPECT_FALSE(without.snapshot.has_value());
  }
  // A list of another type counts as absent; the snapshot stands without it.
  const workflows::ComplianceParams partial = workflows::parseComplianceParams(
      "job-4", R"({"reboot_required":"yes","fw_inventory":{"Name":"x"},"system_data":{}})");
  EXPECT_FALSE(partial.rebootRequired);
  ASSERT_TRUE(partial.snapshot.has_value());
  EXPECT_TRUE(partial.snapshot->firmwareMembers.empty());
}

}  // namespace
}  // namespace fm
