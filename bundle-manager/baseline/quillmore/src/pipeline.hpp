// One run of tresk-metagen, from the command line to the written metadata.json.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "json_value.hpp"

namespace quillmore {

// Returns the exit status: 0 written (or usage on request), 1 reported failure, 2 bad command line.
int runGenerator(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

common::Result<JsonValue> readMetadata(const std::string& path);

}  // namespace quillmore
