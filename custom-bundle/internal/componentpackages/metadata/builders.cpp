/*
 * Turns one component package into an Entry: product, version, base file name and a JSON version
 * record. Build picks a builder by package type; the builder finds an XML descriptor or a JSON
 * document and takes the identity from it. The XML paths make a Package object, attach one file
 * record with hashes and a file list, and let versionRecord add the defaults, while the JSON path
 * copies a ready document under renamed keys. Values must use the allocator of the record they end
 * up in, because RapidJSON keeps their contents in its memory.
 */
#include "internal/componentpackages/metadata/builders.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <pugixml.hpp>

#include "common/crypto.hpp"
#include "common/text.hpp"
#include "internal/componentpackages/metadata/descriptor.hpp"
#include "internal/componentpackages/metadata/readers.hpp"
#include "internal/componentpackages/metadata/zip.hpp"
#include "internal/xmlutil/xmlutil.hpp"

namespace pendrall::componentpackages::metadata {
namespace {

using common::json::View;
using rapidjson::Value;

// Written as DeviceClass when the record has none of its own.
constexpr const char* kDeviceClass = "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b";
// A ZIP package is held in memory whole for its file list, and nested archives with it.
constexpr size_t kMaxPackageInMemory = size_t{2} << 30;
// Bounds the nested archive bytes held at one time by a listing, not their sum over the whole
// package, because listInto gives back an archive's size once it has been listed.
constexpr size_t kMaxNestedBytes = size_t{512} << 20;
// The package itself is depth 0, so nested archives are opened down to depth 8; a .zip found at
// depth 8 is listed by name only.
constexpr int kMaxNestingDepth = 8;
// Caps the text given to the JSON parser, and also the sidecar read, so that an oversized sidecar
// is refused before it is wholly in memory.
constexpr size_t kMaxJSONBytes = size_t{64} << 20;

std::string baseName(std::string_view name) {
  // Both separators count: "a/b\\c.zip" gives "c.zip". A name that ends in a separator gives an
  // empty string.
  size_t cut = name.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

std::string lower(std::string text) {
  // std::tolower is undefined for negative values, so a char above 127 has to pass through
  // unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool equalFold(std::string_view a, std::string_view b) {
  return lower(std::string(a)) == lower(std::string(b));
}

common::Error failure(std::string message, const common::Error& cause) {
  return common::Error::wrap(std::move(message), cause);
}

// A parsed descriptor with its identity.
struct Descriptor {
  // `root` is only a handle into this document's memory. Keeping the document on the heap lets a
  // Descriptor be moved while `root` stays valid; it must not be used after the Descriptor is
  // gone.
  std::unique_ptr<pugi::xml_document> document;
  pugi::xml_node root;
  std::string product;
  std::string version;
};

// Separates a document without a root element, which gets `emptyMessage`, from malformed text,
// which gets `parseContext` with the parser's reason and offset. The caller must keep the returned
// document alive for as long as it uses nodes from it.
common::Result<std::unique_ptr<pugi::xml_document>>
parseXML(std::string_view bytes, const std::string& parseContext, const std::string& emptyMessage) {
  auto document = std::make_unique<pugi::xml_document>();
  pugi::xml_parse_result parsed =
      document->load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (parsed.status == pugi::status_no_document_element) return common::Error(emptyMessage);
  if (!parsed) {
    return failure(parseContext, common::Error(std::string(parsed.description()) + " at offset " +
                                               std::to_string(parsed.offset)));
  }
  if (!document->document_element()) return common::Error(emptyMessage);
  // The depth is checked before any caller walks the tree, so a descriptor nested too deeply fails
  // here as a parse error.
  if (common::Status shallow = xmlutil::CheckDepth(*document); !shallow.ok()) {
    return failure(parseContext, std::move(shallow).error());
  }
  return document;
}

// Parses a descriptor and requires an <id> directly under the root with both product and version
// filled, since an Entry is identified by that pair.
common::Result<Descriptor> descriptorRootAndID(std::string_view bytes, const std::string& name) {
  auto document = parseXML(bytes, "metadata: parse " + name + " descriptor",
                           "metadata: " + name + " descriptor is empty");
  if (!document.ok()) return document.error();
  Descriptor out;
  out.document = std::move(*document);
  out.root = out.document->document_element();
  pugi::xml_node id = out.root.child("id");
  if (!id) return common::Error("metadata: " + name + " descriptor missing <id>");
  // pugixml gives an empty string for an absent attribute, so the test below covers missing and
  // blank ones alike.
  out.product = id.attribute("product").value();
  out.version = id.attribute("version").value();
  if (out.product.empty() || out.version.empty()) {
    return common::Error("metadata: " + name + " descriptor <id> missing product/version");
  }
  return out;
}

// Finds the earliest and latest modification times among the files in an archive, leaving folders
// out. The times are compared as text, which matches time order only while they share one
// fixed-width layout. With no files, or an archive that will not open, both are empty.
std::pair<std::string, std::string> zipISORange(const std::filesystem::path& path) {
  auto zip = ZipReader::open(path);
  if (!zip.ok()) return {};
  std::string earliest, latest;
  bool any = false;
  ZipReader::Entry entry;
  for (;;) {
    auto more = (*zip)->next(entry);
    // A read error ends the scan quietly, and the range covers the entries seen up to then.
    if (!more.ok() || !*more) break;
    if (entry.folder) continue;
    // `any` marks the first file. Without it the empty starting string would sort before every
    // time and remain the earliest.
    if (!any || entry.modified < earliest) earliest = entry.modified;
    if (!any || entry.modified > latest) latest = entry.modified;
    any = true;
  }
  return {earliest, latest};
}

Value textList(const std::vector<std::string>& items, Allocator& allocator) {
  Value list(rapidjson::kArrayType);
  for (const std::string& item : items) list.PushBack(jsonText(item, allocator), allocator);
  return list;
}

Value mapList(const std::vector<StringMap>& items, Allocator& allocator) {
  Value list(rapidjson::kArrayType);
  for (const StringMap& item : items) {
    Value object(rapidjson::kObjectType);
    for (const auto& [key, value] : item)
      jsonSet(object, key, jsonText(value, allocator), allocator);
    // RapidJSON's PushBack moves the value out of its argument, so `object` is null afterwards and
    // a fresh one is needed on each turn.
    list.PushBack(object, allocator);
  }
  return list;
}

// The file record keys from Bytes to Version.
common::Result<Value> archiveFileEntry(const pugi::xml_node& root,
                                       const componentpackages::Component& component,
                                       Allocator& allocator) {
  auto hashes = fileHashes(component.Primary.Path);
  if (!hashes.ok()) return failure("metadata: hash " + component.Primary.Name, hashes.error());
  // The dates come from the archive's entries, not from the file on disk: the latest becomes
  // DateModified and the earliest Release.
  auto [earliest, latest] = zipISORange(component.Primary.Path);
  // A descriptor without <version> is accepted; a null pugixml node yields empty text for the
  // revision, type of change and version.
  pugi::xml_node version = root.child("version");
  Value file(rapidjson::kObjectType);
  auto set = [&](std::string_view key, std::string_view value) {
    jsonSet(file, key, jsonText(value, allocator), allocator);
  };
  set("Bytes", std::to_string(hashes->bytes));
  set("DateModified", latest);
  set("MD5Sum", hashes->md5);
  set("Name", baseName(component.Primary.Name));
  set("Release", earliest);
  set("Revision", version.attribute("revision").value());
  set("SHA1Sum", hashes->sha1);
  set("SHA256Sum", hashes->sha256);
  set("Size", humanSize(hashes->bytes));
  set("TypeOfChange", version.attribute("type_of_change").value());
  set("Version", version.attribute("value").value());
  return file;
}

// The version record around a Package object that already holds its Files.
Json versionRecord(Json record, Value package, const std::string& versionId) {
  Allocator& allocator = record->allocator();
  Value& root = record->value();
  // Defaults fill only the gaps, so a builder that has values from its source must set them before
  // it calls this function. Package and VersionId are set whatever the record holds.
  if (!root.HasMember("DeviceClass"))
    jsonSet(root, "DeviceClass", jsonText(kDeviceClass, allocator), allocator);
  if (!root.HasMember("Devices")) {
    Value devices(rapidjson::kObjectType);
    jsonSet(devices, "Device", Value(rapidjson::kArrayType), allocator);
    jsonSet(root, "Devices", std::move(devices), allocator);
  }
  jsonSet(root, "Package", std::move(package), allocator);
  if (!root.HasMember("Type")) jsonSet(root, "Type", jsonText("Software", allocator), allocator);
  if (!root.HasMember("UpdatableBy")) {
    jsonSet(root, "UpdatableBy", textList({"RuntimeAgent"}, allocator), allocator);
  }
  jsonSet(root, "VersionId", jsonText(versionId, allocator), allocator);
  return record;
}

Entry makeEntry(const std::string& product, const std::string& version,
                const componentpackages::Component& component, Json record) {
  return Entry{product, version, baseName(component.Primary.Name), std::move(record)};
}

void attachFile(Value& package, Value file, Allocator& allocator) {
  Value files(rapidjson::kArrayType);
  // PushBack takes over the contents of `file`, which must have been built with this same
  // allocator.
  files.PushBack(file, allocator);
  jsonSet(package, "Files", std::move(files), allocator);
}

// A deep copy of `value` with every object key, at any depth, passed through `rename`.
Value renameKeysDeep(const Value& value, std::string_view (*rename)(std::string_view),
                     Allocator& allocator) {
  if (value.IsObject()) {
    Value out(rapidjson::kObjectType);
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      std::string_view key(it->name.GetString(), it->name.GetStringLength());
      jsonSet(out, rename(key), renameKeysDeep(it->value, rename, allocator), allocator);
    }
    return out;
  }
  if (value.IsArray()) {
    Value out(rapidjson::kArrayType);
    for (auto it = value.Begin(); it != value.End(); ++it) {
      out.PushBack(renameKeysDeep(*it, rename, allocator), allocator);
    }
    return out;
  }
  // Strings, numbers, booleans and null end the recursion, and are copied into the target's
  // allocator because the source document does not outlive the builder.
  return jsonCopy(value, allocator);
}

// Shared by the exe and fwpkg paths. The descriptor supplies identity and package data, and an
// optional payload.json in the archive supplies devices, target GUIDs and record fields.
// `payloadProducts` also lets the payload replace the descriptor's product list.
common::Result<Entry> entryFromDescriptorAndPayload(std::string_view descriptorBytes,
                                                    bool payloadProducts,
                                                    const componentpackages::Component& component) {
  const std::string& name = component.Primary.Name;
  auto descriptor = descriptorRootAndID(descriptorBytes, name);
  if (!descriptor.ok()) return descriptor.error();

  // Starting from an empty object lets the later lookups run unchanged without a payload.json:
  // they find nothing and the defaults apply. A payload that was read but is not a JSON object
  // fails the build.
  common::json::Document payload = common::json::Document::object();
  auto payloadText = readZipEntryNamed(component.Primary.Path, "payload.json");
  if (payloadText.ok()) {
    common::json::DecodeOptions limits;
    limits.maxBytes = kMaxJSONBytes;
    auto parsed = common::json::Document::parse(*payloadText, limits);
    if (!parsed.ok()) return failure("metadata: parse payload.json in " + name, parsed.error());
    if (!parsed->root().isObject()) {
      return failure("metadata: parse payload.json in " + name, common::Error("not a JSON object"));
    }
    payload = std::move(*parsed);
  }
  View root = payload.root();

  std::map<std::string, std::string> targets;
  std::vector<std::string> payloadTargets;
  View devices = root.at({"Devices", "Device"});
  // The isArray test guards size() and element(), so a missing or differently shaped device list
  // means no targets.
  for (size_t i = 0; devices.isArray() && i < devices.size(); ++i) {
    View device = devices.element(i);
    if (!device.isObject()) continue;
    std::string deviceName(device.member("DeviceName").string().value_or(""));
    std::string target(device.member("Target").string().value_or(""));
    // A target counts for the GUID list even when its device has no name, and repeats are kept.
    // The map needs both parts, and for a repeated device name the last target wins.
    if (!target.empty()) payloadTargets.push_back(target);
    if (!deviceName.empty() && !target.empty()) targets[deviceName] = target;
  }

  descriptorOptions options;
  options.IncludeDocumentation = true;
  options.IncludeBuildRange = true;
  options.UseDeviceIDs = true;
  options.TargetsByDevice = targets;
  if (payloadProducts) {
    View products = root.at({"package", "supported_products"});
    // An array replaces the descriptor's products even when it is empty; anything else leaves the
    // override unset. An item that is not an object is skipped, and a missing key or value becomes
    // empty text.
    if (root.member("package").isObject() && products.isArray()) {
      std::vector<StringMap> override;
      for (size_t i = 0; i < products.size(); ++i) {
        View item = products.element(i);
        if (!item.isObject()) continue;
        override.push_back({{"Family", std::string(item.member("key").string().value_or(""))},
                            {"Model", std::string(item.member("value").string().value_or(""))}});
      }
      options.ProductOverride = std::move(override);
    }
  }

  Json record = newObject();
  Allocator& allocator = record->allocator();
  Value package = packageFromDescriptor(descriptor->root, options, allocator);
  auto file = archiveFileEntry(descriptor->root, component, allocator);
  if (!file.ok()) return file.error();
  // A flat list of the entries as the archive names them; nested archives are not opened on this
  // path.
  auto names = zipNamelist(component.Primary.Path);
  if (!names.ok()) return failure("metadata: list " + name, names.error());
  // Payload targets take precedence, and the descriptor's own GUIDs are used only when the payload
  // gives none. If both are empty the key is left out.
  jsonSet(*file, "FileList", textList(*names, allocator), allocator);
  std::vector<std::string> guids =
      payloadTargets.empty() ? swKeyGUIDs(descriptor->root) : payloadTargets;
  if (!guids.empty()) jsonSet(*file, "TargetGUIDs", textList(guids, allocator), allocator);
  attachFile(package, std::move(*file), allocator);

  Value& out = record->value();
  View deviceClass = root.member("DeviceClass");
  // A null DeviceClass, like a null Type below, is passed over so that versionRecord supplies the
  // default.
  if (deviceClass.exists() && !deviceClass.isNull()) {
    jsonSet(out, "DeviceClass", jsonCopy(*deviceClass.get(), allocator), allocator);
  }
  if (View given = root.member("Devices"); given.exists()) {
    jsonSet(out, "Devices", renameKeysDeep(*given.get(), renameDeviceKey, allocator), allocator);
  }
  View type = root.member("Type");
  if (type.exists() && !type.isNull())
    jsonSet(out, "Type", jsonCopy(*type.get(), allocator), allocator);
  if (View updatable = root.member("UpdatableBy"); updatable.exists()) {
    jsonSet(out, "UpdatableBy", jsonCopy(*updatable.get(), allocator), allocator);
  }
  // Has to follow the copies from the payload, since versionRecord leaves keys alone that are
  // already there.
  record = versionRecord(std::move(record), std::move(package), descriptor->version);
  return makeEntry(descriptor->product, descriptor->version, component, std::move(record));
}

// Lists the files of one archive first and then those of its nested archives. With an empty
// prefix, a.txt and in.zip holding b.txt give "/a.txt", "/in.zip", "/in.zip/b.txt". `budget` is
// shared by the whole recursion through the reference.
void listInto(std::string_view bytes, const std::string& prefix, int depth, size_t& budget,
              std::vector<std::string>& out) {
  auto zip = ZipReader::openBytes(bytes);
  // A .zip that cannot be opened adds nothing more; its own path was already listed by the level
  // above.
  if (!zip.ok()) return;
  std::vector<std::pair<std::string, std::string>> nested;  // listed path, bytes
  ZipReader::Entry entry;
  for (;;) {
    auto more = (*zip)->next(entry);
    if (!more.ok() || !*more) break;
    if (entry.folder) continue;
    std::string listed = prefix + "/" + entry.name;
    out.push_back(listed);
    if (depth >= kMaxNestingDepth || !lower(entry.name).ends_with(".zip")) continue;
    // With 512 MiB left, nested archives of 200 and 300 MiB leave 12 MiB, provided the per-entry
    // limit admits them. A third of 50 MiB is then listed but not opened.
    auto data = (*zip)->readAll(std::min(kMaxZipEntryBytes, budget));
    if (!data.ok()) continue;  // listed, only not opened
    budget -= data->size();
    nested.emplace_back(listed, std::move(*data));
  }
  // Closes this level's reader before going deeper, so that open readers do not pile up with the
  // nesting.
  zip->reset();
  for (auto& [listed, data] : nested) {
    // The call reads `data` through a view, so the bytes must stay in place until it returns.
    listInto(data, listed, depth + 1, budget, out);
    // Returns the size to the budget as the bytes are freed. The size has to be read before the
    // swap empties the string.
    budget += data.size();
    std::string().swap(data);
  }
}

common::Result<std::string> readPackageFile(const std::filesystem::path& path) {
  auto file = openFileStream(path);
  if (!file.ok()) return file.error();
  std::string out;
  char buffer[1 << 16];
  for (;;) {
    auto n = (*file)->read(buffer, sizeof buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) return out;
    // Tested before the append, so the text never grows past the limit; a package of exactly 2 GiB
    // still passes.
    if (out.size() + *n > kMaxPackageInMemory) {
      return errTooLarge().withCause(common::Error("package larger than 2 GiB"));
    }
    out.append(buffer, *n);
  }
}

// Shared by the rpm and deb paths, whose readers have already pulled out component.xml and the
// payload paths. Identity and package data come from a <product_version> node below <meta> and
// <product>, not from the document root.
common::Result<Entry> buildFromManifestDescriptor(const std::string& xml,
                                                  const std::vector<std::string>& payloadPaths,
                                                  const componentpackages::Component& component) {
  const std::string& name = component.Primary.Name;
  if (xml.empty())
    return common::Error("metadata: " + name + " carries no component.xml descriptor");
  auto document = parseXML(xml, "metadata: parse " + name + " component.xml",
                           "metadata: " + name + " component.xml is empty");
  if (!document.ok()) return document.error();
  pugi::xml_node root = (*document)->document_element();
  pugi::xml_node productVersion;
  // Takes the first <product_version> in document order, passing over any <meta> or <product>
  // without one. The second test is needed because the inner break leaves only the inner loop.
  for (pugi::xml_node meta : root.children("meta")) {
    for (pugi::xml_node product : meta.children("product")) {
      productVersion = product.child("product_version");
      if (productVersion) break;
    }
    if (productVersion) break;
  }
  if (!productVersion) {
    return common::Error("metadata: " + name + " component.xml missing product_version");
  }
  pugi::xml_node id = productVersion.child("id");
  if (!id) return common::Error("metadata: " + name + " component.xml missing <id>");
  std::string product = id.attribute("product").value();
  std::string version = id.attribute("version").value();
  if (product.empty() || version.empty()) {
    return common::Error("metadata: " + name + " component.xml <id> missing product/version");
  }

  descriptorOptions options;
  options.ReadUpgradeRequirement = true;
  options.DiskSpaceOnlyWhenSized = true;
  Json record = newObject();
  Allocator& allocator = record->allocator();
  Value package = packageFromDescriptor(productVersion, options, allocator);
  auto hashes = fileHashes(component.Primary.Path);
  if (!hashes.ok()) return failure("metadata: hash " + name, hashes.error());

  pugi::xml_node firstFile;
  for (pugi::xml_node files : productVersion.children("files")) {
    firstFile = files.child("file");
    if (firstFile) break;
  }
  pugi::xml_node versionNode = productVersion.child("version");
  // Copied out while `package` still holds it; versionRecord takes the package over further down.
  std::string release(View(&package).member("ReleaseDate").string().value_or(""));
  Value file(rapidjson::kObjectType);
  auto set = [&](std::string_view key, std::string_view value) {
    jsonSet(file, key, jsonText(value, allocator), allocator);
  };
  set("Bytes", std::to_string(hashes->bytes));
  set("DateModified", firstFile.attribute("date_modified").value());
  jsonSet(file, "FileList", textList(payloadPaths, allocator), allocator);
  set("MD5Sum", hashes->md5);
  set("SHA1Sum", hashes->sha1);
  set("SHA256Sum", hashes->sha256);
  set("Name", baseName(name));
  set("Release", release);
  set("Revision", versionNode.attribute("revision").value());
  set("TypeOfChange", versionNode.attribute("type_of_change").value());
  set("Version", versionNode.attribute("value").value());
  set("Size", humanSize(hashes->bytes));
  std::vector<std::string> guids = swKeyGUIDs(productVersion);
  if (!guids.empty()) jsonSet(file, "TargetGUIDs", textList(guids, allocator), allocator);
  attachFile(package, std::move(file), allocator);
  record = versionRecord(std::move(record), std::move(package), version);
  return makeEntry(product, version, component, std::move(record));
}

// Accepts a document that already has the shape of a version record. The checks on Package and
// Package.Id run under the source's own key names, before any renaming. No hashes or file list are
// computed here, so the record holds what the document provides.
common::Result<Entry> buildFromMetadataJSON(std::string_view text, const std::string& source,
                                            const componentpackages::Component& component) {
  common::json::DecodeOptions limits;
  limits.maxBytes = kMaxJSONBytes;
  auto parsed = common::json::Document::parse(text, limits);
  if (!parsed.ok()) return failure("metadata: parse " + source, parsed.error());
  View root = parsed->root();
  if (!root.isObject())
    return failure("metadata: parse " + source, common::Error("not a JSON object"));
  View package = root.member("Package");
  if (!package.isObject())
    return common::Error("metadata: " + source + " missing 'Package' object");
  View id = package.member("Id");
  if (!id.isObject()) return common::Error("metadata: " + source + " missing 'Package.Id' object");
  std::string product(id.member("Product").string().value_or(""));
  std::string version(id.member("Version").string().value_or(""));
  if (product.empty() || version.empty()) {
    return common::Error("metadata: " + source +
                         " missing 'Package.Id.Product' or 'Package.Id.Version'");
  }
  Json record = newObject();
  Allocator& allocator = record->allocator();
  // Copied with the record's allocator, so the result stays valid after `parsed` is destroyed.
  Value renamed = renameKeysDeep(*root.get(), renameJSONKey, allocator);
  record->value() = std::move(renamed);
  // RapidJSON's operator[] requires the member to exist, so renameJSONKey must keep mapping
  // Package to itself.
  Value& packageValue = record->value()["Package"];
  // The identity moves out of the package: product and version go into the Entry, and the version
  // also into VersionId.
  packageValue.RemoveMember("Id");
  jsonSet(record->value(), "VersionId", jsonText(version, allocator), allocator);
  return makeEntry(product, version, component, std::move(record));
}

common::Result<Entry> buildFromSidecarJSON(const componentpackages::Component& component) {
  std::string text;
  std::string source;
  if (component.Metadata) {
    auto file = openFileStream(component.Metadata->Path);
    // Starts as an empty success or as the error from opening; when the file did open, the loop
    // below replaces it with the full text or a read error.
    common::Result<std::string> read = file.ok() ? common::Result<std::string>(std::string())
                                                 : common::Result<std::string>(file.error());
    if (file.ok()) {
      std::string all;
      char buffer[1 << 16];
      for (;;) {
        auto n = (*file)->read(buffer, sizeof buffer);
        if (!n.ok()) {
          read = n.error();
          break;
        }
        if (*n == 0) {
          read = std::move(all);
          break;
        }
        if (all.size() + *n > kMaxJSONBytes) {
          read = errTooLarge().withCause(common::Error("sidecar larger than 64 MiB"));
          break;
        }
        all.append(buffer, *n);
      }
    }
    if (!read.ok())
      return failure("metadata: read sidecar " + component.Metadata->Name, read.error());
    text = std::move(*read);
    source = component.Metadata->Name;
  } else {
    // An entry named after the component is preferred, regardless of letter case and folder.
    std::string wanted = component.BaseName + ".json";
    auto named = readZipEntryMatch(component.Primary.Path,
                                   [&](std::string_view base) { return equalFold(base, wanted); });
    // Otherwise the first entry with a .json extension is taken: "Info.JSON" matches, "json"
    // without a dot does not.
    if (!named.ok()) {
      named = readZipEntryMatch(component.Primary.Path, [](std::string_view base) {
        size_t dot = base.rfind('.');
        return dot != std::string_view::npos && equalFold(base.substr(dot), ".json");
      });
    }
    if (!named.ok()) {
      return common::Error("metadata: .fwpkg " + common::text::quote(component.BaseName) +
                           " has no sidecar .json and no embedded *.json; cannot build full "
                           "component metadata");
    }
    text = std::move(named->bytes);
    source = named->name;
  }
  return buildFromMetadataJSON(text, source, component);
}

}  // namespace

// One shared error, created on first use and returned when a search reaches the end of an archive
// without a match. It sets that case apart from a failure to read the archive.
const common::Error& errEntryNotFound() {
  static const common::Error error = common::Error::sentinel("file does not exist");
  return error;
}

// Feeds each block to all three digests, so the file is read once and the hashes and byte count
// describe the same bytes. Any read error discards the partial result.
common::Result<FileHashes> fileHashes(const std::filesystem::path& path) {
  auto file = openFileStream(path);
  if (!file.ok()) return file.error();
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> md5(EVP_MD_CTX_new()), sha1(EVP_MD_CTX_new()),
      sha256(EVP_MD_CTX_new());
  // The null checks come first and || stops at the first failure, so no digest is initialised on a
  // null context.
  if (!md5 || !sha1 || !sha256 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr) != 1 ||
      EVP_DigestInit_ex(sha256.get(), EVP_sha256(), nullptr) != 1) {
    return common::Error("digest set-up failed");
  }
  FileHashes out;
  char buffer[1 << 16];
  for (;;) {
    auto n = (*file)->read(buffer, sizeof buffer);
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    EVP_DigestUpdate(md5.get(), buffer, *n);
    EVP_DigestUpdate(sha1.get(), buffer, *n);
    EVP_DigestUpdate(sha256.get(), buffer, *n);
    out.bytes += static_cast<int64_t>(*n);
  }
  // Finalising ends a context's use, so each is finished once, after the last block.
  auto finish = [](EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context, digest, &size);
    return common::hexLower(digest, size);
  };
  out.md5 = finish(md5.get());
  out.sha1 = finish(sha1.get());
  out.sha256 = finish(sha256.get());
  return out;
}

namespace {

// The first entry whose full name `accept` takes, read whole.
common::Result<ZipEntryData>
readFirstZipEntry(const std::filesystem::path& path,
                  const std::function<bool(std::string_view)>& accept) {
  // Walks the archive in its own order and stops at the first match, so with duplicate names the
  // earlier entry wins and later ones are never reached.
  auto zip = ZipReader::open(path);
  if (!zip.ok()) return zip.error();
  ZipReader::Entry entry;
  for (;;) {
    auto more = (*zip)->next(entry);
    if (!more.ok()) return more.error();
    if (!*more) return errEntryNotFound();
    if (!accept(entry.name)) continue;
    // readAll works on the entry that next() has just reached, so it must come before another call
    // to next().
    auto data = (*zip)->readAll();
    if (!data.ok()) return data.error();
    return ZipEntryData{std::move(*data), entry.name};
  }
}

}  // namespace

common::Result<ZipEntryData>
readZipEntryMatch(const std::filesystem::path& path,
                  const std::function<bool(std::string_view)>& accept) {
  // The test sees only the last part of the path, so a match may lie in any folder. The result
  // still carries the entry's full name.
  return readFirstZipEntry(path, [&](std::string_view name) { return accept(zipBaseName(name)); });
}

// Compares the full entry name with letter case: "payload.json" matches at the top of the archive,
// but "sub/payload.json" does not.
common::Result<std::string> readZipEntryNamed(const std::filesystem::path& path,
                                              std::string_view name) {
  auto found = readFirstZipEntry(path, [&](std::string_view entry) { return entry == name; });
  if (!found.ok()) return found.error();
  return std::move(found->bytes);
}

// Keeps archive order and includes folder entries, unlike recursiveFileList. A read error part way
// fails the call and does not return a shortened list.
common::Result<std::vector<std::string>> zipNamelist(const std::filesystem::path& path) {
  auto zip = ZipReader::open(path);
  if (!zip.ok()) return zip.error();
  std::vector<std::string> names;
  ZipReader::Entry entry;
  for (;;) {
    auto more = (*zip)->next(entry);
    if (!more.ok()) return more.error();
    if (!*more) return names;
    names.push_back(entry.name);
  }
}

// Each call starts with a full budget at depth 0. Unreadable archives shorten the list without an
// error, so an empty result does not prove that the package is empty.
std::vector<std::string> recursiveFileList(std::string_view bytes, const std::string& prefix) {
  std::vector<std::string> out;
  size_t budget = kMaxNestedBytes;
  listInto(bytes, prefix, 0, budget, out);
  return out;
}

// Differs from the exe path in reading no payload.json, listing nested archives, and adding
// platform and VIB lists when parseVMwareMeta finds any.
common::Result<Entry> buildFromZip(const componentpackages::Component& component) {
  const std::string& name = component.Primary.Name;
  auto descriptorBytes = readZipEntryMatch(component.Primary.Path, isDescriptorFileName);
  if (!descriptorBytes.ok()) {
    return failure("metadata: read zip descriptor in " + name, descriptorBytes.error());
  }
  auto descriptor = descriptorRootAndID(descriptorBytes->bytes, name);
  if (!descriptor.ok()) return descriptor.error();
  descriptorOptions options;
  options.IncludeDocumentation = true;
  options.IncludeBuildRange = true;
  options.UseDeviceIDs = true;
  Json record = newObject();
  Allocator& allocator = record->allocator();
  Value package = packageFromDescriptor(descriptor->root, options, allocator);
  // The listing works on bytes in memory, so the package is loaded whole; one above the 2 GiB
  // limit fails the build.
  auto whole = readPackageFile(component.Primary.Path);
  if (!whole.ok()) return failure("metadata: read " + name, whole.error());
  auto file = archiveFileEntry(descriptor->root, component, allocator);
  if (!file.ok()) return file.error();
  jsonSet(*file, "FileList", textList(recursiveFileList(*whole, ""), allocator), allocator);
  // Swapping with an empty string frees the package's memory at once, where clear() could keep the
  // capacity until the function returns.
  std::string().swap(*whole);
  VMwareLists vmware = parseVMwareMeta(component.Primary.Path);
  if (!vmware.platforms.empty()) {
    jsonSet(*file, "SoftwarePlatforms", mapList(vmware.platforms, allocator), allocator);
  }
  std::vector<std::string> guids = swKeyGUIDs(descriptor->root);
  if (!guids.empty()) jsonSet(*file, "TargetGUIDs", textList(guids, allocator), allocator);
  if (!vmware.vibs.empty()) jsonSet(*file, "VibList", mapList(vmware.vibs, allocator), allocator);
  attachFile(package, std::move(*file), allocator);
  record = versionRecord(std::move(record), std::move(package), descriptor->version);
  return makeEntry(descriptor->product, descriptor->version, component, std::move(record));
}

common::Result<Entry> buildFromExe(const componentpackages::Component& component) {
  // The executable is opened as a ZIP archive itself, so one that the reader cannot open, or that
  // holds no descriptor, fails here.
  auto descriptorBytes = readZipEntryMatch(component.Primary.Path, isDescriptorFileName);
  if (!descriptorBytes.ok()) {
    return failure("metadata: read exe descriptor in " + component.Primary.Name,
                   descriptorBytes.error());
  }
  // With false, supported_products in the payload is ignored and the descriptor's products stand;
  // the payload's devices and record fields still apply.
  return entryFromDescriptorAndPayload(descriptorBytes->bytes, false, component);
}

// Tries the JSON metadata first and falls back to the embedded descriptor on any failure there,
// including a sidecar that parses but lacks Package.Id.
common::Result<Entry> buildFwpkg(const componentpackages::Component& component) {
  auto fromJSON = buildFromSidecarJSON(component);
  if (fromJSON.ok()) return fromJSON;
  // Only an XML entry named after the component is taken: for a BaseName of "fw1", "dir/FW1.XML"
  // matches and "other.xml" does not.
  std::string wanted = component.BaseName + ".xml";
  auto descriptorBytes = readZipEntryMatch(
      component.Primary.Path, [&](std::string_view base) { return equalFold(base, wanted); });
  common::Result<Entry> fromDescriptor =
      descriptorBytes.ok() ? entryFromDescriptorAndPayload(descriptorBytes->bytes, true, component)
                           : common::Result<Entry>(failure("metadata: read fwpkg descriptor in " +
                                                               component.Primary.Name,
                                                           descriptorBytes.error()));
  if (fromDescriptor.ok()) return fromDescriptor;
  // Both reasons go into the message, because either source alone would have been enough and the
  // reader needs to know why each was turned down.
  return common::Error("metadata: " + component.BaseName + " has no usable Package.Id JSON (" +
                       fromJSON.error().text() + ") and no usable embedded descriptor (" +
                       fromDescriptor.error().text() + ")");
}

common::Result<Entry> buildFromRPM(const componentpackages::Component& component,
                                   const ReaderLimits& limits) {
  // `limits` bounds the extraction inside the reader. The XML may come back empty, which
  // buildFromManifestDescriptor reports as a missing descriptor.
  auto read = RPMComponentXMLAndFiles(component.Primary.Path, limits);
  if (!read.ok()) return failure("metadata: read rpm " + component.Primary.Name, read.error());
  return buildFromManifestDescriptor(read->xml, read->files, component);
}

common::Result<Entry> buildFromDeb(const componentpackages::Component& component,
                                   const ReaderLimits& limits) {
  auto read = DebComponentXMLAndFiles(component.Primary.Path, limits);
  if (!read.ok()) return failure("metadata: read deb " + component.Primary.Name, read.error());
  return buildFromManifestDescriptor(read->xml, read->files, component);
}

// The entry point for all package types. The type is compared exactly, so "RPM" in capitals counts
// as unsupported.
common::Result<Entry> Build(const componentpackages::Component& component,
                            const ReaderLimits& limits) {
  const std::string& type = component.PackageType;
  common::Result<Entry> built =
      type == "rpm"   ? buildFromRPM(component, limits)
      : type == "deb" ? buildFromDeb(component, limits)
      : type == "zip" ? buildFromZip(component)
      : type == "exe" ? buildFromExe(component)
      : type == "fwpkg"
          ? buildFwpkg(component)
          : common::Result<Entry>(common::Error("metadata: full extraction not yet supported for " +
                                                common::text::quote(type) + " packages"));
  if (built.ok()) return built;
  std::string message = built.error().text();
  // Whatever failed, the caller gets one error kind that carries the package's base name beside
  // the message. The text is copied first because it serves both the error and its BuildError.
  return common::Error(message, BuildError{baseName(component.Primary.Name), message});
}

}  // namespace pendrall::componentpackages::metadata
