// Parsing arbitrary XML with the solver's element reader.
#include <cstddef>
#include <cstdint>

#include "lib/core/pkgdetails/xml_element.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto root = solver::pkgdetails::ParseXmlElement(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (root.ok()) {
    (void)root->Attr("id");
    (void)root->ChildText("product");
  }
  return 0;
}
