// The server generation label ("Kyr11"): from the model text, a fixed table of platforms whose
// generation the model does not show, or the controller's own firmware entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fm::morvaadapter {

struct FirmwareItem;

std::string resolveServerGeneration(std::string_view model, std::string_view modelGeneration,
                                    const std::vector<FirmwareItem>& firmwareItems);
std::optional<std::string> matchModelGenerationOverride(std::string_view model);
std::string deriveGenerationFromFirmware(const std::vector<FirmwareItem>& firmwareItems,
                                         std::string_view model);
std::string deriveMORVA6Generation(std::string_view model, std::string_view lowestSupportedVersion);
int compareVersionStrings(std::string_view a, std::string_view b);
bool containsIgnoreCase(std::string_view text, std::string_view part);

}  // namespace fm::morvaadapter
