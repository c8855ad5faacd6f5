#include "app/server/morvaadapter/generation.hpp"

#include <re2/re2.h>

#include <array>

#include "app/server/logger/logger.hpp"
#include "app/server/morvaadapter/inventory.hpp"
#include "common/text.hpp"

namespace fm::morvaadapter {

namespace {

struct GenerationOverride {
  const char* pattern;
  const char* generation;
  const char* note;  // documentation only
};

constexpr std::array<GenerationOverride, 3> kModelGenerationOverrides{{
    {"(?i)Brenmar.*(QB100|QB200)", "Kyr12", "Brenmar QB100/QB200"},
    {"(?i)Vintor\\s*VK80.*Kyr9", "Kyr9", "Vintor VK80 Kyr9"},
    {"(?i)Malvorn\\s+ZR40", "Kyr11", "Malvorn ZR40 (fixed Kyr11 regardless of Morva version)"},
}};

const std::vector<std::unique_ptr<RE2>>& compiledOverrides() {
  static const auto compiled = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (const auto& row : kModelGenerationOverrides)
      out.push_back(std::make_unique<RE2>(row.pattern));
    return out;
  }();
  return compiled;
}

}  // namespace

std::optional<std::string> matchModelGenerationOverride(std::string_view model) {
  const auto& compiled = compiledOverrides();
  for (size_t i = 0; i < compiled.size(); ++i) {
    if (RE2::PartialMatch(model, *compiled[i]))
      return std::string(kModelGenerationOverrides[i].generation);
  }
  return std::nullopt;
}

std::string resolveServerGeneration(std::string_view model, std::string_view modelGeneration,
                                    const std::vector<FirmwareItem>& firmwareItems) {
  if (!modelGeneration.empty()) return std::string(modelGeneration);
  auto row = matchModelGenerationOverride(model);
  if (!row) return deriveGenerationFromFirmware(firmwareItems, model);
  std::string fromFirmware = deriveGenerationFromFirmware(firmwareItems, model);
  if (!fromFirmware.empty() && fromFirmware != *row) {
    logger::Warn(
        "model generation override disagrees with Morva-firmware-derived generation: model={} override={} "
        "firmwareDerived={}",
        model, *row, fromFirmware);
  }
  return *row;
}

std::string deriveGenerationFromFirmware(const std::vector<FirmwareItem>& firmwareItems,
                                         std::string_view model) {
  for (const auto& item : firmwareItems) {
    const std::string name = common::text::asciiLower(item.Name);
    if (name.size() != 7 || !name.starts_with("morva ") || name[6] < '0' || name[6] > '9') continue;
    switch (name[6]) {
    case '5': return "Kyr10";
    case '6': return deriveMORVA6Generation(model, item.LowestSupportedVersion);
    case '7': return "Kyr12";
    case '8': return "Kyr13";
    default: break;
    }
  }
  return {};
}

std::string deriveMORVA6Generation(std::string_view model,
                                   std::string_view lowestSupportedVersion) {
  if (!model.empty()) {
    const std::string lower = common::text::asciiLower(model);
    for (std::string_view word : common::text::splitFields(lower)) {
      if (word.starts_with("kyr")) return word == "kyr12" ? "Kyr12" : "Kyr11";
    }
  }
  if (!lowestSupportedVersion.empty() && compareVersionStrings(lowestSupportedVersion, "1.59") >= 0)
    return "Kyr12";
  return "Kyr11";
}

int compareVersionStrings(std::string_view a, std::string_view b) {
  auto split = [](std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
      size_t dot = text.find('.', start);
      parts.push_back(
          text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return parts;
  };
  auto partsA = split(a);
  auto partsB = split(b);
  const size_t count = std::max(partsA.size(), partsB.size());
  for (size_t i = 0; i < count; ++i) {
    int64_t left = i < partsA.size()
                       ? common::text::parseInt64(partsA[i], {.allowPlus = true}).value_or(0)
                       : 0;
    int64_t right = i < partsB.size()
                        ? common::text::parseInt64(partsB[i], {.allowPlus = true}).value_or(0)
                        : 0;
    if (left < right) return -1;
    if (left > right) return 1;
  }
  return 0;
}

bool containsIgnoreCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (text.size() < part.size()) return false;
  return common::text::asciiLower(text).find(common::text::asciiLower(part)) != std::string::npos;
}

}  // namespace fm::morvaadapter
