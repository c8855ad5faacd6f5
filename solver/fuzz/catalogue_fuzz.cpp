// Decoding arbitrary package-details catalogues.
#include <cstddef>
#include <cstdint>

#include "lib/payload/payload_json.hpp"

// Hands the raw bytes to DecodePackagesInfo and ignores the result, since rejected input is a
// normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)solver::payload::DecodePackagesInfo(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
