#include "redfishlib/internal/commands/taskqueue/taskqueue.hpp"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "common/json_dom.hpp"
#include "support/firmware_command_fixture.hpp"

namespace morvarest::testing {
namespace {

using commands::taskqueue::TaskQueueCommand;

constexpr const char* kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue";

class TaskQueueTest : public FirmwareCommandTest {
 protected:
  CommandRun create(std::vector<std::string> keywords, model::Args extra = {}) {
    keywords.insert(keywords.begin(), "create");
    extra["cmdOptions"] = Words(keywords);
    return run(command, "taskqueue", std::move(extra));
  }

  common::json::Document queue() {
    auto doc = common::json::Document::parse(sim->resource(kQueue, true).value_or("{}"));
    EXPECT_TRUE(doc.ok());
    return std::move(doc).value();
  }

  // A task the executor leaves alone: a finished one, or a firmware task waiting for a reset.
  void putTask(const std::string& id, const std::string& json) {
    ASSERT_TRUE(sim->putResource(std::string(kQueue) + "/" + id, json).ok());
  }

  std::vector<std::string> posts() {
    std::vector<std::string> bodies;
    for (const auto& request : sim->requests()) {
      if (request.method == "POST" &&
          request.path == "/redfish/v1/UpdateService/UpdateTaskQueue/") {
        bodies.push_back(request.body);
      }
    }
    return bodies;
  }

  TaskQueueCommand command;
};

TEST_F(TaskQueueTest, ValidationRefusesBadWordsAndMissingAuthentication) {
  auto noAuth = std::make_shared<model::Host>();
  noAuth->URL = sim->url();
  auto emptyToken = sessionHost();
  emptyToken->auth = model::Auth{model::kAuthSession, model::SessionAuth{""}};
  auto noURL = basicHost();
  noURL->URL.clear();
  struct Case {
    const char* name;
    model::Args args;
    std::shared_ptr<model::Host> host;
    std::string reason;
  } cases[] = {
      {"create without keyword",
       {{"cmdOptions", Words({"create"})}},
       nullptr,
       "The command you have entered is invalid."},
      {"unknown subcommand",
       {{"cmdOptions", Words({"delete"})}},
       nullptr,
       "The command you have entered is invalid."},
      {"no auth type", {}, noAuth, "unable to determine authentication flow; check arguments"},
      {"session without token", {}, emptyToken, "session token is expected"},
      {"basic without url", {}, noURL, "argument --url: expected one argument"},
      {"basic without password", {}, basicHost("admin", ""), "username and password are expected"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun refused = run(command, context("taskqueue", c.args, c.host));
    ASSERT_TRUE(refused.invalid.has_value());
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.invalid->text(), c.reason);
  }
  EXPECT_FALSE(
      run(command, context("taskqueue", args({{"no_auth", Flag()}}), noAuth)).invalid.has_value());
  EXPECT_EQ(run(command, "taskqueue", args({{"cmdOptions", Words({"CREATE", "30"})}})).code, 0);
}

TEST_F(TaskQueueTest, HelpWorksOnAnyGenerationOtherFormsNeedGenerationFive) {
  info->Gen = 4;
  CommandRun help =
      run(command, context("taskqueue", args({{"help", Flag()}}), std::make_shared<model::Host>()));
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(
      help.printed,
      "Run to add or remove tasks from the task queue. Added tasks are appended to the end of the queue. Note: "
      "Morva 5 required.\nExample:\n\ttaskqueue create 30\n\ttaskqueue create <COMP_NAME>\n\ttaskqueue "
      "--cleanqueue\n\ttaskqueue --resetqueue\n\ttaskqueue\n");
  CommandRun old = run(command, "taskqueue", {});
  EXPECT_EQ(old.code, 54);
  EXPECT_EQ(old.printed, "Morva Repository commands are only available on Morva 5.\n");
}

TEST_F(TaskQueueTest, CreatesWaitAndResetTasksInOrderWithTheirEchoes) {
  CommandRun created = create({"30", "REBOOT", "+30"});
  ASSERT_EQ(created.code, 0) << created.reason();
  EXPECT_TRUE(RE2::FullMatch(
      created.progress,
      "Creating task: \"Wait-\\d+ 30 seconds\"\n"
      "payload: \"\\{'Name': 'Wait-\\d+ 30 seconds', 'Command': 'Wait', 'WaitTimeSeconds': 30, "
      "'UpdatableBy': \\['Bmc'\\]\\}\"\n"
      "Creating task: \"Reboot-\\d+\"\n"
      "payload: \"\\{'Name': 'Reboot-\\d+', 'Command': 'ResetServer', "
      "'UpdatableBy': \\['RuntimeAgent'\\]\\}\"\n"
      "Creating task: \"Wait-\\d+ 30 seconds\"\n.*\n"))
      << created.progress;
  auto bodies = posts();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_TRUE(RE2::FullMatch(
      bodies[0],
      R"(\{"Command":"Wait","Name":"Wait-\d+ 30 seconds","UpdatableBy":\["Bmc"\],"WaitTimeSeconds":30\})"))
      << bodies[0];
  EXPECT_TRUE(RE2::FullMatch(
      bodies[1],
      R"(\{"Command":"ResetServer","Name":"Reboot-\d+","UpdatableBy":\["RuntimeAgent"\]\})"))
      << bodies[1];
  // The repository and the queue are read even when no keyword names a component.
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/UpdateService/ComponentRepository/"), 1u);
}

TEST_F(TaskQueueTest, ComponentTasksCarryTargetsAndTheTpmOverride) {
  addComponent("c1", "bmc.fwpkg");
  CommandRun created = create({"bmc.fwpkg", "reboot", "5"}, {{"targets", Text("1, ,2")}});
  ASSERT_EQ(created.code, 0) << created.reason();
  auto bodies = posts();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_TRUE(RE2::FullMatch(
      bodies[0],
      R"(\{"Command":"ApplyUpdate","Filename":"bmc.fwpkg","Name":"Update-\d+ c1",)"
      R"("TPMOverride":false,"Targets":\["/redfish/v1/UpdateService/FirmwareInventory/1/",)"
      R"("/redfish/v1/UpdateService/FirmwareInventory/2/"\],"UpdatableBy":\["Bmc"\]\})"))
      << bodies[0];
  EXPECT_EQ(bodies[1].find("Targets"), std::string::npos);
  EXPECT_NE(bodies[2].find("Targets"), std::string::npos);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/UpdateService/FirmwareInventory/1"), 1u);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/UpdateService/FirmwareInventory/2"), 1u);
  EXPECT_NE(
      created.progress.find(
          "'TPMOverride': False, 'Targets': ['/redfish/v1/UpdateService/FirmwareInventory/1/',"
          "'/redfish/v1/UpdateService/FirmwareInventory/2/']}"),
      std::string::npos)
      << created.progress;
}

TEST_F(TaskQueueTest, CreateRefusalsAndTheirCodes) {
  addComponent("c1", "bmc.fwpkg");
  addComponent("c2", "done.fwpkg");
  addComponent("c3", "failed.fwpkg");
  putTask(
      "90",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/90","Name":"old","Command":"ApplyUpdate",)"
      R"("Filename":"done.fwpkg","State":"Complete"})");
  putTask(
      "91",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/91","Name":"bad","Command":"ApplyUpdate",)"
      R"("Filename":"failed.fwpkg","State":"Exception"})");
  struct Case {
    const char* name;
    std::vector<std::string> keywords;
    model::Args extra;
    int code;
    std::string reason;
  } cases[] = {
      {"case differs",
       {"BMC.fwpkg"},
       {},
       6,
       "taskqueue no contents for operation: Component referenced is not present on Morva Drive: BMC.fwpkg"},
      {"30s names a file",
       {"30s"},
       {},
       6,
       "taskqueue no contents for operation: Component referenced is not present on Morva Drive: 30s"},
      {"finished task blocks the file",
       {"done.fwpkg"},
       {},
       104,
       "This file already has a task queue for flashing associated with it. Reset the taskqueue and retry if you "
       "need to add this task again."},
      {"unknown target",
       {"30"},
       {{"targets", Text("1,99")}},
       107,
       "Provided target was not available, Please provide valid target id\n"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun refused = create(c.keywords, c.extra);
    EXPECT_EQ(refused.code, c.code);
    EXPECT_EQ(refused.reason(), c.reason);
  }
  EXPECT_TRUE(posts().empty());
  // A task that ended in Exception does not block its file.
  EXPECT_EQ(create({"failed.fwpkg"}).code, 0);
}

TEST_F(TaskQueueTest, EnabledTpmNeedsTheOverrideBeforeAnyLookup) {
  ASSERT_TRUE(sim->patchResource("/redfish/v1/Systems/1/Bios",
                                 R"({"Attributes":{"TpmState":"PresentEnabled"}})")
                  .ok());
  addComponent("c1", "bmc.fwpkg");
  CommandRun missing = create({"nic.fwpkg"});
  EXPECT_EQ(missing.code, 29);
  EXPECT_EQ(missing.reason(), "taskqueue missing id token: TPM is enabled. Retry with --tpmover");
  EXPECT_TRUE(posts().empty());

  CommandRun overridden = create({"bmc.fwpkg", "bmc.fwpkg"}, {{"tpmover", Flag()}});
  ASSERT_EQ(overridden.code, 0) << overridden.reason();
  auto bodies = posts();
  ASSERT_EQ(bodies.size(), 2u);  // the queue is read once, so a file named twice gives two tasks
  EXPECT_NE(bodies[0].find("\"TPMOverride\":true"), std::string::npos);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/systems/1/bios/"), 2u);  // once per run
}

TEST_F(TaskQueueTest, AFailingKeywordKeepsTheTasksBeforeIt) {
  CommandRun failed = create({"10", "20", "missing.bin"});
  EXPECT_EQ(failed.code, 6);
  EXPECT_EQ(posts().size(), 2u);
  sim->failWith("POST", kQueue, 503, "Base.1.18.ServiceTemporarilyUnavailable");
  CommandRun refused = create({"10"});
  EXPECT_EQ(refused.code, 104);
  EXPECT_EQ(refused.reason(), "ResponseError");
}

TEST_F(TaskQueueTest, ListsTheQueueAsTextOrJson) {
  CommandRun empty = run(command, "taskqueue", {});
  EXPECT_EQ(empty.printed, "No tasks found.\n");
  EXPECT_EQ(run(command, "taskqueue", args({{"outputType", Text("JSON")}})).printed,
            "No tasks found.\n");

  putTask(
      "1",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1","Name":"T1","Command":"ApplyUpdate",)"
      R"("Filename":"a.bin","WaitTimeSeconds":5,"State":"Complete"})");
  putTask(
      "2",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/2","Name":"T2","Command":"Wait",)"
      R"("WaitTimeSeconds":1000000,"State":"Exception"})");
  putTask(
      "3",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/3","Name":"T3","Command":"ResetServer",)"
      R"("State":"Exception"})");
  CommandRun text = run(command, "taskqueue", {});
  EXPECT_EQ(text.code, 0);
  EXPECT_EQ(
      text.printed,
      "\nCurrent Update Task Queue:\n\nTask T1:\n\tCommand: ApplyUpdate\n\tFilename: a.bin\n\tState:Complete\n"
      "Task T2:\n\tCommand: Wait 1e+06 seconds\n\tState:Exception\n"
      "Task T3:\n\tCommand:ResetServer\n\tState: Exception\n\n");
  CommandRun json = run(command, "taskqueue", args({{"outputType", Text("json")}}));
  EXPECT_EQ(
      json.printed,
      "{\n  \"T1\": {\n    \"Command\": \"ApplyUpdate\",\n    \"Filename\": \"a.bin\",\n    \"State\": "
      "\"Complete\",\n    \"WaitTimeSeconds\": 5\n  },\n  \"T2\": {\n    \"Command\": \"Wait\",\n    \"State\": "
      "\"Exception\",\n    \"WaitTimeSeconds\": 1000000\n  },\n  \"T3\": {\n    \"Command\": \"ResetServer\",\n"
      "    \"State\": \"Exception\"\n  }\n}\n");
}

TEST(TaskQueueTextTest, NumbersPrintAsTheListingShowsThem) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {{"30", "30"},
               {"30.5", "30.5"},
               {"123456", "123456"},
               {"1000000", "1e+06"},
               {"1234567", "1.234567e+06"},
               {"0.00001", "1e-05"},
               {"\"x\"", "x"},
               {"null", "<nil>"},
               {"[1,\"a\"]", "[1 a]"},
               {"{\"b\":1,\"a\":true}", "map[a:true b:1]"}};
  for (const Case& c : cases) {
    auto value = json::Value::Parse(c.json);
    ASSERT_TRUE(value.ok());
    EXPECT_EQ(commands::taskqueue::plainText(value->get()), c.text) << c.json;
  }
}

// ---- reset and clean ------------------------------------------------------------------------

TEST_F(TaskQueueTest, ResetAndCleanOfAnEmptyQueue) {
  CommandRun reset =
      run(command, "taskqueue", args({{"resetqueue", Flag()}, {"cleanqueue", Flag()}}));
  EXPECT_EQ(reset.code, 0);
  EXPECT_EQ(reset.progress, "No tasks found.\nDeleting all update tasks...\n");
  EXPECT_EQ(reset.printed, "No tasks found.\n");
  CommandRun clean = run(command, "taskqueue", args({{"cleanqueue", Flag()}}));
  EXPECT_EQ(clean.progress, "No tasks found.\nCleaning update task queue...\n");
  EXPECT_EQ(clean.printed, "No tasks found.\n");
}

TEST_F(TaskQueueTest, CleanDeletesOnlyFinishedAndFailedTasks) {
  putTask(
      "1",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1","Name":"done","State":"Complete"})");
  putTask(
      "2",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/2","Name":"fail","State":"Exception"})");
  putTask(
      "3",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/3","Name":"lower","State":"complete",)"
      R"("Command":"ApplyUpdate","Filename":"x.bin","UpdatableBy":["Uefi"]})");
  CommandRun clean = run(command, "taskqueue", args({{"cleanqueue", Flag()}}));
  ASSERT_EQ(clean.code, 0) << clean.reason();
  EXPECT_EQ(clean.progress, "Cleaning update task queue...\nDeleting done...\nDeleting fail...\n");
  auto left = queue();
  ASSERT_EQ(left.root().at("Members").size(), 1u);
  EXPECT_EQ(left.root().at("Members[0]").member("Name").string(), "lower");
  EXPECT_NE(clean.printed.find("Task lower:"), std::string::npos);
}

TEST_F(TaskQueueTest, ResetStopsAtARecoveryTaskWithoutCredentials) {
  putTask(
      "1",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1","Name":"a","State":"Pending",)"
      R"("Command":"ApplyUpdate","UpdatableBy":["Uefi"]})");
  putTask(
      "2",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/2","Name":"rec","State":"Complete",)"
      R"("RecoveryPrivilege":true})");
  putTask(
      "3",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/3","Name":"b","State":"Complete"})");
  CommandRun refused = run(command, "taskqueue", args({{"resetqueue", Flag()}}));
  EXPECT_EQ(refused.code, 104);
  EXPECT_EQ(refused.printed,
            "Deleting this task needs --user and --password options, delete failed\n");
  EXPECT_EQ(
      refused.progress,
      "Deleting all update tasks...\nDeleting: a\nDeleting: rec\nThis task is associated with updating recovery "
      "set\n");
  EXPECT_EQ(queue().root().at("Members").size(), 2u);

  // A host that is no blob store deletes the recovery task with its own authentication.
  CommandRun reset =
      run(command, context("taskqueue", args({{"resetqueue", Flag()}}), basicHost()));
  ASSERT_EQ(reset.code, 0) << reset.reason();
  EXPECT_EQ(queue().root().at("Members").size(), 0u);
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/SessionService/Sessions"),
            1u);  // the fixture's login only
}

TEST_F(TaskQueueTest, AFailedDeleteStopsTheResetWithItsStatus) {
  putTask(
      "1",
      R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1","Name":"a","State":"Complete"})");
  sim->failWith("DELETE", std::string(kQueue) + "/1", 400, "Base.1.18.ActionNotSupported");
  CommandRun failed = run(command, "taskqueue", args({{"resetqueue", Flag()}}));
  EXPECT_EQ(failed.code, 104);
  EXPECT_EQ(failed.reason(), "ResponseError (HTTP 400)");
}

TEST(TaskQueueSessionPathTest, LocationsBecomePaths) {
  using commands::taskqueue::sessionLocationPath;
  EXPECT_EQ(sessionLocationPath("  "), "");
  EXPECT_EQ(sessionLocationPath("/redfish/v1/SessionService/Sessions/7"),
            "/redfish/v1/SessionService/Sessions/7");
  EXPECT_EQ(sessionLocationPath("redfish/v1/SessionService/Sessions/7"),
            "/redfish/v1/SessionService/Sessions/7");
  EXPECT_EQ(sessionLocationPath("https://10.0.0.1:443/redfish/v1/Sessions/7?a=b"),
            "/redfish/v1/Sessions/7?a=b");
  EXPECT_EQ(sessionLocationPath("https://10.0.0.1"), "/");
  EXPECT_EQ(commands::taskqueue::responseHeaderValue({{"x-auth-token", " t "}}, "X-Auth-Token"),
            "t");
}

class BlobstoreTaskQueueTest : public FirmwareCommandTest {
 protected:
  void SetUp() override { startBlobstore({}); }
  void startBlobstore(redfish_sim::Options options) {
    options.host_names = {"blobstore.localhost"};
    startController(6, options);
    ASSERT_TRUE(sim->putResource(
                       std::string(kQueue) + "/1",
                       R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1","Name":"rec",)"
                       R"("State":"Complete","RecoveryPrivilege":true})")
                    .ok());
  }
  std::shared_ptr<model::Host> blobstoreHost() const {
    auto host = basicHost();
    host->URL = "https://blobstore.localhost:" + std::to_string(sim->port());
    return host;
  }
  TaskQueueCommand command;
};

TEST_F(BlobstoreTaskQueueTest, RecoveryTaskIsDeletedThroughASecondSession) {
  sim->clearRequests();
  CommandRun reset =
      run(command, context("taskqueue", args({{"resetqueue", Flag()}}), blobstoreHost()));
  ASSERT_EQ(reset.code, 0) << reset.reason();
  std::vector<std::string> calls;
  for (const auto& request : sim->requests()) {
    if (request.method == "GET") continue;
    calls.push_back(request.method + " " + request.path);
    if (request.method == "DELETE" &&
        request.path == "/redfish/v1/UpdateService/UpdateTaskQueue/1") {
      EXPECT_FALSE(request.header("X-Auth-Token").empty());
      EXPECT_TRUE(request.header("Authorization").empty());
    }
  }
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "POST /redfish/v1/SessionService/Sessions");
  EXPECT_TRUE(calls[1].rfind("DELETE /redfish/v1/SessionService/Sessions/", 0) == 0) << calls[1];
  EXPECT_EQ(calls[2], "POST /redfish/v1/SessionService/Sessions");
  EXPECT_EQ(calls[3], "DELETE /redfish/v1/UpdateService/UpdateTaskQueue/1");
}

TEST_F(BlobstoreTaskQueueTest, LogoutRefusalsStopTheResetUnlessTheSessionIsGone) {
  sim->failWith("DELETE", "/redfish/v1/SessionService/Sessions/*", 404,
                "Base.1.18.ResourceMissingAtURI", 1);
  EXPECT_EQ(
      run(command, context("taskqueue", args({{"resetqueue", Flag()}}), blobstoreHost())).code, 0);

  ASSERT_TRUE(sim->putResource(
                     std::string(kQueue) + "/2",
                     R"({"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/2","Name":"rec2",)"
                     R"("State":"Complete","RecoveryPrivilege":true})")
                  .ok());
  sim->failWith("DELETE", "/redfish/v1/SessionService/Sessions/*", 500, "Base.1.18.InternalError",
                1);
  CommandRun failed =
      run(command, context("taskqueue", args({{"resetqueue", Flag()}}), blobstoreHost()));
  EXPECT_EQ(failed.code, 104);
  EXPECT_EQ(failed.reason(), "blobstore logout failed: ResponseError");
}

TEST_F(BlobstoreTaskQueueTest, TokenAndLocationMayComeInTheBody) {
  redfish_sim::Options options;
  options.session_quirks.token_in_header = false;
  options.session_quirks.token_in_body = true;
  options.session_quirks.location_header = false;
  startBlobstore(options);
  CommandRun reset =
      run(command, context("taskqueue", args({{"resetqueue", Flag()}}), blobstoreHost()));
  ASSERT_EQ(reset.code, 0) << reset.reason();
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/SessionService/Sessions"),
            3u);  // the fixture's and two
  EXPECT_EQ(sim->countRequests("DELETE", "/redfish/v1/UpdateService/UpdateTaskQueue/1"), 1u);
}

}  // namespace
}  // namespace morvarest::testing
