#include "common/allocator.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstddef>
#include <cstdlib>
#include <thread>

#include "common/clock.hpp"

// Present only in builds linked with tcmalloc.
extern "C" int MallocExtension_SetNumericProperty(const char* name, size_t value)
    __attribute__((weak));
extern "C" int MallocExtension_GetNumericProperty(const char* name, size_t* value)
    __attribute__((weak));
extern "C" void MallocExtension_ReleaseFreeMemory() __attribute__((weak));

namespace common {
namespace {

constexpr const char* kThreadCacheBytes = "tcmalloc.max_total_thread_cache_bytes";
constexpr const char* kDecommitOnFree = "tcmalloc.aggressive_memory_decommit";
constexpr const char* kPageHeapFreeBytes = "tcmalloc.pageheap_free_bytes";

std::optional<size_t> property(const char* name) {
  size_t value = 0;
  if (MallocExtension_GetNumericProperty == nullptr ||
      MallocExtension_GetNumericProperty(name, &value) == 0)
    return std::nullopt;
  return value;
}

bool setProperty(const char* name, const std::optional<size_t>& value) {
  if (!value) return true;
  return MallocExtension_SetNumericProperty != nullptr &&
         MallocExtension_SetNumericProperty(name, *value) != 0;
}

}  // namespace

AllocatorSettings currentAllocatorSettings() {
  return AllocatorSettings{property(kThreadCacheBytes), property(kDecommitOnFree)};
}

bool applyAllocatorSettings(const AllocatorSettings& settings) {
  if (MallocExtension_SetNumericProperty == nullptr) return false;
  const bool cache = setProperty(kThreadCacheBytes, settings.threadCacheBytes);
  const bool decommit = setProperty(kDecommitOnFree, settings.decommitOnFree);
  return cache && decommit;
}

AllocatorSettings hubAllocatorSettings() { return AllocatorSettings{size_t{4} << 20, size_t{0}}; }

AllocatorSettings leftToEnvironment(AllocatorSettings settings) {
  if (std::getenv("TCMALLOC_MAX_TOTAL_THREAD_CACHE_BYTES") != nullptr)
    settings.threadCacheBytes.reset();
  if (std::getenv("TCMALLOC_AGGRESSIVE_DECOMMIT") != nullptr) settings.decommitOnFree.reset();
  return settings;
}

ScopedAllocatorSettings::ScopedAllocatorSettings(const AllocatorSettings& settings)
    : previous_(currentAllocatorSettings()), applied_(applyAllocatorSettings(settings)) {}

ScopedAllocatorSettings::~ScopedAllocatorSettings() { applyAllocatorSettings(previous_); }

size_t allocatorFreeBytes() { return property(kPageHeapFreeBytes).value_or(0); }

void releaseFreedMemory() {
  if (MallocExtension_ReleaseFreeMemory != nullptr) MallocExtension_ReleaseFreeMemory();
}

bool releaseDue(size_t freed, size_t freedBefore, size_t threshold) {
  return freed >= threshold || (freed > 0 && freed <= freedBefore);
}

bool holdLittleFreedMemory(std::chrono::milliseconds interval, size_t threshold) {
  if (!applyAllocatorSettings(leftToEnvironment(hubAllocatorSettings()))) return false;
  // Lives as long as the process; it only reads one counter while nothing was freed. Started with
  // every signal blocked: a service that takes its stop signals on a thread of its own (blocking
  // them everywhere else once it runs) must never have one land here.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread([interval, threshold] {
    size_t before = allocatorFreeBytes();
    for (;;) {
      common::systemClock().sleepFor(interval);
      if (releaseDue(allocatorFreeBytes(), before, threshold)) releaseFreedMemory();
      before = allocatorFreeBytes();
    }
  }).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return true;
}

}  // namespace common
