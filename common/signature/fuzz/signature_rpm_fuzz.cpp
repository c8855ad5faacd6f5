// RPM signature and main headers on arbitrary bytes, checked by both flavours against a keyring
// holding the version 6 composite test key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "signature/component.hpp"
#include "support/tools.hpp"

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
    std::string pattern = (fs::temp_directory_path() / "signature-rpm-fuzz-XXXXXX").string();
    fs::path path = ::mkdtemp(pattern.data());
    std::ifstream in(std::string(SIGNATURE_TEST_DATA) + "/composite_v6.asc", std::ios::binary);
    signature::testing::Bytes key{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    signature::testing::writeTar(path / "gpg_public_keys.tar", {{"composite.pub", key}});
    return path;
  }()};
  return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fs::path file = folder() / "input.rpm";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (auto flavor : {signature::Flavor::kBundleManager, signature::Flavor::kFirmwareManager}) {
    signature::Settings settings;
    settings.flavor = flavor;
    settings.keyFolder = folder();
    (void)signature::ComponentVerifier(settings).VerifyRPM(file);
  }
  return 0;
}
