// What every operation of the application-token service shares: the "Start" line, exceptions
// turned into -35 with their log line, and debug-log lines in the service's format.
#pragma once

#include <cstdarg>
#include <exception>
#include <mutex>

#include "apptoken/constants.hpp"
#include "apptoken/tpm_logger.hpp"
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

// The application id as the logs show it: its last four characters.
inline ustl::string shortId(const ustl::string& appId) {
  if (appId.length() <= 4) return appId;
  ustl::string tail;
  tail.assign(appId.c_str() + appId.length() - 4, 4);
  return tail;
}

}  // namespace Morva::VNIC::service
