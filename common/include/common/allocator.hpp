#pragma once

namespace common {

// A fleet's jobs and many callers paging a list at once free memory on many threads. tcmalloc
// keeps up to 32 MiB of it in per-thread caches and every freed span mapped for good, which made
// up most of the hub's peak; with a small thread-cache total and freed spans returned at once a
// service holds little more than what it uses. True when the allocator took the settings (builds
// linked with tcmalloc, not under the sanitizers).
bool holdLittleFreedMemory();

}  // namespace common
