// The common, catalogue and operating-system rules that the dependency evaluators call, in the
// shape they call them; each forwards to the solver's shared rule modules.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lib/common/text.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/inventory.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::dependency::rules {

// Whether `installed` stands in `condition` ("EQ", "GTE", "LTE", any case) to `required`; "*" is
// always met, a failed comparison never, any other condition always.
bool EvaluateVersionCondition(std::string_view deviceClass, std::string_view condition,
                              std::string_view installed, std::string_view required,
                              std::string_view extension, payload::TextsView targets,
                              std::string_view romFamily);

// A firmware package for drives: a ".fwpkg" file with a SATA, SAS or NVMe key path.
bool IsDriveFWPkgComponent(std::string_view filename, payload::TextsView keys);

// Non-empty names, trimmed and lower-cased.
std::unordered_set<std::string> GetComponentMapFromLists(payload::TextsView names);
bool IsComponentInMap(std::string_view name, const std::unordered_set<std::string>& set);

bool IsBroadcomWindowsEXE(const payload::Installable& installable);

// Major, minor, build and revision of a dotted version; all 0 past four parts.
std::array<int64_t, 4> ParseVersionString(std::string_view text);

// Whether a catalogue file suits the host (which may be absent).
bool IsCompatibleWithHostOS(const payload::ManifestFile& file, const payload::HostOS* host);
// Whether one of the supported operating systems covers the host for the file.
bool IsCompatibleWithOS(const payload::HostOS* host,
                        std::span<const payload::SupportedOS> supported, std::string_view filename);

// The install type name of a catalogue entry ("A" .. "CD").
std::string GetComponentTypeName(const payload::ManifestEntry& entry);

}  // namespace solver::dependency::rules
