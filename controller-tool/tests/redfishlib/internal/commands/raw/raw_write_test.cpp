#include <gtest/gtest.h>

#include "redfishlib/internal/commands/raw/raw_support.hpp"

namespace morvarest {
namespace {

using RawWrite = testing::RawCommandTest;

const char* kAccounts = "/redfish/v1/AccountService/Accounts";
const char* kNewAccount =
    R"(,"body":{"UserName":"op","Password":"op-password","RoleId":"Operator"})";

TEST_F(RawWrite, PostSendsTheBodyAndPrintsStatusAndResponse) {
  auto run = this->run("rawpost",
                       std::string(R"({"path":")") + kAccounts + R"(","response":true,"v":true})",
                       kNewAccount);
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out.rfind("[201] The operation completed successfully.\n{\"@odata.id\":", 0), 0u)
      << run.out;
  auto sent = sim->requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_NE(sent.body.find("\"UserName\":\"op\""), std::string::npos) << sent.body;

  // Without -v only the body line; with neither flag nothing at all.
  run = this->run("rawpost", std::string(R"({"path":")") + kAccounts + R"(","response":true})",
                  kNewAccount);
  EXPECT_EQ(run.out.rfind("{\"@odata.id\":", 0), 0u) << run.out;
  run = this->run("rawpost", std::string(R"({"path":")") + kAccounts + R"("})", kNewAccount);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.result.Status, "success");
}

TEST_F(RawWrite, VerboseFlagsDifferPerVerb) {
  std::string patchBody = R"(,"body":{"HostName":"renamed"})";
  auto run = this->run("rawpatch", R"({"path":"/redfish/v1/Systems/1","v":true})", patchBody);
  EXPECT_EQ(run.out, "") << "rawpatch prints its status line only with verbose";
  run = this->run("rawpatch", R"({"path":"/redfish/v1/Systems/1","verbose":true})", patchBody);
  EXPECT_EQ(run.out, "[200] The operation completed successfully.\n");
  run = this->run("rawput", R"({"path":"/redfish/v1/Systems/1/Bios/Settings","service":true})",
                  R"(,"body":{"Attributes":{}})");
  EXPECT_EQ(run.exit, 0) << run.out;
  EXPECT_EQ(run.out.rfind("[", 0), 0u) << run.out;
}

TEST_F(RawWrite, RefusedStatusesMapPerVerb) {
  struct Case {
    const char* command;
    const char* method;
    int status;
    int exit;
  };
  for (const Case& c : std::initializer_list<Case>{{"rawpost", "POST", 401, 32},
                                                   {"rawpatch", "PATCH", 401, 32},
                                                   {"rawput", "PUT", 401, 30},
                                                   {"rawpost", "POST", 500, 63},
                                                   {"rawput", "PUT", 404, 63}}) {
    sim->clearFaults();
    sim->failWith(c.method, "/redfish/v1/Systems/1", c.status, "Base.1.18.ResourceInUse");
    auto run = this->run(c.command, R"({"path":"/redfish/v1/Systems/1"})", R"(,"body":{"a":1})");
    EXPECT_EQ(run.exit, c.exit) << c.command << " " << c.status;
    EXPECT_EQ(sim->countRequests(c.method, "/redfish/v1/Systems/1"), 1u)
        << "sent once, never retried";
    sim->clearRequests();
    if (c.status == 401) {
      EXPECT_EQ(run.out, "SessionExpired\n");
    }
  }
}

TEST_F(RawWrite, FailureReasons) {
  // rawpost prints the body's value text, rawput the extended-info message.
  sim->failWith("POST", kAccounts, 400, "Base.1.18.PropertyMissing");
  auto run = this->run("rawpost", std::string(R"({"path":")") + kAccounts + "\"}", kNewAccount);
  EXPECT_EQ(run.exit, 63);
  EXPECT_EQ(run.out.rfind("map[error:map[@Message.ExtendedInfo:[map[@odata.type:", 0), 0u)
      << run.out;

  sim->failWith("PUT", "/redfish/v1/Systems/1", 409, "Base.1.18.ResourceInUse");
  run = this->run("rawput", R"({"path":"/redfish/v1/Systems/1"})", R"(,"body":{"a":1})");
  EXPECT_EQ(run.exit, 63);
  EXPECT_EQ(run.out.find("map["), std::string::npos) << run.out;
  EXPECT_EQ(run.out.back(), '\n');

  // A refusal without a JSON body: the client's details record.
  sim->answerNonJson("PATCH", "/redfish/v1/Systems/1", 500, "<html>busy</html>");
  run = this->run("rawpatch", R"({"path":"/redfish/v1/Systems/1"})", R"(,"body":{"a":1})");
  EXPECT_EQ(run.exit, 63);
  EXPECT_EQ(run.out.rfind("map[description:failed to unmarshal response body: ", 0), 0u) << run.out;

  // A success whose body is not JSON is a transport failure, with the transport's reason and a
  // code of its own: the caller must not take it for a clean success.
  sim->answerNonJson("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset", 200,
                     "<html>ok</html>");
  run = this->run("rawpost", R"({"path":"/redfish/v1/Systems/1/Actions/ComputerSystem.Reset"})",
                  R"(,"body":{"ResetType":"On"})");
  EXPECT_EQ(run.result.Status, "failed");
  EXPECT_EQ(run.exit, 255);
  EXPECT_EQ(
      run.out.rfind("Error: Failed to complete operation - failed to unmarshal response body", 0),
      0u)
      << run.out;
}

TEST_F(RawWrite, InputChecksOfPostAndPatch) {
  testing::ScratchDir dir;
  std::string existing = (dir.path() / "in.json").string();
  testing::WriteText(existing, "{}");
  sim->clearRequests();
  struct Case {
    const char* command;
    std::string args;
    std::string extra;
    int exit;
    std::string out;
  };
  for (
      const Case& c : std::initializer_list<Case>{
          {"rawpost", "{}", "", 4, "Error: Input file '' was not formatted properly.\n"},
          {"rawpatch", R"({"path":"/redfish/v1/Systems/1"})", "", 7,
           "Error: File '/redfish/v1/Systems/1' doesn't exist. Please create file by running 'save' command.\n"},
          {"rawpost", R"({"path":")" + existing + "\"}", "", 4,
           "Error: Input file '" + existing + "' was not formatted properly.\n"},
          {"rawpost", R"({"path":"/x","encode":"no"})", R"(,"body":{})", 3,
           "argument 'encode' must be a boolean, got string\n"},
          {"rawput", R"({"path":"/x","encode":true})", R"(,"body":{})", 3,
           "rawput: error: The option encode is not available for rawput\n"},
      }) {
    auto run = this->run(c.command, c.args, c.extra);
    EXPECT_EQ(run.exit, c.exit) << c.command << c.args;
    EXPECT_EQ(run.out, c.out) << c.command << c.args;
  }
  EXPECT_EQ(sim->countRequests("POST", ""), 0u);
}

TEST_F(RawWrite, PutSendsNullBodyAndHeaders) {
  auto run = this->run(
      "rawput", R"({"path":"/redfish/v1/Systems/1/Bios/Settings","headers":["If-Match:*"]})");
  auto sent = sim->requests().back();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.body, "null");
  EXPECT_EQ(sent.header("If-Match"), "*");

  run = this->run("rawpost", R"({"path":"/redfish/v1/Systems/1","headers":["If-Match"]})",
                  R"(,"body":{})");
  EXPECT_EQ(run.exit, 3);
  EXPECT_EQ(run.out, "Error: Invalid format for --headers option.\n");
}

TEST_F(RawWrite, AuthenticationCheckOfPost) {
  auto command = registry.Lookup("rawpost");
  ASSERT_TRUE(command.ok());
  model::CommandContext context;
  context.Command = std::make_shared<model::Command>();
  context.Command->args["path"] = json::Value::String("/redfish/v1/Systems/1");
  context.Command->body = json::Value::Object();
  context.Host = std::make_shared<model::Host>();
  auto refused = (*command)->Validate(context);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "unable to determine authentication flow; check arguments");
  EXPECT_EQ(commands::AsValidationError(refused.error()), nullptr)
      << "a plain error, reported with code 3";
  context.Host->auth = model::Auth{model::kAuthBasic, model::BasicAuth{"u", "p"}};
  EXPECT_EQ((*command)->Validate(context).error().text(), "argument --url: expected one argument");
  context.Command->args["no_auth"] = json::Value::Bool(true);
  EXPECT_TRUE((*command)->Validate(context).ok());
}

TEST_F(RawWrite, NoAuthWithoutHostGoesUnauthenticatedToTheVirtualNic) {
  auto command = registry.Lookup("rawpost");
  ASSERT_TRUE(command.ok());
  model::CommandContext context;
  context.VnicURL = sim->url();
  context.Command = std::make_shared<model::Command>();
  context.Command->args["path"] = json::Value::String("/redfish/v1/SessionService/Sessions/");
  context.Command->args["no_auth"] = json::Value::Bool(true);
  context.Command->body =
      *json::Value::Parse(R"({"UserName":"admin","Password":"admin-password"})");
  context.Host = std::make_shared<model::Host>();
  sim->clearRequests();
  auto outcome = (*command)->Execute(context);
  EXPECT_EQ(outcome.result.Status, "success");
  ASSERT_EQ(sim->requests().size(), 1u);
  EXPECT_EQ(sim->requests()[0].header("Authorization"), "");
  EXPECT_EQ(sim->requests()[0].header("X-Auth-Token"), "");
}

using RawDelete = testing::RawCommandTest;

TEST_F(RawDelete, StatusesAndCodes) {
  auto created = this->run(
      "rawpost", std::string(R"({"path":")") + kAccounts + R"(","response":true})", kNewAccount);
  ASSERT_EQ(created.exit, 0);
  auto body = json::Value::Parse(created.out);
  ASSERT_TRUE(body.ok()) << created.out;
  std::string member = body->get()["@odata.id"].GetString();

  auto run = this->run("rawdelete", R"({"path":")" + member + R"(","v":true})");
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out, "[200] The operation completed successfully.\n");

  run = this->run("rawdelete", R"({"path":")" + member + "\"}");
  EXPECT_EQ(run.exit, 6);
  EXPECT_EQ(run.out, "ResourceNotFound\n");

  // 204 No Content is a completed DELETE.
  sim->failWith("DELETE", "/redfish/v1/Systems/1", 204);
  run = this->run("rawdelete", R"({"path":"/redfish/v1/Systems/1"})");
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out, "");

  sim->failWith("DELETE", "/redfish/v1/Systems/4", 202);
  run = this->run("rawdelete", R"({"path":"/redfish/v1/Systems/4"})");
  EXPECT_EQ(run.exit, 12);
  EXPECT_EQ(run.out.rfind("map[error:map[", 0), 0u) << run.out;

  sim->failWith("DELETE", "/redfish/v1/Systems/2", 401, "Base.1.18.NoValidSession");
  EXPECT_EQ(this->run("rawdelete", R"({"path":"/redfish/v1/Systems/2"})").exit, 30);

  sim->failWith("DELETE", "/redfish/v1/Systems/3", 405, "Base.1.18.OperationNotAllowed");
  run = this->run("rawdelete", R"({"path":"/redfish/v1/Systems/3"})");
  EXPECT_EQ(run.exit, 12);
  EXPECT_EQ(run.out.rfind("map[error:map[", 0), 0u) << run.out;
}

// With --response the refusal's body is the reason; the exit status is that of the plain form.
TEST_F(RawDelete, ResponseFlagKeepsTheRefusalBodyAsReason) {
  auto run = this->run("rawdelete",
                       R"({"path":"/redfish/v1/AccountService/Accounts/99","response":true})");
  EXPECT_EQ(run.result.Status, "failed");
  EXPECT_EQ(run.exit, 6);
  EXPECT_TRUE(run.result.ErrorReason.IsObject()) << "the body is the reason";

  run = this->run("rawdelete", R"({"path":"/redfish/v1/Systems/1","headers":["bad"]})");
  EXPECT_EQ(run.result.Status, "failed");
  EXPECT_EQ(run.exit, 3);
  EXPECT_EQ(run.out, "Error: Invalid format for --headers option.\n");
  EXPECT_EQ(sim->countRequests("DELETE", ""), 1u);
}

TEST_F(RawDelete, ValidateRejectsNoAuthAndMissingPath) {
  auto run = this->run("rawdelete", R"({"path":"/redfish/v1/x/","no_auth":true})");
  EXPECT_EQ(run.exit, 3);
  EXPECT_EQ(run.out, "rawdelete: error: The option no_auth is not available for rawdelete\n");
  run = this->run("rawdelete", "{}");
  EXPECT_EQ(run.exit, 3);
  EXPECT_EQ(run.out, "the following arguments are required: path\n");
  auto command = registry.Lookup("rawdelete");
  ASSERT_TRUE(command.ok());
  model::CommandContext context;
  context.Command = std::make_shared<model::Command>();
  context.Command->args["path"] = json::Value::String("/x");
  context.Host = std::make_shared<model::Host>();
  context.Host->auth = model::Auth{model::kAuthSession, model::SessionAuth{""}};
  auto refused = (*command)->Validate(context);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "session token is expected");
  EXPECT_EQ(commands::AsValidationError(refused.error())->RC, 3);
}

}  // namespace
}  // namespace morvarest
