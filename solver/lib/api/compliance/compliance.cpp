/*
 * Compares a server's inventory with candidate bundles and reports the best match.
 * CalculateCompliance settles on a repository, then a ComplianceProcessor collects the candidates,
 * runs one calculator after another and turns the winner into the answer. Failures travel as
 * common::Error inside Result values, and mapProcessorError turns them into a status and body at
 * the very end, so the kind of error a step returns decides the reply. The processor keeps
 * references to the input and the client, which must outlive it.
 */
#include "lib/api/compliance/compliance.hpp"

#include "common/text.hpp"
#include "infrastructure/bundle/repository/fs_repository.hpp"
#include "lib/bootstrap/bootstrap.hpp"
#include "lib/compliance/calculator/calculator.hpp"
#include "lib/logger/logger.hpp"
#include "lib/errors/app_error.hpp"
#include "lib/common/validate_path.hpp"

namespace solver::api::compliance {

namespace {

using common::text::asciiLower;
using common::text::equalsIgnoreCase;
using errors::NewZoltraAppError;
using solver::compliance::calculator::componentInfoToResult;
using solver::compliance::calculator::ZOLTRAComplianceCalculator;

// Returns a reference, either to the optional's own string or to one static empty string, so
// nothing is copied. It stays valid only while the optional keeps its value. Absent and
// present-but-empty look the same to the caller.
const std::string& orEmpty(const std::optional<std::string>& text) {
  static const std::string empty;
  return text ? *text : empty;
}

// A configured repository wins, and MetadataPath is then not looked at. Without one, the path must
// be non-blank and pass ValidatePath; NewFSBundleRepository gets the cleaned form, not the
// request's text. The failures are wrapped with MakeBadRequest, so mapProcessorError answers 400
// and not 500.
common::Result<std::shared_ptr<bundle::BundleRepository>>
resolveBundleRepository(const std::shared_ptr<bundle::BundleRepository>& configured,
                        const models::ZoltraComplianceRequest& request) {
  if (configured) return configured;
  const std::string& path = orEmpty(request.MetadataPath);
  if (common::text::trimSpace(path).empty()) {
    logger::Error("MetadataPath required in filesystem mode");
    return bootstrap::MakeBadRequest(common::Error("MetadataPath is required in filesystem mode"));
  }
  auto cleaned = validation::ValidatePath(path);
  if (!cleaned.ok()) {
    logger::Error("Invalid MetadataPath", "path", path, "error", cleaned.error().text());
    return bootstrap::MakeBadRequest(common::Error::wrap(
        "MetadataPath must be a clean absolute path", std::move(cleaned).error()));
  }
  auto repository = bundle::NewFSBundleRepository(*cleaned);
  if (!repository.ok()) {
    return bootstrap::MakeBadRequest(common::Error::wrap("failed to create filesystem repository",
                                                         std::move(repository).error()));
  }
  return std::shared_ptr<bundle::BundleRepository>(std::move(repository).value());
}

// A generation equal to "kyr9" in any letter case rejects the bundle, even when its platform fits.
// After that the BIOS family must equal one of SupportedPlatforms, ignoring case but as a whole
// string: family "U30" fits "u30" and not "u30 v2". Without a BIOS family no bundle is supported.
bool isSupportedBundle(const bundle::BundleInfo& info,
                       const models::QvxInternalComplianceInput& input) {
  logger::Info("Evaluating bundle for support", "bundle", common::json::encode(info));
  for (const std::string& generation : info.BundleGeneration) {
    if (equalsIgnoreCase(generation, "kyr9")) return false;
  }
  if (!input.Inventory.Bios.Family) return false;
  std::string family = asciiLower(*input.Inventory.Bios.Family);
  for (const std::string& platform : info.SupportedPlatforms) {
    if (asciiLower(platform) == family) return true;
  }
  return false;
}

// Lets a supplement be passed to NewComplianceBundle in the same shape as a base bundle. Fields
// not assigned here, such as Supplements, keep their defaults.
bundle::BundleInfo supplementToBundleInfo(const bundle::SupplementInfo& supplement) {
  bundle::BundleInfo out;
  out.TRESKId = supplement.TRESKId;
  out.BundleId = supplement.BundleId;
  out.BundleType = supplement.BundleType;
  out.Name = supplement.Name;
  out.Description = supplement.Description;
  out.BundleGeneration = supplement.BundleGeneration;
  out.AnnouncementDate = supplement.AnnouncementDate;
  out.ReleaseDate = supplement.ReleaseDate;
  out.SupportedPlatforms = supplement.SupportedPlatforms;
  out.SupportedOS = supplement.SupportedOS;
  out.SupportedOSInfo = supplement.SupportedOSInfo;
  return out;
}

// The two flags decide what happens to advisories. With cumulative off, the component lists stay
// unset and every advisory is kept. With cumulative on and probably off, an advisory without
// impacted components is dropped. With both on, it is kept even if both lists are empty. On its
// own, probably has no effect.
models::QvxInternalComplianceDeviationInfo toDeviationInfo(const models::ComponentResult& result,
                                                           bool cumulative, bool probably) {
  models::QvxInternalComplianceDeviationInfo out;
  out.FileName = result.FileName;
  out.Description = result.Description;
  out.RecommendedVersion = result.RecommendedVersion;
  out.InstalledVersion = result.InstalledVersion;
  out.Category = result.Category;
  out.ComponentCategory = result.ComponentCategory;
  out.BundleType = result.BundleType;
  out.DeviceClass = result.DeviceClass;
  out.TargetGUIDs = result.TargetGUIDs;
  out.Size = result.Size;
  out.RebootRequired = result.RebootRequired;
  out.UpdateRequirement = result.UpdateRequirement;
  out.Fixes = result.Fixes;
  out.Enhancements = result.Enhancements;
  out.Location = result.Location;
  auto convert = [](const std::vector<payload::ImpactedComponent>& list) {
    std::vector<models::ImpactedComponent> converted;
    for (const auto& entry : list) {
      models::ImpactedComponent item{
          entry.Filename, entry.DocumentStatus, entry.BundleId, entry.ComponentName, {}};
      // Only the first entry of TargetVersionMap counts: with 2.10 and 2.20 listed, Version
      // becomes 2.10. An empty map or an empty first version leaves the field at its default, and
      // the component is still listed.
      if (!entry.TargetVersionMap.empty() && !entry.TargetVersionMap.front().Version.empty()) {
        item.Version = entry.TargetVersionMap.front().Version;
      }
      converted.push_back(std::move(item));
    }
    return converted;
  };
  for (const payload::CustomerAdvisory& advisory : result.CustomerAdvisories) {
    models::CustomerAdvisories item;
    item.DocumentId = advisory.DocumentId;
    item.DocumentType = advisory.DocumentType;
    item.DocumentURL = advisory.DocumentURL;
    item.Title = advisory.Title;
    item.Severity = advisory.Severity;
    if (advisory.DocumentType == "Security Bulletin")
      item.SupportCenterSBSeverity = advisory.SupportCenterSBSeverity;
    item.Status = advisory.Status;
    item.Summary = advisory.Summary;
    item.LastUpdated = advisory.LastUpdated;
    item.CreationDate = advisory.CreationDate;
    item.Workaround = advisory.Workaround;
    item.WorkaroundStatus = advisory.WorkaroundStatus;
    item.WorkaroundReason = advisory.WorkaroundReason;
    item.Url = advisory.URL;
    if (cumulative) {
      item.ImpactedComponents = convert(advisory.ImpactedComponents);
      if (probably) {
        item.ProbablyAffectedComponents = convert(advisory.ProbablyAffectedComponents);
      } else if (item.ImpactedComponents->empty()) {
        continue;
      }
    }
    out.CustomerAdvisories.push_back(std::move(item));
  }
  return out;
}

class ComplianceProcessor {
 public:
  ComplianceProcessor(std::shared_ptr<bundle::BundleRepository> repository,
                      const models::QvxInternalComplianceInput& input,
                      solver::compliance::client::InstallsetClient& client)
      : repository_(std::move(repository)), input_(input), client_(client) {}

  // A calculator that fails is logged and skipped, so one failing bundle does not end the request:
  // if the second of three fails, the first and third still compete. The 500 comes only when none
  // succeeds; an empty candidate list has already become a 404 in getBundlesToEvaluate.
  common::Result<models::QvxInternalComplianceInfowithDeviations> Process() {
    logger::Info("Starting compliance processing");
    auto candidates = getBundlesToEvaluate();
    if (!candidates.ok()) {
      logger::Error("Failed to evaluate bundles", "error", candidates.error().text());
      return std::move(candidates).error();
    }
    logger::Info("Bundles to evaluate", "count", static_cast<int64_t>(candidates->size()));
    // Keeps the whole calculator and not just its match count, because build reads deviations,
    // lists and install-set metadata from it after the loop.
    std::unique_ptr<ZOLTRAComplianceCalculator> best;
    logger::Debug("Running compliance calculators sequentially", "calculatorCount",
                  static_cast<int64_t>(candidates->size()));
    for (models::ComplianceBundle& candidate : *candidates) {
      auto calculator =
          std::make_unique<ZOLTRAComplianceCalculator>(candidate, input_, client_, repository_);
      if (common::Status status = calculator->Calculate(); !status.ok()) {
        logger::Error("Compliance calculator failed", "bundleId", candidate.BaseBundle.BundleId,
                      "error", status.error().text());
        continue;
      }
      // The first success is taken without comparison. A later one must be strictly better to
      // replace it, so on a full tie the earlier candidate stays.
      if (!best || isBetterMatch(*calculator, *best)) best = std::move(calculator);
    }
    logger::Debug("All compliance calculators completed");
    if (!best) {
      logger::Error("Compliance calculation failed for all bundles");
      return NewZoltraAppError(500, models::InternalServiceDownErrorResponse(),
                               "compliance calculation failed for all bundles");
    }
    logger::Info("Best match selected", "bundleId", best->GetComplianceBundle().BaseBundle.BundleId,
                 "matchedComponents", static_cast<int64_t>(best->GetMatchData().Matched.size()));
    auto answer = build(*best);
    logger::Info("Compliance response", "response", models::EncodeAnswer(answer));
    return answer;
  }

 private:
  // More matched components win: 12 beats 9 whatever the dates. At equal counts the greater
  // AnnouncementDate wins, and if the dates are equal too the result is false. The score plays no
  // part.
  static bool isBetterMatch(const ZOLTRAComplianceCalculator& candidate,
                            const ZOLTRAComplianceCalculator& current) {
    size_t mine = candidate.GetMatchData().Matched.size();
    size_t theirs = current.GetMatchData().Matched.size();
    if (mine != theirs) return mine > theirs;
    return candidate.GetComplianceBundle().AnnouncementDate >
           current.GetComplianceBundle().AnnouncementDate;
  }

  // BaseBundleTRESKId is looked at first and selects one bundle. A BundleId without it is refused
  // with a 400 and not looked up. With neither, the whole repository is tried. Errors leave here
  // as ZoltraAppError with a status already chosen.
  common::Result<std::vector<models::ComplianceBundle>> getBundlesToEvaluate() {
    common::Result<std::vector<models::ComplianceBundle>> found =
        std::vector<models::ComplianceBundle>();
    const std::string& treskId = orEmpty(input_.BaseBundleTRESKId);
    if (!treskId.empty()) {
      logger::Debug("Evaluating specific bundle", "baseBundleTRESKId", treskId);
      found = evaluateSpecificBundle(treskId);
    } else if (!orEmpty(input_.BundleId).empty()) {
      return NewZoltraAppError(400, models::EmptyBundleListErrorResponse(),
                               "invalid request: missing required bundle identifiers");
    } else {
      logger::Debug("No specific bundle requested, evaluating all bundles");
      found = evaluateAllBundles();
    }
    if (!found.ok()) {
      const common::Error& error = found.error();
      // Must come before the mapping below: evaluateSpecificBundle returns a finished 400 for an
      // unsupported bundle, which would otherwise turn into a 500.
      if (error.as<errors::ZoltraAppError>() != nullptr) return found;
      if (error.is(bundle::ErrBundleNotFound)) {
        return NewZoltraAppError(404, models::EmptyBundleListErrorResponse(), error.text());
      }
      return NewZoltraAppError(500, models::InternalServiceDownErrorResponse(), error.text());
    }
    if (found->empty()) {
      logger::Warn("No supported bundles found for the request");
      return NewZoltraAppError(404, models::EmptyBundleListErrorResponse(),
                               "no supported bundles found");
    }
    return found;
  }

  // On success yields exactly one candidate, the base bundle paired with the requested hotfix.
  // Support is tested on the base bundle alone. If no hotfix is asked for, or no supplement
  // carries the identifier, the pair has a default-constructed supplement.
  common::Result<std::vector<models::ComplianceBundle>>
  evaluateSpecificBundle(const std::string& treskId) {
    auto info = repository_->GetBundleMetadata(treskId);
    if (!info.ok()) {
      logger::Error("Failed to get bundle metadata", "baseBundleTRESKId", treskId, "error",
                    info.error().text());
      return std::move(info).error();
    }
    if (!isSupportedBundle(*info, input_)) {
      logger::Error("Bundle is not supported", "bundleId", info->BundleId, "treskId",
                    info->TRESKId);
      return NewZoltraAppError(400, models::UnsupportedPlatformErrorResponse(),
                               "bundle is not supported");
    }
    logger::Debug("Retrieved bundle metadata", "bundleId", info->BundleId, "treskId",
                  info->TRESKId);
    bundle::BundleInfo supplement;
    const std::string& hotfixTresk = orEmpty(input_.HotfixTRESKId);
    const std::string& hotfixId = orEmpty(input_.HotfixId);
    if (!hotfixTresk.empty() || !hotfixId.empty()) {
      // The TRESKId takes precedence: when both identifiers are given, HotfixId is not used, even
      // if no supplement has that TRESKId.
      bool byTresk = !hotfixTresk.empty();
      if (byTresk) {
        logger::Debug("Looking up hotfix supplement by TRESKId", "hotfixTRESKId", hotfixTresk);
      } else {
        logger::Debug("Looking up hotfix supplement by BundleId", "hotfixId", hotfixId);
      }
      for (const bundle::SupplementInfo& candidate : info->Supplements) {
        if (byTresk ? candidate.TRESKId == hotfixTresk : candidate.BundleId == hotfixId) {
          supplement = supplementToBundleInfo(candidate);
          break;
        }
      }
    }
    return std::vector<models::ComplianceBundle>{
        models::NewComplianceBundle(std::move(info).value(), supplement)};
  }

  // Each supported bundle gives one candidate without a supplement and, when input_.Supplements is
  // on, one more for each of its supplements. Two supported bundles with 3 and 0 supplements give
  // 5 candidates with the switch on and 2 with it off. An empty list counts as success here.
  common::Result<std::vector<models::ComplianceBundle>> evaluateAllBundles() {
    auto listed = repository_->ListBundles();
    if (!listed.ok()) {
      logger::Error("Failed to list bundles", "error", listed.error().text());
      return std::move(listed).error();
    }
    logger::Debug("Listed bundles from repository", "totalBundles",
                  static_cast<int64_t>(listed->size()));
    std::vector<models::ComplianceBundle> out;
    size_t supported = 0;
    for (const bundle::BundleInfo& info : *listed) {
      if (!isSupportedBundle(info, input_)) continue;
      ++supported;
      out.push_back(models::NewComplianceBundle(info, {}));
      if (input_.Supplements) {
        for (const bundle::SupplementInfo& supplement : info.Supplements) {
          out.push_back(models::NewComplianceBundle(info, supplementToBundleInfo(supplement)));
        }
      }
    }
    logger::Info("Filtered supported bundles", "total", static_cast<int64_t>(listed->size()),
                 "supported", static_cast<int64_t>(supported));
    logger::Debug("Generated compliance bundle combinations", "totalCombinations",
                  static_cast<int64_t>(out.size()));
    return out;
  }

  // Expects a calculator whose Calculate succeeded, as Process ensures. An absent flag counts as
  // false, so unless the request asks for them advisories carry no component lists.
  models::QvxInternalComplianceInfowithDeviations
  build(const ZOLTRAComplianceCalculator& calculator) const {
    const bool cumulative = input_.IncludeCumulativeCA.value_or(false);
    const bool probably = input_.IncludeProbablyCumulativeCA.value_or(false);
    logger::Info("Hotfix list:[]");
    logger::Info("Ossuplement bundles list:[]");
    models::QvxInternalComplianceInfowithDeviations answer;
    const bundle::BundleInfo& base = calculator.GetComplianceBundle().BaseBundle;
    answer.BaseBundleId = base.BundleId;
    answer.BaseBundleTRESKId = base.TRESKId;
    answer.BundleType = "palvane";
    answer.Score = static_cast<int64_t>(calculator.GetResult().Score);
    for (const auto& result : calculator.GetDeviations()) {
      answer.Deviations.push_back(toDeviationInfo(result, cumulative, probably));
    }
    for (const auto& result : calculator.GetExcludedDeviations()) {
      answer.ExcludedDeviations.push_back(toDeviationInfo(result, cumulative, probably));
    }
    models::AffectedComponentList affected = calculator.GetAffectedList();
    auto affectedInfo = [&](const models::AffectedComponentResult& entry) {
      models::QvxInternalComplianceAffectedDeviationInfo info;
      // The cast assigns just the inherited deviation fields; Reason belongs to the derived type
      // and is set separately.
      static_cast<models::QvxInternalComplianceDeviationInfo&>(info) =
          toDeviationInfo(entry.Result, cumulative, probably);
      info.Reason = entry.Reason;
      return info;
    };
    for (const auto& entry : affected.Deviations)
      answer.AffectedList.Deviations.push_back(affectedInfo(entry));
    for (const auto& entry : affected.ExcludedDeviations) {
      answer.AffectedList.ExcludedDeviations.push_back(affectedInfo(entry));
    }
    // Both lists carry the same entries, so this copy must stay below the two loops that fill
    // AffectedList.
    answer.DeniedList = answer.AffectedList;
    answer.GracefulShutdown = calculator.GetGracefulShutdownStatus();
    const models::InstallsetMetadata& metadata = calculator.GetInstallsetMetadata();
    answer.PrerequisitesRequiredForUpdate.ExtendedInfo = metadata.ExtendedInfo;
    answer.InstallSetSizeInMB = metadata.InstallSetSizeInMB;
    answer.RecommendedUpdateType = metadata.RecommendedUpdateType;
    answer.ServerNeedsRebootForActivation = metadata.ServerNeedsRebootForActivation;
    answer.ServerNeedsRebootForInstall = metadata.ServerNeedsRebootForInstall;
    if (!calculator.GetUnMatchedCategories().empty())
      answer.UnMatchedCategoryFilters = calculator.GetUnMatchedCategories();
    return answer;
  }

  std::shared_ptr<bundle::BundleRepository> repository_;
  const models::QvxInternalComplianceInput& input_;
  solver::compliance::client::InstallsetClient& client_;
};

}  // namespace

// The order sets the priority. An application error brings its own status and body, and a marked
// bad request becomes a 400 showing its cause's text. Anything else gets a 500 with a fixed body;
// its text goes to the log and to outcome.error instead.
std::pair<int, cbl::models::QvxInternalErrorResponse>
mapProcessorError(const common::Error& error) {
  if (const auto* app = error.as<errors::ZoltraAppError>()) return {app->StatusCode, app->Response};
  if (const auto* bad = bootstrap::AsBadRequest(error)) {
    std::string text = bad->Cause.text();
    return {400, cbl::models::NewErrorResponse("BadRequest", text, "BadRequest", text, "Critical",
                                               "Please correct the request and try again.")};
  }
  return {500, models::InternalServiceDownErrorResponse()};
}

// The outcome holds either an answer with the default status 200, or errorBody, error and the
// mapped status together. An absent Payload is not an error in itself: it is treated as a
// default-constructed input.
ComplianceOutcome CalculateCompliance(const std::shared_ptr<bundle::BundleRepository>& repository,
                                      const models::ZoltraComplianceRequest& request,
                                      solver::compliance::client::InstallsetClient& client) {
  static const models::QvxInternalComplianceInput kNoInput{};
  const models::QvxInternalComplianceInput& input = request.Payload ? *request.Payload : kNoInput;
  logger::Info("Starting compliance check", "bundleId", orEmpty(input.BundleId), "baseTreskId",
               orEmpty(input.BaseBundleTRESKId));
  // Both branches below replace this starting value, so "not run" does not reach a caller.
  common::Result<models::QvxInternalComplianceInfowithDeviations> answer = common::Error("not run");
  auto chosen = resolveBundleRepository(repository, request);
  if (chosen.ok()) {
    answer = ComplianceProcessor(*chosen, input, client).Process();
  } else {
    answer = std::move(chosen).error();
  }
  ComplianceOutcome outcome;
  if (!answer.ok()) {
    auto [status, body] = mapProcessorError(answer.error());
    logger::Error("Compliance check failed", "error", answer.error().text(), "statusCode",
                  static_cast<int64_t>(status));
    outcome.status = status;
    outcome.errorBody = std::move(body);
    outcome.error = answer.error();
    return outcome;
  }
  logger::Info("Compliance check completed", "responseCode", static_cast<int64_t>(200));
  outcome.answer = std::move(answer).value();
  return outcome;
}

}  // namespace solver::api::compliance
