// What a controller's refusal means, read from the message ids (and the standard texts of those
// ids) that the tool prints. One place knows the words; callers switch on the kind.
#pragma once

#include <string_view>

#include "app/server/morvaadapter/models/models.hpp"

namespace fm::morvaadapter::models {

enum class ControllerMessageKind {
  kOther,
  // CreateLimitReachedForResource: the collection is full (five install sets, for one).
  kCreateLimitReached,
  // ResourceMissingAtURI: "The resource at the URI ... was not found".
  kResourceMissing,
};

ControllerMessageKind classifyControllerMessage(std::string_view output);
// Reads the message, the text and the payload; a full collection named in any of them wins.
ControllerMessageKind classifyControllerMessage(const OperationResult& result);

}  // namespace fm::morvaadapter::models
