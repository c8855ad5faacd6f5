// The checks on a bundle's catalogue: whether its entries carry what a solve needs, and whether one
// entry applies to this server under the request's options.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "lib/constants/constants.hpp"
#include "lib/engine/product_validator.hpp"
#include "lib/payload/packages_info.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::validation {

using engine::EngineOptionsView;

struct SkippedProduct {
  std::string ProductName;
  std::string FileName;
  std::string Reason;
  int64_t BundleIndex = 0;
};
OSTREL_JSON_FIELDS(SkippedProduct, field("product_name", &SkippedProduct::ProductName),
                   field("file_name", &SkippedProduct::FileName, omitEmpty),
                   field("reason", &SkippedProduct::Reason),
                   field("bundle_index", &SkippedProduct::BundleIndex))

struct ValidationResult {
  constants::ZoltraReturnCode ReturnCode = constants::ZoltraReturnCode::Success;
  std::vector<SkippedProduct> SkippedProducts;
  int64_t ValidProducts = 0;
  int64_t TotalProducts = 0;
};

// Fails (code 2) only when the first bundle's manifest has no usable entry.
ValidationResult ValidatePackagesInfoWithSkipped(const payload::PackagesInfo* packagesInfo);

struct CompatibilityResult {
  bool IsCompatible = true;
  std::string Reason;
};
using HardwareValidationResult = CompatibilityResult;
using SoftwareValidationResult = CompatibilityResult;
using OSValidationResult = CompatibilityResult;

class ComponentValidator {
 public:
  std::pair<std::string, bool> CheckInitialWinnowingConditions(
      const payload::ManifestEntry& entry, const payload::ZoltraOptions& options,
      const EngineOptionsView* view, bool prerequisite, bool pass) const;
  // True while the component stays a candidate.
  bool CheckComponentExclusion(constants::ComponentType type, const payload::ZoltraOptions& options,
                               const EngineOptionsView* view) const;
};

// The ROM and device checks shared by hardware and software compatibility.
class CompatibilityChecks {
 public:
  CompatibilityResult CheckForSupportedROMs(const payload::ManifestEntry& entry,
                                            const payload::Inventory& inventory) const;
  CompatibilityResult CheckForSupportedDevices(const payload::ManifestEntry& entry,
                                               const payload::Inventory& inventory) const;

 protected:
  CompatibilityResult check(const payload::ManifestEntry& entry,
                            const payload::Inventory& inventory) const;
};

class HardwareValidator {
 public:
  virtual ~HardwareValidator() = default;
  virtual HardwareValidationResult
  ValidateHardwareCompatibility(const payload::ManifestEntry& entry,
                                const payload::Inventory& inventory,
                                const payload::ZoltraOptions& options) const = 0;
};
class SoftwareValidator {
 public:
  virtual ~SoftwareValidator() = default;
  virtual SoftwareValidationResult
  ValidateSoftwareCompatibility(const payload::ManifestEntry& entry,
                                const payload::Inventory& inventory,
                                const payload::ZoltraOptions& options) const = 0;
};

class MainHardwareValidator final : public HardwareValidator, public CompatibilityChecks {
 public:
  HardwareValidationResult
  ValidateHardwareCompatibility(const payload::ManifestEntry& entry,
                                const payload::Inventory& inventory,
                                const payload::ZoltraOptions& options) const override;
};
class MainSoftwareValidator final : public SoftwareValidator, public CompatibilityChecks {
 public:
  SoftwareValidationResult
  ValidateSoftwareCompatibility(const payload::ManifestEntry& entry,
                                const payload::Inventory& inventory,
                                const payload::ZoltraOptions& options) const override;
};

class OSValidator {
 public:
  virtual ~OSValidator() = default;
  virtual OSValidationResult ValidateCompatibility(const payload::ManifestEntry& entry,
                                                   const payload::HostOS& host,
                                                   constants::ComponentType type,
                                                   const payload::ZoltraOptions& options) const = 0;
};
class WindowsOSValidator final : public OSValidator {
 public:
  OSValidationResult ValidateCompatibility(const payload::ManifestEntry& entry,
                                           const payload::HostOS& host,
                                           constants::ComponentType type,
                                           const payload::ZoltraOptions& options) const override;
};
class LinuxOSValidator final : public OSValidator {
 public:
  OSValidationResult ValidateCompatibility(const payload::ManifestEntry& entry,
                                           const payload::HostOS& host,
                                           constants::ComponentType type,
                                           const payload::ZoltraOptions& options) const override;
};
class VMwareOSValidator final : public OSValidator {
 public:
  OSValidationResult ValidateCompatibility(const payload::ManifestEntry& entry,
                                           const payload::HostOS& host,
                                           constants::ComponentType type,
                                           const payload::ZoltraOptions& options) const override;
  std::pair<std::string, bool> CheckSoftwarePlatformsForESXi(const payload::ManifestEntry* entry,
                                                             std::string_view fileName,
                                                             constants::ComponentType type,
                                                             const payload::HostOS* host) const;
};
class UnknownOSValidator final : public OSValidator {
 public:
  OSValidationResult ValidateCompatibility(const payload::ManifestEntry& entry,
                                           const payload::HostOS& host,
                                           constants::ComponentType type,
                                           const payload::ZoltraOptions& options) const override;
};

std::unique_ptr<OSValidator> OSValidatorFactory(const payload::HostOS& host);

// The OS compatibility rule shared by the Windows, Linux and VMware validators.
OSValidationResult checkOSCompatibility(const payload::ManifestEntry& entry,
                                        const payload::HostOS& host, constants::ComponentType type);

int64_t extractMajorVersion(std::string_view version);
int compareVersionSimple(std::string_view a, std::string_view b);

class MainValidator final : public engine::ProductValidator {
 public:
  MainValidator();
  engine::ValidationVerdict ValidateProductApplicability(
      const payload::ManifestEntry& entry, const EngineOptionsView* engineOptions,
      bool prerequisite, const payload::Inventory& inventory, std::vector<std::string>& fileNames,
      constants::ComponentType& componentType, const payload::ZoltraOptions& options) override;

  ComponentValidator Component;
  std::shared_ptr<HardwareValidator> Hardware;
  std::shared_ptr<SoftwareValidator> Software;
};

// A new main validator, as the applicable set uses by default.
std::shared_ptr<engine::ProductValidator> NewMainValidator();

}  // namespace solver::validation
