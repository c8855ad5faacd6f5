#include "lib/core/response_builder/builders/assembly_context.hpp"

#include <gtest/gtest.h>

#include "lib/rules/common_rules.hpp"
#include "lib/constants/constants.hpp"

namespace solver::builders {
namespace {

factory::InstallSetCoreRef
makeCore(std::shared_ptr<payload::Payload> p = std::make_shared<payload::Payload>(),
         std::string updateMode = "") {
  auto core = std::make_shared<factory::InstallSetCore>();
  core->Payload = std::move(p);
  auto options = std::make_shared<engine::ZOLTRAEngineOptions>();
  options->UpdateMode = std::move(updateMode);
  core->ApplicableSet = std::make_shared<calculate_installset::ZOLTRAApplicableSet>(options);
  return core;
}

payload::Installable comp(const std::string& file, const std::string& type) {
  payload::Installable c;
  c.Filename = file;
  c.ComponentName = file;
  c.ComponentType = type;
  c.SingleTargetGuid = "t";
  c.IsSelected = true;
  return c;
}

TEST(AssemblyContext, RefusesMissingParts) {
  config::EngineConfig engine;
  auto ctx = newAssemblyContext(makeCore(), {}, nullptr, "update");
  EXPECT_EQ(ctx.error().text(), "invalid assembly context: engine config is required");
  ctx = newAssemblyContext({}, {}, &engine, "update");
  EXPECT_EQ(ctx.error().text(),
            "invalid assembly context: at least one core instance (normal or prereq) is required");
}

TEST(AssemblyContext, SourcesOfRegistriesPayloadAndMode) {
  config::EngineConfig engine;
  auto prereqPayload = std::make_shared<payload::Payload>();
  prereqPayload->RequestorType = "from-prereq";
  auto prereq = makeCore(prereqPayload);
  auto ctx = newAssemblyContext({}, prereq, &engine, "update");
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->payloadData, prereq->Payload);
  EXPECT_EQ(ctx->prereqRegistry, prereq->Registry);
  EXPECT_FALSE(ctx->mainRegistry);
  EXPECT_TRUE(ctx->updateMode.empty());
  EXPECT_TRUE(ctx->zoltraOptions.has_value());

  auto normal = makeCore(std::make_shared<payload::Payload>(), "Offline");
  normal->PrereqRegistry =
      std::make_shared<registry::Registry>();  // empty: the prerequisite core's wins
  ctx = newAssemblyContext(normal, prereq, &engine, "update");
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->prereqRegistry, prereq->Registry);
  EXPECT_EQ(ctx->payloadData, normal->Payload);
  EXPECT_EQ(ctx->updateMode, "Offline");
  normal->PrereqRegistry->AddInstallable(comp("p.fwpkg", "A"));
  ctx = newAssemblyContext(normal, prereq, &engine, "update");
  EXPECT_EQ(ctx->prereqRegistry, normal->PrereqRegistry);
}

TEST(DependencyFailures, ReportedInOrderWithDependencyDetails) {
  auto p = std::make_shared<payload::Payload>();
  p->ZoltraOptions.InstallationOptions.Software = true;
  payload::ManifestBundle bundle;
  bundle.BundleId = "bundle-1";
  p->EditPackagesInfo().Manifests.push_back(bundle);
  auto core = makeCore(p);

  auto blocked = std::make_shared<payload::Installable>(comp("blocked.bin", "C"));
  blocked->IsBlocked = true;
  auto evaluated = std::make_shared<payload::Installable>(comp("eval.bin", "C"));
  evaluated->Name = "Evaluated";
  evaluated->DependencyStringList = {"needs x"};
  evaluated->EvaluatedInstallationDependency = payload::DependentComponentsInfo{
      "AND", {{"OR", {{"x", "x.bin", "key", ">=", "2", "1", false, "b", "1", "d"}}}}};
  auto driverFailed = std::make_shared<payload::Installable>(comp("Nic.bin", "C"));
  driverFailed->HasDriverDependency = true;
  driverFailed->DependsOn = {"drv.rpm"};
  auto noDriver = std::make_shared<payload::Installable>(comp("other.bin", "C"));
  noDriver->HasDriverDependency = true;
  core->FailedDependencyComponents = {blocked, evaluated, driverFailed, noDriver};
  auto driver = std::make_shared<payload::Installable>(comp("drv.rpm", "D"));
  driver->Name = "Driver";
  driver->ComponentVersion = "2.0";
  driver->ManifestEntry.mutate().SWKeys = {{"drv-key", ""}};
  core->DriverDependencyDetails =
      std::map<std::string, calculate_installset::InstallableRef>{{"nic.bin", driver}};

  config::EngineConfig engine;
  auto ctx = newAssemblyContext(core, {}, &engine, "update");
  ASSERT_TRUE(ctx.ok());
  auto failures = ctx->buildDependencyFailures();
  ASSERT_TRUE(failures.ok());
  ASSERT_EQ(failures->size(), 3u);
  EXPECT_EQ((*failures)[0].Name, "Evaluated");
  EXPECT_EQ((*failures)[0].FailureMessage, std::vector<std::string>{"needs x"});
  ASSERT_TRUE((*failures)[0].InstallationDependency.has_value());
  const auto& evaluatedInfo = (*failures)[0].InstallationDependency->ComponentInfo;
  EXPECT_EQ(evaluatedInfo.Relation, "AND");
  EXPECT_EQ(evaluatedInfo.DependencyCompList.at(0).DependencyList.at(0).RequiredVersion, "2");
  EXPECT_FALSE(evaluatedInfo.DependencyCompList.at(0).DependencyList.at(0).RetryFirmwareUpdate);

  ASSERT_TRUE((*failures)[1].InstallationDependency.has_value());
  const auto& detail = (*failures)[1]
                           .InstallationDependency->ComponentInfo.DependencyCompList.at(0)
                           .DependencyList.at(0);
  EXPECT_EQ(detail.Name, "Driver");
  EXPECT_EQ(detail.SWKey, "drv-key");
  EXPECT_EQ(detail.FoundInBundle, "bundle-1");
  EXPECT_TRUE(detail.PresentInInstallset);
  EXPECT_TRUE(detail.RetryFirmwareUpdate);
  EXPECT_FALSE((*failures)[2].InstallationDependency.has_value());
  EXPECT_EQ(common::json::encode((*failures)[2]),
            R"({"Name":"","Component":"other.bin","FailureMessage":[]})");

  p->ZoltraOptions.InstallationOptions.Software = false;
  ctx = newAssemblyContext(core, {}, &engine, "update");
  failures = ctx->buildDependencyFailures();
  EXPECT_FALSE((*failures)[1]
                   .InstallationDependency->ComponentInfo.DependencyCompList.at(0)
                   .DependencyList.at(0)
                   .RetryFirmwareUpdate);

  // Failures of the prerequisite core are never reported.
  ctx = newAssemblyContext({}, core, &engine, "update");
  EXPECT_TRUE(ctx->buildDependencyFailures()->empty());
}

TEST(EngineState, FlagsFromRequestOptionsAndRegistry) {
  auto p = std::make_shared<payload::Payload>();
  p->RequestorType = "wEnDrO";
  p->ZoltraOptions.InstallationOptions.UpdateType = "Online";
  auto core = makeCore(p, "offline");
  auto sw = comp("sw.rpm", "D");
  sw.DeviceGuid = commonrules::ToLower(constants::kSoftwareDeviceClass);
  core->Registry->AddInstallable(sw);
  config::EngineConfig engine;
  auto ctx = newAssemblyContext(core, {}, &engine, "update");
  engineState state = ctx->deriveEngineState({});
  EXPECT_TRUE(state.currentCompListEmpty);
  EXPECT_TRUE(state.swFound);
  EXPECT_FALSE(state.fwFound);
  EXPECT_TRUE(state.isOfflineMode);
  EXPECT_TRUE(state.isTamberlIS);
  EXPECT_TRUE(state.queuedUpdates);
  EXPECT_TRUE(state.maintenanceModeSet);
  EXPECT_TRUE(state.unsupportedOS);

  core->ApplicableSet->EngineOptions->DryRunFWApplicable = true;
  core->ApplicableSet->EngineOptions->UpdateMode = "";
  p->Inventory.Keld.EnableMorvaQueuedUpdates = false;
  ctx = newAssemblyContext(core, {}, &engine, "update");
  state = ctx->deriveEngineState({});
  EXPECT_TRUE(state.fwFound);
  EXPECT_FALSE(state.isOfflineMode);
  EXPECT_FALSE(state.queuedUpdates);
}

TEST(RebootDecisions, ActivationAndInstall) {
  auto core = makeCore();
  core->Registry->AddInstallable(comp("a.fwpkg", "A"));
  auto d = comp("d.rpm", "D");
  core->Registry->AddInstallable(d);
  d.RebootRequired = true;
  d.Filename = "d2.rpm";
  core->Registry->AddInstallable(d);
  core->Registry->AddInstallable(comp("c.bin", "C"));
  auto step = [](std::string f) {
    response_builder::SequenceItem s;
    s.Filename = std::move(f);
    return s;
  };
  EXPECT_FALSE(determineRebootForActivation(core->Registry.get(), core.get(),
                                            {step("A.FWPKG"), step("d.rpm")}));
  EXPECT_TRUE(determineRebootForActivation(core->Registry.get(), core.get(), {step("D2.rpm")}));
  EXPECT_TRUE(determineRebootForActivation(core->Registry.get(), core.get(), {step("c.bin")}));
  core->ApplicableSet->ZoltraOptions.InstallationOptions.BundleUpdateMethod = "STAGE";
  EXPECT_FALSE(determineRebootForActivation(core->Registry.get(), core.get(), {step("c.bin")}));
  core->ApplicableSet->ZoltraOptions.InstallationOptions.BundleUpdateMethod.reset();

  EXPECT_FALSE(determineRebootForInstall("Offline", core.get()));
  core->TypeDInstallablesSequence = {std::make_shared<payload::Installable>(comp("d.rpm", "D"))};
  EXPECT_TRUE(determineRebootForInstall("OFFLINE", core.get()));
  EXPECT_FALSE(determineRebootForInstall("Online", core.get()));
  core->TypeDInstallablesSequence[0]->HasFailedDependency = true;
  EXPECT_FALSE(determineRebootForInstall("Offline", core.get()));
}

}  // namespace
}  // namespace solver::builders
