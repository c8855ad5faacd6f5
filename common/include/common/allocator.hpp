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

// The hub's settings for the process, and a thread that every `interval` hands freed pages back
// once at least `threshold` bytes of them lie unused: after a burst of work the resident size
// falls back within a period, while frees during the burst cost nothing extra. True when the
// allocator took the settings.
bool holdLittleFreedMemory(std::chrono::milliseconds interval = std::chrono::seconds(1),
                           size_t threshold = size_t{4} << 20);

}  // namespace common
