#include "lib/engine/update_mode.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace solver::engine {
namespace {

struct Row {
  const char* name;
  const char* requestor;
  const char* updateType;
  std::function<void(payload::CalculateISPayload&, ZOLTRAEngineOptions&)> setup;
  const char* mode;
  bool excluded;
  constants::ZoltraReturnCode code = constants::ZoltraReturnCode::Success;
};

// A ready agent on a supported RHEL host and an older (Morva 5) controller.
void ready(payload::CalculateISPayload& r, ZOLTRAEngineOptions& o) {
  r.Inventory.HostOS = {"Red Hat Enterprise Linux", 40, "8.6", ""};
  payload::SupportedOSInfo rhel;
  rhel.OsShortName = "rhel";
  rhel.Major = "8";
  r.ExtraOptions.SupportedOSInfo = {rhel};
  r.Inventory.Keld.Mode = "AutoDeployReboot";
  r.Inventory.Keld.ServiceState = "Running";
  r.Inventory.Keld.Capabilities = {"BundleRuntimeUpdate"};
  o.IsKeldInfoAvailable = true;
  o.IsOSSupported = true;
  o.InstalledMorva = {"Morva 5", "2.90"};
}

TEST(UpdateModes, RulesByRequestorAndUpdateType) {
  const std::vector<Row> rows = {
      {"auto, new controller, no agent", "HALVO", "AUTO",
       [](auto& r, auto& o) {
         ready(r, o);
         r.Inventory.Keld = {};
         o.IsKeldInfoAvailable = false;
         o.InstalledMorva = {"Morva 7", "1.20"};
       },
       "online", false},
      {"auto, old controller, ready agent", "BRANTIS", "auto", ready, "online", false},
      {"auto, old controller, no capability", "BRANTIS", "auto",
       [](auto& r, auto& o) {
         ready(r, o);
         r.Inventory.Keld.Capabilities.clear();
       },
       "offline", true},
      {"auto, old controller, no capability, agent included", "BRANTIS", "auto",
       [](auto& r, auto& o) {
         ready(r, o);
         r.Inventory.Keld.Capabilities.clear();
         r.ExtraOptions.IncludeKeldForTypeDUpdates = true;
       },
       "online", false},
      {"auto, ESXi not in maintenance mode", "BRANTIS", "auto",
       [](auto& r, auto& o) {
         ready(r, o);
         r.Inventory.HostOS = {"VMware ESXi", 25, "7.0.3", ""};
         r.ExtraOptions.SupportedOSInfo.front().OsShortName = "vmware";
         r.ExtraOptions.SupportedOSInfo.front().Major = "7";
         r.Inventory.Keld.IsMaintenanceModeSet = false;
       },
       "offline", true},
      {"auto, ESXi, maintenance mode unknown", "BRANTIS", "auto",
       [](auto& r, auto& o) {
         ready(r, o);
         r.Inventory.HostOS = {"VMware ESXi", 25, "7.0.3", ""};
         r.ExtraOptions.SupportedOSInfo.front().OsShortName = "vmware";
         r.ExtraOptions.SupportedOSInfo.front().Major = "7";
       },
       "online", false},
      {"online, stale agent", "HALVO", "online",
       [](auto& r, auto& o) {
         ready(r, o);
         o.IsKeldStaleDataExists = true;
       },
       "online", true},
      {"offline, production offline runtime in lower case", "HALVO", "offline",
       [](auto& r, auto& o) {
         ready(r, o);
         r.Inventory.Capabilities.OfflineRuntimeBundleUpdate = "productionmode";
       },
       "offline", false},
      {"offline without offline runtime", "HALVO", "Offline", ready, "offline", true},
      {"staged: neither online nor offline", "BRANTIS4VC", "staged", ready, "offline", false},
      {"Ubuntu forced offline for Brantis", "BRANTIS", "online",
       [](auto& r, auto& o) {
         ready(r, o);
         r.Inventory.HostOS.OsName = "Ubuntu 22.04";
       },
       "offline", false},
      {"Ubuntu stays online for Halvo", "HALVO", "online",
       [](auto& r, auto& o) {
         ready(r, o);
         r.Inventory.HostOS.OsName = "Ubuntu 22.04";
       },
       "online", false},
      {"Wendro online, OS unknown", "WENDRO", "online",
       [](auto& r, auto& o) {
         ready(r, o);
         r.Inventory.HostOS = {};
       },
       "online", true},
      {"Wendro offline", "WENDRO", "offline", ready, "offline", false},
      {"Wendro auto", "WENDRO", "auto", ready, "", false,
       constants::ZoltraReturnCode::InvalidSolverOptions},
  };
  for (const Row& row : rows) {
    payload::CalculateISPayload request;
    request.RequestorType = row.requestor;
    request.ZoltraOptions.InstallationOptions.UpdateType = row.updateType;
    ZOLTRAEngineOptions options;
    row.setup(request, options);
    OSUtils os(&request);
    const UpdateModeInterface* mode = GetUpdateModeInstance(row.requestor);
    ASSERT_NE(mode, nullptr) << row.name;
    EXPECT_EQ(mode->SetUpdateMode(&options, &os, &request), row.code) << row.name;
    EXPECT_EQ(options.UpdateMode, row.mode) << row.name;
    EXPECT_EQ(options.ExcludeRuntimeAgentUpdatable, row.excluded) << row.name;
  }
  EXPECT_EQ(GetUpdateModeInstance("Brantis5"), nullptr);
  EXPECT_EQ(GetUpdateModeInstance("HALVO"), GetUpdateModeInstance("halvo"));
}

}  // namespace
}  // namespace solver::engine
