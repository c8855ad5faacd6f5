// Uploaded Executable (PE) components: the archive behind the stub, the descriptor and the payload
// JSON.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_files.hpp"
#include "internal/componentpackages/metadata/builders.hpp"
#include "internal/componentpackages/metadata/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace pendrall::componentpackages;
  const Component component = pendrall::fuzzing::packageOf("exe", data, size);
  (void)metadata::Build(component);
  (void)ExtractComponentMetadata(component);
  (void)metadata::zipNamelist(component.Primary.Path);
  return 0;
}
