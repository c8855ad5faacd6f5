#include "redfishlib/internal/commands/login/login.hpp"

#include <gtest/gtest.h>

#include "redfishlib/internal/commands/logout/logout.hpp"
#include "support/session_command_fixture.hpp"

namespace morvarest::commands::login {
namespace {

using testing::ArgsFromJSON;

constexpr const char* kInvalid =
    "Invalid credentials. Unable to authenticate to Morva.\nPlease ensure to specify correct username and password.";

class LoginTest : public testing::SessionCommandTest {
 protected:
  model::CommandOutcome login(const std::string& args = "{}") {
    context = contextFor("login", basicHost(), args);
    return LoginCommand().Execute(context);
  }
  // Ends the controller session a test opened, so none is left behind.
  void logoutStored(const std::string& args = "{}") {
    auto outcome =
        logout::LogoutCommand().Execute(contextFor("logout", plainHost(sim->url()), args));
    EXPECT_FALSE(outcome.error) << outcome.error->text();
  }

  model::CommandContext context;
};

TEST_F(LoginTest, BasicLoginStoresTheSessionAndForgetsTheCredentials) {
  auto outcome = login(R"({"s":true,"show_session_loc":"True"})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.result.Status, output::kStatusSuccess);
  EXPECT_TRUE(outcome.result.Error.IsNull());
  EXPECT_EQ(json::Encode(outcome.result.Data.get()), "{}");

  ASSERT_EQ(sim->liveSessionCount(), 1u);
  std::string token = sim->liveSessionTokens().front();
  auto record = stored(hostKey());
  ASSERT_TRUE(record.ok()) << record.error().text();
  EXPECT_EQ(record->Token, token);
  EXPECT_EQ(record->SessionLocation.rfind("/redfish/v1/SessionService/Sessions/", 0), 0u);
  EXPECT_EQ(*store->GetLastHostKey(), hostKey());
  EXPECT_EQ(outcome.message,
            "Session ID:" + token + "\nLocation:" + record->SessionLocation + "\n");
  EXPECT_EQ(out.str(), "Discovering data...Done\n");
  EXPECT_FALSE(context.Host->auth) << "the host keeps no credentials after a login";
  EXPECT_EQ(context.Session->Current()->Token, token);

  auto posts = sim->requests();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().method, "POST");
  EXPECT_EQ(posts.back().path, "/redfish/v1/SessionService/Sessions");
  EXPECT_NE(posts.back().header("Authorization"), "")
      << "the POST also carries basic authentication";

  logoutStored();
  EXPECT_EQ(sim->liveSessionCount(), 0u);
  EXPECT_FALSE(stored(hostKey()).ok());
}

TEST_F(LoginTest, CredentialsAreTrimmedAndNoFlagsPrintOnlyProgress) {
  context = contextFor("login", basicHost("  admin ", " admin-password  "));
  context.Host->URL = " " + sim->url() + "/ ";
  auto outcome = LoginCommand().Execute(context);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(context.Host->URL, sim->url());
  EXPECT_EQ(out.str(), "Discovering data...Done\n");
  logoutStored();
}

TEST_F(LoginTest, WrongPasswordFailsWith32AndStoresNothing) {
  context = contextFor("login", basicHost("admin", "wrong"));
  auto outcome = LoginCommand().Execute(context);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(), kInvalid);
  EXPECT_EQ(outcome.result.ErrorCode(), 32);
  EXPECT_EQ(outcome.result.ErrorReason.AsString(), kInvalid);
  EXPECT_EQ(outcome.message, "") << "the reason alone is printed, once";
  EXPECT_EQ(out.str(), "Authenticating to Morva...\n");
  EXPECT_EQ(log.sink->count("Login failed due to invalid credentials"), 1u);
  EXPECT_FALSE(stored(hostKey()).ok());
  EXPECT_FALSE(context.Session->Current());
  ASSERT_TRUE(context.Host->auth);
  EXPECT_EQ(context.Host->auth->basic()->Password, "wrong");
}

TEST_F(LoginTest, TokenAndLocationFallBacksOfTheSessionAnswer) {
  struct Case {
    const char* name;
    redfish_sim::SessionQuirks quirks;
    bool succeeds;
    bool locationFromBody;
  };
  std::vector<Case> cases = {
      {"token only in the body", {false, true, true, false}, true, false},
      {"lower-case header names", {true, false, true, true}, true, false},
      {"no Location: @odata.id", {true, false, false, false}, true, true},
      {"2xx without any token", {false, false, true, false}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    redfish_sim::Options options;
    options.session_quirks = c.quirks;
    startSimulator(options);
    out.str("");
    auto outcome = login(R"({"s":true})");
    if (!c.succeeds) {
      ASSERT_TRUE(outcome.error);
      EXPECT_EQ(outcome.result.ErrorCode(), 32);
      EXPECT_EQ(outcome.result.ErrorReason.AsString(), kInvalid);
      sim->expireAllSessions();
      continue;
    }
    ASSERT_FALSE(outcome.error) << outcome.error->text();
    ASSERT_EQ(sim->liveSessionCount(), 1u);
    EXPECT_EQ(outcome.message, "Session ID:" + sim->liveSessionTokens().front() + "\n");
    auto record = stored(hostKey());
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(record->Token, sim->liveSessionTokens().front());
    EXPECT_EQ(record->SessionLocation.rfind("/redfish/v1/SessionService/Sessions/", 0), 0u)
        << c.locationFromBody;
    logoutStored();
    EXPECT_EQ(sim->liveSessionCount(), 0u);
  }
}

TEST_F(LoginTest, CacheDirSelectsTheIdentifierAndBlanksMeanTheHostKey) {
  ASSERT_FALSE(login(R"({"cache-dir":"  "})").error);
  EXPECT_TRUE(stored(hostKey()).ok());
  logoutStored();

  std::string cacheDir = (home.path() / "job-7").string();
  auto outcome = login(R"({"cache-dir":" )" + cacheDir + R"( "})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  // The file store keeps an identifier's record under the identifier itself.
  auto record = stored(cacheDir);
  ASSERT_TRUE(record.ok()) << record.error().text();
  EXPECT_EQ(record->HostURL, hostKey());
  EXPECT_FALSE(stored(hostKey()).ok());
  EXPECT_FALSE(store->GetLastHostKey().ok() && *store->GetLastHostKey() == hostKey())
      << "an identifier login leaves the last-host marker alone";
  logoutStored(R"({"cache-dir":")" + cacheDir + R"("})");
  EXPECT_FALSE(stored(cacheDir).ok());
  EXPECT_EQ(sim->liveSessionCount(), 0u);
}

TEST_F(LoginTest, WithoutSessionManagerTheLoginStillSucceeds) {
  context = contextFor("login", basicHost());
  context.Session = nullptr;
  auto outcome = LoginCommand().Execute(context);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_FALSE(stored(hostKey()).ok());
  sim->expireAllSessions();
}

TEST_F(LoginTest, FailuresOtherThanCredentials) {
  context = contextFor("login", plainHost(sim->url()));
  auto missing = LoginCommand().Execute(context);
  ASSERT_TRUE(missing.error);
  const char* needed =
      "ERROR   : Please enter username and password in order to login without app account.\n";
  EXPECT_EQ(missing.result.ErrorCode(), 46);
  EXPECT_EQ(missing.result.ErrorReason.AsString(), needed);
  EXPECT_EQ(missing.message, needed);
  EXPECT_EQ(missing.error->text(), needed);
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/SessionService/Sessions"), 0u);

  sim->failWith("POST", "/redfish/v1/SessionService/Sessions", 500);
  auto refused = login();
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.result.ErrorCode(), 255);
  EXPECT_EQ(refused.error->text(), "login failed: unexpected response code received");
  EXPECT_EQ(refused.message, "");

  sim->clearFaults();
  sim->dropConnection("POST", "/redfish/v1/SessionService/Sessions");
  auto dropped = login();
  ASSERT_TRUE(dropped.error);
  EXPECT_EQ(dropped.result.ErrorCode(), 33);
  EXPECT_EQ(dropped.error->text().rfind("login failed: ", 0), 0u);
  EXPECT_EQ(dropped.error->text().find("ResponseError"), std::string::npos)
      << "the transport's reason, not its kind: " << dropped.error->text();
  EXPECT_EQ(sim->liveSessionCount(), 0u);
}

TEST_F(LoginTest, HelpNeedsNothingElse) {
  auto outcome = LoginCommand().Execute(contextFor("login", nullptr, R"({"help":true})"));
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.message, "login: authenticate to a remote Morva target");
  EXPECT_TRUE(LoginCommand().Validate(contextFor("login", nullptr, R"({"help":true})")).ok());
  // A dispatched login is not validated; there the word "true" counts too.
  EXPECT_EQ(LoginCommand().Execute(contextFor("login", nullptr, R"({"help":" TRUE "})")).message,
            "login: authenticate to a remote Morva target");
}

TEST_F(LoginTest, ValidateChecksInOrder) {
  struct Case {
    const char* args;
    bool host;
    std::string url;
    std::string error;  // "" passes
    int rc;             // 0: a plain error
  };
  const std::string url = "https://10.0.0.1";
  std::vector<Case> cases = {
      {R"({"forcevnic":true})", true, url,
       "login: error: The option forcevnic is not available for login", 3},
      {R"({"local":true,"help":true})", true, url,
       "login: error: The option local is not available for login", 3},
      {R"({"s":"yes"})", true, url, "argument 's' must be a boolean, got string", 3},
      {"{}", false, "", "host is required", 0},
      {"{}", true, "  ", "host URL is required", 0},
      {R"({"otp":" 123 "})", true, url, "otp is not supported", 0},
      {R"({"o":"x"})", true, url, "otp is not supported", 0},
      {R"({"otp":"  ","o":"x"})", true, url, "", 0},
      {R"({"hostappid":"abcd"})", true, url,
       "ERROR  : Please enter all the necessary host application information.\n", 3},
      {R"({"hostappid":"a","hostappname":"b","salt":" "})", true, url,
       "ERROR  : Please enter all the necessary host application information.\n", 3},
      {R"({"hostappid":"a","hostappname":"b","salt":"c"})", true, url, "", 0},
      {R"({"no_app_token":true,"no_app_account":true,"cache-dir":"x"})", true, url, "", 0},
  };
  for (const Case& c : cases) {
    auto host = c.host ? plainHost(c.url) : nullptr;
    auto status = LoginCommand().Validate(contextFor("login", host, c.args));
    if (c.error.empty()) {
      EXPECT_TRUE(status.ok()) << c.args << ": " << status.error().text();
      continue;
    }
    ASSERT_FALSE(status.ok()) << c.args;
    EXPECT_EQ(status.error().text(), c.error) << c.args;
    const ValidationError* validation = AsValidationError(status.error());
    EXPECT_EQ(validation ? validation->RC : 0, c.rc) << c.args;
  }
}

}  // namespace
}  // namespace morvarest::commands::login
