// What every operation of the application-token service shares: the "Start" line, exceptions
// turned into -35 with their log line, debug-log lines in the service's format, and the check of
// the controller's replies.
#pragma once

#include <cstdarg>
#include <exception>
#include <mutex>
#include <string>

#include "apptoken/app_token_service.hpp"
#include "apptoken/constants.hpp"
#include "apptoken/tpm_logger.hpp"
#include "common/json_dom.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/status_codes.hpp"
#include "vnic/readiness.hpp"

namespace Morva::VNIC::service {

// The logger of one operation; it has logged "Start".
inline TPMLogger started(const ustl::string& appId, const char* operation) {
  TPMLogger logger(appId, VNIC, operation);
  logger.LogMessage(TPM_INFO, "Start");
  return logger;
}

// Runs the body; an exception is logged and becomes -35. Logins write the process-wide readiness
// state, so one operation runs at a time in a process.
template <class Body> int guarded(const TPMLogger& logger, Body&& body) {
  std::lock_guard<std::recursive_mutex> serviceLock(ServiceLock());
  try {
    return body();
  } catch (const std::exception& error) {
    ustl::string message("Generic Exception ");
    message += error.what();
    logger.LogMessage(TPM_ERROR, message);
  } catch (...) {
    logger.LogMessage(TPM_ERROR, "Unknown Exception");
  }
  return QXSRV_RC_Exception;
}

// The text as a standard string, for the Redfish client's calls.
inline std::string plain(const ustl::string& text) {
  return std::string(text.c_str(), text.length());
}

// The application id as the logs show it: its last four characters.
inline ustl::string shortId(const ustl::string& appId) {
  if (appId.length() <= 4) return appId;
  ustl::string tail;
  tail.assign(appId.c_str() + appId.length() - 4, 4);
  return tail;
}

// IsValidRedfishResponse, its failure logged by the operation after prefix.
inline int checkedReply(const ustl::string& appId, const redfish::Response& response,
                        const TPMLogger& logger, const char* prefix = "") {
  int rc = IsValidRedfishResponse(appId, response);
  if (rc != 0) logger.LogMessage(TPM_ERROR, prefix + ustl::string("IsValidRedfishResponse failed"));
  return rc;
}

// checkedReply, then the reply's JSON document.
inline int parsedReply(const ustl::string& appId, const redfish::Response& response,
                       const TPMLogger& logger, common::json::Document& document,
                       const char* prefix = "") {
  int rc = checkedReply(appId, response, logger, prefix);
  if (rc != 0) return rc;
  if (!response.GetJSON(document)) {
    logger.LogMessage(TPM_ERROR, prefix + ustl::string("GetJSON failed, Invalid JSON"));
    return QXSRV_RC_InvalidDataFormat;
  }
  return 0;
}

}  // namespace Morva::VNIC::service
