// The compsig and fwpkg signature containers on arbitrary bytes: the input is read as a compsig
// file for a small component and as a whole fwpkg file, by both flavours, with the test keys.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "signature/component.hpp"
#include "support/fuzz_folder.hpp"

namespace {

const std::filesystem::path& folder() {
  return signature::testing::fuzzFolder(
      "signature-compsig-fuzz", [](const std::filesystem::path& path) {
        std::ofstream(path / "part.zip", std::ios::binary) << "component content";
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  signature::testing::writeFuzzInput(signature::compsigFilePath(folder(), "part", 0, 1), data,
                                     size);
  signature::testing::writeFuzzInput(folder() / "input.fwpkg", data, size);
  for (auto flavor : {signature::Flavor::kBundleManager, signature::Flavor::kFirmwareManager}) {
    signature::Settings settings;
    settings.flavor = flavor;
    settings.keyFolder = std::string(SIGNATURE_TEST_DATA) + "/keys";
    signature::ComponentVerifier verifier(settings);
    (void)verifier.VerifyCompsig(folder() / "part.zip", folder(), "part");
    (void)verifier.VerifyFWPkg(folder() / "input.fwpkg");
  }
  return 0;
}
