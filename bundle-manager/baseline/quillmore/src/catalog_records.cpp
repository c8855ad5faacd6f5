#include "catalog_records.hpp"

#include "text_util.hpp"

namespace quillmore {

JsonValue localizedEntry(std::string lang, std::string value) {
  JsonValue entry = JsonValue::object();
  entry.set("Lang", std::move(lang));
  entry.set("Value", std::move(value));
  return entry;
}

JsonValue toLocalizedValueMaps(const std::vector<RawLocalized>& texts) {
  JsonValue out = JsonValue::array();
  for (const auto& text : texts)
    out.push(localizedEntry(trim(text.lang), decodeHtmlEntities(trim(text.text))));
  return out;
}

JsonValue toDivisionMaps(const std::vector<std::vector<RawLocalized>>& divisions) {
  JsonValue out = JsonValue::array();
  for (const auto& division : divisions) {
    JsonValue record = JsonValue::object();
    record.set("Division", toLocalizedValueMaps(division));
    out.push(std::move(record));
  }
  return out;
}

JsonValue toSupportedOperatingSystems(const std::vector<RawSupportedOs>& systems) {
  JsonValue out = JsonValue::array();
  for (const auto& system : systems) {
    JsonValue record = JsonValue::object();
    record.set("Major", trim(system.major));
    record.set("Minor", trim(system.minor));
    record.set("Name", trim(system.name));
    record.set("Platform", trim(system.platform));
    record.set("Sr", trim(system.sr));
    if (std::string id = trim(system.id); !id.empty()) record.set("Id", std::move(id));
    if (std::string low = trim(system.minimumbuild); !low.empty())
      record.set("MinimumBuild", std::move(low));
    if (std::string high = trim(system.maximumbuild); !high.empty())
      record.set("MaximumBuild", std::move(high));
    out.push(std::move(record));
  }
  return out;
}

JsonValue toSupportedProducts(const std::vector<std::string>& roms) {
  JsonValue out = JsonValue::array();
  for (const auto& rom : roms) {
    std::string family = trim(rom);
    if (family.empty()) continue;
    JsonValue record = JsonValue::object();
    record.set("Family", std::move(family));
    record.set("Model", "");
    out.push(std::move(record));
  }
  return out;
}

JsonValue toProductSupportedOperatingSystems(const std::vector<RawProductOs>& products) {
  JsonValue out = JsonValue::array();
  for (const auto& product : products) {
    std::string family = trim(product.rom);
    if (family.empty()) continue;
    JsonValue record = JsonValue::object();
    record.set("Family", std::move(family));
    record.set("SupportedOperatingSystemIDs",
               JsonValue::stringList(splitCSVValues(product.supportedOperatingSystems)));
    out.push(std::move(record));
  }
  return out;
}

void readAttribute(const pugi::xml_node& node, std::string_view name, std::string& target) {
  for (pugi::xml_attribute attribute = node.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    if (localName(attribute.name()) == name) {
      target = attribute.value();
      return;
    }
  }
}

RawLocalized readLocalized(const pugi::xml_node& xlate) {
  RawLocalized out;
  readAttribute(xlate, "lang", out.lang);
  out.text = ownText(xlate);
  return out;
}

RawSupportedOs readSupportedOs(const pugi::xml_node& node) {
  RawSupportedOs out;
  readAttribute(node, "id", out.id);
  readAttribute(node, "name", out.name);
  readAttribute(node, "major", out.major);
  readAttribute(node, "minor", out.minor);
  readAttribute(node, "platform", out.platform);
  readAttribute(node, "sr", out.sr);
  readAttribute(node, "minimumbuild", out.minimumbuild);
  readAttribute(node, "maximumbuild", out.maximumbuild);
  return out;
}

}  // namespace quillmore
