#include "lib/compliance/models/models.hpp"

#include <cmath>
#include <ctime>

#include "common/solver_request_records_json.hpp"
#include "common/text.hpp"

namespace solver::compliance::models {

OSTREL_JSON_FIELDS(QvxInternalHostOS, field("OsName", &QvxInternalHostOS::OsName, omitEmpty),
                   field("OsSysDescription", &QvxInternalHostOS::OsSysDescription, omitEmpty),
                   field("OsType", &QvxInternalHostOS::OsType, omitEmpty),
                   field("OsVersion", &QvxInternalHostOS::OsVersion, omitEmpty))
OSTREL_JSON_FIELDS(Bios, field("Family", &Bios::Family, omitEmpty))
OSTREL_JSON_FIELDS(QvxInternalKyr10ServerInventory,
                   field("FWInventory", &QvxInternalKyr10ServerInventory::FWInventory),
                   field("SWInventory", &QvxInternalKyr10ServerInventory::SWInventory, omitEmpty))
OSTREL_JSON_FIELDS(QvxInternalComplianceServerInventory,
                   field("HostOS", &QvxInternalComplianceServerInventory::HostOS),
                   field("Bios", &QvxInternalComplianceServerInventory::Bios),
                   field("Model", &QvxInternalComplianceServerInventory::Model),
                   field("ProcessorVendor", &QvxInternalComplianceServerInventory::ProcessorVendor),
                   field("Keld", &QvxInternalComplianceServerInventory::Keld, omitEmpty),
                   field("ServerInventory", &QvxInternalComplianceServerInventory::ServerInventory),
                   field("morvaDateTime", &QvxInternalComplianceServerInventory::MorvaDateTime,
                         omitEmpty))
OSTREL_JSON_FIELDS(
    QvxInternalComplianceInput, field("Id", &QvxInternalComplianceInput::Id, omitEmpty),
    field("BundleId", &QvxInternalComplianceInput::BundleId, omitEmpty),
    field("BaseBundleTRESKId", &QvxInternalComplianceInput::BaseBundleTRESKId, omitEmpty),
    field("HotfixId", &QvxInternalComplianceInput::HotfixId, omitEmpty),
    field("HotfixTRESKId", &QvxInternalComplianceInput::HotfixTRESKId, omitEmpty),
    field("Supplements", &QvxInternalComplianceInput::Supplements, omitEmpty),
    field("IncludeAffectedComponents", &QvxInternalComplianceInput::IncludeAffectedComponents,
          omitEmpty),
    field("IncludeDeniedComponents", &QvxInternalComplianceInput::IncludeDeniedComponents,
          omitEmpty),
    field("IncludeCumulativeCA", &QvxInternalComplianceInput::IncludeCumulativeCA, omitEmpty),
    field("IncludeProbablyCumulativeCA", &QvxInternalComplianceInput::IncludeProbablyCumulativeCA,
          omitEmpty),
    field("RequestorType", &QvxInternalComplianceInput::RequestorType, omitEmpty),
    field("Inventory", &QvxInternalComplianceInput::Inventory),
    field("ComplianceOptions", &QvxInternalComplianceInput::ComplianceOptions, omitEmpty),
    field("ComplianceType", &QvxInternalComplianceInput::ComplianceType, omitEmpty))
OSTREL_JSON_FIELDS(ZoltraComplianceRequest,
                   field("Payload", &ZoltraComplianceRequest::Payload, omitEmpty),
                   field("MetadataPath", &ZoltraComplianceRequest::MetadataPath, omitEmpty),
                   field("ComponentLocation", &ZoltraComplianceRequest::ComponentLocation,
                         omitEmpty))

OSTREL_JSON_FIELDS(ImpactedComponent, field("Filename", &ImpactedComponent::Filename, omitEmpty),
                   field("DocumentStatus", &ImpactedComponent::DocumentStatus, omitEmpty),
                   field("BundleId", &ImpactedComponent::BundleId, omitEmpty),
                   field("ComponentName", &ImpactedComponent::ComponentName, omitEmpty),
                   field("Version", &ImpactedComponent::Version, omitEmpty))
OSTREL_JSON_FIELDS(
    CustomerAdvisories, field("DocumentId", &CustomerAdvisories::DocumentId, omitEmpty),
    field("DocumentType", &CustomerAdvisories::DocumentType, omitEmpty),
    field("DocumentURL", &CustomerAdvisories::DocumentURL, omitEmpty),
    field("Title", &CustomerAdvisories::Title, omitEmpty),
    field("Severity", &CustomerAdvisories::Severity, omitEmpty),
    field("SupportCenterSBSeverity", &CustomerAdvisories::SupportCenterSBSeverity, omitEmpty),
    field("Status", &CustomerAdvisories::Status, omitEmpty),
    field("Summary", &CustomerAdvisories::Summary, omitEmpty),
    field("LastUpdated", &CustomerAdvisories::LastUpdated, omitEmpty),
    field("CreationDate", &CustomerAdvisories::CreationDate, omitEmpty),
    field("Workaround", &CustomerAdvisories::Workaround, omitEmpty),
    field("WorkaroundStatus", &CustomerAdvisories::WorkaroundStatus, omitEmpty),
    field("WorkaroundReason", &CustomerAdvisories::WorkaroundReason, omitEmpty),
    field("Url", &CustomerAdvisories::Url, omitEmpty),
    field("ImpactedComponents", &CustomerAdvisories::ImpactedComponents, omitEmpty),
    field("ProbablyAffectedComponents", &CustomerAdvisories::ProbablyAffectedComponents, omitEmpty))

#define OSTREL_DEVIATION_FIELDS(Type)                                                              \
  field("BundleType", &Type::BundleType), field("Category", &Type::Category),                      \
      field("ComponentCategory", &Type::ComponentCategory),                                        \
      field("CustomerAdvisories", &Type::CustomerAdvisories, omitEmpty),                           \
      field("Description", &Type::Description), field("DeviceClass", &Type::DeviceClass),          \
      field("Enhancements", &Type::Enhancements), field("FileName", &Type::FileName),              \
      field("Fixes", &Type::Fixes), field("InstalledVersion", &Type::InstalledVersion),            \
      field("Location", &Type::Location), field("RebootRequired", &Type::RebootRequired),          \
      field("RecommendedVersion", &Type::RecommendedVersion), field("Size", &Type::Size),          \
      field("TargetGUIDs", &Type::TargetGUIDs, omitEmpty),                                         \
      field("UpdateRequirement", &Type::UpdateRequirement)

OSTREL_JSON_FIELDS(QvxInternalComplianceDeviationInfo,
                   OSTREL_DEVIATION_FIELDS(QvxInternalComplianceDeviationInfo))
OSTREL_JSON_FIELDS(QvxInternalComplianceAffectedDeviationInfo,
                   OSTREL_DEVIATION_FIELDS(QvxInternalComplianceAffectedDeviationInfo),
                   field("Reason", &QvxInternalComplianceAffectedDeviationInfo::Reason))
#undef OSTREL_DEVIATION_FIELDS

OSTREL_JSON_FIELDS(ComplianceAffectedListItem,
                   field("Deviations", &ComplianceAffectedListItem::Deviations),
                   field("ExcludedDeviations", &ComplianceAffectedListItem::ExcludedDeviations))
OSTREL_JSON_FIELDS(CompliancePrerequisitesRequiredForUpdate,
                   field("ExtendedInfo", &CompliancePrerequisitesRequiredForUpdate::ExtendedInfo))
OSTREL_JSON_FIELDS(
    QvxInternalComplianceInfowithDeviations,
    field("AffectedList", &QvxInternalComplianceInfowithDeviations::AffectedList),
    field("BaseBundleId", &QvxInternalComplianceInfowithDeviations::BaseBundleId),
    field("BaseBundleTRESKId", &QvxInternalComplianceInfowithDeviations::BaseBundleTRESKId),
    field("BundleType", &QvxInternalComplianceInfowithDeviations::BundleType),
    field("DeniedList", &QvxInternalComplianceInfowithDeviations::DeniedList),
    field("Deviations", &QvxInternalComplianceInfowithDeviations::Deviations),
    field("ExcludedDeviations", &QvxInternalComplianceInfowithDeviations::ExcludedDeviations),
    field("GracefulShutdown", &QvxInternalComplianceInfowithDeviations::GracefulShutdown),
    field("HotfixBundleId", &QvxInternalComplianceInfowithDeviations::HotfixBundleId),
    field("HotfixTRESKId", &QvxInternalComplianceInfowithDeviations::HotfixTRESKId),
    field("PrerequisitesRequiredForUpdate",
          &QvxInternalComplianceInfowithDeviations::PrerequisitesRequiredForUpdate),
    field("InstallSetSizeInMB", &QvxInternalComplianceInfowithDeviations::InstallSetSizeInMB),
    field("OSSupplements", &QvxInternalComplianceInfowithDeviations::OSSupplements),
    field("RecommendedUpdateType", &QvxInternalComplianceInfowithDeviations::RecommendedUpdateType),
    field("Score", &QvxInternalComplianceInfowithDeviations::Score),
    field("ServerNeedsRebootForActivation",
          &QvxInternalComplianceInfowithDeviations::ServerNeedsRebootForActivation),
    field("ServerNeedsRebootForInstall",
          &QvxInternalComplianceInfowithDeviations::ServerNeedsRebootForInstall),
    field("UnMatchedCategoryFilters",
          &QvxInternalComplianceInfowithDeviations::UnMatchedCategoryFilters))

std::vector<std::string> MissingRequiredFields(const ZoltraComplianceRequest& request) {
  const std::string root = "ZoltraComplianceRequest.Payload";
  if (!request.Payload) return {root};
  const QvxInternalComplianceServerInventory& inventory = request.Payload->Inventory;
  std::vector<std::string> missing;
  // Model and ProcessorVendor may be empty: a controller need not report them, the install-set
  // route takes such an inventory, and no compliance step reads them.
  if (!inventory.ServerInventory.FWInventory)
    missing.push_back(root + ".Inventory.ServerInventory.FWInventory");
  return missing;
}

std::string EncodeAnswer(const QvxInternalComplianceInfowithDeviations& answer) {
  return common::json::encode(answer);
}
std::string EncodeComplianceInput(const QvxInternalComplianceInput& input) {
  return common::json::encode(input);
}

common::Result<ZoltraComplianceRequest>
DecodeComplianceRequest(std::string_view body, const common::json::DecodeOptions& options) {
  return common::json::decode<ZoltraComplianceRequest>(body, options);
}

void ComplianceMatchResult::CalculateScore() {
  if (NoOfMatched <= 0) return;
  double ratio =
      static_cast<double>(NoOfMatched) / static_cast<double>(NoOfMatched + NoOfDeviation);
  Score = std::round(ratio * 100);
}

std::chrono::system_clock::time_point parseAnnouncementDate(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|±hh:mm)
  auto digits = [&text](size_t at, size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
       minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != 't') || text[13] != ':' || text[16] != ':') {
    return {};
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 59)
    return {};
  size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    size_t start = ++at;
    int64_t scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      fraction += std::chrono::nanoseconds((text[at] - '0') * scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return {};
  }
  int offsetMinutes = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z') && at + 1 == text.size()) {
    offsetMinutes = 0;
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    auto zoneHours = digits(at + 1, 2), zoneMinutes = digits(at + 4, 2);
    if (!zoneHours || !zoneMinutes || *zoneHours > 23 || *zoneMinutes > 59) return {};
    offsetMinutes = (*zoneHours * 60 + *zoneMinutes) * (text[at] == '-' ? -1 : 1);
  } else {
    return {};
  }
  using namespace std::chrono;
  year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                      std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return {};
  sys_seconds seconds = sys_days(date) + hours(*hour) + minutes(*minute) +
                        std::chrono::seconds(*second) - minutes(offsetMinutes);
  return time_point_cast<system_clock::duration>(seconds + fraction);
}

ComplianceBundle NewComplianceBundle(bundle::BundleInfo base, bundle::BundleInfo supplement) {
  ComplianceBundle out;
  auto baseDate = parseAnnouncementDate(base.AnnouncementDate);
  auto supplementDate = parseAnnouncementDate(supplement.AnnouncementDate);
  out.AnnouncementDate = supplementDate > baseDate ? supplementDate : baseDate;
  out.BaseBundle = std::move(base);
  out.Supplement = std::move(supplement);
  return out;
}

const QvxInternalErrorResponse& EmptyBundleListErrorResponse() {
  static const QvxInternalErrorResponse body = cbl::models::NewErrorResponse(
      "ResourceNotFound", "The requested resource could not be found", "EmptyBundleList",
      "No bundles found for the specified bundle type", "Critical", "Please retry after sometime");
  return body;
}

const QvxInternalErrorResponse& InternalServiceDownErrorResponse() {
  static const QvxInternalErrorResponse body = cbl::models::NewErrorResponse(
      "InternalServiceDown", "One or more of internal services are down", "InternalServiceDown",
      "One or more of internal services are down", "Critical", "Please retry after sometime");
  return body;
}

const QvxInternalErrorResponse& UnsupportedPlatformErrorResponse() {
  static const QvxInternalErrorResponse body = cbl::models::NewErrorResponse(
      "UnsupportedPlatform", "BIOS Family is not supported", "UnsupportedPlatform",
      "Selected bundle does not support the platform", "Critical",
      "Please select a supported bundle to proceed with firmware update");
  return body;
}

}  // namespace solver::compliance::models
