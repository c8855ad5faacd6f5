// Reads the checked-in test data: hex vectors and files from tests/data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/temp_folder.hpp"

namespace signature::testing {

using Bytes = std::vector<std::uint8_t>;

std::filesystem::path dataPath(std::string_view name);
// Throws when the file cannot be opened.
Bytes readFileBytes(const std::filesystem::path& path);
// Replaces existing content and throws on failure.
void writeFileBytes(const std::filesystem::path& path, std::string_view data);
void writeFileBytes(const std::filesystem::path& path, const Bytes& data);
// Accepts lower-case digits only; an upper-case one throws.
Bytes fromHex(std::string_view hex);

// One signed message; the message may be empty.
struct MldsaVector {
  std::string name;
  Bytes message;
  Bytes signature;
};
// One public key shared by the cases, which keep file order.
struct MldsaVectors {
  Bytes publicKey;
  std::vector<MldsaVector> cases;
};
MldsaVectors loadMldsaVectors();

using common::testing::TempFolder;

}  // namespace signature::testing
