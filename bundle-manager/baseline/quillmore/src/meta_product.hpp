// One product of a product catalogue (meta.xml or prerequisite_meta.xml) as read from the file,
// and the conversions that turn it into content entries and component records.
#pragma once

#include <string>
#include <vector>

#include "catalog_records.hpp"
#include "common/error.hpp"
#include "json_value.hpp"

namespace quillmore {

// Values such as size and release stay as text, so nothing here has been checked to be a number.
// An element that was absent and one that was empty both end up as an empty string.
struct MetaFile {
  std::string size, md5sum, sha1sum, version, bytes, date_modified, release;
  std::string name;
  std::vector<std::string> fileList;
};

struct MetaSoftwarePlatform {
  std::string version, productLineID;
};

struct MetaVib {
  std::string name, version;
};

struct MetaInstall {
  std::string command, commandParams, perDeviceInstallTimeSeconds;
  std::string needUserAcct, silent;
  std::string rebootRequired;
  std::string rebootDetails;
  std::vector<RawLocalized> rebootDetailsXlate;
};

struct MetaFirmwareImage {
  std::string delayAfterInstallSec, directFlashOk, fileName, installDurationSec, order,
      resetRequired, type, uefiFlashable;
};

struct MetaDevice {
  std::string target, deviceName, version;
  std::vector<MetaFirmwareImage> firmwareImages;
};

struct MetaPayload {
  std::string deviceClass, updatableBy, type, packageFormat;
  std::vector<MetaDevice> devices;
};

struct MetaSwKey {
  std::string guid, name, expectedPath;
};

// The pairs sit in a vector rather than a map, so repeated names and their order can be kept; a
// lookup by name has to scan and decide what a duplicate means.
struct MetaSupportedDevice {
  std::string type;
  std::vector<std::pair<std::string, std::string>> data;  // raw name attribute, raw text
};

// The install and payload parts are held by value, so they exist even for a product that supplies
// neither. Code that needs to know whether one was given must look at its fields, which are then
// empty.
struct MetaProductVersion {
  std::string idProduct, idVersion;
  std::string filename;
  std::vector<RawLocalized> category, name, description, manufacturerName, documentationNotes,
      installationNotes;
  // The outer level separates divisions and the inner one holds the localized texts of a single
  // division. Flattening it would lose which texts belong together.
  std::vector<std::vector<RawLocalized>> divisions;
  std::string upgradeRequirement;
  std::string versionRevision, versionValue, versionTypeOfChange;
  std::vector<MetaFile> files;
  std::vector<MetaSoftwarePlatform> softwarePlatforms;
  std::vector<MetaVib> vibs;
  MetaInstall install;
  MetaPayload payload;
  std::vector<std::string> productRoms;
  // Group boundaries exist only at this level: collectSWKeyGUIDs returns one flat list, so code
  // that cares about groups must read this field.
  std::vector<std::vector<MetaSwKey>> swKeyGroups;
  std::string requiredDiskSpaceKB;
  std::vector<std::vector<MetaSupportedDevice>> supportedDeviceGroups;
  std::vector<RawSupportedOs> supportedOperatingSystems;
};

// Holds exactly one version, so metaProductID and metaVersionID each need only the product to give
// a single answer.
struct MetaProduct {
  std::string id;
  MetaProductVersion version;
};

// Products in document order: meta elements in order, products in order within each.
common::Result<std::vector<MetaProduct>> parseMetaProducts(const std::string& path);

std::string metaProductID(const MetaProduct& product);
std::string metaVersionID(const MetaProduct& product);
std::string extractMetaProductFileName(const MetaProduct& product);
std::vector<std::string> extractMetaProductFileNames(const MetaProduct& product);
JsonValue buildContentEntryFromMetaProduct(const MetaProduct& product);
std::vector<JsonValue> buildContentEntriesFromMetaProduct(const MetaProduct& product);
JsonValue buildComponentEntryFromMetaProduct(const MetaProduct& product);
// `Name` texts of the package files of a component already in the document, as stored.
std::vector<std::string> extractComponentFileNames(const JsonValue& component);

std::vector<std::string> collectTargetGUIDs(const MetaProduct& product);
std::vector<std::string> collectSWKeyGUIDs(const MetaProduct& product);
// Both inputs are read-only and the merged list is a new vector, so the results of
// collectTargetGUIDs and collectSWKeyGUIDs can still be used separately afterwards.
std::vector<std::string> mergeTargetGUIDs(const std::vector<std::string>& targets,
                                          const std::vector<std::string>& swKeys);

// Compare this through std::string, since == between two char pointers compares addresses. The
// text is lower case without braces, so an exact comparison misses the same GUID written in upper
// case or in braces.
inline constexpr const char* kSoftwareKeyDeviceClass = "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b";

}  // namespace quillmore
