/*
 * Loads the public keys, decodes signature text and decides whether a component's signature holds.
 * PEM files become a fixed list of attempts, each pairing an RSA key with a digest and, for the
 * NAND key, optionally an ML-DSA-87 key. verifySignatureDual and verifySignatureRsa walk that list
 * through one DigestCache, which keeps recovered RSA blocks and content digests so that neither is
 * worked out twice. The sentinel kinds defined first let callers tell unusable keys from malformed
 * text or a bad signature.
 */
#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "common/files.hpp"
#include "common/text.hpp"
#include "internal.hpp"
#include "signature/base64.hpp"

namespace signature {
namespace {

const common::Error kUnsupported = common::Error::sentinel("unsupported component type");
const common::Error kUnsigned = common::Error::sentinel("component is not signed");
const common::Error kBadSignature = common::Error::sentinel("signature does not verify");
const common::Error kWrongSigner = common::Error::sentinel("unexpected signer");
const common::Error kTruncated = common::Error::sentinel("file truncated");
const common::Error kMalformed = common::Error::sentinel("malformed signature data");
const common::Error kKeys = common::Error::sentinel("key material unusable");

}  // namespace

const common::Error& errUnsupported() { return kUnsupported; }
const common::Error& errUnsigned() { return kUnsigned; }
const common::Error& errBadSignature() { return kBadSignature; }
const common::Error& errWrongSigner() { return kWrongSigner; }
const common::Error& errTruncated() { return kTruncated; }
const common::Error& errMalformed() { return kMalformed; }
const common::Error& errKeys() { return kKeys; }

}  // namespace signature

namespace signature::detail {
namespace {

using common::Error;
using common::Result;

// DigestInfo prefixes of RSASSA-PKCS1-v1_5 (RFC 8017, section 9.2, note 1).
constexpr std::uint8_t kSha384Prefix[] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                          0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                          0x02, 0x05, 0x00, 0x04, 0x30};
constexpr std::uint8_t kSha512Prefix[] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                          0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                          0x03, 0x05, 0x00, 0x04, 0x40};

// DER of the ML-DSA-87 algorithm identifier, 2.16.840.1.101.3.4.3.19 without parameters.
constexpr std::uint8_t kMldsa87Algorithm[] = {0x30, 0x0b, 0x06, 0x09, 0x60, 0x86, 0x48,
                                              0x01, 0x65, 0x03, 0x04, 0x03, 0x13};

Result<std::string> readKeyFile(const std::filesystem::path& folder, const std::string& name) {
  auto text = common::readWholeFile(folder / name);
  if (!text.ok()) return failure(errKeys(), fmt::format("read {}", name)).withCause(text.error());
  return std::move(text).value();
}

// The block's own error is replaced, so a body that fails to decode as base64 is reported just
// like a file without a block.
Result<Bytes> keyBlock(const std::filesystem::path& folder, const std::string& name) {
  auto text = readKeyFile(folder, name);
  if (!text.ok()) return text.error();
  auto block = firstPemBlock(*text);
  if (!block.ok()) return failure(errKeys(), fmt::format("{}: no PEM block found", name));
  return std::move(block).value();
}

Result<PkeyPtr> loadRSAPublicKey(const std::filesystem::path& folder, const std::string& name) {
  auto der = keyBlock(folder, name);
  if (!der.ok()) return der.error();
  // d2i_PUBKEY advances the pointer it is given, so it gets a separate cursor.
  const unsigned char* cursor = der->data();
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der->size()));
  if (key == nullptr) {
    return failure(errKeys(), fmt::format("parse {}", name))
        .withCause(Error("not a valid public key"));
  }
  // Ownership is taken before the type check, so the early return for a key that is not RSA still
  // frees it.
  PkeyPtr owned(key, EVP_PKEY_free);
  if (EVP_PKEY_base_id(key) != EVP_PKEY_RSA)
    return failure(errKeys(), fmt::format("{} is not RSA", name));
  return owned;
}

// OpenSSL 3.0 does not know the ML-DSA algorithm, so the SubjectPublicKeyInfo is read here.
Result<std::shared_ptr<const mldsa87::PublicKey>>
loadMLDSAPublicKey(const std::filesystem::path& folder, const std::string& name) {
  auto der = keyBlock(folder, name);
  if (!der.ok()) return der.error();
  auto parseError = [&](const char* why) {
    return failure(errKeys(), fmt::format("parse {}", name)).withCause(Error(why));
  };
  std::span<const std::uint8_t> in(*der);
  // SEQUENCE { AlgorithmIdentifier, BIT STRING } with long-form lengths of two bytes.
  auto readHeader = [&](std::uint8_t tag, size_t& length) {
    // Reads one tag and length and leaves `in` at the value. A length byte below 0x80 is the
    // length itself; 82 0A 32 means 0x0A32, or 2610 bytes, which is the outer length for a
    // 2592-byte key.
    if (in.size() < 2 || in[0] != tag) return false;
    size_t header = 2;
    length = in[1];
    if (length == 0x81 && in.size() >= 3) {
      length = in[2];
      header = 3;
    } else if (length == 0x82 && in.size() >= 4) {
      length = static_cast<size_t>(in[2]) << 8 | in[3];
      header = 4;
    } else if (length >= 0x80) {
      // Catches the indefinite form 0x80, lengths of three or more bytes, and 0x81 or 0x82 when
      // the input ends before their length bytes.
      return false;
    }
    in = in.subspan(header);
    return length <= in.size();
  };
  size_t length = 0;
  // The outer length must cover exactly what is left, so trailing bytes after the key structure
  // are refused.
  if (!readHeader(0x30, length) || length != in.size())
    return parseError("malformed SubjectPublicKeyInfo");
  if (in.size() < 2 || in[0] != 0x30) return parseError("malformed SubjectPublicKeyInfo");
  // Counts the element with its two header bytes: a length byte of 0x0b gives 13, the size of
  // kMldsa87Algorithm.
  size_t algorithmLength = 2 + static_cast<size_t>(in[1]);
  if (in[1] >= 0x80 || algorithmLength > in.size())
    return parseError("malformed SubjectPublicKeyInfo");
  // The whole element is compared, header included, so an identifier that carries parameters does
  // not match either.
  if (algorithmLength != sizeof kMldsa87Algorithm ||
      std::memcmp(in.data(), kMldsa87Algorithm, sizeof kMldsa87Algorithm) != 0) {
    return failure(errKeys(), fmt::format("{} is not ML-DSA", name));
  }
  in = in.subspan(algorithmLength);
  // A bit string starts with its count of unused bits, which must be 0 for whole bytes; subspan(1)
  // below skips it. The length test comes first so that in[0] is not read from an empty value.
  if (!readHeader(0x03, length) || length != in.size() || length < 1 || in[0] != 0) {
    return parseError("malformed public key bit string");
  }
  auto key = mldsa87::PublicKey::fromBytes(in.subspan(1));
  if (!key.ok()) return failure(errKeys(), fmt::format("parse {}", name)).withCause(key.error());
  return std::make_shared<const mldsa87::PublicKey>(std::move(key).value());
}

// Returns a view into `line`, so the result lives only as long as the text behind it. A line of
// nothing but blanks gives an empty view.
std::string_view trimBlanks(std::string_view line) {
  size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         common::text::equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

Error failure(const Error& kind, std::string message) {
  return kind.withMessage(std::move(message));
}

Error wrapped(std::string context, Error cause) {
  return Error::wrap(std::move(context), std::move(cause));
}

// Takes what lies between the end of the BEGIN line and the next END marker. The two labels are
// not compared, and line breaks and blanks are dropped because PEM wraps its base64 over several
// lines.
Result<Bytes> firstPemBlock(std::string_view text) {
  size_t begin = text.find("-----BEGIN ");
  if (begin == std::string_view::npos) return Error("no PEM block");
  size_t bodyStart = text.find('\n', begin);
  if (bodyStart == std::string_view::npos) return Error("no PEM block");
  size_t end = text.find("-----END ", bodyStart);
  if (end == std::string_view::npos) return Error("no PEM block");
  std::string body;
  for (char c : text.substr(bodyStart + 1, end - bodyStart - 1)) {
    if (c != '\n' && c != '\r' && c != ' ' && c != '\t') body.push_back(c);
  }
  auto decoded = decodeBase64(body, Padding::kRequired);
  if (!decoded.ok()) return decoded.error();
  return std::move(decoded).value();
}

// Any key that fails to load fails the whole list, so callers never work with a partial set. Both
// NAND attempts share one key object, which lets DigestCache recover the signature once for the
// two of them.
Result<std::vector<VerifyAttempt>> loadVerifyAttempts(const std::filesystem::path& keyFolder,
                                                      bool withMldsa) {
  auto nand = loadRSAPublicKey(keyFolder, "nand_public_key.pem");
  if (!nand.ok()) return nand.error();
  auto sph = loadRSAPublicKey(keyFolder, "sph_public_key.pem");
  if (!sph.ok()) return sph.error();
  auto gnh = loadRSAPublicKey(keyFolder, "gnh_public_key.pem");
  if (!gnh.ok()) return gnh.error();
  // Stays null without `withMldsa`; verifySignatureDual then refuses a component that carries an
  // ML-DSA-87 signature.
  std::shared_ptr<const mldsa87::PublicKey> mldsa;
  if (withMldsa) {
    auto loaded = loadMLDSAPublicKey(keyFolder, "mldsa_morva5_public_key.pem");
    if (!loaded.ok()) return loaded.error();
    mldsa = std::move(loaded).value();
  }
  // The order matters because verifySignatureDual stops at the first RSA match, and that entry
  // alone decides which ML-DSA-87 key applies.
  return std::vector<VerifyAttempt>{
      {"SHA-384+NAND", DigestKind::kSha384, *nand, mldsa},
      {"SHA-512+NAND", DigestKind::kSha512, *nand, mldsa},
      {"SHA-384+SPH", DigestKind::kSha384, *sph, nullptr},
      {"SHA-384+GNH", DigestKind::kSha384, *gnh, nullptr},
  };
}

// White space is removed first, so a signature wrapped over several lines decodes as one run. When
// both forms fail, the cause reported is that of the unpadded try.
Result<Bytes> decodeSignatureText(std::string_view text, std::string_view name) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') cleaned.push_back(c);
  }
  auto padded = decodeBase64(cleaned, Padding::kRequired);
  if (padded.ok()) return std::move(padded).value();
  auto raw = decodeBase64(cleaned, Padding::kNone);
  if (raw.ok()) return std::move(raw).value();
  return failure(errMalformed(), fmt::format("{}: base64 decode signature", name))
      .withCause(raw.error());
}

// Splits the text into trimmed lines and picks the layout. The legacy layout yields one RSA
// signature cut out between two markers; the keyed layout is read line by line with a small state
// machine. A malformed block fails the whole section.
Result<FingerprintSignatures> parseFingerprintSection(std::string_view text,
                                                      std::string_view name) {
  std::vector<std::string_view> lines;
  // The bound includes text.size() so that the piece after the last newline is kept too: "a\n"
  // gives "a" and an empty line, and empty text gives one empty line.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(trimBlanks(text.substr(start, end - start)));
    start = end + 1;
  }
  // A single "Key:" line anywhere selects the keyed layout, and the legacy markers are then not
  // tried.
  bool keyed = std::any_of(lines.begin(), lines.end(),
                           [](std::string_view l) { return startsWithIgnoreCase(l, "Key:"); });

  FingerprintSignatures out;
  if (!keyed) {
    size_t signature = text.find("Signature: ");
    if (signature == std::string_view::npos) {
      return failure(errMalformed(), fmt::format("{}: missing {} marker", name,
                                                 common::text::quote("Signature: ")));
    }
    // 11 is the length of "Signature: ". In "Signature: AAAA\nFingerprint Length" the end marker
    // is at 16, so the 5 characters from 11 on, "AAAA\n", are decoded. Searching from there skips
    // any earlier end marker.
    size_t length = text.find("Fingerprint Length", signature + 11);
    if (length == std::string_view::npos) {
      return failure(errMalformed(), fmt::format("{}: missing {} marker", name,
                                                 common::text::quote("Fingerprint Length")));
    }
    auto decoded = decodeSignatureText(text.substr(signature + 11, length - signature - 11), name);
    if (!decoded.ok()) return decoded.error();
    out.rsa = std::move(decoded).value();
    return out;
  }

  bool haveRsa = false;
  // A "Key:" line opens a block, "Signature:" starts collecting, and "Fingerprint Length" closes
  // it. Other lines outside a block, or before its signature, are ignored.
  enum class State { kOutside, kAwaitSignature, kCollecting } state = State::kOutside;
  std::string_view keyLine;
  bool blockIsMldsa = false;
  std::string signatureText;
  // Every block is decoded, even an RSA block after the first whose result is dropped, so bad
  // base64 in a surplus block still fails the section.
  auto closeBlock = [&]() -> common::Status {
    if (signatureText.empty()) {
      return failure(errMalformed(), fmt::format("{}: no signature found for fingerprint block {}",
                                                 name, common::text::quote(keyLine)));
    }
    auto decoded = decodeSignatureText(signatureText, name);
    if (!decoded.ok()) return decoded.error();
    if (blockIsMldsa) {
      out.mldsa = std::move(decoded).value();  // the last ML-DSA block counts
    } else if (!haveRsa) {
      out.rsa = std::move(decoded).value();  // the first RSA block counts
      haveRsa = true;
    }
    return {};
  };
  for (std::string_view line : lines) {
    if (startsWithIgnoreCase(line, "Key:")) {
      // A new "Key:" line also ends a block still open. If that block had no signature text,
      // closeBlock reports it under its own key line, so keyLine may change only afterwards.
      if (state != State::kOutside) {
        auto closed = closeBlock();
        if (!closed.ok()) return closed.error();
      }
      state = State::kAwaitSignature;
      keyLine = line;
      // Only "MLDSA" in the key line, in any case, marks the block as ML-DSA; every other key line
      // counts as RSA.
      blockIsMldsa = common::text::asciiUpper(line).find("MLDSA") != std::string::npos;
      signatureText.clear();
    } else if (state == State::kAwaitSignature && startsWithIgnoreCase(line, "Signature:")) {
      // 10 is the length of "Signature:" without a blank. The rest may be empty when the base64
      // starts on the next line.
      signatureText = std::string(trimBlanks(line.substr(10)));
      state = State::kCollecting;
    } else if (state == State::kCollecting) {
      if (startsWithIgnoreCase(line, "Fingerprint Length")) {
        auto closed = closeBlock();
        if (!closed.ok()) return closed.error();
        state = State::kOutside;
      } else {
        signatureText += line;
      }
    }
  }
  // The last block may end with the text instead of a "Fingerprint Length" line.
  if (state != State::kOutside) {
    auto closed = closeBlock();
    if (!closed.ok()) return closed.error();
  }
  // The RSA signature is mandatory, while an absent ML-DSA one just leaves out.mldsa empty.
  if (!haveRsa)
    return failure(errMalformed(), fmt::format("{}: no RSA fingerprint block found", name));
  return out;
}

// Computes a digest on first request and keeps it, so the returned pointer stays good for the life
// of the cache. Null means the digest was not handed over and there is no content to compute it
// from.
const Bytes* DigestCache::digest(DigestKind kind) {
  auto& slot = kind == DigestKind::kSha384 ? sha384_ : sha512_;
  if (!slot && !haveContent_) {
    needsContent_ = true;
    return nullptr;
  }
  if (!slot) {
    const EVP_MD* md = kind == DigestKind::kSha384 ? EVP_sha384() : EVP_sha512();
    Bytes out(static_cast<size_t>(EVP_MD_get_size(md)));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), md, nullptr);
    // The header goes in before the content, the same order in which verifySignatureDual feeds the
    // ML-DSA-87 verifier.
    if (!header_.empty()) EVP_DigestUpdate(context.get(), header_.data(), header_.size());
    if (!content_.empty()) EVP_DigestUpdate(context.get(), content_.data(), content_.size());
    EVP_DigestFinal_ex(context.get(), out.data(), nullptr);
    slot = std::move(out);
  }
  return &*slot;
}

// Recovers the block the signature holds under the attempt's key, checks that it names the
// attempt's digest, and only then compares digests. Each rejection returns false; needsContent()
// tells a missing digest apart from a real mismatch.
bool DigestCache::rsaMatches(const VerifyAttempt& attempt,
                             std::span<const std::uint8_t> signature) {
  // Entries are found by key address alone, not by signature. One cache must therefore serve a
  // single signature, and the attempts must keep their keys alive while it is used.
  auto found = std::find_if(recovered_.begin(), recovered_.end(),
                            [&](const auto& entry) { return entry.first == attempt.key.get(); });
  if (found == recovered_.end()) {
    std::optional<Bytes> block;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(attempt.key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t size = static_cast<size_t>(EVP_PKEY_get_size(attempt.key.get()));
    // The signature must be exactly as long as the modulus, as RSASSA-PKCS1-v1_5 demands.
    if (context && signature.size() == size && EVP_PKEY_verify_recover_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) == 1) {
      Bytes out(size);
      // `size` goes in as the buffer size and comes back as the length of the recovered block,
      // hence the resize.
      if (EVP_PKEY_verify_recover(context.get(), out.data(), &size, signature.data(),
                                  signature.size()) == 1) {
        out.resize(size);
        block = std::move(out);
      }
    }
    // A failed recovery is stored as an empty optional, so the second NAND attempt does not repeat
    // the RSA operation.
    recovered_.emplace_back(attempt.key.get(), std::move(block));
    // Looked up afresh because emplace_back may move the vector's storage and invalidate `found`.
    found = recovered_.end() - 1;
  }
  if (!found->second) return false;
  const Bytes& block = *found->second;
  std::span<const std::uint8_t> prefix = attempt.digest == DigestKind::kSha384
                                             ? std::span<const std::uint8_t>(kSha384Prefix)
                                             : kSha512Prefix;
  // Both prefixes have 19 bytes, so the block must hold 19 + 48 = 67 bytes for SHA-384 or 19 + 64
  // = 83 for SHA-512.
  size_t digestSize = attempt.digest == DigestKind::kSha384 ? 48 : 64;
  // Must come before digest(): a signature naming another algorithm then neither causes a hash of
  // the content nor sets needsContent_.
  if (block.size() != prefix.size() + digestSize ||
      !std::equal(prefix.begin(), prefix.end(), block.begin())) {
    return false;
  }
  const Bytes* expected = digest(attempt.digest);
  return expected != nullptr &&
         CRYPTO_memcmp(expected->data(), block.data() + prefix.size(), digestSize) == 0;
}

const common::Error& errNeedsContent() {
  static const common::Error e = common::Error::sentinel("digests do not cover the signature");
  return e;
}

// Looks for the first attempt whose RSA key matches, then settles the outcome there: success when
// no ML-DSA-87 signature is present, otherwise whatever that second check gives. Later attempts
// are not tried after an RSA match.
common::Status verifySignatureDual(const std::string& name,
                                   const std::vector<VerifyAttempt>& attempts,
                                   const CompsigResult& parsed,
                                   std::span<const std::uint8_t> content, const LogSink& log,
                                   ChunkDigests* given) {
  auto debug = [&](const std::string& line,
                   common::source_location where = common::source_location::current()) {
    // `where` is a default argument, so the log shows the place that called debug and not this
    // lambda. An empty sink drops the line.
    if (log) log(LogLevel::kDebug, line, where);
  };
  // The handed SHA-384 already covers the header, so parsed.headerData is not hashed again on that
  // path.
  DigestCache cache = given ? DigestCache(given->sha384) : DigestCache(parsed.headerData, content);
  for (const auto& attempt : attempts) {
    if (!cache.rsaMatches(attempt, parsed.rsaSignature)) {
      // The first match decides, so an attempt the digests cannot judge ends the shortcut.
      if (cache.needsContent()) return errNeedsContent();
      continue;
    }
    debug(fmt::format("{}: RSA verified with {}", name, attempt.label));
    if (!parsed.mldsaSignature) return {};
    // A second signature that cannot be checked is a failure, not something to skip. This happens
    // for a match with SPH or GNH, whose attempts carry no ML-DSA-87 key.
    if (!attempt.mldsaKey) {
      debug(fmt::format("{}: ML-DSA-87 fingerprint present but no key loaded for {} family", name,
                        attempt.label));
      return failure(errBadSignature(),
                     fmt::format("{}: ML-DSA-87 fingerprint present but no ML-DSA public key "
                                 "loaded for {}",
                                 name, attempt.label));
    }
    common::Status status;
    if (given) {
      // The verifier hashes its key before the message, so one fed under another key is no use
      // here. Keys are compared by their bytes because equal keys may be separate objects.
      if (given->mldsa == nullptr || given->mldsaKey == nullptr ||
          given->mldsaKey->bytes() != attempt.mldsaKey->bytes()) {
        return errNeedsContent();
      }
      // Finishes the handed verifier's running hash, so the caller cannot use it for another
      // signature.
      status = given->mldsa->verify(*parsed.mldsaSignature);
    } else {
      mldsa87::Verifier verifier(*attempt.mldsaKey);
      verifier.update(parsed.headerData);
      verifier.update(content);
      status = verifier.verify(*parsed.mldsaSignature);
    }
    if (!status.ok()) {
      debug(fmt::format("{}: ML-DSA-87 verification failed for {}: {}", name, attempt.label,
                        status.error().text()));
      return wrapped(name,
                     failure(errBadSignature(), "ML-DSA-87 verify").withCause(status.error()));
    }
    debug(fmt::format("{}: ML-DSA-87 verified with {} (dual signature)", name, attempt.label));
    return {};
  }
  debug(fmt::format("{}: no key family matched", name));
  return failure(errBadSignature(),
                 fmt::format("signature mismatch for {} (tried SHA-384/NAND, SHA-512/NAND, "
                             "SHA-384/SPH, SHA-384/GNH)",
                             name));
}

// Looks at the RSA signature only; parsed.mldsaSignature plays no part. It stops at the first
// match, and an empty list of attempts gives false.
bool verifySignatureRsa(const std::vector<VerifyAttempt>& attempts, const CompsigResult& parsed,
                        std::span<const std::uint8_t> content) {
  DigestCache cache(parsed.headerData, content);
  return std::any_of(attempts.begin(), attempts.end(), [&](const VerifyAttempt& attempt) {
    return cache.rsaMatches(attempt, parsed.rsaSignature);
  });
}

}  // namespace signature::detail
