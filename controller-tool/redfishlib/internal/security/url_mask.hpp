// Masks secrets before URLs and logged payloads reach a log.
#pragma once

#include <string>
#include <string_view>

namespace morvarest::security {

// The text that replaces every secret value.
inline constexpr std::string_view kMask = "******";

// Returns the URL with the values of sensitive query parameters replaced by kMask. URLs without a
// sensitive parameter, and anything that does not parse, come back byte for byte.
std::string MaskURLParameters(std::string_view url);

// True when a query parameter of this (decoded) name carries a secret.
bool IsSensitiveQueryName(std::string_view name);

// True when a JSON member or header of this name carries a secret (passwords, tokens, session
// keys, X-Auth-Token, Authorization, Cookie and the like), in any letter case.
bool IsSecretKey(std::string_view name);

}  // namespace morvarest::security
