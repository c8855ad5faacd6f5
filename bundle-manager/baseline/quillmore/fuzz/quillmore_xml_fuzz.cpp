// Parsing arbitrary XML with the generator's strict reader and walking the first element.
#include <cstddef>
#include <cstdint>

#include "xml_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto document =
      quillmore::parseStrictXml(std::string_view(reinterpret_cast<const char*>(data), size), true);
  if (document.ok()) {
    pugi::xml_node first = quillmore::firstElement(**document);
    (void)quillmore::localName(first.name());
    (void)quillmore::ownText(first);
  }
  return 0;
}
