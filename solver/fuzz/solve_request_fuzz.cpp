// Decoding arbitrary request bodies of the solve and analyse routes.
#include <cstddef>
#include <cstdint>

#include "lib/payload/payload_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)solver::payload::DecodeCalculateISPayload(body);
  (void)solver::payload::DecodeAnalyzeInstallSetPayload(body);
  return 0;
}
