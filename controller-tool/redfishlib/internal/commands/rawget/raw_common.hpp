// What the raw request commands share: the "[NNN]" status texts, the return code of a failing
// status, value texts of bodies and details records, and the answer's headers as a record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "redfishlib/internal/logging/logger.hpp"
#include "redfishlib/internal/model/command_context.hpp"
#include "redfishlib/internal/restclient/rest_client.hpp"

namespace morvarest::commands::raw {

// The text after "[NNN] " for a status; "Unknown status." for statuses not listed.
std::string_view StatusText(int status);
// The return code a command reports when it fails on `status` (0 below 400).
int CodeForStatus(int status);
inline bool IsSuccessStatus(int status) { return status >= 200 && status <= 299; }

// The value text of a body ("map[k:v ...]"), as the core prints reasons.
std::string ValueText(const rapidjson::Value& value);
// A string map as a record's value text ("map[description:...]").
std::string ValueText(const std::map<std::string, std::string>& record);

// The answer's headers (name -> first value) as a JSON record.
json::Value HeadersRecord(const std::map<std::string, std::string>& headers);
// A string map as a JSON record.
json::Value StringRecord(const std::map<std::string, std::string>& record);
// {"message": text}.
json::Value MessageData(std::string_view text);

// A failed result without a code; the reason is left out when it is null.
model::CommandOutcome FailedWithoutCode(json::Value reason, std::optional<common::Error> error);

// How the transport words a time-out and a connection that never came about.
bool IsTimeoutError(const std::string& text);
bool IsConnectionError(const std::string& text);

// A request that never got a usable answer: code 33 when the controller could not be reached or
// timed out, else 255, with the transport's reason.
model::CommandOutcome TransportFailure(const restclient::ResponseData& response,
                                       const common::Error& error, const std::string& hostURL,
                                       const logging::StructuredLogger& logger);

// The host URL normalised in place when it is not empty.
void NormalizeContextHost(const model::CommandContext& context);

}  // namespace morvarest::commands::raw
