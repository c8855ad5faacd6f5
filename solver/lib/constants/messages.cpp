#include "lib/constants/messages.hpp"

#include <initializer_list>

namespace solver::constants {
namespace {

struct Row {
  const char* id;
  const char* description;
  const char* resolution;
};

// Texts are what the firmware manager shows to operators; keep them as they are, typos included.
constexpr Row kRows[] = {
    {"NO_HOST_OS_INFO",
     "Host OS information unavailable. Either the server is powered off or Kivra (KIVRA) is unavailable on the host",
     "Please make sure that server is powered on and Kivra (KIVRA) is up and running"},
    {"INVALID_HOST_OS_INFO", "Unknown OS version found",
     "Verify that the installed OS is up and running"},
    {"NO_KELD_INFO", "Keld (Keld) is not available on the server",
     "Install Keld (Keld) version 2.9.3 or later and set the mode to autodeploy or autodeployreboot"},
    {"KELD_NOT_RUNNING", "Either Keld (Keld) is stopped or disabled",
     "Verify that Keld (Keld) with version 2.9.3 or later is up and running and the mode is set to autodeploy or "
     "autodeployreboot"},
    {"KELD_IN_ONDEMAND", "Keld (Keld) is running in user mode",
     "Update Keld (Keld) version to 2.9.3 or later and set the mode to autodeploy or autodeployreboot"},
    {"KELD_IN_AUTOSTAGE", "Software or Drivers update capability is disabled in Keld (Keld)",
     "Update Keld (Keld) version to 2.9.3 or later and set the mode to autodeploy or autodeployreboot"},
    {"KELD_NO_ONLINE_CAPABILITY",
     "Current version of Keld (Keld) has no capability to update Software or Drivers",
     "Update Keld (Keld) version to 2.9.3 or later and set the mode to autodeploy or autodeployreboot"},
    {"KELD_INFO_STALE", "Current state of Keld (Keld) indicates that the info is stale",
     "Verify that Keld (Keld) with version 2.9.3 or later is up and running and the mode is set to autodeploy or "
     "autodeployreboot"},
    {"MORVA_VIRTUAL_MEDIA_PORT_DISABLED", "Virtual media port is disabled in Morva",
     "Enable the virtual media port in Morva"},
    {"VIRTUAL_MEDIA_MOUNTED_ALREADY", "Virtual media is already mounted in Morva",
     "Eject the mounted media and then try again"},
    {"MORVA_IN_NON_PRODUCTION_MODE", "Morva is in non-production mode",
     "Change the Morva security state to production"},
    {"MORVA_HOST_AUTHENTICATION_MODE_ENABLED", "Host authentication mode is enabled in Morva",
     "Disable the host authentication mode in Morva"},
    {"MORVA_STRICT_CAC_MODE_ENABLED", "Strict CAC mode is enabled in Morva",
     "Disable the strict CAC mode in Morva"},
    {"BIOS_USB_BOOT_DISABLED", "USB boot is disabled in BIOS", "Enable USB boot in BIOS settings"},
    {"MORVA_DOWNGRADE_POLICY_NODOWNGRADE",
     "Component downgrade policy in Morva is set to NoDowngrade",
     "Update can not be performed as component downgrade policy in Morva is set to NoDowngrade"},
    {"MORVA_DOWNGRADE_POLICY_RECOVERYDOWNGRADE",
     "Component downgrade policy in Morva is set to RecoveryDowngrade",
     "Update the downgrade policy to AllowDowngrade"},
    {"HDD_IN_STANDBY_OFFLINE",
     "Hard disk drive is in standby offline mode, and firmware update to the new versions may fail",
     "Go to storage settings (System information -> Storage) in Morva and change HDD status to enabled"},
    {"UNSUPPORTED_PLATFORM", "BIOS Family is not supported",
     "The platform isn't supported. Please pick the appropriate platform and continue with the firmware update."},
    {"UNSUPPORTED_OS", "Selected bundle does not support the host OS.",
     "The OS isn't supported. Please pick the appropriate OS and continue with the firmware update."},
    {"MORVA_QUEUED_UPDATE_DISABLED",
     "Can not continue with firmware update as enablemorvaqueuedupdates option is disabled in keld",
     "Run 'keld -set enablemorvaqueuedupdates=true' on the command line and retry the firmware update."},
    {"OS_NOT_IN_MAINTENANCE_MODE", "The Esxi host is not in maintenance mode.",
     "Set the host to Maintenance Mode and try again"},
    {"KELD_MODE_NOT_SUPPORTED_FOR_BRANTIS4VC", "Current Keld mode is not supported for BRANTIS4VC.",
     "Set the Keld mode to AutoDeploy and try again"},
    {"SOFTWARE_NOT_SELECTED", "Software Options is not selected",
     "Please select software and drivers to proceed with firmware update"},
    {"MORVA_IN_SECURE_STANDARD_MODE", "Morva in secure standard mode",
     "Morva credentials are required to continue with the firmware update. Please configure the Morva credentials "
     "in KELD"},
    {"MORVA_IN_CNSA_MODE", "Morva in CNSA mode",
     "Morva credentials are required to continue with the firmware update. Please configure the Morva credentials "
     "in KELD"},
    {"MORVA_IN_FIPS_MODE", "Morva in FIPS mode",
     "Morva credentials are required to continue with the firmware update. Please configure the Morva credentials "
     "in KELD8"},
    {"UNSUPPORTED_MORVA_SECURITY_MODE",
     "The firmware update can not be continued as the Morva is running with CNSA mode.",
     "Change the Morva security state to secure standard or FIPS and retry the firmware update."},
    {"CAN_NOT_CALCULATE_CA_INFO_FOR_TYPE_D_OFFLINE_MODE",
     "Cumulative Customer Advisory information cannot be calculated for Type D components in offline mode.",
     "For cumulative CA filtering, use online mode with OS information available."},
};

}  // namespace

const std::map<std::string, ErrorMessageInfo, std::less<>>& ErrorMessageTable() {
  static const auto table = [] {
    std::map<std::string, ErrorMessageInfo, std::less<>> built;
    constexpr size_t kCount = sizeof(kRows) / sizeof(kRows[0]);
    for (size_t i = 0; i < kCount; ++i) {
      // Only the last row is a warning; every other one blocks the update.
      const char* severity = i + 1 == kCount ? "Warning" : "Critical";
      built.emplace(kRows[i].id, ErrorMessageInfo{kRows[i].id, kRows[i].description, severity,
                                                  kRows[i].resolution});
    }
    return built;
  }();
  return table;
}

const ErrorMessageInfo* FindErrorMessage(std::string_view messageId) {
  const auto& table = ErrorMessageTable();
  auto found = table.find(messageId);
  return found == table.end() ? nullptr : &found->second;
}

}  // namespace solver::constants
