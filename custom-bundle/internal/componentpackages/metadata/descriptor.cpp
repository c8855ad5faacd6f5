#include "internal/componentpackages/metadata/descriptor.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <set>

#include "common/text.hpp"

namespace pendrall::componentpackages::metadata {
namespace {

using rapidjson::Value;

const std::set<std::string, std::less<>>& languages() {
  static const std::set<std::string, std::less<>> set{"en", "ja", "cn"};
  return set;
}

bool isText(const pugi::xml_node& node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The element's leading character data, comments skipped.
std::string childText(const pugi::xml_node& element) {
  std::string out;
  for (pugi::xml_node child : element.children()) {
    if (isText(child)) {
      out += child.value();
    } else if (child.type() != pugi::node_comment) {
      break;
    }
  }
  return out;
}

void appendInner(const pugi::xml_node& element, std::string& out) {
  for (pugi::xml_node child : element.children()) {
    if (isText(child)) {
      out += child.value();
    } else if (child.type() == pugi::node_element) {
      appendInner(child, out);
    }
  }
}

std::string innerText(const pugi::xml_node& element) {
  std::string out;
  appendInner(element, out);
  return out;
}

std::string normHTML(std::string_view text) {
  if (text.empty()) return {};
  std::string kept;
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\t') kept += c;
  }
  return std::string(common::text::trimSpace(kept));
}

std::string attribute(const pugi::xml_node& node, const char* name, const char* fallback = "") {
  pugi::xml_attribute found = node.attribute(name);
  return found ? found.value() : fallback;
}

void descendants(const pugi::xml_node& node, const char* name, std::vector<pugi::xml_node>& out) {
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    if (std::string_view(child.name()) == name) out.push_back(child);
    descendants(child, name, out);
  }
}

std::vector<pugi::xml_node> allBelow(const pugi::xml_node& node, const char* name) {
  std::vector<pugi::xml_node> out;
  if (node) descendants(node, name, out);
  return out;
}

// Children `second` of every child `first`.
std::vector<pugi::xml_node> path2(const pugi::xml_node& node, const char* first,
                                  const char* second) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node outer : node.children(first)) {
    for (pugi::xml_node inner : outer.children(second)) out.push_back(inner);
  }
  return out;
}

struct Builder {
  Allocator& allocator;
  Value text(std::string_view value) { return jsonText(value, allocator); }
  void set(Value& object, std::string_view key, Value value) {
    jsonSet(object, key, std::move(value), allocator);
  }
  void set(Value& object, std::string_view key, std::string_view value) {
    set(object, key, text(value));
  }
  Value localised(std::string_view lang, std::string_view value) {
    Value item(rapidjson::kObjectType);
    set(item, "Lang", lang);
    set(item, "Value", value);
    return item;
  }
  Value xlateList(const pugi::xml_node& element, const char* tag) {
    Value list(rapidjson::kArrayType);
    if (!element) return list;
    for (pugi::xml_node child : element.children(tag)) {
      pugi::xml_attribute lang = child.attribute("lang");
      if (!lang || languages().count(std::string_view(lang.value())) == 0) continue;
      list.PushBack(localised(lang.value(), normHTML(innerText(child))), allocator);
    }
    return list;
  }

  Value installationBlock(const pugi::xml_node& root) {
    Value block(rapidjson::kObjectType);
    std::vector<pugi::xml_node> installs = path2(root, "installation", "install");
    if (installs.empty()) return block;
    pugi::xml_node install = installs.front();
    set(block, "Command", common::text::trimSpace(childText(install.child("command"))));
    set(block, "CommandParams",
        common::text::trimSpace(childText(install.child("command_params"))));
    pugi::xml_node caps = install.child("install_caps");
    Value capsObject(rapidjson::kObjectType);
    set(capsObject, "NeedUserAction", caps ? attribute(caps, "needuseracct", "no") : "no");
    set(capsObject, "Silent", caps ? attribute(caps, "silent", "no") : "no");
    set(block, "InstallCaps", std::move(capsObject));
    std::string seconds(
        common::text::trimSpace(childText(install.child("per_device_install_time_seconds"))));
    if (!seconds.empty()) {
      std::string_view digits = seconds;
      if (digits.front() == '+') digits.remove_prefix(1);
      int64_t value = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      bool signedTwice = seconds.front() == '+' && !digits.empty() && digits.front() == '-';
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
          !signedTwice) {
        set(block, "PerDeviceInstallTimeSeconds", Value(static_cast<int64_t>(value)));
      }
    }
    if (pugi::xml_node reboot = install.child("reboot_details")) {
      set(block, "RebootDetails", xlateList(reboot, "reboot_details_xlate"));
      set(block, "RebootRequirement", attribute(reboot, "value"));
    }
    pugi::xml_node required = install.child("reboot_required");
    set(block, "RebootRequired", required ? attribute(required, "value", "no") : "no");
    return block;
  }

  Value supportedDevices(const std::vector<pugi::xml_node>& devices,
                         const descriptorOptions& options) {
    Value list(rapidjson::kArrayType);
    for (const pugi::xml_node& device : devices) {
      std::map<std::string, std::string> data;
      for (pugi::xml_node item : device.children("supported_device_data")) {
        data[attribute(item, "name")] = common::text::trimSpace(innerText(item));
      }
      std::string type = attribute(device, "type");
      Value out(rapidjson::kObjectType);
      const std::string& id = data["id"];
      if (options.UseDeviceIDs && !id.empty()) {
        set(out, "Id", id);
        set(out, "Type", type);
        if (options.TargetsByDevice) {
          auto target = options.TargetsByDevice->find(id);
          if (target != options.TargetsByDevice->end()) set(out, "TargetGUID", target->second);
        }
      } else {
        set(out, "Type", type);
        static const std::pair<const char*, const char*> kPCI[] = {
            {"ven", "Ven"}, {"dev", "Dev"}, {"subven", "SubVen"}, {"subdev", "SubDev"}};
        for (const auto& [key, name] : kPCI) {
          if (!data[key].empty()) set(out, name, data[key]);
        }
        if (!data["ven"].empty() && !data["dev"].empty()) {
          set(out, "TargetGUID",
              "a6b1a447-382a-5a4f-" + common::text::asciiLower(data["ven"]) + "-" +
                  common::text::asciiLower(data["dev"] + data["subven"] + data["subdev"]));
        }
      }
      list.PushBack(out, allocator);
    }
    return list;
  }

  Value supportedOSes(const std::vector<pugi::xml_node>& systems,
                      const descriptorOptions& options) {
    Value list(rapidjson::kArrayType);
    for (const pugi::xml_node& system : systems) {
      Value out(rapidjson::kObjectType);
      set(out, "Major", attribute(system, "major"));
      set(out, "Minor", attribute(system, "minor"));
      set(out, "Name", attribute(system, "name"));
      set(out, "Platform", attribute(system, "platform"));
      set(out, "Sr", attribute(system, "sr"));
      if (options.IncludeBuildRange) {
        std::string maximum = attribute(system, "maximumbuild");
        std::string minimum = attribute(system, "minimumbuild");
        if (!maximum.empty()) set(out, "MaximumBuild", maximum);
        if (!minimum.empty()) set(out, "MinimumBuild", minimum);
      }
      list.PushBack(out, allocator);
    }
    return list;
  }

  Value prerequisitesBlock(const pugi::xml_node& root, const descriptorOptions& options) {
    Value block(rapidjson::kObjectType);
    if (pugi::xml_node prerequisites = root.child("prerequisites")) {
      if (pugi::xml_node disk = prerequisites.child("required_diskspace")) {
        std::string size = attribute(disk, "size_kb");
        if (!size.empty() || !options.DiskSpaceOnlyWhenSized) {
          Value space(rapidjson::kObjectType);
          set(space, "SizeKB", size);
          set(block, "RequiredDiskSpace", std::move(space));
        }
      }
      Value devices = supportedDevices(allBelow(prerequisites, "supported_device"), options);
      if (!devices.Empty()) set(block, "SupportedDevices", std::move(devices));
      Value systems = supportedOSes(allBelow(prerequisites, "supported_operating_system"), options);
      if (!systems.Empty()) set(block, "SupportedOperatingSystems", std::move(systems));
    }
    set(block, "SupportedPlatforms", Value(false));
    return block;
  }

  Value revisionHistory(const pugi::xml_node& root) {
    std::vector<Value> revisions;
    for (const pugi::xml_node& revision : path2(root, "revision_history", "revision")) {
      Value out(rapidjson::kObjectType);
      pugi::xml_node version = revision.child("version");
      set(out, "Version", version ? attribute(version, "value") : "");
      Value notes(rapidjson::kArrayType);
      std::vector<std::string> order;
      auto noteFor = [&](const std::string& lang) -> Value& {
        auto at = std::find(order.begin(), order.end(), lang);
        if (at != order.end()) return notes[static_cast<rapidjson::SizeType>(at - order.begin())];
        order.push_back(lang);
        Value note(rapidjson::kObjectType);
        set(note, "Lang", lang);
        set(note, "Enhancements", "");
        set(note, "Fixes", "");
        notes.PushBack(note, allocator);
        return notes[notes.Size() - 1];
      };
      for (const auto& [tag, key] : {std::pair{"revision_enhancements_xlate", "Enhancements"},
                                     std::pair{"revision_fixes_xlate", "Fixes"}}) {
        for (pugi::xml_node item : revision.children(tag)) {
          pugi::xml_attribute lang = item.attribute("lang");
          if (!lang || languages().count(std::string_view(lang.value())) == 0) continue;
          set(noteFor(lang.value()), key, normHTML(innerText(item)));
        }
      }
      set(out, "ReleaseNotes", std::move(notes));
      revisions.push_back(std::move(out));
    }
    Value list(rapidjson::kArrayType);
    for (auto it = revisions.rbegin(); it != revisions.rend(); ++it) {
      list.PushBack(*it, allocator);
    }
    return list;
  }

  Value supportedProducts(const pugi::xml_node& root, const descriptorOptions& options) {
    Value list(rapidjson::kArrayType);
    auto push = [&](std::string_view family, std::string_view model) {
      Value item(rapidjson::kObjectType);
      set(item, "Family", family);
      set(item, "Model", model);
      list.PushBack(item, allocator);
    };
    if (options.ProductOverride) {
      for (const auto& item : *options.ProductOverride) {
        auto family = item.find("Family");
        auto model = item.find("Model");
        push(family == item.end() ? "" : family->second, model == item.end() ? "" : model->second);
      }
      return list;
    }
    std::set<std::pair<std::string, std::string>> seen;
    for (const pugi::xml_node& product : path2(root, "products", "product")) {
      std::string rom = attribute(product, "rom");
      std::vector<std::pair<std::string, std::string>> pairs;
      const std::vector<std::string>* models = rom.empty() ? nullptr : familyModels(rom);
      if (models != nullptr && !models->empty()) {
        for (const std::string& model : *models) pairs.emplace_back(rom, model);
      } else {
        pairs.emplace_back(rom, "");
      }
      for (const auto& pair : pairs) {
        if (seen.insert(pair).second) push(pair.first, pair.second);
      }
    }
    return list;
  }
};

int atoiOrZero(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 0;
  if (text.front() == '+' && digits.front() == '-') return 0;
  return value;
}

std::string isoFromReleaseDate(const pugi::xml_node& date) {
  auto field = [&](const char* name, const char* fallback) {
    std::string value = attribute(date, name);
    return atoiOrZero(value.empty() ? fallback : value);
  };
  int year = field("year", "1970");
  int month = field("month", "1");
  int day = field("day", "1");
  if (month < 1 || month > 12 || day < 1 || day > 31) return {};
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = field("hour", "0");
  fields.tm_min = field("minute", "0");
  fields.tm_sec = field("second", "0");
  std::time_t stamp = timegm(&fields);
  std::tm normal{};
  gmtime_r(&stamp, &normal);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", normal.tm_year + 1900,
                normal.tm_mon + 1, normal.tm_mday, normal.tm_hour, normal.tm_min, normal.tm_sec);
  return text;
}

}  // namespace

rapidjson::Value jsonText(std::string_view text, Allocator& allocator) {
  return rapidjson::Value(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

rapidjson::Value jsonCopy(const rapidjson::Value& value, Allocator& allocator) {
  if (value.IsString())
    return jsonText(std::string_view(value.GetString(), value.GetStringLength()), allocator);
  if (value.IsObject()) {
    rapidjson::Value out(rapidjson::kObjectType);
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      // A name repeated in one object keeps its last value, as the catalogue's readers expect.
      jsonSet(out, std::string_view(it->name.GetString(), it->name.GetStringLength()),
              jsonCopy(it->value, allocator), allocator);
    }
    return out;
  }
  if (value.IsArray()) {
    rapidjson::Value out(rapidjson::kArrayType);
    for (auto it = value.Begin(); it != value.End(); ++it)
      out.PushBack(jsonCopy(*it, allocator), allocator);
    return out;
  }
  return rapidjson::Value(value, allocator);  // numbers, booleans and null hold no pointers
}

void jsonSet(rapidjson::Value& object, std::string_view key, rapidjson::Value value,
             Allocator& allocator) {
  if (!object.IsObject()) return;
  for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it) {
    if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == key) {
      it->value = std::move(value);
      return;
    }
  }
  object.AddMember(jsonText(key, allocator), value, allocator);
}

rapidjson::Value packageFromDescriptor(const pugi::xml_node& root, const descriptorOptions& options,
                                       Allocator& allocator) {
  Builder b{allocator};
  Value package(rapidjson::kObjectType);
  b.set(package, "Category", b.xlateList(root.child("category"), "category_xlate"));
  b.set(package, "Description", b.xlateList(root.child("description"), "description_xlate"));
  Value divisions(rapidjson::kArrayType);
  for (const pugi::xml_node& division : path2(root, "divisions", "division")) {
    Value item(rapidjson::kObjectType);
    b.set(item, "Division", b.xlateList(division, "division_xlate"));
    divisions.PushBack(item, allocator);
  }
  b.set(package, "Divisions", std::move(divisions));
  b.set(package, "Documentation",
        options.IncludeDocumentation
            ? b.xlateList(root.child("documentation_notes"), "documentation_notes_xlate")
            : Value(rapidjson::kArrayType));
  b.set(package, "Installation", b.installationBlock(root));
  b.set(package, "InstallationDependency", Value(rapidjson::kObjectType));
  b.set(package, "InstallationNotes",
        b.xlateList(root.child("installation_notes"), "installation_notes_xlate"));
  b.set(package, "ManufacturerName",
        b.xlateList(root.child("manufacturer_name"), "manufacturer_name_xlate"));
  b.set(package, "Name", b.xlateList(root.child("name"), "name_xlate"));
  b.set(package, "Prerequisites", b.prerequisitesBlock(root, options));
  if (pugi::xml_node date = root.child("release_date")) {
    b.set(package, "ReleaseDate", isoFromReleaseDate(date));
  }
  b.set(package, "RevisionHistory", b.revisionHistory(root));
  Value keys(rapidjson::kArrayType);
  for (const pugi::xml_node& key : allBelow(root, "sw_key")) {
    Value item(rapidjson::kObjectType);
    b.set(item, "Name", attribute(key, "name"));
    b.set(item, "SWKeyExpectedPath",
          common::text::trimSpace(childText(key.child("sw_key_expectedpath"))));
    keys.PushBack(item, allocator);
  }
  b.set(package, "SWKeys", std::move(keys));
  b.set(package, "SchemaVersion", "2.0.0.0");
  b.set(package, "SupportedProducts", b.supportedProducts(root, options));
  std::string upgrade = "Recommended";
  if (options.ReadUpgradeRequirement) {
    if (pugi::xml_node requirement = root.child("upgrade_requirement")) {
      upgrade = attribute(requirement, "value", "Recommended");
    }
  }
  b.set(package, "UpgradeRequirements", upgrade);
  return package;
}

std::vector<std::string> swKeyGUIDs(const pugi::xml_node& element) {
  std::vector<std::string> out;
  for (const pugi::xml_node& key : allBelow(element, "sw_key")) {
    std::string guid = attribute(key, "guid");
    if (!guid.empty()) out.push_back(guid);
  }
  return out;
}

std::string humanSize(int64_t bytes) {
  if (bytes >= 1048576) return std::to_string(bytes / 1048576) + "MB";
  if (bytes < 1024) return std::to_string(bytes) + "B";
  return std::to_string(bytes / 1024) + "KB";
}

bool isDescriptorFileName(std::string_view name) {
  if (name.size() < 7) return false;
  auto lowerEquals = [&](std::string_view part, std::string_view expected) {
    return common::text::asciiLower(part) == expected;
  };
  if (!lowerEquals(name.substr(0, 2), "cp")) return false;
  if (!lowerEquals(name.substr(name.size() - 4), ".xml")) return false;
  std::string_view digits = name.substr(2, name.size() - 6);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string_view renameDeviceKey(std::string_view key) {
  if (key == "DirectFlashOk") return "DirectFlashOK";
  if (key == "UefiFlashable") return "UEFIFlashable";
  return key;
}

std::string_view renameJSONKey(std::string_view key) {
  if (key == "Divsion") return "Division";
  if (key == "Maximumbuild") return "MaximumBuild";
  if (key == "Minimumbuild") return "MinimumBuild";
  return key;
}

}  // namespace pendrall::componentpackages::metadata
