// The checks on a bundle's catalogue: whether its entries carry what a solve needs, and whether one
// entry applies to this server under the request's options.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "lib/constants/constants.hpp"
#include "lib/logger/line_recorder.hpp"
#include "lib/options/product_validator.hpp"
#include "lib/payload/host_os.hpp"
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

// What validating a catalogue entry reads from the entry and the inventory's devices and ROM family
// alone, kept for one request: its runs validate the same entries against the same devices, under
// options that differ only in what the other checks read.
class ApplicabilityMemo {
 public:
  struct Entry {
    std::optional<constants::ComponentType> type;
    // The hardware or software compatibility check's outcome (the entry's kind picks which), and
    // the lines the check wrote.
    std::optional<CompatibilityResult> compatibility;
    logger::RecordedLines compatibilityLines;
  };

  // The entry's memo while the catalogue, the device maps and the ROM family are those the memo
  // was first used with and the entry is one of the catalogue's own; else null (the caller then
  // validates without it).
  Entry* find(const payload::ManifestEntry& entry,
              const std::shared_ptr<const payload::PackagesInfo>& catalogue,
              const payload::Inventory& inventory);

 private:
  bool bound_ = false;
  // Held, so that neither is freed and its address taken by another within the request.
  std::shared_ptr<const payload::PackagesInfo> catalogue_;
  std::shared_ptr<const void> maps_;
  std::string family_;
  // By bundle, its manifest's entries then its prerequisites', each by position in its list.
  std::vector<std::vector<Entry>> lists_;
};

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
  // Shared by the runs of one request, with the catalogue their entries come from; either may be
  // null, and the memo is read only while Hardware and Software are the main validators.
  std::shared_ptr<ApplicabilityMemo> Memo;
  std::shared_ptr<const payload::PackagesInfo> Catalogue;

 private:
  // The host's system, made again only when the host record or its name changes.
  const payload::OSCoreInterface& systemOf(const payload::HostOS& host);

  // The validators made here, held so that no other takes their address while this lives.
  std::shared_ptr<const HardwareValidator> mainHardware_;
  std::shared_ptr<const SoftwareValidator> mainSoftware_;
  std::unique_ptr<const payload::OSCoreInterface> system_;
  const payload::HostOS* systemHost_ = nullptr;
  std::string systemName_;
};

// A new main validator, as the applicable set uses by default.
std::shared_ptr<engine::ProductValidator> NewMainValidator();

}  // namespace solver::validation
