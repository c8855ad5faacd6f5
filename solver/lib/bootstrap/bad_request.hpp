// The one mark of a caller's fault, answered 400 by every route.
#pragma once

#include "common/error.hpp"

namespace solver::bootstrap {

// The error made by MakeBadRequest reads as its cause; find the mark anywhere in a chain with
// AsBadRequest, and the cause in `Cause`.
struct ErrBadRequest {
  common::Error Cause;
};
common::Error MakeBadRequest(common::Error cause);
const ErrBadRequest* AsBadRequest(const common::Error& error);

}  // namespace solver::bootstrap
