#include "redfishlib/internal/commands/installset/installset.hpp"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "common/json_dom.hpp"
#include "support/core_support.hpp"
#include "support/firmware_command_fixture.hpp"

namespace morvarest::testing {
namespace {

using commands::installset::InstallSetCommand;

constexpr const char* kSets = "/redfish/v1/UpdateService/InstallSets";
constexpr const char* kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue";

class InstallSetTest : public FirmwareCommandTest {
 protected:
  std::string writeFile(const std::string& name, const std::string& content) {
    auto path = scratch.path() / name;
    WriteText(path, content);
    return path.string();
  }

  CommandRun add(const std::string& content, model::Args extra = {},
                 std::shared_ptr<model::Host> host = nullptr) {
    extra["cmdOptions"] = Words({"add"});
    extra["file"] = Text(writeFile("set.json", content));
    return run(command, context("installset", std::move(extra), std::move(host)));
  }

  CommandRun list(bool json = false) {
    model::Args a;
    if (json) a["outputType"] = Text("json");
    return run(command, "installset", std::move(a));
  }

  common::json::Document setsOnController() {
    auto text = sim->resource(kSets, true);
    EXPECT_TRUE(text.has_value());
    auto doc = common::json::Document::parse(text.value_or("{}"));
    EXPECT_TRUE(doc.ok());
    return std::move(doc).value();
  }

  InstallSetCommand command;
  ScratchDir scratch;
};

TEST_F(InstallSetTest, EmptyListingPrintsItsTwoLinesAndJsonOnlyTheSecond) {
  CommandRun text = list();
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(text.progress, "Install Sets:\nNo install sets found.\n");
  EXPECT_EQ(text.printed, "");

  CommandRun json = list(true);
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.progress, "No install sets found.\n");
}

TEST_F(InstallSetTest, AddsObjectFormFileKeepingExtraKeysAndWholeWaitTimes) {
  addComponent("c1", "bmc.fwpkg");
  CommandRun added = add(R"({"Name":"set-1","Description":"kept","Sequence":[
      {"Name":"u","Command":"ApplyUpdate","Filename":"bmc.fwpkg","UpdatableBy":["Bmc"],"Extra":1},
      {"Name":"w1","Command":"Wait","WaitTimeSeconds":30.9},
      {"Name":"w2","Command":"Wait","WaitTimeSeconds":"45"},
      {"Name":"w3","Command":"Wait","WaitTimeSeconds":"soon"},
      {"Name":"r","Command":"ResetServer"}]})",
                         {{"verbose", Flag()}});
  ASSERT_EQ(added.code, 0) << added.reason();
  EXPECT_EQ(added.progress, "[201] The operation completed successfully.\n");
  EXPECT_EQ(added.printed, "");

  auto sets = setsOnController();
  auto set = sets.root().at("Members[0]");
  EXPECT_EQ(set.member("Name").string(), "set-1");
  EXPECT_EQ(set.member("Description").string(), "kept");
  EXPECT_EQ(set.at("Sequence[0]").member("Extra").int64(), 1);
  EXPECT_EQ(set.at("Sequence[1]").member("WaitTimeSeconds").int64(), 30);
  EXPECT_EQ(set.at("Sequence[2]").member("WaitTimeSeconds").int64(), 45);
  EXPECT_EQ(set.at("Sequence[3]").member("WaitTimeSeconds").string(), "soon");

  CommandRun shown = list();
  EXPECT_EQ(
      shown.progress,
      "Install Sets:\n\nset-1: \n\tu: ApplyUpdate bmc.fwpkg\n\tw1: Wait 30 seconds\n\tw2: Wait 45 seconds\n"
      "\tw3: Wait 0 seconds\n\tr: ResetServer\n");
  CommandRun json = list(true);
  EXPECT_EQ(json.progress, "");
  EXPECT_EQ(json.printed,
            "{\n  \"set-1\": {\n    \"IsRecovery\": false,\n    \"r\": \"ResetServer\",\n"
            "    \"u\": \"ApplyUpdate bmc.fwpkg\",\n    \"w1\": \"Wait 30 seconds\",\n"
            "    \"w2\": \"Wait 45 seconds\",\n    \"w3\": \"Wait 0 seconds\"\n  }\n}\n");
}

TEST_F(InstallSetTest, NamesListFormSetsAndOptionNamesWithoutQuotes) {
  CommandRun automatic = add(R"([{"Name":"w","Command":"Wait","WaitTimeSeconds":5}])");
  ASSERT_EQ(automatic.code, 0) << automatic.reason();
  CommandRun quoted = add(R"({"Name":"in-file","Sequence":[]})", {{"name", Text("\"'chosen'\"")}});
  ASSERT_EQ(quoted.code, 0) << quoted.reason();

  auto sets = setsOnController();
  std::string first(sets.root().at("Members[0]").member("Name").string().value_or(""));
  EXPECT_TRUE(RE2::FullMatch(first, R"(\d{4}-\d{2}-\d{2}T\d{6}\.\d{6})")) << first;
  EXPECT_EQ(sets.root().at("Members[1]").member("Name").string(), "chosen");
}

TEST_F(InstallSetTest, RefusesBadFilesAndReferencesWithTheirCodes) {
  addComponent("c1", "bmc.fwpkg");
  ASSERT_EQ(add(R"({"Name":"taken","Sequence":[]})").code, 0);
  struct Case {
    const char* name;
    std::string content;
    int code;
    std::string reason;
  } cases[] = {
      {"not json", "{", 7, ""},
      {"a number", "42", 7, "Error: Invalid install set file."},
      {"no sequence", R"({"Name":"x"})", 7, "Error: Invalid install set file."},
      {"list form key", R"([{"Command":"Wait","TPMOverride":true}])", 7,
       "Property TPMOverride is invalid for an install set."},
      {"missing component",
       R"({"Name":"x","Sequence":[{"Command":"ApplyUpdate","Filename":"nic.fwpkg"}]})", 6,
       "Error: Component referenced in install set is not present on Morva Drive: nic.fwpkg"},
      {"case differs",
       R"({"Name":"x","Sequence":[{"Command":"ApplyUpdate","Filename":"BMC.fwpkg"}]})", 6,
       "Error: Component referenced in install set is not present on Morva Drive: BMC.fwpkg"},
      {"missing wins over name",
       R"({"Name":"taken","Sequence":[{"Command":"ApplyUpdate","Filename":"nic.fwpkg"}]})", 6,
       "Error: Component referenced in install set is not present on Morva Drive: nic.fwpkg"},
      {"name in use", R"({"Name":"taken","Sequence":[{"Command":"ApplyUpdate"}]})", 3,
       "Error: Install set name is already in use."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun refused = add(c.content);
    EXPECT_EQ(refused.code, c.code);
    EXPECT_EQ(refused.status(), "failed");
    EXPECT_FALSE(refused.reason().empty());
    if (!c.reason.empty()) {
      EXPECT_EQ(refused.reason(), c.reason);
    }
    ASSERT_TRUE(refused.outcome.error.has_value());
    EXPECT_EQ(refused.outcome.error->text(), refused.reason());
  }
  EXPECT_EQ(setsOnController().root().at("Members").size(), 1u);
  // The object form keeps keys outside the list form's set.
  EXPECT_EQ(add(R"({"Name":"y","Sequence":[{"Command":"Wait","TPMOverride":true}]})").code, 0);
}

TEST_F(InstallSetTest, MissingFileIsReportedWithThePathAsTyped) {
  CommandRun missing = run(command, "installset",
                           args({{"cmdOptions", Words({"add"})}, {"file", Text("no/such.json")}}));
  EXPECT_EQ(missing.code, 7);
  EXPECT_EQ(missing.printed, "Error: [Errno 2] No such file or directory: 'no/such.json'\n");
}

TEST_F(InstallSetTest, ValidationNeedsAFileForAddAndKnownOptions) {
  CommandRun noFile = run(command, "installset", args({{"cmdOptions", Words({"add"})}}));
  EXPECT_EQ(noFile.code, 3);
  EXPECT_EQ(noFile.reason(), "add command requires an install set file.");
  CommandRun unknown = run(command, "installset", args({{"bogus", Flag()}}));
  EXPECT_EQ(unknown.code, 3);
  EXPECT_EQ(unknown.reason(),
            "installset: error: The option bogus is not available for installset");
}

TEST_F(InstallSetTest, GenerationGateComesBeforeTheSessionGate) {
  info->Gen = 4;
  auto noSession = context("installset", {}, std::make_shared<model::Host>());
  noSession.Session->Drop();
  CommandRun old = run(command, noSession);
  EXPECT_EQ(old.code, 54);
  EXPECT_EQ(old.reason(), "Morva Repository commands are only available on Morva 5.");

  info->Gen = 5;
  CommandRun none = run(command, noSession);
  EXPECT_EQ(none.code, 44);
  EXPECT_EQ(none.reason(),
            "Unable to retrieve session to Morva. Perform login and retry the command.");
  EXPECT_EQ(sim->requests().size(), 1u);  // only the fixture's login
}

TEST_F(InstallSetTest, ExpiredSessionIsCode30) {
  sim->expireAllSessions();
  CommandRun expired = list();
  EXPECT_EQ(expired.code, 30);
  EXPECT_EQ(
      expired.reason(),
      "Current session has expired or is invalid, please login again with proper credentials to continue.");
}

TEST_F(InstallSetTest, RecoverySetsNeedCredentialsOnTheCommandLine) {
  const std::string recovery = R"({"Name":"rec","IsRecovery":true,"Sequence":[]})";
  CommandRun refused = add(recovery);
  EXPECT_EQ(refused.code, 106);
  EXPECT_EQ(
      refused.printed,
      "Adding system recovery set needs to be passed with --user and --password options, add failed\n");
  EXPECT_EQ(refused.progress, "This is a system recovery install set: rec\n");

  CommandRun blanks = add(recovery, {}, basicHost("  ", "pw"));
  EXPECT_EQ(blanks.code, 106);

  // Credentials only unlock the step: the request still carries the session token.
  auto host = basicHost();
  auto ctx = context(
      "installset",
      args({{"cmdOptions", Words({"add"})}, {"file", Text(writeFile("r.json", recovery))}}), host);
  CommandRun added = run(command, ctx);
  ASSERT_EQ(added.code, 0) << added.reason();
  auto requests = sim->requests();
  EXPECT_FALSE(requests.back().header("X-Auth-Token").empty());
  EXPECT_TRUE(requests.back().header("Authorization").empty());

  CommandRun undeletable =
      run(command, "installset", args({{"cmdOptions", Words({"delete"})}, {"name", Text("rec")}}));
  EXPECT_EQ(undeletable.code, 106);
  EXPECT_EQ(
      undeletable.reason(),
      "Deleting system recovery set needs to be passed with --user and --password options, delete failed\n");
  auto deleting =
      context("installset", args({{"cmdOptions", Words({"delete"})}, {"name", Text("rec")}}), host);
  EXPECT_EQ(run(command, deleting).code, 0);
  EXPECT_EQ(setsOnController().root().at("Members").size(), 0u);
}

TEST_F(InstallSetTest, InvokeQueuesTheSetWithTheGivenOptions) {
  addComponent("c1", "bmc.fwpkg");
  ASSERT_EQ(
      add(R"({"Name":"s","Sequence":[{"Name":"u","Command":"ApplyUpdate","Filename":"bmc.fwpkg"}]})")
          .code,
      0);
  CommandRun invoked = run(command, "installset",
                           args({{"cmdOptions", Words({"invoke"})},
                                 {"name", Text("'s'")},
                                 {"cleartaskqueue", Flag()},
                                 {"tpmover", Flag()},
                                 {"expire", Text("2030-01-01T00:00:00Z")},
                                 {"verbose", Flag()}}));
  ASSERT_EQ(invoked.code, 0) << invoked.reason();
  EXPECT_EQ(invoked.progress,
            "Invoking install set:s\n[200] The operation completed successfully.\n");
  auto requests = sim->requests();
  EXPECT_EQ(requests.back().body,
            R"({"ClearTaskQueue":true,"Expire":"2030-01-01T00:00:00Z","TPMOverride":true})");
  auto queue = common::json::Document::parse(sim->resource(kQueue, true).value_or("{}"));
  ASSERT_TRUE(queue.ok());
  EXPECT_EQ(queue->root().at("Members[0]").member("Filename").string(), "bmc.fwpkg");

  CommandRun plain =
      run(command, "installset", args({{"cmdOptions", Words({"invoke"})}, {"name", Text("s")}}));
  ASSERT_EQ(plain.code, 0) << plain.reason();
  EXPECT_EQ(sim->requests().back().body, "{}");
}

TEST_F(InstallSetTest, InvokeRefusals) {
  ASSERT_EQ(add(R"({"Name":"s","Sequence":[]})").code, 0);
  struct Case {
    const char* name;
    model::Args extra;
    int code;
    std::string reason;
  } cases[] = {
      {"unknown set before a bad date",
       {{"name", Text("nope")}, {"expire", Text("tomorrow")}},
       6,
       "Error: No install set with the provided name could be found."},
      {"bad expire",
       {{"name", Text("s")}, {"expire", Text("2030-01-01T00:00:00+01:00")}},
       3,
       "Invalid redfish date-time format. Accepted formats: YYYY-MM-DDThh:mm:ss, YYYY-MM-DDThh:mm:ssZ"},
      {"bad startafter",
       {{"name", Text("s")}, {"startafter", Text("2030-01-01")}},
       3,
       "Invalid redfish date-time format. Accepted formats: YYYY-MM-DDThh:mm:ss, YYYY-MM-DDThh:mm:ssZ"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.extra["cmdOptions"] = Words({"invoke"});
    CommandRun refused = run(command, "installset", c.extra);
    EXPECT_EQ(refused.code, c.code);
    EXPECT_EQ(refused.reason(), c.reason);
  }
  EXPECT_EQ(
      sim->countRequests(
          "POST", "/redfish/v1/UpdateService/InstallSets/1/Actions/QvxComponentInstallSet.Invoke"),
      0u);
}

TEST_F(InstallSetTest, ControllerRefusalOfThePostIsCode63WithItsMessage) {
  sim->failWith("POST", kSets, 400, "Base.1.18.CreateLimitReachedForResource");
  CommandRun quiet = add(R"({"Name":"s","Sequence":[]})");
  EXPECT_EQ(quiet.code, 63);
  EXPECT_FALSE(quiet.reason().empty());
  EXPECT_NE(quiet.reason(), "ResponseError");
  CommandRun verbose = add(R"({"Name":"s","Sequence":[]})", {{"verbose", Flag()}});
  EXPECT_EQ(verbose.code, 63);
  // The verbose form also names the controller's message id, which the wording need not hold.
  EXPECT_EQ(quiet.reason().find("CreateLimitReachedForResource"), std::string::npos);
  EXPECT_EQ(verbose.reason(),
            "[400] " + quiet.reason() + " (Base.1.18.CreateLimitReachedForResource)");
}

TEST_F(InstallSetTest, DeleteFindsTheSetByExactName) {
  ASSERT_EQ(add(R"({"Name":"s","Sequence":[]})").code, 0);
  CommandRun missing =
      run(command, "installset", args({{"cmdOptions", Words({"delete"})}, {"name", Text("S")}}));
  EXPECT_EQ(missing.code, 6);
  EXPECT_EQ(missing.reason(), "Unable to find the specified install set.");
  EXPECT_EQ(missing.progress, "Deleting install set: S...\n");

  CommandRun deleted =
      run(command, "installset",
          args({{"cmdOptions", Words({"DELETE"})}, {"name", Text("s")}, {"verbose", Flag()}}));
  ASSERT_EQ(deleted.code, 0) << deleted.reason();
  EXPECT_EQ(deleted.progress,
            "Deleting install set: s...\n[200] The operation completed successfully.\n");
  EXPECT_EQ(setsOnController().root().at("Members").size(), 0u);
}

TEST_F(InstallSetTest, RemoveAllStopsAtARecoverySetWithoutCredentials) {
  CommandRun none = run(command, "installset", args({{"removeall", Flag()}}));
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.progress, "No install sets found.\n");
  EXPECT_EQ(none.printed, "{\n  \"message\": \"No install sets found.\"\n}\n");

  ASSERT_EQ(add(R"({"Name":"a","Sequence":[]})").code, 0);
  ASSERT_EQ(add(R"({"Name":"b","Sequence":[]})").code, 0);
  ASSERT_EQ(add(R"({"Name":"rec","IsRecovery":true,"Sequence":[]})", {}, basicHost()).code, 0);
  ASSERT_EQ(add(R"({"Name":"d","Sequence":[]})").code, 0);

  // --removeall wins over a subcommand.
  CommandRun stopped =
      run(command, "installset",
          args({{"removeall", Flag()}, {"cmdOptions", Words({"add"})}, {"file", Text("x")}}));
  EXPECT_EQ(stopped.code, 106);
  EXPECT_EQ(stopped.progress,
            "Deleting all install sets...\nDeleting install set: a\nDeleting install set: b\n"
            "Attempting to delete recovery set: rec\n");
  auto left = setsOnController();
  ASSERT_EQ(left.root().at("Members").size(), 2u);
  EXPECT_EQ(left.root().at("Members[0]").member("Name").string(), "rec");

  // A failed DELETE is logged and the loop goes on.
  sim->failNth("DELETE", "", 1, 500);
  auto withCredentials = context("installset", args({{"removeall", Flag()}}), basicHost());
  CommandRun all = run(command, withCredentials);
  EXPECT_EQ(all.code, 0);
  EXPECT_EQ(all.progress, "Deleting all install sets...\nAttempting to delete recovery set: rec\n"
                          "Deleting system recovery set: rec\nDeleting install set: d\n");
  EXPECT_EQ(setsOnController().root().at("Members").size(), 1u);
}

TEST(InstallSetNameTest, AutomaticNameHasTheFixedShape) {
  using namespace std::chrono;
  auto when = system_clock::time_point(seconds(1709647502)) + microseconds(71300);
  std::string name = commands::installset::generateInstallSetName(when);
  EXPECT_EQ(name.size(), 24u);
  EXPECT_TRUE(RE2::FullMatch(name, R"(\d{4}-\d{2}-\d{2}T\d{6}\.071300)")) << name;
}

}  // namespace
}  // namespace morvarest::testing
