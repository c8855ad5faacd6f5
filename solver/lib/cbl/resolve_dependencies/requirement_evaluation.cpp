/*
 * Decides whether a component's dependencies can be met from a generation's pool, which candidates
 * would have to be pulled in, and what to say when they can't. A requirement looks up candidates
 * by target, the Collector sorts them into present ones and discoveries, and the AND/OR rule
 * combines the results of requirements into subgroups and groups. Minimum active versions follow a
 * separate path that considers prerequisites alone. Evaluation never changes the pool, so marking
 * a discovery as taken is left to the caller. The message builders run the evaluation again
 * against the pool's current state and the set of failed names.
 */
#include "lib/cbl/resolve_dependencies/requirement_evaluation.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/text.hpp"
#include "lib/rules/common_rules.hpp"
#include "lib/logger/logger.hpp"

namespace solver::cbl::resolve_dependencies {
namespace {

using common::text::equalsIgnoreCase;
using common::text::trimSpace;

// A version with the extension of the file it came from; the extension is empty for a device's
// version.
struct targetVersionMatch {
  std::string version;
  std::string extension;
};

// Cuts from the last dot and keeps it, the same rule FinishIndex uses for the listings.
std::string extensionOf(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(fileName.substr(dot));
}

// Both kinds of need come through this call, a requirement with its own Type as the condition and
// a minimum active version with "EQ".
bool passes(std::string_view deviceClass, std::string_view condition, std::string_view installed,
            std::string_view required, std::string_view extension, payload::TextsView targets) {
  return commonrules::EvaluateVersionCondition(deviceClass, condition, installed, required,
                                               extension, targets, "");
}

bool containsIgnoreCase(const std::vector<std::string>& list, std::string_view text) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& item) { return equalsIgnoreCase(item, text); });
}

// Takes the candidates that meet one need, in name order: those present (picked or pulled in)
// make it met, the others are appended to `discoveries` as they come and sorted out by origin once
// the need is seen whole.
class Collector {
 public:
  // Either list pointer may be null when the caller has no use for the names; presence is still
  // noted. The discoveries vector may already hold other needs' results, and start_ marks where
  // this need's begin.
  Collector(ComponentOrigin origin, std::vector<Discovery>& discoveries,
            std::vector<const CandidateSlot*>* picked = nullptr,
            std::vector<const CandidateSlot*>* discovered = nullptr)
      : origin_(origin), discoveries_(discoveries), start_(discoveries.size()), picked_(picked),
        discovered_(discovered) {}

  void add(const CandidateSlot& slot) {
    const CandidatePoolEntry& candidate = slot.second;
    // Presence is tested before origin, so a picked component package meets even a Tresk
    // consumer's need. The origin rule below limits just what may be newly pulled in.
    if (candidate.Picked) {
      present_ = true;
      if (picked_ != nullptr) picked_->push_back(&slot);
    } else if (candidate.Discovered) {
      present_ = true;
      if (discovered_ != nullptr) discovered_->push_back(&slot);
    } else if (origin_ == ComponentOrigin::OriginComponentPackage ||
               candidate.Origin == ComponentOrigin::OriginTRESK) {
      // Added even if a present candidate already meets the need, so a met need can still report
      // discoveries.
      discoveries_.push_back({&slot, candidate.Origin, false});
    }
  }

  // A component-package consumer falls back to Tresk candidates only when no package candidate
  // fits; a Tresk consumer never draws on component packages. True when the need is met.
  bool finish() {
    // Call once, after the last add. The position is kept as an index and turned into an iterator
    // here, because the appends may have moved the vector's storage.
    const auto first = discoveries_.begin() + static_cast<std::ptrdiff_t>(start_);
    if (origin_ == ComponentOrigin::OriginComponentPackage) {
      const auto isPackage = [](const Discovery& found) {
        return found.Origin == ComponentOrigin::OriginComponentPackage;
      };
      // For finds A (Tresk), B (package) and C (Tresk), just B is kept; with A and C alone, both
      // stay and are flagged as fallback. Candidates already present play no part in this choice.
      if (std::any_of(first, discoveries_.end(), isPackage)) {
        // The stable partition keeps the remaining packages in name order, and entries before
        // start_ are untouched.
        discoveries_.erase(std::stable_partition(first, discoveries_.end(), isPackage),
                           discoveries_.end());
      } else {
        for (auto found = first; found != discoveries_.end(); ++found) found->ViaFallback = true;
      }
    }
    // Erasing can't empty a need that had discoveries, because it happens only when at least one
    // package remains.
    return present_ || discoveries_.size() > start_;
  }

 private:
  ComponentOrigin origin_;
  std::vector<Discovery>& discoveries_;
  size_t start_;
  std::vector<const CandidateSlot*>* picked_;
  std::vector<const CandidateSlot*>* discovered_;
  bool present_ = false;
};

// A need as NeedResult: present names first (picked, then pulled in), then what it pulls in.
template <class Visit> NeedResult collectNeed(ComponentOrigin origin, const Visit& visit) {
  NeedResult result;
  // Pulled-in names wait in their own list, since the two kinds arrive mixed in name order and the
  // picked ones must come first.
  std::vector<const CandidateSlot*> discovered;
  Collector collector(origin, result.Discoveries, &result.Present, &discovered);
  visit(collector);
  result.Met = collector.finish();
  result.Present.insert(result.Present.end(), discovered.begin(), discovered.end());
  return result;
}

// The candidates that meet a requirement, in name order; prerequisites never do.
void collectRequirement(const GenerationPool& pool, const payload::Requirement& requirement,
                        Collector& collector) {
  for (const TargetListing& listing : pool.CandidatesForTarget(requirement.RequirementGUID)) {
    // Prerequisites are left to EvaluateMinimumActiveVersion, which in turn skips everything else.
    if (listing.Slot->second.FromPrerequisites) continue;
    if (requirementSatisfiedBy(requirement, pool, listing)) collector.add(*listing.Slot);
  }
}

void logUnresolved(ComponentOrigin origin, const payload::Requirement& requirement) {
  logger::Debug("EvaluateRequirement: requirement unresolved", "origin", static_cast<int>(origin),
                "deviceGUID", requirement.DeviceGUID, "requirementGUID",
                requirement.RequirementGUID);
}

// EvaluateRequirement for a caller that only needs to know whether it is met and what it pulls in
// (appended to `discoveries`).
bool appendRequirement(ComponentOrigin origin, const GenerationPool& pool,
                       const payload::Requirement& requirement,
                       std::vector<Discovery>& discoveries) {
  // A requirement that names no target asks for nothing, so it's met without pulling anything in.
  if (requirement.RequirementGUID.empty()) return true;
  Collector collector(origin, discoveries);
  collectRequirement(pool, requirement, collector);
  const bool met = collector.finish();
  if (!met) logUnresolved(origin, requirement);
  return met;
}

// Collects all matching versions from devices and files, whereas the pool's listing keeps one per
// target. An entry with a device at 1.0 and a file at 2.0 on the same target yields both.
std::vector<targetVersionMatch>
matchingVersionsForTargets(const payload::ManifestEntry& prerequisite,
                           const std::vector<std::string>& targets) {
  std::vector<targetVersionMatch> versions;
  for (const payload::DeviceEntry& device : prerequisite.Devices.Device) {
    if (containsIgnoreCase(targets, device.Target))
      versions.push_back({std::string(device.Version), ""});
  }
  // One matching GUID is enough, and a file adds its version once however many of its GUIDs match.
  for (const payload::ManifestFile& file : prerequisite.Files) {
    const bool matches =
        std::any_of(file.TargetGUIDs.begin(), file.TargetGUIDs.end(),
                    [&](std::string_view guid) { return containsIgnoreCase(targets, guid); });
    if (matches) versions.push_back({std::string(file.Version), extensionOf(file.Name)});
  }
  return versions;
}

// True as soon as one of the prerequisite's versions on the consumer's targets passes the "EQ"
// condition against the consumer's minimum active version.
bool skiplarkVersionMatches(const CandidatePoolEntry& prerequisite,
                            const payload::ManifestEntry& consumer,
                            const std::vector<std::string>& consumerTargets) {
  if (!prerequisite.AppliesToGeneration) return false;
  for (const targetVersionMatch& match :
       matchingVersionsForTargets(*prerequisite.Entry, consumerTargets)) {
    if (passes(consumer.DeviceClass, "EQ", match.version, consumer.MinimumActiveVersion,
               match.extension, consumerTargets)) {
      return true;
    }
  }
  return false;
}

// The AND/OR rule shared by both levels of an installation dependency: an empty list or another
// conditional is met; AND evaluates everything; OR stops at the first element met. Every element
// evaluated appends what it pulls in.
template <class Item, class Evaluate>
bool appendList(std::string_view listConditional, std::span<const Item> items,
                const Evaluate& evaluate) {
  // The comparison is exact, so "and" in lower case counts as another conditional and the list is
  // met without evaluating anything.
  const bool isAnd = listConditional == "AND";
  if (items.empty() || (!isAnd && listConditional != "OR")) return true;
  bool met = isAnd;
  for (const Item& item : items) {
    // Evaluated before the running result is looked at, so an AND list with a failed element still
    // collects the discoveries of those after it.
    const bool one = evaluate(item);
    if (isAnd) {
      met = met && one;
    } else if (one) {
      met = true;
      // Elements after this one aren't evaluated and pull nothing in. Those before it may have
      // left discoveries: an AND subgroup with one requirement met and one not is unmet, yet what
      // the first found stays in the vector.
      break;
    }
  }
  return met;
}

bool appendSubRequirementGroup(std::string_view listConditional,
                               std::span<const payload::Requirement> requirements,
                               ComponentOrigin origin, const GenerationPool& pool,
                               std::vector<Discovery>& discoveries) {
  return appendList(listConditional, requirements, [&](const payload::Requirement& requirement) {
    return appendRequirement(origin, pool, requirement, discoveries);
  });
}

bool appendDependencyGroup(std::string_view listConditional,
                           std::span<const payload::SubRequirementGroup> subRequirements,
                           ComponentOrigin origin, const GenerationPool& pool,
                           std::vector<Discovery>& discoveries) {
  return appendList(listConditional, subRequirements,
                    [&](const payload::SubRequirementGroup& group) {
                      return appendSubRequirementGroup(group.ListConditional, group.Requirement,
                                                       origin, pool, discoveries);
                    });
}

// The texts are gathered even when the group holds; the caller ignores them then.
struct SubGroupMessages {
  bool holds = true;
  std::vector<std::string> texts;
};

// Evaluates all requirements without stopping early, whatever the conditional, because a failing
// group has to name each one that didn't survive.
SubGroupMessages evaluateSubRequirementMessages(const payload::SubRequirementGroup& group,
                                                ComponentOrigin origin, const GenerationPool& pool,
                                                const FailedSet& failed) {
  SubGroupMessages out;
  size_t survived = 0;
  for (const payload::Requirement& requirement : group.Requirement) {
    if (requirementSurvivesCleanup(EvaluateRequirement(origin, pool, requirement), failed)) {
      ++survived;
    } else {
      // Message is preferred and Description stands in for it. Both may be empty, and such a text
      // is dropped by the caller.
      out.texts.emplace_back(requirement.Message.empty() ? requirement.Description
                                                         : requirement.Message);
    }
  }
  // With two of three requirements surviving, an OR group holds and an AND group does not. An
  // empty group or another conditional holds, in line with appendList.
  if (!group.Requirement.empty()) {
    if (group.ListConditional == "OR" && survived == 0) out.holds = false;
    if (group.ListConditional == "AND" && survived < group.Requirement.size()) out.holds = false;
  }
  return out;
}

}  // namespace

bool requirementSatisfiedBy(const payload::Requirement& requirement, const GenerationPool& pool,
                            const TargetListing& listing) {
  const CandidatePoolEntry& candidate = listing.Slot->second;
  // The requirement's DeviceGUID is matched against the candidate's device class; left empty, it
  // accepts any class.
  if (!requirement.DeviceGUID.empty() &&
      !equalsIgnoreCase(requirement.DeviceGUID, candidate.Entry->DeviceClass))
    return false;
  if (!candidate.AppliesToGeneration) return false;
  // Version and extension come from the listing, so they are those recorded for the target that
  // was looked up, not just any the entry carries.
  return passes(requirement.DeviceGUID, requirement.Type, pool.VersionOf(listing),
                requirement.Version, pool.ExtensionOf(listing), candidate.Targets);
}

// The full form of appendRequirement: it also returns the present candidates, which the clean-up
// check needs to see whether any of them failed.
NeedResult EvaluateRequirement(ComponentOrigin origin, const GenerationPool& pool,
                               const payload::Requirement& requirement) {
  if (requirement.RequirementGUID.empty()) return NeedResult{true, {}, {}};
  NeedResult result = collectNeed(
      origin, [&](Collector& collector) { collectRequirement(pool, requirement, collector); });
  if (!result.Met) logUnresolved(origin, requirement);
  return result;
}

NeedResult EvaluateMinimumActiveVersion(const std::string& name,
                                        const payload::ManifestEntry& entry, ComponentOrigin origin,
                                        const GenerationPool& pool) {
  // A blank version, spaces included, means the component has no such need.
  if (trimSpace(entry.MinimumActiveVersion).empty()) return NeedResult{true, {}, {}};
  const std::vector<std::string> targets = TargetsOf(entry);
  // Every prerequisite carrying a version for one of the consumer's targets, once, by name (one
  // name has one slot).
  std::vector<const CandidateSlot*> slots;
  // A component that has a minimum version but no targets finds no slots here, so its need comes
  // out unmet.
  for (const std::string& target : targets) {
    for (const TargetListing& listing : pool.CandidatesForTarget(target))
      slots.push_back(listing.Slot);
  }
  // A prerequisite that shares two targets with the consumer is listed twice. Sorting by name puts
  // the equal pointers side by side for unique and also gives the Collector its name order.
  std::sort(slots.begin(), slots.end(),
            [](const CandidateSlot* a, const CandidateSlot* b) { return a->first < b->first; });
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  NeedResult result = collectNeed(origin, [&](Collector& collector) {
    for (const CandidateSlot* slot : slots) {
      // The component itself is passed over, so a prerequisite can't meet its own minimum version.
      if (slot->first == name || !slot->second.FromPrerequisites) continue;
      if (skiplarkVersionMatches(slot->second, entry, targets)) collector.add(*slot);
    }
  });
  if (!result.Met) {
    logger::Debug("EvaluateMinimumActiveVersion: self-dependency unresolved", "origin",
                  static_cast<int>(origin), "name", name);
  }
  return result;
}

// Evaluates one subgroup on its own and returns its discoveries in a fresh result, where the
// internal helper appends to the caller's vector.
GroupResult EvaluateSubRequirementGroup(std::string_view listConditional,
                                        std::span<const payload::Requirement> requirements,
                                        ComponentOrigin origin, const GenerationPool& pool) {
  GroupResult result;
  result.Met =
      appendSubRequirementGroup(listConditional, requirements, origin, pool, result.Discoveries);
  return result;
}

// Does the same for a whole group. Discoveries can be non-empty even when Met is false, so check
// Met before acting on them.
GroupResult EvaluateDependencyGroup(std::string_view listConditional,
                                    std::span<const payload::SubRequirementGroup> subRequirements,
                                    ComponentOrigin origin, const GenerationPool& pool) {
  GroupResult result;
  result.Met =
      appendDependencyGroup(listConditional, subRequirements, origin, pool, result.Discoveries);
  return result;
}

GroupResult
EvaluateInstallationDependency(std::span<const payload::DependencyRequirementGroup> groups,
                               ComponentOrigin origin, const GenerationPool& pool) {
  GroupResult result;
  result.Met = EvaluateInstallationDependency(groups, origin, pool, result.Discoveries);
  return result;
}

// The top level has no conditional: all groups must be met, and no groups at all counts as met.
bool EvaluateInstallationDependency(std::span<const payload::DependencyRequirementGroup> groups,
                                    ComponentOrigin origin, const GenerationPool& pool,
                                    std::vector<Discovery>& discoveries) {
  // The vector may arrive with earlier results in it, so the log counts just what this call added.
  const size_t start = discoveries.size();
  bool met = true;
  for (const payload::DependencyRequirementGroup& group : groups) {
    // Computed ahead of the && below, which would otherwise skip the remaining groups, and their
    // discoveries, after the first failure.
    const bool one = appendDependencyGroup(group.ListConditional, group.SubRequirements, origin,
                                           pool, discoveries);
    met = met && one;
  }
  logger::Debug("EvaluateInstallationDependency: evaluated", "origin", static_cast<int>(origin),
                "satisfied", met, "discoveryCount", discoveries.size() - start);
  return met;
}

// Tells whether a need is still met once the failed components are gone. With A present, B
// discovered and A failed, B keeps it alive; with both failed it is lost.
bool requirementSurvivesCleanup(const NeedResult& result, const FailedSet& failed) {
  if (!result.Met) return false;
  // Met without any candidate means nothing was asked for. The tests below would find no survivor
  // in empty lists and wrongly report a loss.
  if (result.Present.empty() && result.Discoveries.empty()) return true;
  const bool presentSurvives =
      std::any_of(result.Present.begin(), result.Present.end(),
                  [&](const CandidateSlot* slot) { return failed.count(slot->first) == 0; });
  return presentSurvives ||
         std::any_of(result.Discoveries.begin(), result.Discoveries.end(),
                     [&](const Discovery& found) { return failed.count(found.Name()) == 0; });
}

// Returns an empty string when there is no minimum version or when a suitable prerequisite
// survives, so callers can take empty as "no failure" here.
std::string BuildMinimumActiveVersionFailureMessage(const std::string& name,
                                                    const payload::ManifestEntry& entry,
                                                    ComponentOrigin origin,
                                                    const GenerationPool& pool,
                                                    const FailedSet& failed) {
  if (trimSpace(entry.MinimumActiveVersion).empty()) return "";
  if (requirementSurvivesCleanup(EvaluateMinimumActiveVersion(name, entry, origin, pool), failed))
    return "";
  std::string message = "Missing prerequisite component having version ";
  // For version 1.2, generation G and bundle R this ends as "having version 1.2 in the selected
  // bundle G R."
  message.append(entry.MinimumActiveVersion)
      .append(" in the selected bundle ")
      .append(pool.Generation)
      .append(" ")
      .append(pool.TRESKVersion)
      .append(".");
  return message;
}

// Groups are judged one by one and each failing group adds a clause. A component X whose AND group
// lacks "a" and "b" gives "X requires all of the following: a, b"; a second failing group follows
// after "; ".
std::string BuildDependencyFailureMessage(
    const std::string& name, std::span<const payload::DependencyRequirementGroup> groups,
    ComponentOrigin origin, const GenerationPool& pool, const FailedSet& failed) {
  std::string message;
  for (const payload::DependencyRequirementGroup& group : groups) {
    std::vector<std::string> texts;
    size_t holding = 0;
    for (const payload::SubRequirementGroup& sub : group.SubRequirements) {
      SubGroupMessages evaluated = evaluateSubRequirementMessages(sub, origin, pool, failed);
      // A subgroup that holds keeps its texts out of the message, even if some of its requirements
      // failed, as can happen under OR.
      if (evaluated.holds) {
        ++holding;
        continue;
      }
      for (std::string& text : evaluated.texts) {
        // A linear search keeps the texts in the order they were met and drops repeats across the
        // group's subgroups.
        if (!text.empty() && std::find(texts.begin(), texts.end(), text) == texts.end())
          texts.push_back(std::move(text));
      }
    }
    const size_t count = group.SubRequirements.size();
    // The same rule as in the subgroups, one level up: of three subgroups with two holding, an AND
    // group fails and an OR group passes. An empty group or another conditional never fails.
    const bool fails = count > 0 && ((group.ListConditional == "OR" && holding == 0) ||
                                     (group.ListConditional == "AND" && holding < count));
    // A failing group with no text to show adds no clause, so an empty result doesn't prove that
    // the dependency is met.
    if (!fails || texts.empty()) continue;
    if (!message.empty()) message += "; ";
    message += name + " requires " + (group.ListConditional == "AND" ? "all of" : "one of") +
               " the following: ";
    for (size_t i = 0; i < texts.size(); ++i) {
      if (i > 0) message += ", ";
      message += texts[i];
    }
  }
  return message;
}

}  // namespace solver::cbl::resolve_dependencies
