// What a request hands on to the work it starts: its correlation id and, for calls made while
// the request is still open, a way to learn that it was abandoned.
#pragma once

#include <functional>
#include <string>

namespace baseline {

struct Context {
  std::string requestId;
  // Empty: never cancelled. Background jobs keep the request id but drop this.
  std::function<bool()> cancelled;

  Context detached() const { return Context{requestId, nullptr}; }
};

}  // namespace baseline
