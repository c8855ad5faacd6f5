// Heap wrappers of the native part. None of them ever returns null: exhaustion raises OutOfMemory,
// which ends the current operation instead of handing a null block to the caller.
#pragma once

#include <cstddef>
#include <new>

namespace qxsrv {

// Raised when the heap cannot satisfy a request. Derives from std::bad_alloc so code that already
// handles allocation failure keeps working.
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(size_t requested = 0) : requested_(requested) {}
  const char* what() const noexcept override { return "native heap exhausted"; }
  size_t requested() const { return requested_; }

 private:
  size_t requested_;
};

}  // namespace qxsrv

void* umalloc(size_t size);
// count * size zero bytes; a product that overflows is an allocation failure.
void* ucalloc(size_t count, size_t size);
// Null `block` allocates; contents are kept up to the smaller size.
void* urealloc(void* block, size_t size);
// Releases without overwriting; null is ignored.
void ufree(void* block);
