// RPM signature and main headers on arbitrary bytes, checked by both flavours against a keyring
// holding the version 6 composite test key.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "signature/component.hpp"
#include "support/fuzz_folder.hpp"
#include "support/tools.hpp"

namespace {

// Serves as a complete key folder: the callback packs the test key into gpg_public_keys.tar, the
// name that Settings::keyFolder documents for OpenPGP keys.
const std::filesystem::path& folder() {
  return signature::testing::fuzzFolder(
      "signature-rpm-fuzz", [](const std::filesystem::path& path) {
        std::ifstream in(std::string(SIGNATURE_TEST_DATA) + "/composite_v6.asc", std::ios::binary);
        signature::testing::Bytes key{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        signature::testing::writeTar(path / "gpg_public_keys.tar", {{"composite.pub", key}});
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::filesystem::path file = folder() / "input.rpm";
  // VerifyRPM takes a path, so the input has to go through a file.
  signature::testing::writeFuzzInput(file, data, size);
  // The flavours follow different RPM rules, such as tag 278 for the bundle manager only. Either
  // outcome is accepted, so only a crash or a sanitizer report fails the run.
  for (auto flavor : {signature::Flavor::kBundleManager, signature::Flavor::kFirmwareManager}) {
    signature::Settings settings;
    settings.flavor = flavor;
    settings.keyFolder = folder();
    (void)signature::ComponentVerifier(settings).VerifyRPM(file);
  }
  return 0;
}
