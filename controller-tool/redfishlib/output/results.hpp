// Result records of a run and the return code derived from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "redfishlib/internal/jsonvalue/json_value.hpp"

namespace morvarest::output {

// Return codes that commands and the core report.
inline constexpr int RCSuccess = 0;
inline constexpr int RCInvalidCommandLineError = 3;
inline constexpr int RCUserNotAdmin = 5;
inline constexpr int RCNoContentsFoundForOperation = 6;
inline constexpr int RCInvalidFileInputError = 7;
inline constexpr int RCUiCliUsageException = 12;
inline constexpr int RCCommandNotFound = 13;
inline constexpr int RCRisValidationError = 28;
inline constexpr int RCMissingIDToken = 29;
inline constexpr int RCRisSessionExpired = 30;
inline constexpr int RCInvalidCredentials = 32;
inline constexpr int RCServerDownOrUnreachable = 33;
inline constexpr int RCDrellDriverMissing = 34;
inline constexpr int RCFirmwareUpdateError = 41;
inline constexpr int RCNoCurrentSession = 44;
inline constexpr int RCUserNamePasswordRequired = 46;
inline constexpr int RCIncompatibleMORVAVersion = 54;
inline constexpr int RCMorvaResponseError = 63;
inline constexpr int RCUpdateServiceBusy = 102;
inline constexpr int RCFailedToUploadComponent = 103;
inline constexpr int RCTaskQueueError = 104;
inline constexpr int RCInstallSetError = 106;
inline constexpr int RCInvalidTargetError = 107;
inline constexpr int RCMorvaUnsupportedFlash = 108;
inline constexpr int RCGeneralAccountGenerateSave = 141;
inline constexpr int RCVnicDoesNotExist = 142;
inline constexpr int RCAccountDoesNotExist = 143;
inline constexpr int RCAccountExistsCheckError = 145;
inline constexpr int RCVnicLoginError = 146;
inline constexpr int RCAccountSaveErrorTPM = 147;
inline constexpr int RCAccountSaveErrorMORVA = 148;
inline constexpr int RCGenBeforeLoginError = 149;
inline constexpr int RCInactiveAppAccountToken = 151;
inline constexpr int RCReactivateAppAccountError = 152;
inline constexpr int RCGeneralError = 255;

inline constexpr const char* kStatusSuccess = "success";
inline constexpr const char* kStatusFailed = "failed";

// One command's outcome. Error and ErrorReason are JSON values: null when absent, as a rule an
// integer code and a text.
struct CommandResult {
  json::Value Data;
  json::Value Error;
  json::Value ErrorReason;
  std::int64_t CommandSeqID = 0;
  std::string Status;
  std::string Message;  // printed before the data; not part of the JSON form

  static CommandResult Success(json::Value data = {}, std::string message = {});
  static CommandResult Failed(std::int64_t seq, int code, std::string reason);
  static CommandResult Failed(std::int64_t seq, int code);  // no reason

  // The code when Error is an integer, else 0.
  std::int64_t ErrorCode() const;
  bool Empty() const {
    return Data.IsNull() && Error.IsNull() && ErrorReason.IsNull() && Status.empty() &&
           CommandSeqID == 0 && Message.empty();
  }
};

struct Host {
  std::string URL;
};

struct ServerResult {
  std::vector<CommandResult> CommandResults;
  Host host;
};

struct Summary {
  std::int64_t FailedCommands = 0;
  std::int64_t SuccessfulCommands = 0;
  std::int64_t TotalCommands = 0;
  std::int64_t TotalHosts = 0;
};

struct ExecutionResponse {
  std::vector<ServerResult> ServerResults;
  Summary summary;
};

// The JSON form of a response, as logged.
json::Value ToJSON(const ExecutionResponse& response);
json::Value ToJSON(const CommandResult& result);

struct ReturnCode {
  std::int64_t IntVal = 0;
  std::string StringVal;
};

// The first non-zero code over the servers and commands in response order.
ReturnCode ComputeReturnCode(const ExecutionResponse& response);

}  // namespace morvarest::output
