/*
 * Writes the custom bundle's manifest.json and metadata.json into the staging tree and can ask the
 * solver for a new pkg_details.json. generateManifestFiles() picks the folders by layout and sends
 * both files through processFile(), which parses the base copy, keeps the entries that hold a
 * selected file, adds hotfix or uploaded-package entries and writes the result.
 * regeneratePkgDetails() belongs after it, since it passes on the folder just written. The JSON
 * trees are edited in place: values move between nodes and new ones come from the allocator of the
 * document that receives them.
 */
#include "internal/createcustom/catalogue.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/files.hpp"
#include "common/json.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/componentpackages/metadata/document.hpp"
#include "internal/createcustom/description_files.hpp"
#include "internal/logging/logging.hpp"
#include "internal/metatomanifest/metatomanifest.hpp"

namespace pendrall::createcustom {

namespace {

using common::json::Document;
using rapidjson::Value;
namespace metadata = componentpackages::metadata;

// 13 covers reading and parsing manifest.json. Everything else that fails here returns 21,
// including the writing of manifest.json, because both files share writeCatalogueFile().
constexpr int kManifestFailed = 13;
constexpr int kCatalogueFailed = 21;

// Used for the source and the destination alike, so the custom bundle keeps the folder name of its
// base. Every layout other than the standard one counts as the qx form.
std::string catalogueName(const CatalogueInputs& inputs) {
  return inputs.Layout != tresk::kStandardLayout ? "qx_manifest" : "manifest";
}

// Must branch on the same test as catalogueName(), or the solver would be given a catalogue and a
// package folder of different layouts.
std::string stagingPackages(const CatalogueInputs& inputs) {
  return inputs.Layout != tresk::kStandardLayout ? inputs.OutputLocation + "/qx/swpackages"
                                                 : inputs.OutputLocation + "/packages";
}

// stat follows symbolic links, so a link to a folder counts. Any failure of stat reads as "not a
// folder".
bool isFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Catalogues hold every number as a double, as the tools that read them do.
void numbersAsDoubles(Value& value) {
  // Recurses through objects and lists; strings, booleans and nulls stay as they are. Integers
  // beyond 2^53 are rounded to the nearest double.
  if (value.IsNumber()) {
    value.SetDouble(value.GetDouble());
  } else if (value.IsObject()) {
    for (auto& member : value.GetObject()) numbersAsDoubles(member.value);
  } else if (value.IsArray()) {
    for (auto& element : value.GetArray()) numbersAsDoubles(element);
  }
}

// Used for base and hotfix catalogues alike, so entries merged from one into the other follow the
// same number rule.
common::Result<Document> parseTree(std::string_view text) {
  auto parsed = Document::parse(text);
  if (!parsed.ok()) return parsed.error();
  numbersAsDoubles(parsed->value());
  return parsed;
}

// Gives null for a non-object as well as for a missing key, so lookups can be chained without type
// tests. The pointer leads into the object's member storage: adding a member to that object may
// move the storage, so look the key up again afterwards.
Value* member(Value& object, const char* key) {
  if (!object.IsObject()) return nullptr;
  auto found = object.FindMember(key);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

const Value* member(const Value& object, const char* key) {
  if (!object.IsObject()) return nullptr;
  auto found = object.FindMember(key);
  return found == object.MemberEnd() ? nullptr : &found->value;
}

// Walks the keys one level at a time. For the path package, id, version, an entry {"package": {}}
// stops at id and gives "", the same answer as a value that is not a string.
std::string stringAt(const Value& object, std::initializer_list<const char*> path) {
  const Value* node = &object;
  for (const char* key : path) {
    node = member(*node, key);
    if (node == nullptr) return "";
  }
  return node->IsString() ? std::string(node->GetString(), node->GetStringLength()) : "";
}

// Replaces the value in place when the key exists and appends it otherwise. `object` must be a
// JSON object, and the value must come from this document's allocator or from one that outlives
// it. The key text is copied, so it may be temporary.
void setMember(Value& object, const char* key, Value value, Document& document) {
  if (Value* existing = member(object, key)) {
    *existing = std::move(value);
    return;
  }
  object.AddMember(Value(key, document.allocator()), std::move(value), document.allocator());
}

// True when `files` is a list holding an object whose `nameKey` is a string in `names`.
bool holdsSelectedFile(const Value* files, const char* nameKey,
                       const std::set<std::string>& names) {
  // Null is accepted so that callers can pass the result of a failed lookup straight in.
  if (files == nullptr || !files->IsArray()) return false;
  for (const Value& file : files->GetArray()) {
    // member() gives null for list elements that are not objects, so stray elements are stepped
    // over.
    const Value* name = member(file, nameKey);
    if (name != nullptr && name->IsString() &&
        names.count(std::string(name->GetString(), name->GetStringLength())) != 0) {
      return true;
    }
  }
  return false;
}

using Pair = std::pair<std::string, std::string>;

// An entry without an id gives two empty strings rather than an error.
Pair productPair(const Value& entry) {
  return {stringAt(entry, {"package", "id", "product"}),
          stringAt(entry, {"package", "id", "version"})};
}

// Counts matching ComponentInfo records over all locations, not the locations themselves: two
// records under one location count as two.
size_t providerCount(const CatalogueInputs& inputs, const Pair& pair) {
  size_t count = 0;
  for (const auto& [location, infos] : inputs.componentInfos) {
    for (const ComponentInfo& info : infos) {
      if (info.ID == pair.first && info.VersionID == pair.second) ++count;
    }
  }
  return count;
}

// The custom list while one hotfix bundle is merged into it.
struct MergeList {
  // Entries moved out of the custom tree, in their old order.
  std::vector<Value> original;
  // Runs parallel to `original`. Entries are marked here instead of being erased, so the indexes
  // stay valid during the merge.
  std::vector<bool> replaced;
  // Appended behind the surviving entries once the hotfix list has been walked. Matches are
  // searched in `original` only, so entries added from one bundle never replace each other.
  std::vector<Value> added;
};

// The entry a hotfix product H adds, merged with the custom entry it replaces when several
// locations provide the same product version.
Value hotfixEntry(const Value& hotfix, size_t providers, MergeList& list, Document& document) {
  auto& allocator = document.allocator();
  Value entry(hotfix, allocator);
  // A product version offered just once has nothing to be merged with, so the copy goes in
  // unchanged.
  if (providers <= 1) return entry;
  Pair pair = productPair(hotfix);
  // The list size stands for "not found". The first unmarked match wins, so each custom entry can
  // be replaced only once.
  size_t found = list.original.size();
  for (size_t i = 0; i < list.original.size(); ++i) {
    if (!list.replaced[i] && list.original[i].IsObject() && productPair(list.original[i]) == pair) {
      found = i;
      break;
    }
  }
  if (found == list.original.size()) return entry;
  // Set even if the custom entry turns out to be the winner below: the winner returns through
  // `added`, and without the mark the product would appear twice.
  list.replaced[found] = true;
  // A copy, because the one in the list is still needed as the source of files when the hotfix
  // entry wins.
  Value existing(list.original[found], allocator);

  // `h` is the version of the hotfix entry's first file only, while `x` below is the highest
  // version among all files of the custom entry. Either stays empty when there is no file list.
  std::string h;
  const Value* hotfixFiles = member(hotfix, "package");
  hotfixFiles = hotfixFiles != nullptr ? member(*hotfixFiles, "files") : nullptr;
  if (hotfixFiles != nullptr && hotfixFiles->IsArray() && !hotfixFiles->Empty()) {
    h = stringAt((*hotfixFiles)[0], {"version"});
  }
  std::string x;
  const Value* existingFiles = member(existing, "package");
  existingFiles = existingFiles != nullptr ? member(*existingFiles, "files") : nullptr;
  if (existingFiles != nullptr && existingFiles->IsArray()) {
    for (const Value& file : existingFiles->GetArray()) {
      if (file.IsObject()) x = std::max(x, stringAt(file, {"version"}));
    }
  }
  // Versions compare as plain strings: "2.10" sorts before "2.9".
  Value winner = x < h ? std::move(entry) : std::move(existing);
  // The entry that did not win, from which the remaining files are taken. A tie keeps the custom
  // entry. With custom files "2.10" and "2.9", x is "2.9"; a hotfix at "2.9" does not beat it, so
  // the custom entry stays and gains the hotfix's files.
  const Value& other = x < h ? list.original[found] : hotfix;
  Value* package = member(winner, "package");
  if (package == nullptr || !package->IsObject()) return winner;
  // The winner's own files come first, then those of the other entry. Files listed in both appear
  // twice. A new array is built because `own` points into the list that setMember() replaces at
  // the end.
  Value files(rapidjson::kArrayType);
  if (const Value* own = member(*package, "files"); own != nullptr && own->IsArray()) {
    for (const Value& file : own->GetArray()) files.PushBack(Value(file, allocator), allocator);
  }
  const Value* otherPackage = member(other, "package");
  const Value* otherFiles = otherPackage != nullptr ? member(*otherPackage, "files") : nullptr;
  if (otherFiles != nullptr && otherFiles->IsArray()) {
    for (const Value& file : otherFiles->GetArray())
      files.PushBack(Value(file, allocator), allocator);
  }
  setMember(*package, "files", std::move(files), document);
  return winner;
}

void addHFComponentsToManifestJSON(const CatalogueInputs& inputs, Document& custom,
                                   const Value& hotfixRoot, const std::string& location) {
  // The list may sit under either key. If neither holds a list with entries, the custom tree is
  // left untouched.
  const Value* hotfixList = member(hotfixRoot, "manifest");
  if (hotfixList == nullptr || !hotfixList->IsArray())
    hotfixList = member(hotfixRoot, "qx_manifest");
  if (hotfixList == nullptr || !hotfixList->IsArray() || hotfixList->Empty()) return;

  // Only products selected from this very location may enter, so a hotfix entry that nobody chose
  // is skipped in the loop below.
  std::set<Pair> wanted;
  if (auto infos = inputs.componentInfos.find(location); infos != inputs.componentInfos.end()) {
    for (const ComponentInfo& info : infos->second) wanted.emplace(info.ID, info.VersionID);
  }
  MergeList list;
  // When no base entry was kept, "manifest" is null at this point; `original` then stays empty and
  // the new list consists of hotfix entries alone.
  Value* customList = member(custom.value(), "manifest");
  if (customList != nullptr && customList->IsArray()) {
    for (Value& entry : customList->GetArray()) list.original.push_back(std::move(entry));
  }
  // Must come after `original` is filled, since the two are indexed together.
  list.replaced.assign(list.original.size(), false);
  for (const Value& hotfix : hotfixList->GetArray()) {
    if (!hotfix.IsObject()) continue;
    Pair pair = productPair(hotfix);
    if (wanted.count(pair) == 0) continue;
    list.added.push_back(hotfixEntry(hotfix, providerCount(inputs, pair), list, custom));
  }
  // Surviving custom entries keep their order and the hotfix entries follow. With several hotfix
  // bundles, the list written here is the `original` of the next one, so a later bundle can
  // replace an entry from an earlier one.
  Value merged(rapidjson::kArrayType);
  for (size_t i = 0; i < list.original.size(); ++i) {
    if (!list.replaced[i]) merged.PushBack(std::move(list.original[i]), custom.allocator());
  }
  for (Value& entry : list.added) merged.PushBack(std::move(entry), custom.allocator());
  setMember(custom.value(), "manifest", std::move(merged), custom);
}

// Reads a hotfix bundle's manifest.json, converting its meta.xml when it has only that. Empty when
// the bundle is passed over.
std::optional<std::string> hotfixManifestText(const std::string& location) {
  std::string folder = location + "/manifest";
  if (!isFolder(folder)) folder = location + "/qx_manifest";
  // Any read failure, not just a missing file, leads on to meta.xml.
  auto text = common::readWholeFile(folder + "/manifest.json");
  if (text.ok()) return *text;
  std::string metaXml = folder + "/meta.xml";
  struct stat info {};
  // Only a meta.xml that does not exist is reported as missing. Other stat errors fall through to
  // the conversion.
  if (::stat(metaXml.c_str(), &info) != 0 && errno == ENOENT) {
    logging::BasicInfo("HFB has no manifest.json or meta.xml, skipping", {{"loc", location}});
    return std::nullopt;
  }
  // mkdtemp overwrites the six X characters in the string itself, so from here on `pattern` is the
  // path of the new folder.
  std::string pattern = (std::filesystem::temp_directory_path() / "hfmanifest-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    logging::BasicInfo("cannot create temp dir for HFB manifest conversion",
                       {{"err", std::string(std::strerror(errno))}});
    return std::nullopt;
  }
  // Removes the temporary folder on every return below, including the failed conversions. The
  // converted text has been read into memory by then.
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } cleanup{pattern};
  if (!metatomanifest::Convert(metaXml, pattern).ok()) {
    logging::BasicInfo("metatomanifest.Convert failed for HFB", {{"loc", location}});
    return std::nullopt;
  }
  auto converted = common::readWholeFile(pattern + "/manifest.json");
  if (!converted.ok()) return std::nullopt;
  return *converted;
}

// Copied values share their texts with the tree they came from, so `sources` keeps the hotfix
// trees until the custom tree is written.
void mergeHFManifestJSON(const CatalogueInputs& inputs, Document& custom,
                         std::vector<Document>& sources) {
  // A bundle whose manifest cannot be read or parsed is passed over, and the build goes on with
  // the next one.
  for (const std::string& location : inputs.hfbLocations) {
    std::optional<std::string> text = hotfixManifestText(location);
    if (!text) continue;
    auto hotfix = parseTree(*text);
    if (!hotfix.ok()) continue;
    // The tree is stored before it is merged, and the merge reads it through sources.back()
    // because `hotfix` has been moved from.
    sources.push_back(std::move(*hotfix));
    addHFComponentsToManifestJSON(inputs, custom, sources.back().value(), location);
  }
  // These locations add nothing to manifest.json; each of them only leaves a log line.
  for (size_t i = 0; i < inputs.hflLocations.size(); ++i) {
    logging::BasicInfo("HFL manifest.json merge deferred to P4");
  }
}

// The generic tree read as the component-package catalogue's typed document.
common::Result<metadata::Document> documentFromRoot(const Document& root) {
  // Converts by encoding the tree to compact text and decoding that into the typed form. The text
  // goes no further, so it needs neither indentation nor escaping.
  metadata::Document document;
  common::Status decoded = common::json::decodeInto(
      common::json::encode(root.root(), {.indent = {}, .escapeHtml = false}), document);
  if (!decoded.ok()) return decoded.error();
  // Callers take Bundles->front() without a test of their own and depend on this check.
  if (!document.Bundles || document.Bundles->empty()) {
    return common::Error("no Bundles[] in metadata.json");
  }
  return document;
}

// Copies back only the members named here. Other members of the tree, including those the typed
// document may not hold, keep the values they had.
void applyDocumentToRoot(const metadata::Document& document, Document& root) {
  setMember(root.value(), "Components", root.make(document.Components), root);
  Value* bundles = member(root.value(), "Bundles");
  if (bundles == nullptr || !bundles->IsArray() || bundles->Empty() || !(*bundles)[0].IsObject()) {
    return;
  }
  Value& first = (*bundles)[0];
  const metadata::Bundle& typed = document.Bundles->front();
  setMember(first, "Contents", root.make(typed.Contents), root);
  setMember(first, "SupportedProducts", root.make(typed.SupportedProducts), root);
  setMember(first, "ProductSupportedOperatingSystems",
            root.make(typed.ProductSupportedOperatingSystems), root);
  Value* prerequisites = member(first, "Prerequisites");
  // A missing or wrongly typed member is replaced by an empty object, and the pointer is fetched
  // again because the old one does not lead to it.
  if (prerequisites == nullptr || !prerequisites->IsObject()) {
    setMember(first, "Prerequisites", Value(rapidjson::kObjectType), root);
    prerequisites = member(first, "Prerequisites");
  }
  setMember(*prerequisites, "SupportedOperatingSystems",
            root.make(typed.Prerequisites.SupportedOperatingSystems), root);
}

// Uploaded component packages reach metadata.json from the component-package store's catalogue;
// base packages that were not selected leave its Contents.
common::Status mergeComponentPackagesMetadata(const CatalogueInputs& inputs, Document& root,
                                              const std::set<std::string>& selected) {
  // Without a store path there is nothing to merge, and metadata.json keeps its filtered base
  // content.
  if (inputs.ComponentPackagesMetadata.empty()) return common::okStatus();
  // A vector with a search instead of a set: packages are merged in the order they were first met,
  // and a name found in two locations is merged once.
  std::vector<std::string> names;
  for (const std::string& location : inputs.extraLocations) {
    auto files = inputs.selectedFiles.find(location);
    if (files == inputs.selectedFiles.end()) continue;
    for (const std::string& name : files->second) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  // The store is opened only when a file was selected from an extra location, so an unreadable
  // store cannot fail a build that does not need it.
  if (names.empty()) return common::okStatus();
  auto store = metadata::Load(inputs.ComponentPackagesMetadata);
  if (!store.ok()) {
    return exitcode::New(kCatalogueFailed, "read component-packages metadata.json " +
                                               inputs.ComponentPackagesMetadata + ": " +
                                               store.error().text());
  }
  auto custom = documentFromRoot(root);
  if (!custom.ok()) {
    return exitcode::New(kCatalogueFailed, "parse metadata.json for component-package merge: " +
                                               custom.error().text());
  }
  // `selected` holds file names of the base only. Removal therefore has to come before the merge,
  // or the uploaded packages would be removed again for not being in it.
  std::vector<std::string> unselected;
  for (const metadata::Content& item :
       custom->Bundles->front().Contents.value_or(std::vector<metadata::Content>{})) {
    if (selected.count(item.Name) == 0) unselected.push_back(item.Name);
  }
  for (const std::string& name : unselected) custom->Remove(name);
  for (const std::string& name : names) {
    std::optional<metadata::Entry> entry = store->EntryForFile(name);
    // A package the store does not know is logged and left out; it does not fail the build.
    if (!entry) {
      logging::BasicInfo(
          "component package not found in component-packages metadata.json, skipping metadata "
          "merge",
          {{"name", name}});
      continue;
    }
    custom->Merge(*entry);
  }
  applyDocumentToRoot(*custom, root);
  return common::okStatus();
}

// The width comes from the caller's format, which is four digits for the year. 16 bytes hold any
// int, whose longest form is 11 characters.
std::string twoDigits(int value, const char* format) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

common::Status processFile(const CatalogueInputs& inputs, const std::string& name,
                           const std::string& source, const std::string& destination) {
  struct stat info {};
  // Only a file that does not exist is skipped with success. Other stat errors go on to the
  // reader, which returns them with its exit code.
  if (::stat((source + "/" + name).c_str(), &info) != 0 && errno == ENOENT) {
    logging::BasicInfo("source file absent, skipping", {{"file", name}});
    return common::okStatus();
  }
  if (name == "manifest.json") {
    return generateManifestJSON(inputs, source + "/" + name, destination + "/" + name);
  }
  return generateMetadataJSON(inputs, source + "/" + name, destination + "/" + name);
}

}  // namespace

// Looks under the base location alone, and its key must match TRESKLocation exactly. With nothing
// selected from the base the set is empty, and the filters then drop every base entry.
std::set<std::string> selectedBaseFiles(const CatalogueInputs& inputs) {
  std::set<std::string> names;
  if (auto infos = inputs.componentInfos.find(inputs.TRESKLocation);
      infos != inputs.componentInfos.end()) {
    for (const ComponentInfo& info : infos->second) {
      names.insert(info.Filenames.begin(), info.Filenames.end());
    }
  }
  return names;
}

// Sorted keys make the output independent of the order in which members were added or replaced
// during the merge.
common::Status writeCatalogueFile(const Document& document, const std::string& path) {
  std::string text =
      common::json::encode(document.root(), {.indent = "  ", .escapeHtml = true, .sortKeys = true});
  common::Status written = writeJSONText(path, text);
  if (!written.ok()) {
    // writeJSONText already reads "write <path>: <cause>".
    return exitcode::New(kCatalogueFailed, written.error().text());
  }
  return common::okStatus();
}

common::Status generateManifestJSON(const CatalogueInputs& inputs, const std::string& source,
                                    const std::string& destination) {
  auto text = common::readWholeFile(source);
  if (!text.ok()) {
    return exitcode::New(kManifestFailed,
                         "read manifest.json " + source + ": " + text.error().text());
  }
  auto parsed = parseTree(*text);
  if (!parsed.ok()) {
    return exitcode::New(kManifestFailed,
                         "parse manifest.json " + source + ": " + parsed.error().text());
  }
  Document& document = *parsed;
  // The key is "manifest" in both layouts; only the folder name differs.
  Value* list = member(document.value(), "manifest");
  if (list == nullptr || !list->IsArray()) {
    return exitcode::New(kManifestFailed, "no 'manifest' array in " + source);
  }
  std::set<std::string> selected = selectedBaseFiles(inputs);
  // One selected file keeps the whole entry, including its other files. If nothing is kept, the
  // list is written as null and not as an empty array.
  Value kept(rapidjson::kArrayType);
  for (Value& entry : list->GetArray()) {
    const Value* package = member(entry, "package");
    const Value* files = package != nullptr ? member(*package, "files") : nullptr;
    if (entry.IsObject() && holdsSelectedFile(files, "name", selected)) {
      kept.PushBack(std::move(entry), document.allocator());
    }
  }
  *list = kept.Empty() ? Value(rapidjson::kNullType) : std::move(kept);
  // Declared outside the merge so that it lives until the file below has been written.
  std::vector<Document> hotfixTrees;
  if (!inputs.HotfixLocations.empty()) mergeHFManifestJSON(inputs, document, hotfixTrees);
  return writeCatalogueFile(document, destination);
}

// A missing text borrows the other one: name "Lab" with an empty description writes "Lab" in both
// places. With both empty the base's texts remain.
void overrideBundleNameDescription(Document& document, const std::string& name,
                                   const std::string& description) {
  if (name.empty() && description.empty()) return;
  const std::string& nameValue = name.empty() ? description : name;
  const std::string& descriptionValue = description.empty() ? name : description;
  Value* bundles = member(document.value(), "Bundles");
  if (bundles == nullptr || !bundles->IsArray()) return;
  for (Value& bundle : bundles->GetArray()) {
    // Name and Description are lists of objects, and each object gets the same text. Bundles
    // without such a list are passed over, and none is created for them.
    for (auto [key, value] : {std::pair{"Name", &nameValue}, {"Description", &descriptionValue}}) {
      Value* list = member(bundle, key);
      if (list == nullptr || !list->IsArray()) continue;
      for (Value& item : list->GetArray()) {
        if (item.IsObject())
          setMember(item, "Value", Value(*value, document.allocator()), document);
      }
    }
  }
}

// Uses the time zone of the host, so the same moment can give different texts on two machines.
void overrideBundleReleaseDate(Document& document, std::chrono::system_clock::time_point time) {
  Value* bundles = member(document.value(), "Bundles");
  if (bundles == nullptr || !bundles->IsArray()) return;
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  for (Value& bundle : bundles->GetArray()) {
    if (!bundle.IsObject()) continue;
    // Built anew for each bundle because setMember() takes the value over. An existing ReleaseDate
    // is replaced as a whole.
    Value date(rapidjson::kObjectType);
    auto& allocator = document.allocator();
    auto add = [&](const char* key, const std::string& text) {
      date.AddMember(Value(key, allocator), Value(text, allocator), allocator);
    };
    // std::tm counts years from 1900 and months from 0, so tm_mon 6 is written as "07".
    add("Year", twoDigits(local.tm_year + 1900, "%04d"));
    add("Month", twoDigits(local.tm_mon + 1, "%02d"));
    add("Day", twoDigits(local.tm_mday, "%02d"));
    add("Hours", twoDigits(local.tm_hour, "%02d"));
    add("Minutes", twoDigits(local.tm_min, "%02d"));
    add("Seconds", twoDigits(local.tm_sec, "%02d"));
    setMember(bundle, "ReleaseDate", std::move(date), document);
  }
}

common::Status generateMetadataJSON(const CatalogueInputs& inputs, const std::string& source,
                                    const std::string& destination) {
  auto text = common::readWholeFile(source);
  if (!text.ok()) {
    return exitcode::New(kCatalogueFailed,
                         "read metadata.json " + source + ": " + text.error().text());
  }
  auto parsed = parseTree(*text);
  if (!parsed.ok()) {
    return exitcode::New(kCatalogueFailed,
                         "parse metadata.json " + source + ": " + parsed.error().text());
  }
  Document& document = *parsed;
  auto& allocator = document.allocator();
  Value* components = member(document.value(), "Components");
  if (components == nullptr || !components->IsArray()) {
    return exitcode::New(kCatalogueFailed, "no 'Components' array in " + source);
  }
  std::set<std::string> selected = selectedBaseFiles(inputs);
  // Filters on two levels: a version stays if one of its files is selected, and a component stays
  // if at least one of its versions does.
  Value keptComponents(rapidjson::kArrayType);
  for (Value& component : components->GetArray()) {
    if (!component.IsObject()) continue;
    Value keptVersions(rapidjson::kArrayType);
    if (Value* versions = member(component, "Versions");
        versions != nullptr && versions->IsArray()) {
      for (Value& version : versions->GetArray()) {
        const Value* package = member(version, "Package");
        const Value* files = package != nullptr ? member(*package, "Files") : nullptr;
        if (version.IsObject() && holdsSelectedFile(files, "Name", selected)) {
          keptVersions.PushBack(std::move(version), allocator);
        }
      }
    }
    if (keptVersions.Empty()) continue;
    // A component without a ProductId is kept with null in its place.
    Value product(rapidjson::kNullType);
    if (Value* id = member(component, "ProductId")) product = std::move(*id);
    // Only these two members are carried over; anything else the component held is dropped.
    Value kept(rapidjson::kObjectType);
    kept.AddMember("ProductId", std::move(product), allocator);
    kept.AddMember("Versions", std::move(keptVersions), allocator);
    keptComponents.PushBack(std::move(kept), allocator);
  }
  *components = keptComponents.Empty() ? Value(rapidjson::kNullType) : std::move(keptComponents);

  // Must follow the filter above. The files of uploaded packages are not among the selected base
  // files, so filtering after the merge would drop them again.
  if (auto merged = mergeComponentPackagesMetadata(inputs, document, selected); !merged.ok()) {
    return merged;
  }
  overrideBundleNameDescription(document, inputs.Name, inputs.Description);
  if (Value* bundles = member(document.value(), "Bundles");
      bundles != nullptr && bundles->IsArray()) {
    for (Value& bundle : bundles->GetArray()) {
      if (!bundle.IsObject()) continue;
      // The pointer is fetched again after an empty Id is put in, since a missing Id left it null.
      // Other members of an existing Id are kept.
      Value* id = member(bundle, "Id");
      if (id == nullptr || !id->IsObject()) {
        setMember(bundle, "Id", Value(rapidjson::kObjectType), document);
        id = member(bundle, "Id");
      }
      // Marks the bundle as custom under the build's own ID, which replaces the version of the
      // base.
      setMember(*id, "Version", Value(inputs.bundleID, allocator), document);
      setMember(*id, "Custom", Value(true), document);
    }
  }
  overrideBundleReleaseDate(document, inputs.clock->wallTime());
  if (Value* prerequisites = member(document.value(), "Prerequisites");
      prerequisites != nullptr && prerequisites->IsArray()) {
    // A prerequisite stays when at least one of its versions has a package with a non-empty Name
    // list. If none qualifies, the result is an empty array, unlike Components, which becomes
    // null.
    Value kept(rapidjson::kArrayType);
    for (Value& prerequisite : prerequisites->GetArray()) {
      const Value* versions = member(prerequisite, "Versions");
      bool named = false;
      if (prerequisite.IsObject() && versions != nullptr && versions->IsArray()) {
        for (const Value& version : versions->GetArray()) {
          const Value* package = member(version, "Package");
          const Value* names = package != nullptr ? member(*package, "Name") : nullptr;
          if (version.IsObject() && package != nullptr && package->IsObject() && names != nullptr &&
              names->IsArray() && !names->Empty()) {
            named = true;
            break;
          }
        }
      }
      if (named) kept.PushBack(std::move(prerequisite), allocator);
    }
    *prerequisites = std::move(kept);
  }
  return writeCatalogueFile(document, destination);
}

// manifest.json goes first, and its failure means metadata.json is not written.
common::Status generateManifestFiles(const CatalogueInputs& inputs) {
  std::string source = inputs.TRESKLocation + "/" + catalogueName(inputs);
  std::string destination = inputs.OutputLocation + "/" + catalogueName(inputs);
  for (const char* name : {"manifest.json", "metadata.json"}) {
    if (auto done = processFile(inputs, name, source, destination); !done.ok()) return done;
  }
  return common::okStatus();
}

common::Result<zoltra::BundleDetailsResponse>
callPkgDetails(int port, const std::string& manifestPath, const std::string& componentLocation,
               const std::string& downloadServer, const common::Clock& clock) {
  // Gives the solver at most ten minutes for the whole calculation.
  common::Context context = common::Context().withTimeout(std::chrono::seconds(600));
  // Zero and negative ports fall back to 5030. regeneratePkgDetails() never passes zero, so for
  // its calls only a negative port leads there.
  zoltra::Client client("http://localhost:" + std::to_string(port > 0 ? port : 5030), clock);
  return client.CalculateBundleDetails(context, {manifestPath, componentLocation, downloadServer});
}

// Only a stale file that cannot be removed returns an error. A failed solver call or a missing
// result is logged, and the build continues.
common::Status regeneratePkgDetails(const CatalogueInputs& inputs) {
  if (inputs.ZoltraPort == 0) return common::okStatus();
  std::string catalogue = inputs.OutputLocation + "/" + catalogueName(inputs);
  std::string stale = catalogue + "/pkg_details.json";
  // Removed before the call, so that a file found by the stat at the end can only be a new one and
  // old details are not packed when the solver fails. A file that was never there is fine.
  if (::unlink(stale.c_str()) != 0 && errno != ENOENT) {
    return exitcode::New(kCatalogueFailed, "remove stale pkg_details.json " + stale + ": " +
                                               "remove " + stale + ": " + std::strerror(errno));
  }
  // Works on a copy, so `catalogue` and `stale` keep their spelling for the local file calls.
  auto slashes = [](std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  };
  // The hook is empty unless the caller set one; in that case the HTTP client above is used.
  PkgDetailsFunc call = inputs.pkgDetails;
  if (!call) {
    call = [](int port, const std::string& manifest, const std::string& components,
              const std::string& server) {
      return callPkgDetails(port, manifest, components, server);
    };
  }
  auto answered = call(inputs.ZoltraPort, slashes(catalogue), slashes(stagingPackages(inputs)),
                       inputs.ComponentDownloadServer);
  if (!answered.ok()) {
    logging::BasicInfo("ZOLTRA pkg_details.json regeneration failed, continuing without it",
                       {{"err", answered.error()}});
    return common::okStatus();
  }
  struct stat info {};
  // A successful answer does not prove that the file was written, so its presence is checked
  // separately.
  if (::stat(stale.c_str(), &info) != 0) {
    logging::BasicInfo("ZOLTRA did not produce pkg_details.json, continuing without it",
                       {{"path", stale}});
  }
  return common::okStatus();
}

}  // namespace pendrall::createcustom
