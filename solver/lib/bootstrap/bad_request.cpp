/*
 * Marks an error as the caller's fault and finds that mark again later.
 */
#include "lib/bootstrap/bad_request.hpp"

#include <string>

namespace solver::bootstrap {

common::Error MakeBadRequest(common::Error cause) {
  // Copied first, because the next line moves `cause` away.
  std::string text = cause.text();
  return common::Error(std::move(text), ErrBadRequest{std::move(cause)});
}

const ErrBadRequest* AsBadRequest(const common::Error& error) { return error.as<ErrBadRequest>(); }

}  // namespace solver::bootstrap
