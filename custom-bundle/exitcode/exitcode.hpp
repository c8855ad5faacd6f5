// Errors that carry the status the process ends with. The builder returns them too, so the command
// line only has to find the first one in an error's chain of causes.
#pragma once

#include <optional>
#include <string>

#include "common/error.hpp"

namespace pendrall::exitcode {

using Code = int;

// The payload of an exit-code error; its text is "[code] message: cause" or "[code] message".
struct Error {
  Code code = 1;
  std::string message;
  std::optional<common::Error> err;

  std::string text() const;
};

// An error whose chain holds the exit code; the cause stays reachable behind it.
common::Error New(Code code, std::string message, std::optional<common::Error> cause = {});

// The code of the first exit-code error in the chain, else 1.
Code codeOf(const common::Error& error);

// Ends the process with `code`.
[[noreturn]] void ExitProcess(Code code);

}  // namespace pendrall::exitcode
