#include "lib/core/pkgdetails/document_finishing.hpp"

#include <array>
#include <functional>

#include "common/json_dom.hpp"

namespace solver::pkgdetails {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kKeyCapitalisation{{
    {"vmWareAddOn", "VMwareAddonInfo"},
    {"uiString", "UIString"},
    {"treskType", "TRESKType"},
    {"fileName", "Filename"},
    {"size", "Size"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kAddonKeys{{
    {"Filename", "FileName"},
    {"Sha1sum", "SHA1Sum"},
    {"Sha256sum", "SHA256Sum"},
}};

std::vector<RawJson> RawList(const JsonValue* value) {
  std::vector<RawJson> out;
  if (value == nullptr || !value->IsArray()) return out;
  for (const JsonValue& element : value->GetArray()) out.push_back(SortedRaw(&element));
  return out;
}

// Applies `edit` to an object kept as JSON text; other values stay as they are.
void EditObject(RawJson& raw, const std::function<void(JsonValue&, JsonAllocator&)>& edit) {
  auto parsed = common::json::Document::parse(raw.text);
  if (!parsed.ok() || !parsed->value().IsObject()) return;
  edit(parsed->value(), parsed->allocator());
  raw = SortedRaw(&parsed->value());
}

}  // namespace

PkgDetailsStructure BuildPkgDetailsStructure(const JsonValue& bundleValues,
                                             std::vector<ComponentDetails> components,
                                             std::vector<ComponentDetails> prerequisites,
                                             const std::vector<RawJson>* affectedList,
                                             const std::vector<RawJson>* deniedList) {
  BundleOutput bundle;
  bundle.BundleId = TextMember(&bundleValues, "BundleId");
  bundle.BundleISOLocation = TextMember(&bundleValues, "RDABundlePath");
  bundle.CompLocation = TextMember(&bundleValues, "PackagePath");
  bundle.ComponentDownloadServer = TextMember(&bundleValues, "ComponentDownloadServer");
  bundle.DefaultComponentDownloadServer =
      TextMember(&bundleValues, "DefaultComponentDownloadServer");
  bundle.AuthenticationMethod = TextMember(&bundleValues, "AuthenticationMethod");
  bundle.AuthenticationDetails = SortedRaw(Member(&bundleValues, "AuthenticationDetails"));
  bundle.SupplementBundleLocation = RawList(Member(&bundleValues, "SupplementBundleLocation"));
  bundle.VMwareAddonInfo = RawList(Member(&bundleValues, "VMwareAddonInfo"));
  if (affectedList != nullptr) bundle.AffectedList = *affectedList;
  if (deniedList != nullptr) bundle.DeniedList = *deniedList;
  bundle.Manifest = std::move(components);
  bundle.Prerequisites = std::move(prerequisites);
  PkgDetailsStructure out;
  out.Manifests.push_back(std::move(bundle));
  out.SchemaVersion = std::string(kPkgDetailsSchemaVersion);
  return out;
}

void NormalizeExternalPkgDetails(PkgDetailsOutput& document,
                                 const std::vector<RawJson>* affectedList,
                                 const std::vector<RawJson>* deniedList) {
  for (BundleOutput& bundle : document.Manifests) {
    bundle.AuthenticationDetails = RawJson{"{}"};
    bundle.AuthenticationMethod.clear();
    bundle.BundleISOLocation.clear();
    bundle.CompLocation.clear();
    bundle.ComponentDownloadServer.clear();
    bundle.DefaultComponentDownloadServer.clear();
    bundle.AffectedList = affectedList != nullptr ? *affectedList : std::vector<RawJson>{};
    bundle.DeniedList = deniedList != nullptr ? *deniedList : std::vector<RawJson>{};
    for (RawJson& addon : bundle.VMwareAddonInfo) {
      EditObject(addon, [](JsonValue& object, JsonAllocator& allocator) {
        RemoveMember(object, "ExportControl");
        SetText(object, "ComponentLocation", "", allocator);
      });
    }
    for (RawJson& location : bundle.SupplementBundleLocation) {
      EditObject(location, [](JsonValue& object, JsonAllocator& allocator) {
        if (Member(&object, "Location") != nullptr) SetText(object, "Location", "", allocator);
      });
    }
  }
}

std::string TransformCase(std::string_view key) {
  for (const auto& [from, to] : kKeyCapitalisation) {
    if (from == key) return std::string(to);
  }
  std::string out(key);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

JsonValue FormatCase(const JsonValue& value, JsonAllocator& allocator) {
  if (value.IsObject()) {
    JsonValue out(rapidjson::kObjectType);
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      const std::string key = TransformCase(Text(&it->name));
      SetMember(out, key, FormatCase(it->value, allocator), allocator);
    }
    return out;
  }
  if (value.IsArray()) {
    JsonValue out(rapidjson::kArrayType);
    for (const JsonValue& element : value.GetArray())
      out.PushBack(FormatCase(element, allocator), allocator);
    return out;
  }
  return Copy(value, allocator);
}

JsonValue& UpdateVMwareAddonInfo(JsonValue& list, JsonAllocator& allocator) {
  if (!list.IsArray()) return list;
  for (JsonValue& entry : list.GetArray()) {
    if (!entry.IsObject()) continue;
    if (const JsonValue* size = Member(&entry, "Size")) {
      const int64_t kib = RoundKiB(toInt(size));
      SetMember(entry, "SizeInKB", JsonValue(static_cast<int64_t>(kib)), allocator);
      RemoveMember(entry, "Size");
    }
    for (const auto& [from, to] : kAddonKeys) {
      const JsonValue* old = Member(&entry, from);
      if (old == nullptr) continue;
      JsonValue moved = Copy(*old, allocator);
      RemoveMember(entry, from);
      SetMember(entry, to, std::move(moved), allocator);
    }
  }
  return list;
}

}  // namespace solver::pkgdetails
