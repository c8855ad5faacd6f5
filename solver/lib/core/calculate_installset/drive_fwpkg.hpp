// Install types of drive firmware packages: through the controller (B+) or at boot (C), split per
// drive.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/constants/constants.hpp"
#include "lib/core/calculate_installset/populate.hpp"
#include "lib/payload/installable.hpp"

namespace solver::calculate_installset {

// The controller package of an install set with a known generation and the highest version.
MorvaFacts
GetMorvaTypeAndVersionFromInstallSet(const std::vector<payload::Installable>& installables);
// Lowest controller version that flashes directly attached drives; empty for older generations.
std::string GetMinMorvaNVMESupportVersion(int generation);

class UpdateDriveFwpkgInstallableTypeClass {
 public:
  constants::ZoltraReturnCode
  UpdateDriveFwpkgInstallableType(std::vector<payload::Installable>* installables,
                                  const payload::Inventory& inventory,
                                  const payload::ZoltraOptions& options);

  bool isDriveFwpkgComponent(const payload::Installable& installable) const;
  std::vector<payload::DeviceInfo>
  getDevicesForDriveInstallable(const payload::Installable& installable) const;
  void checkComplianceLevel(payload::Installable& installable) const;

 private:
  void populateBmcAndUefiGuids(const payload::Installable& installable, bool morva5,
                               bool canFlashDirect, std::vector<std::string_view>& bmc,
                               std::vector<std::string_view>& uefi) const;
  // Whether a type was applied, which also filled the installable's drive devices.
  bool calculateDeviceGuidsAndInstallableType(payload::Installable& installable, bool morva5,
                                              bool canFlashDirect,
                                              std::vector<payload::Installable>& copies) const;
  void applyDriveInstallableType(payload::Installable& installable, std::string_view updater,
                                 std::string_view type,
                                 const std::vector<std::string_view>& targets) const;
  // Gives the installable's file these targets, sharing the file the request's earlier runs made
  // from the same one.
  void setFileTargets(payload::Installable& installable,
                      const std::vector<std::string_view>& targets) const;
  // getDevicesForDriveInstallable's list, shared with the inventory's maps when it has them.
  payload::SharedList<payload::DeviceInfo>
  driveDevicesOf(const payload::Installable& installable) const;

  // Positions in the firmware inventory of the items that answer to the target ignoring case,
  // ascending. Read from the inventory's own maps, which every run of the request shares; an
  // inventory without maps is indexed here on the first look-up, so each drive component does not
  // rescan the whole inventory per target.
  std::vector<size_t> firmwarePositionsFor(std::string_view target) const;

  // The inventory of the last pass, viewed and not copied: a pass object lives within the
  // applicable-set step that owns the inventory, and the inventory holds every firmware item.
  const payload::Inventory* inventory_ = nullptr;
  mutable std::unordered_map<std::string, std::vector<size_t>> positionsByTarget_;
  mutable bool positionsBuilt_ = false;
  // The options this pass reads.
  bool downgrade_ = false;
  bool rewrite_ = false;
  std::string morvaVersion_;
  int morvaGeneration_ = 0;
  std::string minMorvaVersion_;
  // Scratch lists, kept from one installable to the next.
  mutable std::vector<std::string_view> bmcTargets_;
  mutable std::vector<std::string_view> uefiTargets_;
  mutable std::vector<std::pair<size_t, std::string_view>> keptItems_;
  mutable std::vector<std::string_view> keyNames_;
  mutable std::string devicesKey_;
};

}  // namespace solver::calculate_installset
