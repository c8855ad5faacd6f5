#include "redfishlib/internal/commands/logout/logout.hpp"

#include <gtest/gtest.h>

#include "redfishlib/internal/commands/commandstate/command_state.hpp"
#include "redfishlib/internal/commands/login/login.hpp"
#include "support/session_command_fixture.hpp"

namespace morvarest::commands::logout {
namespace {

TEST(SessionLocationPath, KeepsOnlyPathAndQuery) {
  struct Case {
    const char* location;
    const char* path;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"   ", ""},
           {"/redfish/v1/SessionService/Sessions/1", "/redfish/v1/SessionService/Sessions/1"},
           {" redfish/v1/SessionService/Sessions/2 ", "/redfish/v1/SessionService/Sessions/2"},
           {"https://10.9.8.7:443/redfish/v1/SessionService/Sessions/3",
            "/redfish/v1/SessionService/Sessions/3"},
           {"https://10.9.8.7", "/"},
           {"/redfish/v1/SessionService/Sessions/4?only=1",
            "/redfish/v1/SessionService/Sessions/4?only=1"},
           {"https://h/Sessions/a%20b?x=y", "/Sessions/a%20b?x=y"},
       }) {
    EXPECT_EQ(sessionLocationPath(c.location), c.path) << c.location;
  }
}

class LogoutTest : public testing::SessionCommandTest {
 protected:
  // Logs in through the login command, so the stored record is the real one.
  void login(const std::string& args = "{}") {
    auto outcome = login::LoginCommand().Execute(contextFor("login", basicHost(), args));
    ASSERT_FALSE(outcome.error) << outcome.error->text();
  }
  model::CommandOutcome logout(const std::string& args = "{}") {
    context = contextFor("logout", plainHost(sim->url()), args);
    return LogoutCommand().Execute(context);
  }
  void saveState(const std::string& cacheDir = "") {
    ASSERT_TRUE(
        commandstate::SaveState(commandstate::DefaultFileStore(), sim->url(), cacheDir, "Bios")
            .ok());
  }
  bool stateExists(const std::string& cacheDir = "") {
    return commandstate::StateExists(commandstate::DefaultFileStore(), sim->url(), cacheDir);
  }

  model::CommandContext context;
};

TEST_F(LogoutTest, DeletesTheControllerSessionTheRecordAndTheCommandState) {
  login();
  saveState();
  ASSERT_TRUE(stateExists());
  std::string location = stored(hostKey())->SessionLocation;

  auto outcome = logout();
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.result.Status, output::kStatusSuccess);
  EXPECT_EQ(outcome.message, "Logging session out.");
  EXPECT_EQ(sim->countRequests("DELETE", location), 1u);
  EXPECT_EQ(sim->liveSessionCount(), 0u);
  EXPECT_FALSE(stored(hostKey()).ok());
  EXPECT_FALSE(store->GetLastHostKey().ok());
  EXPECT_FALSE(context.Session->Current());
  EXPECT_FALSE(stateExists());
}

TEST_F(LogoutTest, NothingStoredSendsNothingAndSucceeds) {
  auto outcome = logout();
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(outcome.message, "Logging session out.");
  EXPECT_EQ(sim->countRequests("DELETE", ""), 0u);

  // A token without a location is forgotten locally only.
  context = contextFor("logout", plainHost(sim->url()));
  context.Session->Set({"orphan-token", ""});
  ASSERT_TRUE(context.Session->Persist(sim->url()).ok());
  EXPECT_FALSE(LogoutCommand().Execute(context).error);
  EXPECT_EQ(sim->countRequests("DELETE", ""), 0u);
  EXPECT_FALSE(stored(hostKey()).ok());
}

TEST_F(LogoutTest, TokenOnlySessionIsCompletedFromTheStore) {
  login();
  std::string token = sim->liveSessionTokens().front();
  // What the core's session authentication leaves: the token, no location.
  context = contextFor("logout", plainHost(sim->url()));
  context.Session->Set({token, ""});
  auto outcome = LogoutCommand().Execute(context);
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(sim->liveSessionCount(), 0u);
}

TEST_F(LogoutTest, StoredFullURLAndRelativeLocationsGoToTheContextHost) {
  for (std::string prefix : {std::string("https://192.0.2.1:8443"), std::string("")}) {
    SCOPED_TRACE(prefix);
    login();
    auto record = stored(hostKey());
    ASSERT_TRUE(record.ok());
    std::string location = record->SessionLocation;
    std::string rewritten = prefix.empty() ? location.substr(1) : prefix + location;
    context = contextFor("logout", plainHost(sim->url()));
    context.Session->Set({record->Token, rewritten});
    ASSERT_TRUE(context.Session->Persist(sim->url()).ok());
    auto outcome = logout();
    ASSERT_FALSE(outcome.error) << outcome.error->text();
    EXPECT_EQ(sim->countRequests("DELETE", location), 1u);
    EXPECT_EQ(sim->liveSessionCount(), 0u);
    sim->clearRequests();
  }
}

TEST_F(LogoutTest, ControllerAlreadyEndedTheSession) {
  for (int status : {404, 401, 410}) {
    SCOPED_TRACE(status);
    login();
    int fault = sim->failWith("DELETE", "/redfish/v1/SessionService/Sessions/*", status);
    auto outcome = logout();
    sim->removeFault(fault);
    ASSERT_FALSE(outcome.error) << outcome.error->text();
    EXPECT_FALSE(stored(hostKey()).ok());
    sim->expireAllSessions();
  }
}

TEST_F(LogoutTest, FailedDeleteKeepsEverything) {
  login();
  saveState();
  sim->failWith("DELETE", "/redfish/v1/SessionService/Sessions/*", 500);
  auto refused = logout();
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.result.Empty());
  EXPECT_EQ(refused.error->text(), "logout failed on Morva: ResponseError");
  EXPECT_TRUE(stored(hostKey()).ok());
  EXPECT_TRUE(stateExists());

  sim->clearFaults();
  sim->dropConnection("DELETE", "/redfish/v1/SessionService/Sessions/*");
  auto dropped = logout();
  ASSERT_TRUE(dropped.error);
  EXPECT_EQ(dropped.error->text().rfind("logout failed on Morva: ", 0), 0u);
  EXPECT_TRUE(stored(hostKey()).ok());

  sim->clearFaults();
  EXPECT_FALSE(logout().error) << "a later logout tries again";
  EXPECT_EQ(sim->liveSessionCount(), 0u);
  EXPECT_FALSE(stateExists());
}

TEST_F(LogoutTest, CacheDirTouchesOnlyItsOwnRecordAndState) {
  std::string cacheDir = (home.path() / "job-9").string();
  login();
  std::string hostToken = stored(hostKey())->Token;
  login(R"({"cache-dir":")" + cacheDir + R"("})");
  saveState(cacheDir);
  saveState();

  auto outcome = logout(R"({"cache-dir":" )" + cacheDir + R"( "})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_FALSE(stored(cacheDir).ok());  // the file store's key of an identifier
  ASSERT_TRUE(stored(hostKey()).ok());
  EXPECT_EQ(stored(hostKey())->Token, hostToken);
  EXPECT_EQ(*store->GetLastHostKey(), hostKey());
  EXPECT_FALSE(stateExists(cacheDir));
  EXPECT_TRUE(stateExists());
  EXPECT_EQ(sim->liveSessionTokens(), std::vector<std::string>{hostToken});

  // Dispatched with no arguments at all: the host key.
  context = contextFor("logout", plainHost(sim->url()));
  context.Command->args.clear();
  EXPECT_FALSE(LogoutCommand().Execute(context).error);
  EXPECT_EQ(sim->liveSessionCount(), 0u);
}

TEST_F(LogoutTest, ValidateAndMissingHost) {
  EXPECT_EQ(LogoutCommand().Validate(contextFor("logout", nullptr)).error().text(),
            "host is required");
  EXPECT_EQ(LogoutCommand().Validate(contextFor("logout", plainHost(" "))).error().text(),
            "host URL is required");
  EXPECT_TRUE(LogoutCommand().Validate(contextFor("logout", nullptr, R"({"help":true})")).ok());
  EXPECT_EQ(LogoutCommand()
                .Validate(contextFor("logout", plainHost("h"), R"({"url":"x"})"))
                .error()
                .text(),
            "logout: error: The option url is not available for logout");
  auto outcome = LogoutCommand().Execute(contextFor("logout", nullptr));
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->text(), "host is required");
}

}  // namespace
}  // namespace morvarest::commands::logout
