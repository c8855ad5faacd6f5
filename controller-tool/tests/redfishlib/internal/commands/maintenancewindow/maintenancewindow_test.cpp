#include "redfishlib/internal/commands/maintenancewindow/maintenancewindow.hpp"

#include <gtest/gtest.h>

#include <re2/re2.h>

#include "support/firmware_command_fixture.hpp"

namespace morvarest::testing {
namespace {

using commands::maintenancewindow::MaintenanceWindowCommand;

constexpr const char* kWindows = "/redfish/v1/UpdateService/MaintenanceWindows";

class MaintenanceWindowTest : public FirmwareCommandTest {
 protected:
  CommandRun add(const std::string& start, model::Args extra = {},
                 std::shared_ptr<model::Host> host = nullptr) {
    extra["cmdOptions"] = Words({"add"});
    extra["timeWindow"] = Text(start);
    return run(command, context("maintenancewindow", std::move(extra), std::move(host)));
  }
  CommandRun remove(const std::string& identifier, model::Args extra = {}) {
    extra["cmdOptions"] = Words({"delete"});
    extra["identifier"] = Text(identifier);
    return run(command, "maintenancewindow", std::move(extra));
  }
  std::string lastPostBody() {
    for (auto requests = sim->requests(); !requests.empty(); requests.pop_back()) {
      if (requests.back().method == "POST") return requests.back().body;
    }
    return {};
  }
  MaintenanceWindowCommand command;
};

TEST_F(MaintenanceWindowTest, ValidationOfTheSubcommandTable) {
  struct Case {
    const char* name;
    model::Args args;
    std::string reason;
  } cases[] = {
      {"add without start",
       {{"cmdOptions", Words({"add"})}},
       "maintenancewindow add: error: the following arguments are required: TIMEWINDOW"},
      {"delete without identifier",
       {{"cmdOptions", Words({"delete"})}},
       "maintenancewindow delete: error: the following arguments are required: identifier"},
      {"json with add",
       {{"cmdOptions", Words({"add"})}, {"timeWindow", Text("x")}, {"outputType", Text("json")}},
       "maintenancewindow: error: The option --json is not available for maintenancewindow"},
      {"name with delete",
       {{"cmdOptions", Words({"delete"})}, {"identifier", Text("x")}, {"name", Text("n")}},
       "maintenancewindow: error: The option --name is not available for maintenancewindow"},
      {"word after default",
       {{"cmdOptions", Words({"default", "extra"})}},
       "maintenancewindow default: error: the following argument(s) not available for default: extra"},
      {"case matters",
       {{"cmdOptions", Words({"Add"})}},
       "maintenancewindow: error: Add is not a valid sub-command for maintenancewindow."},
      {"no global options",
       {{"cache-dir", Text("c")}},
       "maintenancewindow: error: The option --cache-dir is not available for maintenancewindow"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun refused = run(command, "maintenancewindow", c.args);
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(refused.reason(), c.reason);
  }
}

TEST_F(MaintenanceWindowTest, AddsListsAndDeletesWindows) {
  EXPECT_EQ(run(command, "maintenancewindow", {}).progress, "");
  CommandRun added = add("2030-13-01T00:00:00", {{"name", Text("w1")},
                                                 {"description", Text("\"night\"")},
                                                 {"expire", Text("2030-12-02T00:00:00Z")},
                                                 {"verbose", Flag()}});
  ASSERT_EQ(added.code, 0) << added.reason();
  EXPECT_EQ(added.progress, "[201] The operation completed successfully.\n");
  EXPECT_EQ(
      lastPostBody(),
      R"({"Description":"night","Expire":"2030-12-02T00:00:00Z","Name":"w1","StartAfter":"2030-13-01T00:00:00"})");
  CommandRun automatic = add("2031-01-01T00:00:00", {{"description", Text("\"")}});
  ASSERT_EQ(automatic.code, 0) << automatic.reason();
  EXPECT_TRUE(RE2::FullMatch(
      lastPostBody(),
      R"(\{"Description":"\\"","Name":"MW-\d+","StartAfter":"2031-01-01T00:00:00"\})"))
      << lastPostBody();

  CommandRun text = run(command, "maintenancewindow", {});
  EXPECT_TRUE(RE2::FullMatch(
      text.progress,
      "w1:1\n\tDescription: night\n\tStart After: 2030-13-01T00:00:00\n\tExpires at: "
      "2030-12-02T00:00:00Z\nMW-\\d+:2\n\tDescription: \"\n\tStart After: 2031-01-01T00:00:00\n"
      "\tExpires at: No expire time set.\n\n"))
      << text.progress;
  CommandRun json = run(command, "maintenancewindow", args({{"outputType", Text("json")}}));
  EXPECT_EQ(json.code, 0);
  EXPECT_EQ(json.printed.find("@odata"), std::string::npos);
  EXPECT_NE(json.printed.find("\"Name\": \"w1\""), std::string::npos);

  CommandRun missing = remove("w9");
  EXPECT_EQ(missing.code, 6);
  EXPECT_EQ(missing.reason(), "No maintenance window found with that Name/Id.");
  CommandRun byId = remove("1", {{"verbose", Flag()}});
  ASSERT_EQ(byId.code, 0);
  EXPECT_EQ(byId.progress, "Deleting 1\n[200] The operation completed successfully.\n");
  EXPECT_EQ(sim->countRequests("DELETE", std::string(kWindows) + "/1"), 1u);
}

TEST_F(MaintenanceWindowTest, AddChecksTheBodyAgainstTheWindowsAndFormats) {
  ASSERT_EQ(add("2030-01-01T00:00:00", {{"name", Text("taken")}}).code, 0);
  struct Case {
    const char* name;
    std::string start;
    model::Args extra;
  } cases[] = {
      {"duplicate name", "2030-01-01T00:00:00", {{"name", Text("taken")}}},
      {"name of 65 bytes", "2030-01-01T00:00:00", {{"name", Text(std::string(65, 'n'))}}},
      {"description of 65 bytes",
       "2030-01-01T00:00:00",
       {{"name", Text("x")}, {"description", Text("\"" + std::string(65, 'd') + "\"")}}},
      {"start with an offset", "2030-01-01T00:00:00+01:00", {{"name", Text("x")}}},
      {"start with a fraction", "2030-01-01T00:00:00.5", {{"name", Text("x")}}},
      {"bad expire", "2030-01-01T00:00:00", {{"name", Text("x")}, {"expire", Text("soon")}}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun refused = add(c.start, c.extra);
    EXPECT_EQ(refused.code, 28);
    EXPECT_EQ(refused.reason(), "");
  }
  EXPECT_EQ(sim->countRequests("POST", kWindows), 1u);
  EXPECT_EQ(add("2030-01-01T00:00:00", {{"name", Text(std::string(64, 'n'))}}).code, 0);
}

TEST_F(MaintenanceWindowTest, AddPostsWithTheCommandsOwnAuthentication) {
  CommandRun added = add("2030-01-01T00:00:00", {{"name", Text("basic")}}, basicHost());
  ASSERT_EQ(added.code, 0) << added.reason();
  auto requests = sim->requests();
  for (const auto& request : requests) {
    if (request.method == "POST" &&
        request.path == "/redfish/v1/UpdateService/MaintenanceWindows/") {
      EXPECT_FALSE(request.header("Authorization").empty());
    }
    if (request.method == "GET" &&
        request.path == "/redfish/v1/UpdateService/MaintenanceWindows/") {
      EXPECT_FALSE(request.header("X-Auth-Token").empty());
    }
  }
}

TEST_F(MaintenanceWindowTest, SessionGateComesBeforeTheGeneration) {
  info->Gen = 4;
  auto noSession = context("maintenancewindow", {}, std::make_shared<model::Host>());
  noSession.Session->Drop();
  EXPECT_EQ(run(command, noSession).code, 30);
  CommandRun old = run(command, "maintenancewindow", {});
  EXPECT_EQ(old.code, 54);
  EXPECT_EQ(old.reason(), "ERROR: Morva Repository commands are only available on Morva 5.");
}

}  // namespace
}  // namespace morvarest::testing
