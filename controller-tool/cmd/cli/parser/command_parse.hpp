// The command line to JSON command request.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace morvarest::cli {

// Parses the arguments (program name excluded). Returns the request text, or "" when help was
// printed or the line was rejected (the error is then printed on `errors`).
std::string CommandParse(const std::vector<std::string>& args, std::ostream& out,
                         std::ostream& errors);

}  // namespace morvarest::cli
