// Readers of the controller tool's output: the JSON document inside mixed text, the "[NNN]" status
// lines, the security state of a refused login and the known success lines of rawpost.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/server/morvaadapter/models/models.hpp"

namespace fm::morvaadapter::cli {

// The first complete, valid JSON object in the output (after "Body Response of <path>:" when that
// marker is present); arrays are never returned.
std::optional<std::string_view> ExtractJSON(std::string_view output);
std::string EnsureTrailingSlash(std::string_view path);
models::RetCode ValidateReturnCode(std::string_view operation, std::string_view output,
                                   models::NodeMode mode);
std::optional<models::SecurityState> ExtractSecurityState(std::string_view output);
int parsePostResponse(std::string_view output, int code);
// True when the output matches "A component with the same name (...) has been found".
bool componentAlreadyExists(std::string_view output);

}  // namespace fm::morvaadapter::cli
