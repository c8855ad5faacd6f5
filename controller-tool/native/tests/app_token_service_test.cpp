// The application-token service end to end on a software TPM and the simulated controller over
// the virtual NIC: registration, session, comparison, recreation and removal, and each step's
// faults leaving no TPM slot, account or session behind.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "apptoken/app_token_service.hpp"
#include "apptoken/constants.hpp"
#include "apptoken/tpm_request_handler.hpp"
#include "common/json_dom.hpp"
#include "redfish_sim/simulator.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/status_codes.hpp"
#include "support/software_tpm.hpp"
#include "support/token_peer_fixture.hpp"
#include "support/vnic_fixture.hpp"

#include <gtest/gtest.h>

namespace {

namespace VNIC = Morva::VNIC;

const ustl::string kId(VNIC::HOSTAPP_ID);
const ustl::string kName(VNIC::HOSTAPP_NAME);
const ustl::string kSalt(VNIC::SALT);
const ustl::string kUser("admin");
const ustl::string kPassword("admin-password");
const std::string kAccounts = "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/";

// Another id sharing the tool's short id (its last four characters).
std::string sameShortId() {
  std::string id = VNIC::HOSTAPP_ID;
  id[0] = id[0] == 'f' ? '0' : 'f';
  return id;
}

using native_testing::LogCapture;

struct Account {
  std::string id, hostAppId, hostAppName, token;
};

class NativeAppTokenService : public native_testing::TokenPeerFixture {
 public:
  std::vector<Account> accounts() const {
    std::vector<Account> out;
    auto text = sim_->resource(kAccounts, true);
    if (!text) return out;
    auto document = common::json::Document::parse(*text);
    if (!document.ok()) return out;
    auto members = document->root().member("Members");
    for (size_t i = 0; i < members.size(); ++i) {
      auto entry = members.element(i);
      out.push_back({std::string(entry.member("Id").string().value_or("")),
                     std::string(entry.member("HostAppId").string().value_or("")),
                     std::string(entry.member("HostAppName").string().value_or("")),
                     std::string(entry.at("Oem.Qvx.SimulatorToken").string().value_or(""))});
    }
    return out;
  }
  // Accounts naming the tool by its full id.
  size_t ownAccounts() const {
    size_t count = 0;
    for (const auto& account : accounts()) count += account.hostAppId == VNIC::HOSTAPP_ID;
    return count;
  }
  void putAccount(const std::string& id, const std::string& hostAppId, const std::string& name,
                  const std::string& token = "00112233445566778899aabbccddeeff") {
    std::string json = R"({"Id":")" + id + R"(","HostAppId":")" + hostAppId +
                       R"(","HostAppName":")" + name + R"(","Oem":{"Qvx":{"Active":true,)" +
                       R"("SimulatorToken":")" + token + R"("}}})";
    ASSERT_TRUE(sim_->putResource(kAccounts + id, json).ok());
  }
  void store(const ustl::string& id,
             const std::string& token = "00112233445566778899aabbccddeeff") {
    ASSERT_EQ(VNIC::SaveAppToken(id, ustl::string(token.c_str()), kSalt, ustl::string()), 0);
  }
  bool inTpm(const ustl::string& id = kId) const {
    bool exists = false;
    EXPECT_EQ(VNIC::AppIdExistsInTPM(id, exists), 0);
    return exists;
  }
  std::string stored() const {
    ustl::string token;
    VNIC::RetrieveAppToken(kId, kSalt, token);
    return token.c_str();
  }
  size_t accountPosts() const { return sim_->countRequests("POST", kAccounts); }
  int generate() { return VNIC::GenerateAndSaveAppToken(id_, kName, kSalt, kUser, password_); }
  void setAdmin(bool admin) {
    admin_ = admin;
    apply();
  }

  ustl::string id_ = kId;
  ustl::string password_ = kPassword;
};

TEST_F(NativeAppTokenService, RegistrationSessionComparisonRecreationRemoval) {
  LogCapture log;
  std::vector<std::string> tokens;  // every token the controller handed out or accepted
  ASSERT_EQ(generate(), 0);
  EXPECT_TRUE(inTpm());
  auto listed = accounts();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].hostAppId, VNIC::HOSTAPP_ID);
  EXPECT_EQ(listed[0].hostAppName, VNIC::HOSTAPP_NAME);
  EXPECT_EQ(listed[0].token, stored()) << "the token the controller handed out is the one kept";
  tokens.push_back(stored());
  EXPECT_EQ(sim_->liveSessionCount(), 0u);

  VNIC::LoginOptions creds;
  creds.userName = kUser;
  creds.password = kPassword;
  bool registered = false;
  EXPECT_EQ(VNIC::IsHostAppRegisteredWithTPMAndMorva(kId, kName, creds, registered), 0);
  EXPECT_TRUE(registered);
  size_t posts = accountPosts();
  EXPECT_EQ(generate(), VNIC::kAppIdAlreadyRegistered);
  EXPECT_EQ(accountPosts(), posts) << "no second account is asked for";

  // The session stays open for the caller; the stored token moved on with the controller's.
  std::string before = stored();
  char* token = nullptr;
  char* location = nullptr;
  ASSERT_EQ(VNIC::GetSessionID(kId, kName, kSalt, &token, &location), 0);
  ASSERT_NE(token, nullptr);
  ASSERT_NE(location, nullptr);
  EXPECT_EQ(sim_->liveSessionTokens(), std::vector<std::string>{token});
  tokens.emplace_back(token);
  EXPECT_NE(stored(), before);
  EXPECT_EQ(accounts()[0].token, stored());
  {
    redfish::Client caller("vnic:");
    ASSERT_EQ(caller.UseAuthToken(token, location), 0);
    redfish::Response root;
    EXPECT_EQ(caller.Transaction("GET", "/redfish/v1/Systems/1", nullptr, nullptr, 0, root), 0);
    EXPECT_EQ(caller.Logout(), 0);
  }
  std::free(token);
  std::free(location);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);

  std::vector<VNIC::AppIdComparisonInfo> list;
  ASSERT_EQ(VNIC::CompareAppIds(kId, kName, kSalt, list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].appId == kId);
  EXPECT_TRUE(list[0].appName == kName);
  EXPECT_TRUE(list[0].inTPM && list[0].onController);

  before = stored();
  tokens.push_back(stored());
  ASSERT_EQ(VNIC::ReactivateAppToken(kId, kName, kSalt, kUser, kPassword), 0);
  EXPECT_NE(stored(), before);
  EXPECT_EQ(accounts()[0].token, stored());
  tokens.push_back(stored());

  ASSERT_EQ(VNIC::RemoveAppToken(kId, kName, kSalt), 0);
  EXPECT_FALSE(inTpm());
  EXPECT_TRUE(accounts().empty());
  EXPECT_EQ(sim_->liveSessionCount(), 0u);

  std::string lines = log.text();
  EXPECT_NE(lines.find(
                "TPMLOG VNIC::GenerateAndSaveAppToken : hostAppId:\"XXa6e4\", InfoMessage:\"End\""),
            std::string::npos);
  for (const std::string& secret : tokens) EXPECT_EQ(lines.find(secret), std::string::npos);
  EXPECT_EQ(lines.find(kPassword.c_str()), std::string::npos);
  EXPECT_EQ(lines.find(kSalt.c_str() + 8), std::string::npos);
  EXPECT_EQ(lines.find(VNIC::HOSTAPP_ID), std::string::npos) << "ids by their last four only";
}

// ---- registration faults ----

struct GenerateCase {
  const char* name;
  std::function<void(NativeAppTokenService&)> arrange;
  int rc;
  bool slotAfter;        // the tool's id in the TPM afterwards
  size_t accountsAfter;  // controller accounts naming the tool afterwards
};

class NativeAppTokenGenerate : public NativeAppTokenService,
                               public ::testing::WithParamInterface<GenerateCase> {};

redfish_sim::FaultRule headerFault(const std::string& value) {
  redfish_sim::FaultRule rule;
  rule.method = "POST";
  rule.path = kAccounts;
  rule.kind = redfish_sim::FaultKind::kAlterHeader;
  rule.header = "X-Auth-AppToken";
  rule.body = value;
  return rule;
}

const GenerateCase kGenerateCases[] = {
    {"WrongPassword", [](NativeAppTokenService& t) { t.password_ = "wrong"; },
     QXSRV_RC_AccessDenied, false, 0},
    {"NotAdministrator", [](NativeAppTokenService& t) { t.setAdmin(false); }, -60, false, 0},
    {"AccountListRefused",
     [](NativeAppTokenService& t) { t.sim_->failWith("GET", kAccounts, 500); },
     QXSRV_RC_HttpErrorStatus, false, 0},
    {"CreationRefused", [](NativeAppTokenService& t) { t.sim_->failWith("POST", kAccounts, 500); },
     QXSRV_RC_HttpErrorStatus, false, 0},
    {"CreationAnsweredInHtml",
     [](NativeAppTokenService& t) { t.sim_->answerNonJson("POST", kAccounts, 201); },
     QXSRV_RC_InvalidDataFormat, false, 0},
    {"NoTokenHeaderDeletesTheNewAccount",
     [](NativeAppTokenService& t) { t.sim_->addFault(headerFault("")); }, QXSRV_RC_NotFound, false,
     0},
    {"ShortTokenRefusedByTheStoreDeletesTheNewAccount",
     [](NativeAppTokenService& t) {
       t.sim_->addFault(headerFault("0123456789abcdef0123456789abcde"));
     },
     QXSRV_RC_InvalidSize, false, 0},
    {"RecordFullDeletesTheNewAccount",
     [](NativeAppTokenService& t) {
       for (int i = 0; i < 10; ++i) {
         std::string other = "00000000-0000-4000-8000-0000000000" + std::to_string(10 + i);
         t.store(ustl::string(other.c_str()));
       }
     },
     -47, false, 0},
    {"OnlyInTheTpm", [](NativeAppTokenService& t) { t.store(kId); }, VNIC::kAppIdOnlyInTPM, true,
     0},
    {"OnlyOnTheController",
     [](NativeAppTokenService& t) { t.putAccount("3", VNIC::HOSTAPP_ID, "MorvaRest"); },
     VNIC::kAppIdOnlyOnController, false, 1},
    {"IdOf35Characters", [](NativeAppTokenService& t) { t.id_ = VNIC::HOSTAPP_ID + 1; },
     QXSRV_RC_InvalidParameter, false, 0},
    {"NoPassword", [](NativeAppTokenService& t) { t.password_ = ""; }, QXSRV_RC_InvalidParameter,
     false, 0},
};

TEST_P(NativeAppTokenGenerate, LeavesNothingBehind) {
  const GenerateCase& c = GetParam();
  c.arrange(*this);
  EXPECT_EQ(generate(), c.rc);
  sim_->clearFaults();
  EXPECT_EQ(inTpm(), c.slotAfter);
  EXPECT_EQ(ownAccounts(), c.accountsAfter);
  EXPECT_EQ(accounts().size(), c.accountsAfter);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, NativeAppTokenGenerate, ::testing::ValuesIn(kGenerateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NativeAppTokenService, RecordFullKeepsTheOtherTokens) {
  for (int i = 0; i < 10; ++i) {
    std::string other = "00000000-0000-4000-8000-0000000000" + std::to_string(10 + i);
    store(ustl::string(other.c_str()));
  }
  EXPECT_EQ(generate(), -47);
  std::vector<ustl::string> ids;
  ASSERT_EQ(VNIC::GetAppIdsInTPM(kId, ids), 0);
  EXPECT_EQ(ids.size(), 10u);
  EXPECT_TRUE(accounts().empty());
}

// On a TPM that provisions itself the save that creates the record answers 1: the token is kept,
// so generation and recreation both count it as done.
TEST_F(NativeAppTokenService, SelfProvisionedRecordCountsAsSaved) {
  ASSERT_TRUE(tpm_.ok("tpm2_changeauth", {"-c", "lockout", "lockoutSecret"}));
  scope_.reset();
  scope_ = std::make_unique<native_testing::TpmStoreScope>(tpm_, VNIC::AutoProvisioning::Enabled);
  EXPECT_EQ(generate(), 1);
  EXPECT_TRUE(inTpm());
  EXPECT_EQ(accounts()[0].token, stored());

  // The record is gone while the controller keeps the account: recreation is the way back.
  auto indexes = tpm_.nvIndexes();
  ASSERT_EQ(indexes.size(), 1u);
  char index[16];
  std::snprintf(index, sizeof(index), "0x%08x", indexes[0]);
  ASSERT_TRUE(tpm_.ok("tpm2_nvundefine", {index, "-C", "o"}));
  EXPECT_EQ(generate(), VNIC::kAppIdOnlyOnController);
  std::string before = accounts()[0].token;
  LogCapture log;
  EXPECT_EQ(VNIC::ReactivateAppToken(kId, kName, kSalt, kUser, kPassword), 1);
  EXPECT_NE(log.text().find("Recreated appToken saved successfully"), std::string::npos);
  EXPECT_EQ(log.text().find("SaveAppToken failed"), std::string::npos);
  EXPECT_EQ(stored(), accounts()[0].token);
  EXPECT_NE(stored(), before);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

TEST(NativeAppTokenReply, ContentTypeBeforeStatus) {
  struct Case {
    const char* contentType;
    int status;
    int rc;
  };
  const Case cases[] = {
      {"application/json", 200, 0},
      {"Application/JSON; charset=utf-8", 206, 0},
      {"application/json", 207, QXSRV_RC_HttpErrorStatus},
      {"application/json", 404, QXSRV_RC_HttpErrorStatus},
      {"text/html", 200, QXSRV_RC_InvalidDataFormat},
      {"", 204, QXSRV_RC_InvalidDataFormat},
      {"text/html", 500, QXSRV_RC_InvalidDataFormat},
  };
  for (const auto& c : cases) {
    redfish::Response reply;
    reply.status = c.status;
    if (*c.contentType != 0) reply.headers.AddHeader("Content-Type", c.contentType, true);
    EXPECT_EQ(VNIC::IsValidRedfishResponse(kId, reply), c.rc) << c.contentType << " " << c.status;
  }
}

// ---- session ----

void* noMemory(size_t) { return nullptr; }

TEST_F(NativeAppTokenService, SessionFaults) {
  ASSERT_EQ(generate(), 0);
  char* token = reinterpret_cast<char*>(1);
  char* location = reinterpret_cast<char*>(1);
  // Outputs that cannot be handed over close the session again: never a success without them.
  EXPECT_EQ(VNIC::GetSessionID(kId, kName, kSalt, &token, &location, noMemory),
            QXSRV_RC_GeneralFailure);
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(location, nullptr);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
  EXPECT_EQ(VNIC::GetSessionID(kId, kName, kSalt, nullptr, &location), QXSRV_RC_InvalidParameter);

  ASSERT_TRUE(
      sim_->patchResource(kAccounts + accounts()[0].id, R"({"Oem":{"Qvx":{"Active":false}}})")
          .ok());
  token = location = nullptr;
  EXPECT_EQ(VNIC::GetSessionID(kId, kName, kSalt, &token, &location), VNIC::kSessionTokenInactive);
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);

  // Recreation activates the account again.
  ASSERT_EQ(VNIC::ReactivateAppToken(kId, kName, kSalt, kUser, kPassword), 0);
  ASSERT_EQ(VNIC::GetSessionID(kId, kName, kSalt, &token, &location), 0);
  std::free(token);
  std::free(location);
}

// ---- recreation ----

struct ReactivateCase {
  const char* name;
  std::string reply;  // JSON answer of the recreate action; empty: the simulator's own
  int rc;
};

TEST_F(NativeAppTokenService, Reactivation) {
  const std::string newToken = "fedcba9876543210fedcba9876543210";
  const ReactivateCase cases[] = {
      {"the controller's answer", "", 0},
      {"last 32-character argument wins",
       R"({"error":{"@Message.ExtendedInfo":[{"MessageArgs":["0123456789abcdef0123456789abcdef"]},)"
       R"("text",{"MessageArgs":[5,"short",")" +
           newToken + R"("]}]}})",
       0},
      {"only 31 and 33 characters",
       R"({"error":{"@Message.ExtendedInfo":[{"MessageArgs":["0123456789abcdef0123456789abcde",)"
       R"("0123456789abcdef0123456789abcdef0"]}]}})",
       QXSRV_RC_NotFound},
      {"extended info is an object", R"({"error":{"@Message.ExtendedInfo":{"MessageArgs":[]}}})",
       QXSRV_RC_InvalidData},
      {"no error object", R"({"Members":[]})", QXSRV_RC_InvalidData},
  };
  const std::string original = "00112233445566778899aabbccddeeff";
  store(kId, original);
  // Two accounts share the short id; only Id "9" has the exact name, "10" sorts first.
  putAccount("10", sameShortId(), "Other");
  putAccount("9", VNIC::HOSTAPP_ID, "MorvaRest", original);
  for (const auto& c : cases) {
    store(kId, original);
    int fault = -1;
    if (!c.reply.empty()) {
      redfish_sim::FaultRule rule;
      rule.method = "POST";
      rule.path = kAccounts + "9/Actions/QvxMorvaAppAccount.RecreateAccount";
      rule.kind = redfish_sim::FaultKind::kJson;
      rule.status = 200;
      rule.body = c.reply;
      fault = sim_->addFault(rule);
    }
    EXPECT_EQ(VNIC::ReactivateAppToken(kId, kName, kSalt, kUser, kPassword), c.rc) << c.name;
    if (fault >= 0) sim_->removeFault(fault);
    auto listed = accounts();
    ASSERT_EQ(listed.size(), 2u) << c.name;
    EXPECT_EQ(listed[0].token, original) << c.name << ": the other account is left alone";
    if (c.rc != 0) {
      EXPECT_EQ(stored(), original) << c.name << ": the old token is kept";
    } else if (c.reply.empty()) {
      EXPECT_EQ(stored(), listed[1].token) << c.name;
      EXPECT_NE(stored(), original) << c.name;
    } else {
      EXPECT_EQ(stored(), newToken) << c.name;
    }
    EXPECT_EQ(sim_->liveSessionCount(), 0u) << c.name;
  }
  EXPECT_EQ(VNIC::ReactivateAppToken(kId, ustl::string("Kivra"), kSalt, kUser, kPassword),
            VNIC::kNoAccountToReactivate);
}

TEST_F(NativeAppTokenService, UnreadableRepliesAreLoggedUnderTheOperation) {
  putAccount("9", VNIC::HOSTAPP_ID, "MorvaRest");
  const std::string recreate = kAccounts + "9/Actions/QvxMorvaAppAccount.RecreateAccount";
  struct Case {
    std::string method, path;
    bool html;  // an HTML page, else JSON that does not parse
    std::string line;
  } cases[] = {
      {"GET", kAccounts, true,
       "VNIC::GetAppAccountIdsFromMORVA : hostAppId:\"XX@\", "
       "ErrorMessage:\"IsValidRedfishResponse failed\""},
      {"GET", kAccounts, false,
       "VNIC::GetAppAccountIdsFromMORVA : hostAppId:\"XX@\", "
       "ErrorMessage:\"GetJSON failed, Invalid JSON\""},
      {"POST", recreate, true,
       "VNIC::ReactivateAppToken : hostAppId:\"XX@\", "
       "ErrorMessage:\"VNIC::ReactivateAppToken IsValidRedfishResponse failed\""},
      {"POST", recreate, false,
       "VNIC::ReactivateAppToken : hostAppId:\"XX@\", "
       "ErrorMessage:\"VNIC::ReactivateAppToken GetJSON failed, Invalid JSON\""},
  };
  std::string id = VNIC::HOSTAPP_ID;
  for (auto& c : cases) {
    c.line.replace(c.line.find('@'), 1, id.substr(id.size() - 4));
    LogCapture log;
    if (c.html) {
      sim_->answerNonJson(c.method, c.path);
    } else {
      redfish_sim::FaultRule rule;
      rule.method = c.method;
      rule.path = c.path;
      rule.kind = redfish_sim::FaultKind::kJson;
      rule.status = 200;
      rule.body = "{\"Members\":";
      sim_->addFault(rule);
    }
    EXPECT_EQ(VNIC::ReactivateAppToken(kId, kName, kSalt, kUser, kPassword),
              QXSRV_RC_InvalidDataFormat)
        << c.line;
    sim_->clearFaults();
    EXPECT_NE(log.text().find("TPMLOG " + c.line), std::string::npos) << c.line << "\n"
                                                                      << log.text();
  }
}

// ---- comparison ----

TEST_F(NativeAppTokenService, ComparisonOrder) {
  const std::string onlyTpm = "00000000-0000-4000-8000-00000000aaaa";
  const std::string onlyController = "00000000-0000-4000-8000-00000000cccc";
  ASSERT_EQ(generate(), 0);
  store(ustl::string(onlyTpm.c_str()));
  putAccount("50", onlyController, "Ostrel");
  std::vector<VNIC::AppIdComparisonInfo> list;
  ASSERT_EQ(VNIC::CompareAppIds(kId, kName, kSalt, list), 0);
  std::vector<std::tuple<std::string, std::string, bool, bool>> got;
  got.reserve(list.size());
  for (const auto& r : list)
    got.emplace_back(r.appId.c_str(), r.appName.c_str(), r.inTPM, r.onController);
  std::vector<std::tuple<std::string, std::string, bool, bool>> expected = {
      {VNIC::HOSTAPP_ID, "MorvaRest", true, true},
      {onlyTpm, "NA", true, false},
      {onlyController, "Ostrel", false, true},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(sim_->liveSessionCount(), 0u);

  // Without the application's own token the comparison cannot log in: an error and no list.
  ASSERT_EQ(VNIC::RemoveAppTokenTPM(kId), 0);
  EXPECT_NE(VNIC::CompareAppIds(kId, kName, kSalt, list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(VNIC::CompareAppIds(ustl::string("short"), kName, kSalt, list),
            QXSRV_RC_InvalidParameter);
}

// ---- removal ----

TEST_F(NativeAppTokenService, RemovalWithCredentialsTakesTheFirstShortIdMatch) {
  store(kId);
  putAccount("9", VNIC::HOSTAPP_ID, "MorvaRest");
  putAccount("10", sameShortId(), "Renamed");
  putAccount("11", "00000000-0000-4000-8000-00000000beef", "Keld");  // no HostAppName match needed
  ASSERT_EQ(VNIC::RemoveAppTokenWithCreds(kId, kUser, kPassword), 0);
  std::vector<std::string> left;
  for (const auto& a : accounts()) left.push_back(a.id);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"11", "9"})) << "\"10\" sorts before \"9\"";
  EXPECT_FALSE(inTpm());
  EXPECT_EQ(sim_->liveSessionCount(), 0u);
}

struct RemoveCase {
  const char* name;
  bool keepAccount;  // the account the registration made stays for the removal to find
  std::function<void(NativeAppTokenService&)> arrange;
  size_t accountsAfter;
};

TEST_F(NativeAppTokenService, RemovalClearsTheSlotWhateverTheControllerSays) {
  const RemoveCase cases[] = {
      {"no account listed", false, [](NativeAppTokenService&) {}, 0},
      {"account without HostAppName is not one", true,
       [](NativeAppTokenService& t) {
         std::string json = std::string(R"({"Id":"4","HostAppId":")") + VNIC::HOSTAPP_ID + "\"}";
         ASSERT_TRUE(t.sim_->putResource(kAccounts + "4", json).ok());
       },
       1},
      {"delete answered without JSON", true,
       [](NativeAppTokenService& t) { t.sim_->answerNonJson("DELETE", kAccounts + "*", 204, ""); },
       1},
      {"login refused", true, [](NativeAppTokenService& t) { t.sim_->failWith("POST", "", 500); },
       1},
      {"virtual NIC gone", true,
       [](NativeAppTokenService&) { ::setenv("QVX_VNIC_SERVICE_PORT", "1", 1); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(generate(), 0);
    if (!c.keepAccount) sim_->removeResource(kAccounts + accounts()[0].id);
    c.arrange(*this);
    EXPECT_EQ(VNIC::RemoveAppToken(kId, kName, kSalt), 0);
    sim_->clearFaults();
    ::setenv("QVX_VNIC_SERVICE_PORT", std::to_string(sim_->port()).c_str(), 1);
    EXPECT_FALSE(inTpm());
    EXPECT_EQ(accounts().size(), c.accountsAfter);
    EXPECT_EQ(sim_->liveSessionCount(), 0u);
    for (const auto& a : accounts()) sim_->removeResource(kAccounts + a.id);
  }
}

TEST_F(NativeAppTokenService, RemovalArguments) {
  store(kId);
  VNIC::LoginOptions none;
  EXPECT_EQ(VNIC::RemoveAppToken(ustl::string(VNIC::HOSTAPP_ID + 1), kName, kSalt),
            QXSRV_RC_InvalidParameter);
  EXPECT_EQ(VNIC::RemoveAppToken(kId, kName, ustl::string()), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(VNIC::RemoveAppToken(kId, ustl::string(), kSalt), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(VNIC::RemoveAppToken(kId, none), QXSRV_RC_InvalidParameter);
  EXPECT_EQ(VNIC::RemoveAppTokenWithCreds(kId, kUser, ustl::string()), QXSRV_RC_InvalidParameter);
  EXPECT_TRUE(inTpm()) << "nothing is removed on invalid arguments";
  EXPECT_EQ(sim_->countRequests("POST", "/redfish/v1/SessionService/Sessions/"), 0u);
}

}  // namespace
