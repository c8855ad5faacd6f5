// POST /api/zoltra/compliance/calculate.
#include "common/http_json.hpp"
#include "handler/rest/compliance_handler.hpp"
#include "lib/api/compliance/compliance.hpp"
#include "lib/logger/logger.hpp"

namespace solver::rest {

namespace {

// Serves as the general text of the error body, and also as the item message when the request
// cannot be decoded.
constexpr const char* kInvalidValues =
    "The value(s) passed to one or more of the input parameter(s) are invalid.";

}  // namespace

// The message reaches both the log and the caller, so it should hold nothing that the caller may
// not see.
bool HandleBindingError(common::http::Response& response, const std::string& message) {
  logger::Error("Failed to parse request", "error", message);
  common::http::respondJson(
      response, 400,
      cbl::models::NewErrorResponse("UnsupportedInputParametervalue", kInvalidValues, "BadRequest",
                                    message, "Critical", "Please verify input and try again"));
  return true;
}

// The returned handler captures both pointers by value, which keeps the repository and the client
// alive as long as the handler. The client is dereferenced on each calculation and must not be
// null.
common::http::Handler
ComplianceHandler(std::shared_ptr<bundle::BundleRepository> repository,
                  std::shared_ptr<compliance::client::InstallsetClient> client) {
  return [repository, client](common::http::Request& request, common::http::Response& response) {
    auto decoded =
        compliance::models::DecodeComplianceRequest(request.body, common::http::kRequestBodyLimits);
    if (!decoded.ok()) {
      // The decoder's own text goes to the log, while the caller gets the general wording.
      logger::Error(decoded.error().text());
      HandleBindingError(response, kInvalidValues);
      return;
    }
    std::vector<std::string> missing = compliance::models::MissingRequiredFields(*decoded);
    if (!missing.empty()) {
      std::string joined;
      // The log line carries the full name and its last part: "A.B" is reported as field "B".
      // Without a dot, rfind gives npos, and npos + 1 wraps to 0, so the whole name is used. The
      // caller gets the names joined, as in "A.B; C".
      for (const std::string& name : missing) {
        logger::Error("Key: '" + name + "' Error:Field validation for '" +
                      name.substr(name.rfind('.') + 1) + "' failed on the 'required' tag");
        joined += (joined.empty() ? "" : "; ") + name;
      }
      HandleBindingError(response, "Missing required fields: " + joined);
      return;
    }
    api::compliance::ComplianceOutcome outcome =
        api::compliance::CalculateCompliance(repository, *decoded, *client);
    // Relies on errorBody being set when error is, and on answer being set otherwise, as each is
    // dereferenced without a further check.
    if (outcome.error) {
      // CalculateCompliance has logged the failure.
      common::http::respondJson(response, outcome.status, *outcome.errorBody);
      return;
    }
    response.setJson(outcome.status, compliance::models::EncodeAnswer(*outcome.answer));
  };
}

}  // namespace solver::rest
