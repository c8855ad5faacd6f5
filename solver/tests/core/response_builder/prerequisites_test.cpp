#include "lib/core/response_builder/builders/prerequisites.hpp"

#include <gtest/gtest.h>

#include "lib/constants/constants.hpp"

namespace solver::builders {
namespace {

using V = std::vector<std::string>;

payload::Installable morvaPrereq(const std::string& file) {
  payload::Installable c;
  c.Filename = file;
  c.ComponentType = "A";
  c.SingleTargetGuid = "t";
  c.DeviceGuid = std::string(constants::kMorvaDeviceClass);
  c.IsPreReqComponent = true;
  return c;
}

response_builder::SequenceItem step(const std::string& file) {
  response_builder::SequenceItem s;
  s.Filename = file;
  s.Name = file;
  return s;
}

responseContext contextWith(std::shared_ptr<payload::Payload> p,
                            std::vector<payload::Installable> prereqs) {
  responseContext ctx;
  ctx.payloadData = std::move(p);
  auto reg = std::make_shared<registry::Registry>();
  for (const auto& c : prereqs) reg->AddInstallable(c);
  ctx.prereqRegistry = reg;
  ctx.mainRegistry = std::make_shared<registry::Registry>();
  return ctx;
}

TEST(SkiplarkPrerequisites, ControllerPrerequisitesMoveToTheirOwnInstallSet) {
  auto calc = std::make_shared<payload::CalculateISPayload>();
  responseContext ctx =
      contextWith(calc, {morvaPrereq("Morva7_1.fwpkg"), morvaPrereq("morva6.bin")});
  EXPECT_TRUE(buildSkiplarkRequired(ctx)->Morva);

  auto split = buildPrerequisites(ctx, {step("a.fwpkg"), step("MORVA7_1.FWPKG"), step("b.fwpkg")});
  ASSERT_TRUE(split.ok());
  ASSERT_EQ(split->prerequisites.size(), 1u);
  EXPECT_EQ(split->prerequisites[0].Name, "Skiplark Installset");
  EXPECT_EQ(split->prerequisites[0].Description, "Installset created by QVX Brantis");
  EXPECT_EQ(split->prerequisites[0].Sequence[0].Filename, "MORVA7_1.FWPKG");  // no components named
  ASSERT_EQ(split->rest.size(), 2u);
  EXPECT_EQ(split->rest[1].Filename, "b.fwpkg");

  calc->ComponentList.push_back({"x", "1"});
  split = buildPrerequisites(ctx, {step("Morva7_1.fwpkg"), step("morva6.BIN")});
  EXPECT_EQ(split->prerequisites[0].Sequence[0].Filename, "Morva7_1.bin");
  EXPECT_EQ(split->prerequisites[0].Sequence[1].Filename, "morva6.BIN");

  // Prerequisites in the registry but not in the install set: flag only.
  split = buildPrerequisites(ctx, {step("a.fwpkg")});
  EXPECT_TRUE(split->prerequisites.empty());
  EXPECT_EQ(split->rest.size(), 1u);

  responseContext none = contextWith(calc, {});
  EXPECT_FALSE(buildSkiplarkRequired(none)->Morva);
}

TEST(SkiplarkPrerequisites, PldmFlagIgnoresAgentPackages) {
  responseContext ctx = contextWith(std::make_shared<payload::Payload>(), {});
  payload::Installable agent;
  agent.Filename = "keld.rpm";
  agent.ComponentType = "D";
  agent.SingleTargetGuid = "t";
  agent.IsSelected = true;
  agent.PreReqComponents = {"older-keld.rpm"};
  auto& entry = agent.ManifestEntry.mutate();
  entry.DeviceClass = std::string(constants::kSoftwareDeviceClass);
  entry.SWKeys = {{"keld", ""}};
  ctx.mainRegistry->AddInstallable(agent);
  EXPECT_FALSE(buildSkiplarkRequired(ctx)->PLDM);
  payload::Installable pldm = agent;
  pldm.Filename = "pldm.fwpkg";
  pldm.ManifestEntry.mutate().SWKeys.clear();
  ctx.mainRegistry->AddInstallable(pldm);
  EXPECT_TRUE(buildSkiplarkRequired(ctx)->PLDM);
}

TEST(SkiplarkPrerequisites, ExtensionVariants) {
  EXPECT_EQ(updateFilenameToVariant("a.zip", ".bin"), "a.zip.bin");
  EXPECT_EQ(updateFilenameToVariant("a.rpm", ".bin"), "a.bin");
  EXPECT_EQ(updateFilenameToVariant("a.DEB", ".bin"), "a.bin");
  EXPECT_EQ(updateFilenameToVariant("a.BIN", ".bin"), "a.BIN");
  EXPECT_EQ(updateFilenameToVariant("", ".bin"), "");
}

TEST(RuntimePrerequisites, BufferSizeAndSelection) {
  auto p = std::make_shared<payload::Payload>();
  auto entryOf = [](int64_t size, int64_t buffer) {
    payload::RuntimePrereqEntry e;
    e.Command = "Install";
    e.Size = size;
    e.BufferTime = buffer;
    e.ExecutionTimeoutMinutes = 2;
    e.CompSigInfo.push_back({"a.compsig", "1", "256", ""});
    return e;
  };
  p->RuntimeUpdatePrerequisites = {entryOf(1, 5), entryOf(1048576, 0), entryOf(1048577, 7),
                                   entryOf(0, 0)};
  auto core = std::make_shared<factory::InstallSetCore>();
  core->Payload = p;
  auto typeD = std::make_shared<payload::Installable>();
  typeD->IsSelected = true;
  core->TypeDInstallablesSequence = {typeD};

  responseContext ctx;
  ctx.payloadData = p;
  ctx.normalCore = core;
  ctx.updateMode = "offline";
  auto list = buildRuntimePrerequisites(ctx);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].SizeInMB, 1);
  EXPECT_EQ((*list)[1].SizeInMB, 1);
  EXPECT_EQ((*list)[2].SizeInMB, 2);
  EXPECT_EQ((*list)[3].SizeInMB, 0);
  EXPECT_EQ((*list)[0].CompSigInfo[0].SHA256Sum, "256");
  EXPECT_EQ(ctx.RuntimePreReqInstallSize, 4);
  EXPECT_EQ(ctx.RuntimePreReqExecTime, 7 + 4 * 2);

  core->ApplicableSet = std::make_shared<calculate_installset::ZOLTRAApplicableSet>(
      std::make_shared<engine::ZOLTRAEngineOptions>());
  core->ApplicableSet->ZoltraOptions.InstallationOptions.BundleUpdateMethod = "Stage";
  list = buildRuntimePrerequisites(ctx);
  EXPECT_EQ((*list)[0].Command, "StageVirtualMedia");

  typeD->HasFailedDependency = true;
  ctx.RuntimePreReqExecTime = 0;
  EXPECT_TRUE(buildRuntimePrerequisites(ctx)->empty());
  EXPECT_EQ(ctx.RuntimePreReqExecTime, 7);

  p->RuntimeUpdatePrerequisites = {entryOf(1, 0), entryOf(1, -3)};
  ctx.updateMode = "Online";
  EXPECT_TRUE(buildRuntimePrerequisites(ctx)->empty());
  EXPECT_EQ(ctx.RuntimePreReqExecTime, 10);
}

}  // namespace
}  // namespace solver::builders
