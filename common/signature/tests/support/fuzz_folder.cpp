/*
 * Gives a fuzz target one scratch folder per process and rewrites an input file on each call,
 * truncating what the last input left.
 */
#include "support/fuzz_folder.hpp"

#include <fstream>

#include "common/temp_folder.hpp"

namespace signature::testing {

const std::filesystem::path& fuzzFolder(std::string_view prefix,
                                        void (*prepare)(const std::filesystem::path&)) {
  // Function-local statics are initialised once, so later calls return this folder and ignore
  // their arguments.
  static const common::testing::TempFolder made(prefix);
  static const bool prepared = [&] {
    if (prepare != nullptr) prepare(made.path());
    return true;
  }();
  (void)prepared;
  return made.path();
}

void writeFuzzInput(const std::filesystem::path& file, const uint8_t* data, size_t size) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace signature::testing
