#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "redfishlib/internal/commands/appaccount/appaccount.hpp"
#include "redfishlib/internal/nativebridge/native_functions.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest {
namespace {

using commands::appaccount::AppAccountCommand;
using nativebridge::NativeFunctions;

const std::string kOtherID = "11111111-2222-3333-4444-555555559f0c";
const std::string kSelfID(commands::appaccount::kSelfHostAppID);

// What the scripted native part answers, and what it was asked.
struct Script {
  int detectRc = 0;
  int morvaType = 7;
  int generateRc = 0;
  int reactivateRc = 0;
  int existsRc = 0;
  int exists = 0;
  int deleteRc = 0;
  int compareRc = 0;
  std::vector<std::pair<std::string, std::string>> tpm;  // id, name
  std::vector<std::string> calls;
} script;

char* copyText(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

const NativeFunctions kScripted = {
    [] { return 0; },
    [](const char*, int* type, int* security) {
      script.calls.push_back("detect");
      *type = script.morvaType;
      *security = 0;
      return script.detectRc;
    },
    [](const char* id, const char*, const char*, const char*, const char*, const char*) {
      script.calls.push_back(std::string("generate ") + id);
      return script.generateRc;
    },
    [](const char* id, const char*, const char*, const char*, const char*, const char*) {
      script.calls.push_back(std::string("reactivate ") + id);
      return script.reactivateRc;
    },
    [](const char* id, unsigned char* exists) {
      script.calls.push_back(std::string("exists ") + id);
      *exists = static_cast<unsigned char>(script.exists);
      return script.existsRc;
    },
    [](const char* id, const char*, const char*) {
      script.calls.push_back(std::string("delete ") + id);
      return script.deleteRc;
    },
    [](const char* id, const char* user, const char*) {
      script.calls.push_back(std::string("deleteWithCreds ") + id + " " + user);
      return script.deleteRc;
    },
    [](const char*, const char*, const char*, char*** ids, char*** names, int* count,
       unsigned char** inTpm, unsigned char** inMorva) {
      script.calls.push_back("compare");
      *count = static_cast<int>(script.tpm.size());
      if (script.compareRc != 0 || script.tpm.empty()) return script.compareRc;
      size_t n = script.tpm.size();
      *ids = static_cast<char**>(std::calloc(n, sizeof(char*)));
      *names = static_cast<char**>(std::calloc(n, sizeof(char*)));
      *inTpm = static_cast<unsigned char*>(std::calloc(n, 1));
      *inMorva = static_cast<unsigned char*>(std::calloc(n, 1));
      for (size_t i = 0; i < n; ++i) {
        (*ids)[i] = copyText(script.tpm[i].first);
        (*names)[i] = copyText(script.tpm[i].second);
        (*inTpm)[i] = 1;
        (*inMorva)[i] = 1;
      }
      return 0;
    },
    [](char** ids, char** names, unsigned char* inTpm, unsigned char* inMorva, int count) {
      for (int i = 0; i < count; ++i) {
        std::free(ids[i]);
        std::free(names[i]);
      }
      std::free(ids);
      std::free(names);
      std::free(inTpm);
      std::free(inMorva);
    },
    [](const char*, const char*, const char*, char**, char**) { return 1; },
    [](const char* shortId, const char** full) {
      // The native table knows the tool and one other application.
      static const std::string kSelf = kSelfID;
      static const std::string kOther = kOtherID;
      std::string wanted(shortId);
      *full = nullptr;
      if (wanted == kSelf.substr(kSelf.size() - 4)) *full = kSelf.c_str();
      if (wanted == kOther.substr(kOther.size() - 4)) *full = kOther.c_str();
      return *full != nullptr ? 0 : 1;
    },
    [](const char*) {},
    [](void* memory) { std::free(memory); },
};

class AppAccount : public testing::SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    script = Script{};
  }
  void TearDown() override { SimulatorTest::TearDown(); }

  // A context as the parser builds it: cmdOptions, the virtual-NIC host, generation 7.
  model::CommandContext context(const std::string& subcommand,
                                std::map<std::string, json::Value> args = {},
                                bool credentials = true) {
    model::CommandContext ctx;
    ctx.Command = std::make_shared<model::Command>();
    ctx.Command->command = "appaccount";
    ctx.Command->args = std::move(args);
    ctx.Command->args["cmdOptions"] = json::Value::Strings({subcommand});
    ctx.Host = std::make_shared<model::Host>();
    ctx.Host->URL = sim->url();
    if (credentials)
      ctx.Host->auth = model::Auth{model::kAuthBasic, model::BasicAuth{"admin", "admin-password"}};
    ctx.MORVAVersion = std::make_shared<model::MorvaInfo>(model::MorvaInfo{7, 1.2});
    ctx.ContextLogger = log.logger;
    ctx.IsAdministrator = [this] { return admin; };
    ctx.VnicURL = sim->url();
    ctx.Native = &kScripted;
    return ctx;
  }

  model::CommandOutcome execute(const model::CommandContext& ctx) {
    AppAccountCommand command;
    return command.Execute(ctx);
  }

  // Validate's refusal as "code text", or "ok".
  std::string validate(const model::CommandContext& ctx) {
    AppAccountCommand command;
    auto status = command.Validate(ctx);
    if (status.ok()) return "ok";
    const auto* invalid = commands::AsValidationError(status.error());
    return std::to_string(invalid != nullptr ? invalid->RC : 3) + " " + status.error().text();
  }

  // Adds an application account on the controller; returns its resource id.
  std::string addControllerAccount(const std::string& appId, const std::string& name) {
    auto body =
        json::Value::Parse(R"({"HostAppId":")" + appId + R"(","HostAppName":")" + name + "\"}");
    auto data = restclient::NewRequestData(basicHost(), body->get());
    restclient::RequestContext request;
    request.RedfishUrl = "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/";
    request.RequestData = *data;
    auto answer = request.DoPost(restclient::Context::Background());
    EXPECT_TRUE(answer.Err.ok());
    return answer.Response.ResponseBody->get()["Id"].GetString();
  }

  static std::string reason(const model::CommandOutcome& outcome) {
    return outcome.result.ErrorReason.AsString();
  }

  bool admin = true;  // what the host services say of the tool's rights
};

json::Value text(const std::string& value) { return json::Value::String(value); }
json::Value yes() { return json::Value::Bool(true); }

TEST_F(AppAccount, ValidateRefusesBadCombinations) {
  struct Case {
    std::string subcommand;
    std::map<std::string, json::Value> args;
    bool credentials;
    std::string expected;
  };
  std::string missingInfo =
      "Please provide all the required host application information.\nTo proceed without entering host application "
      "details, include --self in the command.\n";
  std::vector<Case> cases = {
      {"",
       {},
       true,
       "3 usage: appaccount\nappaccount: error: argument command: invalid choice: '' (choose from 'create', 'delete', "
       "'exists', 'details', 'reactivate')\nError:\n"},
      {"Frob",
       {},
       true,
       "3 usage: appaccount\nappaccount: error: argument command: invalid choice: 'Frob' (choose from 'create', "
       "'delete', 'exists', 'details', 'reactivate')\nError:\n"},
      {"CREATE", {{"self", yes()}}, true, "ok"},
      {"exists",
       {{"hostappid", text(kOtherID)}, {"salt", text("s")}},
       true,
       "3 appaccount exists: error: The option salt is not available for appaccount exists"},
      {"create",
       {{"self", yes()}, {"outputType", text("json")}},
       true,
       "3 appaccount create: error: The option outputType is not available for appaccount create"},
      {"create",
       {{"self", yes()}, {"hostappid", text(kOtherID)}},
       true,
       "3 ERROR  : The parameters provided in the command are invalid. You may include either the --self tag or the "
       "combination of --hostappid, --hostappname, and --salt tags, but not both.\n"},
      {"create", {{"self", yes()}, {"hostappid", text("")}}, true, "ok"},
      {"create", {{"self", yes()}}, false, "46 ERROR  : Please enter Username and Password.\n"},
      {"create", {{"hostappid", text(kOtherID)}}, true, "3 ERROR: " + missingInfo},
      {"delete", {{"self", yes()}}, false, "46 ERROR  : Please provide username and password.\n"},
      {"delete",
       {{"hostappid", text(kOtherID)}},
       false,
       "3 ERROR  : Morva Administrator credentials are required to delete another application's account.\nPlease "
       "provide username and password using -u and -p flags.\n"},
      {"delete",
       {},
       true,
       "3 ERROR: --hostappid is a required parameter for the appaccount delete command.\n"},
      {"exists",
       {},
       false,
       "3 ERROR  : Please provide hostappid. To proceed without entering the ID, include --self in the command.\n"},
      {"details",
       {},
       false,
       "3 ERROR  : Please provide hostappid using --hostappid <id> or --hostappid all. To view self-registered "
       "account, use --self.\n"},
      {"reactivate",
       {{"hostappid", text(kOtherID)}},
       true,
       "3 ERROR  : " + missingInfo + "\nError: " + missingInfo},
      {"reactivate",
       {{"self", yes()}},
       false,
       "46 ERROR  : Please provide both username and password.\n"},
      {"nonsense", {{"help", yes()}}, false, "ok"},
  };
  for (auto& c : cases)
    EXPECT_EQ(validate(context(c.subcommand, c.args, c.credentials)), c.expected) << c.subcommand;
}

TEST_F(AppAccount, PreconditionsBeforeAnyNativeWork) {
  auto help = execute(context("create", {{"help", yes()}}));
  EXPECT_EQ(help.result.Status, "success");
  EXPECT_NE(help.message.find("reactivate"), std::string::npos);

  admin = false;
  auto refused = execute(context("exists", {{"self", yes()}}));
  EXPECT_EQ(refused.result.ErrorCode(), 5);
  EXPECT_EQ(refused.error->text(), "user does not have admin privileges");
  admin = true;

  auto ctx = context("exists", {{"self", yes()}});
  ctx.Host->URL = "https://10.0.0.5";
  refused = execute(ctx);
  EXPECT_EQ(refused.result.ErrorCode(), 142);
  EXPECT_EQ(refused.error->text(),
            "appaccount requires local VNIC endpoint, got host URL: https://10.0.0.5");

  ctx = context("exists", {{"self", yes()}});
  ctx.MORVAVersion = std::make_shared<model::MorvaInfo>(model::MorvaInfo{6, 1.69});
  refused = execute(ctx);
  EXPECT_EQ(refused.result.ErrorCode(), 54);
  EXPECT_EQ(reason(refused), "ERROR  : This feature is only available for Morva 7 or higher.\n");
  EXPECT_TRUE(script.calls.empty()) << "the context's generation spares the native detection";

  auto unknown = execute(context("exists", {{"hostappid", text("zzzz")}}));
  EXPECT_EQ(unknown.result.ErrorCode(), 143);
  EXPECT_EQ(
      reason(unknown),
      "ERROR  : Failed to expand App ID zzzz (Return code: 1)\nERROR  : Error occured while locating application "
      "account. Please recheck the entered inputs.\n");
}

TEST_F(AppAccount, NativeDetectionFailuresMapToCodes) {
  struct Case {
    int rc;
    int code;
  };
  for (const Case& c : std::initializer_list<Case>{{-1, 34}, {-50, 142}, {-2, 143}, {-9, 142}}) {
    script.detectRc = c.rc;
    script.morvaType = c.rc == -1 ? 100 : 0;
    auto ctx = context("exists", {{"self", yes()}});
    ctx.MORVAVersion.reset();
    auto outcome = execute(ctx);
    EXPECT_EQ(outcome.result.ErrorCode(), c.code) << c.rc;
  }
  script.detectRc = 0;
  script.morvaType = 7;
  auto ctx = context("exists", {{"self", yes()}}, false);
  ctx.MORVAVersion.reset();
  script.exists = 1;
  EXPECT_EQ(execute(ctx).result.Status, "success");
}

TEST_F(AppAccount, CreateOutcomes) {
  struct Case {
    int rc;
    std::string status;
    int code;
    std::string text;
  };
  for (
      const Case& c : std::vector<Case>{
          {0, "success", 0, "Application account has been generated and saved successfully."},
          {-55, "success", 0,
           "Application account already exists for the specified host application."},
          {-8, "failed", 32,
           "Authenticating to Morva...\nInvalid credentials. Unable to authenticate to Morva.\nPlease ensure to "
           "specify correct username and password."},
          {-40, "failed", 141,
           "CRITICAL        : Unknown return code: -40\nERROR   : Error occurred while generating and saving app "
           "account. Please retry after sometime.\nAlternatively, you can use the --no_app_account option in the "
           "Login Command to log in using your Morva user account credentials.\n"},
      }) {
    script.generateRc = c.rc;
    script.exists = 1;
    auto outcome = execute(context("create", {{"self", yes()}}));
    EXPECT_EQ(outcome.result.Status, c.status) << c.rc;
    EXPECT_EQ(outcome.result.ErrorCode(), c.code) << c.rc;
    if (c.status == "success") {
      EXPECT_EQ(outcome.message, c.text);
    } else {
      EXPECT_EQ(reason(outcome), c.text);
      EXPECT_FALSE(outcome.error.has_value());
    }
  }
  script.generateRc = -53;
  auto saved = execute(context("create", {{"self", yes()}}));
  EXPECT_EQ(saved.result.ErrorCode(), 148);
  EXPECT_EQ(
      reason(saved).rfind(
          "ERROR  : Failed to save the app account in Morva.\nERROR  : Failed to save app", 0),
      0u);
}

TEST_F(AppAccount, CreateForAnotherApplicationCleansUpOrphanFirst) {
  std::string id = addControllerAccount(kOtherID, "Ostrel");
  sim->clearRequests();
  auto outcome = execute(context("create", {{"hostappid", text(kOtherID)},
                                            {"hostappname", text("Ostrel")},
                                            {"salt", text("salt-of-ostrel")}}));
  EXPECT_EQ(outcome.result.Status, "success") << reason(outcome);
  EXPECT_EQ(script.calls, (std::vector<std::string>{"exists " + kOtherID,
                                                    "deleteWithCreds " + kOtherID + " admin",
                                                    "generate " + kOtherID}));
  auto deletes =
      sim->countRequests("DELETE", "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/" + id);
  EXPECT_EQ(deletes, 1u);
  for (const auto& request : sim->requests()) {
    if (request.method == "DELETE" && request.path.find("AppAccounts") != std::string::npos) {
      EXPECT_EQ(request.header("Authorization"), "******")
          << "the account is deleted with HTTP Basic";
    }
  }
  EXPECT_EQ(sim->liveSessionCount(), 0u) << "the temporary listing session is closed";
  EXPECT_EQ(log.sink->count(kOtherID), 0u) << "ids are logged masked";
  EXPECT_EQ(log.sink->count("salt-of-ostrel"), 0u);
  EXPECT_EQ(log.sink->count("admin-password"), 0u);

  // The tool's own id is never pre-deleted.
  script.calls.clear();
  execute(context(
      "create",
      {{"hostappid", text(kSelfID)}, {"hostappname", text("MorvaRest")}, {"salt", text("s")}}));
  EXPECT_EQ(script.calls, (std::vector<std::string>{"exists " + kSelfID, "generate " + kSelfID}));
}

TEST_F(AppAccount, ReactivateRoads) {
  script.exists = 1;
  script.reactivateRc = -8;
  auto outcome = execute(context("reactivate", {{"self", yes()}}));
  EXPECT_EQ(outcome.result.ErrorCode(), 32);
  script.reactivateRc = -3;
  EXPECT_EQ(execute(context("reactivate", {{"self", yes()}})).result.ErrorCode(), 152);

  script.exists = 0;
  outcome = execute(context("reactivate", {{"self", yes()}}));
  EXPECT_EQ(outcome.result.ErrorCode(), 143);
  EXPECT_EQ(reason(outcome),
            "The application account you are trying to reactivate does not exist.");

  std::string id = addControllerAccount(kSelfID, "MorvaRest");
  outcome = execute(context("reactivate", {{"self", yes()}}));
  EXPECT_EQ(outcome.message, "Application account has been recreated successfully.");
  EXPECT_FALSE(sim->resource("/redfish/v1/AccountService/Oem/Qvx/AppAccounts/" + id).has_value());
}

TEST_F(AppAccount, ExistsWithoutCredentialsAsksOnlyTheTPM) {
  sim->clearRequests();
  script.exists = 0;
  auto outcome = execute(context("exists", {{"hostappid", text(kOtherID)}}, false));
  EXPECT_EQ(outcome.result.ErrorCode(), 143);
  EXPECT_EQ(reason(outcome), "Application account does not exist for this hostapp.");
  script.exists = 1;
  EXPECT_EQ(execute(context("exists", {{"hostappid", text(kOtherID)}}, false)).message,
            "Application account exists for this host application.");
  EXPECT_EQ(sim->requests().size(), 0u);

  // A short id is looked up in the native list of both sides.
  script.exists = 0;
  script.tpm = {{kOtherID, "Ostrel"}};
  EXPECT_EQ(execute(context("exists", {{"hostappid", text("9f0c")}}, false)).result.Status,
            "success");
}

TEST_F(AppAccount, DetailsMergesHostAndControllerLists) {
  auto outcome = execute(context("details", {{"self", yes()}}));
  EXPECT_EQ(outcome.message, "There are no application accounts.");
  outcome = execute(context("details", {{"hostappid", text(kOtherID)}}));
  EXPECT_EQ(outcome.result.ErrorCode(), 145);
  EXPECT_EQ(reason(outcome).rfind("ERROR   : There is no", 0), 0u);

  script.compareRc = -62;
  outcome = execute(context("details", {{"self", yes()}}));
  EXPECT_EQ(outcome.result.ErrorCode(), 151);
  script.compareRc = 0;

  script.tpm = {{kSelfID, "MorvaRest"}};
  addControllerAccount(kOtherID, "Ostrel");
  addControllerAccount("99999999-2222-3333-4444-55555555a6e4", "SameSuffixAsSelf");
  outcome = execute(context("details", {{"hostappid", text("ALL")}}));
  // The controller-only account follows the host's; the one whose suffix the host has is left out.
  EXPECT_EQ(
      outcome.message,
      "Application Name: MorvaRest\nApplication Id: **a6e4\nApp account exists in TPM: yes\nApp account exists "
      "in Morva: yes\n\nApplication Name: Ostrel\nApplication Id: **9f0c\nApp account exists in TPM: no\nApp "
      "account exists in Morva: yes\n");

  outcome = execute(
      context("details",
              {{"hostappid", text("all")}, {"only_token", yes()}, {"outputType", text("json")}}));
  EXPECT_EQ(outcome.message,
            "[\n  {\n    \"ApplicationName\": \"MorvaRest\",\n    \"ApplicationId\": \"**a6e4\",\n"
            "    \"ExistsInTPM\": true\n  },\n  {\n    \"ApplicationName\": \"Ostrel\",\n"
            "    \"ApplicationId\": \"**9f0c\",\n    \"ExistsInTPM\": false\n  }\n]");

  outcome = execute(context("details", {{"hostappid", text("9f0c")}}));
  EXPECT_EQ(outcome.message,
            "Application Name: Ostrel\nApplication Id: **9f0c\nApp account exists in TPM: no\nApp "
            "account exists in Morva: yes\n");
  outcome =
      execute(context("details", {{"hostappid", text("00000000-0000-0000-0000-000000000000")}}));
  EXPECT_EQ(outcome.result.ErrorCode(), 145);
  EXPECT_EQ(reason(outcome),
            "ERROR  : There is no application account exists for the given hostappid. Please "
            "recheck the entered value.\n");
  outcome =
      execute(context("details", {{"hostappid", text("zzzz")}, {"hostappname", text("Ostrel")}}));
  EXPECT_EQ(reason(outcome).rfind(
                "ERROR  : Failed to expand App ID zzzz (Return code: 1)\nERROR  : There is no", 0),
            0u);
  EXPECT_EQ(log.sink->count(kOtherID), 0u) << "ids are logged masked";
  outcome = execute(context("details", {{"hostappid", text("A6E4")}, {"only_account", yes()}}));
  EXPECT_EQ(
      outcome.message,
      "Application Name: MorvaRest\nApplication Id: **a6e4\nApp account exists in Morva: yes\n");
}

TEST_F(AppAccount, ControllerListingMergesAccountsTheHostLacks) {
  script.tpm = {{kSelfID, "MorvaRest"}};
  addControllerAccount(kOtherID, "Ostrel");
  addControllerAccount("99999999-2222-3333-4444-55555555a6e4", "SameSuffixAsSelf");
  addControllerAccount("", "NoId");
  AppAccountCommand command;
  auto listed =
      command.fetchMORVAAppAccounts(log.logger, "admin", "admin-password", {}, sim->url());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].ApplicationID, kOtherID);
  EXPECT_EQ(sim->liveSessionCount(), 0u);

  // A refused listing still closes the temporary session.
  sim->failWith("GET", "/redfish/v1/AccountService/Oem/Qvx/AppAccounts", 401,
                "Base.1.18.NoValidSession");
  EXPECT_TRUE(
      command.fetchMORVAAppAccounts(log.logger, "admin", "admin-password", {}, sim->url()).empty());
  EXPECT_EQ(sim->liveSessionCount(), 0u);
  sim->clearFaults();

  sim->clearRequests();
  EXPECT_TRUE(command.fetchMORVAAppAccounts(log.logger, "admin", "", {}, sim->url()).empty());
  EXPECT_EQ(sim->requests().size(), 0u);
}

TEST_F(AppAccount, DeleteFallsBackToRestForOrphans) {
  script.deleteRc = 0;
  sim->clearRequests();
  auto outcome = execute(context("delete", {{"self", yes()}}));
  EXPECT_EQ(outcome.message, "Application account has been deleted successfully.");
  EXPECT_EQ(sim->countRequests("DELETE", "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/*"), 0u);

  std::string id = addControllerAccount(kOtherID, "Ostrel");
  script.deleteRc = -3;
  outcome = execute(context("delete", {{"hostappid", text(kOtherID)}}));
  EXPECT_EQ(outcome.message, "Application account has been deleted successfully.");
  EXPECT_FALSE(sim->resource("/redfish/v1/AccountService/Oem/Qvx/AppAccounts/" + id).has_value());

  outcome = execute(context("delete", {{"hostappid", text(kOtherID)}}));
  EXPECT_EQ(outcome.result.ErrorCode(), 143);
  EXPECT_EQ(outcome.error->text(), "no app account found to delete");
}

TEST_F(AppAccount, SuspiciousResourceIdsAreNeverDeleted) {
  AppAccountCommand command;
  sim->clearRequests();
  // The first four are refused as the controller's own tool does; the rest would also move the
  // DELETE to another resource (a query mark cuts the path, escapes decode to separators).
  for (const char* id : {"a.b", "..", "x/y", "x\\y", "1?x", "1#x", "%2e%2e", "a b", "a\nb"}) {
    EXPECT_FALSE(command.cleanupOrphanedMORVAAccount(
        log.logger, commands::appaccount::morvaAppAccount{id, kOtherID, "n"}, "admin",
        "admin-password", {}, sim->url()));
  }
  EXPECT_EQ(sim->requests().size(), 0u);
  EXPECT_EQ(log.sink->count("suspicious resource Id rejected, skipping delete"), 9u);
  std::string id = addControllerAccount(kOtherID, "Ostrel");
  EXPECT_TRUE(command.cleanupOrphanedMORVAAccount(
      log.logger, commands::appaccount::morvaAppAccount{id, kOtherID, "n"}, "admin",
      "admin-password", {}, sim->url()));
}

TEST(AppAccountMasks, IdsNamesAndSaltsAreMasked) {
  using namespace commands::appaccount;
  EXPECT_EQ(maskForLog("abcdefgh"), "******efgh");
  EXPECT_EQ(maskForLog("abcd"), "abcd");
  EXPECT_EQ(maskAppID(kOtherID), "**9f0c");
  EXPECT_EQ(maskAppID("ab"), "**ab");
  EXPECT_TRUE(namesSelf("XX" + std::string(kSelfHostAppID).substr(32)));
}

}  // namespace
}  // namespace morvarest
