#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace common {

// The allocator properties a service tunes; each unset when the allocator lacks it (builds not
// linked with tcmalloc, the sanitizers).
struct AllocatorSettings {
  std::optional<size_t> threadCacheBytes;
  std::optional<size_t> decommitOnFree;
};

// The settings as the allocator has them now.
AllocatorSettings currentAllocatorSettings();
// Sets every property the settings hold; true when the allocator took them all.
bool applyAllocatorSettings(const AllocatorSettings& settings);

// A fleet's jobs and many callers paging a list at once free memory on many threads. tcmalloc
// keeps up to 32 MiB of it in per-thread caches, which made up most of the hub's peak: a small
// thread-cache total keeps that down. Freed spans are not returned on every free (that made every
// large parse 1.4-1.7x slower) but by holdLittleFreedMemory's releaser, at quiet moments.
AllocatorSettings hubAllocatorSettings();

// The settings without those the environment chose through tcmalloc's own variables
// (TCMALLOC_MAX_TOTAL_THREAD_CACHE_BYTES, TCMALLOC_AGGRESSIVE_DECOMMIT), which tcmalloc read at
// start: a run set up that way, such as a memory benchmark of the old per-free decommit, keeps
// them.
AllocatorSettings leftToEnvironment(AllocatorSettings settings);

// Applies the hub's settings for its lifetime and puts back the values they replaced, so one
// benchmark or test can run under them without changing the rest of the process.
class ScopedAllocatorSettings {
 public:
  explicit ScopedAllocatorSettings(const AllocatorSettings& settings);
  ~ScopedAllocatorSettings();
  ScopedAllocatorSettings(const ScopedAllocatorSettings&) = delete;
  ScopedAllocatorSettings& operator=(const ScopedAllocatorSettings&) = delete;
  bool applied() const { return applied_; }

 private:
  AllocatorSettings previous_;
  bool applied_;
};

// Memory freed but still mapped by the allocator, as far as it tells; 0 when it cannot.
size_t allocatorFreeBytes();
// Hands the allocator's freed, unused pages back to the system.
void releaseFreedMemory();

// Whether freed pages go back now, with `freed` bytes of them unused where a period before there
// were `freedBefore`: once `threshold` lie unused, or once a period went by with nothing more
// freed (a burst of work is over) while any lie unused.
bool releaseDue(size_t freed, size_t freedBefore, size_t threshold);

// The hub's settings for the process (less those left to the environment), and a thread that looks
// every `interval` and hands freed pages back when releaseDue: during a burst of work it keeps
// less than `threshold` freed, after it the resident size falls back within two periods, and frees
// cost nothing extra. True when the allocator took the settings.
bool holdLittleFreedMemory(std::chrono::milliseconds interval = std::chrono::seconds(1),
                           size_t threshold = size_t{4} << 20);

}  // namespace common
