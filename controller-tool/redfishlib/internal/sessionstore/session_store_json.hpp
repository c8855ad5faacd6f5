// JSON forms of the session store's records (compact, keys in declaration order).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace morvarest::sessionstore {

struct EncryptedFileEnvelope {
  int64_t Version = 0;
  std::string KeyFingerprint;
  std::string Nonce;       // standard Base64
  std::string Ciphertext;  // standard Base64 of the sealed payload and its tag
};

std::string encodeEnvelope(const EncryptedFileEnvelope& envelope);
common::Result<EncryptedFileEnvelope> decodeEnvelope(std::string_view json);
std::string encodeJsonString(std::string_view text);
common::Result<std::string> decodeJsonString(std::string_view json);

}  // namespace morvarest::sessionstore
