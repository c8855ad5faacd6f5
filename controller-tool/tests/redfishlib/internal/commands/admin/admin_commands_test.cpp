#include <gtest/gtest.h>

#include "redfishlib/internal/commands/clearrestapistate/clearrestapistate.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "redfishlib/internal/commands/factorydefaults/factorydefaults.hpp"
#include "redfishlib/internal/commands/jovdiag/jovdiag.hpp"
#include "redfishlib/internal/commands/morvareset/morvareset.hpp"
#include "redfishlib/internal/commands/reboot/reboot.hpp"
#include "redfishlib/internal/commands/securitystatus/securitystatus.hpp"
#include "redfishlib/internal/commands/serverstate/serverstate.hpp"
#include "support/admin_command_fixture.hpp"

namespace morvarest::commands {
namespace {

using helpers::AuthVariant;

std::string lastBody(const redfish_sim::Simulator& sim, const std::string& method) {
  std::string body;
  for (const auto& request : sim.requests()) {
    if (request.method == method) body = request.body;
  }
  return body;
}

class AdminTest : public testing::AdminCommandTest {
 protected:
  std::shared_ptr<model::Host> sessionHost(std::string token) {
    auto host = std::make_shared<model::Host>();
    host->URL = sim->url();
    host->auth = model::Auth{model::kAuthSession, model::SessionAuth{std::move(token)}};
    return host;
  }
  std::shared_ptr<model::MorvaInfo> gen(int generation) {
    auto info = std::make_shared<model::MorvaInfo>();
    info->Gen = generation;
    return info;
  }
};

TEST_F(AdminTest, AuthenticationVariantsRefuseWithTheirOwnTexts) {
  auto none = std::make_shared<model::Host>();
  auto basicNoPassword = basicHost("admin", "");
  auto basicNoURL = basicHost();
  basicNoURL->URL.clear();
  struct Case {
    AuthVariant variant;
    std::shared_ptr<model::Host> host;
    std::string expected;  // "" passes
  };
  for (const Case& c : std::vector<Case>{
           {AuthVariant::kOutOfBand, none, ""},
           {AuthVariant::kOutOfBand, basicNoPassword, "Out-of-band mode requires credentials."},
           {AuthVariant::kExplicitOob, basicNoURL, "argument --url: expected one argument"},
           {AuthVariant::kExplicitOob, basicNoPassword, "Out-of-band mode requires credentials."},
           {AuthVariant::kExplicit, basicNoPassword, "username and password are expected"},
           {AuthVariant::kUrlOnly, basicNoPassword, ""},
           {AuthVariant::kUrlOnly, none,
            "unable to determine authentication flow; check arguments"},
           {AuthVariant::kBasicOrSession, basicNoPassword,
            "basic auth requires username and password"},
           {AuthVariant::kActiveSession, none,
            "morvareset requires an active session; please login first"},
           {AuthVariant::kExplicit, sessionHost(""), "session token is expected"},
       }) {
    auto status = helpers::ValidateFlowRequirements(adminContext("x", c.host), c.variant);
    if (c.expected.empty()) {
      EXPECT_TRUE(status.ok()) << status.error().text();
    } else {
      ASSERT_FALSE(status.ok()) << c.expected;
      EXPECT_EQ(status.error().text(), c.expected);
    }
  }
  // no_auth lets the blob-store and lock variants through whatever the host holds.
  auto noAuth = adminContext("korblin", basicNoPassword, R"({"no_auth":true})");
  EXPECT_TRUE(helpers::ValidateFlowRequirements(noAuth, AuthVariant::kAppAccount).ok());
  // Unknown options are listed by name.
  auto status = reboot::RebootCommand().Validate(
      adminContext("reboot", basicHost(), R"({"foo":true,"verbose":true})"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text(), "reboot: error: The option foo is not available for reboot");
}

TEST_F(AdminTest, SecurityStatusPrintsTheStateNumberAndTheCredentialVerdict) {
  struct Case {
    const char* state;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{{R"("HighSecurity")", "4"},
                                         {R"("CNSA")", "6"},
                                         {R"("production")", "0"},
                                         {"7", "Unknown"}}) {
    ASSERT_TRUE(sim->patchResource(securitystatus::kSecurityServicePath,
                                   std::string(R"({"SecurityState":)") + c.state + "}")
                    .ok());
    auto outcome = securitystatus::SecurityStatusCommand().Execute(
        adminContext("securitystatus", basicHost()));
    EXPECT_EQ(outcome.message, std::string("Security State is ") + c.shown + "\nCredentials: Valid")
        << c.state;
  }
  auto missing = securitystatus::SecurityStatusCommand().Execute(
      adminContext("securitystatus", basicHost("admin", "")));
  EXPECT_EQ(missing.message, "ERROR   : Credentials: Missing");
  EXPECT_EQ(sim->countRequests("GET", securitystatus::kSecurityServicePath), 4u);

  auto invalid = securitystatus::SecurityStatusCommand().Execute(
      adminContext("securitystatus", basicHost("admin", "wrong")));
  EXPECT_EQ(invalid.message, "ERROR   : Credentials: Invalid");
  EXPECT_FALSE(invalid.error);
}

TEST_F(AdminTest, SecurityStatusFailuresCarryReturnCodes) {
  auto expired = securitystatus::SecurityStatusCommand().Execute(
      adminContext("securitystatus", sessionHost("stale")));
  EXPECT_EQ(code(expired), 30);
  EXPECT_EQ(reason(expired), "[401] Unauthorized");

  sim->failWith("GET", securitystatus::kSecurityServicePath, 500);
  auto broken =
      securitystatus::SecurityStatusCommand().Execute(adminContext("securitystatus", basicHost()));
  EXPECT_EQ(code(broken), 255);
  EXPECT_EQ(reason(broken), "ResponseError");

  auto noHost = securitystatus::SecurityStatusCommand().Execute(
      adminContext("securitystatus", basicHost("", "")));
  EXPECT_EQ(code(noHost), 3);
  EXPECT_EQ(reason(noHost), "unable to determine authentication flow; check arguments");
}

TEST_F(AdminTest, ServerStateReadsPostStateAndRefusesPositionals) {
  auto shown = serverstate::ServerStateCommand().Execute(adminContext("serverstate", basicHost()));
  EXPECT_EQ(shown.message, "The server is currently in state: FinishedPost");

  auto positional = serverstate::ServerStateCommand().Validate(
      adminContext("serverstate", basicHost(), R"({"cmdOptions":["extra"]})"));
  ASSERT_FALSE(positional.ok());
  EXPECT_EQ(AsValidationError(positional.error())->RC, 3);

  ASSERT_TRUE(
      sim->patchResource("/redfish/v1/Systems/1/", R"({"Oem":{"Qvx":{"PostState":""}}})").ok());
  auto empty = serverstate::ServerStateCommand().Execute(adminContext("serverstate", basicHost()));
  EXPECT_EQ(code(empty), 6);
  EXPECT_EQ(reason(empty), "Unable to retrieve server state");

  auto expired =
      serverstate::ServerStateCommand().Execute(adminContext("serverstate", sessionHost("stale")));
  EXPECT_EQ(code(expired), 30);
}

TEST_F(AdminTest, RebootSendsTheResetTypeAndLogsOut) {
  struct Case {
    std::string args;
    std::string path;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"{}", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/",
            R"({"Action":"Reset","ResetType":"ForceRestart"})"},
           {R"({"resetType":"gracefulshutdown"})",
            "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/",
            R"({"Action":"Reset","ResetType":"GracefulShutdown"})"},
           {R"({"resetType":"COLDBOOT"})",
            "/redfish/v1/Systems/1/Actions/Oem/Qvx/QvxComputerSystemExt.SystemReset/",
            R"({"Action":"SystemReset","ResetType":"ColdBoot"})"},
           {R"({"resetType":"PressAndHold"})",
            "/redfish/v1/Systems/1/Actions/Oem/Qvx/QvxComputerSystemExt.PowerButton/",
            R"({"Action":"PowerButton","PushType":"PressAndHold"})"},
       }) {
    sim->clearRequests();
    shown.str("");
    auto context = loggedIn("reboot", c.args);
    auto outcome = reboot::RebootCommand().Execute(context);
    ASSERT_FALSE(outcome.error) << c.args << ": " << outcome.error->text();
    EXPECT_EQ(sim->countRequests("POST", c.path), 1u) << c.args;
    EXPECT_EQ(lastBody(*sim, "POST"), c.body);
    EXPECT_EQ(shown.str(), "Logging session out.\n");
    EXPECT_EQ(sim->liveSessionCount(), 0u);
  }
  // Generation 5 and later send the action member's own name.
  auto context = loggedIn("reboot", R"({"resetType":"On","verbose":true,"nologout":true})");
  context.MORVAVersion = gen(5);
  shown.str("");
  ASSERT_FALSE(reboot::RebootCommand().Execute(context).error);
  EXPECT_EQ(lastBody(*sim, "POST"), R"({"Action":"ComputerSystem.Reset","ResetType":"On"})");
  EXPECT_EQ(shown.str(), "[200] The operation completed successfully.\n");
}

TEST_F(AdminTest, RebootRefusesTypesBeforeSendingAnything) {
  for (const char* args : {R"({"resetType":"sideways"})", R"({"resetType":"Nmi"})"}) {
    sim->clearRequests();
    auto outcome = reboot::RebootCommand().Execute(loggedIn("reboot", args));
    EXPECT_EQ(code(outcome), 3) << args;
    EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/"),
              0u);
  }
  EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/Systems/1/"), 1u)
      << "an unknown word is refused before the read";
}

TEST_F(AdminTest, RebootConfirmation) {
  struct Case {
    const char* answers;
    bool sent;
    int rc;
    const char* output;
  };
  const std::string prompt = "Rebooting system, type yes to confirm or no to abort:";
  for (const Case& c : std::vector<Case>{
           {"yes\n", true, 0, "Logging session out.\n"},
           {"nope\n", false, 0, "Aborting reboot.\n"},
           {"ok\nsure\nwhat\n", false, 0, "Aborting reboot.\n"},
           {"", false, 255, "ERROR:\n"},
       }) {
    sim->clearRequests();
    answer(c.answers);
    shown.str("");
    auto context = loggedIn("reboot", R"({"confirm":true})");
    size_t sessions = sim->liveSessionCount();
    auto outcome = reboot::RebootCommand().Execute(context);
    EXPECT_EQ(code(outcome), c.rc) << c.answers;
    EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/"),
              c.sent ? 1u : 0u);
    std::string printed = shown.str();
    for (size_t at; (at = printed.find(prompt)) != std::string::npos;)
      printed.erase(at, prompt.size());
    EXPECT_EQ(printed, c.output) << c.answers;
    if (!c.sent) {
      EXPECT_EQ(sim->liveSessionCount(), sessions) << "no logout after an abort";
    }
  }
}

TEST_F(AdminTest, RebootFailures) {
  auto noSession = reboot::RebootCommand().Execute(adminContext("reboot", basicHost()));
  EXPECT_EQ(code(noSession), 30);

  sim->failWith("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/", 401,
                "Base.1.18.NoValidSession");
  auto expired = reboot::RebootCommand().Execute(loggedIn("reboot"));
  EXPECT_EQ(code(expired), 30);
  EXPECT_EQ(reason(expired), std::string(helpers::kSessionExpiredMessage));
  sim->clearFaults();

  sim->failWith("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset/", 400);
  auto refused = reboot::RebootCommand().Execute(loggedIn("reboot"));
  EXPECT_EQ(code(refused), 255);
  EXPECT_FALSE(reason(refused).empty());
  sim->clearFaults();

  sim->answerNonJson("GET", "/redfish/v1/Systems/1/", 200, "");
  auto empty = reboot::RebootCommand().Execute(loggedIn("reboot"));
  EXPECT_EQ(code(empty), 6);
  EXPECT_EQ(reason(empty), "Unable to find ComputerSystem.");
}

TEST_F(AdminTest, RebootHandOverPrintsTheCallersTextFirstAndPassesCodesOn) {
  auto context = loggedIn("bootorder", R"({"verbose":true})");
  std::string message = "Boot order changed.";
  auto [rc, err] = helpers::DispatchRebootWithFlags("ForceOff", context, message);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(message.empty());
  EXPECT_EQ(
      shown.str(),
      "Boot order changed.\n[200] The operation completed successfully.\nLogging session out.\n");

  context.Dispatch = nullptr;
  auto [none, missing] = helpers::DispatchRebootWithFlags("ForceOff", context, message);
  EXPECT_EQ(none, 255);
  EXPECT_EQ(missing.error().text(), "reboot command is unavailable");

  auto expired = adminContext("bootorder", sessionHost("stale"));
  auto [code30, why] = helpers::DispatchRebootWithFlags("", expired, message);
  EXPECT_EQ(code30, 30);
}

TEST_F(AdminTest, ControllerResets) {
  auto context = adminContext("morvareset", basicHost());
  auto done = morvareset::MorvaresetCommand().Execute(context);
  EXPECT_EQ(done.message, "A management processor reset is in progress.");
  EXPECT_TRUE(done.result.Error.IsNull());
  EXPECT_EQ(lastBody(*sim, "POST"), R"({"Action":"Manager.Reset"})");

  for (int status : {202, 204}) {
    int fault = sim->failWith("POST", "/redfish/v1/Managers/1/Actions/Manager.Reset/", status);
    EXPECT_EQ(
        morvareset::MorvaresetCommand().Execute(adminContext("morvareset", basicHost())).message,
        "A management processor reset is in progress.")
        << status;
    sim->removeFault(fault);
  }
  sim->failWith("POST", "/redfish/v1/Managers/1/Actions/Manager.Reset/", 500);
  auto failed = morvareset::MorvaresetCommand().Execute(adminContext("morvareset", basicHost()));
  EXPECT_EQ(code(failed), 63);
  EXPECT_EQ(failed.message, "An error occured during Morva reset.");
  sim->clearFaults();

  ASSERT_TRUE(sim->patchResource("/redfish/v1/Managers/1/", R"({"Actions":null})").ok());
  auto missing = morvareset::MorvaresetCommand().Execute(adminContext("morvareset", basicHost()));
  EXPECT_EQ(code(missing), 6);
  EXPECT_EQ(missing.message, "Unable to find /redfish/v1/Managers/1/");
}

TEST_F(AdminTest, FactoryDefaultsAndClearRestApiState) {
  auto context = loggedIn("factorydefaults");
  context.MORVAVersion = gen(5);
  auto reset = factorydefaults::FactoryDefaultsCommand().Execute(context);
  ASSERT_FALSE(reset.error) << reset.error->text();
  EXPECT_EQ(reset.message, "The operation completed successfully.");
  EXPECT_EQ(
      shown.str(),
      "Resetting Morva to factory default settings.\nCurrent session will be terminated.\n\n");
  EXPECT_EQ(
      sim->countRequests(
          "POST", "/redfish/v1/Managers/1/Actions/Oem/Qvx/QvxManager.ResetToFactoryDefaults/"),
      1u);
  EXPECT_EQ(lastBody(*sim, "POST"),
            R"({"Action":"QvxManager.ResetToFactoryDefaults","ResetType":"Default"})");

  ASSERT_TRUE(
      sim->patchResource("/redfish/v1/Managers/1/", R"({"Oem":{"Qvx":{"Actions":null}}})").ok());
  ASSERT_FALSE(
      factorydefaults::FactoryDefaultsCommand().Execute(loggedIn("factorydefaults")).error);
  EXPECT_EQ(lastBody(*sim, "POST"),
            R"({"Action":"ResetToFactoryDefaults","ResetType":"Default","Target":"/Oem/Qx"})");

  EXPECT_EQ(code(factorydefaults::FactoryDefaultsCommand().Execute(
                adminContext("factorydefaults", basicHost()))),
            30);

  ASSERT_TRUE(
      sim->patchResource(
             "/redfish/v1/Managers/1/",
             R"({"Oem":{"Qvx":{"Actions":{"#QvxManager.ClearRestApiState":{"target":"/redfish/v1/Managers/1/Actions/Oem/Qvx/QvxManager.ClearRestApiState/"}}}}})")
          .ok());
  shown.str("");
  auto cleared = clearrestapistate::ClearRestApiStateCommand().Execute(
      loggedIn("clearrestapistate", R"({"verbose":true})"));
  ASSERT_FALSE(cleared.error) << cleared.error->text();
  EXPECT_EQ(shown.str(), "[200] The operation completed successfully.\n");
  EXPECT_EQ(lastBody(*sim, "POST"), R"({"Action":"ClearRestApiState"})");

  auto extra = clearrestapistate::ClearRestApiStateCommand().Execute(
      loggedIn("clearrestapistate", R"({"cache-dir":"x"})"));
  EXPECT_EQ(code(extra), 3);
  EXPECT_EQ(reason(extra), "Error: clearrestapistate command takes no arguments.");
}

TEST_F(AdminTest, JovdiagChecksAndPosts) {
  struct Refusal {
    const char* args;
    const char* text;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {R"({"WriteSignPost":true,"r":true})",
            "Cannot write both a signpost and markerpost in a single operation"},
           {"{}", "Choose an operation!"},
           {R"({"WriteSignPost":true,"instance":"1"})",
            "Signpost does not support instance, markervalue, or markertext"},
           {R"({"WriteMarkerPost":"yes","instance":"1","markervalue":"2"})",
            "Error: Markerpost requires instance, markervalue, and markertext values"},
           {R"({"r":true,"instance":"abc","markervalue":"2","markertext":"t"})",
            "instance and markervalue must be valid integers."},
           {R"({"s":true,"foo":"1"})",
            "jovdiag: error: The option foo is not available for jovdiag"},
       }) {
    auto status = jovdiag::JovdiagCommand().Validate(adminContext("jovops", basicHost(), c.args));
    ASSERT_FALSE(status.ok()) << c.args;
    EXPECT_EQ(status.error().text(), c.text);
    EXPECT_EQ(AsValidationError(status.error())->RC, 3);
  }

  auto context = adminContext("jovdiag", basicHost(), R"({"WriteSignPost":true,"verbose":true})");
  context.MORVAVersion = gen(7);
  auto sign = jovdiag::JovdiagCommand().Execute(context);
  EXPECT_EQ(
      sign.message,
      "Start writing sign post via Redfish... \n[200] The operation completed successfully.\nWriteSignPost successful!\n");
  EXPECT_EQ(lastBody(*sim, "POST"), "{}");

  auto marker = jovdiag::JovdiagCommand().Execute(adminContext(
      "jovops", basicHost(),
      R"({"WriteMarkerPost":true,"instance":"1","markervalue":"42","markertext":"hello"})"));
  EXPECT_EQ(
      marker.message,
      "Start writing marker post via Redfish... \nWriteMarkerPost successful!\n\tPayload: {'instance': 1, "
      "'markervalue': 42, 'markertext': 'hello'}\n");
  EXPECT_EQ(lastBody(*sim, "POST"), R"({"instance":1,"markertext":"hello","markervalue":42})");

  sim->failWith("POST", jovdiag::kMarkerPostPath, 400, "Base.1.18.ActionParameterUnknown");
  auto refused = jovdiag::JovdiagCommand().Execute(adminContext(
      "jovdiag", basicHost(),
      R"({"r":true,"instance":"1","markervalue":"2","markertext":"t","v":true,"w":true})"));
  EXPECT_EQ(code(refused), 3);
  EXPECT_EQ(
      refused.message,
      "Start writing marker post via Redfish... \n[400] Base.1.18.ActionParameterUnknown\nMarkerPost was "
      "unsuccessful!\nMarkerpost Writing Failed\n");
  EXPECT_EQ(reason(refused), "Error: Failed to write MarkerPost");

  auto old = adminContext("jovdiag", basicHost(), R"({"WriteSignPost":true})");
  old.MORVAVersion = gen(6);
  sim->clearRequests();
  auto tooOld = jovdiag::JovdiagCommand().Execute(old);
  EXPECT_EQ(code(tooOld), 54);
  EXPECT_EQ(sim->requests().size(), 0u);
  EXPECT_TRUE(registry.Lookup("jovops").ok());
}

}  // namespace
}  // namespace morvarest::commands
