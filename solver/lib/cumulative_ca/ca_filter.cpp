/*
 * Picks each component's version for the wanted target, drops those outside the range, and groups
 * the rest by component name. Each group is then put in order from baseline to target and judged
 * by the Open or Closed status found at those two ends and between them. Range test, sort and
 * search for the ends all go through compareVersions, so they agree on which versions are equal.
 * The input advisories are not changed; the result holds copies.
 */
#include "lib/cumulative_ca/ca_filter.hpp"

#include <algorithm>
#include <map>

#include "common/text.hpp"
#include "lib/core/response_builder/builders/metadata.hpp"
#include "lib/versionid/version_id.hpp"

namespace solver::cumulative_ca {

namespace {

using payload::CustomerAdvisory;
using payload::ImpactedComponent;

// Collects the findings for one advisory across its component groups, so the entries follow the
// order in which the groups are visited.
struct Classified {
  std::vector<ImpactedComponent> impacted;
  std::vector<ImpactedComponent> probablyAffected;
};

bool statusIs(const ImpactedComponent& component, std::string_view status) {
  return common::text::equalsIgnoreCase(component.DocumentStatus, status);
}

}  // namespace

// An empty result means that no version is known for the target, and the range test then drops the
// component.
std::string CAFilterProcessor::getVersionForTarget(const ImpactedComponent& component) const {
  if (component.TargetVersionMap.empty()) return {};
  if (targetGUID.empty()) return component.TargetVersionMap.front().Version;
  for (const payload::TargetVersion& entry : component.TargetVersionMap) {
    if (common::text::equalsIgnoreCase(entry.Target, targetGUID)) return entry.Version;
  }
  return {};
}

int CAFilterProcessor::compareVersions(std::string_view a, std::string_view b) const {
  // Identical texts are equal even where the version comparison would fail on them.
  if (a == b) return 0;
  std::vector<std::string> targets;
  if (!targetGUID.empty()) targets.push_back(targetGUID);
  auto compared =
      versionid::CompareVersions(deviceClass, a, b, romFamily, targets, componentExtension, {});
  // The texts differ at this point, so the byte order fallback never answers 0. It ranks 10.0
  // below 9.0.
  if (!compared.ok()) return a < b ? -1 : 1;
  return *compared < 0 ? -1 : (*compared > 0 ? 1 : 0);
}

std::vector<CustomerAdvisory>
CAFilterProcessor::FilterCustomerAdvisories(const std::vector<CustomerAdvisory>& advisories) const {
  if (advisories.empty() || baselineVersion.empty() || targetVersion.empty()) return advisories;
  const bool downgrade = compareVersions(targetVersion, baselineVersion) < 0;
  // Swapped for a downgrade so that low never ranks above high; otherwise the range test would
  // reject everything between them.
  const std::string& low = downgrade ? targetVersion : baselineVersion;
  const std::string& high = downgrade ? baselineVersion : targetVersion;

  auto inRange = [&](const std::string& version) {
    return !version.empty() && compareVersions(version, low) >= 0 &&
           compareVersions(version, high) <= 0;
  };

  auto classifyGroup = [&](std::vector<std::pair<std::string, ImpactedComponent>> group,
                           Classified& out) {
    // Sorted in the direction of travel, so that a higher index lies nearer the target: ascending
    // for an upgrade, descending for a downgrade. Entries of equal version keep their input order,
    // and firstEqual finds the first of them.
    std::stable_sort(group.begin(), group.end(), [&](const auto& a, const auto& b) {
      int order = compareVersions(a.first, b.first);
      return downgrade ? order > 0 : order < 0;
    });
    auto firstEqual = [&](const std::string& version) -> std::optional<size_t> {
      for (size_t i = 0; i < group.size(); ++i) {
        if (compareVersions(group[i].first, version) == 0) return i;
      }
      return std::nullopt;
    };
    std::optional<size_t> baseline = firstEqual(baselineVersion);
    std::optional<size_t> target = firstEqual(targetVersion);
    bool baselineOpen = baseline && statusIs(group[*baseline].second, "Open");
    bool baselineClosed = baseline && statusIs(group[*baseline].second, "Closed");
    bool targetOpen = target && statusIs(group[*target].second, "Open");
    bool targetClosed = target && statusIs(group[*target].second, "Closed");

    // An issue open at the baseline is followed up to and including the entry that closes it. With
    // 1.0 Open, 2.0 Closed and 3.0 Open, 1.0 and 2.0 are impacted and 3.0 is left out.
    if (baselineOpen) {
      for (size_t i = *baseline; i < group.size(); ++i) {
        out.impacted.push_back(group[i].second);
        if (statusIs(group[i].second, "Closed")) break;
      }
    } else if (targetOpen) {
      out.impacted.push_back(group[*target].second);
    }
    // Covers an issue closed at the target that was not open at the baseline. With 1.0 Closed, 2.0
    // Open and 3.0 Closed, the path crosses an open stretch, so 2.0 and 3.0 are probably affected.
    if (targetClosed && !baselineOpen) {
      // The baseline entry itself is skipped. When baseline and target are the same entry, start
      // lies past end and the search finds nothing.
      size_t start = baseline ? *baseline + 1 : 0;
      size_t end = std::min(*target, group.size() - 1);
      std::optional<size_t> firstOpen;
      for (size_t i = start; i <= end; ++i) {
        if (statusIs(group[i].second, "Open")) {
          firstOpen = i;
          break;
        }
      }
      if (firstOpen) {
        for (size_t i = *firstOpen; i <= *target; ++i)
          out.probablyAffected.push_back(group[i].second);
      } else if (!baselineClosed) {
        out.probablyAffected.push_back(group[*target].second);
      }
    }
  };

  std::vector<CustomerAdvisory> out;
  for (const CustomerAdvisory& advisory : advisories) {
    // Kept entries grouped by component name; names in byte order, entries in input order.
    std::map<std::string, std::vector<std::pair<std::string, ImpactedComponent>>> groups;
    for (const ImpactedComponent& component : advisory.ImpactedComponents) {
      std::string version = getVersionForTarget(component);
      if (inRange(version))
        groups[component.ComponentName].emplace_back(std::move(version), component);
    }
    Classified classified;
    for (auto& [name, group] : groups) classifyGroup(std::move(group), classified);
    if (classified.impacted.empty() && classified.probablyAffected.empty()) continue;
    CustomerAdvisory copy = advisory;
    // Both lists are replaced, so probably affected entries that came with the input advisory do
    // not survive in the copy.
    copy.ImpactedComponents = std::move(classified.impacted);
    copy.ProbablyAffectedComponents = std::move(classified.probablyAffected);
    out.push_back(std::move(copy));
  }
  return out;
}

std::vector<CustomerAdvisory>
FilterCustomerAdvisories(const std::vector<CustomerAdvisory>& advisories,
                         const std::string& baselineVersion, const std::string& targetVersion,
                         const std::string& targetGUID) {
  CAFilterProcessor processor;
  processor.baselineVersion = baselineVersion;
  processor.targetVersion = targetVersion;
  processor.targetGUID = targetGUID;
  return processor.FilterCustomerAdvisories(advisories);
}

}  // namespace solver::cumulative_ca
