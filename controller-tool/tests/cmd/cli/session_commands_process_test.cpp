// The built tool against a simulated controller: login, detectmorva and logout as another program
// runs them, checked by their printed output and exit status.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/credentials_descriptor.hpp"
#include "support/tool_process_fixture.hpp"

namespace morvarest {
namespace {

#ifdef MORVAREST_BIN

class SessionCommandsProcess : public testing::ToolProcessTest {
 protected:
  SessionCommandsProcess() : ToolProcessTest(MORVAREST_BIN) {}
  void configure(redfish_sim::Options& options) override {
    options.cert_dir = dir.path() / "sim-ca";
    for (const auto& [user, password] : exactAccounts()) options.users[user] = password;
  }

  // Accounts whose names and passwords only match when they arrive byte for byte.
  static const std::vector<std::pair<std::string, std::string>>& exactAccounts() {
    static const std::vector<std::pair<std::string, std::string>> kAccounts = {
        {"op-lf", "secret\n"},
        {"op-cr", "secret\r"},
        {"op-crlf\r\n", "secret\r\n"},
        {" op-spaces ", " secret "},
        {"op\nsplit", "pw"},
        {"op-controls\x01\x1f", "\t\x1b[0m\x7f"},
        {"opérateur-東京", "пароль ✓ 🔑"},
    };
    return kAccounts;
  }

  // The tool with `args` and a descriptor 3 holding `credentials`.
  testing::ProcessResult runWithDescriptor(const std::string& credentials,
                                           std::vector<std::string> args) {
    const auto file = dir.path() / "credentials";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << credentials;
    std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$@\" 3<\"$0\"", file.string(),
                                        MORVAREST_BIN};
    command.insert(command.end(), args.begin(), args.end());
    command.insert(command.end(), {"--credentials-fd", "3"});
    return testing::RunProcess(wrapped(command), dir.path());
  }

  // The user names of the session logins the simulator received.
  std::vector<std::string> loginUserNames() {
    std::vector<std::string> names;
    for (const redfish_sim::ReceivedRequest& request : sim->requests()) {
      if (request.method != "POST" || request.path != "/redfish/v1/SessionService/Sessions")
        continue;
      rapidjson::Document body;
      body.Parse(request.body.data(), request.body.size());
      auto user =
          body.IsObject() ? body.FindMember("UserName") : rapidjson::Value::MemberIterator();
      if (body.IsObject() && user != body.MemberEnd() && user->value.IsString())
        names.emplace_back(user->value.GetString(), user->value.GetStringLength());
    }
    return names;
  }

  // The bytes after the banner of a text-mode run.
  static std::string body(const std::string& out) {
    const std::string rule = std::string(80, '-') + "\n";
    size_t at = out.find(rule);
    return at == std::string::npos ? out : out.substr(at + rule.size());
  }
};

TEST_F(SessionCommandsProcess, LoginDetectLogout) {
  auto login = run({"login", sim->url(), "-u", "admin", "-p", "admin-password", "-s"});
  ASSERT_EQ(login.status, 0) << login.out << login.err;
  ASSERT_EQ(sim->liveSessionCount(), 1u);
  EXPECT_EQ(body(login.out),
            "Discovering data...Done\nSession ID:" + sim->liveSessionTokens().front() + "\n\n");

  // Without a URL the stored session names the host.
  auto json = run({"detectmorva", "-j"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"Morva Type\": 7\n}\n");

  std::string device = sim->url().substr(std::string("https://").size());
  auto text = run({"detectmorva", "--url=" + device});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(body(text.out),
            "Using the current logged in session information.\nDetecting Morva for remote device " +
                device + "\nMorva Type: 7\n");

  auto logout = run({"logout"});
  EXPECT_EQ(logout.status, 0) << logout.out << logout.err;
  EXPECT_EQ(body(logout.out), "Logging session out.\n");
  EXPECT_EQ(sim->liveSessionCount(), 0u);
  EXPECT_EQ(sim->countRequests("DELETE", ""), 1u);

  // Nothing is stored any more, so there is no host to log out of.
  auto again = run({"logout"});
  EXPECT_EQ(again.status, 149);
  EXPECT_EQ(body(again.out), "ERROR   : Failed to detect Morva version.\n");
}

// A run with credentials ends the stored session, logs in and runs its command over one kept
// connection, and reads the service root once for its probes (the second read is the command's).
TEST_F(SessionCommandsProcess, ARunTalksOverOneConnectionAndProbesTheRootOnce) {
  std::vector<std::string> args = {"rawget", "/redfish/v1/", "--url", sim->url(),
                                   "-u",     "admin",        "-p",    "admin-password"};
  ASSERT_EQ(run(args).status, 0);
  sim->clearRequests();
  auto second = run(args);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  std::vector<std::string> sent;
  std::set<int> ports;
  for (const redfish_sim::ReceivedRequest& request : sim->requests()) {
    sent.push_back(request.method + " " + request.path);
    ports.insert(request.client_port);
  }
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].rfind("DELETE /redfish/v1/SessionService/Sessions/", 0), 0u) << sent[0];
  EXPECT_EQ(
      std::vector<std::string>(sent.begin() + 1, sent.end()),
      (std::vector<std::string>{"GET /redfish/v1/", "POST /redfish/v1/SessionService/Sessions",
                                "GET /redfish/v1/Systems/1", "GET /redfish/v1/"}));
  EXPECT_EQ(ports.size(), 1u);
  EXPECT_EQ(sim->liveSessionCount(), 1u);
}

TEST_F(SessionCommandsProcess, WrongPasswordExits32) {
  auto login = run({"login", "--url=" + sim->url(), "-u", "admin", "-p", "nope"});
  EXPECT_EQ(login.status, 32);
  const std::string text =
      "Invalid credentials. Unable to authenticate to Morva.\nPlease ensure to specify correct username and password.";
  EXPECT_EQ(body(login.out), "Authenticating to Morva...\n" + text + "\n");
  EXPECT_EQ(sim->liveSessionCount(), 0u);
}

TEST_F(SessionCommandsProcess, ExpiredSessionIsRefusedBeforeLogoutAndKept) {
  ASSERT_EQ(run({"login", "--url=" + sim->url(), "-u", "admin", "-p", "admin-password"}).status, 0);
  sim->expireAllSessions();
  auto logout = run({"logout"});
  EXPECT_EQ(logout.status, 30) << logout.out;
  EXPECT_EQ(sim->countRequests("DELETE", ""), 0u);
  // The record stayed: a new login replaces it and a logout then ends that session.
  ASSERT_EQ(run({"login", "--url=" + sim->url(), "-u", "admin", "-p", "admin-password"}).status, 0);
  EXPECT_EQ(run({"logout"}).status, 0);
  EXPECT_EQ(sim->liveSessionCount(), 0u);
}

TEST_F(SessionCommandsProcess, CredentialsOnAnotherCommandLogInFirstAndLogoutEndsThatSession) {
  ASSERT_EQ(run({"login", "--url=" + sim->url(), "-u", "admin", "-p", "admin-password"}).status, 0);
  std::string older = sim->liveSessionTokens().front();
  // The run logs the stored session out, logs in with the credentials, then runs logout.
  auto logout = run({"logout", "--url=" + sim->url(), "-u", "admin", "-p", "admin-password"});
  EXPECT_EQ(logout.status, 0) << logout.out << logout.err;
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/SessionService/Sessions"), 2u);
  EXPECT_EQ(sim->countRequests("DELETE", ""), 2u);
  EXPECT_EQ(sim->liveSessionCount(), 0u) << "older session " << older;
}

// Credentials read from an inherited descriptor log in as those on the command line do.
TEST_F(SessionCommandsProcess, CredentialsFromADescriptorLogIn) {
  struct Case {
    const char* name;
    std::string credentials;
    int status;
  };
  const Case cases[] = {
      {"right", common::credentials::encodeDescriptorText("admin", "admin-password"), 0},
      {"wrong", common::credentials::encodeDescriptorText("admin", "nope"), 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir.path() / "credentials";
    std::ofstream(file) << c.credentials;
    auto login = testing::RunProcess(
        wrapped({"/bin/sh", "-c", "exec \"$@\" 3<\"$0\"", file.string(), MORVAREST_BIN, "login",
                 "--url=" + sim->url(), "--credentials-fd", "3"}),
        dir.path());
    EXPECT_EQ(login.status, c.status) << login.out << login.err;
    EXPECT_EQ(sim->liveSessionCount(), c.status == 0 ? 1u : 0u);
    if (c.status == 0) {
      EXPECT_EQ(run({"logout"}).status, 0);
    }
  }
}

// Descriptor credentials log in as stored, also those with line breaks, blanks, control bytes or
// UTF-8, both by login and by another command's own session; trimmed, none of them would match.
TEST_F(SessionCommandsProcess, DescriptorCredentialsArriveByteForByte) {
  for (const auto& [user, password] : exactAccounts()) {
    SCOPED_TRACE(::testing::PrintToString(user));
    const std::string credentials = common::credentials::encodeDescriptorText(user, password);
    sim->clearRequests();
    auto login = runWithDescriptor(credentials, {"login", "--url=" + sim->url()});
    EXPECT_EQ(login.status, 0) << login.out << login.err;
    EXPECT_EQ(loginUserNames(), std::vector<std::string>{user});
    EXPECT_EQ(run({"logout"}).status, 0);

    sim->clearRequests();
    auto get = runWithDescriptor(credentials, {"rawget", "/redfish/v1/", "--url", sim->url()});
    EXPECT_EQ(get.status, 0) << get.out << get.err;
    EXPECT_EQ(loginUserNames(), std::vector<std::string>{user});
    EXPECT_EQ(run({"logout"}).status, 0);
  }
  EXPECT_EQ(sim->liveSessionCount(), 0u);

  // A stored password is not a typed one: its closing line break is part of it.
  auto changed =
      runWithDescriptor(common::credentials::encodeDescriptorText("admin", "admin-password\n"),
                        {"login", "--url=" + sim->url()});
  EXPECT_EQ(changed.status, 32) << changed.out;
}

// Typed credentials keep losing their surrounding blanks and line breaks before a login.
TEST_F(SessionCommandsProcess, TypedCredentialsAreTrimmed) {
  sim->clearRequests();
  auto login = run({"login", "--url=" + sim->url(), "-u", " admin\t", "-p", "admin-password\r\n"});
  EXPECT_EQ(login.status, 0) << login.out << login.err;
  EXPECT_EQ(loginUserNames(), std::vector<std::string>{"admin"});
  EXPECT_EQ(run({"logout"}).status, 0);
}

TEST_F(SessionCommandsProcess, UnreachableControllerExits149) {
  std::string url = sim->url();
  sim->stop();
  auto detect = run({"detectmorva", "--url=" + url, "-j"});
  EXPECT_EQ(detect.status, 149);
  auto login = run({"login", "--url=" + url, "-u", "admin", "-p", "admin-password"});
  EXPECT_NE(login.status, 0);
}

#endif

}  // namespace
}  // namespace morvarest
