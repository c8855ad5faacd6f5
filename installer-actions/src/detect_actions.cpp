// The controller-type actions: the type for the package's conditions, and whether the package
// may skip its credentials dialog.
#include "identity.hpp"
#include "kit.hpp"
#include "properties.hpp"
#include "vnic/readiness.hpp"

using namespace setwick;

SETWICK_EXPORT uint32_t DepCheck(InstallHandle install) {
  Morva::UTIL::MORVA_TYPE type = Morva::UTIL::kTypeUnknown;
  int securityState = 0;
  // Only the type matters: a failed detection leaves it at "no controller".
  (void)Morva::UTIL::DetectMORVA(ToolAppId(), type, securityState);
  const char* value = type == kFirstVnicGeneration  ? "MORVA7"
                      : type > kFirstVnicGeneration ? "MORVA7_Above"
                                                    : "VM";
  return SetPropertyText(install, "MORVATYPE", value);
}

SETWICK_EXPORT uint32_t SetSkipDialog(InstallHandle install) {
  Kit kit;
  if (kit.Initialize(install, "SetSkipDialog") != kStatusSuccess) {
    kit.LogError(kStatusInstallFailure, "Failed to initialize");
    return kit.Finish(kStatusInstallFailure);
  }
  kit.Log("SetSkipDialog: Evaluating conditions...");
  Morva::UTIL::MORVA_TYPE type = Morva::UTIL::kTypeUnknown;
  int securityState = 0;
  int rc = Morva::UTIL::DetectMORVA(ToolAppId(), type, securityState);
  if (rc != 0) {
    kit.Log("DetectMORVA failed with error code: %d", rc);
    return kit.Finish(kStatusSuccess);
  }
  if (Morva::VNIC::ReadyToUse(false) != 0 || type < kFirstVnicGeneration) {
    kit.Log("Morva not detected or VNIC not ready.");
    return kit.Finish(kStatusSuccess);
  }
  kit.Log("Detected Morva Type: %d (Morva7+)", type);
  kit.Log("SKIP_DIALOG set to NO (VNIC ready).");
  uint32_t status = kit.SetProperty("SKIP_DIALOG", "NO");
  if (status != kStatusSuccess) kit.Log("Failed to set SKIP_DIALOG to NO. Error: %u", status);
  return kit.Finish(kStatusSuccess);
}
