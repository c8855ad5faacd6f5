#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "redfishlib/internal/commands/login/login.hpp"
#include "redfishlib/internal/commands/logout/logout.hpp"
#include "redfishlib/internal/nativebridge/native_functions.hpp"
#include "support/session_command_fixture.hpp"

namespace morvarest::commands::login {
namespace {

// What the scripted native side answers and what it was asked.
struct Script {
  int readyRC = 0;
  int existsRC = 0;
  int exists = 1;
  int sessionRC = 0;
  std::string sessionId;
  std::string sessionLocation;
  int expandRC = 0;
  const char* expandOut = nullptr;
  std::vector<std::string> sessionIdentity;  // id, name, salt of GetSessionID
  std::vector<std::string> expanded;         // short ids asked for
} script;

char* nativeCopy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

const nativebridge::NativeFunctions kScripted = {
    [] { return script.readyRC; },
    [](const char*, int*, int*) { return -1; },
    [](const char*, const char*, const char*, const char*, const char*, const char*) { return -1; },
    [](const char*, const char*, const char*, const char*, const char*, const char*) { return -1; },
    [](const char*, unsigned char* exists) {
      *exists = static_cast<unsigned char>(script.exists);
      return script.existsRC;
    },
    [](const char*, const char*, const char*) { return -1; },
    [](const char*, const char*, const char*) { return -1; },
    [](const char*, const char*, const char*, char***, char***, int* count, unsigned char**,
       unsigned char**) {
      *count = 0;
      return -1;
    },
    [](char**, char**, unsigned char*, unsigned char*, int) {},
    [](const char* id, const char* name, const char* salt, char** sessionId, char** location) {
      script.sessionIdentity = {id, name, salt};
      if (script.sessionRC == 0) {
        *sessionId = nativeCopy(script.sessionId);
        *location = nativeCopy(script.sessionLocation);
      }
      return script.sessionRC;
    },
    [](const char* shortId, const char** fullId) {
      script.expanded.push_back(shortId);
      *fullId = script.expandOut;
      return script.expandRC;
    },
    [](const char*) {},
    [](void* memory) { std::free(memory); },
};

constexpr const char* kVnicLoginText =
    "ERROR   : Error occurred while performing login using app account.\n"
    "                Check if application account exists using 'appaccount details' command.\n"
    "                Otherwise, try with --no_app_account option.\n";

class AppAccountLoginTest : public testing::SessionCommandTest {
 protected:
  void SetUp() override {
    testing::SessionCommandTest::SetUp();
    redfish_sim::Options options;
    options.generation = 7;
    startSimulator(options);
    vnicURL = sim->url();
    script = Script{};
    native = &kScripted;
    savedProvider_ = newProviderFunc;
    savedDefaultProvider_ = newDefaultProviderFunc;
  }
  void TearDown() override {
    newProviderFunc = savedProvider_;
    newDefaultProviderFunc = savedDefaultProvider_;
    testing::SessionCommandTest::TearDown();
  }

  // A real controller session, as the native login would open one.
  void openControllerSession() {
    auto request = this->request(basicHost(), "/redfish/v1/SessionService/Sessions");
    rapidjson::Document body(rapidjson::kObjectType);
    body.AddMember("UserName", "admin", body.GetAllocator());
    body.AddMember("Password", "admin-password", body.GetAllocator());
    request.RequestData->Payload = json::Encode(body);
    auto posted = request.DoPost(restclient::Context::Background());
    ASSERT_TRUE(posted.Err.ok());
    script.sessionId = posted.Response.ResponseHeaders["X-Auth-Token"];
    script.sessionLocation = posted.Response.ResponseHeaders["Location"];
  }

  model::CommandOutcome login(const std::string& args = "{}",
                              std::shared_ptr<model::Host> host = nullptr) {
    context = contextFor("login", host ? host : basicHost(), args);
    return LoginCommand().Execute(context);
  }

  void expectFailure(const model::CommandOutcome& outcome, int code, const std::string& reason,
                     const std::string& message) {
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.result.Status, output::kStatusFailed);
    EXPECT_EQ(outcome.result.ErrorCode(), code);
    EXPECT_EQ(outcome.result.ErrorReason.AsString(), reason);
    EXPECT_EQ(outcome.message, message);
    EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/SessionService/Sessions"), 0u)
        << "the app-account flow never posts credentials";
  }

  model::CommandContext context;
  ProviderFunc savedProvider_;
  DefaultProviderFunc savedDefaultProvider_;
};

TEST_F(AppAccountLoginTest, VirtualNICHostOfGeneration7UsesTheToolsOwnToken) {
  openControllerSession();
  sim->clearRequests();
  auto outcome = login(R"({"s":true})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(script.sessionIdentity,
            (std::vector<std::string>{"axbt_pszmbnpe", "axbt_pszmbnpe", "axbt_pszmbnpe"}));
  EXPECT_EQ(outcome.message, "Session ID:" + script.sessionId + "\n");
  EXPECT_EQ(out.str(), "Discovering data...Done\n");
  EXPECT_FALSE(context.Host->auth);
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/SessionService/Sessions"), 0u);
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/Managers/1/"), 1u);
  auto record = stored(hostKey());
  ASSERT_TRUE(record.ok());
  EXPECT_EQ(record->Token, script.sessionId);
  EXPECT_EQ(record->SessionLocation, script.sessionLocation);

  auto logout = logout::LogoutCommand().Execute(contextFor("logout", plainHost(sim->url())));
  EXPECT_FALSE(logout.error);
  EXPECT_EQ(sim->liveSessionCount(), 0u);
}

TEST_F(AppAccountLoginTest, FlowChoice) {
  // Opting out, or an older controller, goes the basic way although the host is the virtual NIC.
  auto optedOut = login(R"({"no_app_account":true})");
  ASSERT_FALSE(optedOut.error) << optedOut.error->text();
  EXPECT_TRUE(script.sessionIdentity.empty());
  EXPECT_EQ(sim->liveSessionCount(), 1u);
  sim->expireAllSessions();

  context = contextFor("login", basicHost());
  context.MORVAVersion = std::make_shared<model::MorvaInfo>(model::MorvaInfo{6, 1.69});
  ASSERT_FALSE(LoginCommand().Execute(context).error);
  EXPECT_TRUE(script.sessionIdentity.empty());
  sim->expireAllSessions();

  // Without user name and password the app-account flow still runs; credentials play no part.
  openControllerSession();
  auto noCredentials = login("{}", plainHost(sim->url()));
  ASSERT_FALSE(noCredentials.error) << noCredentials.error->text();
  EXPECT_FALSE(script.sessionIdentity.empty());
  sim->expireAllSessions();
}

TEST_F(AppAccountLoginTest, ShortApplicationIdsAreExpandedFirst) {
  openControllerSession();
  script.expandOut = "full-application-id-abcd";
  auto outcome = login(R"({"hostappid":" abcd ","hostappname":"tool","salt":"pepper"})");
  ASSERT_FALSE(outcome.error) << outcome.error->text();
  EXPECT_EQ(script.expanded, std::vector<std::string>{"abcd"});
  EXPECT_EQ(script.sessionIdentity,
            (std::vector<std::string>{"full-application-id-abcd", "tool", "pepper"}));
  sim->expireAllSessions();

  script = Script{};
  openControllerSession();
  auto longer = login(R"({"hostappid":"abcde","hostappname":"tool","salt":"pepper"})");
  ASSERT_FALSE(longer.error);
  EXPECT_TRUE(script.expanded.empty());
  EXPECT_EQ(script.sessionIdentity.front(), "abcde");
  sim->expireAllSessions();

  script = Script{};
  script.expandRC = -5;
  sim->clearRequests();
  auto unknown = login(R"({"hostappid":"wxyz","hostappname":"tool","salt":"pepper"})");
  expectFailure(unknown, 255, "ERROR   : Failed to expand App ID wxyz (Return code: -5)\n", "");
  EXPECT_TRUE(script.sessionIdentity.empty());
}

TEST_F(AppAccountLoginTest, NativeFailuresMapToTheirCodes) {
  const std::string unusable =
      "Unable to access Morva using virtual NIC. Please ensure virtual NIC is enabled in Morva. Ensure that virtual "
      "NIC in the host OS is configured properly. Refer to documentation for more information.\n";
  const std::string noAccount =
      "ERROR   : The app account is not available for this host application. Please retry using the "
      "--no_app_account option or generate an application account using the appaccount create command.\n";
  struct Case {
    const char* name;
    void (*arrange)(Script&);
    int code;
    std::string reason;
    bool reasonIsMessage;
  };
  std::vector<Case> cases = {
      {"virtual NIC not ready", [](Script& s) { s.readyRC = -3; }, 142, unusable, false},
      {"TPM check failed", [](Script& s) { s.existsRC = -7; }, 145,
       "Error occurred while checking if app account exists.\n", false},
      {"no token in the TPM", [](Script& s) { s.exists = 0; }, 143, noAccount, true},
      {"inactive token", [](Script& s) { s.sessionRC = 2; }, 151,
       "Login failed due to an inactive or expired App Account token.\n", true},
      {"native login failed", [](Script& s) { s.sessionRC = -9; }, 146, kVnicLoginText, true},
      {"token the controller refuses",
       [](Script& s) {
         s.sessionId = "not-a-token";
         s.sessionLocation = "/redfish/v1/SessionService/Sessions/none";
       },
       146, kVnicLoginText, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script = Script{};
    c.arrange(script);
    out.str("");
    auto outcome = login();
    expectFailure(outcome, c.code, c.reason, c.reasonIsMessage ? c.reason : "");
    EXPECT_FALSE(stored(hostKey()).ok());
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(sim->liveSessionCount(), 0u);
}

TEST_F(AppAccountLoginTest, ProviderThatCannotBeMade) {
  newDefaultProviderFunc = [](const nativebridge::NativeFunctions*) -> common::Result<ProviderPtr> {
    return common::Error::wrap("loading the native part", nativebridge::ErrNotAvailable);
  };
  expectFailure(
      login(), 142,
      "An error occurred while retrieving appaccount. Please ensure that the virtual NIC is enabled for "
      "Morva7 based servers. Otherwise, try with --no_app_account option.\n",
      "");
  EXPECT_EQ(log.sink->count("native provider not available"), 1u);
  newDefaultProviderFunc = [](const nativebridge::NativeFunctions*) -> common::Result<ProviderPtr> {
    return common::Error("no provider");
  };
  auto other = login();
  expectFailure(
      other, 146,
      "Error occurred while performing login using app account. Check if application account exists using "
      "'appaccount details' command. Otherwise, try with --no_app_account option.",
      "");
  EXPECT_EQ(other.error->text(), "no provider");
  EXPECT_TRUE(script.sessionIdentity.empty());
}

}  // namespace
}  // namespace morvarest::commands::login
