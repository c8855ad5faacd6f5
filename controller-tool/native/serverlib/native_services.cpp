#include "serverlib/native_services.hpp"

#include <syslog.h>

#include <cstdlib>
#include <mutex>
#include <utility>

namespace qxsrv {
namespace {

struct Slot {
  std::mutex lock;  // also keeps a sink's lines from concurrent threads apart
  NativeServices services;
};

Slot& slot() {
  static Slot* instance = new Slot();  // never destroyed: lines may come during exit
  return *instance;
}

}  // namespace

NativeServices UseNativeServices(NativeServices services) {
  std::lock_guard<std::mutex> guard(slot().lock);
  return std::exchange(slot().services, std::move(services));
}

// The console belongs to the tool's own output, and callers capture it, so the debugger copy goes
// to syslog at debug level.
void SendToDebugger(std::string_view utf8) {
  std::lock_guard<std::mutex> guard(slot().lock);
  if (slot().services.DebuggerSink) {
    slot().services.DebuggerSink(utf8);
    return;
  }
  ::syslog(LOG_USER | LOG_DEBUG, "%.*s", static_cast<int>(utf8.size()), utf8.data());
}

void* (*SessionTextAllocator())(size_t) {
  std::lock_guard<std::mutex> guard(slot().lock);
  return slot().services.SessionTextAllocator != nullptr ? slot().services.SessionTextAllocator
                                                         : std::malloc;
}

}  // namespace qxsrv
