#include "lib/engine/dry_run.hpp"

#include <gtest/gtest.h>

#include "lib/constants/constants.hpp"
#include "lib/core/install_set_core.hpp"

namespace solver::engine {
namespace {

factory::InstallableRef typeD(const std::string& file, bool software, bool driverDependency = false,
                              std::vector<std::string> dependsOn = {}) {
  auto installable = std::make_shared<payload::Installable>();
  installable->Filename = file;
  installable->IsSoftware = software;
  installable->HasDriverDependency = driverDependency;
  installable->DependsOn = std::move(dependsOn);
  return installable;
}

TEST(DryRun, RestoreIsSuppressedByUpdateTypeAndMissingFacts) {
  struct Row {
    const char* type;
    bool osInfo, keldInfo, security, software;
    bool suppressed;
  };
  for (const Row& r : std::vector<Row>{{"online", false, true, false, true, true},
                                       {"autoonline", true, false, false, true, true},
                                       {"auto", true, false, true, true, true},
                                       {"auto", true, false, false, true, false},
                                       {"offline", true, true, false, false, true},
                                       {"offline", true, true, false, true, false},
                                       {"online", true, true, false, false, false}}) {
    ZOLTRAEngineOptions options;
    options.IsOSInfoAvailable = r.osInfo;
    options.IsKeldInfoAvailable = r.keldInfo;
    options.IsSecurityStateEnabled = r.security;
    payload::ZoltraOptions zoltra;
    zoltra.InstallationOptions.UpdateType = r.type;
    zoltra.InstallationOptions.Software = r.software;
    EXPECT_EQ(ShouldSuppressTypeDRestore(&options, zoltra), r.suppressed) << r.type;
  }
}

TEST(DryRun, FlagsAreOnlySet) {
  factory::InstallSetCore dry;
  dry.TypeDInstallablesSequence = {typeD("drv.rpm", true), typeD("fw.fwpkg", false), nullptr};
  ZOLTRAEngineOptions options;
  options.IsOSInfoAvailable = options.IsKeldInfoAvailable = true;
  payload::ZoltraOptions zoltra;
  zoltra.InstallationOptions.UpdateType = "online";
  restoreTypeDApplicabilityFlags(&options, &dry, zoltra);
  EXPECT_TRUE(options.DryRunSWApplicable);
  EXPECT_TRUE(options.DryRunFWApplicable);
  factory::InstallSetCore empty;
  restoreTypeDApplicabilityFlags(&options, &empty, zoltra);
  EXPECT_TRUE(options.DryRunSWApplicable);
}

TEST(DryRun, DriverGapsResolveOrDropTheSoftwareMessage) {
  constants::InitConstants();
  auto request = std::make_shared<payload::CalculateISPayload>();
  request->EditPackagesInfo().Manifests.emplace_back();
  for (bool platformSupported : {true, false}) {
    factory::InstallSetCore main;
    main.Payload = request;
    auto fw = typeD("fw1.fwpkg", false, true);
    main.TypeDInstallablesSequence = {fw};
    factory::InstallSetCore dry;
    dry.TypeDInstallablesSequence = {typeD("FW1.FWPKG", false, true, {"drv.rpm"})};
    ZOLTRAEngineOptions options;
    options.UpdateMode = "offline";
    options.IsPlatformSupported = platformSupported;
    payload::ZoltraOptions zoltra;
    EXPECT_TRUE(NeedsDriverDependencyGapDetection(&options, &main, zoltra));
    detectDriverDependencyGaps(&options, &main, &dry);
    EXPECT_EQ(fw->DependsOn, std::vector<std::string>{"drv.rpm"});
    EXPECT_TRUE(options.DryRunDriverDepResolvable);
    EXPECT_EQ(fw->HasFailedDependency, !platformSupported);
    EXPECT_EQ(main.GetFailedDependencyComponents().size(), platformSupported ? 0u : 1u);
  }

  // Nothing resolved: the main entry keeps its state and SOFTWARE_NOT_SELECTED leaves the messages.
  factory::InstallSetCore main;
  main.Payload = request;
  auto fw = typeD("fw1.fwpkg", false, true);
  main.TypeDInstallablesSequence = {fw};
  factory::InstallSetCore dry;
  dry.TypeDInstallablesSequence = {typeD("fw1.fwpkg", false, true)};
  ZOLTRAEngineOptions options;
  options.AddErrorFromMap(kGenericErrors, "SOFTWARE_NOT_SELECTED");
  detectDriverDependencyGaps(&options, &main, &dry);
  EXPECT_TRUE(fw->DependsOn.empty());
  EXPECT_FALSE(options.DryRunDriverDepResolvable);
  EXPECT_TRUE((*options.ErrorResponseMap)[std::string(kGenericErrors)].empty());
}

// A failing dry-run pipeline changes nothing.
class FailingPipeline final : public InstallSetPipeline {
 public:
  PipelineResult
  CreateInstallSetFromCoreInterface(const RequestRef&,
                                    const std::shared_ptr<ZOLTRAEngineOptions>& options,
                                    std::string_view, InstallableList*) const override {
    seen = options->UpdateMode;
    return {constants::ZoltraReturnCode::InvalidSoftwarePackageData, nullptr};
  }
  mutable std::string seen;
};

TEST(DryRun, FailingPipelineLeavesTheMainRunAlone) {
  auto options = std::make_shared<ZOLTRAEngineOptions>();
  options->UpdateMode = "online";
  options->ExcludeRuntimeAgentUpdatable = true;
  auto request = std::make_shared<payload::CalculateISPayload>();
  auto main = std::make_shared<factory::InstallSetCore>();
  FailingPipeline pipeline;
  ExecuteDryRun(options, request, main, &pipeline);
  EXPECT_EQ(pipeline.seen, "Online");  // the copy runs as online
  EXPECT_EQ(options->UpdateMode, "online");
  EXPECT_TRUE(options->ExcludeRuntimeAgentUpdatable);
  EXPECT_FALSE(options->DryRunFWApplicable || options->DryRunSWApplicable);

  // No trigger: the pipeline is not run at all.
  pipeline.seen.clear();
  options->ExcludeRuntimeAgentUpdatable = false;
  ExecuteDryRun(options, request, main, &pipeline);
  EXPECT_TRUE(pipeline.seen.empty());
}

// The dry run reads the request's own inventory without its runtime OS, which is back afterwards.
class InventoryPipeline final : public InstallSetPipeline {
 public:
  PipelineResult CreateInstallSetFromCoreInterface(const RequestRef& request,
                                                   const std::shared_ptr<ZOLTRAEngineOptions>&,
                                                   std::string_view,
                                                   InstallableList*) const override {
    const payload::Inventory& inventory = request->GetInventory();
    runtimeSeen = inventory.RuntimeOS != nullptr;
    effectiveName = inventory.GetEffectiveOS().OsName;
    software = request->GetZoltraOptions().InstallationOptions.Software;
    return {constants::ZoltraReturnCode::InvalidSoftwarePackageData, nullptr};
  }
  mutable bool runtimeSeen = true;
  mutable bool software = false;
  mutable std::string effectiveName;
};

TEST(DryRun, RunsWithoutTheRuntimeOSAndPutsItBack) {
  auto options = std::make_shared<ZOLTRAEngineOptions>();
  options->UpdateMode = "Online";
  options->ExcludeRuntimeAgentUpdatable = true;
  auto request = std::make_shared<payload::CalculateISPayload>();
  request->Inventory.HostOS.OsName = "host";
  const auto runtime = std::make_shared<payload::HostOS>();
  runtime->OsName = "runtime";
  request->Inventory.RuntimeOS = runtime;
  InventoryPipeline pipeline;
  ExecuteDryRun(options, request, std::make_shared<factory::InstallSetCore>(), &pipeline);
  EXPECT_FALSE(pipeline.runtimeSeen);
  EXPECT_EQ(pipeline.effectiveName, "host");
  EXPECT_TRUE(pipeline.software);
  EXPECT_EQ(request->Inventory.RuntimeOS, runtime);
  EXPECT_FALSE(request->ZoltraOptions.InstallationOptions.Software);
}

}  // namespace
}  // namespace solver::engine
