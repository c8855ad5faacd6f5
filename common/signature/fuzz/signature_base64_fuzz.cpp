// Base64 signature text on arbitrary bytes: whatever decodes must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/crypto.hpp"
#include "signature/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto padding : {signature::Padding::kRequired, signature::Padding::kNone}) {
    auto decoded = signature::decodeBase64(text, padding);
    if (!decoded.ok()) continue;
    auto again =
        signature::decodeBase64(common::base64Encode(*decoded), signature::Padding::kRequired);
    if (!again.ok() || *again != *decoded) __builtin_trap();
  }
  return 0;
}
