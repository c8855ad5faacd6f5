// The command line to JSON command request.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/credentials_descriptor.hpp"

namespace morvarest::cli {

// Parses the arguments (program name excluded). Returns the request text, or "" when help was
// printed or the line was rejected (the error is then printed on `errors`). `exact` credentials
// (read from the credentials descriptor) take the place of any typed ones and are marked so that
// nothing trims them.
std::string CommandParse(const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& errors,
                         const std::optional<common::credentials::UserAndPassword>& exact = {});

}  // namespace morvarest::cli
