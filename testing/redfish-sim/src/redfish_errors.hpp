// Redfish error and message bodies, built from one message table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace redfish_sim {

// {"error": {"code", "message", "@Message.ExtendedInfo": [{MessageId, Message, Severity,
// Resolution}]}}
std::string errorBody(std::string_view message_id, const std::vector<std::string>& args = {});
// {"@Message.ExtendedInfo": [...]} for successful answers that carry no resource.
std::string messageBody(std::string_view message_id, const std::vector<std::string>& args = {});

// Ids are a registry name, a version and a message key joined by dots. As inline constexpr views
// they have one definition across includers; code that stores one in a std::string field converts
// it first, as Simulator::unavailableFor does.
inline constexpr std::string_view kSuccess = "Base.1.18.Success";
inline constexpr std::string_view kCreated = "Base.1.18.Created";
inline constexpr std::string_view kNoValidSession = "Base.1.18.NoValidSession";
inline constexpr std::string_view kUnauthorized = "Base.1.18.ResourceAtUriUnauthorized";
// The simulator passes the request path as this message's argument when a file that should be
// streamed has gone.
inline constexpr std::string_view kMissingAtUri = "Base.1.18.ResourceMissingAtURI";
// This also answers a multipart upload that breaks off, with the cause as argument.
inline constexpr std::string_view kMalformedJson = "Base.1.18.MalformedJSON";
inline constexpr std::string_view kPropertyMissing = "Base.1.18.PropertyMissing";
inline constexpr std::string_view kPropertyValueNotInList = "Base.1.18.PropertyValueNotInList";
inline constexpr std::string_view kAlreadyExists = "Base.1.18.ResourceAlreadyExists";
inline constexpr std::string_view kCreateLimitReached = "Base.1.18.CreateLimitReachedForResource";
inline constexpr std::string_view kResourceInUse = "Base.1.18.ResourceInUse";
inline constexpr std::string_view kActionNotSupported = "Base.1.18.ActionNotSupported";
inline constexpr std::string_view kOperationNotAllowed = "Base.1.18.OperationNotAllowed";
// Goes out with status 413 once a body would pass max_json_body, and the connection is then
// closed.
inline constexpr std::string_view kPayloadTooLarge = "Base.1.18.PayloadTooLarge";
inline constexpr std::string_view kSessionLimit = "Base.1.18.SessionLimitExceeded";
inline constexpr std::string_view kUnavailable = "Base.1.18.ServiceTemporarilyUnavailable";
inline constexpr std::string_view kInternalError = "Base.1.18.InternalError";
inline constexpr std::string_view kPropertyUnknown = "Base.1.18.PropertyUnknown";
inline constexpr std::string_view kInsufficientPrivilege = "Base.1.18.InsufficientPrivilege";
// The ids from here on belong to other registries. kUpdateSuccess and kSuccess both end in
// Success, so compare whole ids, not the last part.
inline constexpr std::string_view kAppAccountRecreated = "QvxAppAccount.1.0.AppAccountRecreated";
inline constexpr std::string_view kTpmOverrideRequired = "QvxUpdate.1.0.TPMOverrideRequired";
inline constexpr std::string_view kUpdateSuccess = "QvxUpdate.1.0.Success";
inline constexpr std::string_view kUpdateInProgress = "QvxUpdate.1.0.UpdateInProgress";

}  // namespace redfish_sim
