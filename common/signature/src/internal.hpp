// Pieces shared by the component checks: key loading, fingerprint text, RSA digests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "common/error.hpp"
#include "signature/component.hpp"
#include "signature/mldsa87.hpp"

namespace signature::detail {

using Bytes = std::vector<std::uint8_t>;
using PkeyPtr = std::shared_ptr<EVP_PKEY>;

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
inline std::string_view asText(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An error with `message` that is(...) the sentinel `kind`.
common::Error failure(const common::Error& kind, std::string message);
// "context: cause" that keeps the cause's kind reachable.
common::Error wrapped(std::string context, common::Error cause);

// The first PEM block of a file, decoded, whatever its label.
common::Result<Bytes> firstPemBlock(std::string_view text);

enum class DigestKind { kSha384, kSha512 };

struct VerifyAttempt {
  std::string label;
  DigestKind digest;
  PkeyPtr key;
  std::shared_ptr<const mldsa87::PublicKey> mldsaKey;  // null when the family has none
};

// Loads the attempts in their fixed order; with `withMldsa` the ML-DSA-87 key joins the NAND ones.
common::Result<std::vector<VerifyAttempt>>
loadVerifyAttempts(const std::filesystem::path& keyFolder, bool withMldsa);

struct CompsigResult {
  Bytes rsaSignature;
  std::optional<Bytes> mldsaSignature;
  Bytes headerData;
};

// Bundle manager rules: keyed or legacy layout.
struct FingerprintSignatures {
  Bytes rsa;
  std::optional<Bytes> mldsa;
};
common::Result<FingerprintSignatures> parseFingerprintSection(std::string_view text,
                                                              std::string_view name);
// Legacy "Signature: ... Fingerprint Length" text, cleaned and decoded (padded, then unpadded).
common::Result<Bytes> decodeSignatureText(std::string_view text, std::string_view name);

// Each RSA key's DigestInfo is recovered once and compared with the digest it names, so the
// content is hashed once with the one algorithm the signature uses, however many keys are tried.
class DigestCache {
 public:
  DigestCache(std::span<const std::uint8_t> header, std::span<const std::uint8_t> content)
      : header_(header), content_(content) {}
  // Without the content: the SHA-384 of header and content as handed over; a signature naming
  // another digest then leaves `needsContent()` set.
  explicit DigestCache(Bytes sha384) : sha384_(std::move(sha384)), haveContent_(false) {}
  bool rsaMatches(const VerifyAttempt& attempt, std::span<const std::uint8_t> signature);
  bool needsContent() const { return needsContent_; }

 private:
  const Bytes* digest(DigestKind kind);

  std::span<const std::uint8_t> header_;
  std::span<const std::uint8_t> content_;
  std::optional<Bytes> sha384_;
  std::optional<Bytes> sha512_;
  bool haveContent_ = true;
  bool needsContent_ = false;
  std::vector<std::pair<EVP_PKEY*, std::optional<Bytes>>> recovered_;
};

// What the copy into the depot worked out for one chunk: SHA-384 of header and chunk, and an
// ML-DSA-87 verifier already fed both (null when none was fed).
struct ChunkDigests {
  Bytes sha384;
  mldsa87::Verifier* mldsa = nullptr;
  const mldsa87::PublicKey* mldsaKey = nullptr;
};
// Returned by verifySignatureDual over handed digests that do not cover the signature.
const common::Error& errNeedsContent();

// Bundle manager: the first RSA match decides; a present ML-DSA-87 signature must verify too.
// With `given`, `content` is not read; the outcome is errNeedsContent() when the digests given
// cannot decide.
common::Status verifySignatureDual(const std::string& name,
                                   const std::vector<VerifyAttempt>& attempts,
                                   const CompsigResult& parsed,
                                   std::span<const std::uint8_t> content, const LogSink& log,
                                   ChunkDigests* given = nullptr);
// Firmware manager: any RSA attempt that verifies accepts.
bool verifySignatureRsa(const std::vector<VerifyAttempt>& attempts, const CompsigResult& parsed,
                        std::span<const std::uint8_t> content);

common::Status verifyRpm(const Settings& settings, const std::filesystem::path& path);
common::Status verifyExecutable(const Settings& settings, const std::filesystem::path& path);

}  // namespace signature::detail
