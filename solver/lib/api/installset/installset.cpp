/*
 * Takes a solve request to the solver service, either for a full install set or for an analysis
 * that changes into a preflight answer. AnalyzePreflight calls AnalyzeInstallset, which checks the
 * request, resolves its packages, then takes an engine through payload, prerequisites, validation
 * and analysis in that order, stopping at the first failure. Request faults become a 400 with a
 * ready error body, while a non-zero return code from the analysis itself becomes a 500 in
 * AnalyzePreflight.
 */
#include "lib/api/installset/installset.hpp"

#include "lib/bootstrap/bad_request.hpp"
#include "lib/logger/logger.hpp"
#include "lib/common/validate_path.hpp"

namespace solver::api::installset {

namespace {

using constants::ZoltraReturnCode;

// A request-named catalogue folder must be a clean absolute path before it is read.
common::Status checkPkgJsonPath(const payload::Payload& request) {
  // Manifests sent inline make the path irrelevant, so it is checked only when it is the source of
  // the packages. The empty-path test comes first, so PackagesInfo is dereferenced only when a
  // path is given, and must be set then.
  if (request.PkgJsonPath.empty() || !request.PackagesInfo->Manifests.empty())
    return common::okStatus();
  auto cleaned = validation::ValidatePath(request.PkgJsonPath);
  if (!cleaned.ok()) return std::move(cleaned).error();
  return common::okStatus();
}

common::Error badRequest(std::string text) {
  return bootstrap::MakeBadRequest(common::Error(std::move(text)));
}

}  // namespace

common::Result<response_builder::Response>
CreateInstallset(const service::SolverService& service,
                 const std::shared_ptr<payload::Payload>& request, std::string_view body) {
  if (!request->RequestorType.empty()) {
    if (common::Status checked = checkPkgJsonPath(*request); !checked.ok()) {
      logger::Error("Failed to resolve PackagesInfo from PkgJsonPath", "error",
                    checked.error().text(), "path", request->PkgJsonPath);
      return bootstrap::MakeBadRequest(
          common::Error::wrap("failed to load package info from path", std::move(checked).error()));
    }
  }
  // A failure from the service is returned unchanged, with no mark added here; only the path check
  // above wraps its error as a bad request.
  auto response = service.CreateInstallset(request, body);
  if (response.ok()) logger::Info("CalculateInstallSet completed successfully");
  return response;
}

AnalyzeOutcome AnalyzeInstallset(const service::SolverService& service,
                                 payload::AnalyzeInstallSetPayload request, std::string_view body) {
  logger::Info("Starting AnalyzeInstallSet request", "requestor_type", request.RequestorType);
  AnalyzeOutcome out;
  // Fills the shared outcome and returns a copy of it, leaving response empty. A caller can
  // therefore rely on error being set exactly when there is no response.
  auto fail = [&out](int status, const std::string& code, const std::string& message,
                     const std::string& item, const std::string& resolution, common::Error error) {
    out.status = status;
    out.errorBody = PreflightError(code, message, item, "Critical", resolution);
    out.error = std::move(error);
    return out;
  };
  if (request.RequestorType.empty()) {
    return fail(400, "MissingParameter", "RequestorType is required in the payload",
                "RequestorType is required in the payload", "Provide RequestorType in the payload",
                badRequest("requestorType is required"));
  }
  // From here on request is moved from and only shared may be used. The engine is given this same
  // pointer, so it sees the packages resolved below.
  auto shared = std::make_shared<payload::AnalyzeInstallSetPayload>(std::move(request));
  common::Status resolved = checkPkgJsonPath(*shared);
  // Runs only after the path check has passed, so that a rejected PkgJsonPath is not used for
  // loading.
  if (resolved.ok()) resolved = shared->ResolvePackagesInfo();
  if (!resolved.ok()) {
    logger::Error("Failed to resolve PackagesInfo from PkgJsonPath", "error",
                  resolved.error().text(), "path", shared->PkgJsonPath);
    return fail(400, "InvalidPayload", "Failed to load package info from path",
                resolved.error().text(), "Check PkgJsonPath and try again", resolved.error());
  }
  // A null engine is how the service reports a RequestorType it does not support.
  auto engine = service.CreateZOLTRAEngine(shared->RequestorType);
  if (!engine) {
    const std::string requestor(shared->RequestorType);
    std::string message = "RequestorType '" + requestor + "' is not supported";
    return fail(400, "UnsupportedRequestor", message, message,
                "Use a supported RequestorType (e.g., HALVO)",
                badRequest("unsupported RequestorType: " + requestor));
  }
  // Builds the inventory's maps and seeds the task numbers from the body, or without one from the
  // request's fingerprint.
  engine->SetRequestPayload(shared, body);
  if (ZoltraReturnCode code = engine->SetPrerequisites(); code != ZoltraReturnCode::Success) {
    auto number = std::to_string(static_cast<int64_t>(code));
    std::string message = "SetPrerequisites failed with code: " + number;
    return fail(400, "InvalidPayload", message, message, "Review the payload and retry",
                badRequest("set prerequisites failed with code " + number));
  }
  logger::Info("Validating request payload");
  if (ZoltraReturnCode code = engine->ValidateRequestPayload(); code != ZoltraReturnCode::Success) {
    auto number = std::to_string(static_cast<int64_t>(code));
    std::string message = "Payload validation failed with code: " + number;
    return fail(400, "InvalidPayload", message, message,
                "Review the payload schema and ensure all required fields are provided",
                badRequest("payload validation failed with code " + number));
  }
  logger::Info("Analyzing install set");
  // The return code inside the response is not examined here: an analysis that ended with a
  // non-zero code still leaves error empty, and AnalyzePreflight tests the code.
  out.response = engine->AnalyzeInstallSet();
  logger::Info("AnalyzeInstallSet completed successfully");
  return out;
}

PreflightOutcome AnalyzePreflight(const service::SolverService& service,
                                  payload::AnalyzeInstallSetPayload request,
                                  std::string_view body) {
  // Copied out before the request is moved into AnalyzeInstallset; reading these fields afterwards
  // would read a moved-from object.
  PreflightRequestFacts facts{
      request.ZoltraOptions.InstallationOptions.ActivateInstalledImmediately,
      std::string(request.Inventory.HostOS.OsName)};
  AnalyzeOutcome analyzed = AnalyzeInstallset(service, std::move(request), body);
  PreflightOutcome out;
  if (analyzed.error) {
    out.status = analyzed.status;
    out.errorBody = std::move(analyzed.errorBody);
    out.error = std::move(analyzed.error);
    return out;
  }
  const response_builder::Response& response = *analyzed.response;
  // With return code 3, the text "ZOLTRA Engine returned code: 3" fills both the extended message
  // and the resolution.
  if (response.ReturnCode != 0) {
    std::string text = "ZOLTRA Engine returned code: " + std::to_string(response.ReturnCode);
    out.status = 500;
    out.errorBody =
        PreflightError("AnalysisError", "Analysis operation did not complete successfully", text,
                       "Critical", text);
    out.error = common::Error("zoltra engine returned code " + std::to_string(response.ReturnCode));
    return out;
  }
  out.answer = transformToPreflightResponse(response, facts);
  return out;
}

}  // namespace solver::api::installset
