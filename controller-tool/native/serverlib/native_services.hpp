// What the native part takes from the process it runs in. Its entry points are C exports called by
// name, with no context argument, so the process holds one record; an empty field means the
// process's real facility.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace qxsrv {

struct NativeServices {
  // Where the debugger copy of each debug-log line goes; empty: syslog at debug level.
  std::function<void(std::string_view)> DebuggerSink;
  // Allocates the texts GetSessionID hands out; null: malloc.
  void* (*SessionTextAllocator)(size_t) = nullptr;
};

// Puts `services` in place for every later call and gives back the record it replaces.
NativeServices UseNativeServices(NativeServices services);

// One line to the record's debugger sink.
void SendToDebugger(std::string_view utf8);
// The record's session text allocator.
void* (*SessionTextAllocator())(size_t);

}  // namespace qxsrv
