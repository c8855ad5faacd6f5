#include "apptoken/detection.hpp"

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <fstream>
#include <mutex>

#include "apptoken/constants.hpp"
#include "apptoken/tpm_forms.hpp"
#include "common/json_dom.hpp"
#include "drell/channel.hpp"
#include "drell/security.hpp"
#include "pramo/controller_ops.hpp"
#include "redfish/client.hpp"
#include "serverlib/debug_log.hpp"
#include "vnic/readiness.hpp"

namespace Morva::UTIL {

using Morva::VNIC::TPM_ERROR;
using Morva::VNIC::TPM_INFO;
using Morva::VNIC::TPM_WARNING;
using Morva::VNIC::TPMLogger;

namespace {

std::mutex& rootMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& rootSlot() {
  static std::string root = morva::settings::kPciDevicesRoot;
  return root;
}

struct IdSets {
  std::vector<std::string> gen7;
  std::vector<std::string> above7;
  std::vector<std::string> older;
};

IdSets buildSets() {
  using namespace morva::settings;
  std::vector<std::string> common;
  for (const char* id : kPciVendorIds) common.emplace_back(id);
  for (const char* id : kPciDeviceIds) common.emplace_back(id);
  IdSets sets{common, common, common};
  sets.above7.emplace_back(kPciSubsystemAbove7);
  sets.gen7.emplace_back(kPciSubsystemGen7);
  for (const char* id : kPciSubsystemsOlder) sets.older.emplace_back(id);
  return sets;
}

ustl::string text(const std::string& value) {
  ustl::string out;
  out.assign(value.c_str(), static_cast<uint32_t>(value.size()));
  return out;
}

ustl::string formatted(const char* format, int value) {
  return ustl::string::Format(format, value);
}

// One sysfs id file ("0x1234\n") as four upper-case hex digits; empty when unreadable.
std::string readId(const std::string& path) {
  std::ifstream in(path);
  std::string value;
  if (!(in >> value) || value.size() != 6 || value.compare(0, 2, "0x") != 0) return {};
  std::string digits = value.substr(2);
  for (char& c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return digits;
}

// The device's ids in the platform's instance-id form.
std::string instanceId(const std::string& folder) {
  std::string vendor = readId(folder + "/vendor");
  std::string device = readId(folder + "/device");
  std::string subsystem = readId(folder + "/subsystem_device");
  std::string subsystemVendor = readId(folder + "/subsystem_vendor");
  if (vendor.empty() || device.empty()) return {};
  return "PCI\\VEN_" + vendor + "&DEV_" + device + "&SUBSYS_" + subsystem + subsystemVendor;
}

std::string idAfter(const std::string& instance, const char* marker, size_t skip) {
  auto at = instance.find(marker);
  if (at == std::string::npos) return {};
  at += std::char_traits<char>::length(marker) + skip;
  if (at + 4 > instance.size()) return {};
  return "0x" + instance.substr(at, 4);
}

int caught(const TPMLogger& logger, const std::exception* error) {
  if (error != nullptr) {
    ustl::string message("Generic Exception ");
    message += error->what();
    logger.LogMessage(TPM_ERROR, message);
  } else {
    logger.LogMessage(TPM_ERROR, "Unknown Exception");
  }
  return QXSRV_RC_Exception;
}

}  // namespace

void SetPciDevicesRoot(std::string root) {
  std::lock_guard<std::mutex> lock(rootMutex());
  rootSlot() = std::move(root);
}

std::string PciDevicesRoot() {
  std::lock_guard<std::mutex> lock(rootMutex());
  return rootSlot();
}

std::string toLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool findItem(const std::vector<std::string>& list, const std::string& item) {
  for (const auto& element : list) {
    if (element == item) return true;
  }
  return false;
}

MORVA_TYPE compareIDs(const std::string& vendor, const std::string& device,
                      const std::string& subsystem, const std::string& subsystemVendor,
                      const std::vector<std::string>& gen7, const std::vector<std::string>& above7,
                      const std::vector<std::string>& older) {
  std::string ids[] = {toLower(vendor), toLower(device), toLower(subsystem),
                       toLower(subsystemVendor)};
  auto all = [&](const std::vector<std::string>& set) {
    for (const auto& id : ids) {
      if (id.empty() || !findItem(set, id)) return false;
    }
    return true;
  };
  if (all(above7)) return kTypeAbove7;
  if (all(gen7)) return 7;
  if (all(older)) return kTypeOlderFamily;
  return kTypeUnknown;
}

MORVA_TYPE extractIDs(const std::string& instance, const std::vector<std::string>& gen7,
                      const std::vector<std::string>& above7,
                      const std::vector<std::string>& older) {
  return compareIDs(idAfter(instance, "VEN_", 0), idAfter(instance, "DEV_", 0),
                    idAfter(instance, "SUBSYS_", 0), idAfter(instance, "SUBSYS_", 4), gen7, above7,
                    older);
}

int DetectMORVAUsingPCID(TPMLogger logger, const ustl::string&, MORVA_TYPE& type) {
  type = kTypeUnknown;
  IdSets sets = buildSets();
  std::string root = PciDevicesRoot();
  DIR* list = ::opendir(root.c_str());
  if (list == nullptr) {
    logger.LogMessage(TPM_ERROR, "Error obtaining PCID device information.");
    return -1;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(list)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(list);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string instance = instanceId(root + "/" + name);
    if (instance.size() > 1000 || instance.find("PCI") == std::string::npos) continue;
    MORVA_TYPE found = extractIDs(instance, sets.gen7, sets.above7, sets.older);
    if (found == kTypeUnknown) continue;
    type = found;
    logger.LogMessage(TPM_INFO, text("PCI Device " + instance + ", Detected Morva type is " +
                                     std::to_string(found)));
    return 0;
  }
  return -1;
}

int DetectMORVAUsingPRAMO(const ustl::string& appId, MORVA_TYPE& type) {
  TPMLogger logger(appId, Morva::VNIC::UTIL, "DetectMORVAUsingPRAMO");
  try {
    logger.LogMessage(TPM_INFO, "Start");
    DrellInitialize(0);
    DrellDisableSecurity();
    int generation = 0;
    {
      DRELL::Channel channel(0);
      generation = Morva::GetGeneration(&channel);
    }
    DrellTerminate();
    if (generation == 0) {
      logger.LogMessage(TPM_ERROR, "GetGeneration failed - unable to get Morva type");
      return -1;
    }
    if (generation >= 1 && generation <= 7) type = generation;
    logger.LogMessage(TPM_INFO, "End");
    return 0;
  } catch (const std::exception& error) {
    return caught(logger, &error);
  } catch (...) {
    return caught(logger, nullptr);
  }
}

int DetectMORVAUsingVNIC(const ustl::string& appId, MORVA_TYPE& type) {
  TPMLogger logger(appId, Morva::VNIC::UTIL, "DetectMORVAUsingVNIC");
  try {
    logger.LogMessage(TPM_INFO, "Start");
    std::lock_guard<std::recursive_mutex> serviceLock(Morva::VNIC::ServiceLock());
    int ready = Morva::VNIC::ReadyToUse(false);
    if (ready != 0) {
      logger.LogMessage(TPM_ERROR, "ReadyToUse Failed, Enable VNIC");
      return ready;
    }
    redfish::Client client;
    int rc = client.SetServerName(Morva::VNIC::VNIC_SERVER);
    if (rc != 0) {
      if (_DebugPrintEnabled(qxsrv::kDebugError)) {
        _DebugPrint(L"UTIL::DetectMORVAUsingVNIC: SetServerName failed, %hs (%d)\n",
                    redfish::GetErrorMessage(rc), rc);
      }
      return rc;
    }
    redfish::Response response;
    rc = client.Transaction("GET", Morva::VNIC::REDFISH_V1_PATH, nullptr, nullptr, 0, response);
    if (rc != 0) {
      if (_DebugPrintEnabled(qxsrv::kDebugError)) {
        _DebugPrint(L"UTIL::DetectMORVAUsingVNIC : ERROR: Get %hs failed: %hs (%d)\n",
                    Morva::VNIC::REDFISH_V1_PATH, redfish::GetErrorMessage(rc), rc);
      }
      return rc;
    }
    if (!response.IsJSON()) {
      logger.LogMessage(TPM_ERROR, "Response is not JSON Format");
      return QXSRV_RC_InvalidDataFormat;
    }
    if (response.status != 200) {
      if (_DebugPrintEnabled(qxsrv::kDebugError)) {
        _DebugPrint(L"UTIL::DetectMORVAUsingVNIC: hostAppId:%hs ERROR: Response not OK, %d\n",
                    Morva::VNIC::TPMStringUtil::MaskString(appId, 4).c_str(), response.status);
      }
      return QXSRV_RC_HttpErrorStatus;
    }
    common::json::Document document;
    if (!response.GetJSON(document)) {
      logger.LogMessage(TPM_ERROR, "GetJSON failed, Invalid JSON");
      return QXSRV_RC_InvalidDataFormat;
    }
    common::json::View node = document.root();
    for (const char* key : {Morva::VNIC::OEM, Morva::VNIC::QVX, Morva::VNIC::MONIKER}) {
      node = node.member(key);
      if (!node.isObject()) {
        logger.LogMessage(TPM_ERROR,
                          text(std::string("\"") + key + "\" not found in the response."));
        return QXSRV_RC_InvalidData;
      }
    }
    std::optional<std::string_view> generation = node.member(Morva::VNIC::PRODGEN).string();
    if (!generation) {
      logger.LogMessage(TPM_ERROR, "\"PRODGEN\" not found in the response.");
      return QXSRV_RC_InvalidData;
    }
    size_t digit = generation->find_first_of("0123456789");
    if (digit == std::string_view::npos) {
      logger.LogMessage(TPM_ERROR, "\"Invalid PRODGEN\" in the response.");
      return QXSRV_RC_InvalidData;
    }
    long long number = 0;
    for (size_t i = digit;
         i < generation->size() && std::isdigit(static_cast<unsigned char>((*generation)[i]));
         ++i) {
      if (number < 1000000) number = number * 10 + ((*generation)[i] - '0');
    }
    if (number >= 1 && number <= 7) {
      type = static_cast<MORVA_TYPE>(number);
    } else if (number > 7) {
      type = kTypeAbove7;
    }
    logger.LogMessage(TPM_INFO, "End");
    return 0;
  } catch (const std::exception& error) {
    return caught(logger, &error);
  } catch (...) {
    return caught(logger, nullptr);
  }
}

int DetectMORVA(const ustl::string& appId, MORVA_TYPE& type, int& securityState) {
  TPMLogger logger(appId, Morva::VNIC::UTIL, "DetectMORVA");
  try {
    logger.LogMessage(TPM_INFO, "Start");
    if (appId.length() != 36) {
      logger.LogMessage(TPM_ERROR, "InvalidParameter");
      return QXSRV_RC_InvalidParameter;
    }
    type = kTypeUnknown;
    securityState = 0;
    int pci = DetectMORVAUsingPCID(logger, appId, type);
    if (pci != 0)
      logger.LogMessage(TPM_ERROR, formatted("DetectMORVAUsingPCID failed, error: %d", -1));
    if (type == kTypeUnknown) {
      logger.LogMessage(
          TPM_ERROR,
          formatted("Failed to identify Morva type using DetectMORVAUsingPCID, error: %d - "
                    "fallback to DetectMORVAUsingVNIC",
                    pci));
      int rc = DetectMORVAUsingVNIC(appId, type);
      if (rc != 0) {
        logger.LogMessage(TPM_ERROR, formatted("DetectMORVAUsingVNIC failed, error: %d", rc));
        return rc;
      }
    } else if (type == 5 || type == 6 || type == kTypeOlderFamily) {
      logger.LogMessage(
          TPM_WARNING,
          formatted("Detecting Morva generation using PRAMO call for Morva type %d", type));
      int rc = DetectMORVAUsingPRAMO(appId, type);
      if (rc != 0) {
        type = kTypeOlderFamily;
        logger.LogMessage(TPM_ERROR, formatted("DetectMORVAUsingPRAMO failed, error: %d", rc));
        return rc;
      }
      securityState = static_cast<int>(Morva::GetSecurityState(nullptr));
    }
    logger.LogMessage(TPM_INFO, "End");
    return 0;
  } catch (const std::exception& error) {
    return caught(logger, &error);
  } catch (...) {
    return caught(logger, nullptr);
  }
}

}  // namespace Morva::UTIL
