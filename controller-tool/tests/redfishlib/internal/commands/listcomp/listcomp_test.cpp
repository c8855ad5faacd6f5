#include "redfishlib/internal/commands/listcomp/listcomp.hpp"

#include <gtest/gtest.h>

#include "support/firmware_command_fixture.hpp"

namespace morvarest::testing {
namespace {

using commands::listcomp::ListcompCommand;

constexpr const char* kRepository = "/redfish/v1/UpdateService/ComponentRepository/";

class ListcompTest : public FirmwareCommandTest {
 protected:
  void putComponent(const std::string& id, const std::string& fields) {
    ASSERT_TRUE(sim->putResource(kRepository + id, R"({"@odata.id":")" + std::string(kRepository) +
                                                       id + R"(",)" + fields + "}")
                    .ok());
  }
  void putFull(const std::string& id, const std::string& name, const std::string& size) {
    putComponent(id, R"("Id":")" + id + R"(","Name":")" + name +
                         R"(","Version":"1.2","Locked":false)" + R"(,"ComponentUri":"/fwrepo/)" +
                         name + R"(","Filepath":"/fwrepo/)" + name + R"(","Filename":")" + name +
                         R"(","SizeBytes":)" + size);
  }
  CommandRun list(bool json = false) {
    model::Args a;
    if (json) a["outputType"] = Text("json");
    return run(command, "listcomp", std::move(a));
  }
  ListcompCommand command;
};

TEST_F(ListcompTest, EmptyRepositorySaysSoInBothForms) {
  EXPECT_EQ(list().printed, "No components found.\n");
  CommandRun json = list(true);
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.printed, "No components found.\n");
}

TEST_F(ListcompTest, TextBlocksCutTheSizeToAWholeNumber) {
  putFull("a", "bmc.fwpkg", "1234.9");
  putFull("b", "nic.bin", "10");
  // The controller locks a component while a task names it.
  ASSERT_TRUE(
      sim->putResource(
             "/redfish/v1/UpdateService/UpdateTaskQueue/9",
             R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/9","Filename":"nic.bin",)"
             R"("State":"Complete"})")
          .ok());
  CommandRun shown = list();
  ASSERT_EQ(shown.code, 0) << shown.reason();
  EXPECT_EQ(
      shown.progress,
      "Id: a\nName: bmc.fwpkg\nVersion: 1.2\nLocked:No\nComponent Uri:/fwrepo/bmc.fwpkg\nFile Path: "
      "/fwrepo/bmc.fwpkg\nSizeBytes: 1234\n\n"
      "Id: b\nName: nic.bin\nVersion: 1.2\nLocked:Yes\nComponent Uri:/fwrepo/nic.bin\nFile Path: "
      "/fwrepo/nic.bin\nSizeBytes: 10\n\n");
  EXPECT_EQ(shown.printed, "");
}

TEST_F(ListcompTest, AMemberMissingAFieldStopsTheTextFormButNotJson) {
  putFull("a", "bmc.fwpkg", "1");
  putComponent(
      "b", R"("Id":"b","Name":"x","Version":"","Locked":false,"ComponentUri":"","SizeBytes":2)");
  putComponent("c", R"("Id":"a","Name":"later","Extra":true)");
  CommandRun text = list();
  EXPECT_EQ(text.code, 255);
  EXPECT_EQ(text.printed, "");
  EXPECT_NE(text.progress.find("Id: a\n"), std::string::npos);
  EXPECT_EQ(text.progress.find("Id: b"), std::string::npos);

  CommandRun json = list(true);
  ASSERT_EQ(json.code, 0) << json.reason();
  EXPECT_NE(json.printed.find("\"later\""), std::string::npos);  // the later member of Id a wins
  EXPECT_EQ(json.printed.find("bmc.fwpkg"), std::string::npos);
  EXPECT_NE(json.printed.find("\"Extra\": true"), std::string::npos);
}

TEST_F(ListcompTest, GatesAndFlowCheck) {
  auto noSession = context("listcomp", {}, std::make_shared<model::Host>());
  noSession.Session->Drop();
  info->Gen = 4;
  CommandRun expired = run(command, noSession);
  EXPECT_EQ(expired.code, 30);  // the session gate comes first
  CommandRun old = list();
  EXPECT_EQ(old.code, 54);
  EXPECT_EQ(old.reason(), "ERROR: Morva Repository commands are only available on Morva 5.");

  info->Gen = 5;
  CommandRun credentials = run(command, context("listcomp", {}, basicHost("admin", "")));
  EXPECT_EQ(credentials.code, 3);
  EXPECT_EQ(credentials.reason(), "Out-of-band mode requires credentials.");

  sim->expireAllSessions();
  CommandRun gone = list();
  EXPECT_EQ(gone.code, 30);
  EXPECT_EQ(
      gone.reason(),
      "Current session has expired or is invalid, please login again with proper credentials to continue.");
}

}  // namespace
}  // namespace morvarest::testing
