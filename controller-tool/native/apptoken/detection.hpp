// Which management controller the host has, asked without credentials: the PCI ids of its device,
// the generation over the channel for the older family, else the product generation in the
// Redfish root over the virtual NIC.
#pragma once

#include <string>
#include <vector>

#include "apptoken/tpm_logger.hpp"
#include "serverlib/ustl_string.hpp"

namespace Morva::UTIL {

using MORVA_TYPE = int;
inline constexpr MORVA_TYPE kTypeUnknown = 0;
inline constexpr MORVA_TYPE kTypeOlderFamily = 100;
inline constexpr MORVA_TYPE kTypeAbove7 = 101;

// The folder whose subfolders are the PCI devices (each with vendor, device, subsystem_vendor and
// subsystem_device files); the settings header's by default.
void SetPciDevicesRoot(std::string root);
std::string PciDevicesRoot();

int DetectMORVA(const ustl::string& appId, MORVA_TYPE& type, int& securityState);
int DetectMORVAUsingPCID(Morva::VNIC::TPMLogger logger, const ustl::string& appId,
                         MORVA_TYPE& type);
int DetectMORVAUsingPRAMO(const ustl::string& appId, MORVA_TYPE& type);
int DetectMORVAUsingVNIC(const ustl::string& appId, MORVA_TYPE& type);

// Ids of a device instance id "PCI\VEN_xxxx&DEV_xxxx&SUBSYS_ssssvvvv..." against the three sets.
MORVA_TYPE extractIDs(const std::string& instanceId, const std::vector<std::string>& gen7,
                      const std::vector<std::string>& above7,
                      const std::vector<std::string>& older);
MORVA_TYPE compareIDs(const std::string& vendor, const std::string& device,
                      const std::string& subsystem, const std::string& subsystemVendor,
                      const std::vector<std::string>& gen7, const std::vector<std::string>& above7,
                      const std::vector<std::string>& older);
std::string toLower(std::string text);
bool findItem(const std::vector<std::string>& list, const std::string& item);

}  // namespace Morva::UTIL
