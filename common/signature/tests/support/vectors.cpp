/*
 * Locates, reads and writes test files as raw bytes and decodes the hex text of the ML-DSA
 * vectors. loadMldsaVectors builds on dataPath and fromHex, and a bad digit in its file surfaces
 * as an exception.
 */
#include "support/vectors.hpp"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace signature::testing {

std::filesystem::path dataPath(std::string_view name) {
  return std::filesystem::path(SIGNATURE_TEST_DATA) / name;
}

Bytes readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // A failed open also makes the write fail, so this one check covers both.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeFileBytes(const std::filesystem::path& path, const Bytes& data) {
  writeFileBytes(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Bytes fromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("bad hex digit");
  };
  Bytes out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    // High digit first: "4f" gives 4 << 4 | 15, which is 79.
    out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
  }
  return out;
}

// Each line holds blank-separated fields: "pk" and the key, or a case name, the message and the
// signature. Blank lines leave the name empty and are skipped.
MldsaVectors loadMldsaVectors() {
  std::ifstream in(dataPath("mldsa87_vectors.txt"));
  MldsaVectors vectors;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, first, second;
    fields >> name >> first >> second;
    if (name == "pk") {
      vectors.publicKey = fromHex(first);
    } else if (!name.empty()) {
      // An empty message is written as an empty hex field, so the signature lands in `first`.
      if (second.empty()) std::swap(first, second);
      vectors.cases.push_back({name, fromHex(first), fromHex(second)});
    }
  }
  return vectors;
}

}  // namespace signature::testing
