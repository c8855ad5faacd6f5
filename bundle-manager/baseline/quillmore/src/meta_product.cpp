/*
 * Reads product metadata XML into plain records and turns these into the JSON content and
 * component entries of the document. Reading comes first: parseMetaProducts collects raw text per
 * product, with nested callbacks following the element path. The build functions then trim that
 * text, convert it, drop blanks and fill in defaults. Content and component entries take their
 * product and version ids from the same two functions, so they agree on them. A last function
 * reads file names back out of a finished component entry.
 */
#include "meta_product.hpp"

#include <unordered_set>

#include "identifiers.hpp"
#include "text_util.hpp"
#include "xml_reader.hpp"

namespace quillmore {

namespace {

using Node = pugi::xml_node;

// A repeated single-valued element is read into the same record each time: its text replaces
// the earlier one, and only the attributes it carries override.
void readText(const Node& parent, std::string_view name, std::string& target) {
  // Without such a child the callback does not run, and target keeps what it had.
  forEachChild(parent, name, [&](const Node& node) { target = ownText(node); });
}

void readChildAttribute(const Node& parent, std::string_view child, std::string_view attribute,
                        std::string& target) {
  forEachChild(parent, child, [&](const Node& node) { readAttribute(node, attribute, target); });
}

// Expects the texts one level below the container, in elements named after it: "category" is
// searched for "category_xlate". Texts from repeated containers end up in one list.
std::vector<RawLocalized> readLocalizedGroup(const Node& parent, std::string_view container) {
  std::vector<RawLocalized> out;
  std::string xlate = std::string(container) + "_xlate";
  forEachChild(parent, container, [&](const Node& group) {
    forEachChild(group, xlate, [&](const Node& node) { out.push_back(readLocalized(node)); });
  });
  return out;
}

// Differs from readLocalizedGroup in where the text sits: the language is on the "_xlate" element,
// but the words are in its "_xlate_part" child.
std::vector<RawLocalized> readNotes(const Node& parent, std::string_view container) {
  std::vector<RawLocalized> out;
  std::string xlate = std::string(container) + "_xlate";
  std::string part = xlate + "_part";
  forEachChild(parent, container, [&](const Node& group) {
    forEachChild(group, xlate, [&](const Node& node) {
      RawLocalized entry;
      readAttribute(node, "lang", entry.lang);
      readText(node, part, entry.text);
      out.push_back(std::move(entry));
    });
  });
  return out;
}

// Values are stored as found; trimming and fallbacks happen later in fileRecord.
void readFiles(const Node& version, MetaProductVersion& out) {
  forEachChild(version, "files", [&](const Node& files) {
    forEachChild(files, "file", [&](const Node& node) {
      MetaFile file;
      readAttribute(node, "size", file.size);
      readAttribute(node, "md5sum", file.md5sum);
      readAttribute(node, "sha1sum", file.sha1sum);
      readAttribute(node, "version", file.version);
      readAttribute(node, "bytes", file.bytes);
      readAttribute(node, "date_modified", file.date_modified);
      readAttribute(node, "release", file.release);
      readText(node, "name", file.name);
      // These inner "file" elements are plain names belonging to the package file, not further
      // package files, so they go into its own list.
      forEachChild(node, "file_list", [&](const Node& list) {
        forEachChild(list, "file",
                     [&](const Node& entry) { file.fileList.push_back(ownText(entry)); });
      });
      out.files.push_back(std::move(file));
    });
  });
}

// Follows file_details, metadataResponse and bulletin down to the platforms and the vibs. Entries
// from all bulletins are pooled in two flat lists of the version, without a link back to their
// bulletin.
void readFileDetails(const Node& version, MetaProductVersion& out) {
  forEachChild(version, "file_details", [&](const Node& details) {
    forEachChild(details, "metadataResponse", [&](const Node& response) {
      forEachChild(response, "bulletin", [&](const Node& bulletin) {
        forEachChild(bulletin, "platforms", [&](const Node& platforms) {
          forEachChild(platforms, "softwarePlatform", [&](const Node& node) {
            MetaSoftwarePlatform platform;
            readAttribute(node, "version", platform.version);
            readAttribute(node, "productLineID", platform.productLineID);
            out.softwarePlatforms.push_back(std::move(platform));
          });
        });
        forEachChild(bulletin, "vibList", [&](const Node& list) {
          forEachChild(list, "vib", [&](const Node& node) {
            MetaVib vib;
            readText(node, "name", vib.name);
            readText(node, "version", vib.version);
            out.vibs.push_back(std::move(vib));
          });
        });
      });
    });
  });
}

// All install elements share one record: a later one overrides the single values it carries, while
// the translated reboot texts add up.
void readInstallation(const Node& version, MetaInstall& out) {
  forEachChild(version, "installation", [&](const Node& installation) {
    forEachChild(installation, "install", [&](const Node& install) {
      readText(install, "command", out.command);
      readText(install, "command_params", out.commandParams);
      readText(install, "per_device_install_time_seconds", out.perDeviceInstallTimeSeconds);
      readChildAttribute(install, "install_caps", "needuseracct", out.needUserAcct);
      readChildAttribute(install, "install_caps", "silent", out.silent);
      readChildAttribute(install, "reboot_required", "value", out.rebootRequired);
      // This element carries two separate things: a value attribute, later written as
      // RebootRequirement, and translated texts, later written as RebootDetails.
      forEachChild(install, "reboot_details", [&](const Node& details) {
        readAttribute(details, "value", out.rebootDetails);
        forEachChild(details, "reboot_details_xlate", [&](const Node& node) {
          out.rebootDetailsXlate.push_back(readLocalized(node));
        });
      });
    });
  });
}

// Numbers and flags stay text at this stage and are converted in toFirmwareImageMaps.
void readPayload(const Node& version, MetaPayload& out) {
  forEachChild(version, "payload", [&](const Node& payload) {
    readText(payload, "DeviceClass", out.deviceClass);
    readText(payload, "UpdatableBy", out.updatableBy);
    readText(payload, "Type", out.type);
    readText(payload, "PackageFormat", out.packageFormat);
    forEachChild(payload, "Devices", [&](const Node& devices) {
      forEachChild(devices, "Device", [&](const Node& node) {
        MetaDevice device;
        readText(node, "Target", device.target);
        readText(node, "DeviceName", device.deviceName);
        readText(node, "Version", device.version);
        // Despite the plural, one FirmwareImages element describes one image; a device with three
        // of them gets three images.
        forEachChild(node, "FirmwareImages", [&](const Node& imageNode) {
          MetaFirmwareImage image;
          readText(imageNode, "DelayAfterInstallSec", image.delayAfterInstallSec);
          readText(imageNode, "DirectFlashOk", image.directFlashOk);
          readText(imageNode, "FileName", image.fileName);
          readText(imageNode, "InstallDurationSec", image.installDurationSec);
          readText(imageNode, "Order", image.order);
          readText(imageNode, "ResetRequired", image.resetRequired);
          readText(imageNode, "Type", image.type);
          readText(imageNode, "UefiFlashable", image.uefiFlashable);
          device.firmwareImages.push_back(std::move(image));
        });
        out.devices.push_back(std::move(device));
      });
    });
  });
}

void readPrerequisites(const Node& version, MetaProductVersion& out) {
  forEachChild(version, "prerequisites", [&](const Node& prerequisites) {
    readChildAttribute(prerequisites, "required_diskspace", "size_kb", out.requiredDiskSpaceKB);
    forEachChild(prerequisites, "supported_devices", [&](const Node& devices) {
      // Each "and" group keeps its own inner vector, even an empty one; toSupportedDeviceMaps
      // flattens them later.
      forEachChild(devices, "supported_devices_and", [&](const Node& group) {
        std::vector<MetaSupportedDevice> entries;
        forEachChild(group, "supported_device", [&](const Node& node) {
          MetaSupportedDevice device;
          readAttribute(node, "type", device.type);
          // Names and values are kept in document order, repeats included; which value wins is
          // settled in toSupportedDeviceMaps.
          forEachChild(node, "supported_device_data", [&](const Node& datum) {
            std::string name;
            readAttribute(datum, "name", name);
            device.data.emplace_back(std::move(name), ownText(datum));
          });
          entries.push_back(std::move(device));
        });
        out.supportedDeviceGroups.push_back(std::move(entries));
      });
    });
    forEachChild(prerequisites, "supported_operating_systems", [&](const Node& group) {
      forEachChild(group, "supported_operating_system", [&](const Node& node) {
        out.supportedOperatingSystems.push_back(readSupportedOs(node));
      });
    });
  });
}

// May run several times on the same record, once per product_version element, so everything here
// must add to lists and override single values rather than start afresh.
void readProductVersion(const Node& node, MetaProductVersion& out) {
  readChildAttribute(node, "id", "product", out.idProduct);
  readChildAttribute(node, "id", "version", out.idVersion);
  readText(node, "filename", out.filename);
  // Adds to the target instead of assigning, so that texts read from an earlier product_version
  // are not lost.
  auto append = [](std::vector<RawLocalized>& target, std::vector<RawLocalized> more) {
    for (auto& entry : more) target.push_back(std::move(entry));
  };
  append(out.category, readLocalizedGroup(node, "category"));
  append(out.name, readLocalizedGroup(node, "name"));
  append(out.description, readLocalizedGroup(node, "description"));
  append(out.manufacturerName, readLocalizedGroup(node, "manufacturer_name"));
  append(out.documentationNotes, readNotes(node, "documentation_notes"));
  append(out.installationNotes, readNotes(node, "installation_notes"));
  forEachChild(node, "divisions", [&](const Node& divisions) {
    forEachChild(divisions, "division", [&](const Node& division) {
      // One inner vector per division, so the translations of one division stay together.
      std::vector<RawLocalized> texts;
      forEachChild(division, "division_xlate",
                   [&](const Node& xlate) { texts.push_back(readLocalized(xlate)); });
      out.divisions.push_back(std::move(texts));
    });
  });
  readChildAttribute(node, "upgrade_requirement", "value", out.upgradeRequirement);
  forEachChild(node, "version", [&](const Node& version) {
    readAttribute(version, "revision", out.versionRevision);
    readAttribute(version, "value", out.versionValue);
    readAttribute(version, "type_of_change", out.versionTypeOfChange);
  });
  readFiles(node, out);
  readFileDetails(node, out);
  readInstallation(node, out.install);
  readPayload(node, out.payload);
  forEachChild(node, "products", [&](const Node& products) {
    forEachChild(products, "product", [&](const Node& product) {
      // A product without a rom attribute still adds an entry, an empty one.
      std::string rom;
      readAttribute(product, "rom", rom);
      out.productRoms.push_back(std::move(rom));
    });
  });
  // Reads three things per key with different uses: the guid feeds the target GUIDs and the choice
  // of software or firmware, while name and path go into the package's SWKeys.
  forEachChild(node, "sw_keys", [&](const Node& keys) {
    forEachChild(keys, "sw_keys_and", [&](const Node& group) {
      std::vector<MetaSwKey> entries;
      forEachChild(group, "sw_key", [&](const Node& keyNode) {
        MetaSwKey key;
        readAttribute(keyNode, "guid", key.guid);
        readAttribute(keyNode, "name", key.name);
        readText(keyNode, "sw_key_expectedpath", key.expectedPath);
        entries.push_back(std::move(key));
      });
      out.swKeyGroups.push_back(std::move(entries));
    });
  });
  readPrerequisites(node, out);
}

JsonValue localized(const std::vector<RawLocalized>& texts) { return toLocalizedValueMaps(texts); }

// Some member names differ from the XML only in case, such as DirectFlashOK for DirectFlashOk and
// UEFIFlashable for UefiFlashable. JSON keys are case sensitive, so the two spellings must not be
// mixed up.
JsonValue toFirmwareImageMaps(const std::vector<MetaFirmwareImage>& images) {
  JsonValue out = JsonValue::array();
  for (const auto& image : images) {
    JsonValue record = JsonValue::object();
    record.set("DelayAfterInstallSec", JsonValue::integer(toInt(image.delayAfterInstallSec)));
    record.set("DirectFlashOK", JsonValue::boolean(toBool(image.directFlashOk)));
    record.set("FileName", trim(image.fileName));
    record.set("InstallDurationSec", JsonValue::integer(toInt(image.installDurationSec)));
    record.set("Order", JsonValue::integer(toInt(image.order)));
    record.set("ResetRequired", JsonValue::boolean(toBool(image.resetRequired)));
    record.set("Type", trim(image.type));
    record.set("UEFIFlashable", JsonValue::boolean(toBool(image.uefiFlashable)));
    out.push(std::move(record));
  }
  return out;
}

// Keeps one record per device in document order, with its images nested inside. A device without
// images gets an empty array, not a missing member.
JsonValue toPayloadDeviceMaps(const std::vector<MetaDevice>& devices) {
  JsonValue out = JsonValue::array();
  for (const auto& device : devices) {
    JsonValue record = JsonValue::object();
    record.set("DeviceName", trim(device.deviceName));
    record.set("FirmwareImages", toFirmwareImageMaps(device.firmwareImages));
    record.set("Target", trim(device.target));
    record.set("Version", trim(device.version));
    out.push(std::move(record));
  }
  return out;
}

JsonValue toSoftwarePlatformMaps(const std::vector<MetaSoftwarePlatform>& platforms) {
  JsonValue out = JsonValue::array();
  for (const auto& platform : platforms) {
    std::string line = trim(platform.productLineID), version = trim(platform.version);
    // Only entries with both values blank are dropped; a platform with just a version is kept with
    // an empty ProductLineID.
    if (line.empty() && version.empty()) continue;
    JsonValue record = JsonValue::object();
    record.set("ProductLineID", std::move(line));
    record.set("Version", std::move(version));
    out.push(std::move(record));
  }
  return out;
}

JsonValue toVibListMaps(const std::vector<MetaVib>& vibs) {
  JsonValue out = JsonValue::array();
  for (const auto& vib : vibs) {
    std::string name = trim(vib.name), version = trim(vib.version);
    // Same rule as for platforms: a vib is skipped only if name and version are both blank.
    if (name.empty() && version.empty()) continue;
    JsonValue record = JsonValue::object();
    record.set("Name", std::move(name));
    record.set("Version", std::move(version));
    out.push(std::move(record));
  }
  return out;
}

// Mixes data of the file with data of its version. TargetGUIDs, Revision, TypeOfChange, platforms
// and vibs are the same in all file records of one version; Bytes and Size are written as strings,
// not numbers.
JsonValue fileRecord(const MetaFile& file, const MetaProductVersion& version,
                     const std::vector<std::string>& guids, const JsonValue& platforms,
                     const JsonValue& vibs) {
  JsonValue record = JsonValue::object();
  record.set("Bytes", trim(file.bytes));
  record.set("DateModified", trim(file.date_modified));
  record.set("FileList", JsonValue::stringList(toInterfaceSlice(file.fileList)));
  record.set("MD5Sum", trim(file.md5sum));
  // The file's own name comes first and the version's filename is the fallback. The Version member
  // below follows the same pattern.
  record.set("Name", firstNonEmpty({file.name, version.filename}));
  record.set("Release", trim(file.release));
  record.set("Revision", trim(version.versionRevision));
  record.set("SHA1Sum", trim(file.sha1sum));
  record.set("SHA256Sum", "");
  record.set("Size", trim(file.size));
  record.set("TargetGUIDs", JsonValue::stringList(guids));
  record.set("TypeOfChange", trim(version.versionTypeOfChange));
  record.set("Version", firstNonEmpty({file.version, version.versionValue}));
  // Platforms and vibs are left out altogether when empty, unlike FileList and TargetGUIDs, which
  // are written as empty arrays.
  if (platforms.size() > 0) record.set("SoftwarePlatforms", platforms);
  if (vibs.size() > 0) record.set("VibList", vibs);
  return record;
}

JsonValue toFileMaps(const std::vector<std::string>& guids, const MetaProductVersion& version) {
  // Built once, since they belong to the version, and then copied into each file record.
  JsonValue platforms = toSoftwarePlatformMaps(version.softwarePlatforms);
  JsonValue vibs = toVibListMaps(version.vibs);
  JsonValue out = JsonValue::array();
  // The blank MetaFile lets the fallbacks in fileRecord supply the version's filename and version
  // value, so Files has at least one record.
  if (version.files.empty()) {
    // A product without file elements still describes its one package file.
    out.push(fileRecord(MetaFile{}, version, guids, platforms, vibs));
    return out;
  }
  for (const auto& file : version.files)
    out.push(fileRecord(file, version, guids, platforms, vibs));
  return out;
}

// Three reboot members are easy to confuse: RebootDetails holds the translated texts,
// RebootRequired the value of reboot_required, and RebootRequirement the value attribute of
// reboot_details.
JsonValue toInstallationMap(const MetaInstall& install) {
  JsonValue caps = JsonValue::object();
  caps.set("NeedUserAction", trim(install.needUserAcct));
  caps.set("Silent", trim(install.silent));
  JsonValue record = JsonValue::object();
  record.set("Command", trim(install.command));
  record.set("CommandParams", trim(install.commandParams));
  record.set("InstallCaps", std::move(caps));
  record.set("PerDeviceInstallTimeSeconds",
             JsonValue::integer(toInt(install.perDeviceInstallTimeSeconds)));
  record.set("RebootDetails", localized(install.rebootDetailsXlate));
  record.set("RebootRequired", trim(install.rebootRequired));
  record.set("RebootRequirement", trim(install.rebootDetails));
  return record;
}

// Flattens the groups into one list. The guid is not written here, so a key that has nothing else
// is skipped, yet collectSWKeyGUIDs still picks up its guid.
JsonValue toSWKeyMaps(const std::vector<std::vector<MetaSwKey>>& groups) {
  JsonValue out = JsonValue::array();
  for (const auto& group : groups) {
    for (const auto& key : group) {
      std::string name = trim(key.name), path = trim(key.expectedPath);
      if (name.empty() && path.empty()) continue;
      JsonValue record = JsonValue::object();
      record.set("Name", std::move(name));
      record.set("SWKeyExpectedPath", std::move(path));
      out.push(std::move(record));
    }
  }
  return out;
}

// Flattens the groups into one list with one record per device. The shape of a record depends on
// the device type: PCI devices get four id members and a GUID built from them, others a single Id.
JsonValue toSupportedDeviceMaps(const std::vector<std::vector<MetaSupportedDevice>>& groups) {
  JsonValue out = JsonValue::array();
  for (const auto& group : groups) {
    for (const auto& device : group) {
      std::vector<std::pair<std::string, std::string>> data;
      for (const auto& [rawName, rawValue] : device.data) {
        // Normalising first makes names that differ only in case or outer blanks count as the same
        // datum.
        std::string name = normalizeName(rawName);
        if (name.empty()) continue;
        std::string value = trim(rawValue);
        bool replaced = false;
        // The last value given for a name wins. With "ven" given as 1 and later as 2, data keeps a
        // single entry holding 2.
        for (auto& entry : data) {
          if (entry.first == name) {
            entry.second = value;
            replaced = true;
          }
        }
        if (!replaced) data.emplace_back(std::move(name), std::move(value));
      }
      // Gives the empty text for a name the device does not have, so the members below are written
      // in any case.
      auto datum = [&](std::string_view name) -> std::string {
        for (const auto& entry : data) {
          if (entry.first == name) return entry.second;
        }
        return {};
      };
      std::string type = trim(device.type);
      JsonValue record = JsonValue::object();
      // The type is lowered only for this test; the Type member keeps the spelling of the XML.
      if (toLower(type) == "pci") {
        record.set("Dev", datum("dev"));
        record.set("SubDev", datum("subdev"));
        record.set("SubVen", datum("subven"));
        record.set("Ven", datum("ven"));
        // The order here is vendor, device, subvendor, subdevice, unlike the members above. All
        // four are strings, so the compiler would not notice a swap.
        record.set("TargetGUID", buildPCITargetGUID(datum("ven"), datum("dev"), datum("subven"),
                                                    datum("subdev")));
      } else {
        record.set("Id", datum("id"));
        record.set("TargetGUID", "");
      }
      // Set last because moving type leaves it unusable for the test above.
      record.set("Type", std::move(type));
      out.push(std::move(record));
    }
  }
  return out;
}

JsonValue toPrerequisitesMap(const MetaProductVersion& version) {
  JsonValue disk = JsonValue::object();
  std::string size = trim(version.requiredDiskSpaceKB);
  // A blank size becomes the text "0", so the member is a string in both cases.
  disk.set("SizeKB", size.empty() ? "0" : size);
  JsonValue record = JsonValue::object();
  record.set("RequiredDiskSpace", std::move(disk));
  record.set("SupportedDevices", toSupportedDeviceMaps(version.supportedDeviceGroups));
  record.set("SupportedOperatingSystems",
             toSupportedOperatingSystems(version.supportedOperatingSystems));
  // Written as false whatever the product says about devices or systems.
  record.set("SupportedPlatforms", JsonValue::boolean(false));
  return record;
}

// Keeps the first form of each text by normalised comparison; blank ones dropped.
void appendDistinct(std::vector<std::string>& out, std::unordered_set<std::string>& seen,
                    const std::string& raw) {
  std::string value = trim(raw);
  if (value.empty()) return;
  // insert reports true only for a form not seen before. Given "AB" and then " ab ", only "AB" is
  // kept. out and seen must be passed as a pair across calls, or repeats get through.
  if (seen.insert(normalizeName(value)).second) out.push_back(std::move(value));
}

}  // namespace

// Fails only when the document cannot be loaded. Well-formed XML without meta or product elements
// gives an empty list, not an error.
common::Result<std::vector<MetaProduct>> parseMetaProducts(const std::string& path) {
  auto document = loadStrictXml(path, /*allowEmpty=*/false);
  if (!document) return document.error();
  std::vector<MetaProduct> products;
  pugi::xml_node root = firstElement(**document);
  forEachChild(root, "meta", [&](const Node& meta) {
    forEachChild(meta, "product", [&](const Node& node) {
      MetaProduct product;
      readAttribute(node, "id", product.id);
      // All product_version elements of a product are read into the one version record, so a
      // product yields one version however many it lists.
      forEachChild(node, "product_version",
                   [&](const Node& version) { readProductVersion(version, product.version); });
      products.push_back(std::move(product));
    });
  });
  return products;
}

// The id inside the version takes precedence; the product element's own attribute is the fallback.
std::string metaProductID(const MetaProduct& product) {
  return firstNonEmpty({product.version.idProduct, product.id});
}

// Without a version id one is derived from the product: product "P1" gets "P1-version". If the
// product has no id either, the result is empty rather than a bare "-version".
std::string metaVersionID(const MetaProduct& product) {
  std::string version = trim(product.version.idVersion);
  if (!version.empty()) return version;
  std::string productId = metaProductID(product);
  return productId.empty() ? "" : productId + "-version";
}

// The version's filename comes first, then the first file whose name is not blank. If none has a
// name, the result is empty.
std::string extractMetaProductFileName(const MetaProduct& product) {
  std::string name = trim(product.version.filename);
  if (!name.empty()) return name;
  for (const auto& file : product.version.files) {
    if (std::string fileName = trim(file.name); !fileName.empty()) return fileName;
  }
  return {};
}

// Tries the same sources in the same order as extractMetaProductFileName, so its first name, if
// there is one, is the name that function returns. Repeats are dropped.
std::vector<std::string> extractMetaProductFileNames(const MetaProduct& product) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  appendDistinct(names, seen, product.version.filename);
  for (const auto& file : product.version.files) appendDistinct(names, seen, file.name);
  return names;
}

namespace {
JsonValue contentEntry(std::string name, const MetaProduct& product) {
  JsonValue entry = JsonValue::object();
  entry.set("Name", std::move(name));
  entry.set("ProductId", metaProductID(product));
  entry.set("VersionId", metaVersionID(product));
  return entry;
}
}  // namespace

JsonValue buildContentEntryFromMetaProduct(const MetaProduct& product) {
  return contentEntry(extractMetaProductFileName(product), product);
}

// Makes one entry per distinct file name, all with the same ids.
std::vector<JsonValue> buildContentEntriesFromMetaProduct(const MetaProduct& product) {
  std::vector<JsonValue> entries;
  for (auto& name : extractMetaProductFileNames(product))
    entries.push_back(contentEntry(std::move(name), product));
  // A product without any file name still gets one entry, with a blank name, so the result is not
  // empty.
  if (entries.empty()) entries.push_back(contentEntry("", product));
  return entries;
}

// Takes the targets of the payload's devices. Blank and repeated ones are dropped, and the first
// spelling of each is kept.
std::vector<std::string> collectTargetGUIDs(const MetaProduct& product) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& device : product.version.payload.devices)
    appendDistinct(out, seen, device.target);
  return out;
}

std::vector<std::string> collectSWKeyGUIDs(const MetaProduct& product) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& group : product.version.swKeyGroups) {
    for (const auto& key : group) appendDistinct(out, seen, key.guid);
  }
  return out;
}

// Targets come first and keep their order; key GUIDs that differ from a target only in case or
// outer blanks are dropped. Targets A, B with keys b, C give A, B, C.
std::vector<std::string> mergeTargetGUIDs(const std::vector<std::string>& targets,
                                          const std::vector<std::string>& swKeys) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& guid : targets) appendDistinct(out, seen, guid);
  for (const auto& guid : swKeys) appendDistinct(out, seen, guid);
  return out;
}

// Puts together the component entry with a single version record. The parts are built bottom up,
// because each is moved into its parent and cannot be changed through its old name afterwards.
JsonValue buildComponentEntryFromMetaProduct(const MetaProduct& product) {
  const MetaProductVersion& version = product.version;
  // Kept apart from the merged list because it is needed twice: as part of the target GUIDs, and
  // below to decide whether this is software.
  std::vector<std::string> swKeyGUIDs = collectSWKeyGUIDs(product);
  std::vector<std::string> guids = mergeTargetGUIDs(collectTargetGUIDs(product), swKeyGUIDs);

  // Documentation falls back to the installation notes when there are no documentation notes.
  // InstallationDependency and RevisionHistory start as empty objects, so the members exist even
  // though nothing is filled in here.
  JsonValue package = JsonValue::object();
  package.set("Category", localized(version.category));
  package.set("Description", localized(version.description));
  package.set("Divisions", toDivisionMaps(version.divisions));
  package.set("Documentation",
              localized(version.documentationNotes.empty() ? version.installationNotes
                                                           : version.documentationNotes));
  package.set("Files", toFileMaps(guids, version));
  package.set("Installation", toInstallationMap(version.install));
  package.set("InstallationDependency", JsonValue::object());
  package.set("InstallationNotes", localized(version.installationNotes));
  package.set("ManufacturerName", localized(version.manufacturerName));
  package.set("Name", localized(version.name));
  package.set("Prerequisites", toPrerequisitesMap(version));
  std::string releaseDate;
  // Uses the first file with a non-blank release. If there is none, releaseDate ends up empty and
  // is written that way.
  for (const auto& file : version.files) {
    releaseDate = trim(file.release);
    if (!releaseDate.empty()) break;
  }
  package.set("ReleaseDate", std::move(releaseDate));
  package.set("RevisionHistory", JsonValue::object());
  package.set("SWKeys", toSWKeyMaps(version.swKeyGroups));
  package.set("SchemaVersion", "2.0.0.0");
  package.set("SupportedProducts", toSupportedProducts(version.productRoms));
  // A product that states no upgrade requirement is written as "Recommended".
  std::string upgrade = trim(version.upgradeRequirement);
  package.set("UpgradeRequirements", upgrade.empty() ? "Recommended" : upgrade);

  // The device list is wrapped in an object with a single Device member; readers have to go
  // through Devices and then Device.
  JsonValue devices = JsonValue::object();
  devices.set("Device", toPayloadDeviceMaps(version.payload.devices));

  JsonValue record = JsonValue::object();
  // One non-blank key GUID is enough to take this branch. The payload's class, type and updater
  // are then ignored, and no PackageFormat is written.
  if (!swKeyGUIDs.empty()) {
    // Software identified by its keys is updated by the host agent, whatever the payload says.
    record.set("DeviceClass", kSoftwareKeyDeviceClass);
    record.set("Type", "Software");
    record.set("UpdatableBy", JsonValue::stringList({"RuntimeAgent"}));
  } else {
    // Here the payload decides, with "Firmware" and "FWPKG-v2" standing in for a blank type and
    // format.
    std::string type = trim(version.payload.type);
    std::string format = trim(version.payload.packageFormat);
    record.set("DeviceClass", trim(version.payload.deviceClass));
    record.set("Type", type.empty() ? "Firmware" : type);
    record.set("UpdatableBy", JsonValue::stringList(toUpdatableBy(version.payload.updatableBy)));
    record.set("PackageFormat", format.empty() ? "FWPKG-v2" : format);
  }
  record.set("Devices", std::move(devices));
  record.set("Package", std::move(package));
  record.set("VersionId", metaVersionID(product));

  JsonValue component = JsonValue::object();
  component.set("ProductId", metaProductID(product));
  // Versions is an array although this function puts exactly one record in it;
  // extractComponentFileNames loops over it for that reason.
  component.set("Versions", JsonValue::array({std::move(record)}));
  return component;
}

// Works on the JSON form, following Versions, Package, Files and Name. A part that is missing or
// of the wrong kind is skipped without an error. Names come back as stored, so repeated and empty
// ones are included.
std::vector<std::string> extractComponentFileNames(const JsonValue& component) {
  std::vector<std::string> names;
  const JsonValue* versions = component.find("Versions");
  if (versions == nullptr || !versions->isArray()) return names;
  for (const auto& version : versions->items()) {
    // An item that is not an object gives null here, so it needs no check of its own.
    const JsonValue* package = version.find("Package");
    if (package == nullptr || !package->isObject()) continue;
    const JsonValue* files = package->find("Files");
    if (files == nullptr || !files->isArray()) continue;
    for (const auto& file : files->items()) {
      const JsonValue* name = file.find("Name");
      if (name != nullptr && name->isString()) names.push_back(name->text());
    }
  }
  return names;
}

}  // namespace quillmore
