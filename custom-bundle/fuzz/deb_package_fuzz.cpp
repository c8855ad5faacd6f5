// Uploaded Debian packages: the ar members, the data tar through every decoder and the component
// XML.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.hpp"
#include "internal/componentpackages/metadata/builders.hpp"
#include "internal/componentpackages/metadata/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pendrall::componentpackages;
  const Component component = pendrall::fuzzing::packageOf("deb", data, size);
  (void)metadata::Build(component);
  (void)ExtractComponentMetadata(component);
  const ReaderLimits small{uint64_t{1} << 20, uint64_t{4} << 20};
  (void)DebComponentXMLAndFiles(component.Primary.Path, small);
  return 0;
}
