// What the solver writes (its answer records as common declares them) is what Ostrel Server's
// solver client and update job read: every member the server uses arrives, under the keys the
// solver writes.
#include <gtest/gtest.h>

#include <string>

#include "app/server/clients/zoltra_records.hpp"
#include "app/server/fwupdate/types.hpp"
#include "common/json.hpp"
#include "common/solver_records_json.hpp"

namespace fm::clients {
namespace {

namespace json = common::json;
namespace zoltra = common::zoltra;

zoltra::Response solverAnswer() {
  zoltra::Response r;
  r.ReturnCode = 3;
  r.SchemaVersion = "2.0";
  r.RecommendedUpdateType = "offline";
  r.InstallSetSizeInMB = 12;
  r.OverallExecutionTimeoutMinutes = 90;
  r.ServerNeedsRebootForActivation = true;
  r.ServerNeedsRebootForInstall = true;
  r.SoftwareUpdateRequired = true;
  r.PLDMComponentsSelectedForUpdate = true;
  r.TypeDComponentsSelectedForUpdate = true;
  r.RetryFirmwareUpdate = true;
  r.ComponentDownloadServer = "https://depot.invalid";
  r.CompLocation = "/bundles/b-1";
  r.AuthenticationMethod = "basic";
  r.AuthenticationDetails = {"cert-1", "secret", true, "token", "user"};
  r.SkiplarkRequired = {true, true};
  r.WinnowedOutComponents = {"old.rpm"};
  const zoltra::SequenceItem component{"ApplyComponent", 30, 0, "nic.fwpkg", "nic", {"Bmc"}, 0};
  const zoltra::SequenceItem wait{"Wait", 0, 0, "", "settle", {}, 120};
  r.InstallSet = zoltra::InstallSet{"the install set", true, "is-1", {component, wait}, "", {}};
  r.Prerequisites = {{"first", false, "pre-1", {component}, "", {}}};
  zoltra::RuntimePrerequisite runtime;
  runtime.Command = "run";
  runtime.Filename = "pre.sh";
  runtime.Name = "pre";
  runtime.SubCommands = {"a"};
  runtime.ExecutionTimeout = 5;
  runtime.SizeInMB = 1;
  runtime.SHA256Sum = "s256";
  runtime.CompSigInfo = {{"c256", "", "pre.compsig", "c1"}};
  runtime.ComponentLocation = "/bundles/b-1/pre";
  r.RuntimeUpdatePrerequisites = {runtime};
  zoltra::SequenceDetail detail;
  detail.ComplianceLevel = "Recommended";
  detail.ComponentCategory = "Network";
  detail.ComponentLocation = "/bundles/b-1/nic.fwpkg";
  detail.ComponentName = "nic";
  detail.ComponentSizeInKB = 2048;
  detail.CompsigList = {"nic.compsig"};
  detail.Configuration = "default";
  detail.Criticality = "Optional";
  detail.DependsOn = {"lib.rpm"};
  detail.DeviceClass = "a1b2";
  detail.DeviceDescription = "NIC";
  detail.DeviceName = "nic 1";
  detail.ExecutionParameters = "-f";
  detail.Filename = "nic.fwpkg";
  detail.InstalledVersion = {{"0x10", "2.0"}};
  detail.IsInstallable = true;
  detail.IsInstallableReason = "ok";
  detail.IsSelected = true;
  detail.PackageVersion = "2.1";
  detail.RebootRequired = true;
  detail.Recommendation = {{"Recommended", "slot 1", "nic 1", "2.1", "0x10", "2.0"}};
  detail.RequiresServerPowerOff = true;
  detail.SHA256Sum = "d256";
  detail.SupportURL = "https://support.invalid/nic";
  r.SequenceDetails = {detail};
  zoltra::DependencyDetail needed{"lib", "lib.rpm", "base-lib", "ge", "1.2", "1.3",
                                  true,  "b-1",     "library",  true, "1.1"};
  zoltra::DependencyFailure failure{"agent",
                                    "agent.rpm",
                                    {"needs base-lib 1.2"},
                                    zoltra::InstallationDependency{{"AND", {{"OR", {needed}}}}}};
  r.DependencyFailures = {failure};
  r.ExtendedInfo.DependencyFailures = {failure};
  r.ExtendedInfo.Messages = {{"Zoltra.1.0.Denied", "denied", "Warning", "OK", "update later"}};
  return r;
}

TEST(SolverAnswerTest, TheClientReadsTheInstallSetAnswer) {
  const std::string text = json::encode(solverAnswer());
  auto read = json::decode<CalculateResponse>(text);
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->ReturnCode, 3);
  EXPECT_EQ(read->SchemaVersion, "2.0");
  EXPECT_EQ(read->RecommendedUpdateType, "offline");
  EXPECT_EQ(read->InstallSetSizeInMB, 12);
  EXPECT_EQ(read->OverallExecutionTimeoutMinutes, 90);
  EXPECT_TRUE(read->ServerNeedsRebootForActivation && read->ServerNeedsRebootForInstall &&
              read->SoftwareUpdateRequired && read->PLDMComponentsSelectedForUpdate &&
              read->TypeDComponentsSelectedForUpdate && read->RetryFirmwareUpdate);
  EXPECT_EQ(read->ComponentDownloadServer, "https://depot.invalid");
  EXPECT_EQ(read->CompLocation, "/bundles/b-1");
  EXPECT_EQ(read->AuthenticationDetails.UserName, "user");
  EXPECT_EQ(read->AuthenticationDetails.Password, "secret");
  EXPECT_TRUE(read->SkiplarkRequired.PLDM && read->SkiplarkRequired.Morva);
  EXPECT_EQ(read->WinnowedOutComponents, std::vector<std::string>{"old.rpm"});

  ASSERT_TRUE(read->InstallSet.has_value());
  EXPECT_EQ(read->InstallSet->Name, "is-1");
  EXPECT_TRUE(read->InstallSet->IsRecovery);
  ASSERT_TRUE(read->InstallSet->Sequence.has_value());
  ASSERT_EQ(read->InstallSet->Sequence->size(), 2U);
  const SequenceItem& step = (*read->InstallSet->Sequence)[0];
  EXPECT_EQ(step.Command, "ApplyComponent");
  EXPECT_EQ(step.ExecutionTimeoutMinutes, 30);
  EXPECT_EQ(step.Filename, "nic.fwpkg");
  EXPECT_EQ(step.UpdatableBy, std::optional<std::vector<std::string>>({"Bmc"}));
  EXPECT_EQ((*read->InstallSet->Sequence)[1].WaitTimeSeconds, 120);
  ASSERT_EQ(read->Prerequisites.size(), 1U);
  EXPECT_EQ(read->Prerequisites[0].Name, "pre-1");

  ASSERT_EQ(read->RuntimeUpdatePrerequisites.size(), 1U);
  const RuntimeUpdatePrerequisite& runtime = read->RuntimeUpdatePrerequisites[0];
  EXPECT_EQ(runtime.ExecutionTimeoutMinutes, 5);
  EXPECT_EQ(runtime.SizeInMB, 1);
  EXPECT_EQ(runtime.SubCommands, std::vector<std::string>{"a"});
  ASSERT_EQ(runtime.CompSigInfo.size(), 1U);
  EXPECT_EQ(runtime.CompSigInfo[0].Filename, "pre.compsig");
  EXPECT_EQ(runtime.ComponentLocation, "/bundles/b-1/pre");

  ASSERT_EQ(read->SequenceDetails.size(), 1U);
  const SequenceDetail& detail = read->SequenceDetails[0];
  EXPECT_EQ(detail.Filename, "nic.fwpkg");
  EXPECT_EQ(detail.ComponentSizeInKB, 2048);
  EXPECT_EQ(detail.CompsigList, std::vector<std::string>{"nic.compsig"});
  EXPECT_EQ(detail.DependsOn.text, R"(["lib.rpm"])");
  ASSERT_EQ(detail.InstalledVersion.size(), 1U);
  EXPECT_EQ(detail.InstalledVersion[0].Version, "2.0");
  ASSERT_EQ(detail.Recommendation.size(), 1U);
  EXPECT_EQ(detail.Recommendation[0].RecommendedVersion, "2.1");
  EXPECT_TRUE(detail.IsInstallable && detail.IsSelected && detail.RebootRequired &&
              detail.RequiresServerPowerOff);
  EXPECT_EQ(detail.SupportURL, "https://support.invalid/nic");

  ASSERT_EQ(read->ExtendedInfo.Messages.size(), 1U);
  EXPECT_EQ(read->ExtendedInfo.Messages[0].MessageId, "Zoltra.1.0.Denied");
  EXPECT_EQ(read->ExtendedInfo.Messages[0].Severity, "OK");
  ASSERT_EQ(read->ExtendedInfo.DependencyFailures.size(), 1U);
  const DependencyFailure& failure = read->ExtendedInfo.DependencyFailures[0];
  ASSERT_TRUE(failure.InstallationDependency.has_value());
  const auto& lists = failure.InstallationDependency->DependentComponentsInfo;
  EXPECT_EQ(lists.Relation, "AND");
  ASSERT_EQ(lists.DependentComponentLists.size(), 1U);
  ASSERT_EQ(lists.DependentComponentLists[0].DependentComponentList.size(), 1U);
  const DependentComponent& needed = lists.DependentComponentLists[0].DependentComponentList[0];
  EXPECT_EQ(needed.KeyIdentifier, "base-lib");
  EXPECT_EQ(needed.AvailableVersionInBundle, "1.3");
  EXPECT_EQ(needed.InstalledVersion, "1.1");
  EXPECT_NE(read->DependencyFailures.text.find("\"KeyIdentifier\":\"base-lib\""),
            std::string::npos);
}

TEST(SolverAnswerTest, TheUpdateJobReadsTheInstallSetAnswer) {
  auto read = json::decode<fwupdate::CalculateResponse>(json::encode(solverAnswer()));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->ReturnCode, 3);
  ASSERT_TRUE(read->Install.has_value());
  EXPECT_EQ(read->Install->Name, "is-1");
  ASSERT_EQ(read->SequenceDetails.size(), 1U);
  EXPECT_EQ(read->SequenceDetails[0].PackageVersion, "2.1");
  ASSERT_EQ(read->SequenceDetails[0].Recommendation.size(), 1U);
  EXPECT_EQ(read->SequenceDetails[0].Recommendation[0].Version, "2.0");
  ASSERT_EQ(read->Prerequisites.size(), 1U);
  EXPECT_TRUE(read->ServerNeedsRebootForInstall && read->ServerNeedsRebootForActivation);
  ASSERT_TRUE(read->Extended.has_value());
  EXPECT_NE(read->Extended->Messages.text.find("Zoltra.1.0.Denied"), std::string::npos);
}

TEST(SolverAnswerTest, TheClientReadsTheAnalysisAnswer) {
  zoltra::PreflightAPIResponse p;
  p.RecommendedUpdateType = "online";
  p.RetryFirmwareUpdate = true;
  p.ServerNeedsRebootForInstall = true;
  p.GracefulShutdown = "yes";
  p.OverallExecutionTimeoutMinutes = 40;
  p.InstallSetSizeInMB = 7;
  p.HasDependencyFailures = true;
  p.PLDMComponentsSelectedForUpdate = true;
  p.GTCheck = {"Passed", "ref-1"};
  p.IsStagingPathValid = true;
  p.UpdateInfo.TypeOfUpdate = "firmware";
  p.UpdateInfo.NumberofComponents = {1, 2, 3, 6};
  p.UpdateInfo.ComponentsSelectedFor = {{"a"}, {"b"}, {"c"}};
  p.UpdateInfo.ComponentsSkippedFor = {{"d"}, {}, {"f"}};
  p.UpdateInfo.ComponentsSelectedOutside = {{"nic", "2.1"}};
  p.UpdateInfo.DeniedList = {
      {"Critical", {}, "", "blocked", "nic.fwpkg", "1.0", "advisory", "b-2", "2.1"}};
  p.UpdateInfo.UpdatableBy = {true, false, {true, true}};
  p.PrerequisitesRequiredForUpdate.ExtendedInfo.Messages = {{"m-1", "d", "Info", "OK", ""}};
  p.SkiplarkRequired = {false, true};
  auto read = json::decode<AnalyzeResponse>(json::encode(p));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->RecommendedUpdateType, "online");
  EXPECT_TRUE(read->RetryFirmwareUpdate && read->ServerNeedsRebootForInstall &&
              read->HasDependencyFailures);
  EXPECT_EQ(read->GracefulShutdown, "yes");
  EXPECT_EQ(read->OverallExecutionTimeoutMinutes, 40);
  EXPECT_EQ(read->InstallSetSizeInMB, 7);
  EXPECT_EQ(read->PLDMComponentsSelectedForUpdate, std::optional<bool>(true));
  EXPECT_EQ(read->IsStagingPathValid, std::optional<bool>(true));
  EXPECT_EQ(read->GTCheck.ReferenceId, "ref-1");
  const UpdateInfo& info = read->UpdateInfo;
  EXPECT_EQ(info.TypeOfUpdate, "firmware");
  EXPECT_EQ(info.NumberofComponents.Total, 6);
  EXPECT_EQ(info.ComponentsSelectedFor.Upgrade, std::optional<std::vector<std::string>>({"b"}));
  EXPECT_EQ(info.ComponentsSkippedFor.Upgrade, std::optional(std::vector<std::string>{}));
  ASSERT_EQ(info.ComponentsSelectedOutsideOfBL.size(), 1U);
  EXPECT_EQ(info.ComponentsSelectedOutsideOfBL[0].Version, "2.1");
  EXPECT_EQ(info.DeniedList.size(), 1U);
  EXPECT_TRUE(info.UpdatableBy.Bmc && !info.UpdatableBy.Uefi &&
              info.UpdatableBy.RuntimeAgent.Software);
  ASSERT_EQ(read->PrerequisitesRequiredForUpdate.ExtendedInfo.Messages.size(), 1U);
  EXPECT_EQ(read->PrerequisitesRequiredForUpdate.ExtendedInfo.Messages[0].MessageId, "m-1");
  EXPECT_TRUE(read->SkiplarkRequired.Morva);
}

}  // namespace
}  // namespace fm::clients
