// Ostrel Server: "version" prints the build's identity; otherwise the service runs.
#include <fmt/format.h>

#include <cstddef>
#include <cstring>

#include "app/server/startup.hpp"
#include "app/server/version.hpp"

#ifndef OSTREL_BUILD_DATE
#define OSTREL_BUILD_DATE "unknown"
#endif
#ifndef OSTREL_GIT_COMMIT
#define OSTREL_GIT_COMMIT "unknown"
#endif

// The allocator's settings, in builds linked with tcmalloc (not under the sanitizers).
extern "C" int MallocExtension_SetNumericProperty(const char* name, size_t value)
    __attribute__((weak));

namespace {

// A fleet's jobs and many callers paging the server list at once free memory on many threads.
// tcmalloc keeps up to 32 MiB of it in per-thread caches and every freed span mapped for good,
// which made up most of the hub's peak; with a small thread-cache total and freed spans returned at
// once the hub holds little more than what it uses.
void holdLittleFreedMemory() {
  if (MallocExtension_SetNumericProperty == nullptr) return;
  MallocExtension_SetNumericProperty("tcmalloc.max_total_thread_cache_bytes", size_t{4} << 20);
  MallocExtension_SetNumericProperty("tcmalloc.aggressive_memory_decommit", 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "version") == 0) {
    fmt::print("{} Version: {}\n", fm::kProductWord, fm::kVersion);
    fmt::print("Build Date: {}\n", OSTREL_BUILD_DATE);
    fmt::print("Git Commit: {}\n", OSTREL_GIT_COMMIT);
    return 0;
  }
  holdLittleFreedMemory();
  return fm::server::Run();
}
