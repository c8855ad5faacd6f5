// Which components of each bundle suit the server models and operating systems an operator chose.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/solver_request_records_json.hpp"
#include "lib/cbl/utils/utils.hpp"
#include "lib/core/pkgdetails/pkg_details_output.hpp"
#include "lib/logger/logger.hpp"

namespace solver::cbl::apply_filters {

inline constexpr std::string_view kDriveDeviceClass = "F6DE0320-2E0F-489A-B238-6DD8AE7C3811";

// The request is declared once for the solver and its caller.
using common::zoltra::CBLApplyFiltersMember;
using common::zoltra::CBLApplyFiltersRequest;

struct CBLApplyFiltersComponent {
  std::string Type;
  std::string Filename;
  std::string SHA256Sum;
  std::string Version;
  std::string Name;
};

struct CBLApplyFiltersResponseMember {
  std::string ServerGeneration;
  std::string BaseBundleTRESKId;
  std::string ComponentSource;
  std::optional<std::vector<std::string>> ApplicableComponentTypes;           // null when none
  std::optional<std::vector<CBLApplyFiltersComponent>> ApplicableComponents;  // null when none
};

struct CBLApplyFiltersResponse {
  std::vector<CBLApplyFiltersResponseMember> Members;
};

// One member's pkg_details.json.
struct pkgDetailsSet {
  std::vector<pkgdetails::BundleOutput> Bundles;
  std::string SchemaVersion;

  // Over every bundle in file order; a later bundle's model replaces an earlier one.
  utils::ModelToPlatformMap buildModelToPlatformID() const;
  std::vector<std::string>
  resolveSelectedPlatformIDs(const std::vector<std::string>& selectedModels,
                             const utils::ModelToPlatformMap& modelToPlatform) const;
  struct Filtered {
    std::optional<std::vector<CBLApplyFiltersComponent>> components;
    std::optional<std::vector<std::string>> categories;
  };
  // One record per file of every kept Manifest component, in file order, and the distinct non-empty
  // categories in order of first appearance; both null without platform ids or when nothing is
  // kept.
  Filtered filterComponents(const std::vector<std::string>& platformIDs,
                            const std::vector<std::string>& selectedOs) const;
};

bool componentMatchesModels(const pkgdetails::ComponentDetails& component,
                            const std::vector<std::string>& platformIDs);
bool isUnrestrictedDriveComponent(const pkgdetails::ComponentDetails& component);
bool isFwpkgComponent(const pkgdetails::ComponentDetails& component);
bool componentMatchesOS(const pkgdetails::ComponentDetails& component,
                        const std::vector<std::string>& selectedOs);

struct Processor {
  CBLApplyFiltersRequest Request;
  CBLApplyFiltersResponse Response;

  // Fills Response.Members in request order; the first failing member fails the whole request
  // (map the error with utils::MapProcessError).
  common::Status Process(const logger::RequestContext& context);
};

OSTREL_JSON_FIELDS(CBLApplyFiltersComponent, field("type", &CBLApplyFiltersComponent::Type),
                   field("filename", &CBLApplyFiltersComponent::Filename),
                   field("sHA256Sum", &CBLApplyFiltersComponent::SHA256Sum),
                   field("version", &CBLApplyFiltersComponent::Version),
                   field("name", &CBLApplyFiltersComponent::Name))

OSTREL_JSON_FIELDS(CBLApplyFiltersResponseMember,
                   field("serverGeneration", &CBLApplyFiltersResponseMember::ServerGeneration),
                   field("baseBundleTRESKId", &CBLApplyFiltersResponseMember::BaseBundleTRESKId),
                   field("componentSource", &CBLApplyFiltersResponseMember::ComponentSource),
                   field("applicableComponentTypes",
                         &CBLApplyFiltersResponseMember::ApplicableComponentTypes),
                   field("applicableComponents",
                         &CBLApplyFiltersResponseMember::ApplicableComponents))

OSTREL_JSON_FIELDS(CBLApplyFiltersResponse, field("members", &CBLApplyFiltersResponse::Members))

}  // namespace solver::cbl::apply_filters
