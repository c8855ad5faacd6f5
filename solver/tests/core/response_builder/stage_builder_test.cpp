#include "lib/core/response_builder/builders/stage_builder.hpp"

#include <gtest/gtest.h>

#include "lib/constants/constants.hpp"
#include "lib/core/response_builder/response_builder.hpp"
#include "support/answer_arena.hpp"

namespace solver::builders {
namespace {

using V = std::vector<std::string>;

class NoTasks final : public SeqBuildStrategy {
 public:
  common::Result<ConfigBuild> BuildSequenceFromConfig(response_builder::UpdateBuilderInterface& b,
                                                      const std::vector<std::string>& types,
                                                      bool pre, bool) override {
    ConfigBuild out;
    for (const auto& type : types) {
      auto group = pre ? b.GetComponentsByType(type, false) : b.GetAllCompsByType(type);
      if (!pre && type == "B+") continue;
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

class Accessor final : public CoreAccessor {
 public:
  const config::EngineConfig* GetEngineConfig() const override { return engine; }
  const factory::InstallSetCoreRef& GetNormalCore() const override { return normal; }
  const factory::InstallSetCoreRef& GetPrereqCore() const override { return prereq; }
  const std::shared_ptr<SeqBuildStrategy>& GetSeqBuildStrategy() const override { return strategy; }
  const config::EngineConfig* engine = nullptr;
  factory::InstallSetCoreRef normal;
  factory::InstallSetCoreRef prereq;
  std::shared_ptr<SeqBuildStrategy> strategy;
};

payload::Installable comp(const std::string& file, int64_t index, const std::string& type = "A") {
  payload::Installable c;
  c.Filename = file;
  c.Name = file;
  c.ComponentName = file;
  c.ComponentType = type;
  c.SingleTargetGuid = "t";
  c.ManifestIndex = index;
  c.IsSelected = true;
  c.IsNormal = true;
  c.UpdateRequired = "UpdateRequired";
  c.Command = "ApplyUpdate";
  return c;
}

factory::InstallSetCoreRef makeCore(const std::vector<payload::Installable>& comps) {
  auto core = std::make_shared<factory::InstallSetCore>();
  core->Payload = std::make_shared<payload::Payload>();
  for (const auto& c : comps) core->Registry->AddInstallable(c);
  return core;
}

class StageBuilderTest : public ::testing::Test {
 protected:
  StageBuilderTest() {
    engine_.Update.PreInstallsetSequence = {"A", "B", "B+", "D"};
    engine_.Update.PostInstallsetSequence = {"B-", "C", "B+"};
    accessor_.engine = &engine_;
    accessor_.strategy = std::shared_ptr<SeqBuildStrategy>(std::make_shared<NoTasks>());
  }
  config::EngineConfig engine_;
  Accessor accessor_;
};

TEST_F(StageBuilderTest, StageOrderPutsFirmwareFirstAndControllerAtFront) {
  auto app = comp("app.exe", 1);
  app.ManifestEntry.mutate().Category = "Application - System";
  auto lowerApp = comp("other.exe", 0);
  lowerApp.ManifestEntry.mutate().Category = "application - lower case";
  auto morva = comp("morva.bin", 9);
  morva.DeviceGuid = std::string(constants::kMorvaDeviceClass);
  auto blocked = comp("blocked.fwpkg", 3);
  blocked.HasFailedDependency = true;
  auto missing = comp("missing.FWPKG", 4);
  missing.UpdateRequired = "NotInstalled";
  auto twin = comp("z.fwpkg", 5);
  twin.SingleTargetGuid = "t2";
  // Rows and lists in a detail, which must be made in the answer's arena too.
  app.ComponentVersion = "a version longer than any short text";
  app.DependsOn = {"a dependency longer than any short text"};
  auto core = makeCore(
      {app, lowerApp, morva, comp("z.fwpkg", 5), twin, comp("a.fwpkg", 5), blocked, missing});
  common::Arena answerArena;
  auto out = StageBuilder(core->Registry, core.get(), &answerArena).BuildStageSequences();
  ASSERT_TRUE(out.ok());
  for (const auto& detail : out->Details) EXPECT_TRUE(testing::DetailIsIn(detail, &answerArena));
  ASSERT_EQ(out->Details[4].Recommendation.size(), 1u);
  ASSERT_EQ(out->Details[4].DependsOn.size(), 1u);
  EXPECT_EQ(out->Details[4].DependsOn[0], app.DependsOn[0]);
  V steps;
  for (const auto& s : out->Steps) {
    steps.push_back(s.Filename);
    EXPECT_EQ(s.Command, "ApplyStage");
  }
  EXPECT_EQ(steps, (V{"morva.bin", "missing.FWPKG", "a.fwpkg", "z.fwpkg", "app.exe", "other.exe"}));
  V details;
  for (const auto& d : out->Details) details.emplace_back(d.Filename);
  EXPECT_EQ(details,
            (V{"morva.bin", "blocked.fwpkg", "a.fwpkg", "z.fwpkg", "app.exe", "other.exe"}));
}

TEST_F(StageBuilderTest, InstallSetNamesAndPrerequisites) {
  auto normal = makeCore({comp("a.fwpkg", 0)});
  auto prereq = makeCore({comp("p.fwpkg", 0)});
  accessor_.normal = normal;
  accessor_.prereq = prereq;
  common::Arena answerArena;
  auto out = BuildSequencesFromCoreInstances(&accessor_, "update", RebootType::ImmediateReboot,
                                             &answerArena);
  ASSERT_TRUE(out.ok()) << out.error().text();
  for (const auto& detail : out->Details) EXPECT_TRUE(testing::DetailIsIn(detail, &answerArena));
  EXPECT_EQ(out->InstallSet.Name, "Morva Installset");
  EXPECT_EQ(out->InstallSet.Description, "Service pack for Palvane");
  ASSERT_EQ(out->Prerequisites.size(), 1u);
  EXPECT_EQ(out->Prerequisites[0].Name, "PrerequisiteBP");
  EXPECT_EQ(out->Prerequisites[0].Description, "");
  ASSERT_EQ(out->Prerequisites[0].Sequence.size(), 1u);
  EXPECT_EQ(out->Details.size(), 1u);  // the prerequisite build's details are dropped

  auto named = std::static_pointer_cast<payload::Payload>(normal->Payload);
  named->ZoltraOptions.AdditionalOptions.InstallsetName = "Mine";
  named->ZoltraOptions.AdditionalOptions.IsRecovery = true;
  auto unselected = comp("p.fwpkg", 0);
  unselected.IsSelected = false;
  accessor_.prereq = makeCore({unselected});
  out = BuildSequencesFromCoreInstances(&accessor_, "update", RebootType::DelayedReboot, nullptr);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->InstallSet.Name, "Mine");
  EXPECT_TRUE(out->InstallSet.IsRecovery);
  EXPECT_TRUE(out->Prerequisites.empty());  // details but no steps

  out = BuildSequencesFromCoreInstances(&accessor_, "stage", RebootType::ImmediateReboot, nullptr);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->InstallSet.Sequence.front().Command, "ApplyStage");
}

TEST_F(StageBuilderTest, Failures) {
  accessor_.normal = makeCore({});
  auto out = BuildSequencesFromCoreInstances(&accessor_, "update", RebootType::Stage, nullptr);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "unknown operation type");
  EXPECT_EQ(
      BuildSequencesFromCoreInstances(nullptr, "stage", RebootType::Stage, nullptr).error().text(),
      "builder does not implement required accessor methods");
  accessor_.normal = nullptr;
  EXPECT_EQ(BuildSequencesFromCoreInstances(&accessor_, "stage", RebootType::Stage, nullptr)
                .error()
                .text(),
            "invalid normal core instance type");
  accessor_.strategy = nullptr;
  EXPECT_EQ(BuildSequencesFromCoreInstances(&accessor_, "stage", RebootType::Stage, nullptr)
                .error()
                .text(),
            "seqBuildStrategy does not implement SeqBuildStrategy interface");
}

TEST_F(StageBuilderTest, RebootChoiceReadsTheRequest) {
  auto core = makeCore({});
  EXPECT_FALSE(ExtractAllowUserToTriggerReboot(core));
  std::static_pointer_cast<payload::Payload>(core->Payload)
      ->ZoltraOptions.InstallationOptions.AllowUserToTriggerReboot = true;
  EXPECT_TRUE(ExtractAllowUserToTriggerReboot(core));
  EXPECT_FALSE(ExtractAllowUserToTriggerReboot(factory::InstallSetCoreRef()));
}

// Through the frame with the real builders: a small update response written byte for byte.
TEST_F(StageBuilderTest, FrameWithRegisteredBuildersWritesInstallSet) {
  response_builder::BuilderParts parts = StandardBuilderParts();
  parts.assembler = [](response_builder::Response& r, const factory::InstallSetCoreRef&,
                       const factory::InstallSetCoreRef&, const config::EngineConfig*,
                       const std::string&) -> common::Status {
    r.SchemaVersion = "3.0";
    return common::okStatus();
  };
  auto options = std::make_shared<engine::ZOLTRAEngineOptions>();
  options->Config = std::make_shared<config::EngineConfig>(engine_);
  auto a = comp("a.fwpkg", 0);
  a.ExecutionTimeoutInMinutes = "7";
  a.ManifestEntry.mutate().UpdatableBy = {"Bmc"};
  auto core = makeCore({a});
  auto builder = response_builder::NewResponseBuilder(
      core, {}, options, "update", std::shared_ptr<SeqBuildStrategy>(std::make_shared<NoTasks>()),
      parts);
  auto response = builder->GenerateResponse();
  ASSERT_TRUE(response.ok()) << response.error().text();
  EXPECT_EQ(
      common::json::encode(response->InstallSet),
      R"({"Description":"Service pack for Palvane","IsRecovery":false,"Name":"Morva Installset",)"
      R"("Sequence":[{"Command":"ApplyUpdate","ExecutionTimeoutMinutes":7,"Filename":"a.fwpkg",)"
      R"("Name":"a.fwpkg","UpdatableBy":["Bmc"],"WaitTimeSeconds":0}]})");
  EXPECT_EQ(response->SchemaVersion, "3.0");
}

}  // namespace
}  // namespace solver::builders
