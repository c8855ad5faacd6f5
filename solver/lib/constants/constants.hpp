// The solver's fixed vocabulary: install types, return codes, manifest and install-set kinds,
// log levels and the software-key tests that several rule families share.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_level.hpp"

namespace solver::constants {

// Install types; the number is what the engines compare, the name what the sequences carry.
enum class ComponentType : int { A = 0, B = 1, BPlus = 2, BMinus = 3, C = 4, D = 5, CD = 6 };

// Name of an install type ("A", "B", "B+", "B-", "C", "D", "CD"); empty for a value outside the
// table.
const std::string& ComponentTypeName(ComponentType type);
// The process-wide map from install type to its name, built once.
const std::map<ComponentType, std::string>& ComponentTypeNames();
// Install type by name, exact text; false when the name is not an install type.
bool ComponentTypeFromName(std::string_view name, ComponentType& out);

// Codes that travel in responses; the firmware manager reads them by number.
enum class ZoltraReturnCode : int64_t {
  Success = 0,
  InvalidSoftwarePackageData = 2,
  InvalidServerInventoryData = 3,
  InvalidSolverOptions = 4,
  EmptyFirmwareInventory = 5,
  InvalidSolverOptionsData = 6,
  NoResponseObject = 7,
  NoRomModel = 8,
  InvalidHostOS = 9,
  NoHostOS = 10,
  FileWriteError = 11,
  FileReadError = 12,
  OperationNotSupported = 13,
  InvalidInstallSetAnalysis = 14,
  InvalidRegistry = 15,
  DependencyCheckFailed = 16,
  OtherError = -1,
};

inline constexpr std::string_view kManifestTypeNormal = "normal";
inline constexpr std::string_view kManifestTypePrerequisites = "prerequisites";
inline constexpr std::string_view kInstallSetTypeStage = "stage";
inline constexpr std::string_view kInstallSetTypeUpdate = "update";
inline constexpr std::string_view kOSTypeWindows = "windows";
inline constexpr std::string_view kOSTypeLinux = "linux";
inline constexpr std::string_view kOSTypeEsxi = "esxi";
inline constexpr std::string_view kOSTypeUnknown = "unknown";

// Log levels of the configuration and of the lines; other numbers print as "UNKNOWN".
using LogLevel = common::LogLevel;
// "DEBUG", "INFO", "WARN", "ERROR", "FATAL".
std::string_view LogLevelName(LogLevel level);

// Fixed device classes (compared ignoring case).
inline constexpr std::string_view kSoftwareDeviceClass = "E7A8B7DD-A6C0-4056-B14A-97BC423DDC7B";
inline constexpr std::string_view kSystemRomDeviceClass = "AA148D2E-6E09-453E-BC6F-63BAA5F5CCC4";
inline constexpr std::string_view kMorvaDeviceClass = "2F317B9D-C9E3-4D76-BFF6-B9D0D085A952";
inline constexpr std::string_view kDownstreamDeviceClassA = "4149EBB7-D64B-4654-B679-4280F349EA50";
inline constexpr std::string_view kDownstreamDeviceClassB = "907BF452-0F78-4311-AB8A-4FC6F1C1688E";
inline constexpr std::string_view kGpuDeviceClass = "C008FC1B-7F48-46D6-9560-345641734697";
inline constexpr std::string_view kAdapterDeviceClass = "79F0C163-0C13-4662-9DEA-09235FEF90CB";
inline constexpr std::string_view kDriveDeviceClass = "F6DE0320-2E0F-489A-B238-6DD8AE7C3811";
inline constexpr std::string_view kPciTargetPrefix = "A6B1A447-382A-5A4F-";
inline constexpr std::string_view kNoDeviceClass = "NO-DEVICE-CLASS";

// True for a key such as "UBM12PIC" (any case, blanks around allowed).
bool IsUBMSWKey(std::string_view key);
// True when one key, lower-cased, holds "keld" but not "qxkeld".
bool ContainsKELDSWKey(const std::vector<std::string>& keys);
// The same for one key, read in place.
bool IsKELDSWKey(std::string_view key);

// Builds the constant tables; idempotent. Called at start-up so requests only read them.
void InitConstants();

}  // namespace solver::constants
