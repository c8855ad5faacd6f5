// Masking the parameters of arbitrary URLs before they are logged: no query value may survive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "redfishlib/internal/security/url_mask.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)morvarest::security::MaskURLParameters(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
