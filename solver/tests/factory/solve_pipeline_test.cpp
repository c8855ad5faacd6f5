// Whole solves of small catalogues through the engines' pipeline, as the engines run them.
#include <gtest/gtest.h>

#include <map>

#include "lib/factory/engine_factory.hpp"
#include "lib/core/install_set_core.hpp"
#include "support/inventories.hpp"

namespace solver::factory {
namespace {

constexpr const char* kPlain = "0A0B0C0D-1111-2222-3333-444455556666";

class TypeValidator final : public engine::ProductValidator {
 public:
  std::map<std::string, constants::ComponentType, std::less<>> types;
  engine::ValidationVerdict ValidateProductApplicability(const payload::ManifestEntry& entry,
                                                         const engine::EngineOptionsView*, bool,
                                                         const payload::Inventory&,
                                                         std::vector<std::string>& fileNames,
                                                         constants::ComponentType& type,
                                                         const payload::ZoltraOptions&) override {
    auto found = types.find(std::string_view(entry.Name));
    if (found == types.end()) return {"not applicable", false};
    for (const auto& file : entry.Files) fileNames.emplace_back(file.Name);
    type = found->second;
    return {"", true};
  }
};

class SolveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::BuildEngineConfigTable();
    auto validator = validator_;
    pipeline_ = std::make_shared<CorePipeline>([validator] { return validator; });
    request_->EditPackagesInfo().Manifests.emplace_back();
    engine_ = CreateZOLTRAEngine("halvo", nullptr);
    engine_->SetRequestPayload(request_);
  }

  // A product with one file and one device; the server runs `installed` on that device.
  payload::ManifestEntry& add(bool prerequisite, const std::string& name,
                              constants::ComponentType type, const std::string& available,
                              const std::string& installed, const std::string& category = "") {
    payload::ManifestEntry entry;
    entry.Name = name;
    entry.DeviceClass = kPlain;
    entry.Category = category;
    payload::ManifestFile file;
    file.Name = name + ".fwpkg";
    file.Version = available;
    file.TargetGUIDs.emplace_back("T-" + name);
    entry.Files = {file};
    payload::DeviceEntry device;
    device.Target = "T-" + name;
    device.Version = available;
    entry.Devices.Device = {device};
    payload::FWInventoryItem item;
    item.Name = name + " device";
    item.Version = installed;
    item.Oem.Qvx.DeviceClass = kPlain;
    item.Oem.Qvx.Targets = {payload::Text("T-" + name)};
    solver::testing::AddFirmware(request_->Inventory.ServerInventory, item);
    validator_->types[name] = type;
    auto& bundle = request_->EditPackagesInfo().Manifests.front();
    auto& list = prerequisite ? bundle.Prerequisites : bundle.Manifest;
    list.push_back(entry);
    return list.back();
  }

  std::shared_ptr<InstallSetCore>
  run(const std::string& manifestType, std::vector<payload::Installable>* list,
      constants::ZoltraReturnCode expected = constants::ZoltraReturnCode::Success) {
    request_->Inventory.ServerInventory.InitializeDeviceMaps("");
    auto result = pipeline_->CreateInstallSetFromCoreInterface(
        engine_->GetRequestPayload(), engine_->Options(), manifestType, list);
    EXPECT_EQ(result.code, expected);
    if (result.code != constants::ZoltraReturnCode::Success) return nullptr;
    return result.core;
  }

  static bool selected(const InstallSetCore& core, const std::string& file) {
    auto found = core.Registry->FindComponentByName(file);
    return found && found->IsSelected;
  }

  std::shared_ptr<TypeValidator> validator_ = std::make_shared<TypeValidator>();
  std::shared_ptr<payload::CalculateISPayload> request_ =
      std::make_shared<payload::CalculateISPayload>();
  std::shared_ptr<CorePipeline> pipeline_;
  std::unique_ptr<engine::ZoltraEngine> engine_;
};

TEST_F(SolveTest, UpdateSolveSelectsOrdersAndTakesOut) {
  add(false, "rom", constants::ComponentType::A, "2.0", "1.0");
  add(false, "agent", constants::ComponentType::D, "3.0", "1.0");
  add(false, "current", constants::ComponentType::D, "1.0", "1.0");
  add(false, "drive", constants::ComponentType::C, "5.0", "4.0", "Firmware - Storage Disk");
  add(false, "blocked", constants::ComponentType::B, "2.0", "1.0");
  add(false, "ignored", constants::ComponentType::B, "2.0", "1.0");
  validator_->types.erase("ignored");
  payload::DeniedListEntry denied;
  denied.Filename = "BLOCKED.fwpkg";
  denied.Reason = "COMPONENT_BLOCK_LISTED";
  request_->EditPackagesInfo().Manifests.front().DeniedList = {denied};
  payload::ComponentFilter filter;
  filter.CategoryFiltersToTargetsMapping = {{"StorageDrives", {"ALL"}}};
  request_->ZoltraOptions.ExcludeComponents.ComponentFilters = {filter};

  std::vector<payload::Installable> list;
  auto core = run("normal", &list);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(list.size(), 5u);  // the caller gets the applicable installables back
  EXPECT_TRUE(selected(*core, "rom.fwpkg"));
  EXPECT_FALSE(selected(*core, "current.fwpkg"));
  EXPECT_EQ(core->NotSelectedComponentList, std::vector<std::string>{"current"});
  ASSERT_EQ(core->TypeDInstallablesSequence.size(), 1u);
  EXPECT_EQ(core->TypeDInstallablesSequence[0]->Filename, "agent.fwpkg");
  ASSERT_EQ(core->TypeDNotSelectedComponents.size(), 1u);
  EXPECT_EQ(core->TypeDNotSelectedComponents[0]->Filename, "current.fwpkg");
  EXPECT_EQ(core->DeniedList, (std::vector<std::string>{"blocked.fwpkg", "drive.fwpkg"}));
  EXPECT_TRUE(core->Registry->FindComponentByName("drive.fwpkg")->IsBlocked);
  EXPECT_EQ(core->Registry->FindComponentByName("ignored.fwpkg"), nullptr);
}

TEST_F(SolveTest, RewriteAndComponentListShapeTheSolve) {
  add(false, "rom", constants::ComponentType::A, "2.0", "2.0");
  add(false, "nic", constants::ComponentType::B, "2.0", "1.0");
  request_->ZoltraOptions.InstallationOptions.Rewrite = true;
  request_->ComponentList = {{"rom.fwpkg", "2.0"}};
  auto core = run("normal", nullptr);
  ASSERT_NE(core, nullptr);
  EXPECT_TRUE(selected(*core, "rom.fwpkg"));  // rewrite of an up-to-date component
  EXPECT_EQ(core->Registry->FindComponentByName("nic.fwpkg"), nullptr);
}

TEST_F(SolveTest, StageSolveRunsThePrerequisitesManifestOnItsOwnCore) {
  add(false, "rom", constants::ComponentType::A, "2.0", "1.0");
  add(true, "controller", constants::ComponentType::B, "1.5", "1.0");
  request_->ComponentList = {{"rom.fwpkg", "2.0"}};  // never filters the prerequisites

  auto normal = run("normal", nullptr);
  ASSERT_NE(normal, nullptr);
  std::vector<payload::Installable> prerequisites;
  auto prerequisite = run("prerequisites", &prerequisites);
  ASSERT_NE(prerequisite, nullptr);
  ASSERT_EQ(prerequisites.size(), 1u);
  EXPECT_TRUE(prerequisites[0].IsPreReqComponent);
  EXPECT_EQ(prerequisite->Registry->GetTotalComponentCount(), 1u);
  EXPECT_EQ(normal->Registry->FindComponentByName("controller.fwpkg"), nullptr);
  EXPECT_NE(prerequisite->Registry, normal->Registry);
}

TEST_F(SolveTest, BundleWithoutPrerequisitesAnswersTwo) {
  add(false, "rom", constants::ComponentType::A, "2.0", "1.0");
  std::vector<payload::Installable> prerequisites;
  EXPECT_EQ(
      run("prerequisites", &prerequisites, constants::ZoltraReturnCode::InvalidSoftwarePackageData),
      nullptr);
  EXPECT_TRUE(prerequisites.empty());
}

// The dry run solves a changed copy of the request and records what it finds on the normal core.
TEST_F(SolveTest, DryRunSolvesAChangedCopyAndAmendsTheNormalCore) {
  add(false, "rom", constants::ComponentType::A, "2.0", "2.0");
  auto normal = run("normal", nullptr);
  ASSERT_NE(normal, nullptr);
  EXPECT_FALSE(selected(*normal, "rom.fwpkg"));

  auto copy = std::make_shared<payload::CalculateISPayload>(*request_);
  copy->ZoltraOptions.InstallationOptions.Rewrite = true;
  std::vector<payload::Installable> fresh;
  auto dry =
      pipeline_->CreateInstallSetFromCoreInterface(copy, engine_->Options(), "normal", &fresh);
  ASSERT_EQ(dry.code, constants::ZoltraReturnCode::Success);
  const auto dryCore = dry.core;
  EXPECT_TRUE(selected(*dryCore, "rom.fwpkg"));
  EXPECT_FALSE(selected(*normal, "rom.fwpkg"));  // the two solves share no registry

  auto gap =
      std::make_shared<payload::Installable>(*dryCore->Registry->FindComponentByName("rom.fwpkg"));
  normal->AppendFailedDependencyComponent(gap);
  normal->SetDriverDependencyDetail("ROM.fwpkg", gap);
  EXPECT_EQ(normal->GetFailedDependencyComponents().size(), 1u);
  EXPECT_EQ(normal->DriverDependencyDetails->count("rom.fwpkg"), 1u);
}

}  // namespace
}  // namespace solver::factory
