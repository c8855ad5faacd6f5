#include "lib/core/pkgdetails/bundle_info.hpp"

#include <fmt/format.h>

#include <array>
#include <set>
#include <utility>

#include "common/files.hpp"
#include "common/text.hpp"
#include "lib/core/pkgdetails/tree_walk.hpp"

namespace solver::pkgdetails {

namespace fs = std::filesystem;
using common::text::asciiLower;
using common::text::trimSpace;

namespace {

struct SeriesRow {
  std::string_view label;
  std::vector<std::string_view> substrings;
};

// The main product line's series, looked up in row order and within a row in list order.
const std::vector<SeriesRow>& SeriesTable() {
  static const std::vector<SeriesRow> kRows{
      {"Palvane Aster Series", {"aster"}},      {"Palvane Birch Series", {"birch"}},
      {"Palvane Cedar Series", {"cedar"}},      {"Palvane Delta Series", {"delta"}},
      {"Palvane Ember Series", {"ember"}},      {"Palvane Fjord Series", {"fjord"}},
      {"Palvane Grove Series", {"grove"}},      {"Palvane Heron Series", {"heron"}},
      {"Palvane Iris Series", {"iris"}},        {"Palvane Juniper Series", {"juniper"}},
      {"Palvane Kestrel Series", {"kestrel"}},  {"Palvane Larch Series", {"larch"}},
      {"Palvane Maple Series", {"maple"}},      {"Palvane North Series", {"north", "nord"}},
      {"Palvane Onyx Series", {"onyx", "onx"}},
  };
  return kRows;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool HasSuffixIgnoreCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         common::text::equalsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view TrimRightBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Value of the first {Lang, Value} object with Lang "en" and a non-empty Value.
std::string EnglishValue(const JsonValue* list) {
  if (list == nullptr || !list->IsArray()) return {};
  for (const JsonValue& item : list->GetArray()) {
    if (TextMember(&item, "Lang") != "en") continue;
    std::string value = TextMember(&item, "Value");
    if (!value.empty()) return value;
  }
  return {};
}

common::Result<xmlElement> ReadXml(const fs::path& path) {
  auto text = common::readWholeFile(path);
  if (!text.ok())
    return common::Error::wrap(fmt::format("reading {}", path.string()), std::move(text).error());
  auto root = ParseXmlElement(*text);
  if (!root.ok())
    return common::Error::wrap(fmt::format("parsing {}", path.string()), std::move(root).error());
  return root;
}

}  // namespace

common::Result<BundleInfo> GetBundleInfoFromBpXML(const fs::path& path,
                                                  std::string_view bundleKind) {
  auto root = ReadXml(path);
  if (!root.ok()) return std::move(root).error();
  BundleInfo info;
  std::string name;
  for (const xmlElement& child : root->Children) {
    if (child.Local == "name_xlate" && child.Attr("lang") == "en") {
      name = std::string(trimSpace(child.Text));
      break;
    }
  }
  std::string description;
  if (const xmlElement* container = root->Child("description")) {
    for (const xmlElement& child : container->Children) {
      if (child.Local == "description_xlate" && child.Attr("lang") == "en") {
        description = std::string(trimSpace(child.Text));
        break;
      }
    }
  }
  const xmlElement* version = root->Child("version");
  const xmlElement* date = root->Child("release_date");
  auto dateAttr = [date](std::string_view key) {
    return date == nullptr ? std::string() : date->Attr(key);
  };
  const std::string releaseDate =
      fmt::format("{}-{}-{}-{}:{}:{}", dateAttr("year"), dateAttr("month"), dateAttr("day"),
                  dateAttr("hour"), dateAttr("minute"), dateAttr("second"));
  info["Name"] = name;
  info["BundleId"] = version == nullptr ? std::string() : version->Attr("value");
  info["ReleaseDate"] = releaseDate;
  info["Description"] = description;
  info["Type"] = std::string(bundleKind);
  info["SchemaVersion"] = "1.0";
  return info;
}

common::Result<const JsonValue*> FetchBundle(const JsonValue& metadata) {
  const JsonValue* bundles = ArrayMember(&metadata, "Bundles");
  if (bundles == nullptr || bundles->Empty())
    return common::Error("no bundle information found in metadata.json");
  const JsonValue& first = *bundles->Begin();
  if (!first.IsObject()) return common::Error("invalid bundle entry in metadata.json");
  return &first;
}

std::string formatReleaseDate(const JsonValue* releaseDate) {
  const JsonValue* date = releaseDate != nullptr && releaseDate->IsObject() ? releaseDate : nullptr;
  auto part = [date](std::string_view key) { return PlainText(Member(date, key)); };
  return fmt::format("{}-{}-{}-{}:{}:{}", part("Year"), part("Month"), part("Day"), part("Hours"),
                     part("Minutes"), part("Seconds"));
}

common::Result<BundleInfo> GetBundleInfoFromMetadataJSON(const JsonValue& metadata,
                                                         std::string_view bundleKind) {
  auto bundle = FetchBundle(metadata);
  if (!bundle.ok()) return std::move(bundle).error();
  const JsonValue* object = *bundle;
  BundleInfo info;
  info["Name"] = EnglishValue(Member(object, "Name"));
  info["BundleId"] = TextMember(ObjectMember(object, "Version"), "Value");
  info["ReleaseDate"] = formatReleaseDate(Member(object, "ReleaseDate"));
  info["Description"] = EnglishValue(Member(object, "Description"));
  info["Type"] = "metadata-" + std::string(bundleKind);
  info["SchemaVersion"] = "2.0";
  return info;
}

std::vector<const xmlElement*> findAllDeep(std::string_view name, const xmlElement& element) {
  std::vector<const xmlElement*> found;
  // Pre-order walk with an explicit stack: children pushed in reverse come off in document order.
  std::vector<const xmlElement*> stack;
  for (auto it = element.Children.rbegin(); it != element.Children.rend(); ++it)
    stack.push_back(&*it);
  while (!stack.empty()) {
    const xmlElement* node = stack.back();
    stack.pop_back();
    if (node->Local == name) found.push_back(node);
    for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it)
      stack.push_back(&*it);
  }
  return found;
}

common::Result<ProductInfoMap> ParseProductInfoMap(const fs::path& path) {
  auto root = ReadXml(path);
  if (!root.ok()) return std::move(root).error();
  ProductInfoMap map;
  for (const xmlElement* productVersion : findAllDeep("product_version", *root)) {
    const xmlElement* id = productVersion->Child("id");
    if (id == nullptr) continue;
    const std::string product = id->Attr("product");
    const std::string version = id->Attr("version");
    if (product.empty() && version.empty()) continue;
    ProductInfo info;
    if (const xmlElement* payload = productVersion->Child("payload")) {
      if (const xmlElement* format = payload->Child("PackageFormat")) {
        info.package_format = std::string(trimSpace(format->Text));
      }
    }
    const xmlElement* node = productVersion;
    for (std::string_view step : {"file_details", "metadataResponse", "bulletin", "platforms"}) {
      node = node == nullptr ? nullptr : node->Child(step);
    }
    if (node != nullptr) {
      for (const xmlElement& platform : node->Children) {
        if (platform.Local != "softwarePlatform") continue;
        info.software_platforms.push_back(
            {platform.Attr("productLineID"), platform.Attr("version")});
      }
    }
    map[product + ":" + version] = std::move(info);
  }
  return map;
}

std::string osNameToShortName(std::string_view name) {
  const std::string lower = asciiLower(name);
  if (Contains(lower, "azure")) return "azure";
  if (Contains(lower, "windows")) return "windows";
  if (Contains(lower, "red hat") || Contains(lower, "rhel")) return "rhel";
  if (Contains(lower, "suse")) return "sles";
  if (Contains(lower, "ubuntu")) return "ubuntu";
  if (Contains(lower, "vmware") || Contains(lower, "esxi")) return "vmware";
  return {};
}

std::string normalizeOSName(const JsonValue* supportedOs) {
  const JsonValue* name = Member(supportedOs, "Name");
  if (name == nullptr || !name->IsString()) return {};
  const std::string lower = asciiLower(Text(name));
  if (Contains(lower, "vmware")) return "VMware";
  if (Contains(lower, "azure")) return "Azure";
  if (Contains(lower, "windows")) return "Windows";
  if (Contains(lower, "linux") || Contains(lower, "ubuntu")) return "Linux";
  return {};
}

std::string resolveServerFamily(std::string_view model) {
  const std::string lower = asciiLower(model);
  if (Contains(lower, "palvane")) {
    for (const SeriesRow& row : SeriesTable()) {
      for (std::string_view part : row.substrings) {
        if (Contains(lower, part)) return std::string(row.label);
      }
    }
    return "Palvane";
  }
  if (Contains(lower, "quessa")) return "Quessa";
  if (Contains(lower, "vintor")) return "Vintor";
  if (Contains(lower, "dravik")) return "Dravik";
  if (Contains(lower, "brenmar") || Contains(lower, "edgee") ||
      Contains(lower, "compute edge server")) {
    return "Brenmar";
  }
  return "Others";
}

std::string stripTrailingServerSuffix(std::string_view model) {
  const std::string_view text = TrimRightBlanks(model);
  for (std::string_view suffix : {std::string_view(" Servers"), std::string_view(" Server")}) {
    if (text.size() > suffix.size() && HasSuffixIgnoreCase(text, suffix)) {
      return std::string(trimSpace(text.substr(0, text.size() - suffix.size())));
    }
  }
  return std::string(text);
}

payload::List<payload::ProductFamilyGroup>
groupSupportedProductsByFamily(const std::vector<const JsonValue*>& products) {
  payload::List<payload::ProductFamilyGroup> groups;
  std::set<std::pair<std::string, std::string>> taken;
  for (const JsonValue* product : products) {
    const std::string family = TextMember(product, "Family");
    const std::string model = TextMember(product, "Model");
    if (family.empty() || family == "TRESK" || model.empty()) continue;
    if (!taken.emplace(family, model).second) continue;
    const std::string groupName = resolveServerFamily(model);
    payload::ProductFamilyGroup* group = nullptr;
    for (payload::ProductFamilyGroup& existing : groups) {
      if (existing.Family == std::string_view(groupName)) group = &existing;
    }
    if (group == nullptr) {
      groups.push_back({{}, payload::Text(groupName), 0});
      group = &groups.back();
    }
    group->ServerModels.push_back(
        {payload::Text(family), payload::Text(stripTrailingServerSuffix(model))});
    group->ServerCount = static_cast<int64_t>(group->ServerModels.size());
  }
  return groups;
}

payload::BundlePrerequisiteOSAndPlatformInformation
BuildPrerequisiteOSAndPlatformInfo(const JsonValue& metadata) {
  payload::BundlePrerequisiteOSAndPlatformInformation info;
  const JsonValue* bundles = ArrayMember(&metadata, "Bundles");
  if (bundles == nullptr || bundles->Empty() || !bundles->Begin()->IsObject()) return info;
  const JsonValue* bundle = &*bundles->Begin();

  std::vector<std::string> generations = TextElements(ArrayMember(bundle, "TRESKGeneration"));
  info.TRESKGeneration.assign(std::make_move_iterator(generations.begin()),
                              std::make_move_iterator(generations.end()));

  std::vector<const JsonValue*> products;
  std::set<std::string> families;
  if (const JsonValue* list = ArrayMember(bundle, "SupportedProducts")) {
    for (const JsonValue& product : list->GetArray()) {
      if (!product.IsObject()) continue;
      products.push_back(&product);
      std::string family = TextMember(&product, "Family");
      if (!family.empty()) families.insert(std::move(family));
    }
  }
  info.SupportedPlatforms.assign(families.begin(), families.end());
  info.SupportedProducts = groupSupportedProductsByFamily(products);

  std::set<std::string> supportedIds;
  if (const JsonValue* list = ArrayMember(bundle, "ProductSupportedOperatingSystems")) {
    for (const JsonValue& entry : list->GetArray()) {
      const std::string family = TextMember(&entry, "Family");
      if (!families.contains(family)) continue;
      std::vector<int64_t> ids;
      if (const JsonValue* idList = ArrayMember(&entry, "SupportedOperatingSystemIDs")) {
        for (const JsonValue& id : idList->GetArray()) {
          if (!id.IsString()) continue;
          auto number = common::text::parseInt64(Text(&id), {.allowPlus = true});
          if (!number) continue;
          ids.push_back(*number);
          supportedIds.insert(Text(&id));
        }
      }
      if (!ids.empty()) info.PlatformToOSMapping[family] = std::move(ids);
    }
  }

  std::set<std::string> takenIds;
  const JsonValue* prerequisites = ObjectMember(bundle, "Prerequisites");
  if (const JsonValue* list = ArrayMember(prerequisites, "SupportedOperatingSystems")) {
    for (const JsonValue& os : list->GetArray()) {
      const std::string id = TextMember(&os, "Id");
      if (!supportedIds.contains(id) || !takenIds.insert(id).second) continue;
      payload::SupportedOSInfo entry;
      entry.Id = common::text::parseInt64(id, {.allowPlus = true}).value_or(0);
      entry.Name = TextMember(&os, "Name");
      entry.OsShortName = osNameToShortName(entry.Name);
      entry.Major = TextMember(&os, "Major");
      entry.Minor = TextMember(&os, "Minor");
      std::string minimum = TextMember(&os, "MinimumBuild");
      std::string maximum = TextMember(&os, "MaximumBuild");
      if (!minimum.empty()) entry.MinimumBuild = std::move(minimum);
      if (!maximum.empty()) entry.MaximumBuild = std::move(maximum);
      info.SupportedOSInfo.push_back(std::move(entry));
    }
  }
  return info;
}

bool fileExists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> FindFile(const fs::path& directory, std::string_view name) {
  const fs::path direct = directory / std::string(name);
  if (fileExists(direct)) return direct;
  std::optional<fs::path> found;
  // A folder that cannot be read ends the search without a result.
  common::Status status =
      WalkTree(directory, [&found, name](const fs::path& path, bool regularFile) {
        if (!regularFile || !common::text::equalsIgnoreCase(path.filename().string(), name))
          return true;
        found = path;
        return false;
      });
  if (!status.ok()) return std::nullopt;
  return found;
}

}  // namespace solver::pkgdetails
