// PE images and their Authenticode signatures (timestamps included) on arbitrary bytes. No root
// is trusted, so nothing may pass.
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
    std::string pattern = (fs::temp_directory_path() / "signature-pe-fuzz-XXXXXX").string();
    fs::path path = ::mkdtemp(pattern.data());
    fs::create_directory(path / "roots");  // an empty hashed folder: no root is trusted
    return path;
  }()};
  return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fs::path file = folder() / "input.exe";
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  signature::Settings settings;
  settings.trustAnchors = folder() / "roots";
  if (signature::ComponentVerifier(settings).VerifyEXESignatureAndSigner(file).ok())
    __builtin_trap();
  return 0;
}
