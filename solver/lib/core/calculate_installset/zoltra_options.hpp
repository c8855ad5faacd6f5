// What the request asks for on top of what the server needs: the component-list product filter, the
// forced selections of the options, and the exclude and deny processors with their reason records.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/common/flat_map.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/registry/text_fold.hpp"
#include "lib/payload/installable.hpp"
#include "lib/payload/solve_request.hpp"

namespace solver::calculate_installset {

using InstallableRef = std::shared_ptr<payload::Installable>;
using DetailsMap = std::map<std::string, payload::DeniedComponentDetails>;  // lower-cased file name
// Runs on each installable an exclude or deny pass blocks (the caller writes it back to its
// registry).
using BlockedAction = std::function<void(const payload::Installable&)>;

inline constexpr std::string_view kReasonExcludedByFilters = "EXCLUDED_DUE_TO_CBL_FILTERS";
inline constexpr std::string_view kReasonDependentExcludedByFilters =
    "DEPENDENT_COMPONENT_EXCLUDED_DUE_TO_CBL_FILTERS";
inline constexpr std::string_view kReasonBlockListed = "COMPONENT_BLOCK_LISTED";
inline constexpr std::string_view kReasonDependentBlockListed = "DEPENDENT_COMPONENT_BLOCK_LISTED";
inline constexpr std::string_view kReasonAboveBaseline =
    "EXCLUDED_INSTALLED_VERSION_ABOVE_BASELINE";

struct TargetDevice {
  std::string Target;
  std::string DeviceName;
};

// A component whose category filter excluded some of its targets and left others in.
struct UnMatchedCategoryFilter {
  std::vector<TargetDevice> IncludedTargets;
  std::vector<TargetDevice> ExcludedTargets;
};

class ComponentListFilter {
 public:
  explicit ComponentListFilter(const payload::ComponentList* list) : list_(list) {}
  // True when the list is empty or names one of the entry's files (exact text).
  bool IsProductMatch(const payload::ManifestEntry& entry) const;

 private:
  const payload::ComponentList* list_;
};

class ApplyZoltraOptionsClass {
 public:
  explicit ApplyZoltraOptionsClass(const payload::CommonPayloadInterface* payload)
      : payload_(payload) {}
  // Only ever turns IsSelected on; 2 for an absent installable or payload.
  constants::ZoltraReturnCode ApplyZoltraOptions(payload::Installable* installable);
  // The same without changing the installable: `select` tells whether it would turn IsSelected on.
  constants::ZoltraReturnCode ApplyZoltraOptions(const payload::Installable& installable,
                                                 bool* select);
  int64_t GetSelectedComponentCount() const { return selectedCount_; }
  const std::vector<std::string>& GetNotSelectedComponentList() const {
    return notSelectedComponentList_;
  }
  // The list itself, for a caller done with the options.
  std::vector<std::string> TakeNotSelectedComponentList() {
    return std::move(notSelectedComponentList_);
  }

 private:
  const payload::CommonPayloadInterface* payload_;
  int64_t selectedCount_ = 0;
  std::vector<std::string> notSelectedComponentList_;
};

struct MatchRuleFilter {
  std::string matchRule;
  std::unordered_set<std::string> deviceGUIDs;  // lower-cased device classes
};

class ExcludeComponentsProcessor {
 public:
  void ProcessExcludeFilters(const payload::ZoltraOptions& options,
                             const payload::ExtraOptions& extra);
  void UpdateExcludedComponents(const std::vector<InstallableRef>& installables,
                                DetailsMap& details, const BlockedAction& onBlocked);
  const std::vector<std::string>& GetExcludedComponents() const { return excludedComponents_; }
  // Without a filter the update changes no installable and reports nothing unmatched.
  bool HasFilters() const {
    return !excludedCategories_.empty() || !excludedTargets_.empty() ||
           !excludedComponents_.empty() || !matchRuleFilters_.empty();
  }
  const std::vector<UnMatchedCategoryFilter>& GetUnMatchedCategoryFilters() const {
    return unMatchedCategoryFilters_;
  }

 private:
  void excludeComponent(payload::Installable& installable, std::string_view reason,
                        DetailsMap& details, const BlockedAction& onBlocked);
  bool matchesMatchRuleFilter(const payload::Installable& installable) const;
  void buildUnMatchedCategoryFilters(const std::vector<InstallableRef>& installables);

  std::vector<std::string> excludedCategories_;
  std::vector<std::string> excludedTargets_;
  std::vector<std::string> excludedComponents_;
  std::vector<MatchRuleFilter> matchRuleFilters_;
  std::vector<UnMatchedCategoryFilter> unMatchedCategoryFilters_;
};

// The names of a denied list, found ignoring case and surrounding blanks as the denied pass finds
// them, without a folded copy of the name asked about. Views the list's own texts.
class DeniedNameIndex {
 public:
  explicit DeniedNameIndex(payload::TextsView names);
  bool Contains(std::string_view name) const;
  bool Empty() const { return names_.size() == 0; }

 private:
  FlatMap<std::string_view, bool, registry::text::FoldHash, registry::text::FoldEqual> names_;
};

class DeniedComponentsProcessor {
 public:
  void UpdateDeniedComponents(
      const std::vector<InstallableRef>& installables, const std::vector<std::string>& deniedNames,
      const std::unordered_map<std::string, payload::DeniedListEntry>& deniedEntries,
      DetailsMap& details, const BlockedAction& onBlocked);
  const std::vector<std::string>& GetDeniedList() const { return deniedList_; }
  // Whether the update can block `installable`: a selected one whose own file or one of whose
  // prerequisites is in the denied list `denied` indexes.
  static bool MayBlock(const payload::Installable& installable, const DeniedNameIndex& denied);

 private:
  void addDenied(const std::string& fileName);
  std::vector<std::string> deniedList_;
};

// Lower-cased controller device classes named by the "LightsOut" categories of a match-rule filter.
std::unordered_set<std::string>
resolveComponentCategoriesToDeviceGUIDs(const std::vector<std::string>& categories);

void PopulateExcludedComponentDetails(const payload::Installable* installable,
                                      std::string_view reason,
                                      const payload::DeniedListEntry* entry, DetailsMap& details);

// Takes the components that the bundle's denied list blocks for this update mode and host out of
// the dependency failures: their failure is not what keeps them out of the install set.
void RemoveBlocklistedFromFailedDependencies(std::vector<InstallableRef>* failed,
                                             const payload::DeniedList& denied,
                                             std::string_view updateMode,
                                             const payload::HostOS& host);

// Category key of a catalogue category, as the exclude filters name it; empty when none fits.
std::string getCategoryFilter(std::string_view category);

}  // namespace solver::calculate_installset
