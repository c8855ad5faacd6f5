/*
 * Derives the GUID texts that tie a prerequisite to a product and a device: an MD5 of a key for
 * software kinds, fixed table values for controllers and storage, and a prefix plus PCI ids for
 * cards. buildRequirementGUIDs and buildDeviceGUID both branch on the normalized product type, so
 * a new kind usually has to be considered in both.
 */
#include "identifiers.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>

#include "common/bundle_identifiers.hpp"
#include "common/text.hpp"
#include "master_dependency.hpp"
#include "text_util.hpp"

namespace quillmore {

namespace {

constexpr std::string_view kPciPrefix = "a6b1a447-382a-5a4f-";
// Expects a kind that is already normalized, since the comparison is exact.
bool isSoftwareKind(std::string_view kind) {
  return kind == "driver:vmware:zip" || kind == "software:vmware:zip" || kind == "driver:driver" ||
         kind == "software:rpm";
}

}  // namespace

std::string buildDeterministicGUID(std::string_view key) {
  std::string normalized = toLower(trim(key));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(normalized.data(), normalized.size(), digest, &length, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (unsigned int i = 0; i < 16; ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, so 32 digits and 4 hyphens fill the 36 reserved
    // characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string buildPCITargetGUID(std::string_view ven, std::string_view dev, std::string_view subven,
                               std::string_view subdev) {
  std::string v = toLower(trim(ven)), d = toLower(trim(dev)), sv = toLower(trim(subven)),
              sd = toLower(trim(subdev));
  if (v.empty() || d.empty() || sv.empty() || sd.empty()) return {};
  // Parts "ABCD", "1234", "0001" and "0002" give "a6b1a447-382a-5a4f-abcd-123400010002".
  return std::string(kPciPrefix) + v + "-" + d + sv + sd;
}

std::string buildPCIGUIDFromValue(std::string_view value) {
  std::string digits;
  for (char c : toLower(trim(value))) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) digits.push_back(c);
  }
  // Separators are gone by now, so "ABCD:1234:0001:0002" has exactly the 16 digits needed, cut
  // into four groups of four. Digits after the sixteenth are ignored.
  if (digits.size() < 16) return {};
  return buildPCITargetGUID(digits.substr(0, 4), digits.substr(4, 4), digits.substr(8, 4),
                            digits.substr(12, 4));
}

std::vector<std::string> buildRequirementGUIDs(std::string_view componentType,
                                               const MasterDependencyPrerequisite& prerequisite) {
  std::string productKind = normalizeName(prerequisite.ProductType);
  std::string id = trim(prerequisite.ProductID);
  std::string componentKind = normalizeName(componentType);
  // One empty text rather than an empty list, so a caller looping over the result still produces
  // an item.
  if (productKind.empty()) return {""};
  if (isSoftwareKind(productKind)) {
    // One leading backtick is dropped before hashing, so "`abc" and "abc" give the same GUID.
    if (!id.empty() && id.front() == '`') id.erase(0, 1);
    return {buildDeterministicGUID(productKind + ":" + id)};
  }
  if (productKind == "firmware:morva") {
    std::string upper = common::text::asciiUpper(id);
    if (const auto* generation = common::bundle_ids::findControllerGeneration(upper)) {
      // A controller generation can hold several GUIDs, and each becomes an element of its own.
      return {generation->guids.begin(), generation->guids.end()};
    }
    return {""};
  }
  if (productKind == "firmware:sd:ie" && normalizeName(id) == "ie-kyr10") {
    return {std::string(common::bundle_ids::kStorageIeRequirementGUID)};
  }
  bool pciKind = (productKind == "firmware" && common::bundle_ids::isStorageKind(componentKind)) ||
                 (productKind == "firmware:nic" && componentKind == "firmware:nic");
  if (pciKind && !prerequisite.RequiredPCIGUIDs.empty())
    return {prerequisite.RequiredPCIGUIDs.front()};
  return {""};
}

// Needs no product id, only the two kinds; an empty text means that no rule applies.
std::string buildDeviceGUID(std::string_view productType, std::string_view componentType) {
  std::string productKind = normalizeName(productType);
  std::string componentKind = normalizeName(componentType);
  if (isSoftwareKind(productKind)) return std::string(kSoftwareDeviceGUID);
  if (productKind == "firmware:morva") return std::string(kControllerDeviceGUID);
  if (productKind == "firmware:sd:ie") return std::string(kStorageIeDeviceGUID);
  if ((productKind == "firmware" && common::bundle_ids::isFlashStorageKind(componentKind)) ||
      (productKind == "firmware:nic" && componentKind == "firmware:nic")) {
    return std::string(kDeviceFirmwareGUID);
  }
  return {};
}

}  // namespace quillmore
