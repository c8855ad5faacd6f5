/*
 * Turns a master key into further key material and into the CA's elliptic-curve key pair, with no
 * randomness, so equal inputs give equal keys. DeriveCAKeyForProfile takes a private scalar from
 * hkdfExpand, computes the matching public point and hands both to OpenSSL as key parameters. The
 * small deleters free the OpenSSL objects on every return path.
 */
#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include "app/server/crypto/crypto.hpp"

namespace fm::crypto {
namespace {

// BN_clear_free zeroes the number before freeing it, which matters because this deleter holds the
// private scalar.
struct BnDeleter {
  void operator()(BIGNUM* value) const { BN_clear_free(value); }
};
struct GroupDeleter {
  void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointDeleter {
  void operator()(EC_POINT* point) const { EC_POINT_free(point); }
};
struct BuildDeleter {
  void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamsDeleter {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

}  // namespace

Result<Bytes> hkdfExpand(const EVP_MD* hash, std::string_view prk, std::string_view info,
                         size_t length) {
  const size_t hashSize = static_cast<size_t>(EVP_MD_get_size(hash));
  // The block counter is a single byte starting at 1, so at most 255 blocks exist. With SHA-256
  // that is 255 * 32 = 8160 bytes.
  if (length > 255 * hashSize) {
    return common::Error(
        fmt::format("hkdf: requested length {} exceeds maximum {}", length, 255 * hashSize));
  }
  Bytes out;
  out.reserve(length);
  Bytes previous;
  // Each block is the HMAC of the previous block, the info text and the counter; the first round
  // has no previous block. For 48 bytes with SHA-256 two rounds give 64 bytes, and the resize
  // below cuts them to 48. A length of 0 skips the loop and returns an empty result.
  for (unsigned counter = 1; out.size() < length; ++counter) {
    Bytes input = previous;
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(static_cast<std::uint8_t>(counter));
    unsigned char block[EVP_MAX_MD_SIZE];
    unsigned int blockSize = 0;
    if (HMAC(hash, prk.data(), static_cast<int>(prk.size()), input.data(), input.size(), block,
             &blockSize) == nullptr) {
      return common::Error("hkdf: HMAC failed");
    }
    previous.assign(block, block + blockSize);
    OPENSSL_cleanse(block, sizeof block);
    out.insert(out.end(), previous.begin(), previous.end());
  }
  out.resize(length);
  return out;
}

const char* ellipticCurve(std::string_view profile) {
  return profile == "p384" ? "P-384" : "P-256";
}

Result<PrivateKey> DeriveCAKeyForProfile(std::string_view masterKey, std::string_view profile) {
  // Length, curve and label must change together, because the scalar has to be as long as the
  // curve's order: 48 bytes for P-384, 32 for P-256.
  const bool wide = profile == "p384";
  const size_t length = wide ? 48 : 32;
  const int nid = wide ? NID_secp384r1 : NID_X9_62_prime256v1;
  auto scalar = hkdfExpand(EVP_sha256(), masterKey, wide ? kLabelCAWendro : kLabelCA, length);
  if (!scalar) return scalar.error();
  const std::string profileText = wide ? "p384" : std::string(profile);
  auto invalid = [&](std::string cause) {
    return common::Error::wrap(fmt::format("derive CA key: invalid {} scalar", profileText),
                               common::Error(cause));
  };
  std::unique_ptr<EC_GROUP, GroupDeleter> group(EC_GROUP_new_by_curve_name(nid));
  std::unique_ptr<BIGNUM, BnDeleter> secret(
      BN_bin2bn(scalar->data(), static_cast<int>(scalar->size()), nullptr));
  OPENSSL_cleanse(scalar->data(), scalar->size());
  if (!group || !secret) return invalid("out of memory");
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  // A private scalar must lie between 1 and the order minus 1. There is no second attempt with
  // other input, so a master key that fails here fails for this profile each time.
  if (BN_is_zero(secret.get()) || BN_cmp(secret.get(), order) >= 0)
    return invalid("scalar out of range");
  std::unique_ptr<EC_POINT, PointDeleter> point(EC_POINT_new(group.get()));
  if (!point ||
      EC_POINT_mul(group.get(), point.get(), secret.get(), nullptr, nullptr, nullptr) != 1) {
    return invalid("public point");
  }
  // An uncompressed point is one format byte plus two coordinates. The buffer fits the larger
  // curve, 1 + 2 * 48 = 97 bytes, while P-256 fills 65.
  unsigned char encoded[1 + 2 * 48];
  size_t encodedSize = EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                          encoded, sizeof encoded, nullptr);
  if (encodedSize != 1 + 2 * length) return invalid("public point encoding");

  std::unique_ptr<OSSL_PARAM_BLD, BuildDeleter> build(OSSL_PARAM_BLD_new());
  // The builder refers to the pushed values until OSSL_PARAM_BLD_to_param copies them, so secret
  // and encoded must stay alive up to that call.
  if (!build ||
      OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(nid),
                                      0) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret.get()) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded,
                                       encodedSize) != 1) {
    return invalid("key parameters");
  }
  std::unique_ptr<OSSL_PARAM, ParamsDeleter> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return invalid("key construction");
  }
  // Ownership of the raw key passes to the returned smart pointer.
  return PrivateKey(key);
}

}  // namespace fm::crypto
