// Whether a text names a controller the way a request may: a host name, an IPv4 address or an
// IPv6 address (bracketed when a port follows), with an optional port. Anything else (shell
// characters, spaces, quotes) is refused before a job is started for it.
#pragma once

#include <string_view>

namespace fm::api {

bool isValidControllerAddress(std::string_view address);

}  // namespace fm::api
