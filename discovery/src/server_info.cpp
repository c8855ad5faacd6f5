#include "server_info.hpp"

#include <openssl/evp.h>

namespace trawlen {

ServerInfo failedRecord(std::string_view address, std::string_view code) {
  ServerInfo info;
  info.IP = std::string(address);
  info.Error = std::string(code);
  return info;
}

std::string formatFingerprint(std::span<const std::uint8_t> digest) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(digest.size() * 3);
  for (std::uint8_t byte : digest) {
    if (!out.empty()) out.push_back(':');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0f]);
  }
  return out;
}

std::string certificateFingerprint(std::span<const std::uint8_t> der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return formatFingerprint(std::span<const std::uint8_t>(digest, length));
}

std::string formatResults(const std::vector<ServerInfo>& results) {
  return common::json::encode(results, {.indent = "  "}) + "\n";
}

}  // namespace trawlen
