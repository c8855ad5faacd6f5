// What the solver writes (its answer records as common declares them) is what Ostrel Server's
// solver client and update job read: every member the server uses arrives, under the keys the
// solver writes, also through the copy of the answer the update job keeps and reads back.
#include <gtest/gtest.h>

#include <string>

#include "app/server/clients/zoltra_files.hpp"
#include "app/server/clients/zoltra_records.hpp"
#include "app/server/workflows/fwupdate/types.hpp"
#include "common/json.hpp"
#include "common/solver_answers.hpp"
#include "common/solver_records_json.hpp"

namespace fm::clients {
namespace {

namespace json = common::json;
using common::testing::fullPreflight;
using common::testing::fullResponse;

TEST(SolverAnswerTest, TheClientReadsTheInstallSetAnswer) {
  // The solver's record is encoded, decoded into the client's type and encoded again. Equal text
  // means that no member was lost and no key is spelled differently; comparing single fields would
  // miss a member the client does not know.
  const std::string text = json::encode(fullResponse());
  auto read = json::decode<CalculateResponse>(text);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(json::encode(*read), text);
  // `sent` tells a member that arrived from one left at its default, a difference the value alone
  // cannot show.
  EXPECT_TRUE(read->InstallSet.sent && read->InstallSet.Sequence.sent);
  for (const auto& step : read->InstallSet.Sequence) EXPECT_TRUE(step.UpdatableBy.sent);
}

TEST(SolverAnswerTest, TheUpdateJobReadsItsCopyOfTheAnswer) {
  // The answer takes two hops here: the solver's text into the client's record, then the client's
  // kept copy into the update job's record. A member can be lost at either hop.
  auto answer = json::decode<CalculateResponse>(json::encode(fullResponse()));
  ASSERT_TRUE(answer.ok()) << answer.error().text();
  const std::string kept = encodeCalculateArtifact(*answer, {.indent = {}, .escapeHtml = false});
  auto read = json::decode<fwupdate::CalculateResponse>(kept);
  ASSERT_TRUE(read.ok()) << read.error().text();
  // The expected values come from the client's record, so the checks below judge the second hop.
  const CalculateResponse& sent = *answer;
  EXPECT_EQ(read->ReturnCode, sent.ReturnCode);
  EXPECT_EQ(read->ServerNeedsRebootForInstall, sent.ServerNeedsRebootForInstall);
  EXPECT_EQ(read->ServerNeedsRebootForActivation, sent.ServerNeedsRebootForActivation);
  ASSERT_TRUE(read->InstallSet.sent);
  // The install-set files are written from the copy: the same set and prerequisites.
  EXPECT_EQ(encodeInstallSetFile(read->InstallSet), encodeInstallSetFile(sent.InstallSet));
  // The sizes must agree before element 0 is read. The fixture answer has to carry at least one
  // prerequisite, or this indexing would be out of range.
  ASSERT_EQ(read->Prerequisites.size(), sent.Prerequisites.size());
  EXPECT_EQ(encodeInstallSetFile(read->Prerequisites[0]),
            encodeInstallSetFile(sent.Prerequisites[0]));
  ASSERT_EQ(read->InstallSet.Manifest.size(), 1U);
  // at() throws on a missing element, which fails the test instead of reading past the end. The
  // literal 4096 also proves that the value is not a default equal on both sides.
  EXPECT_EQ(read->InstallSet.Manifest[0].Devices.Device.at(0).FirmwareImages.at(0).Size, 4096);

  ASSERT_EQ(read->SequenceDetails.size(), 1U);
  const SequenceDetail& detail = read->SequenceDetails[0];
  const SequenceDetail& expected = sent.SequenceDetails[0];
  // Compared member by member, so a failure names the one that was lost.
  EXPECT_EQ(detail.Filename, expected.Filename);
  EXPECT_EQ(detail.CompsigList, expected.CompsigList);
  EXPECT_EQ(detail.ComplianceLevel, expected.ComplianceLevel);
  EXPECT_EQ(detail.ComponentCategory, expected.ComponentCategory);
  EXPECT_EQ(detail.DeviceName, expected.DeviceName);
  EXPECT_EQ(detail.DeviceDescription, expected.DeviceDescription);
  EXPECT_EQ(detail.PackageVersion, expected.PackageVersion);
  EXPECT_EQ(detail.IsSelected, expected.IsSelected);
  EXPECT_EQ(detail.RebootRequired, expected.RebootRequired);
  ASSERT_EQ(detail.Recommendation.size(), 1U);
  EXPECT_EQ(detail.Recommendation[0].Version, expected.Recommendation[0].Version);
  ASSERT_EQ(detail.InstalledVersion.size(), 1U);
  EXPECT_EQ(detail.InstalledVersion[0].Version, expected.InstalledVersion[0].Version);

  ASSERT_EQ(read->ExtendedInfo.Messages.size(), 1U);
  // Fixed texts, because two empty members would also compare equal.
  EXPECT_EQ(read->ExtendedInfo.Messages[0].MessageID, "Zoltra.1.0.Denied");
  EXPECT_EQ(read->ExtendedInfo.Messages[0].Resolution, "update later");
  ASSERT_EQ(read->ExtendedInfo.DependencyFailures.size(), 1U);
  // The failures are compared through their JSON, which covers their nested members without naming
  // each.
  EXPECT_EQ(json::encode(read->ExtendedInfo.DependencyFailures),
            json::encode(sent.ExtendedInfo.DependencyFailures));
}

TEST(SolverAnswerTest, TheClientReadsTheAnalysisAnswer) {
  const std::string text = json::encode(fullPreflight());
  auto read = json::decode<AnalyzeResponse>(text);
  ASSERT_TRUE(read.ok()) << read.error().text();
  // The same round trip as for the install set, here for the analysis records.
  EXPECT_EQ(json::encode(*read), text);
  const UpdateInfo& info = read->UpdateInfo;
  EXPECT_TRUE(info.ComponentsSelectedFor.Downgrade.sent && info.ComponentsSkippedFor.UpToDate.sent);
  // Literal contents again, so that an empty list on both sides cannot pass.
  EXPECT_EQ(info.ComponentsSelectedFor.Upgrade, std::vector<std::string>{"b"});
  ASSERT_EQ(info.DeniedList.size(), 1U);
  EXPECT_EQ(info.DeniedList[0].Filename, "nic.fwpkg");
  EXPECT_EQ(info.DeniedList[0].RecommendedVersion, "2.1");
}

}  // namespace
}  // namespace fm::clients
