#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "redfishlib/internal/commands/morvaaccounts/morvaaccounts.hpp"
#include "support/admin_command_fixture.hpp"

namespace morvarest::commands::morvaaccounts {
namespace {

class AccountsTest : public testing::AdminCommandTest {
 protected:
  model::CommandContext accounts(const std::string& args) {
    return loggedIn("morvaaccounts", args);
  }
  model::CommandOutcome run(const std::string& args) {
    auto context = accounts(args);
    MorvaAccountsCommand command;
    if (auto checked = command.Validate(context); !checked.ok()) {
      model::CommandOutcome refused;
      refused.result = output::CommandResult::Failed(0, 3, checked.error().text());
      return refused;
    }
    return command.Execute(context);
  }
  void addAccount(const std::string& id, const std::string& user, const std::string& login) {
    ASSERT_TRUE(
        sim->putResource("/redfish/v1/AccountService/Accounts/" + id + "/",
                         R"({"Id":")" + id + R"(","UserName":")" + user +
                             R"(","Oem":{"Qvx":{"LoginName":")" + login +
                             R"(","Privileges":{"LoginPriv":true,"UserConfigPriv":false}}}})")
            .ok());
    auto collection = sim->resource("/redfish/v1/AccountService/Accounts/");
    auto parsed = json::Value::Parse(*collection);
    ASSERT_TRUE(parsed.ok());
    std::string members = R"({"Members":[)";
    bool first = true;
    for (const auto& member : parsed->get()["Members"].GetArray()) {
      members += (first ? "" : ",") + json::Encode(member);
      first = false;
    }
    members += R"(,{"@odata.id":"/redfish/v1/AccountService/Accounts/)" + id + R"(/"}]})";
    ASSERT_TRUE(sim->patchResource("/redfish/v1/AccountService/Accounts/", members).ok());
  }
  std::string lastBody(const std::string& method) {
    std::string body;
    for (const auto& request : sim->requests()) {
      if (request.method == method) body = request.body;
    }
    return body;
  }
};

// Mixed numeric and text ids: numbers first in numeric order, then texts in byte order. Comparing a
// mixed pair as text made the order intransitive, undefined for the sort.
TEST_F(AccountsTest, MixedIdsSortNumbersFirstThenTexts) {
  for (const char* id : {"9a", "10", "b", "9", "2", "10a", "100"})
    addAccount(id, "u" + std::string(id), "L");
  auto listed = run("{}");
  ASSERT_EQ(listed.result.Status, output::kStatusSuccess) << listed.result.ErrorReason.AsString();
  std::vector<std::string> order;
  for (size_t at = listed.message.find("\n["); at != std::string::npos;
       at = listed.message.find("\n[", at + 1)) {
    size_t close = listed.message.find(']', at);
    order.push_back(listed.message.substr(at + 2, close - at - 2));
  }
  order.erase(std::unique(order.begin(), order.end()), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"Id", "1", "2", "9", "10", "100", "10a", "9a", "b"}));
}

TEST_F(AccountsTest, ListingSortsByIdAndPrintsPrivileges) {
  addAccount("10", "ops", "Operator Ten");
  addAccount("2", "viewer", "Viewer Two");
  auto listed = run("{}");
  ASSERT_EQ(listed.result.Status, output::kStatusSuccess) << listed.result.ErrorReason.AsString();
  const std::string& text = listed.message;
  EXPECT_EQ(
      text.rfind(
          "\nMorva Account info:\n\n[Id] UserName (LoginName): \nPrivileges\n-----------------\n\n[1] admin (Administrator):\n",
          0),
      0u)
      << text;
  EXPECT_LT(text.find("[2] viewer"), text.find("[10] ops"));
  EXPECT_NE(
      text.find(
          "[2] viewer (Viewer Two):\nServiceAccount=false\nLoginPriv=true\nUserConfigPriv=false\n\n"),
      std::string::npos);

  auto json = run(R"({"outputType":"json"})");
  EXPECT_TRUE(json.result.Data.get().HasMember("[2] viewer"));
  EXPECT_TRUE(json.message.empty());

  sim->failWith("GET", "/redfish/v1/AccountService/Accounts", 401);
  auto refused = run("{}");
  EXPECT_EQ(refused.result.ErrorCode(), 44);
  EXPECT_EQ(refused.result.ErrorReason.AsString(), "http status 401");
}

TEST_F(AccountsTest, ValidationRefusals) {
  struct Case {
    const char* args;
    const char* text;
  };
  for (
      const Case& c : std::vector<Case>{
          {R"({"cmdOptions":["rename"]})",
           "invalid command \"rename\". choose from default, add, modify, changepass, delete, addcert, deletecert"},
          {R"({"cmdOptions":["add","u"],"json":true})",
           "morvaaccounts add: error: The option json is not available for morvaaccounts add"},
          {R"({"cmdOptions":["add","u","l","pw"],"role":"administrator"})",
           "invalid role \"administrator\". choose from Administrator, ReadOnly, Operator"},
          {R"({"cmdOptions":["modify","u"],"addprivs":"1,,2"})",
           "invalid privilege entered: . privileges must be numbers"},
          {R"({"cmdOptions":["modify","u"],"addprivs":"11"})",
           "invalid privilege entered: 11. number does not match an available privilege"},
          {R"({"cmdOptions":["modify","u"]})",
           "Valid Privileges/RoleID have not been provided; no changes have been made to this account."},
          {R"({"cmdOptions":["ADD","u"]})",
           "morvaaccounts add requires USERNAMEorID# and LOGINNAME"},
          {R"({"cmdOptions":["delete"]})", "morvaaccounts command requires USERNAMEorID#"},
      }) {
    auto outcome = run(c.args);
    EXPECT_EQ(outcome.result.ErrorCode(), 3) << c.args;
    EXPECT_EQ(outcome.result.ErrorReason.AsString(), c.text);
  }
}

TEST_F(AccountsTest, AddChecksCredentialsThenPosts) {
  struct Case {
    std::string args;
    int rc;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"cmdOptions":["add","newbie","New Bie"]})", 3, "Please input the new password."},
           {R"({"cmdOptions":["add","ADMIN","Someone","longenough"]})", 60,
            "Error: Username or login name is already in use."},
           {R"({"cmdOptions":["add","other","administrator","longenough"]})", 60,
            "Error: Username or login name is already in use."},
           {R"({"cmdOptions":["add","other","Other","short"]})", 3,
            "Error: Password length is invalid. Use at least 8 characters."},
           {R"({"cmdOptions":["add","other","Other",")" + std::string(40, 'p') + "\"]}", 3,
            "Error: Password length is invalid. Use at most 39 characters."},
           {R"({"cmdOptions":["add","other","Other","longenough"],"role":"Operator"})", 54,
            "Roles can only be set in Morva 5 1.40 or greater."},
       }) {
    auto outcome = run(c.args);
    EXPECT_EQ(outcome.result.ErrorCode(), c.rc) << c.args;
    EXPECT_EQ(outcome.result.ErrorReason.AsString(), c.text);
  }
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/AccountService/Accounts"), 0u);

  auto added = run(
      R"({"cmdOptions":["add","svc","Service","s3cret-pass"],"serviceaccount":true,"verbose":true})");
  ASSERT_EQ(added.result.Status, output::kStatusSuccess) << added.result.ErrorReason.AsString();
  EXPECT_EQ(
      added.message,
      "[201] The operation completed successfully.\nNew Morva account svc is added successfully");
  EXPECT_EQ(
      lastBody("POST"),
      R"({"Oem":{"Qvx":{"LoginName":"Service","ServiceAccount":true}},"Password":"******","UserName":"svc"})");
  EXPECT_EQ(log.sink->count("s3cret-pass"), 0u);
}

TEST_F(AccountsTest, ModifyChangePassDeleteAndCertificates) {
  addAccount("3", "ops", "Operator");
  auto modified = run(R"({"cmdOptions":["modify","OPS"],"addprivs":"3","removeprivs":"3,1"})");
  ASSERT_EQ(modified.result.Status, output::kStatusSuccess)
      << modified.result.ErrorReason.AsString();
  EXPECT_TRUE(modified.message.empty());
  EXPECT_EQ(lastBody("PATCH"),
            R"({"Oem":{"Qvx":{"Privileges":{"LoginPriv":false,"UserConfigPriv":false}}}})");

  auto blank = run(R"({"cmdOptions":["changepass","ops","   "]})");
  EXPECT_EQ(blank.result.ErrorReason.AsString(), "Error: An invalid password was entered.");
  auto changed = run(R"({"cmdOptions":["changepass","3","another-pass"]})");
  EXPECT_EQ(changed.result.Status, output::kStatusSuccess);
  EXPECT_EQ(sim->countRequests("PATCH", "/redfish/v1/AccountService/Accounts/3/"), 2u);

  // "3" is one account's Id; an account named "3" makes the identifier ambiguous.
  addAccount("4", "3", "Three");
  auto ambiguous = run(R"({"cmdOptions":["delete","3"]})");
  EXPECT_EQ(ambiguous.result.ErrorCode(), 3);
  EXPECT_EQ(sim->countRequests("DELETE", "/redfish/v1/AccountService/Accounts/3/"), 0u);

  auto missing = run(R"({"cmdOptions":["delete","nobody"]})");
  EXPECT_EQ(missing.result.ErrorReason.AsString(), "Unable to find the specified account.");

  testing::ScratchDir dir;
  auto certificate = dir.path() / "cert.pem";
  std::ofstream(certificate) << "-----BEGIN CERTIFICATE-----\r\nAAAA\r\n";
  auto mapped = run(R"({"cmdOptions":["addcert","ops",")" + certificate.string() + "\"]}");
  ASSERT_EQ(mapped.result.Status, output::kStatusSuccess) << mapped.result.ErrorReason.AsString();
  EXPECT_EQ(lastBody("POST"),
            R"({"Fingerprint":"-----BEGIN CERTIFICATE-----\r\nAAAA\r\n","UserName":"ops"})");
  auto unreadable = run(R"({"cmdOptions":["addcert","ops","/nonexistent/cert.pem"]})");
  EXPECT_EQ(unreadable.result.ErrorCode(), 7);
  EXPECT_EQ(unreadable.result.ErrorReason.AsString(), "/nonexistent/cert.pem cannot be read.");

  auto gone = run(R"({"cmdOptions":["deletecert","ops"],"verbose":true})");
  EXPECT_EQ(gone.result.ErrorCode(), 6) << "no mapping under the account's Id yet";
  EXPECT_EQ(gone.result.ErrorReason.AsString(), "http status 404");
}

TEST_F(AccountsTest, CallerPrivilegesGateChanges) {
  auto context = accounts(R"({"cmdOptions":["modify","admin"],"addprivs":"10"})");
  auto current = context.Session->Current();
  ASSERT_TRUE(current);
  ASSERT_TRUE(
      sim->patchResource(
             sessionLocationPath(current->SessionLocation),
             R"({"Oem":{"Qvx":{"Privileges":{"UserConfigPriv":true,"SystemRecoveryConfigPriv":false}}}})")
          .ok());
  auto refused = MorvaAccountsCommand().Execute(context);
  EXPECT_EQ(refused.result.ErrorCode(), 29);
  EXPECT_EQ(
      refused.result.ErrorReason.AsString(),
      "The currently logged in account must have The System Recovery Config privilege to add the System Recovery Config privilege.");

  for (const auto& [location, path] : std::vector<std::pair<std::string, std::string>>{
           {"https://10.0.0.1:443/redfish/v1/SessionService/Sessions/7/",
            "/redfish/v1/SessionService/Sessions/7/"},
           {"redfish/v1/x", "/redfish/v1/x"},
           {"https://h", "/"},
           {"  ", ""}}) {
    EXPECT_EQ(sessionLocationPath(location), path) << location;
  }
}

}  // namespace
}  // namespace morvarest::commands::morvaaccounts
