/*
 * Makes signatures with the test keys and wraps them in the text layout of a compsig file. The
 * usual path is rsaSign, then legacyFingerprint on its result, then compsigFile to put the signed
 * header behind the text.
 */
#include "support/signing.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "common/crypto.hpp"

namespace signature::testing {

Bytes rsaSign(Family family, Hash hash, std::string_view header, std::string_view content) {
  // Indexed by the value of Family, so the order must follow its enumerators.
  const char* names[] = {"nand_private_key.pem", "sph_private_key.pem", "gnh_private_key.pem"};
  Bytes pem = readFileBytes(dataPath(names[static_cast<int>(family)]));
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) throw std::runtime_error("cannot read test key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  EVP_DigestSignInit(context.get(), nullptr, hash == Hash::kSha384 ? EVP_sha384() : EVP_sha512(),
                     nullptr, key.get());
  // Two updates hash the same bytes as one joined buffer would.
  EVP_DigestSignUpdate(context.get(), header.data(), header.size());
  EVP_DigestSignUpdate(context.get(), content.data(), content.size());
  size_t size = 0;
  // A null buffer asks for the largest size; the second call writes the signature and sets the
  // real length.
  EVP_DigestSignFinal(context.get(), nullptr, &size);
  Bytes out(size);
  EVP_DigestSignFinal(context.get(), out.data(), &size);
  out.resize(size);
  return out;
}

std::string legacyFingerprint(const Bytes& signature, bool keepPadding) {
  std::string encoded = common::base64Encode(signature);
  if (!keepPadding) {
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  }
  std::string text = "Fingerprint Type: RSA\r\nSignature: ";
  // A 256-byte signature encodes to 344 characters: five lines of 60 and one of 44. Each piece
  // ends in CRLF and a tab, so the length line starts with a tab too.
  for (size_t i = 0; i < encoded.size(); i += 60) text += encoded.substr(i, 60) + "\r\n\t";
  return text + "Fingerprint Length: " + std::to_string(signature.size()) + "\r\n";
}

std::string compsigFile(std::string_view fingerprint, std::string_view header) {
  return std::string(fingerprint) + std::string(header);
}

std::string asString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace signature::testing
