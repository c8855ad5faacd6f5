#include "common/allocator.hpp"

#include <cstddef>

// Present only in builds linked with tcmalloc.
extern "C" int MallocExtension_SetNumericProperty(const char* name, size_t value)
    __attribute__((weak));

namespace common {

bool holdLittleFreedMemory() {
  if (MallocExtension_SetNumericProperty == nullptr) return false;
  MallocExtension_SetNumericProperty("tcmalloc.max_total_thread_cache_bytes", size_t{4} << 20);
  MallocExtension_SetNumericProperty("tcmalloc.aggressive_memory_decommit", 1);
  return true;
}

}  // namespace common
