/*
 * Sorts the tool's output into message kinds by case-sensitive substring search. The result
 * overload runs the text overload over the message, the text and the payload, and merges the three
 * answers.
 */
#include "app/server/morvaadapter/models/controller_messages.hpp"

namespace fm::morvaadapter::models {

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

ControllerMessageKind classifyControllerMessage(std::string_view output) {
  if (contains(output, "CreateLimitReachedForResource"))
    return ControllerMessageKind::kCreateLimitReached;
  // The URI itself stands between the two halves, so they are looked for separately.
  if (contains(output, "The resource at the URI") && contains(output, "was not found"))
    return ControllerMessageKind::kResourceMissing;
  return ControllerMessageKind::kOther;
}

ControllerMessageKind classifyControllerMessage(const OperationResult& result) {
  ControllerMessageKind found = ControllerMessageKind::kOther;
  for (std::string_view part : {std::string_view(result.Message), std::string_view(result.Text),
                                std::string_view(result.Payload.text)}) {
    const ControllerMessageKind kind = classifyControllerMessage(part);
    // A full collection outranks a missing resource wherever either is named.
    if (kind == ControllerMessageKind::kCreateLimitReached) return kind;
    // The first kind other than kOther is kept, but the loop goes on because a later field may
    // still name a full collection.
    if (found == ControllerMessageKind::kOther) found = kind;
  }
  return found;
}

}  // namespace fm::morvaadapter::models
