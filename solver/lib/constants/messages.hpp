// The extended-information messages that engines copy into a response.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace solver::constants {

struct ErrorMessageInfo {
  std::string MessageId;
  std::string Description;
  std::string Severity;
  std::string Resolution;
};

// The fixed table keyed by MessageId; complete from start-up and never changed.
const std::map<std::string, ErrorMessageInfo, std::less<>>& ErrorMessageTable();
// The entry for an id (exact text), or null.
const ErrorMessageInfo* FindErrorMessage(std::string_view messageId);

}  // namespace solver::constants
