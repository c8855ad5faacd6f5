// Uploaded fwpkg packages without a sidecar: the embedded JSON and the named descriptor.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.hpp"
#include "internal/componentpackages/metadata/builders.hpp"
#include "internal/componentpackages/metadata/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pendrall::componentpackages;
  const Component component = pendrall::fuzzing::packageOf("fwpkg", data, size);
  (void)metadata::Build(component);
  (void)ExtractComponentMetadata(component);
  (void)metadataFromSidecarJSON(component.Primary.Path);
  return 0;
}
