// Uploaded ZIP components: the archive walk, the descriptor translation, nested listings and the
// VMware vib lists.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.hpp"
#include "internal/componentpackages/metadata/builders.hpp"
#include "internal/componentpackages/metadata/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pendrall::componentpackages;
  const Component component = pendrall::fuzzing::packageOf("zip", data, size);
  (void)metadata::Build(component);
  (void)ExtractComponentMetadata(component);
  (void)metadata::zipNamelist(component.Primary.Path);
  (void)metadata::ParseVMwareVibs(component.Primary.Path);
  return 0;
}
