// The compsig and fwpkg signature containers on arbitrary bytes: the input is read as a compsig
// file for a small component and as a whole fwpkg file, by both flavours, with the test keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "signature/component.hpp"

namespace {

namespace fs = std::filesystem;

// Removed when the run ends, so replays leave nothing behind.
struct Folder {
  fs::path path;
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& folder() {
  static const Folder made{[] {
    std::string pattern = (fs::temp_directory_path() / "signature-compsig-fuzz-XXXXXX").string();
    fs::path path = ::mkdtemp(pattern.data());
    std::ofstream(path / "part.zip", std::ios::binary) << "component content";
    return path;
  }()};
  return made.path;
}

void write(const fs::path& file, const uint8_t* data, size_t size) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write(signature::compsigFilePath(folder(), "part", 0, 1), data, size);
  write(folder() / "input.fwpkg", data, size);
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
