#include "lib/core/response_builder/response.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "common/json.hpp"

namespace solver::response_builder {
namespace {

TEST(ResponseDocument, NewResponseWritesDefaultsByteForByte) {
  EXPECT_EQ(
      EncodeResponse(NewResponse()),
      R"({"AffectedList":[],"AuthenticationDetails":{"CertificateIdentifier":"","Password":"",)"
      R"("ServerCertificateValidation":false,"Token":"","UserName":""},"AuthenticationMethod":"",)"
      R"("SkiplarkRequired":{"PLDM":false,"Morva":false},"CompLocation":"","ComponentDownloadServer":"",)"
      R"("DeniedList":[],"DependencyFailures":[],"ExtendedInfo":{"DependencyFailures":[],"Messages":[]},)"
      R"("InstallSet":{"Description":"","IsRecovery":false,"Name":"","Sequence":[]},"InstallSetSizeInMB":0,)"
      R"("OverallExecutionTimeoutMinutes":0,"PLDMComponentsSelectedForUpdate":false,"Prerequisites":[],)"
      R"("RecommendedUpdateType":"online","RetryFirmwareUpdate":false,"ReturnCode":0,)"
      R"("RuntimeUpdatePrerequisites":[],"SchemaVersion":"","SequenceDetails":[],)"
      R"("ServerNeedsRebootForActivation":false,"ServerNeedsRebootForInstall":false,)"
      R"("SoftwareUpdateRequired":false,"TypeDComponentsSelectedForUpdate":false,)"
      R"("UnMatchedCategoryFilters":[],"WinnowedOutComponents":[]})");
}

TEST(ResponseDocument, SmallInstallSetByteForByte) {
  Response response = NewResponse();
  response.SchemaVersion = "3.0";
  response.ReturnCode = 0;
  response.InstallSet.Name = "Morva Installset";
  response.InstallSet.Sequence.push_back(
      {"ApplyUpdate", 10, 7, "ilo6_170.fwpkg", "Morva 6 firmware", {"Bmc"}, 0});
  response.InstallSet.Sequence.push_back({"Wait", 5, 0, "", "Wait Task", {"RuntimeAgent"}, 180});
  response.ComponentsSkippedFor = ComponentsSkippedFor{{"a.fwpkg"}, {}, {}};
  response.NoProxy = true;
  response.RDADownloadServer = "https://example.invalid";
  const std::string json = EncodeResponse(response);
  EXPECT_NE(
      json.find(R"("Sequence":[{"Command":"ApplyUpdate","ExecutionTimeoutMinutes":10,)"
                R"("Filename":"ilo6_170.fwpkg","Name":"Morva 6 firmware","UpdatableBy":["Bmc"],)"
                R"("WaitTimeSeconds":0},{"Command":"Wait","Name":"Wait Task",)"
                R"("UpdatableBy":["RuntimeAgent"],"WaitTimeSeconds":180}]})"),
      std::string::npos)
      << json;
  EXPECT_NE(
      json.find(R"("ComponentDownloadServer":"","ComponentsSkippedFor":{"Downgrade":["a.fwpkg"],)"
                R"("UpToDate":[],"Upgrade":[]},"NoProxy":true,"DeniedList":[])"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("Prerequisites":[],"RDADownloadServer":"https://example.invalid",)"),
            std::string::npos);
  EXPECT_EQ(json.find("EstimatedTimeouts"), std::string::npos);
}

TEST(ResponseDocument, NoProxyFollowsDownloadServerWhenSkippedListAbsent) {
  Response response = NewResponse();
  response.NoProxy = true;
  EXPECT_NE(
      EncodeResponse(response).find(R"("ComponentDownloadServer":"","NoProxy":true,"DeniedList")"),
      std::string::npos);
}

TEST(ResponseDocument, StepKeysDependOnExactCommand) {
  struct Case {
    std::string command;
    bool hasTimeout;
  };
  for (const Case& c : {Case{"Wait", false}, Case{"wait", true}, Case{"WaitTask", true},
                        Case{"ResetServer", true}}) {
    SequenceItem item{c.command, 9, 0, "", "n", {}, 1};
    const std::string json = common::json::encode(item);
    EXPECT_EQ(json.find("ExecutionTimeoutMinutes") != std::string::npos, c.hasTimeout) << c.command;
    EXPECT_EQ(json.find("Filename"), std::string::npos);
    EXPECT_NE(json.find(R"("UpdatableBy":[])"), std::string::npos);
  }
}

TEST(ResponseDocument, DetailOptionalListsAndHiddenType) {
  SequenceDetail detail;
  detail.ComponentType = "B-";
  std::string json = common::json::encode(detail);
  EXPECT_EQ(json.find("CustomerAdvisories"), std::string::npos);
  EXPECT_EQ(json.find("InstalledVersion"), std::string::npos);
  EXPECT_EQ(json.find("Recommendation"), std::string::npos);
  EXPECT_EQ(json.find("SHA512Sum"), std::string::npos);
  EXPECT_EQ(json.find("ComponentType"), std::string::npos);
  EXPECT_NE(json.find(R"("CompsigList":[])"), std::string::npos);
  EXPECT_NE(json.find(R"("DependsOn":[])"), std::string::npos);

  detail.CustomerAdvisories.push_back({});
  detail.CustomerAdvisories[0].Title = "t";
  detail.InstalledVersion.push_back({"t", "1"});
  detail.Recommendation.push_back({});
  detail.SHA512Sum = "x";
  json = common::json::encode(detail);
  rapidjson::Document doc;
  doc.Parse(json.c_str());
  ASSERT_TRUE(doc.IsObject());
  EXPECT_EQ(doc.MemberCount(), 30u);
}

TEST(ResponseDocument, SmallRecordsLeaveOutEmptyKeys) {
  DependencyFailure failure;
  failure.Name = "n";
  EXPECT_EQ(common::json::encode(failure), R"({"Name":"n","Component":"","FailureMessage":[]})");

  ExtendedInfoMessage message;
  message.MessageID = "ID";
  message.Severity = "Critical";
  EXPECT_EQ(common::json::encode(message), R"({"MessageId":"ID","Severity":"Critical"})");

  ErrorResponse error;
  error.Error.Code = "MalformedRequest";
  error.Error.ExtendedInfo.push_back({"MalformedRequest", "", "Critical", {"string"}, ""});
  EXPECT_EQ(
      common::json::encode(error),
      R"({"Error":{"Code":"MalformedRequest","Message.ExtendedInfo":[{"MessageId":"MalformedRequest",)"
      R"("Severity":"Critical","MessageArgs":["string"]}]}})");

  ComponentsForType selected{{"d"}, {"u"}, {"s"}};
  EXPECT_EQ(common::json::encode(selected),
            R"({"Downgrade":["d"],"Upgrade":["u"],"UpToDate":["s"]})");
}

// An answer's details are made in the arena the answer keeps: they stay valid as the answer moves
// and when another answer is assigned over it, and a plain copy is on the heap and outlives it.
TEST(ResponseDocument, DetailsLiveInTheArenaTheAnswerKeeps) {
  const std::string longName(40, 'n');
  std::optional<Response> kept;
  SequenceDetail copied;
  {
    Response response = NewResponse();
    common::Arena* arena = response.TextKeeper.Add();
    SequenceDetail detail = EmptyDetailIn(arena);
    detail.ComponentName = longName;
    detail.Recommendation.emplace_back().Target = AnswerTextIn(arena, longName);
    response.SequenceDetails.push_back(std::move(detail));
    EXPECT_EQ(response.SequenceDetails[0].ComponentName.get_allocator().arena(), arena);
    EXPECT_EQ(response.SequenceDetails[0].Recommendation[0].Target.get_allocator().arena(), arena);
    copied = response.SequenceDetails[0];
    EXPECT_EQ(copied.ComponentName.get_allocator().arena(), nullptr);
    const SequenceDetail inArena = CopyDetailIn(arena, copied);
    EXPECT_EQ(inArena.Recommendation[0].Target.get_allocator().arena(), arena);

    Response other = NewResponse();
    other.SequenceDetails.push_back(EmptyDetailIn(other.TextKeeper.Add()));
    other.SequenceDetails.back().ComponentName = longName + "-other";
    kept.emplace(std::move(other));
    // The details assigned over free into their own arena, which the answer still keeps.
    *kept = std::move(response);
  }
  ASSERT_EQ(kept->SequenceDetails.size(), 1u);
  EXPECT_EQ(kept->SequenceDetails[0].ComponentName, longName);
  EXPECT_EQ(kept->SequenceDetails[0].Recommendation[0].Target, longName);
  kept.reset();
  EXPECT_EQ(copied.ComponentName, longName);
}

}  // namespace
}  // namespace solver::response_builder
