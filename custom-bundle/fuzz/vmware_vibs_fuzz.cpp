// The vib and platform lists of a VMware component's metadata XML.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/componentpackages/metadata/builders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto lists = pendrall::componentpackages::metadata::parseVMwareXML(
      std::string_view(reinterpret_cast<const char*>(data), size));
  (void)pendrall::componentpackages::metadata::dedupeMaps(lists.vibs);
  return 0;
}
