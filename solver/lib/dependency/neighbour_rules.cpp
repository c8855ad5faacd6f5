/*
 * Each function is a thin forward to the commonrules, payload or constants code and holds no rule
 * of its own, so a change of behaviour belongs in the called module. What is added here is the
 * shape of the call: plain arguments go in and the callee's answer comes back unchanged.
 */
#include "lib/dependency/neighbour_rules.hpp"

#include "lib/rules/common_rules.hpp"
#include "lib/constants/constants.hpp"
#include "lib/payload/host_os.hpp"

namespace solver::dependency::rules {

bool EvaluateVersionCondition(std::string_view deviceClass, std::string_view condition,
                              std::string_view installed, std::string_view required,
                              std::string_view extension, payload::TextsView targets,
                              std::string_view romFamily) {
  return commonrules::EvaluateVersionCondition(deviceClass, condition, installed, required,
                                               extension, targets, romFamily);
}

bool IsDriveFWPkgComponent(std::string_view filename, payload::TextsView keys) {
  return commonrules::IsDriveFWPkgComponent(filename, keys);
}

std::unordered_set<std::string> GetComponentMapFromLists(payload::TextsView names) {
  // The shared rule takes a list of name lists, so the single list is wrapped in braces as a list
  // of one.
  return commonrules::GetComponentMapFromLists({names});
}

bool IsComponentInMap(std::string_view name, const std::unordered_set<std::string>& set) {
  return commonrules::IsComponentInMap(name, set);
}

bool IsBroadcomWindowsEXE(const payload::Installable& installable) {
  return installable.IsBroadcomWindowsEXE();
}

std::array<int64_t, 4> ParseVersionString(std::string_view text) {
  return payload::ParseVersionString(text);
}

bool IsCompatibleWithHostOS(const payload::ManifestFile& file, const payload::HostOS* host) {
  return file.IsCompatibleWithHostOS(host);
}

bool IsCompatibleWithOS(const payload::HostOS* host,
                        std::span<const payload::SupportedOS> supported,
                        std::string_view filename) {
  // This rule is a method of the operating-system interface, so the host goes through that adapter
  // before it can be asked.
  return payload::AsOSCoreInterface(host)->IsCompatibleWithOS(supported, filename);
}

std::string GetComponentTypeName(const payload::ManifestEntry& entry) {
  return constants::ComponentTypeName(entry.GetComponentType());
}

}  // namespace solver::dependency::rules
