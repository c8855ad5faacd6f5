// OpenPGP pieces: signature packets, a keyring of version 4 keys (verified by the OpenPGP
// library) and version 6 composite ML-DSA-87+Ed448 keys (verified here).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "internal.hpp"

namespace signature::detail {

inline constexpr int kAlgorithmComposite87 = 31;

struct SignaturePacket {
  int version = 0;
  int type = 0;
  int algorithm = 0;
  int hashAlgorithm = 0;
  Bytes hashedPart;  // version through the hashed subpackets (v4, v6)
  Bytes salt;        // v6
  std::uint8_t left16[2] = {0, 0};
  Bytes material;
  Bytes issuerFingerprint;  // empty when absent
  std::optional<std::uint64_t> issuerKeyId;
  std::optional<std::uint32_t> created;
  std::optional<std::uint32_t> expiresAfter;  // seconds after creation
};

const common::Error& errNotSignaturePacket();

// Reads exactly one packet, which must be a signature packet.
common::Result<SignaturePacket> parseSignaturePacket(std::span<const std::uint8_t> bytes);

// The digest a version 6 signature signs: salt, data, hashed part and trailer; empty when the
// hash algorithm is unknown.
Bytes v6SignatureDigest(const SignaturePacket& packet, std::span<const std::uint8_t> data);

std::string describeAlgo(int algorithm);
std::string describeSignatureIssuer(std::span<const std::uint8_t> bytes);

// Outcome of one detached-signature check.
enum class PgpOutcome { kValid, kExpired, kInvalid };
struct PgpResult {
  PgpOutcome outcome;
  common::Error reason;  // set unless valid
};

class Keyring {
 public:
  Keyring();
  ~Keyring();
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  // Adds the keys of one armoured or binary key file; false when it holds no usable key.
  bool addKeyFile(std::span<const std::uint8_t> content);
  size_t keyCount() const;

  PgpResult verifyDetached(std::span<const std::uint8_t> signature,
                           std::span<const std::uint8_t> data, std::time_t now) const;

 private:
  struct CompositeKey {
    Bytes fingerprint;
    std::uint32_t created;
    Bytes ed448;
    std::shared_ptr<const mldsa87::PublicKey> mldsa;
  };
  PgpResult verifyComposite(const SignaturePacket& packet, std::span<const std::uint8_t> data,
                            std::time_t now) const;

  struct Library;
  std::unique_ptr<Library> library_;
  size_t libraryKeys_ = 0;
  std::vector<CompositeKey> compositeKeys_;
};

// Keys from the ".pub" files of the archive, in archive order.
common::Result<std::unique_ptr<Keyring>> loadGPGKeyring(const std::filesystem::path& archive);

}  // namespace signature::detail
