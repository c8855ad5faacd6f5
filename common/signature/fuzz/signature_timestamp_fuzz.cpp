// RFC 3161 timestamp tokens on arbitrary bytes: refused or accepted, never a crash or a leak.
#include <cstddef>
#include <cstdint>

#include "timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace signature::detail;
  static const std::uint8_t kSignatureValue[256] = {0x5a};
  auto roots = [] { return StorePtr(X509_STORE_new(), X509_STORE_free); };
  STACK_OF(X509)* none = sk_X509_new_null();
  auto result = checkTimestampToken({data, size}, kSignatureValue, none, roots);
  sk_X509_free(none);
  // No trusted root exists, so nothing may pass.
  if (result.state == TimestampState::kValid) __builtin_trap();
  return 0;
}
