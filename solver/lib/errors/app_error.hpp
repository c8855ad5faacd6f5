// An error that carries its own HTTP status and error body; a handler finds it anywhere in a chain
// of wrapped errors and answers with both.
#pragma once

#include <string>

#include "common/error.hpp"
#include "lib/errors/error_bodies.hpp"

namespace solver::errors {

struct ZoltraAppError {
  int StatusCode = 500;
  cbl::models::QvxInternalErrorResponse Response;
  std::string Msg;
};

// An error reading `message` with the status and body as its payload.
inline common::Error NewZoltraAppError(int statusCode, cbl::models::QvxInternalErrorResponse body,
                                       std::string message) {
  std::string text = message;
  return common::Error(std::move(text),
                       ZoltraAppError{statusCode, std::move(body), std::move(message)});
}

}  // namespace solver::errors
