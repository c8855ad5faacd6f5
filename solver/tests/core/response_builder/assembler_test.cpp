/*
 * Checks how a solver response is completed from its steps, the core's data and the payload's
 * options. The Metadata tests call buildMetadata and its helper functions on small hand-made
 * inputs, and the Assembler tests run assembleCompleteResponse on a response whose sequence is
 * already filled. The Fixture ties payload, options and core together by shared pointers, so a
 * test can change a setting and the next context or assembly sees it. The last test drives the
 * whole response builder with a simple sequence strategy and compares the encoded text exactly.
 */
#include "lib/core/response_builder/builders/assembler.hpp"

#include <gtest/gtest.h>

#include "lib/rules/common_rules.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/response_builder/builders/stage_builder.hpp"
#include "lib/core/response_builder/response_builder.hpp"
#include "lib/service/solver_service.hpp"

namespace solver::builders {
namespace {

using V = std::vector<std::string>;

// The two numbers have different units: wait is in seconds and estimated in minutes, so
// item("Wait", "", 180) and an estimate of 3 stand for the same time.
response_builder::SequenceItem item(const std::string& command, const std::string& file,
                                    int64_t wait = 0, int64_t estimated = 0) {
  response_builder::SequenceItem s;
  s.Command = command;
  s.Filename = file;
  s.WaitTimeSeconds = wait;
  s.EstimatedTimeoutsInMinutes = estimated;
  return s;
}

response_builder::SequenceDetail detail(const std::string& file, int64_t kb,
                                        const std::string& deviceClass = "X") {
  response_builder::SequenceDetail d;
  d.Filename = file;
  d.ComponentSizeInKB = kb;
  d.DeviceClass = deviceClass;
  return d;
}

// The core holds the same payload object that the tests edit, and its applicable set is made from
// the same options. Replacing one of these pointers in a test, instead of editing what it points
// to, would cut that link.
struct Fixture {
  std::shared_ptr<payload::Payload> payload = std::make_shared<payload::Payload>();
  std::shared_ptr<engine::ZOLTRAEngineOptions> options =
      std::make_shared<engine::ZOLTRAEngineOptions>();
  factory::InstallSetCoreRef core = std::make_shared<factory::InstallSetCore>();
  config::EngineConfig engine;

  Fixture() {
    // Far from the times the tests' steps add up to, so a result of 120 shows that this setting
    // was used and not a sum.
    engine.Stage.OverallExecutionTimeInMinutes = 120;
    payload->RequestorType = "HALVO";
    core->Payload = payload;
    core->ApplicableSet = std::make_shared<calculate_installset::ZOLTRAApplicableSet>(options);
  }
  responseContext context(const std::string& type = "update") {
    // The second core, for prerequisites, is left empty. One of the two cores is enough for a
    // valid context.
    auto ctx = newAssemblyContext(core, {}, &engine, type);
    EXPECT_TRUE(ctx.ok());
    return std::move(ctx).value();
  }
  // The server names differ, so a test can tell which one was chosen. An empty server argument
  // makes the response fall back to "default-server".
  void bundle(const std::string& server) {
    payload::ManifestBundle b;
    b.ComponentDownloadServer = server;
    b.DefaultComponentDownloadServer = "default-server";
    b.CompLocation = "loc";
    b.AuthenticationMethod = "Basic";
    b.AuthenticationDetails.UserName = "u";
    b.AuthenticationDetails.Password = "p";
    payload->EditPackagesInfo().Manifests.push_back(b);
  }
};

TEST(Metadata, SizeTimeoutAndSoftwareFlag) {
  Fixture f;
  auto ctx = f.context();
  struct Case {
    std::vector<int64_t> kb;
    int64_t mb;
  };
  // Kilobytes become megabytes rounded up: 1 KB and 1024 KB both give 1, 1025 KB gives 2, and 512
  // + 513 = 1025 KB gives 2. No files at all give 0, not 1.
  for (const Case& c :
       std::vector<Case>{{{1}, 1}, {{1024}, 1}, {{1025}, 2}, {{}, 0}, {{512, 513}, 2}}) {
    std::vector<response_builder::SequenceItem> seq;
    std::vector<response_builder::SequenceDetail> details;
    for (size_t i = 0; i < c.kb.size(); ++i) {
      // The step and its detail need the same file name, since a detail's size counts through the
      // step that names the file.
      seq.push_back(item("ApplyUpdate", "f" + std::to_string(i)));
      details.push_back(detail("f" + std::to_string(i), c.kb[i]));
    }
    EXPECT_EQ(buildMetadata(ctx, seq, details)->InstallSetSizeInMB, c.mb);
  }
  // Another letter case: no size, but the software flag still finds the detail.
  auto fields = buildMetadata(
      ctx, {item("ApplyUpdate", "SW.rpm")},
      {detail("sw.rpm", 4096, commonrules::ToLower(constants::kSoftwareDeviceClass))});
  // With an exact name match the size would be 4096 / 1024 = 4. It is 0 because the size lookup
  // respects case, unlike the comparison of the device class, which accepts the lower-cased value.
  EXPECT_EQ(fields->InstallSetSizeInMB, 0);
  EXPECT_TRUE(fields->SoftwareUpdateRequired);

  // The waits are 59 and 180 seconds, and the answer is 3 minutes: a part of a minute is dropped,
  // not rounded up.
  EXPECT_EQ(
      getOverallExecutionTimeout({item("Wait", "", 59), item("Wait", "", 180)}, f.payload.get()),
      3);
  // The step's estimate gives 7 of the 22 minutes. The other 15 are what a server reset costs when
  // the payload sets no reboot timeout.
  EXPECT_EQ(getOverallExecutionTimeout({item("ResetServer", ""), item("ApplyUpdate", "x", 0, 7)},
                                       f.payload.get()),
            22);
  // A null payload is accepted. The built-in 60 minutes for a pending reset then apply.
  EXPECT_EQ(getOverallExecutionTimeout({item("PendingReset", "")}, nullptr), 60);
  // Values set in the payload replace the defaults of 15 and 60, so the sum becomes 20 + 30 = 50.
  f.payload->ExtraOptions.RebootTimeout = 20;
  f.payload->ExtraOptions.PendingResetTimeoutInMinutes = 30;
  EXPECT_EQ(getOverallExecutionTimeout({item("ResetServer", ""), item("PendingReset", "")},
                                       f.payload.get()),
            50);
}

TEST(Metadata, DeniedListsAndSkippedComponents) {
  Fixture f;
  payload::DeniedComponentDetails denied;
  denied.ComponentName = "old.fwpkg";
  denied.ComplianceLevel = "AboveBaseline";
  denied.ComponentVersion = "1.0";
  f.core->ExcludedComponentDetailsMap["old.fwpkg"] = denied;
  auto fields = buildMetadata(f.context(), {}, {});
  // The denied list comes from the core's excluded components, not from the steps, which are empty
  // here. Without a dependent component the entry says "NA", and the component's version is
  // reported as the recommended one.
  ASSERT_EQ(fields->DeniedList.size(), 1u);
  EXPECT_EQ(fields->DeniedList[0].DependentComponent, "NA");
  EXPECT_EQ(fields->DeniedList[0].Filename, "old.fwpkg");
  EXPECT_EQ(fields->DeniedList[0].RecommendedVersion, "1.0");
  // The entries are compared as encoded JSON, which covers all encoded fields without naming them
  // here.
  EXPECT_EQ(common::json::encode(fields->AffectedList), common::json::encode(fields->DeniedList));
  EXPECT_FALSE(fields->ComponentsSkippedFor.has_value());
  // The payload is shared with the core, so a new context picks up the option. Until it is set the
  // field has no value at all, which is not the same as an empty set of lists.
  f.payload->ExtraOptions.IncludeDeniedComponents = true;
  fields = buildMetadata(f.context(), {}, {});
  ASSERT_TRUE(fields->ComponentsSkippedFor.has_value());
  EXPECT_EQ(fields->ComponentsSkippedFor->Downgrade, V{"old.fwpkg"});

  std::vector<response_builder::DeniedListEntry> entries(5);
  // The levels are matched with their exact letter case. "aboveBaseline" therefore does not count
  // as a downgrade, and "Other" lands in none of the three lists.
  const V levels = {"Critical", "UpdateRequired", "AlreadyUptoDate", "aboveBaseline", "Other"};
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].Filename = levels[i];
    entries[i].ComplianceLevel = levels[i];
  }
  auto skipped = buildComponentsSkippedFor(entries);
  EXPECT_EQ(skipped.Upgrade, (V{"Critical", "UpdateRequired"}));
  EXPECT_EQ(skipped.UpToDate, V{"AlreadyUptoDate"});
  EXPECT_TRUE(skipped.Downgrade.empty());
}

TEST(Metadata, UpdateTypeRebootAndRetryDecisions) {
  Fixture f;
  // The mode is reported in lower case, and only for the update type: the same options give
  // "online" when the context is made for "stage".
  f.options->UpdateMode = "Offline";
  auto typeD = std::make_shared<payload::Installable>();
  typeD->IsSelected = true;
  // The component is selected, but its failed dependency keeps it from asking for a reboot during
  // the install.
  typeD->HasFailedDependency = true;
  f.core->TypeDInstallablesSequence = {typeD};
  auto fields = buildMetadata(f.context(), {}, {});
  EXPECT_EQ(fields->RecommendedUpdateType, "offline");
  EXPECT_FALSE(fields->ServerNeedsRebootForInstall);
  EXPECT_EQ(buildMetadata(f.context("stage"), {}, {})->RecommendedUpdateType, "online");

  registry::Registry reg;
  payload::Installable bminus;
  bminus.Filename = "b.fwpkg";
  bminus.ComponentType = "B-";
  bminus.SingleTargetGuid = "t";
  reg.AddInstallable(bminus);
  payload::ZoltraOptions options;
  // A B- component alone does not call for a retry. The pending reset option must be set as well,
  // as the next two lines show.
  EXPECT_FALSE(determineRetryFirmwareUpdate(&reg, &options));
  options.InstallationOptions.PendingResetRequired = true;
  EXPECT_TRUE(determineRetryFirmwareUpdate(&reg, &options));
  payload::Installable failed = bminus;
  // A different file name makes this a second filing next to b.fwpkg. One component with a failed
  // dependency is then enough to cancel the retry, although the first one still qualifies.
  failed.Filename = "f.fwpkg";
  failed.HasFailedDependency = true;
  reg.AddInstallable(failed);
  EXPECT_FALSE(determineRetryFirmwareUpdate(&reg, &options));
  // A missing registry means no retry, not a failure, even with the option set.
  EXPECT_FALSE(determineRetryFirmwareUpdate(nullptr, &options));
}

TEST(Assembler, DownloadServerAndTimeouts) {
  Fixture f;
  f.bundle("");
  response_builder::Response response = response_builder::NewResponse();
  ASSERT_TRUE(assembleCompleteResponse(response, f.core, {}, &f.engine, "update").ok());
  EXPECT_EQ(response.ComponentDownloadServer, "default-server");
  EXPECT_EQ(response.AuthenticationDetails.Password, "p");
  EXPECT_EQ(response.OverallExecutionTimeoutMinutes, 10);  // the runtime buffer alone
  EXPECT_EQ(response.SchemaVersion, "3.0");
  EXPECT_FALSE(response.NoProxy);

  // With a gateway set, a HALVO request downloads through the gateway, the manifest's server moves
  // to RDADownloadServer and the proxy is switched off. The lower-case spelling below shows that
  // the requestor is compared ignoring case.
  f.payload->ZoltraOptions.AdditionalOptions.SecureGatewayUri = "https://gateway.invalid";
  f.payload->RequestorType = "halvo";
  response = response_builder::NewResponse();
  ASSERT_TRUE(assembleCompleteResponse(response, f.core, {}, &f.engine, "update").ok());
  EXPECT_EQ(response.ComponentDownloadServer, "https://gateway.invalid");
  EXPECT_EQ(response.RDADownloadServer, "default-server");
  EXPECT_TRUE(response.NoProxy);

  // The gateway is still set in the payload, but for this requestor it is ignored and the
  // manifest's server is used directly.
  f.payload->RequestorType = "BRANTIS";
  response = response_builder::NewResponse();
  // For "stage" the configured 120 minutes replace the computed time. The wait of 600 seconds
  // would otherwise give 10 minutes plus the buffer of 10, which is 20.
  response.InstallSet.Sequence = {item("Wait", "", 600)};
  ASSERT_TRUE(assembleCompleteResponse(response, f.core, {}, &f.engine, "stage").ok());
  EXPECT_EQ(response.ComponentDownloadServer, "default-server");
  EXPECT_TRUE(response.RDADownloadServer.empty());
  EXPECT_EQ(response.OverallExecutionTimeoutMinutes, 120);
  response.InstallSet.Sequence = {item("Wait", "", 600)};
  // The type is compared with its exact case: "Stage" is not taken as staging, so the computed 20
  // minutes come back.
  ASSERT_TRUE(assembleCompleteResponse(response, f.core, {}, &f.engine, "Stage").ok());
  EXPECT_EQ(response.OverallExecutionTimeoutMinutes, 20);
}

TEST(Assembler, SkiplarkItemsJoinExistingPrerequisites) {
  Fixture f;
  f.core->PrereqRegistry = std::make_shared<registry::Registry>();
  payload::Installable morva;
  morva.Filename = "morva.fwpkg";
  morva.ComponentType = "A";
  morva.SingleTargetGuid = "t";
  // The prerequisite flag and the controller's device class together mark this file as one that
  // has to go ahead of the install set.
  morva.IsPreReqComponent = true;
  morva.DeviceGuid = std::string(constants::kMorvaDeviceClass);
  f.core->PrereqRegistry->AddInstallable(morva);
  response_builder::Response response = response_builder::NewResponse();
  // An entry that is already there must survive: the new one is appended, so it is expected at
  // index 1.
  response.Prerequisites.push_back({"", false, "PrerequisiteBP", {}});
  response.InstallSet.Sequence = {item("ApplyUpdate", "a.fwpkg"),
                                  item("ApplyUpdate", "MORVA.fwpkg")};
  ASSERT_TRUE(assembleCompleteResponse(response, f.core, {}, &f.engine, "update").ok());
  ASSERT_EQ(response.Prerequisites.size(), 2u);
  EXPECT_EQ(response.Prerequisites[1].Name, "Skiplark Installset");
  ASSERT_EQ(response.InstallSet.Sequence.size(), 1u);
  EXPECT_TRUE(response.SkiplarkRequired.Morva);
}

// The activation reboot is decided on the steps the answer keeps: a rebooting step that moves to
// the prerequisites no longer asks for it, one that stays still does.
TEST(Assembler, ActivationRebootFollowsTheStepsLeftAfterTheSplit) {
  // Both rounds use the same two steps and the same main registry. Only the prerequisite registry
  // differs, so a change in the reboot flag can come from nothing but the move.
  for (const bool morvaMoves : {true, false}) {
    Fixture f;
    f.core->Registry = std::make_shared<registry::Registry>();
    payload::Installable plain;
    plain.Filename = "a.fwpkg";
    plain.ComponentType = "A";
    plain.SingleTargetGuid = "t";
    f.core->Registry->AddInstallable(plain);
    payload::Installable rebooting = plain;
    rebooting.Filename = "MORVA.fwpkg";
    // Type B is what asks for the reboot here. When this step moves away, the remaining type A
    // step does not ask for one and the flag is false.
    rebooting.ComponentType = "B";
    f.core->Registry->AddInstallable(rebooting);
    f.core->PrereqRegistry = std::make_shared<registry::Registry>();
    if (morvaMoves) {
      payload::Installable morva = plain;
      morva.Filename = "morva.fwpkg";
      morva.IsPreReqComponent = true;
      morva.DeviceGuid = std::string(constants::kMorvaDeviceClass);
      f.core->PrereqRegistry->AddInstallable(morva);
    }
    response_builder::Response response = response_builder::NewResponse();
    response.InstallSet.Sequence = {item("ApplyUpdate", "a.fwpkg"),
                                    item("ApplyUpdate", "MORVA.fwpkg")};
    ASSERT_TRUE(assembleCompleteResponse(response, f.core, {}, &f.engine, "update").ok());
    EXPECT_EQ(response.InstallSet.Sequence.size(), morvaMoves ? 1u : 2u);
    EXPECT_EQ(response.ServerNeedsRebootForActivation, !morvaMoves);
  }
}

// With no controller prerequisite the steps stay as they were, in order and marked as sent.
TEST(Assembler, StepsStayWhenNoneMovesToPrerequisites) {
  Fixture f;
  response_builder::Response response = response_builder::NewResponse();
  response.InstallSet.Sequence = {item("ApplyUpdate", "a.fwpkg"), item("ApplyUpdate", "b.fwpkg")};
  // Set by hand so that the check at the end would notice if the sequence were rebuilt and lost
  // its mark, even with the same steps in it.
  response.InstallSet.Sequence.sent = true;
  ASSERT_TRUE(assembleCompleteResponse(response, f.core, {}, &f.engine, "update").ok());
  EXPECT_TRUE(response.Prerequisites.empty());
  ASSERT_EQ(response.InstallSet.Sequence.size(), 2u);
  EXPECT_EQ(response.InstallSet.Sequence[0].Filename, "a.fwpkg");
  EXPECT_EQ(response.InstallSet.Sequence[1].Filename, "b.fwpkg");
  EXPECT_TRUE(response.InstallSet.Sequence.sent);
}

TEST(Assembler, TheServiceWiringFiltersCumulativeAdvisories) {
  // An advisory that only concerns versions outside 1.0 -> 2.0.
  payload::CustomerAdvisory advisory;
  advisory.DocumentId = "a1";
  payload::ImpactedComponent component;
  component.ComponentName = "nic";
  component.DocumentStatus = "Open";
  // The target version 4.0 lies beyond the step from the installed 1.0 to the offered 2.0, so the
  // cumulative filter has a reason to drop the advisory.
  component.TargetVersionMap.push_back({"guid-1", "4.0"});
  advisory.ImpactedComponents.push_back(component);
  payload::DeniedComponentDetails denied;
  denied.ComponentName = "nic.fwpkg";
  denied.InstalledVersion = "1.0";
  denied.ComponentVersion = "2.0";
  denied.CustomerAdvisories = {advisory};

  // Takes the assembler from the running service's wiring instead of calling
  // assembleCompleteResponse directly, because the advisory filter is what the wiring adds.
  const auto assembler = service::StartSolverService()->Wiring()->responseParts.assembler;
  struct Case {
    bool cumulative;
    size_t advisories;
  };
  // With the cumulative option the advisory is filtered out and 0 remain. Without it the advisory
  // is passed on as it is. The denied entry itself stays in both cases.
  for (const Case& c : {Case{true, 0}, Case{false, 1}}) {
    Fixture f;
    f.payload->ExtraOptions.IncludeCumulativeCA = c.cumulative;
    f.core->ExcludedComponentDetailsMap["nic.fwpkg"] = denied;
    response_builder::Response response = response_builder::NewResponse();
    ASSERT_TRUE(assembler(response, f.core, {}, &f.engine, "update").ok());
    ASSERT_EQ(response.DeniedList.size(), 1u);
    EXPECT_EQ(response.DeniedList[0].CustomerAdvisories.size(), c.advisories) << c.cumulative;
  }
}

TEST(Assembler, ContextFailuresAreReported) {
  response_builder::Response response = response_builder::NewResponse();
  config::EngineConfig engine;
  // Both cores are empty, which the context refuses. The assembler passes the failure on as an
  // error result with its own prefix, not as an exception.
  EXPECT_EQ(assembleCompleteResponse(response, {}, {}, &engine, "update").error().text(),
            "invalid assembly context: at least one core instance (normal or prereq) is required");
}

// The smallest strategy that still yields steps: it asks the builder for the components of each
// configured type and adds no tasks of its own, so the expected text below stays limited to one
// package.
class NoTasks final : public SeqBuildStrategy {
 public:
  common::Result<ConfigBuild> BuildSequenceFromConfig(response_builder::UpdateBuilderInterface& b,
                                                      const std::vector<std::string>& types,
                                                      bool pre, bool) override {
    ConfigBuild out;
    // The strategy is asked for more than the pre-install part. Answering there with nothing keeps
    // a component from being listed twice.
    if (!pre) return out;
    for (const auto& type : types) {
      auto group = b.GetComponentsByType(type, false);
      // Steps are joined into one flat list in the order of the types, while the details are added
      // as one entry per type.
      out.Steps.insert(out.Steps.end(), group.Steps.begin(), group.Steps.end());
      out.Details.push_back(group.Details);
    }
    return out;
  }
  std::vector<SequenceItem> GetMidSequenceTasks(response_builder::UpdateBuilderInterface&, bool,
                                                bool) override {
    return {};
  }
};

// The whole document for one selected firmware package, through the frame and every registered
// builder.
TEST(Assembler, SmallUpdateResponseByteForByte) {
  Fixture f;
  f.bundle("https://depot.invalid");
  // Type A must be named here, because the strategy builds steps only for the types it is given.
  f.engine.Update.PreInstallsetSequence = {"A"};
  payload::Installable a;
  a.Filename = "bmc.fwpkg";
  a.Name = "BMC firmware";
  a.ComponentName = "BMC firmware";
  a.ComponentType = "A";
  a.SingleTargetGuid = "T1";
  a.IsSelected = true;
  a.IsInstallable = true;
  a.UpdateRequired = "UpdateRequired";
  a.Command = "ApplyUpdate";
  a.ComponentVersion = "2.0";
  a.InstalledVersion = "1.0";
  a.DeviceGuid = "DEV";
  a.DeviceName = "BMC";
  a.TypeOfUpdate = "2";
  a.ExecutionTimeoutInMinutes = "5";
  // The two timeouts end up in different places: the step shows the execution timeout of 5, while
  // the overall time uses the estimate, 6 + 10 minutes of buffer = 16.
  a.EstimatedTimeoutsInMinutes = "6";
  auto& entry = a.ManifestEntry.mutate();
  entry.UpdatableBy = {"Bmc"};
  entry.Category = "Firmware - System";
  entry.DisplayCategory = "Firmware";
  auto& file = a.ManifestFile.mutate();
  // 2048 KB appears unchanged in the sequence detail and as 2 MB in the install set size.
  file.ComponentSizeInKB = 2048;
  file.SHA256Sum = "abc";
  f.core->Registry->AddInstallable(a);
  // The options get a copy of the engine configuration, so the pre-install sequence must be set
  // before this line. A later change to f.engine would not reach the builder.
  f.options->Config = std::make_shared<config::EngineConfig>(f.engine);

  auto response =
      response_builder::NewResponseBuilder(
          f.core, {}, f.options, "update",
          std::shared_ptr<SeqBuildStrategy>(std::make_shared<NoTasks>()), StandardBuilderParts())
          ->GenerateResponse();
  // Has to stop the test on failure, since the next check dereferences the response.
  ASSERT_TRUE(response.ok()) << response.error().text();
  // The adjacent raw strings join into one line without breaks. The key order is part of the
  // check: SkiplarkRequired comes before CompLocation, so sorting the keys would fail it. NoProxy,
  // RDADownloadServer and ComponentsSkippedFor are absent because they are not set here, and
  // writing them out empty would fail too.
  EXPECT_EQ(
      response_builder::EncodeResponse(*response),
      R"({"AffectedList":[],"AuthenticationDetails":{"CertificateIdentifier":"","Password":"p",)"
      R"("ServerCertificateValidation":false,"Token":"","UserName":"u"},"AuthenticationMethod":"Basic",)"
      R"("SkiplarkRequired":{"PLDM":false,"Morva":false},"CompLocation":"loc",)"
      R"("ComponentDownloadServer":"https://depot.invalid","DeniedList":[],"DependencyFailures":[],)"
      R"("ExtendedInfo":{"DependencyFailures":[],"Messages":[]},"InstallSet":{"Description":"Service pack for Palvane",)"
      R"("IsRecovery":false,"Name":"Morva Installset","Sequence":[{"Command":"ApplyUpdate","ExecutionTimeoutMinutes":5,)"
      R"("Filename":"bmc.fwpkg","Name":"BMC firmware","UpdatableBy":["Bmc"],"WaitTimeSeconds":0}]},)"
      R"("InstallSetSizeInMB":2,"OverallExecutionTimeoutMinutes":16,"PLDMComponentsSelectedForUpdate":false,)"
      R"("Prerequisites":[],"RecommendedUpdateType":"online","RetryFirmwareUpdate":false,"ReturnCode":0,)"
      R"("RuntimeUpdatePrerequisites":[],"SchemaVersion":"3.0","SequenceDetails":[{"Category":"Firmware",)"
      R"("ComplianceLevel":"UpdateRequired","ComponentCategory":"Firmware - System","ComponentLocation":"",)"
      R"("ComponentName":"BMC firmware","ComponentSizeInKB":2048,"CompsigList":[],"Configuration":"",)"
      R"("Criticality":"Critical","DependsOn":[],"DeviceClass":"DEV","DeviceDescription":"","DeviceName":"BMC",)"
      R"("Enhancements":"","ExecutionParameters":"","Filename":"bmc.fwpkg","Fixes":"",)"
      R"("InstalledVersion":[{"Target":"T1","Version":"1.0"}],"IsInstallable":true,"IsInstallableReason":"",)"
      R"("IsSelected":true,"PackageVersion":"2.0","RebootRequired":false,"Recommendation":[{"ComplianceLevel":)"
      R"("UpdateRequired","DeviceContext":"","DeviceName":"BMC","RecommendedVersion":"2.0","Target":"",)"
      R"("Version":"2.0"}],"RequiresServerPowerOff":false,"SHA1Sum":"","SHA256Sum":"abc","SupportURL":""}],)"
      R"("ServerNeedsRebootForActivation":false,"ServerNeedsRebootForInstall":false,"SoftwareUpdateRequired":false,)"
      R"("TypeDComponentsSelectedForUpdate":false,"UnMatchedCategoryFilters":[],"WinnowedOutComponents":[]})");
}

}  // namespace
}  // namespace solver::builders
