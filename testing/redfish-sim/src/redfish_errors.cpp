#include "redfish_errors.hpp"

#include <rapidjson/document.h>

#include <array>

#include "json_support.hpp"

namespace redfish_sim {
namespace {

struct MessageEntry {
  std::string_view id_suffix;  // after the registry prefix
  std::string_view message;    // %1, %2 replaced by the arguments
  std::string_view severity;
  std::string_view resolution;
};

constexpr std::array kMessages = {
    MessageEntry{"Success", "The request completed successfully.", "OK", "None."},
    MessageEntry{"Created", "The resource was created successfully.", "OK", "None."},
    MessageEntry{"NoValidSession", "There is no valid session established with the implementation.",
                 "Critical", "Establish a session before attempting any operations."},
    MessageEntry{
        "ResourceAtUriUnauthorized",
        "While accessing the resource at '%1', the service received an authorization error "
        "'%2'.",
        "Critical", "Ensure that the appropriate access is provided for the service."},
    MessageEntry{"ResourceMissingAtURI", "The resource at the URI '%1' was not found.", "Critical",
                 "Place a valid resource at the URI or correct the URI and resubmit the request."},
    MessageEntry{"MalformedJSON", "The request body submitted was malformed JSON: %1", "Critical",
                 "Ensure that the request body is valid JSON and resubmit the request."},
    MessageEntry{"PropertyMissing",
                 "The property '%1' is a required property and must be included in the request.",
                 "Warning",
                 "Ensure that the property is in the request body and has a valid value."},
    MessageEntry{"PropertyValueNotInList",
                 "The value '%1' for the property %2 is not in the list of acceptable values.",
                 "Warning", "Choose a value from the enumeration list and resubmit the request."},
    MessageEntry{"ResourceAlreadyExists",
                 "The requested resource of type '%1' with the property '%2' with the value '%3' "
                 "already exists.",
                 "Critical",
                 "Do not repeat the create operation as the resource has already been created."},
    MessageEntry{
        "CreateLimitReachedForResource",
        "The create operation failed because the resource has reached the limit of possible "
        "resources.",
        "Critical",
        "Either delete resources and resubmit the request if the operation failed or do not "
        "resubmit the request."},
    MessageEntry{"ResourceInUse",
                 "The change to the requested resource failed because the resource is in use or in "
                 "transition.",
                 "Warning", "Remove the condition and resubmit the request."},
    MessageEntry{"ActionNotSupported", "The action '%1' is not supported by the resource.",
                 "Critical", "The action supplied cannot be resubmitted to the implementation."},
    MessageEntry{"OperationNotAllowed", "The HTTP method is not allowed on this resource.",
                 "Critical", "Do not repeat the operation."},
    MessageEntry{"PayloadTooLarge",
                 "The supplied payload exceeds the maximum size supported by the service.",
                 "Critical", "Resubmit the request with a smaller payload."},
    MessageEntry{"SessionLimitExceeded",
                 "The session establishment failed due to the number of simultaneous sessions "
                 "exceeding the limit of the implementation.",
                 "Critical",
                 "Reduce the number of other sessions before trying to establish the session or "
                 "increase the limit of simultaneous sessions (if supported)."},
    MessageEntry{"ServiceTemporarilyUnavailable",
                 "The service is temporarily unavailable.  Retry in '%1' seconds.", "Critical",
                 "Wait for the indicated retry duration and retry the operation."},
    MessageEntry{
        "InternalError",
        "The request failed due to an internal service error.  The service is still operational.",
        "Critical", "Resubmit the request.  If the problem persists, reset the service."},
    MessageEntry{
        "PropertyUnknown",
        "The property %1 is not in the list of valid properties for the resource.", "Warning",
        "Remove the unknown property from the request body and resubmit the request if the operation "
        "failed."},
    MessageEntry{
        "InsufficientPrivilege",
        "There are insufficient privileges for the account or credentials associated with the current "
        "session to perform the requested operation.",
        "Critical",
        "Either abandon the operation or change the associated access rights and resubmit the "
        "request if the operation failed."},
    MessageEntry{"AppAccountRecreated", "The application account was recreated with a new token.",
                 "OK", "Store the new application token."},
    MessageEntry{"TPMOverrideRequired",
                 "The update was refused because the TPM is enabled and no TPM override was given.",
                 "Critical", "Resubmit the request with TPMOverride set to true."},
    MessageEntry{"UpdateInProgress", "An update is already in progress.", "Warning",
                 "Wait for the update service to become idle and resubmit the request."},
    MessageEntry{"VerificationFailed", "The component failed verification.", "Critical",
                 "Check the component and its signature and retry."},
};

std::string fill(std::string_view pattern, const std::vector<std::string>& args) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' &&
        pattern[i + 1] <= '9') {
      std::size_t index = static_cast<std::size_t>(pattern[i + 1] - '1');
      out += index < args.size() ? args[index] : std::string();
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

void addExtendedInfo(Json& target, std::string_view message_id,
                     const std::vector<std::string>& args, std::string& message_out,
                     JsonAllocator& alloc) {
  std::string_view suffix = message_id.substr(
      message_id.rfind('.') == std::string_view::npos ? 0 : message_id.rfind('.') + 1);
  const MessageEntry* entry = nullptr;
  for (const auto& candidate : kMessages) {
    if (candidate.id_suffix == suffix) entry = &candidate;
  }
  Json info(rapidjson::kObjectType);
  setString(info, "@odata.type", "#Message.v1_1_1.Message", alloc);
  setString(info, "MessageId", message_id, alloc);
  message_out = entry != nullptr ? fill(entry->message, args) : std::string(message_id);
  setString(info, "Message", message_out, alloc);
  Json arguments(rapidjson::kArrayType);
  for (const auto& arg : args) arguments.PushBack(Json(arg.c_str(), alloc), alloc);
  setMember(info, "MessageArgs", std::move(arguments), alloc);
  setString(info, "Severity", entry != nullptr ? entry->severity : "Critical", alloc);
  setString(info, "Resolution", entry != nullptr ? entry->resolution : "None.", alloc);
  Json list(rapidjson::kArrayType);
  list.PushBack(info, alloc);
  setMember(target, "@Message.ExtendedInfo", std::move(list), alloc);
}

}  // namespace

std::string errorBody(std::string_view message_id, const std::vector<std::string>& args) {
  JsonDocument document(rapidjson::kObjectType);
  auto& alloc = document.GetAllocator();
  Json error(rapidjson::kObjectType);
  std::string message;
  setString(error, "code", message_id, alloc);
  addExtendedInfo(error, message_id, args, message, alloc);
  setString(error, "message", message, alloc);
  setMember(document, "error", std::move(error), alloc);
  return toJson(document);
}

std::string messageBody(std::string_view message_id, const std::vector<std::string>& args) {
  JsonDocument document(rapidjson::kObjectType);
  std::string message;
  addExtendedInfo(document, message_id, args, message, document.GetAllocator());
  return toJson(document);
}

}  // namespace redfish_sim
