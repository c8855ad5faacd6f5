// The prerequisite catalogue: components that must be in place before the bundle's own, used as
// the top-level Prerequisites when the document has none.
#pragma once

#include <string>
#include <vector>

#include "common/error.hpp"
#include "json_value.hpp"
#include "logger.hpp"

namespace quillmore {

// Component entries in document order, one per distinct product::version key. `log` may be null.
common::Result<std::vector<JsonValue>> parsePrerequisiteMetaXML(const std::string& path,
                                                                Logger* log);
// Sets the top-level Prerequisites when it is not already a non-empty list; no-op for no entries.
// Returns true when entries were offered (the caller logs the count either way).
bool applyTopLevelPrerequisites(JsonValue& document, const std::vector<JsonValue>& entries);

}  // namespace quillmore
