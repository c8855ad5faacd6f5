#include "common/crypto.hpp"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace common {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

constexpr size_t kGcmTagSize = 16;

}  // namespace

std::string hexLower(const std::uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return hexLower(digest, sizeof digest);
}

std::string base64Encode(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

Result<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Error("illegal base64 data: length is not a multiple of 4");
  size_t padding = text.size() - std::min(text.size(), text.find_last_not_of('=') + 1);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/' || (c == '=' && i >= text.size() - padding && padding <= 2);
    if (!valid) return Error("illegal base64 data at input byte " + std::to_string(i));
  }
  Bytes out(3 * (text.size() / 4) + 1);
  int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (written < 0) return Error("illegal base64 data");
  size_t size = static_cast<size_t>(written);
  // EVP_DecodeBlock counts padding as zero bytes.
  if (!text.empty() && text.back() == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

Result<Bytes> randomBytes(size_t count) {
  Bytes out(count);
  if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    return Error("random source failed");
  }
  return out;
}

Result<Bytes> aes256GcmSeal(const Bytes& key, const Bytes& nonce, std::string_view plaintext) {
  if (key.size() != 32) return Error("crypto/aes: invalid key size " + std::to_string(key.size()));
  if (nonce.size() != 12) return Error("crypto/cipher: incorrect nonce length given to GCM");
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                     nonce.data()) != 1) {
    return Error("crypto/cipher: GCM initialisation failed");
  }
  Bytes out(plaintext.size() + kGcmTagSize);
  int length = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(context.get(), out.data(), &length,
                        reinterpret_cast<const unsigned char*>(plaintext.data()),
                        static_cast<int>(plaintext.size())) != 1) {
    return Error("crypto/cipher: GCM encryption failed");
  }
  int finalLength = 0;
  if (EVP_EncryptFinal_ex(context.get(), out.data() + length, &finalLength) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                          out.data() + plaintext.size()) != 1) {
    return Error("crypto/cipher: GCM encryption failed");
  }
  return out;
}

Result<std::string> aes256GcmOpen(const Bytes& key, const Bytes& nonce, const Bytes& sealed) {
  if (key.size() != 32) return Error("crypto/aes: invalid key size " + std::to_string(key.size()));
  if (nonce.size() != 12 || sealed.size() < kGcmTagSize)
    return Error("cipher: message authentication failed");
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                                     nonce.data()) != 1) {
    return Error("crypto/cipher: GCM initialisation failed");
  }
  size_t textSize = sealed.size() - kGcmTagSize;
  std::string out(textSize, '\0');
  int length = 0;
  if (textSize > 0 && EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()),
                                        &length, sealed.data(), static_cast<int>(textSize)) != 1) {
    return Error("cipher: message authentication failed");
  }
  Bytes tag(sealed.end() - kGcmTagSize, sealed.end());
  int finalLength = 0;
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(out.data()) + length,
                          &finalLength) != 1) {
    wipe(out);
    return Error("cipher: message authentication failed");
  }
  return out;
}

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace common
