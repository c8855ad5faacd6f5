/*
 * Builds the handlers that calculate an install set and analyse one in a preflight. Both decode
 * the body under the same limits, point the log at the requestor's file through configureLogPath
 * when a requestor is named, and then pass the decoded payload and the raw body to the install-set
 * API. The log is set up before the solver is called, so a refused log path ends the request
 * before any solving. The two differ in their error bodies, and the calculate route also puts the
 * payload's request id into the log.
 */
#include "handler/rest/installset_handlers.hpp"

#include "common/http_json.hpp"
#include "common/text.hpp"
#include "handler/rest/routes.hpp"
#include "lib/bootstrap/bad_request.hpp"
#include "lib/api/installset/installset.hpp"
#include "lib/logger/logger.hpp"
#include "handler/rest/request_ids.hpp"
#include "lib/common/validate_path.hpp"
#include "lib/payload/payload_json.hpp"

namespace solver::rest {

namespace {

// Error body of the calculate route: one JSON field that holds the error text.
struct InstallSetErrorBody {
  std::string error;
};
OSTREL_JSON_FIELDS(InstallSetErrorBody, field("error", &InstallSetErrorBody::error))

}  // namespace

// The one failure returned to the caller is a path refused by CheckLogRoot. Other log problems are
// logged as warnings and the result is still ok, so they do not stop the request.
common::Status configureLogPath(std::string_view requestorType,
                                const payload::ExtraOptions& extraOptions) {
  // The upper-casing makes the match ignore case, so "Halvo" counts too. A HALVO request without a
  // LogsPath falls through to the requestor's configured file below.
  if (common::text::asciiUpper(requestorType) == "HALVO" && !extraOptions.LogsPath.empty()) {
    // The path comes from the request: only a clean absolute path is taken, and only inside the
    // system's log folders, since anyone reaching the port could otherwise create files anywhere.
    common::Status set = common::okStatus();
    if (auto cleaned = validation::ValidatePath(extraOptions.LogsPath); !cleaned.ok()) {
      // A path that fails validation is not returned as an error; it is kept in set, so the
      // fallback below takes over.
      set = std::move(cleaned).error();
    } else if (common::Status inside = logger::CheckLogRoot(extraOptions.LogsPath); !inside.ok()) {
      logger::Error("Refused log path from payload", "error", inside.error().text(), "path",
                    extraOptions.LogsPath);
      // Leaves at once, without changing the log path or trying the fallback. The bad-request
      // wrapping lets callers tell this error from others.
      return bootstrap::MakeBadRequest(std::move(inside).error());
    } else {
      set = logger::SetLogPath(extraOptions.LogsPath);
    }
    if (!set.ok()) {
      logger::Warn("Failed to set log path from payload, using default", "error",
                   set.error().text(), "path", extraOptions.LogsPath);
      // The fallback's own result is dropped on purpose: the request goes on whether or not this
      // log path could be set.
      static_cast<void>(logger::SetLogPathForRequestor(requestorType));
    }
    return common::okStatus();
  }
  if (common::Status set = logger::SetLogPathForRequestor(requestorType); !set.ok()) {
    logger::Warn("Failed to set log path from config", "error", set.error().text(),
                 "requestor_type", requestorType);
  }
  return common::okStatus();
}

// The handler shares ownership of the service, so the service lives at least as long as the route.
// It is dereferenced on each solve and must not be null.
common::http::Handler
CalculateInstallSetHandler(std::shared_ptr<const service::SolverService> service) {
  return [service](common::http::Request& request, common::http::Response& response) {
    // The door's depth and value limits hold in the request's one read.
    auto decoded =
        payload::DecodeCalculateISPayload(request.body, common::http::kRequestBodyLimits);
    if (!decoded.ok()) {
      logger::Error("Failed to decode request payload", "error", decoded.error().text());
      RespondInvalidJSON(response, decoded.error());
      return;
    }
    auto payload = std::make_shared<payload::CalculateISPayload>(std::move(decoded).value());
    if (!payload->ExtraOptions.RequestID.empty()) {
      // Joins the payload's id, sanitized before it reaches the log, with the span id of this
      // request: "r1" and "7f" give "r1:7f". With an empty RequestID this step is skipped and the
      // logger's id is left as it is.
      std::string id =
          SanitizeRequestID(payload->ExtraOptions.RequestID) + ":" + request.value(kSpanIDKey);
      if (common::Status set = logger::SetRequestID(id); !set.ok()) {
        logger::Warn("Failed to set RequestID from payload", "error", set.error().text());
      }
    }
    if (!payload->RequestorType.empty()) {
      if (common::Status logged = configureLogPath(payload->RequestorType, payload->ExtraOptions);
          !logged.ok()) {
        common::http::respondJson(response, 400, InstallSetErrorBody{logged.error().text()});
        return;
      }
    }
    auto solved = api::installset::CreateInstallset(*service, payload, request.body);
    if (!solved.ok()) {
      logger::Error("RunInstallset failed", "error", solved.error().text());
      // AsBadRequest gives null for errors that are not of the bad-request kind. Those become 500,
      // and mistakes in the request become 400.
      int status = bootstrap::AsBadRequest(solved.error()) != nullptr ? 400 : 500;
      common::http::respondJson(response, status, InstallSetErrorBody{solved.error().text()});
      return;
    }
    // The response is already encoded to text here, so it is set directly instead of going through
    // respondJson.
    response.setJson(200, response_builder::EncodeResponse(*solved));
  };
}

// Follows the same path as the calculate handler, but wraps failures in PreflightError and takes
// its final status code from the outcome.
common::http::Handler PreflightAPIHandler(std::shared_ptr<const service::SolverService> service) {
  return [service](common::http::Request& request, common::http::Response& response) {
    logger::Info("Preflight API request received", "CustomerId", request.header("CustomerId"),
                 "RequestID", request.value(kRequestIDKey));
    auto decoded =
        payload::DecodeAnalyzeInstallSetPayload(request.body, common::http::kRequestBodyLimits);
    if (!decoded.ok()) {
      common::http::respondJson(response, 400,
                                api::installset::PreflightError(
                                    "MalformedRequest", "Invalid JSON: " + decoded.error().text(),
                                    "Invalid JSON: " + decoded.error().text(), "Critical",
                                    "Ensure the request payload is valid JSON"));
      return;
    }
    if (!decoded->RequestorType.empty()) {
      // Reads fields of decoded, so it has to come before the payload is moved into
      // AnalyzePreflight.
      if (common::Status logged = configureLogPath(decoded->RequestorType, decoded->ExtraOptions);
          !logged.ok()) {
        const std::string text = logged.error().text();
        common::http::respondJson(
            response, 400,
            api::installset::PreflightError("InvalidPayload", text, text, "Critical",
                                            "Name a log folder inside the system's log folders"));
        return;
      }
    }
    auto outcome =
        api::installset::AnalyzePreflight(*service, std::move(decoded).value(), request.body);
    // An outcome with error set must also carry errorBody, and one without it must carry answer;
    // each is dereferenced on that basis.
    if (outcome.error) {
      logger::Error("AnalyzePreflight failed", "error", outcome.error->text(), "statusCode",
                    static_cast<int64_t>(outcome.status));
      common::http::respondJson(response, outcome.status, *outcome.errorBody);
      return;
    }
    common::http::respondJson(response, outcome.status, *outcome.answer);
  };
}

}  // namespace solver::rest
