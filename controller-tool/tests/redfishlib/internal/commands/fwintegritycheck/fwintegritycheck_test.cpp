#include "redfishlib/internal/commands/fwintegritycheck/fwintegritycheck.hpp"

#include <gtest/gtest.h>

#include "support/firmware_command_fixture.hpp"

namespace morvarest::testing {
namespace {

using commands::fwintegritycheck::FwIntegrityCheckCommand;

constexpr const char* kStart =
    "/redfish/v1/UpdateService/Actions/Oem/Qvx/QvxMorvaUpdateServiceExt.StartFirmwareIntegrityCheck";

class FwIntegrityCheckTest : public FirmwareCommandTest {
 protected:
  FwIntegrityCheckCommand command;
};

TEST(FwIntegrityTimeTest, ZonesCompare) {
  using commands::fwintegritycheck::parseRfc3339;
  auto utc = parseRfc3339("2024-01-15T10:00:00Z");
  auto offset = parseRfc3339("2024-01-15T11:00:00+01:00");
  auto fraction = parseRfc3339("2024-01-15T10:00:00.5Z");
  ASSERT_TRUE(utc.ok() && offset.ok() && fraction.ok());
  EXPECT_EQ(*utc, *offset);
  EXPECT_EQ(*fraction - *utc, 500000000);
  EXPECT_FALSE(parseRfc3339("2024-01-15T10:00:00").ok());
  // A controller's scan time outside what the nanosecond count holds is unreadable, not a wrap.
  for (const char* outOfRange :
       {"1600-01-01T00:00:00Z", "2300-01-01T00:00:00Z", "9999-12-31T23:59:59.999Z"}) {
    EXPECT_FALSE(parseRfc3339(outOfRange).ok()) << outOfRange;
  }
  EXPECT_TRUE(parseRfc3339("2262-04-11T23:47:16Z").ok());
  EXPECT_TRUE(parseRfc3339("1677-09-21T00:12:44Z").ok());
}

TEST_F(FwIntegrityCheckTest, StartsTheCheckQuietlyOrWithTheStatusLine) {
  CommandRun quiet = run(command, "fwintegritycheck", {});
  ASSERT_EQ(quiet.code, 0) << quiet.reason();
  EXPECT_EQ(quiet.progress, "");
  EXPECT_EQ(quiet.printed, "");
  CommandRun verbose = run(command, "fwintegritycheck", args({{"v", Flag()}}));
  EXPECT_EQ(verbose.progress, "[200] The operation completed successfully.\n");
  EXPECT_EQ(sim->countRequests("POST", kStart), 2u);
  EXPECT_EQ(sim->requests().back().body, "{}");
}

TEST_F(FwIntegrityCheckTest, ResultsOfTheFirstNewerScanArePrinted) {
  CommandRun done = run(command, "fwintegritycheck", args({{"results", Flag()}}));
  ASSERT_EQ(done.code, 0) << done.reason();
  EXPECT_EQ(done.printed, "Awaiting results of firmware integrity check....\nScan Result: OK\n");
  EXPECT_EQ(clock->Waits().size(), 0u);
}

TEST_F(FwIntegrityCheckTest, AnOlderScanIsNeverReported) {
  // The controller takes the start but never scans: the last scan stays older than its clock.
  redfish_sim::FaultRule accepted;
  accepted.method = "POST";
  accepted.path = kStart;
  accepted.status = 200;
  sim->addFault(accepted);
  CommandRun waited = run(command, "fwintegritycheck", args({{"results", Flag()}}));
  EXPECT_EQ(waited.code, 255);
  EXPECT_EQ(
      waited.reason(),
      "Awaiting results of firmware integrity check.............\nPolling timed out before scan completed.\n");
  ASSERT_TRUE(waited.outcome.error.has_value());
  EXPECT_EQ(waited.outcome.error->text(), "polling timed out");
  EXPECT_EQ(clock->Waits().size(), 50u);
}

TEST_F(FwIntegrityCheckTest, Refusals) {
  CommandRun positional = run(command, "fwintegritycheck", args({{"cmdOptions", Words({"now"})}}));
  EXPECT_EQ(positional.code, 3);
  EXPECT_EQ(positional.reason(), "Error: fwintegritycheck command takes no arguments");
  CommandRun json = run(command, "fwintegritycheck", args({{"outputType", Text("json")}}));
  EXPECT_EQ(json.code, 3);

  auto noSession = context("fwintegritycheck", {});
  noSession.Session->Drop();
  EXPECT_EQ(run(command, noSession).code, 30);

  ASSERT_TRUE(
      sim->patchResource("/redfish/v1/UpdateService", R"({"Oem":{"Qvx":{"Actions":null}}})").ok());
  CommandRun missing = run(command, "fwintegritycheck", {});
  EXPECT_EQ(missing.code, 3);
  EXPECT_EQ(missing.reason(), "Firmware integrity check action not found.");
}

}  // namespace
}  // namespace morvarest::testing
