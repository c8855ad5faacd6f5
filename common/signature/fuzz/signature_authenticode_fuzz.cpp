// PE images and their Authenticode signatures (timestamps included) on arbitrary bytes. No root
// is trusted, so nothing may pass.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "signature/component.hpp"
#include "support/fuzz_folder.hpp"

namespace {

const std::filesystem::path& folder() {
  // An empty hashed folder: no root is trusted.
  return signature::testing::fuzzFolder("signature-pe-fuzz", [](const std::filesystem::path& path) {
    std::filesystem::create_directory(path / "roots");
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::filesystem::path file = folder() / "input.exe";
  signature::testing::writeFuzzInput(file, data, size);
  signature::Settings settings;
  settings.trustAnchors = folder() / "roots";
  if (signature::ComponentVerifier(settings).VerifyEXESignatureAndSigner(file).ok())
    __builtin_trap();
  return 0;
}
