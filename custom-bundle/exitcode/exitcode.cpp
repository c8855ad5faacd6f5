#include "exitcode/exitcode.hpp"

#include <cstdlib>
#include <string>

namespace pendrall::exitcode {

std::string Error::text() const {
  std::string out = "[" + std::to_string(code) + "] " + message;
  if (err) out += ": " + err->text();
  return out;
}

common::Error New(Code code, std::string message, std::optional<common::Error> cause) {
  Error payload{code, std::move(message), std::move(cause)};
  std::string head = "[" + std::to_string(code) + "] " + payload.message;
  if (payload.err) {
    common::Error inner = *payload.err;
    return common::Error(std::move(head), payload).withCause(std::move(inner));
  }
  return common::Error(std::move(head), std::move(payload));
}

Code codeOf(const common::Error& error) {
  const Error* found = error.as<Error>();
  return found != nullptr ? found->code : 1;
}

void ExitProcess(Code code) { std::exit(code); }

}  // namespace pendrall::exitcode
