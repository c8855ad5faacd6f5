#include "lib/core/response_builder/sequence/sequence_items.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "lib/rules/common_rules.hpp"
#include "lib/common/flat_map.hpp"
#include "lib/common/made_in_place.hpp"
#include "lib/constants/constants.hpp"
#include "lib/core/registry/text_fold.hpp"
#include "lib/versionid/class_version_order.hpp"
#include "lib/versionid/version_id.hpp"
#include "lib/payload/packages_info.hpp"

namespace solver::sequence {

using commonrules::EqualFold;
using commonrules::ToLower;
using commonrules::ToUpper;

namespace {

constexpr size_t kMaxStepNameBytes = 63;

int64_t readMinutes(const std::string& text) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return 0;
  return value;
}

// Ends and starts compared ignoring ASCII case, in place.
bool endsWithFold(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         EqualFold(text.substr(text.size() - suffix.size()), suffix);
}

bool startsWithFold(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualFold(text.substr(0, prefix.size()), prefix);
}

using response_builder::AnswerList;
using response_builder::AnswerListIn;
using response_builder::AnswerText;
using response_builder::AnswerTextIn;

// A row made in its slot, each text made straight from its source in the list's arena: assigning
// into a default row costs about twice the instructions.
void addVersion(AnswerList<response_builder::VersionInfo>& out, std::string_view target,
                std::string_view version) {
  common::Arena* arena = out.get_allocator().arena();
  out.emplace_back(MadeInPlace{[&] {
    return response_builder::VersionInfo{AnswerTextIn(arena, target), AnswerTextIn(arena, version)};
  }});
}

// The device matches the target when its first target equals it.
bool firstTargetIs(const payload::FWInventoryItem& device, std::string_view target) {
  const auto& targets = device.Oem.Qvx.Targets;
  return !targets.empty() && EqualFold(targets.front(), target);
}

bool anyTargetIs(const payload::FWInventoryItem& device, std::string_view target) {
  for (const auto& t : device.Oem.Qvx.Targets) {
    if (EqualFold(t, target)) return true;
  }
  return false;
}

bool anyMatchingDevice(const payload::Installable& installable, std::string_view target) {
  for (const auto& device : installable.MatchingDevices) {
    if (firstTargetIs(device, target)) return true;
  }
  return false;
}

// A view of the name's own text.
std::string_view fileExtensionWithDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

}  // namespace

SequenceItem PopulateSequenceItemFromInstallable(const payload::Installable& installable) {
  const auto& updatableBy = installable.ManifestEntry->UpdatableBy;
  // Built in one piece, so each text is copied straight into its member.
  return SequenceItem{
      .Command = installable.Command,
      .ExecutionTimeoutMinutes = readMinutes(installable.ExecutionTimeoutInMinutes),
      .EstimatedTimeoutsInMinutes = readMinutes(installable.EstimatedTimeoutsInMinutes),
      .Filename = installable.Filename,
      .Name = installable.Name,
      .UpdatableBy = std::vector<std::string>(updatableBy.begin(), updatableBy.end()),
      .WaitTimeSeconds = installable.WaitTimeInSec,
  };
}

std::string getCriticality(std::string_view typeOfUpdate) {
  const std::string upper = ToUpper(typeOfUpdate);
  if (upper == "0") return "Optional";
  if (upper == "2") return "Critical";
  return "Recommended";
}

std::string populateExecParams(std::string_view fileName, std::string_view deviceClass) {
  const bool adapterClass = EqualFold(deviceClass, constants::kAdapterDeviceClass);
  if (endsWithFold(fileName, ".exe")) return "/silent /force";
  const bool rpm = endsWithFold(fileName, ".rpm");
  const bool deb = endsWithFold(fileName, ".deb");
  if ((rpm || deb) && startsWithFold(fileName, "firmware"))
    return adapterClass ? "-s -f" : "-s -f -e -g";
  if (rpm) return "-Uvh --replacefiles --replacepkgs --oldpackage";
  if (deb) return "-i";
  if (endsWithFold(fileName, ".zip") &&
      !commonrules::ContainsIgnoreCase(deviceClass, constants::kSoftwareDeviceClass)) {
    return adapterClass ? "-s -f" : "-s -f -e -g";
  }
  return {};
}

namespace {

// The first VIB version of a ".zip" component, which it recommends in place of a device's version;
// null when there is none.
const payload::Text* zipVIBVersion(const payload::Installable& installable) {
  if (!endsWithFold(installable.Filename, ".zip")) return nullptr;
  for (const auto& vib : installable.ManifestFile->VIBList) {
    if (!vib.Version.empty()) return &vib.Version;
  }
  return nullptr;
}

}  // namespace

namespace {

void addRecommendation(AnswerList<response_builder::Recommendation>& out,
                       std::string_view complianceLevel, std::string_view deviceContext,
                       std::string_view deviceName, std::string_view recommendedVersion,
                       std::string_view target, std::string_view version) {
  common::Arena* arena = out.get_allocator().arena();
  out.emplace_back(MadeInPlace{[&] {
    return response_builder::Recommendation{
        AnswerTextIn(arena, complianceLevel), AnswerTextIn(arena, deviceContext),
        AnswerTextIn(arena, deviceName),      AnswerTextIn(arena, recommendedVersion),
        AnswerTextIn(arena, target),          AnswerTextIn(arena, version)};
  }});
}

// The lists one call of extractRecommendations works in, kept by each thread from call to call, so
// a component's rows cost no allocation beyond the rows' own texts.
struct RecommendationScratch {
  std::vector<size_t> pairsOf;
  std::vector<size_t> paired;
  std::vector<const std::string*> levels;
  std::vector<std::string_view> keyNames;
  // The targets and devices that match, found once for counting and making the rows.
  std::vector<std::pair<size_t, size_t>> matched;
  std::vector<char> targetTaken;
};

RecommendationScratch& recommendationScratch() {
  thread_local RecommendationScratch scratch;
  return scratch;
}

}  // namespace

std::string recommendedVersionOr(const payload::Installable& installable,
                                 const std::string& version) {
  const payload::Text* vib = zipVIBVersion(installable);
  return vib != nullptr ? std::string(*vib) : version;
}

AnswerList<response_builder::Recommendation>
extractRecommendations(const payload::Installable& installable, common::Arena* answerArena) {
  auto out = AnswerListIn<response_builder::Recommendation>(answerArena);
  const payload::Text* vib = zipVIBVersion(installable);
  std::string vibVersion;  // a zip bundle's VIB version, as the rows carry it
  if (vib != nullptr) vibVersion = *vib;
  const std::string& rv = vib != nullptr ? vibVersion : installable.ComponentVersion;
  const std::vector<std::string>& targets = installable.TargetGUIDs.get();
  const payload::DeviceList& matching = installable.MatchingDevices;
  if (installable.IsSoftware) {
    // Matched first, so the rows are placed without the list growing under them.
    std::vector<std::pair<size_t, size_t>>& matched = recommendationScratch().matched;
    matched.clear();
    for (size_t t = 0; t < targets.size(); ++t) {
      for (size_t d = 0; d < matching.size(); ++d) {
        if (firstTargetIs(matching[d], targets[t])) matched.emplace_back(t, d);
      }
    }
    out.reserve(matched.size());
    for (const auto& [t, d] : matched) {
      const payload::FWInventoryItem& device = matching[d];
      addRecommendation(out, installable.UpdateRequired, device.Oem.Qvx.DeviceContext,
                        installable.DeviceName, rv, targets[t], device.Version);
    }
    return out;
  }
  if (!installable.PayloadDevices.empty()) {
    // Every target with a matching device takes a row per pair of a payload device and an
    // installed device answering to it.
    RecommendationScratch& scratch = recommendationScratch();
    std::vector<char>& targetTaken = scratch.targetTaken;
    targetTaken.assign(targets.size(), 0);
    size_t targetsTaken = 0;
    for (size_t t = 0; t < targets.size(); ++t) {
      targetTaken[t] = anyMatchingDevice(installable, targets[t]) ? 1 : 0;
      targetsTaken += targetTaken[t];
    }
    if (targetsTaken == 0) return out;
    const payload::DeviceList& payloadDevices = installable.PayloadDevices;
    const payload::DeviceList& devices = installable.Devices;
    // Which installed devices answer to each payload device, and how they compare, hold alike for
    // every target, so each pair is matched once and compared once: the pairs of payload device p
    // are paired[pairsOf[p]..pairsOf[p + 1]); a pair's level is null until compared.
    std::vector<size_t>& pairsOf = scratch.pairsOf;
    std::vector<size_t>& paired = scratch.paired;
    pairsOf.assign(payloadDevices.size() + 1, 0);
    paired.clear();
    for (size_t p = 0; p < payloadDevices.size(); ++p) {
      pairsOf[p] = paired.size();
      const auto& payloadTargets = payloadDevices[p].Oem.Qvx.Targets;
      const std::string_view payloadTarget =
          payloadTargets.empty() ? std::string_view() : std::string_view(payloadTargets.front());
      for (size_t d = 0; d < devices.size(); ++d) {
        if (anyTargetIs(devices[d], payloadTarget)) paired.push_back(d);
      }
    }
    pairsOf.back() = paired.size();
    if (paired.empty()) return out;
    out.reserve(targetsTaken * paired.size());
    std::vector<const std::string*>& levels = scratch.levels;
    levels.assign(paired.size(), nullptr);
    // The comparer views these, made with it at the first comparison.
    std::vector<std::string_view>& keyNames = scratch.keyNames;  // views of the entry
    keyNames.clear();
    std::optional<versionid::VersionComparer> comparer;
    static const std::string kUpToDate = "AlreadyUptoDate";
    static const std::string kUpdate = "UpdateRequired";
    static const std::string kAbove = "AboveBaseline";
    for (size_t t = 0; t < targets.size(); ++t) {
      if (targetTaken[t] == 0) continue;
      const std::string& target = targets[t];
      for (size_t p = 0; p < payloadDevices.size(); ++p) {
        const auto& payloadDevice = payloadDevices[p];
        for (size_t pair = pairsOf[p]; pair != pairsOf[p + 1]; ++pair) {
          const auto& device = devices[paired[pair]];
          const std::string*& level = levels[pair];
          if (level == nullptr) {
            if (!comparer) {
              keyNames.reserve(installable.ManifestEntry->SWKeys.size());
              for (const auto& key : installable.ManifestEntry->SWKeys)
                keyNames.emplace_back(key.Name);
              comparer.emplace(installable.DeviceGuid, "", installable.TargetGUIDs,
                               fileExtensionWithDot(installable.Filename), keyNames);
            }
            auto compared = comparer->Compare(payloadDevice.Version, device.Version);
            level = !compared.ok()   ? &installable.UpdateRequired
                    : *compared == 0 ? &kUpToDate
                    : *compared > 0  ? &kUpdate
                                     : &kAbove;
          }
          addRecommendation(out, *level, device.Oem.Qvx.DeviceContext, device.Name,
                            vib != nullptr ? std::string_view(vibVersion)
                                           : std::string_view(payloadDevice.Version),
                            target, device.Version);
        }
      }
    }
    return out;
  }
  if (installable.ComponentVersion.empty()) return out;
  addRecommendation(out, installable.UpdateRequired, "", installable.DeviceName, rv, "",
                    installable.ComponentVersion);
  return out;
}

AnswerList<response_builder::VersionInfo>
buildInstalledVersionList(const payload::Installable& installable, common::Arena* answerArena) {
  // The rows' texts are found first, as views, so the list is made at its size in one allocation.
  using Row = std::pair<std::string_view, std::string_view>;
  thread_local std::vector<Row> rows;
  rows.clear();
  if (commonrules::IsDriveFWPkgComponent(installable.Filename, installable.SWKeysExpectedPaths)) {
    for (const auto& drive : installable.DriveDevices) {
      rows.emplace_back(drive.Targets.empty() ? std::string_view() : drive.Targets.front(),
                        drive.Version);
    }
  } else {
    // Each target once, in first-seen order, read in place: a target seen earlier in the list is
    // passed over.
    const auto& guids = installable.TargetGUIDs;
    for (auto each = guids.begin(); each != guids.end(); ++each) {
      const std::string& target = *each;
      if (std::find(guids.begin(), each, target) != each) continue;
      for (const auto& matching : installable.MatchingDevices) {
        if (!anyTargetIs(matching, target)) continue;
        if (installable.IsSoftware) {
          rows.emplace_back(target, installable.InstalledVersion);
          continue;
        }
        for (const auto& device : installable.Devices) {
          if (firstTargetIs(device, target)) rows.emplace_back(target, device.Version);
        }
      }
    }
  }
  if (rows.empty()) {
    const std::string& target =
        installable.SingleTargetGuid.empty() && !installable.TargetGUIDs.empty()
            ? installable.TargetGUIDs.back()
            : installable.SingleTargetGuid;
    rows.emplace_back(target, installable.InstalledVersion);
  }
  auto out = AnswerListIn<response_builder::VersionInfo>(answerArena);
  out.reserve(rows.size());
  for (const auto& [target, version] : rows) addVersion(out, target, version);
  return out;
}

std::vector<payload::CustomerAdvisory> findMatchingCADetails(const std::string& fileName,
                                                             const AdvisoryLookup* advisories) {
  if (fileName.empty() || advisories == nullptr || advisories->empty()) return {};
  // Lower-cased into the thread's own key, so a look-up allocates nothing once the key has grown.
  thread_local std::string key;
  key.assign(fileName);
  for (char& c : key) c = registry::text::lowerChar(c);
  auto found = advisories->find(key);
  if (found == advisories->end()) return {};
  const auto& advisoriesFound = found->second.CustomerAdvisories;
  return {advisoriesFound.begin(), advisoriesFound.end()};
}

SequenceDetail PopulateSequenceDetailFromInstallable(const payload::Installable& installable,
                                                     const AdvisoryLookup* advisories,
                                                     common::Arena* answerArena) {
  const payload::ManifestEntry& entry = *installable.ManifestEntry;
  const payload::ManifestFile& file = *installable.ManifestFile;
  const auto text = [answerArena](std::string_view from) {
    return AnswerTextIn(answerArena, from);
  };
  const auto texts = [answerArena](const auto& from) {
    auto out = AnswerListIn<AnswerText>(answerArena);
    out.reserve(from.size());
    for (const auto& each : from) out.push_back(AnswerTextIn(answerArena, each));
    return out;
  };
  // Built in one piece, so each text is copied straight into its member.
  return SequenceDetail{
      .Category = entry.DisplayCategory.empty()
                      ? text(payload::NormalizeComponentCategory(entry.Category, entry.DeviceClass))
                      : text(entry.DisplayCategory),
      .ComplianceLevel = text(installable.UpdateRequired),
      .ComponentCategory = text(entry.Category),
      .ComponentLocation = text(entry.ComponentLocation),
      .ComponentName = text(installable.ComponentName),
      .ComponentSizeInKB = file.ComponentSizeInKB,
      .ComponentType = text(installable.ComponentType),
      .CompsigList = texts(file.CompsigList),
      .Configuration = text({}),
      .Criticality = text(getCriticality(installable.TypeOfUpdate)),
      .CustomerAdvisories = findMatchingCADetails(installable.Filename, advisories),
      .DependsOn = texts(installable.DependsOn),
      .DeviceClass = text(installable.DeviceGuid),
      .DeviceDescription = text(installable.DeviceDesc),
      .DeviceName = text(installable.DeviceName),
      .Enhancements = text(entry.Enhancements),
      .ExecutionParameters = text(populateExecParams(installable.Filename, installable.DeviceGuid)),
      .Filename = text(installable.Filename),
      .Fixes = text(entry.Fixes),
      .InstalledVersion = buildInstalledVersionList(installable, answerArena),
      .IsInstallable = installable.IsInstallable,
      .IsInstallableReason = text(installable.IsInstallableReason),
      .IsSelected = installable.IsSelected,
      .PackageVersion = text(installable.ComponentVersion),
      .RebootRequired = installable.RebootRequired,
      .Recommendation = extractRecommendations(installable, answerArena),
      .RequiresServerPowerOff = installable.ComponentType == "B-",
      .SHA1Sum = text(file.SHA1Sum),
      .SHA256Sum = text(file.SHA256Sum),
      .SHA512Sum = text(file.SHA512Sum),
      .SupportURL = text(entry.SupportURL),
  };
}

registry::InstallableRef findInstallableInRegistry(const registry::RegistryInterface* registry,
                                                   std::string_view name) {
  if (registry == nullptr || name.empty()) return nullptr;
  if (auto found = registry->FindComponentByName(name)) return found;
  registry::InstallableRef found;
  registry->VisitInstallables([&](const registry::InstallableRef& installable) {
    if (!installable ||
        !(EqualFold(installable->Filename, name) || EqualFold(installable->ComponentName, name))) {
      return true;
    }
    found = installable;
    return false;
  });
  return found;
}

std::vector<SequenceDetail> appendNotSelectedSequenceDetails(std::vector<SequenceDetail> details,
                                                             const factory::InstallSetCore* core,
                                                             const AdvisoryLookup* advisories,
                                                             common::Arena* answerArena) {
  if (core == nullptr) return details;
  return NotSelectedDetails(core, advisories, answerArena).AppendTo(std::move(details));
}

NotSelectedDetails::NotSelectedDetails(const factory::InstallSetCore* core,
                                       const AdvisoryLookup* advisories, common::Arena* answerArena)
    : advisories_(advisories), answerArena_(answerArena) {
  if (core == nullptr) return;
  const auto take = [this](std::shared_ptr<const payload::Installable> candidate) {
    const std::string_view key =
        candidate->Filename.empty() ? candidate->ComponentName : candidate->Filename;
    candidates_.push_back({key, std::move(candidate), std::nullopt});
  };
  if (core->Registry) {
    // Names are looked up in two case-folded maps built at the first name, instead of a scan of
    // the whole registry per name: by component name first, then by file or component name. In
    // each the first installable in registry order answering to a name wins, as in a scan. The
    // keys and values view the registry's own filings, which do not change while the names are
    // looked up.
    using ByName = FlatMap<std::string_view, const registry::InstallableRef*,
                           registry::text::FoldHash, registry::text::FoldEqual>;
    ByName byComponentName;
    ByName byFoldedName;
    bool built = false;
    const auto build = [&] {
      built = true;
      const size_t filed = core->Registry->GetTotalComponentCount();
      byComponentName.reserve(filed);
      byFoldedName.reserve(2 * filed);
      core->Registry->VisitInstallables([&](const registry::InstallableRef& installable) {
        if (!installable) return true;
        byComponentName.try_emplace(installable->ComponentName, &installable);
        if (!installable->Filename.empty())
          byFoldedName.try_emplace(installable->Filename, &installable);
        if (!installable->ComponentName.empty())
          byFoldedName.try_emplace(installable->ComponentName, &installable);
        return true;
      });
    };
    const auto lookUp = [](const ByName& map, std::string_view key) -> registry::InstallableRef {
      const auto* found = map.find(key);
      return found == nullptr ? nullptr : *found->second;
    };
    for (const auto& name : core->NotSelectedComponentList) {
      if (name.empty()) continue;
      if (!built) build();
      registry::InstallableRef found = lookUp(byComponentName, name);
      if (!found) found = lookUp(byFoldedName, name);
      if (found) take(std::move(found));
    }
  }
  for (const auto& installable : core->TypeDNotSelectedComponents) {
    if (installable) take(installable);
  }
}

std::vector<SequenceDetail> NotSelectedDetails::AppendTo(std::vector<SequenceDetail> details) {
  // Room for every candidate first: the set views the details' own file names, which must not move.
  details.reserve(details.size() + candidates_.size());
  FlatMap<std::string_view, bool, registry::text::FoldHash, registry::text::FoldEqual> noted;
  noted.reserve(details.size() + candidates_.size());
  for (const auto& detail : details) {
    if (!detail.Filename.empty()) noted.try_emplace(detail.Filename, true);
  }
  for (auto& candidate : candidates_) {
    if (!candidate.key.empty() && !noted.try_emplace(candidate.key, true).second) continue;
    if (!candidate.detail)
      candidate.detail =
          PopulateSequenceDetailFromInstallable(*candidate.installable, advisories_, answerArena_);
    details.push_back(response_builder::CopyDetailIn(answerArena_, *candidate.detail));
  }
  return details;
}

namespace {

bool containsCI(std::string_view text, std::string_view part) {
  return commonrules::ContainsIgnoreCase(text, part);
}

void deduplicateSubstringNames(std::vector<SequenceItem>& steps) {
  // The names kept so far, by their file name folded: only a step of the same file can clash, so a
  // step is compared with those alone instead of with every name kept. Each file's kept steps are
  // chained from its last one; the table views the steps' own file names, which stay as they are.
  constexpr uint32_t kNone = UINT32_MAX;
  FlatMap<std::string_view, uint32_t, registry::text::FoldHash, registry::text::FoldEqual> lastKept;
  lastKept.reserve(steps.size());
  std::vector<uint32_t> keptBefore(steps.size(), kNone);
  int counter = 1;
  for (size_t at = 0; at < steps.size(); ++at) {
    SequenceItem& step = steps[at];
    uint32_t& last = lastKept.try_emplace(step.Filename, kNone).first->second;
    bool clashes = false;
    for (uint32_t kept = last; kept != kNone && !clashes; kept = keptBefore[kept]) {
      const std::string& name = steps[kept].Name;
      clashes = containsCI(name, step.Name) || containsCI(step.Name, name);
    }
    if (!clashes) {
      keptBefore[at] = last;
      last = static_cast<uint32_t>(at);
      continue;
    }
    std::string base = step.Name;
    if (base.size() >= kMaxStepNameBytes) base.resize(kMaxStepNameBytes - 2);
    step.Name = base + "-" + std::to_string(counter++);
  }
}

void deduplicateExactNames(std::vector<SequenceItem>& steps) {
  // How often each name occurs and how many of its steps were passed so far. The table views the
  // steps' own names, so the renames are made only once every step has been read.
  struct Uses {
    int count = 0;
    int seen = 0;
  };
  FlatMap<std::string_view, Uses> uses;
  uses.reserve(steps.size());
  for (const auto& step : steps) ++uses.try_emplace(step.Name).first->second.count;
  std::vector<std::pair<size_t, std::string>> renames;
  for (size_t at = 0; at < steps.size(); ++at) {
    const std::string& name = steps[at].Name;
    Uses& use = uses.try_emplace(name).first->second;
    if (use.count < 2) continue;
    const int k = use.seen++;
    if (k == 0) continue;
    const std::string suffix = " " + std::to_string(k);
    std::string base = name;
    if (base.size() + suffix.size() > kMaxStepNameBytes)
      base.resize(kMaxStepNameBytes - suffix.size());
    renames.emplace_back(at, base + suffix);
  }
  for (auto& [at, renamed] : renames) steps[at].Name = std::move(renamed);
}

}  // namespace

void removeDuplicateNames(std::vector<SequenceItem>& steps) {
  deduplicateSubstringNames(steps);
  deduplicateExactNames(steps);
}

}  // namespace solver::sequence
