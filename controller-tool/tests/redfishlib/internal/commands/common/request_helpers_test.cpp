#include <gtest/gtest.h>

#include "redfishlib/internal/commands/common/request_helpers.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest::helpers {
namespace {

using testing::SimulatorTest;

class RequestHelpers : public SimulatorTest {
 protected:
  std::shared_ptr<restclient::RequestData> data() {
    return restclient::NewRequestData(basicHost());
  }
};

TEST_F(RequestHelpers, NoValidSessionOf118IsSessionExpired) {
  sim->failWith("GET", "/redfish/v1/Systems/1/", 401, "Base.1.18.NoValidSession");
  RequestOutcome expired = PerformGetRequest(log.logger, "/redfish/v1/Systems/1/", data(), {});
  EXPECT_EQ(expired.RC, 30);
  EXPECT_EQ(expired.Err.error().text(), kSessionExpiredMessage);
  EXPECT_EQ(expired.Response.ResponseCode, 401);

  sim->clearFaults();
  sim->failWith("GET", "/redfish/v1/Systems/1/", 401, "Base.1.17.NoValidSession");
  RequestOutcome other = PerformGetRequest(log.logger, "/redfish/v1/Systems/1/", data(), {});
  EXPECT_EQ(other.RC, 255);
  EXPECT_EQ(other.Err.error().text(), "unexpected response code received");
}

TEST_F(RequestHelpers, UnreachableControllerGivesTheTransportText) {
  auto host = basicHost();
  sim->stop();
  auto outcome =
      PerformGetRequest(log.logger, "/redfish/v1/", restclient::NewRequestData(host), {});
  EXPECT_EQ(outcome.RC, 255);
  EXPECT_EQ(outcome.Response.ResponseCode, 0);
  EXPECT_NE(outcome.Err.error().text().find("GET https://127.0.0.1"), std::string::npos)
      << outcome.Err.error().text();
}

TEST_F(RequestHelpers, PostCarriesOnlyTheHostAndThePayload) {
  auto given = data();
  given->RequestHeaders = {{"X-Extra", "1"}};
  auto payload = json::Value::Parse(R"({"UserName":"admin","Password":"admin-password"})");
  RequestOutcome created = PerformPostRequest(log.logger, "/redfish/v1/SessionService/Sessions/",
                                              *given, payload->get(), {});
  ASSERT_TRUE(created.Err.ok()) << created.Err.error().text();
  EXPECT_EQ(created.RC, 0);
  EXPECT_EQ(sim->requests().back().header("X-Extra"), "");
  EXPECT_EQ(sim->liveSessionCount(), 1U);
  // Not to leave the session behind on the controller.
  for (const auto& token : sim->liveSessionTokens()) sim->expireSession(token);
}

TEST_F(RequestHelpers, FirmwareVersionKeepsMajorAndMinorExact) {
  redfish_sim::Options options;
  options.firmware_version = "2.10";
  startSimulator(options);
  FirmwareVersionOutcome version = GetMorvaFirmwareVersion(data(), log.logger, {});
  ASSERT_TRUE(version.Err.ok()) << version.Err.error().text();
  EXPECT_DOUBLE_EQ(version.Version, 2.1);
  EXPECT_EQ(version.Parts, (FirmwareVersion{2, 10}));
  EXPECT_GT(version.Parts, (FirmwareVersion{2, 9}));  // the float alone would say 2.1 < 2.9

  // Without Oem data the FirmwareVersion text is read.
  ASSERT_TRUE(sim->patchResource("/redfish/v1/Managers/1/",
                                 R"({"Oem":null,"FirmwareVersion":"1.20 Feb 02 2024"})")
                  .ok());
  FirmwareVersionOutcome fallback = GetMorvaFirmwareVersion(data(), log.logger, {});
  ASSERT_TRUE(fallback.Err.ok()) << fallback.Err.error().text();
  EXPECT_DOUBLE_EQ(fallback.Version, 1.2);
  EXPECT_EQ(fallback.Parts, (FirmwareVersion{1, 20}));
}

TEST_F(RequestHelpers, FirmwareVersionFailures) {
  ASSERT_TRUE(sim->putResource("/redfish/v1/Managers/", R"({"Name":"Managers"})").ok());
  FirmwareVersionOutcome missing = GetMorvaFirmwareVersion(data(), log.logger, {});
  EXPECT_EQ(missing.RC, 255);
  EXPECT_EQ(missing.Err.error().text(),
            "Members field not present in response of url /redfish/v1/Managers");

  ASSERT_TRUE(sim->putResource("/redfish/v1/Managers/", R"({"Members":[1,{"@odata.id":5}]})").ok());
  EXPECT_EQ(GetMorvaFirmwareVersion(data(), log.logger, {}).Err.error().text(),
            "Unable to extract version from Managers response");
}

TEST_F(RequestHelpers, VerifyTargetsChecksEachId) {
  EXPECT_TRUE(VerifyTargets(data(), " , ,", log.logger, {}).ok());
  EXPECT_TRUE(sim->requests().empty());
  EXPECT_TRUE(VerifyTargets(data(), "1, 2", log.logger, {}).ok());
  auto missing = VerifyTargets(data(), "1,99", log.logger, {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "ERROR: Provided target was not available, Please provide valid target id\n");
}

TEST(ExtractExtendedInfoMessage, OnlyTheFirstEntryCounts) {
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"A.1"},{"Message":"second"}]}})", "A.1"},
      {R"({"error":{"@Message.ExtendedInfo":[{"Message":"first","MessageId":"A.1"}]}})", "first"},
      {R"({"error":{"@Message.ExtendedInfo":[{},{"Message":"second"}]}})", "fallback"},
      {R"({"error":{"@Message.ExtendedInfo":["text"]}})", "fallback"},
      {R"({"error":{"@Message.ExtendedInfo":[]}})", "fallback"},
      {R"({"error":"text"})", "fallback"},
  };
  for (const Case& c : cases) {
    auto body = json::Value::Parse(c.body);
    EXPECT_EQ(ExtractExtendedInfoMessage(&body->get(), "fallback"), c.expected) << c.body;
  }
  EXPECT_EQ(ExtractExtendedInfoMessage(nullptr, "fallback"), "fallback");
}

TEST(JoinExtendedInfo, JoinsTheFirstTextOfEachEntryInKeyOrder) {
  struct Case {
    const char* body;
    const char* first;
    const char* second;  // nullptr: one key
    const char* expected;
  } cases[] = {
      {R"({"error":{"@Message.ExtendedInfo":[{"Message":"a"},{"Message":"b"}]}})", "Message",
       nullptr, "a; b"},
      {R"({"@Message.ExtendedInfo":[{"Message":"top"}]})", "Message", nullptr, "top"},
      {R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"A.1"},"text",{"Message":"b"}]}})",
       "Message", nullptr, "b"},
      {R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"A.1"},{"Message":"b","MessageId":"B.1"}]}})",
       "Message", "MessageId", "A.1; b"},
      {R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"A.1"},{"Message":"b","MessageId":"B.1"}]}})",
       "MessageId", "Message", "A.1; B.1"},
      {R"({"error":{"@Message.ExtendedInfo":"text"}})", "Message", nullptr, ""},
  };
  for (const Case& c : cases) {
    auto body = json::Value::Parse(c.body);
    const std::string joined = c.second != nullptr
                                   ? JoinExtendedInfo(&body->get(), {c.first, c.second})
                                   : JoinExtendedInfo(&body->get(), {c.first});
    EXPECT_EQ(joined, c.expected) << c.body;
  }
  EXPECT_EQ(JoinExtendedInfo(nullptr, {"Message"}), "");
}

TEST(ParseVersionShort, FindsMajorMinorAfterVOrAtStart) {
  EXPECT_EQ(*parseVersionShort("Morva 6 v1.62"), "1.62");
  EXPECT_EQ(*parseVersionShort("1.20 Feb 02 2024"), "1.20");
  EXPECT_EQ(parseVersionShort("Morva 6").error().text(),
            "unable to parse version from: \"Morva 6\"");
}

TEST(ExtractOemQvx, NamesTheMissingLevel) {
  auto logger = testing::NewCapturedLogger();
  auto noOem = json::Value::Parse(R"({"Name":"x"})");
  EXPECT_EQ(ExtractOemQvx(&noOem->get(), logger.logger).error().text(),
            "Unable to extract Oem in redfish response");
  auto noQvx = json::Value::Parse(R"({"Oem":{"Other":{}}})");
  EXPECT_EQ(ExtractOemQvx(&noQvx->get(), logger.logger).error().text(),
            "Unable to extract Qvx in redfish response");
  auto good = json::Value::Parse(R"({"Oem":{"Qvx":{"A":1}}})");
  auto qvx = ExtractOemQvx(&good->get(), logger.logger);
  ASSERT_TRUE(qvx.ok());
  EXPECT_TRUE((*qvx)->HasMember("A"));
}

}  // namespace
}  // namespace morvarest::helpers
