#include "lib/core/response_builder/builders/extended_info.hpp"

#include <gtest/gtest.h>

#include "lib/constants/constants.hpp"

namespace solver::builders {
namespace {

using V = std::vector<std::string>;

engine::ExtendedInfoMessage msg(const std::string& id) { return {id, "d", "", "Warning", "r"}; }

struct Fixture {
  std::shared_ptr<payload::Payload> payload = std::make_shared<payload::Payload>();
  std::shared_ptr<engine::ZOLTRAEngineOptions> options =
      std::make_shared<engine::ZOLTRAEngineOptions>();
  factory::InstallSetCoreRef core = std::make_shared<factory::InstallSetCore>();
  config::EngineConfig engine;

  Fixture() {
    payload->RequestorType = "HALVO";
    options->IsOSSupported = true;
    options->IsOSInfoAvailable = true;
    options->ErrorResponseMap.emplace();
    core->Payload = payload;
    core->ApplicableSet = std::make_shared<calculate_installset::ZOLTRAApplicableSet>(options);
  }
  void group(const std::string& key, const V& ids) {
    for (const auto& id : ids) (*options->ErrorResponseMap)[key].push_back(msg(id));
  }
  void typeD(bool software) {
    payload::Installable c;
    c.Filename = software ? "sw.rpm" : "fw.fwpkg";
    c.ComponentType = "D";
    c.SingleTargetGuid = "t";
    c.IsSelected = true;
    c.IsSoftware = software;
    core->Registry->AddInstallable(c);
  }
  std::vector<response_builder::ExtendedInfoMessage>
  run(const std::vector<response_builder::SequenceItem>& sequence,
      factory::InstallSetCoreRef prereq = {}) {
    auto ctx = newAssemblyContext(core, prereq, &engine, "update");
    EXPECT_TRUE(ctx.ok());
    return buildExtendedInfo(*ctx, {}, sequence)->Messages;
  }
};

V ids(const std::vector<response_builder::ExtendedInfoMessage>& messages) {
  V out;
  for (const auto& m : messages) out.push_back(m.MessageID + ":" + m.MessageType);
  return out;
}

std::vector<response_builder::SequenceItem> oneStep() {
  response_builder::SequenceItem s;
  s.Filename = "x.fwpkg";
  return {s};
}

TEST(ExtendedInfo, EmptyInstallSetKeepsOnlyOsAndStaleAgentMessages) {
  Fixture f;
  f.payload->ZoltraOptions.InstallationOptions.Software = true;
  f.typeD(true);
  f.group("generic_errors", {"UNSUPPORTED_OS", "NO_HOST_OS_INFO", "KELD_INFO_STALE"});
  f.group("morva_security_state_errors", {"SEC"});
  f.options->IsSecurityStateEnabled = true;
  EXPECT_EQ(ids(f.run({})), (V{"UNSUPPORTED_OS:INFO", "KELD_INFO_STALE:INFO"}));
  f.payload->RequestorType = "wendro";
  f.options->IsOSSupported = false;
  f.payload->ZoltraOptions.InstallationOptions.UpdateType = "Offline";
  EXPECT_EQ(ids(f.run({})), (V{"UNSUPPORTED_OS:INFO"}));
}

TEST(ExtendedInfo, FirmwareConditionReportsGenericMessagesOnce) {
  Fixture f;
  f.typeD(false);
  f.group("generic_errors", {"A", "B"});
  Fixture prereq;
  prereq.group("generic_errors", {"B", "C"});
  EXPECT_EQ(ids(f.run(oneStep(), prereq.core)), (V{"A:INFO", "B:INFO", "C:INFO"}));
}

TEST(ExtendedInfo, PendingResetWithoutFirmwareSilencesGenericMessages) {
  Fixture f;
  f.payload->ZoltraOptions.InstallationOptions.PendingResetRequired = true;
  f.group("generic_errors", {"A"});
  Fixture prereq;
  prereq.typeD(false);
  prereq.group("generic_errors", {"A"});
  EXPECT_TRUE(f.run(oneStep(), prereq.core).empty());
}

TEST(ExtendedInfo, TamberlOnlineFirmwareOnlyWithUnsupportedOsGetsNoGenericMessages) {
  Fixture f;
  f.payload->RequestorType = "WENDRO";
  f.options->IsOSSupported = false;
  f.typeD(false);
  f.group("generic_errors", {"A"});
  f.group("dependency_failures", {"DEP"});
  EXPECT_EQ(ids(f.run(oneStep())), (V{"DEP:"}));
}

TEST(ExtendedInfo, SecurityAndServerStateRules) {
  Fixture f;
  f.typeD(false);
  f.options->IsSecurityStateEnabled = true;
  f.options->IsOSInfoAvailable = false;
  f.group("morva_security_state_errors", {"SEC"});
  f.group("server_state_errors", {"BIOS_USB_BOOT_DISABLED", "UNSUPPORTED_OS", "OTHER"});
  EXPECT_EQ(ids(f.run(oneStep())), (V{"SEC:INFO", "UNSUPPORTED_OS:INFO", "OTHER:INFO"}));

  // Offline with a selected type-D component in the install set: USB boot message reported too.
  f.options->UpdateMode = "Offline";
  f.core->TypeDInstallablesSequence = {std::make_shared<payload::Installable>()};
  f.core->TypeDInstallablesSequence[0]->IsSelected = true;
  EXPECT_EQ(ids(f.run(oneStep())),
            (V{"SEC:INFO", "BIOS_USB_BOOT_DISABLED:INFO", "UNSUPPORTED_OS:INFO", "OTHER:INFO"}));
}

TEST(ExtendedInfo, SecurityDecisionTable) {
  engineState s;
  EXPECT_FALSE(shouldIncludeSecurityErrors(s));
  s.securityStateEnabled = true;
  EXPECT_FALSE(shouldIncludeSecurityErrors(s));
  s.swFound = true;
  EXPECT_TRUE(shouldIncludeSecurityErrors(s));  // agent not ready
  s = engineState{};
  s.securityStateEnabled = true;
  s.isOfflineMode = true;
  s.hasTypeDComponents = true;
  EXPECT_TRUE(shouldIncludeSecurityErrors(s));
  EXPECT_TRUE(shouldSkipServerStateError("virtual_media_mounted_already", s));
  EXPECT_TRUE(shouldSkipServerStateError("UNSUPPORTED_OS", s));
  EXPECT_FALSE(shouldSkipServerStateError("ANY", s));
}

}  // namespace
}  // namespace solver::builders
