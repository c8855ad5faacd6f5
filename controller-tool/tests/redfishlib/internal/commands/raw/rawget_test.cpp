#include <gtest/gtest.h>

#include <sys/stat.h>

#include "redfishlib/internal/commands/raw/raw_support.hpp"
#include "redfishlib/internal/commands/rawget/raw_common.hpp"
#include "redfishlib/internal/commands/rawget/rawget.hpp"

namespace morvarest {
namespace {

using testing::RawCommandTest;

TEST(RawStatus, CodesOfFailingStatuses) {
  struct Case {
    int status;
    int code;
    const char* text;
  };
  for (const Case& c :
       std::initializer_list<Case>{{200, 0, "The operation completed successfully."},
                                   {204, 0, "No content."},
                                   {304, 0, "Unknown status."},
                                   {400, 63, "Bad request."},
                                   {401, 32, "Authentication required."},
                                   {403, 32, "Access forbidden."},
                                   {404, 63, "Resource not found."},
                                   {408, 33, "Unknown status."},
                                   {418, 63, "Unknown status."},
                                   {500, 255, "Internal server error."},
                                   {501, 255, "Unknown status."},
                                   {502, 33, "Unknown status."},
                                   {503, 33, "Service unavailable."},
                                   {504, 33, "Unknown status."}}) {
    EXPECT_EQ(commands::raw::CodeForStatus(c.status), c.code) << c.status;
    EXPECT_EQ(commands::raw::StatusText(c.status), c.text) << c.status;
  }
}

TEST(RawgetTransport, FailuresAreClassifiedByTheirDescription) {
  struct Case {
    const char* description;
    int status;
    int code;
    const char* message;
  };
  const char* host = "https://127.0.0.1:1";
  for (
      const Case& c : std::initializer_list<Case>{
          {"GET https://127.0.0.1:1/x: timed out: Operation timed out after 30000 milliseconds", 0,
           33,
           "Error: Connection timeout to https://127.0.0.1:1. Morva may be resetting or unreachable."},
          {"context deadline exceeded", 0, 33,
           "Error: Connection timeout to https://127.0.0.1:1. Morva may be resetting or unreachable."},
          {"GET https://127.0.0.1:1/x: cannot connect: Couldn't connect to server", 0, 33,
           "Error: Connection failed to https://127.0.0.1:1. Morva may be resetting or unreachable."},
          {"GET https://127.0.0.1:1/x: connection failed: Recv failure", 0, 33,
           "Error: Connection failed to https://127.0.0.1:1. Morva may be resetting or unreachable."},
          {"unexpected EOF", 0, 33,
           "Error: Connection failed to https://127.0.0.1:1. Morva may be resetting or unreachable."},
          {"failed to unmarshal response body: bad", 200, 255,
           "Error: Failed to complete operation - failed to unmarshal response body: bad"},
      }) {
    restclient::ResponseData response;
    response.ResponseCode = c.status;
    response.ResponseError["description"] = c.description;
    auto outcome = commands::rawget::HandleResponse({}, response, restclient::ErrResponse, host,
                                                    logging::Logger());
    EXPECT_EQ(outcome.result.ErrorCode(), c.code) << c.description;
    EXPECT_EQ(outcome.result.ErrorReason.AsString(), c.message) << c.description;
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->text(), c.message);
  }
}

using Rawget = RawCommandTest;

TEST_F(Rawget, PrintsStatusLineAndResource) {
  auto run = this->run("rawget", R"({"path":"\"/redfish/v1/Systems/1\""})");
  EXPECT_EQ(run.exit, 0);
  ASSERT_EQ(
      run.out.rfind(
          "[200] The operation completed successfully.\n{\n  \"@odata.id\": \"/redfish/v1/Systems/1/\"",
          0),
      0u)
      << run.out;
  auto last = sim->requests().back();
  EXPECT_EQ(last.target, "/redfish/v1/Systems/1");
  EXPECT_EQ(last.header("X-Auth-Token"), "******");
}

TEST_F(Rawget, HeadersAndBodyOnOneLineEach) {
  auto run = this->run(
      "rawget",
      R"({"path":"/redfish/v1/Systems/1","response":true,"getheaders":true,"headers":["X-Test: a b "]})");
  EXPECT_EQ(run.exit, 0);
  std::istringstream lines(run.out);
  std::string status, headers, body, rest;
  std::getline(lines, status);
  std::getline(lines, headers);
  std::getline(lines, body);
  EXPECT_EQ(status, "[200] The operation completed successfully.");
  EXPECT_EQ(headers.rfind("{\"Content-Length\":", 0), 0u) << headers;
  EXPECT_EQ(body.rfind("{\"@odata.id\":\"/redfish/v1/Systems/1/\"", 0), 0u) << body;
  EXPECT_FALSE(std::getline(lines, rest));
  EXPECT_EQ(sim->requests().back().header("X-Test"), "a b");
}

TEST_F(Rawget, ExpandAndServiceRootPaths) {
  run("rawget", R"({"path":"/redfish/v1/Systems?=."})");
  EXPECT_EQ(sim->requests().back().target, "/redfish/v1/Systems?$expand=.");
  for (const char* path : {"/redfish/v1", "/redfish/v1/"}) {
    auto run = this->run("rawget", std::string(R"({"path":")") + path + "\"}");
    EXPECT_EQ(run.exit, 0);
    auto last = sim->requests().back();
    EXPECT_EQ(last.target, "/redfish/v1/");
    EXPECT_EQ(last.header("X-Auth-Token"), "") << "the service root is read without authentication";
  }
}

TEST_F(Rawget, FailingStatusesGiveTheirCodesAndReasons) {
  struct Case {
    int status;
    const char* args;
    int exit;
    const char* out;
  };
  std::string path = "/redfish/v1/Chassis/1";
  // The reason is the body's error message.
  for (const Case& c : std::initializer_list<Case>{
           {404, "", 63, ""},
           {401, "", 32, ""},
           {403, "", 32, ""},
           {503, "", 33, ""},
           {501, "", 255, ""},
           {404, R"(,"silent":true)", 63, "63\n"},
       }) {
    sim->clearFaults();
    sim->failWith("GET", path, c.status, "Base.1.18.ResourceMissingAtURI");
    auto run = this->run("rawget", R"({"path":")" + path + "\"" + c.args + "}");
    EXPECT_EQ(run.exit, c.exit) << c.status;
    EXPECT_EQ(run.result.Status, "failed");
    if (std::string(c.args).empty()) {
      EXPECT_EQ(run.out, run.result.ErrorReason.AsString() + "\n");
      EXPECT_FALSE(run.result.ErrorReason.AsString().empty());
    } else {
      EXPECT_EQ(run.out, c.out);
    }
  }
}

TEST_F(Rawget, FailureWithRawRecordCarriesStatusAndMessageId) {
  sim->failWith("GET", "/redfish/v1/Chassis/1", 400, "Base.1.18.PropertyUnknown");
  auto run = this->run("rawget", R"({"path":"/redfish/v1/Chassis/1","response":true})");
  EXPECT_EQ(run.exit, 63);
  EXPECT_EQ(run.result.ErrorReason.AsString(), "Base.1.18.PropertyUnknown");
  EXPECT_TRUE(run.result.Data.get()["status"].IsInt());
  EXPECT_EQ(run.result.Data.get()["status"].GetInt(), 400);
  // The body line comes first, then the reason.
  EXPECT_NE(run.out.find("{\"error\":"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - 26), "Base.1.18.PropertyUnknown\n");
}

TEST_F(Rawget, ServiceUnavailableIsAskedOnceAndNotRetried) {
  sim->unavailableFor("GET", "/redfish/v1/UpdateService", 5);
  auto run = this->run("rawget", R"({"path":"/redfish/v1/UpdateService"})");
  EXPECT_EQ(run.exit, 33);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/UpdateService"), 1u);
}

TEST_F(Rawget, NonJsonBodyAndUnreachableHost) {
  sim->answerNonJson("GET", "/redfish/v1/Managers/1", 200, "<html>down</html>");
  auto run = this->run("rawget", R"({"path":"/redfish/v1/Managers/1"})");
  EXPECT_EQ(run.exit, 255);
  EXPECT_EQ(
      run.out.rfind("Error: Failed to complete operation - failed to unmarshal response body: ", 0),
      0u)
      << run.out;

  // A 304 is a failure without a code: the tool still exits 0.
  sim->failWith("GET", "/redfish/v1/Managers/2", 304);
  run = this->run("rawget", R"({"path":"/redfish/v1/Managers/2"})");
  EXPECT_EQ(run.result.Status, "failed");
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out, "HTTP 304\n");
}

TEST_F(Rawget, UnreachableControllerIsConnectionFailure) {
  std::string url = sim->url();
  sim->stop();
  auto run = this->run("rawget", R"({"path":"/redfish/v1/Systems/1"})", "",
                       R"({"url":")" + url + R"(","auth":{"type":"session","session_key":"t"}})");
  // The service-root probe fails first, before the command runs.
  EXPECT_EQ(run.exit, 149);
  auto direct = registry.Lookup("rawget");
  ASSERT_TRUE(direct.ok());
  model::CommandContext context;
  context.Command = std::make_shared<model::Command>();
  context.Command->command = "rawget";
  context.Command->args["path"] = json::Value::String("/redfish/v1/Systems/1");
  context.Host = std::make_shared<model::Host>();
  context.Host->URL = url;
  context.Host->auth = model::Auth{model::kAuthSession, model::SessionAuth{"t"}};
  auto outcome = (*direct)->Execute(context);
  EXPECT_EQ(outcome.result.ErrorCode(), 33);
  EXPECT_EQ(outcome.result.ErrorReason.AsString(),
            "Error: Connection failed to " + url + ". Morva may be resetting or unreachable.");
}

TEST_F(Rawget, ValidateChecksPathOptionsAndAuthentication) {
  struct Case {
    const char* args;
    std::string host;
    int exit;
    const char* out;
  };
  std::string url = sim->url();
  std::string session =
      R"({"url":")" + url + R"(","auth":{"type":"session","session_key":")" + token + "\"}}";
  for (const Case& c : std::initializer_list<Case>{
           {R"({})", session, 3, "path is required\n"},
           {R"({"path":""})", session, 3, "path is required\n"},
           {R"({"path":"/p","bogus":true})", session, 3,
            "rawget: error: The option bogus is not available for rawget\n"},
           {R"({"path":"/p","silent":"yes"})", session, 3,
            "argument 'silent' must be a boolean, got string\n"},
           {R"({"path":"/p","headers":["X-Test"]})", session, 3,
            "Error: Invalid format for --headers option.\n"},
           {R"({"path":"/p","headers":[":abc"]})", session, 3,
            "Error:Invalid format for --headers option.\n"},
       }) {
    auto run = this->run("rawget", c.args, "", c.host);
    EXPECT_EQ(run.exit, c.exit) << c.args;
    EXPECT_EQ(run.out, c.out) << c.args;
  }
}

TEST_F(Rawget, FlowCheckCodesForSessionAndMissingAuth) {
  auto command = registry.Lookup("rawget");
  ASSERT_TRUE(command.ok());
  model::CommandContext context;
  context.Command = std::make_shared<model::Command>();
  context.Command->args["path"] = json::Value::String("/redfish/v1/");
  context.Host = std::make_shared<model::Host>();
  context.Host->URL = sim->url();
  context.Host->auth = model::Auth{model::kAuthSession, model::SessionAuth{""}};
  auto refused = (*command)->Validate(context);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(commands::AsValidationError(refused.error())->RC, 44);
  context.Host->auth.reset();
  refused = (*command)->Validate(context);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(commands::AsValidationError(refused.error())->RC, 255);
  context.Host->auth = model::Auth{model::kAuthBasic, model::BasicAuth{"admin", ""}};
  refused = (*command)->Validate(context);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(
      refused.error().text(),
      "Error: Out-of-band mode requires credentials.\n  Example: rawget /redfish/v1/systems/1 --url <morva_ip> -u "
      "<user> -p <pass>");
  context.Command->args["no_auth"] = json::Value::Bool(true);
  EXPECT_TRUE((*command)->Validate(context).ok());
}

TEST_F(Rawget, NoAuthWithoutHostReadsTheVirtualNicUnauthenticated) {
  auto command = registry.Lookup("rawget");
  ASSERT_TRUE(command.ok());
  model::CommandContext context;
  context.VnicURL = sim->url();
  context.Command = std::make_shared<model::Command>();
  context.Command->args["path"] = json::Value::String("/redfish/v1/Systems");
  context.Command->args["no_auth"] = json::Value::Bool(true);
  context.Host = std::make_shared<model::Host>();
  sim->clearRequests();
  auto outcome = (*command)->Execute(context);
  EXPECT_EQ(outcome.result.ErrorCode(), 32) << "the simulator refuses an unauthenticated read";
  ASSERT_EQ(sim->requests().size(), 1u);
  EXPECT_EQ(sim->requests()[0].header("Authorization"), "");
}

using Rawhead = RawCommandTest;

TEST_F(Rawhead, PrintsHeadersInEachMode) {
  auto run = this->run("rawhead", R"({"path":"/redfish/v1/"})");
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.out.rfind("[200] The operation completed successfully.\n{\n  \"", 0), 0u)
      << run.out;
  EXPECT_EQ(sim->requests().back().method, "HEAD");

  run = this->run("rawhead", R"({"path":"/redfish/v1/","service":true})");
  EXPECT_EQ(run.out.rfind("[200] The operation completed successfully.\n{'", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("'Content-Type': 'application/json"), std::string::npos) << run.out;

  run = this->run("rawhead", R"({"path":"/redfish/v1/","silent":true})");
  EXPECT_EQ(run.out.rfind("{\n  \"", 0), 0u) << run.out;
}

TEST_F(Rawhead, WritesHeadersFile) {
  testing::ScratchDir dir;
  std::string file = (dir.path() / "h.json").string();
  auto run =
      this->run("rawhead", R"({"path":"/redfish/v1/","silent":true,"filename":")" + file + "\"}");
  EXPECT_EQ(run.out, "Results written out to '" + file + "'.\n");
  auto parsed = json::Value::Parse(testing::ReadText(file));
  ASSERT_TRUE(parsed.ok());
  EXPECT_TRUE(parsed->get().HasMember("Content-Type"));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  run = this->run("rawhead", R"({"path":"/redfish/v1/","filename":")" +
                                 (dir.path() / "no/such/h.json").string() + "\"}");
  EXPECT_EQ(run.exit, 7);
}

TEST_F(Rawhead, TransportFailureExitsWithTheUnreachableCode) {
  std::string url = sim->url();
  sim->stop();
  auto command = registry.Lookup("rawhead");
  ASSERT_TRUE(command.ok());
  model::CommandContext context;
  context.Command = std::make_shared<model::Command>();
  context.Command->args["path"] = json::Value::String("/redfish/v1/");
  context.Host = std::make_shared<model::Host>();
  context.Host->URL = url;
  context.Host->auth = model::Auth{model::kAuthSession, model::SessionAuth{"t"}};
  auto outcome = (*command)->Execute(context);
  EXPECT_EQ(outcome.result.Status, "failed");
  EXPECT_EQ(outcome.result.ErrorCode(), 33);
  const std::string reason =
      "Error: Connection failed to " + url + ". Morva may be resetting or unreachable.";
  EXPECT_EQ(outcome.result.ErrorReason.AsString(), reason);
  ASSERT_TRUE(outcome.error.has_value());
  EXPECT_EQ(outcome.error->text(), reason);
}

TEST_F(Rawhead, RefusedStatusesAndMissingPath) {
  sim->failWith("HEAD", "/redfish/v1/Systems/1", 401, "Base.1.18.NoValidSession");
  auto run = this->run("rawhead", R"({"path":"/redfish/v1/Systems/1"})");
  EXPECT_EQ(run.exit, 30);
  EXPECT_EQ(
      run.out,
      "[401] Authentication required.\nError: See @Message.ExtendedInfo for more information.\n");

  sim->failWith("HEAD", "/redfish/v1/Systems/2", 404);
  run = this->run("rawhead", R"({"path":"/redfish/v1/Systems/2"})");
  EXPECT_EQ(run.exit, 63);
  EXPECT_EQ(run.out, "[404] No error message returned or unable to parse error response.\n");

  run = this->run("rawhead", R"({})");
  EXPECT_EQ(run.exit, 3);
  EXPECT_EQ(run.out, "rawhead: error: the following arguments are required: path\n");
}

}  // namespace
}  // namespace morvarest
