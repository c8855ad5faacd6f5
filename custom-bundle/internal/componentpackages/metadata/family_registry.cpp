/*
 * Turns the embedded JSON table of ROM family codes into a map on the first lookup and answers
 * every lookup from it. The map is not changed after that, so the pointers handed out stay valid
 * until the program's statics are destroyed.
 */
#include <cstdio>
#include <cstdlib>
#include <map>

#include "common/json.hpp"
#include "internal/componentpackages/metadata/descriptor.hpp"

namespace pendrall::componentpackages::metadata {
namespace {

struct familyRegistryEntry {
  std::string Family;
  std::vector<std::string> Models;
};
OSTREL_JSON_FIELDS(familyRegistryEntry, field("Family", &familyRegistryEntry::Family),
                   field("Models", &familyRegistryEntry::Models))

// family_registry.json: ROM family codes as descriptors write them, with their server models.
constexpr std::string_view kFamilyRegistryJSON = R"json([
  {"Family": "K10", "Models": ["Ostrel Rack 110 Kyr10", "Ostrel Rack 120 Kyr10"]},
  {"Family": "K11", "Models": ["Ostrel Rack 110 Kyr11"]},
  {"Family": "K12", "Models": ["Ostrel Rack 210 Kyr12", "Ostrel Rack 220 Kyr12", "Ostrel Tower 200 Kyr12"]},
  {"Family": "K13", "Models": ["Ostrel Rack 310 Kyr13"]},
  {"Family": "M20", "Models": ["Ostrel Blade 20 Kyr11", "Ostrel Blade 40 Kyr11"]},
  {"Family": "M30", "Models": ["Ostrel Blade 60 Kyr12"]},
  {"Family": "T50", "Models": ["Ostrel Edge 50 Kyr12"]},
  {"Family": "1101", "Models": ["Ostrel Scale 1100 Kyr13"]}
])json";

// The table is compiled in, so a parse failure can only come from an edit to it and ends the
// process. std::less<> lets a string_view be looked up without building a string.
std::map<std::string, std::vector<std::string>, std::less<>> loadFamilyRegistry() {
  auto entries = common::json::decode<std::vector<familyRegistryEntry>>(kFamilyRegistryJSON);
  if (!entries.ok()) {
    std::fprintf(stderr, "metadata: parse embedded family_registry.json: %s\n",
                 entries.error().text().c_str());
    std::exit(1);
  }
  std::map<std::string, std::vector<std::string>, std::less<>> registry;
  // A family listed twice would keep the models of its last entry.
  for (familyRegistryEntry& entry : *entries) registry[entry.Family] = std::move(entry.Models);
  return registry;
}

}  // namespace

// Codes match exactly, case included: "K10" gives two models, "k10" gives null.
const std::vector<std::string>* familyModels(std::string_view family) {
  static const auto registry = loadFamilyRegistry();
  auto found = registry.find(family);
  return found == registry.end() ? nullptr : &found->second;
}

}  // namespace pendrall::componentpackages::metadata
