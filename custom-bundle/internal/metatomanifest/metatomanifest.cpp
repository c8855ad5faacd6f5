/*
 * Converts the product versions of a meta.xml file into one manifest.json, where each becomes an
 * element of an array stored under the root element's name. Convert parses the XML and lets
 * several threads draw products from a shared counter; each product gets its own ProductBuilder
 * and JSON document. A builder first writes top-level defaults, then fills the package object and,
 * for a product with a payload, sets the top-level keys again from that payload. Finished
 * documents land in slots numbered like the products, so the output keeps the XML order, and
 * writeManifest runs only after the threads are joined.
 */
#include "internal/metatomanifest/metatomanifest.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"
#include "internal/metatomanifest/xml_paths.hpp"

namespace pendrall::metatomanifest {

namespace {

using Node = pugi::xml_node;
using Value = rapidjson::Value;

// Device class written for products judged to be software, and for a payload without a DeviceClass
// element whose sw_key entries carry a guid.
constexpr const char* kSoftwareDeviceClass = "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b";

// Builds one product's JSON in its own document, so products convert on separate threads.
class ProductBuilder {
 public:
  // Only a reference is kept, so the options must outlive the builder. Convert meets this by
  // creating builders inside its worker loop and joining the threads before it returns.
  explicit ProductBuilder(const ConvertOptions& options) : options_(options) {}

  // Moves the document out, so this must be the last call on a builder, made after processProduct.
  common::json::Document take() { return std::move(document_); }

  void processProduct(const Node& product);

 private:
  // This rapidjson constructor copies the bytes into memory of the document's allocator, which
  // lets callers pass temporaries such as the result of attributeValue. Without the allocator the
  // value would merely point at a string about to be destroyed.
  Value text(const std::string& value) { return Value(value.c_str(), value.size(), alloc()); }
  Value object() { return Value(rapidjson::kObjectType); }
  Value array() { return Value(rapidjson::kArrayType); }
  Value boolean(bool value) { return Value(value); }
  void set(Value& target, std::string_view key, Value value) {
    document_.set(target, key, std::move(value));
  }
  // PushBack takes over the value instead of copying it. The value must come from the same
  // builder, because its memory belongs to that builder's document.
  void push(Value& target, Value value) { target.PushBack(value, alloc()); }
  // The rapidjson pool allocator does no locking, so a builder must stay on one thread.
  rapidjson::Document::AllocatorType& alloc() { return document_.allocator(); }

  // Keeps order, duplicates and empty strings; populateTargetGUIDs and populateUpdatableBy drop
  // empty entries before they get here.
  Value stringList(const std::vector<std::string>& values) {
    Value out = array();
    for (const std::string& value : values) push(out, text(value));
    return out;
  }
  // null for an empty list.
  Value stringListOrNull(const std::vector<std::string>& values) {
    return values.empty() ? Value() : stringList(values);
  }

  // {lang, x_late} per translation; a text seen before is dropped whatever its language.
  Value translations(const std::vector<std::pair<std::string, std::string>>& entries);
  Value translationsOf(const Node& parent, std::string_view xlate);
  Value notes(const Node& product, std::string_view container);

  // A product with hasPayload set also has isKyr10 set, because checkIsKyr10 answers true at once
  // for a payload.
  void populateAll(const Node& product, Value& package, bool hasPayload, bool isKyr10);
  void populateSupportedProducts(const Node& product, Value& package);
  void populateID(const Node& product, Value& package);
  void populateCategory(const Node& product, Value& package);
  void populateDivisions(const Node& product, Value& package);
  void populateStringElements(const Node& product, Value& package);
  void populateReleaseDate(const Node& product, Value& package);
  void populateSwKeys(const Node& product, Value& package);
  void populatePrerequisites(const Node& product, Value& package);
  void populateInstallation(const Node& product, Value& package);
  void populateFiles(const Node& product, Value& package, bool hasPayload, bool isKyr10);
  void populateDocumentation(const Node& product, Value& package);
  void populateInstallationNotes(const Node& product, Value& package);
  void populateUpgradeRequirements(const Node& product, Value& package);
  // The methods from here to populateDevices write to the top level of the document, not to
  // package, and run only for a product with a payload.
  void populateType(const Node& product);
  void populateUpdatableBy(const Node& product);
  void populateDeviceClass(const Node& product);
  void populateDirectoryScan(const Node& product);
  void populateDevices(const Node& product);
  Value populateDeviceList(const Node& devices);
  Value populateFirmwareImages(const Node& device);

  const ConvertOptions& options_;
  common::json::Document document_ = common::json::Document::object();
};

// Absent: the default; present: its trimmed, upper-cased text is TRUE, YES or 1.
bool flagOf(const Node& element, bool fallback) {
  // A missing element and an empty one differ: with a fallback of true, no element gives true,
  // while an empty element gives false because its text matches none of the accepted words. " yes
  // " gives true and "on" gives false.
  if (!element) return fallback;
  const std::string value = common::text::asciiUpper(common::text::trimSpace(elementText(element)));
  return value == "TRUE" || value == "YES" || value == "1";
}

bool boolElem(const Node& parent, std::string_view name) {
  return flagOf(firstChild(parent, name), false);
}

// A payload settles the answer as true. Otherwise the sw_key entries that have a guid attribute
// are read in order until one decides: a path containing "firmware" gives false, any other path
// with a non-empty guid gives true. Keys without a path, or with another path but an empty guid,
// are passed over.
bool checkIsKyr10(const Node& product) {
  if (firstChild(product, "payload")) return true;
  for (const Node& key : findAll(product, "./sw_keys//sw_keys_and//sw_key[@guid]")) {
    Node path = firstChild(key, "sw_key_expectedpath");
    if (!path) continue;
    // Tested before the guid, so a firmware key that also has a guid still gives false. A firmware
    // key further down has no effect once an earlier key has returned true. The match is
    // case-sensitive.
    if (elementText(path).find("firmware") != std::string::npos) return false;
    if (!attributeValue(key, "guid").empty()) return true;
  }
  return false;
}

// processProduct asks this only when checkIsKyr10 is false. It separates the two reasons for that
// answer: a firmware path was met, which gives true here, or no key was decisive, which gives
// false.
bool isKyr9Firmware(const Node& product) {
  for (const Node& key : findAll(product, "./sw_keys//sw_keys_and//sw_key[@guid]")) {
    Node path = firstChild(key, "sw_key_expectedpath");
    if (path && elementText(path).find("firmware") != std::string::npos) return true;
  }
  return false;
}

// Drops empty values and repeats while keeping first-seen order. The set only mirrors what is in
// the vector, so a caller must pass the same pair throughout.
void appendOnce(std::vector<std::string>& out, std::set<std::string>& seen,
                const std::string& value) {
  if (!value.empty() && seen.insert(value).second) out.push_back(value);
}

// With a payload the targets come from its devices alone: an empty result is returned as it is,
// without falling back to the sw_keys groups. Otherwise the first sw_key of each group supplies
// the guid.
std::vector<std::string> populateTargetGUIDs(const Node& product, bool hasPayload) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  if (hasPayload) {
    for (const Node& device : findAll(product, "./payload/Devices//Device")) {
      appendOnce(out, seen, elementText(firstChild(device, "Target")));
    }
    return out;
  }
  for (const Node& group : findAll(product, "./sw_keys//sw_keys_and")) {
    appendOnce(out, seen, attributeValue(firstChild(group, "sw_key"), "guid"));
  }
  return out;
}

// Pads with zeros on the left and never shortens: "7" at width 2 becomes "07", and "123" at width
// 2 stays "123".
std::string leftPad(std::string value, size_t width) {
  if (value.size() < width) value.insert(0, width - value.size(), '0');
  return value;
}

Value ProductBuilder::translations(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  Value out = array();
  std::set<std::string> seen;
  for (const auto& [lang, value] : entries) {
    // The first language listed for a text wins: en "Driver", de "Driver", fr "Pilote" yields
    // entries for en and fr only.
    if (!seen.insert(value).second) continue;
    Value entry = object();
    set(entry, "lang", text(lang));
    set(entry, "x_late", text(value));
    push(out, std::move(entry));
  }
  return out;
}

Value ProductBuilder::translationsOf(const Node& parent, std::string_view xlate) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const Node& node : children(parent, xlate)) {
    entries.emplace_back(attributeValue(node, "lang"), elementText(node));
  }
  return translations(entries);
}

// documentation_notes and installation_notes: the first part of each translation.
Value ProductBuilder::notes(const Node& product, std::string_view container) {
  // Element names are derived from the container: "installation_notes" gives
  // "installation_notes_xlate" for a translation and "installation_notes_xlate_part" for its
  // parts.
  const std::string xlate = std::string(container) + "_xlate";
  const std::string part = xlate + "_part";
  std::vector<std::pair<std::string, std::string>> entries;
  for (const Node& node : children(firstChild(product, container), xlate)) {
    // A translation without any part adds no entry, and parts after the first are ignored.
    Node first = firstChild(node, part);
    if (first) entries.emplace_back(attributeValue(node, "lang"), elementText(first));
  }
  return translations(entries);
}

void ProductBuilder::populateSupportedProducts(const Node& product, Value& package) {
  Value list = array();
  for (const Node& node : findAll(product, "./products/product")) {
    Value entry = object();
    set(entry, "key", text(attributeValue(node, "rom")));
    set(entry, "value", text(""));
    push(list, std::move(entry));
  }
  // The key is left out when there are no products, unlike other keys that are written as null or
  // as an empty array.
  if (!list.Empty()) set(package, "supported_products", std::move(list));
}

void ProductBuilder::populateID(const Node& product, Value& package) {
  Node id = firstChild(product, "id");
  if (!id) return;
  Value entry = object();
  set(entry, "product", text(attributeValue(id, "product")));
  set(entry, "version", text(attributeValue(id, "version")));
  set(package, "id", std::move(entry));
}

void ProductBuilder::populateCategory(const Node& product, Value& package) {
  Node category = firstChild(product, "category");
  if (!category) return;
  Value entry = object();
  set(entry, "key", text(attributeValue(category, "key")));
  // Must be read before the entry is finished, since an empty result is written as null and not as
  // an empty array.
  Value languages = translationsOf(category, "category_xlate");
  set(entry, "languages", languages.Empty() ? Value() : std::move(languages));
  // Only the first category element is used, yet it is wrapped in an array of one.
  Value list = array();
  push(list, std::move(entry));
  set(package, "category", std::move(list));
}

void ProductBuilder::populateDivisions(const Node& product, Value& package) {
  Value list = array();
  for (const Node& division : findAll(product, "./divisions/division")) {
    Value entry = object();
    set(entry, "key", text(attributeValue(division, "key")));
    Value language = translationsOf(division, "division_xlate");
    set(entry, "language", language.Empty() ? Value() : std::move(language));
    push(list, std::move(entry));
  }
  if (!list.Empty()) set(package, "divisions", std::move(list));
}

// Each of the three elements holds its translations in children named after it, such as name_xlate
// inside name. One without translations leaves its key out.
void ProductBuilder::populateStringElements(const Node& product, Value& package) {
  for (std::string_view key : {"name", "manufacturer_name", "description"}) {
    Value list = translationsOf(firstChild(product, key), std::string(key) + "_xlate");
    if (!list.Empty()) set(package, key, std::move(list));
  }
}

// Without a release_date element no key is written. With year 2024, month 3, day 7 and hour 9 the
// result is "2024-03-07T09:00:00"; this form carries no zone suffix.
void ProductBuilder::populateReleaseDate(const Node& product, Value& package) {
  Node date = firstChild(product, "release_date");
  if (!date) return;
  const std::string year = attributeValue(date, "year");
  const std::string month = attributeValue(date, "month");
  const std::string day = attributeValue(date, "day");
  // One missing date part discards the rest of the element and the current local time is used
  // instead. The options must hold a clock for this case.
  if (year.empty() || month.empty() || day.empty()) {
    set(package, "release_date",
        text(common::text::formatRfc3339(options_.clock->wallTime(), common::text::Zone::kLocal)));
    return;
  }
  auto timePart = [&](std::string_view name) {
    std::string value = attributeValue(date, name);
    return value.empty() ? std::string("00") : leftPad(value, 2);
  };
  set(package, "release_date",
      text(leftPad(year, 4) + "-" + leftPad(month, 2) + "-" + leftPad(day, 2) + "T" +
           timePart("hour") + ":" + timePart("minute") + ":" + timePart("second")));
}

// Only the first sw_key of a group counts. If it has no expected path the whole group is skipped,
// even when a later key in it has one.
void ProductBuilder::populateSwKeys(const Node& product, Value& package) {
  Value list = array();
  for (const Node& group : findAll(product, "./sw_keys//sw_keys_and")) {
    Node key = firstChild(group, "sw_key");
    Node path = firstChild(key, "sw_key_expectedpath");
    if (!path) continue;
    Value entry = object();
    set(entry, "name", text(attributeValue(key, "name")));
    set(entry, "sw_key_expectedpath", text(elementText(path)));
    push(list, std::move(entry));
  }
  if (!list.Empty()) set(package, "sw_keys", std::move(list));
}

void ProductBuilder::populatePrerequisites(const Node& product, Value& package) {
  Node prerequisites = firstChild(product, "prerequisites");
  if (!prerequisites) return;
  Value out = object();
  Value systems = array();
  for (const Node& os : children(firstChild(prerequisites, "supported_operating_systems"),
                                 "supported_operating_system")) {
    Value entry = object();
    // These five keys are written even when the attribute is empty, while the two build limits
    // below appear only when they have a value.
    for (std::string_view key : {"platform", "major", "minor", "sr", "name"}) {
      set(entry, key, text(attributeValue(os, key)));
    }
    for (std::string_view key : {"minimumbuild", "maximumbuild"}) {
      std::string value = attributeValue(os, key);
      if (!value.empty()) set(entry, key, text(value));
    }
    push(systems, std::move(entry));
  }
  if (!systems.Empty()) set(out, "supported_operating_systems", std::move(systems));
  // The platforms themselves are not listed: one supported_platform element is enough for true,
  // and without any the key is left out.
  if (firstChild(firstChild(prerequisites, "supported_platforms"), "supported_platform")) {
    set(out, "supported_platforms", boolean(true));
  }
  // required_diskspace is written whenever there is a prerequisites element, with the size as text
  // and "0" when none is given.
  std::string size = attributeValue(firstChild(prerequisites, "required_diskspace"), "size_kb");
  Value diskspace = object();
  set(diskspace, "size_kb", text(size.empty() ? "0" : size));
  set(out, "required_diskspace", std::move(diskspace));
  set(package, "prerequisites", std::move(out));
}

void ProductBuilder::populateInstallation(const Node& product, Value& package) {
  Node install = findFirst(product, "./installation/install");
  if (!install) return;
  Value out = object();
  set(out, "command", text(elementText(firstChild(install, "command"))));
  set(out, "command_params", text(elementText(firstChild(install, "command_params"))));
  Node reboot = firstChild(install, "reboot_required");
  // Three results are possible: no reboot_required element gives an empty string, a value of "yes"
  // in any case gives "yes", and any other value gives "no".
  std::string rebootRequired;
  if (reboot) {
    rebootRequired =
        common::text::asciiLower(attributeValue(reboot, "value")) == "yes" ? "yes" : "no";
  }
  set(out, "reboot_required", text(rebootRequired));
  std::string seconds = elementText(firstChild(install, "per_device_install_time_seconds"));
  set(out, "per_device_install_time_seconds", text(seconds.empty() ? "0" : seconds));
  // Written even if it stays empty, so an installation always has an install_caps object.
  Value caps = object();
  Node capsNode = firstChild(install, "install_caps");
  for (std::string_view key : {"silent", "needuseracct"}) {
    std::string value = attributeValue(capsNode, key);
    if (!value.empty()) set(caps, key, text(value));
  }
  set(out, "install_caps", std::move(caps));
  set(out, "reboot_details", array());
  set(package, "installation", std::move(out));
}

void ProductBuilder::populateFiles(const Node& product, Value& package, bool hasPayload,
                                   bool isKyr10) {
  const Node version = firstChild(product, "version");
  std::string typeOfChange = attributeValue(version, "type_of_change");
  if (typeOfChange.empty()) typeOfChange = "1";
  // target_guids takes three forms: the list of guids, null when isKyr10 is true but no guid was
  // found, and an empty array when isKyr10 is false.
  const std::vector<std::string> guids =
      isKyr10 ? populateTargetGUIDs(product, hasPayload) : std::vector<std::string>{};
  // populateVibList: the same list for every file of the product.
  std::vector<std::pair<std::string, std::string>> vibs;
  for (const Node& vib :
       findAll(product, "./file_details/metadataResponse/bulletin/viblist//vib")) {
    Node name = firstChild(vib, "name");
    Node vibVersion = firstChild(vib, "version");
    // A vib counts only with both a name and a version, each non-empty. If none qualifies,
    // vib_list is null.
    if (!name || !vibVersion) continue;
    std::string nameText = elementText(name), versionText = elementText(vibVersion);
    if (nameText.empty() || versionText.empty()) continue;
    vibs.emplace_back(std::move(nameText), std::move(versionText));
  }

  Value list = array();
  for (const Node& file : findAll(product, "./files/file")) {
    Value entry = object();
    if (Node name = firstChild(file, "name")) set(entry, "name", text(elementText(name)));
    std::vector<std::string> fileList;
    for (const Node& item : findAll(file, "./file_list/file")) {
      fileList.push_back(elementText(item));
    }
    set(entry, "file_list", stringList(fileList));
    set(entry, "version", text(attributeValue(version, "value")));
    set(entry, "release", text(attributeValue(version, "release")));
    set(entry, "type_of_change", text(typeOfChange));
    set(entry, "revision", text(attributeValue(version, "revision")));
    for (std::string_view key : {"size", "bytes", "datemodified", "md5sum", "sha1sum"}) {
      set(entry, key, text(attributeValue(file, key)));
    }
    set(entry, "target_guids", isKyr10 ? stringListOrNull(guids) : array());
    // A default-constructed rapidjson value is null, and that is what gets written when there are
    // no vibs.
    Value vibList;
    if (!vibs.empty()) {
      vibList = array();
      // The array is built anew for each file because a rapidjson value is moved into its parent;
      // a single shared array would be null after the first file.
      for (const auto& [name, vibVersion] : vibs) {
        Value vib = object();
        set(vib, "name", text(name));
        set(vib, "version", text(vibVersion));
        push(vibList, std::move(vib));
      }
    }
    set(entry, "vib_list", std::move(vibList));
    push(list, std::move(entry));
  }
  if (!list.Empty()) set(package, "files", std::move(list));
}

void ProductBuilder::populateDocumentation(const Node& product, Value& package) {
  Value list = notes(product, "documentation_notes");
  if (!list.Empty()) set(package, "documentation", std::move(list));
}

void ProductBuilder::populateInstallationNotes(const Node& product, Value& package) {
  // Without notes this key is still written, as null, whereas populateDocumentation leaves its key
  // out.
  Value list = notes(product, "installation_notes");
  set(package, "installation_notes", list.Empty() ? Value() : std::move(list));
}

void ProductBuilder::populateUpgradeRequirements(const Node& product, Value& package) {
  std::string value = attributeValue(firstChild(product, "upgrade_requirement"), "value");
  if (!value.empty()) set(package, "upgrade_requirements", text(value));
}

// With no Type text the value written earlier by processProduct stands.
void ProductBuilder::populateType(const Node& product) {
  std::string type = elementText(findFirst(product, "./payload/Type"));
  if (!type.empty()) set(document_.value(), "Type", text(type));
}

// If no element has text, the "RuntimeAgent" default from processProduct stays.
void ProductBuilder::populateUpdatableBy(const Node& product) {
  std::vector<std::string> values;
  for (const Node& node : findAll(product, "./payload/UpdatableBy")) {
    std::string value = elementText(node);
    if (!value.empty()) values.push_back(std::move(value));
  }
  if (!values.empty()) set(document_.value(), "UpdatableBy", stringList(values));
}

// A DeviceClass element that is present but empty does not lead to the sw_key search; nothing is
// set and the class from processProduct stays.
void ProductBuilder::populateDeviceClass(const Node& product) {
  std::string deviceClass;
  if (Node node = findFirst(product, "./payload/DeviceClass")) {
    deviceClass = elementText(node);
  } else {
    for (const Node& key : findAll(product, "./sw_keys//sw_keys_and//sw_key")) {
      if (!attributeValue(key, "guid").empty()) {
        deviceClass = kSoftwareDeviceClass;
        break;
      }
    }
  }
  if (!deviceClass.empty()) set(document_.value(), "DeviceClass", text(deviceClass));
}

// Scanning is on unless the payload says otherwise: no element gives true, while an element with
// any text other than TRUE, YES or 1 gives false.
void ProductBuilder::populateDirectoryScan(const Node& product) {
  set(document_.value(), "DirectoryScan",
      boolean(flagOf(findFirst(product, "./payload/DirectoryScan"), true)));
}

// No Devices element keeps the default with an empty Device array, while a Devices element without
// a Device child gives a Device of null.
void ProductBuilder::populateDevices(const Node& product) {
  Node devices = findFirst(product, "./payload/Devices");
  if (!devices) return;
  Value out = object();
  set(out, "Device", populateDeviceList(product));
  set(document_.value(), "Devices", std::move(out));
}

// Expects the product node, not the Devices node, because its path starts at the payload.
Value ProductBuilder::populateDeviceList(const Node& product) {
  std::vector<Node> devices = findAll(product, "./payload/Devices/Device");
  if (devices.empty()) return Value();
  Value list = array();
  for (const Node& device : devices) {
    Value entry = object();
    for (std::string_view key : {"DeviceName", "Target", "Version"}) {
      set(entry, key, text(elementText(firstChild(device, key))));
    }
    set(entry, "FirmwareImages", populateFirmwareImages(device));
    push(list, std::move(entry));
  }
  return list;
}

// Each FirmwareImages child of the device is one image, not a container of images. A device
// without any gets null.
Value ProductBuilder::populateFirmwareImages(const Node& device) {
  std::vector<Node> images = children(device, "FirmwareImages");
  if (images.empty()) return Value();
  // boolElemOrString: false when the child is missing, else its text.
  auto boolElemOrString = [&](const Node& image, std::string_view name) {
    // The text is passed through without conversion: a PLDMImage of "1" is written as the string
    // "1", whereas a DirectFlashOk of "1" becomes the boolean true.
    Node child = firstChild(image, name);
    return child ? text(elementText(child)) : boolean(false);
  };
  Value list = array();
  for (const Node& image : images) {
    Value entry = object();
    set(entry, "FileName", text(elementText(firstChild(image, "FileName"))));
    for (std::string_view key : {"DirectFlashOk", "UefiFlashable", "ResetRequired"}) {
      set(entry, key, boolean(boolElem(image, key)));
    }
    set(entry, "PLDMImage", boolElemOrString(image, "PLDMImage"));
    // intElem keeps the text: a duration stays a string, and false marks its absence.
    set(entry, "InstallDurationSec", boolElemOrString(image, "InstallDurationSec"));
    for (std::string_view key : {"DelayAfterInstallSec", "Order", "Type"}) {
      set(entry, key, text(elementText(firstChild(image, key))));
    }
    // Unlike the keys above, this one appears only when its element exists.
    if (Node restriction = firstChild(image, "CurrentVersionRestriction")) {
      set(entry, "CurrentVersionRestriction", text(elementText(restriction)));
    }
    push(list, std::move(entry));
  }
  return list;
}

void ProductBuilder::populateAll(const Node& product, Value& package, bool hasPayload,
                                 bool isKyr10) {
  populateSupportedProducts(product, package);
  populateID(product, package);
  populateCategory(product, package);
  populateDivisions(product, package);
  populateStringElements(product, package);
  populateReleaseDate(product, package);
  populateSwKeys(product, package);
  populatePrerequisites(product, package);
  populateInstallation(product, package);
  populateFiles(product, package, hasPayload, isKyr10);
  populateDocumentation(product, package);
  set(package, "installation_dependency", object());
  populateInstallationNotes(product, package);
  set(package, "revision_history", array());
  populateUpgradeRequirements(product, package);
  // Products without a payload stop here, keep the top-level defaults from processProduct and get
  // no DirectoryScan key.
  if (!hasPayload) return;
  populateType(product);
  populateUpdatableBy(product);
  populateDeviceClass(product);
  populateDirectoryScan(product);
  populateDevices(product);
}

// Writes the top-level defaults before calling populateAll, because the payload methods set the
// same keys later and must come last. It is meant to run once on a fresh builder.
void ProductBuilder::processProduct(const Node& product) {
  Value& out = document_.value();
  Value devices = object();
  set(devices, "Device", array());
  set(out, "Devices", std::move(devices));
  std::vector<std::string> updatableBy = {"RuntimeAgent"};
  set(out, "UpdatableBy", stringList(updatableBy));
  const bool isKyr10 = checkIsKyr10(product);
  // A product counts as firmware only when a firmware path was found and checkIsKyr10 did not say
  // true first. One with no sw_key entries at all is therefore "Software", though its isKyr10 is
  // false.
  const bool software = isKyr10 || !isKyr9Firmware(product);
  set(out, "Type", text(software ? "Software" : "Firmware"));
  set(out, "DeviceClass", text(software ? kSoftwareDeviceClass : ""));
  Value package = object();
  set(package, "schema_version", text("1.0.0.0"));
  populateAll(product, package, static_cast<bool>(firstChild(product, "payload")), isKyr10);
  set(out, "package", std::move(package));
}

// Builds the whole text in memory and only then replaces the file, so a failure to create the
// folder returns before manifest.json is touched.
common::Status writeManifest(const std::string& outputDir, std::string_view rootTag,
                             const std::vector<std::optional<common::json::Document>>& products) {
  common::Status made = common::createFolders(outputDir, 0755);
  if (!made.ok()) return common::Error::wrap("metatomanifest: create output dir", made.error());
  std::string text;
  common::json::Writer writer(text, {.indent = "    ", .escapeHtml = true, .sortKeys = true});
  writer.startObject();
  writer.key(rootTag);
  // With no products the root key holds null, not an empty array.
  if (products.empty()) {
    writer.null();
  } else {
    writer.startArray();
    for (const auto& product : products) {
      // A slot without a document is skipped, not written as null.
      if (product) writer.value(*product->root().get());
    }
    writer.endArray();
  }
  writer.endObject();
  common::Status written = common::replaceFileAtomically(
      std::filesystem::path(outputDir) / "manifest.json", text, {.mode = 0644});
  if (!written.ok()) {
    return common::Error::wrap("metatomanifest: write manifest.json", written.error());
  }
  return common::okStatus();
}

}  // namespace

common::Status Convert(const std::string& metaXmlPath, const std::string& outputDir,
                       const ConvertOptions& options) {
  auto document = parseXmlFile(metaXmlPath);
  if (!document.ok()) return common::Error::wrap("metatomanifest", document.error());
  const Node root = rootElement(**document);
  if (!root) {
    return common::Error("metatomanifest: meta.xml has no root element: " + metaXmlPath);
  }
  // The nodes are handles into the parsed document, which must stay alive until the threads have
  // finished.
  const std::vector<Node> products = findAll(root, "./meta/product/product_version");

  // Sized once, before any thread starts. Each index is written by a single thread, so the slots
  // need no lock as long as the vector is not resized.
  std::vector<std::optional<common::json::Document>> slots(products.size());
  unsigned workers = options.workers != 0 ? options.workers : std::thread::hardware_concurrency();
  // Keeps the count between 1 and the number of products: 8 workers for 3 products become 3, and
  // no products still leaves 1. The lower bound also covers hardware_concurrency, which may return
  // 0.
  workers = std::max(1u, std::min<unsigned>(workers, std::max<size_t>(products.size(), 1)));
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic increment gives out each index once. With 3 products and 2 workers, 0, 1 and 2
    // are converted, and the workers draw 3 and 4 and stop.
    for (size_t index = next++; index < products.size(); index = next++) {
      ProductBuilder builder(options);
      builder.processProduct(products[index]);
      slots[index] = builder.take();
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is itself a worker; with a count of 1 no thread is
  // created.
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  // Joining must come before the slots are read: it ensures that every document is finished and
  // visible to this thread.
  for (std::thread& thread : threads) thread.join();

  return writeManifest(outputDir, localName(root.name()), slots);
}

}  // namespace pendrall::metatomanifest
