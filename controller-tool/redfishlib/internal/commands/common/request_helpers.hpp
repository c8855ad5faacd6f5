// Request helpers shared by the commands: GET and POST with the return codes commands report
// (30 when the controller says the session is no longer valid, 255 for any other failure), the
// Redfish error-body readers, the controller firmware version and the target check.
#pragma once

#include <chrono>
#include <compare>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "common/error.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::helpers {

// Null-safe reads of controller replies: a missing member or another kind reads as absent.
namespace json_access {

inline const rapidjson::Value* member(const rapidjson::Value* object, const char* key) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  auto found = object->FindMember(key);
  return found == object->MemberEnd() ? nullptr : &found->value;
}

inline std::string textOf(const rapidjson::Value* value) {
  return value != nullptr && value->IsString()
             ? std::string(value->GetString(), value->GetStringLength())
             : std::string();
}

}  // namespace json_access

inline constexpr std::string_view kSessionExpiredMessage =
    "Current session has expired or is invalid, please login again with proper credentials to continue.";
inline constexpr std::string_view kNoValidSessionMessageId = "Base.1.18.NoValidSession";

// How long one request to the controller may take, connection and answer included.
inline constexpr std::chrono::seconds kRequestDeadline{30};

struct RequestOutcome {
  restclient::ResponseData Response;
  int RC = 0;
  common::Status Err;
};

// The requests below run on `waits`, the command's context, so a stop of the tool ends them.

// GET of host URL + path with a 30-second deadline.
RequestOutcome PerformGetRequest(const logging::StructuredLogger& logger, const std::string& path,
                                 const std::shared_ptr<restclient::RequestData>& data,
                                 common::Context waits);
// POST of `payload` (an object) with a 30-second deadline; only the host of `data` is used.
RequestOutcome PerformPostRequest(const logging::StructuredLogger& logger, const std::string& path,
                                  const restclient::RequestData& data,
                                  const rapidjson::Value& payload, common::Context waits);

// True when error.@Message.ExtendedInfo names "Base.1.18.NoValidSession".
bool isNoValidSessionResponse(const rapidjson::Value* body,
                              const logging::StructuredLogger& logger);
// Message, else MessageId, of the first extended-info entry; else the fallback.
std::string ExtractExtendedInfoMessage(const rapidjson::Value* body, std::string_view fallback);

// Every entry of error.@Message.ExtendedInfo (else of the body's own @Message.ExtendedInfo) as the
// first non-empty text of `keys`, joined by "; "; entries with none are skipped.
std::string JoinExtendedInfo(const rapidjson::Value* body, std::initializer_list<const char*> keys);

// A GET of `path` under its own deadline. A failure reads "GET of <what> failed: <error>", followed
// by ": <description>" when the answer describes it.
common::Result<restclient::ResponseData>
GetWithDeadline(std::shared_ptr<restclient::RequestData> data, std::string path,
                std::chrono::nanoseconds timeout, std::string_view what,
                const logging::StructuredLogger& logger, common::Context waits);

// A firmware version as its whole major and minor numbers. The controller's version is also
// handed around as a float major.minor, but floats order 2.10 before 2.9; compare these instead.
struct FirmwareVersion {
  long long Major = 0;
  long long Minor = 0;
  auto operator<=>(const FirmwareVersion&) const = default;
};

struct FirmwareVersionOutcome {
  int RC = 0;
  common::Status Err;
  double Version = 0;     // major.minor as a float (minor 10 reads as .1)
  FirmwareVersion Parts;  // the same, exact
};
// Reads the controller's firmware version from its first manager.
FirmwareVersionOutcome GetMorvaFirmwareVersion(std::shared_ptr<restclient::RequestData> data,
                                               const logging::StructuredLogger& logger,
                                               const common::Context& waits);

// Each comma-separated firmware-inventory id must exist on the controller.
common::Status VerifyTargets(std::shared_ptr<restclient::RequestData> data,
                             std::string_view targets, const logging::StructuredLogger& logger,
                             const common::Context& waits);

// The body's Oem.Qvx object.
common::Result<const rapidjson::Value*> ExtractOemQvx(const rapidjson::Value* body,
                                                      const logging::StructuredLogger& logger);

// The first "major.minor" after a "v" or at the start: "... v1.62" gives 1.62.
common::Result<std::string> parseVersionShort(std::string_view text);

}  // namespace morvarest::helpers
