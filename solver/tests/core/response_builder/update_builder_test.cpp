/*
 * Checks how UpdateBuilder turns lists of components per type into ordered steps with matching
 * details, and how it makes its task steps. PlainStrategy is called by the builder and calls back
 * into it for groups, waits and resets, so both directions of that interface run. The fixture owns
 * the config, payload, options and core that its builders read, and tests change them between
 * builds to steer the next result. The last test goes through BuildUpdateSequenceAndDetails
 * instead, with a registry and a sequencer that returns an error.
 */
#include "lib/core/response_builder/builders/update_builder.hpp"

#include <gtest/gtest.h>

#include "lib/constants/constants.hpp"
#include "lib/core/sequencer/component_sequencer.hpp"
#include "support/answer_arena.hpp"

namespace solver::builders {
namespace {

using V = std::vector<std::string>;

// Visits the groups like the engines do, without tasks around them; asks for one reset in between.
class PlainStrategy final : public SeqBuildStrategy {
 public:
  // Walks the types in the given order and joins what the builder returns for each. The two halves
  // use different queries, and the reset flag is worked out only while walking the pre half.
  common::Result<ConfigBuild> BuildSequenceFromConfig(response_builder::UpdateBuilderInterface& b,
                                                      const std::vector<std::string>& types,
                                                      bool pre, bool needsReset) override {
    ConfigBuild out;
    // The pre half ignores the incoming request and starts from false; the post half passes the
    // request through unchanged.
    out.NeedsReset = needsReset && !pre;
    for (const auto& type : types) {
      // One "B+" list serves both halves: the false flag yields its normal components and the true
      // flag the others. With normal.fwpkg and pldm.fwpkg listed, the first lands before the mid
      // reset and the second after it.
      auto group = pre            ? b.GetComponentsByType(type, false)
                   : type == "B+" ? b.GetComponentsByType("B+", true)
                                  : b.GetAllCompsByType(type);
      // The check for steps matters because B, B+ and C need a reset by type alone, even when
      // their lists are empty.
      if (pre && !out.NeedsReset && !group.Steps.empty() && b.CompTypeNeedsReset(type))
        out.NeedsReset = true;
      out.Steps.insert(out.Steps.end(), group.Steps.begin(), group.Steps.end());
      // Details are added even when the group has no steps, since a blocked component gives a
      // detail but no step.
      out.Details.push_back(group.Details);
      if (keepGroups) kept.push_back(group.Details);
      // The wait is tied to real C steps, so a solve without C components does not end in an idle
      // wait.
      if (!pre && type == "C" && !group.Steps.empty())
        out.Steps.push_back(b.AddWaitTask(b.GetKeldinfo(), true, 180));
    }
    return out;
  }
  std::vector<SequenceItem> GetMidSequenceTasks(response_builder::UpdateBuilderInterface& b, bool,
                                                bool typeDOffline) override {
    // The count lets a test prove that the builder never asked for mid tasks, whatever the step
    // list looks like.
    ++midCalls;
    // The second argument keeps the reset with the controller when the agent cannot run it. An
    // offline type-D update sets the third, which wins over the second and gives the reset to the
    // agent.
    return {b.AddResetTask(b.GetKeldinfo(), !b.IsKeldTask(), typeDOffline)};
  }
  int midCalls = 0;
  // Holding the groups too leaves the builder only shared lists to take its details from.
  bool keepGroups = false;
  // The fixture owns the strategy, so these lists outlive an arena that is local to a test. A test
  // that keeps lists backed by such an arena has to clear them before it ends.
  std::vector<response_builder::DetailList> kept;
};

// Gives a component that passes as a normal, required update, with the file name doubling as its
// name. Tests then change the one field they are about. Copies of a SequenceMap share these
// records, so a later change to one shows in the next build too.
std::shared_ptr<payload::Installable> comp(const std::string& file, const std::string& type,
                                           bool selected = true) {
  auto c = std::make_shared<payload::Installable>();
  c->Filename = file;
  c->Name = file;
  c->ComponentName = file;
  c->ComponentType = type;
  c->IsSelected = selected;
  c->IsNormal = true;
  c->UpdateRequired = "UpdateRequired";
  c->Command = "ApplyUpdate";
  return c;
}

// Gives each test fresh inputs. Builders made here point at the members below, so a builder must
// not outlive the fixture, and changes to payload_ or options_ reach builders that already exist.
class UpdateBuilderTest : public ::testing::Test {
 protected:
  UpdateBuilderTest() {
    // "B+" stands in both halves on purpose: its list is split between them, and the combined type
    // list has a repeated type to deal with.
    engine_.Update.PreInstallsetSequence = {"A", "B", "B+", "D"};
    engine_.Update.PostInstallsetSequence = {"B-", "C", "B+"};
    payload_->RequestorType = "HALVO";
    options_ = std::make_shared<engine::ZOLTRAEngineOptions>();
    // The applicable set shares options_ with the fixture, which is how a test's change of
    // UpdateMode reaches the builder through core_.
    core_.ApplicableSet = std::make_shared<calculate_installset::ZOLTRAApplicableSet>(options_);
  }

  // The sequences are taken by value, so a test can build from the same map several times. Without
  // an arena argument the builder gets null.
  UpdateBuilder make(SequenceMap sequences, common::Arena* answerArena = nullptr) {
    return UpdateBuilder(&engine_, payload_, &core_, strategy_, std::move(sequences), answerArena);
  }

  static V stepNames(const StepsAndDetails& out) {
    V names;
    for (const auto& s : out.Steps) names.push_back(s.Name);
    return names;
  }

  config::EngineConfig engine_;
  std::shared_ptr<payload::Payload> payload_ = std::make_shared<payload::Payload>();
  std::shared_ptr<engine::ZOLTRAEngineOptions> options_;
  factory::InstallSetCore core_;
  // Shared by the builders of one test, so midCalls and kept add up over all of its builds.
  std::shared_ptr<PlainStrategy> strategy_ = std::make_shared<PlainStrategy>();
};

// The expected order is the one-second agent wait, the type-D firmware, the mid reset, the C file
// and the wait that follows C. The later parts change one condition each: another requestor, then
// a type-D list holding only software, and both lose the leading wait.
TEST_F(UpdateBuilderTest, OfflineTypeDStartsWithShortAgentWait) {
  options_->UpdateMode = "offline";
  SequenceMap map{{"D", {comp("d-fw.fwpkg", "D")}}, {"C", {comp("c.bin", "C")}}};
  auto out = make(map).BuildUpdateSequences();
  ASSERT_TRUE(out.ok());
  ASSERT_GE(out->Steps.size(), 4u);
  // The exact text matters, trailing blank included, because it tells this wait from the "Wait
  // Task-1" that follows the C step.
  EXPECT_EQ(out->Steps[0].Name, "Wait Task ");
  EXPECT_EQ(out->Steps[0].WaitTimeSeconds, 1);
  EXPECT_EQ(out->Steps[0].UpdatableBy, (V{"RuntimeAgent"}));
  EXPECT_EQ(out->Steps[1].Filename, "d-fw.fwpkg");
  EXPECT_EQ(out->Steps[2].Command,
            "ResetServer");  // mid task, agent forced by the offline type-D update
  EXPECT_EQ(out->Steps[2].UpdatableBy, (V{"RuntimeAgent"}));
  EXPECT_EQ(out->Steps[3].Filename, "c.bin");
  EXPECT_EQ(out->Steps[4].Name, "Wait Task-1");

  payload_->RequestorType = "WENDRO";
  // The map is reused as it is, so the requestor is the only difference from the first build.
  out = make(map).BuildUpdateSequences();
  EXPECT_NE(out->Steps[0].Name, "Wait Task ");

  payload_->RequestorType = "HALVO";
  auto agent = comp("agent.rpm", "D");
  agent->IsSoftware = true;
  SequenceMap softwareOnly{{"D", {agent}}};
  out = make(softwareOnly).BuildUpdateSequences();
  // Reset names differ from one task to the next, so the second name is taken from the output
  // itself. The line still proves that there are exactly two steps and that the software comes
  // first.
  EXPECT_EQ(stepNames(*out), (V{"agent.rpm", out->Steps[1].Name}));
  EXPECT_EQ(out->Steps[1].Command, "ResetServer");
}

// C belongs to the post half only, so the pre half yields no steps and there is nothing for a mid
// reset to finish.
TEST_F(UpdateBuilderTest, NoMidTasksWithoutPreHalfSteps) {
  auto out = make({{"C", {comp("c.bin", "C")}}}).BuildUpdateSequences();
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(strategy_->midCalls, 0);
  EXPECT_EQ(out->Steps.front().Filename, "c.bin");
}

// Covers the split of one B+ list around the mid reset, then the conditions under which the post
// half is dropped or kept.
TEST_F(UpdateBuilderTest, BPlusSplitsByNormalAndWinnows) {
  auto normal = comp("normal.fwpkg", "B+");
  auto pldm = comp("pldm.fwpkg", "B+");
  pldm->IsNormal = false;
  auto missing = comp("missing.fwpkg", "A");
  // A component that is not installed still becomes a step but gets no detail, so steps and
  // details cannot be paired by index.
  missing->UpdateRequired = "NotInstalled";
  SequenceMap map{{"A", {missing}}, {"B+", {normal, pldm}}};
  auto out = make(map).BuildUpdateSequences();
  ASSERT_TRUE(out.ok());
  V files;
  for (const auto& s : out->Steps) files.push_back(s.Filename);
  // The empty name is the mid reset, as task steps carry no file. It separates the normal B+ file
  // from the other one.
  EXPECT_EQ(files, (V{"missing.fwpkg", "normal.fwpkg", "", "pldm.fwpkg"}));
  // Details: one per file, none for the component that is not installed.
  V detailFiles;
  for (const auto& d : out->Details) detailFiles.emplace_back(d.Filename);
  EXPECT_EQ(detailFiles, (V{"normal.fwpkg", "pldm.fwpkg"}));

  // A pending reset alone cuts the post half. Each of the two settings tried next, the "STAGE"
  // method and IncludePostInstallsetComps, brings pldm.fwpkg back while the reset is still
  // pending.
  payload_->ZoltraOptions.InstallationOptions.PendingResetRequired = true;
  out = make(map).BuildUpdateSequences();
  EXPECT_EQ(out->Steps.back().Filename, "");  // winnowed: the mid reset ends the list
  payload_->ZoltraOptions.InstallationOptions.BundleUpdateMethod = "STAGE";
  out = make(map).BuildUpdateSequences();
  EXPECT_EQ(out->Steps.back().Filename, "pldm.fwpkg");
  // Cleared so that the next build depends on IncludePostInstallsetComps alone.
  payload_->ZoltraOptions.InstallationOptions.BundleUpdateMethod.reset();
  payload_->ZoltraOptions.AdditionalOptions.IncludePostInstallsetComps = true;
  out = make(map).BuildUpdateSequences();
  EXPECT_EQ(out->Steps.back().Filename, "pldm.fwpkg");
}

// The same file is a step in each half but is reported once, and the detail of the pre half wins:
// PackageVersion is "pre", not "post".
TEST_F(UpdateBuilderTest, FileInBothHalvesHasOneDetail) {
  auto first = comp("same.bin", "A");
  first->ComponentVersion = "pre";
  auto second = comp("same.bin", "C");
  second->ComponentVersion = "post";
  // The text is too long for the small buffer inside common std::string implementations, so the
  // check covers text that needs storage of its own.
  first->DependsOn = {"a dependency longer than any short text"};
  // Declared before the builder so that it is destroyed after it.
  common::Arena answerArena;
  UpdateBuilder builder = make({{"A", {first}}, {"C", {second}}}, &answerArena);
  // Built three times by one builder: the first build takes the details it keeps, the second has
  // them all again, the third copies them from lists the strategy shares; all in the answer's
  // arena.
  for (int round = 0; round < 3; ++round) {
    strategy_->keepGroups = round == 2;
    auto out = builder.BuildUpdateSequences();
    ASSERT_TRUE(out.ok());
    ASSERT_EQ(out->Details.size(), 1u) << round;
    EXPECT_TRUE(testing::DetailIsIn(out->Details[0], &answerArena)) << round;
    ASSERT_EQ(out->Details[0].DependsOn.size(), 1u);
    EXPECT_EQ(out->Details[0].DependsOn[0], first->DependsOn[0]);
    EXPECT_EQ(out->Details[0].PackageVersion, "pre") << round;
    EXPECT_EQ(out->Details[0].Filename, "same.bin") << round;
    EXPECT_EQ(out->Steps.size(), 4u) << round;  // A, the mid reset, C and its wait
  }
  strategy_->kept.clear();  // before the arena goes
}

// The component is left out of the steps but still reported, hence one detail beside an empty step
// list.
TEST_F(UpdateBuilderTest, BlockedComponentsAreNeverSteps) {
  auto blocked = comp("blocked.fwpkg", "A");
  blocked->IsBlocked = true;
  auto out = make({{"A", {blocked}}}).BuildUpdateSequences();
  ASSERT_TRUE(out.ok());
  EXPECT_TRUE(out->Steps.empty());
  EXPECT_EQ(out->Details.size(), 1u);
}

// Checks the lookup from a configured task name to its step and detail, including the name that
// finds nothing.
TEST_F(UpdateBuilderTest, TaskTable) {
  common::Arena answerArena;
  UpdateBuilder b = make({}, &answerArena);
  // Blanks around the name are trimmed, but case counts: "task_wait" further down gives no task.
  auto wait = b.CreateTaskSequence(" Task_Wait ");
  ASSERT_TRUE(wait.has_value());
  EXPECT_TRUE(testing::DetailIsIn(wait->second, &answerArena));
  EXPECT_EQ(wait->first.Command, "Wait");
  EXPECT_EQ(wait->first.WaitTimeSeconds, 180);
  EXPECT_TRUE(wait->first.UpdatableBy.empty());
  EXPECT_EQ(wait->second.DeviceClass, "Task");
  EXPECT_FALSE(b.CreateTaskSequence("task_wait").has_value());
  auto reset1 = b.CreateTaskSequence("Task_Reset");
  // Two resets in one sequence must stay distinct, so each call makes a new name. The detail
  // repeats the name of its own step, which links the two.
  auto reset2 = b.CreateTaskSequence("Task_Reset");
  EXPECT_EQ(reset1->first.Name.rfind("Server Reset Task ", 0), 0u);
  EXPECT_NE(reset1->first.Name, reset2->first.Name);
  EXPECT_EQ(reset1->second.ComponentName, reset1->first.Name);
  EXPECT_TRUE(reset1->second.RebootRequired);
  EXPECT_EQ(b.CreateTaskSequence("Task_PendingReset")->second.DeviceDescription,
            "Pending Reset Task");
}

// Pins who runs a reset or a power-off. For resets the forced agent wins first, then the
// controller-only flag, then the queued-updates setting and the service version.
TEST_F(UpdateBuilderTest, ResetAndPowerOffAgents) {
  UpdateBuilder b = make({});
  struct Case {
    std::string serviceVersion;
    std::optional<bool> queued;
    bool controllerOnly;
    bool agentForced;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{"2.7.0.0", std::nullopt, false, false, "RuntimeAgent"},
                                         {"2.6.9.0", std::nullopt, false, false, "Bmc"},
                                         {"3.0.0.0", false, false, false, "Bmc"},
                                         {"3.0.0.0", true, true, false, "Bmc"},
                                         {"1.0.0.0", std::nullopt, true, true, "RuntimeAgent"}}) {
    payload::Keld keld;
    keld.ServiceVersion = c.serviceVersion;
    keld.EnableMorvaQueuedUpdates = c.queued;
    EXPECT_EQ(b.AddResetTask(keld, c.controllerOnly, c.agentForced).UpdatableBy, (V{c.expected}))
        << c.serviceVersion;
  }
  payload::Keld keld;
  keld.ServiceVersion = "5.2.0.0";
  EXPECT_EQ(b.AddPowerOffTask(keld, false).UpdatableBy, (V{"Bmc"}));
  keld.ServiceVersion = "5.2.0.1";
  EXPECT_EQ(b.AddPowerOffTask(keld, false).UpdatableBy, (V{"RuntimeAgent"}));
  EXPECT_EQ(b.AddPowerOffTask(keld, true).UpdatableBy, (V{"Bmc"}));
  EXPECT_TRUE(b.AddPendingResetTask().has_value());
  // The builder reads the exclusions when the task is asked for, so changing the payload after
  // construction is enough to drop the task.
  payload_->ZoltraOptions.ExcludeComponents.ComponentTypes = {"bmc"};
  EXPECT_FALSE(b.AddPendingResetTask().has_value());
}

// Starts with the conditions met and then breaks one. The required check and the add call have to
// agree, so both are tested on each side of the change.
TEST_F(UpdateBuilderTest, BootToUefiNeedsEveryCondition) {
  UpdateBuilder b = make({});
  payload_->Inventory.Capabilities.BrantisBootToUefiShellSupport = true;
  payload_->ZoltraOptions.AdditionalOptions.ServerPowerStatePostUpdate = "off";
  EXPECT_TRUE(b.IsBootToUefiTaskRequired());
  EXPECT_TRUE(b.AddBootToUefiTask().has_value());
  // The power state "off" is not enough here, because powering off the host depends on its own
  // capability, which is set next.
  EXPECT_FALSE(b.IsHostPowerOffTaskRequired());
  payload_->Inventory.Capabilities.HostPoweroffSupport = true;
  EXPECT_TRUE(b.IsHostPowerOffTaskRequired());
  payload_->ZoltraOptions.InstallationOptions.UpdateType = "OfflineBundle";
  EXPECT_FALSE(b.IsBootToUefiTaskRequired());
  EXPECT_FALSE(b.AddBootToUefiTask().has_value());
}

TEST_F(UpdateBuilderTest, AgentRunsResetsOnlyWhenRunningAndOnline) {
  UpdateBuilder b = make({});
  payload_->Inventory.Keld.Mode = "autodeploy";
  payload_->Inventory.Keld.ServiceState = "RUNNING";
  EXPECT_TRUE(b.IsKeldTask());
  options_->IsKeldStaleDataExists = true;
  EXPECT_FALSE(b.IsKeldTask());
  // Put back so that the offline mode alone explains the last result.
  options_->IsKeldStaleDataExists = false;
  options_->UpdateMode = "Offline";
  EXPECT_FALSE(b.IsKeldTask());
}

// B+, B and C need a reset whatever their lists hold. D needs one only if a listed component has a
// reordered dependency or the solve is offline.
TEST_F(UpdateBuilderTest, WhichTypesNeedAReset) {
  auto reordered = comp("d.rpm", "D");
  reordered->HasReorderedDependency = true;
  UpdateBuilder b = make({{"D", {}}});
  EXPECT_TRUE(b.CompTypeNeedsReset("B+"));
  EXPECT_TRUE(b.CompTypeNeedsReset("B"));
  EXPECT_TRUE(b.CompTypeNeedsReset("C"));
  EXPECT_FALSE(b.CompTypeNeedsReset("A"));
  EXPECT_FALSE(b.CompTypeNeedsReset("D"));
  UpdateBuilder withReordered = make({{"D", {reordered}}});
  EXPECT_TRUE(withReordered.CompTypeNeedsReset("D"));
  auto plain = comp("d.rpm", "D");
  EXPECT_FALSE(make({{"D", {plain}}}).CompTypeNeedsReset("D"));
  options_->UpdateMode = "OFFLINE";
  EXPECT_TRUE(make({{"D", {plain}}}).CompTypeNeedsReset("D"));
}

// A null strategy has to come back as an error result, not be dereferenced.
TEST_F(UpdateBuilderTest, MissingStrategyFails) {
  UpdateBuilder b(&engine_, payload_, &core_, nullptr, SequenceMap{}, nullptr);
  auto out = b.BuildUpdateSequences();
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), std::string(kMissingStrategyError));
}

// Types keep the place where they first appear: " B " becomes "B", the "B+" of the post half adds
// nothing, and Task_Wait is dropped since it names a task.
TEST(UpdateBuilderTypes, CombinedTypesAreTrimmedUniqueAndWithoutTasks) {
  config::EngineConfig engine;
  engine.Update.PreInstallsetSequence = {"A", " B ", "B+", "Task_Wait", "D"};
  engine.Update.PostInstallsetSequence = {"B-", "C", "B+"};
  EXPECT_EQ(combineUniqueComponentTypes(engine), (V{"A", "B", "B+", "D", "B-", "C"}));
}

}  // namespace
}  // namespace solver::builders

namespace solver::builders {
namespace {

// Applies to every context and always fails, so a chain that holds it ends in an error.
class FailingRule final : public sequence_reordering::SequenceReorderer {
 public:
  common::Result<sequence_reordering::ComponentList>
  ExecuteReorder(const sequence_reordering::ComponentList&,
                 const sequence_reordering::ReorderContext&) const override {
    return common::Error("no order found");
  }
  std::string_view ReordererName() const override { return "Failing Rule"; }
  bool ShouldApply(const sequence_reordering::ReorderContext&) const override { return true; }
};

// A sequencer whose rule fails: the registry's lists stand in, unreordered, and the solve goes on;
// with nothing usable the build fails instead of answering an empty install set.
TEST(UpdateBuilderFallback, FailedSequencerFallsBackToTheRegistryLists) {
  config::EngineConfig engine;
  engine.Update.PreInstallsetSequence = {"A", "B"};
  engine.Update.PostInstallsetSequence = {"C"};
  auto payload = std::make_shared<payload::Payload>();
  payload->RequestorType = "HALVO";
  factory::InstallSetCore core;
  core.ApplicableSet = std::make_shared<calculate_installset::ZOLTRAApplicableSet>(
      std::make_shared<engine::ZOLTRAEngineOptions>());
  // B is registered before A, so the expected order a, b can only come from the configured type
  // sequence, not from the order of registration.
  for (const auto& [file, type] :
       std::vector<std::pair<std::string, std::string>>{{"b.fwpkg", "B"}, {"a.fwpkg", "A"}}) {
    payload::Installable installable = *comp(file, type);
    installable.SingleTargetGuid = file;
    core.Registry->AddInstallable(installable);
  }
  const FailingRule rule;
  // Runs a real reorder chain to get a genuine error and hands it on. It holds the rule by
  // reference, so it must not be called after the rule is gone.
  ComponentSequencer failing = [&rule](const std::shared_ptr<registry::RegistryInterface>& registry,
                                       const factory::InstallSetCore&,
                                       const std::shared_ptr<payload::CommonPayloadInterface>&,
                                       const config::EngineConfig*,
                                       const std::vector<std::string>&) {
    auto ordered = sequence_reordering::RunReorderChain(
        sequencer::getComponentsFromRegistry(registry.get(), "A"), {}, {&rule});
    if (!ordered.ok()) return common::Result<SequenceMap>(std::move(ordered).error());
    return common::Result<SequenceMap>(SequenceMap{});
  };
  auto strategy = std::make_shared<PlainStrategy>();
  auto out = BuildUpdateSequenceAndDetails(core.Registry, &engine, payload, &core, strategy,
                                           nullptr, failing);
  ASSERT_TRUE(out.ok()) << out.error().text();
  V files;
  for (const auto& step : out->Steps) {
    // Task steps such as the mid reset have no file and are skipped, leaving the component order
    // to compare.
    if (!step.Filename.empty()) files.push_back(step.Filename);
  }
  EXPECT_EQ(files, (V{"a.fwpkg", "b.fwpkg"}));

  config::EngineConfig noTypes;
  // With only a task configured there are no component types, so the fallback has no lists to
  // offer and the sequencer's failure is reported.
  noTypes.Update.PreInstallsetSequence = {"Task_Reset"};
  auto none = BuildUpdateSequenceAndDetails(core.Registry, &noTypes, payload, &core, strategy,
                                            nullptr, failing);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().text().find("component sequencer failed"), std::string::npos);
}

}  // namespace
}  // namespace solver::builders
