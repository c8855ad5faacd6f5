/*
 * Signs and checks the HS384 tokens that tie a request to a session. New prepares one keyed HMAC
 * state, and signing and checking work on copies of it. Generate builds the claims and signs them;
 * Validate runs the full check once per token and then answers from a sharded memory keyed by the
 * token's digest, testing the time claims on each use. Whether the session still exists is not
 * decided here.
 */
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <cmath>
#include <mutex>
#include <set>
#include <unordered_map>

#include "app/server/api/auth/tokens.hpp"
#include "common/json.hpp"

namespace fm::auth {

// The payload as it travels. Times stay as number text, so an absent claim (empty text) can be
// told from one that is present but unreadable.
struct TokenClaims {
  std::string iss;
  std::string sub;
  common::json::RawJson aud;
  common::json::Number exp;
  common::json::Number nbf;
  common::json::Number iat;
  std::string jti;
  std::string auth_session_id;
  std::string ip;
  common::json::Number auth_time;
  std::string auth_source;
};
// Generate leaves aud, nbf, iat and jti unset, and omitEmpty keeps them out of the payload. The
// last four fields are written even when empty.
OSTREL_JSON_FIELDS(
    TokenClaims, field("iss", &TokenClaims::iss, omitEmpty),
    field("sub", &TokenClaims::sub, omitEmpty), field("aud", &TokenClaims::aud, omitEmpty),
    field("exp", &TokenClaims::exp, omitEmpty), field("nbf", &TokenClaims::nbf, omitEmpty),
    field("iat", &TokenClaims::iat, omitEmpty), field("jti", &TokenClaims::jti, omitEmpty),
    field("auth_session_id", &TokenClaims::auth_session_id), field("ip", &TokenClaims::ip),
    field("auth_time", &TokenClaims::auth_time), field("auth_source", &TokenClaims::auth_source))

struct TokenHeader {
  std::string alg;
  std::string typ;
};
OSTREL_JSON_FIELDS(TokenHeader, field("alg", &TokenHeader::alg), field("typ", &TokenHeader::typ))

namespace {

// The alg named here must agree with the digest set in New and the name verify accepts; change all
// three together or new tokens will be refused.
constexpr std::string_view kHeaderJson = R"({"alg":"HS384","typ":"JWT"})";

common::Error parseError(std::string cause) {
  return common::Error::wrap("parse token", common::Error(std::move(cause)));
}

}  // namespace

// A keyed HMAC-SHA-384 state made once; each signature works on a copy, so no algorithm look-up
// (and no library-wide lock) happens per request.
struct JWTManager::Mac {
  EVP_MAC* mac = nullptr;
  // Keyed once in New and afterwards only duplicated, never updated, which lets concurrent
  // requests share it.
  EVP_MAC_CTX* keyed = nullptr;
  EVP_MD* sha256 = nullptr;  // names verified tokens
  // The OpenSSL free functions accept null, so this also works when New gives up halfway.
  ~Mac() {
    EVP_MAC_CTX_free(keyed);
    EVP_MAC_free(mac);
    EVP_MD_free(sha256);
  }
};

namespace {

// The time claims of a token, checked on every use of it.
struct TimeClaims {
  // Empty when the token has no exp claim, and the expiry test is then skipped. An exp that cannot
  // be read never gets this far, as verify refuses it.
  std::optional<std::int64_t> exp;
  std::optional<std::int64_t> nbf;
  // Set when nbf is present but is no usable number; timeError then treats the token as not valid
  // yet.
  bool nbfUnreadable = false;
};

struct VerifiedToken {
  ParsedClaims claims;
  TimeClaims times;
};

}  // namespace

// A token's signature, header and claims depend on nothing but its text and the key, so once
// checked they are remembered until the token expires; its time claims are checked on each use.
// Sessions are looked up by the caller on every request, so a logout still ends a token at once.
struct JWTManager::Verified {
  // Sixteen shards of at most 256 tokens hold 4096 in all. Each has its own lock, so requests with
  // different tokens seldom wait for each other.
  static constexpr std::size_t kShards = 16;
  static constexpr std::size_t kPerShard = 256;
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, VerifiedToken> tokens;  // by SHA-256 of the token
  };
  std::array<Shard, kShards> shards;
};

namespace {

// Returns the 48 raw bytes of the MAC, or an empty string when OpenSSL fails, which verify counts
// as a mismatch.
std::string hmac384(const JWTManager::Mac& state, std::string_view data) {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(state.keyed);
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t size = 0;
  const bool ok =
      ctx != nullptr &&
      EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
      EVP_MAC_final(ctx, out, &size, sizeof out) == 1;
  EVP_MAC_CTX_free(ctx);
  return ok ? std::string(reinterpret_cast<const char*>(out), size) : std::string();
}

// Reads a time claim as whole seconds, dropping a fraction: 1700000000.9 becomes 1700000000. Empty
// text, or a value such as 1e300, gives nothing.
std::optional<std::int64_t> seconds(const common::json::Number& number) {
  if (number.text.empty()) return std::nullopt;
  if (auto whole = number.toInt64()) return whole;
  // Converting a double outside int64's range is undefined; such a time is no valid claim.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The bounds differ because -2^63 fits in an int64 while 2^63 is one more than its maximum.
  if (auto real = number.toDouble();
      real && std::isfinite(*real) && *real >= -kLimit && *real < kLimit) {
    return static_cast<std::int64_t>(*real);
  }
  return std::nullopt;
}

// Returns the reason a token cannot be used now, or nothing. There is no leeway: with exp 1000 a
// token works at 999 and is expired at 1000; with nbf 1000 it works from 1000 on.
std::optional<common::Error> timeError(const TimeClaims& times, std::int64_t current) {
  if (times.exp && current >= *times.exp)
    return parseError("token has invalid claims: token is expired");
  if (times.nbfUnreadable || (times.nbf && current < *times.nbf))
    return parseError("token has invalid claims: token is not valid yet");
  return std::nullopt;
}

// Key of the token memory. An empty result means SHA-256 is not available or failed, and Validate
// then does the full check without remembering it.
std::string tokenDigest(const JWTManager::Mac& state, std::string_view token) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (state.sha256 == nullptr ||
      EVP_Digest(token.data(), token.size(), out, &size, state.sha256, nullptr) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

// Base64 with the URL alphabet and no padding, as tokens need it. The bytes FB FF encode to "+/8="
// and leave here as "-_8".
std::string base64UrlEncode(std::string_view data) {
  std::string text = common::base64Encode(data);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// Reverses base64UrlEncode: "-_8" is turned back into "+/8=" and decoded. Padding and the standard
// alphabet's own signs are refused, not tolerated.
std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string standard(text);
  for (char& c : standard) {
    if (c == '-') {
      c = '+';
    } else if (c == '_') {
      c = '/';
    } else if (c == '+' || c == '/' || c == '=') {
      return std::nullopt;
    }
  }
  // One character left over carries 6 bits, less than a byte, so no encoder produces that length.
  // Remainders of 2 and 3 are padded with two and one '='.
  if (standard.size() % 4 == 1) return std::nullopt;
  while (standard.size() % 4 != 0) standard.push_back('=');
  auto bytes = common::base64Decode(standard);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Leaves the Mac empty. New must fill it in before the manager can sign or check anything.
JWTManager::JWTManager(Bytes key, std::chrono::seconds lifetime, const common::Clock& clock)
    : secret_(std::move(key)), lifetime_(lifetime), clock_(&clock), mac_(std::make_shared<Mac>()),
      verified_(std::make_unique<Verified>()) {}

// OPENSSL_cleanse is used because a plain overwrite of memory about to be freed may be optimized
// away.
JWTManager::~JWTManager() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

// An empty key is replaced by 48 random bytes, the output length of SHA-384; tokens then stop
// verifying once this manager is gone. A lifetime of zero or less becomes two hours.
Result<std::unique_ptr<JWTManager>> JWTManager::New(Bytes key, std::chrono::seconds lifetime,
                                                    const common::Clock& clock) {
  if (key.empty()) {
    auto random = common::randomBytes(48);
    if (!random) return common::Error::wrap("generate jwt secret", random.error());
    key = std::move(random).value();
  }
  if (lifetime <= std::chrono::seconds(0)) lifetime = std::chrono::hours(2);
  std::unique_ptr<JWTManager> manager(new JWTManager(std::move(key), lifetime, clock));
  char digest[] = "SHA384";
  // The parameter points into digest, which must live until EVP_MAC_init has read it. A size of 0
  // makes OpenSSL measure the string itself.
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  manager->mac_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  manager->mac_->keyed =
      manager->mac_->mac != nullptr ? EVP_MAC_CTX_new(manager->mac_->mac) : nullptr;
  // One test covers three failures: no HMAC implementation, no context, or a key or digest that
  // was not accepted.
  if (manager->mac_->keyed == nullptr || EVP_MAC_init(manager->mac_->keyed, manager->secret_.data(),
                                                      manager->secret_.size(), params) != 1) {
    return common::Error("sign token: HMAC-SHA-384 is not available");
  }
  manager->mac_->sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);  // none: nothing remembered
  return manager;
}

std::chrono::system_clock::time_point JWTManager::now() const { return clock_->wallTime(); }

std::string JWTManager::signCompact(std::string_view headerJson,
                                    std::string_view payloadJson) const {
  // The signature covers the encoded text with its dot, not the JSON, so verify can check the
  // received characters before decoding the payload.
  std::string signingInput = base64UrlEncode(headerJson) + "." + base64UrlEncode(payloadJson);
  return signingInput + "." + base64UrlEncode(hmac384(*mac_, signingInput));
}

Result<std::string> JWTManager::Generate(const std::string& sessionID, const std::string& username,
                                         const std::string& clientIP) const {
  // Rounded down to whole seconds. Issued at 1000.7 with a lifetime of 7200, a token gets
  // auth_time 1000 and exp 8200.
  const auto issued = std::chrono::floor<std::chrono::seconds>(now());
  TokenClaims claims;
  claims.iss = std::string(kIssuer);
  claims.sub = username;
  claims.exp.text = std::to_string((issued + lifetime_).time_since_epoch().count());
  claims.auth_session_id = sessionID;
  claims.ip = clientIP;
  claims.auth_time.text = std::to_string(issued.time_since_epoch().count());
  claims.auth_source = std::string(kAuthSource);
  return signCompact(kHeaderJson, common::json::encode(claims));
}

namespace {

// The full check, in a fixed order: shape, header, algorithm, signature, and only then the
// payload. No claim is parsed before the signature has matched.
Result<VerifiedToken> verify(const JWTManager::Mac& mac, std::string_view token,
                             std::int64_t current) {
  const size_t firstDot = token.find('.');
  // A token needs exactly two dots. With fewer, this ends as npos; a third one is caught by the
  // test below.
  const size_t secondDot =
      firstDot == std::string_view::npos ? firstDot : token.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos ||
      token.find('.', secondDot + 1) != std::string_view::npos) {
    return parseError("token is malformed: token contains an invalid number of segments");
  }
  auto headerJson = base64UrlDecode(token.substr(0, firstDot));
  if (!headerJson) return parseError("token is malformed: could not base64 decode header");
  auto header = common::json::decode<TokenHeader>(*headerJson, {.maxDepth = 8, .maxBytes = 4096});
  if (!header) return parseError("token is malformed: could not JSON decode header");
  // Only affects the wording: a name outside this list is "invalid", while a listed one other than
  // HS384, such as "none", is "unexpected". Both are refused.
  static const std::set<std::string, std::less<>> kKnown = {
      "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
      "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA", "none"};
  if (kKnown.count(header->alg) == 0) {
    return parseError("token is unverifiable: signing method " + header->alg + " is invalid");
  }
  if (header->alg != "HS384") {
    return parseError(
        "token is unverifiable: error while executing keyfunc: unexpected signing method: " +
        header->alg);
  }
  auto signature = base64UrlDecode(token.substr(secondDot + 1));
  const std::string expected = hmac384(mac, token.substr(0, secondDot));
  // The sizes must match first, since CRYPTO_memcmp reads expected.size() bytes from both sides,
  // in a time that does not depend on where they differ. Without the test for an empty expected
  // value, a failed HMAC would match an empty signature.
  if (expected.empty() || !signature || signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return parseError("token signature is invalid: signature is invalid");
  }
  // The part between the dots: in "aa.bbb.cc" they stand at 2 and 6, so 3 characters are taken
  // from position 3.
  auto payload = base64UrlDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
  if (!payload) return parseError("token is malformed: could not base64 decode claim");
  auto claims = common::json::decode<TokenClaims>(*payload, {.maxDepth = 16, .maxBytes = 16384});
  if (!claims) return parseError("token is malformed: could not JSON decode claim");
  TimeClaims times;
  if (!claims->exp.text.empty()) {
    times.exp = seconds(claims->exp);
    if (!times.exp) return parseError("token has invalid claims: token is malformed: invalid exp");
  }
  if (!claims->nbf.text.empty()) {
    times.nbf = seconds(claims->nbf);
    times.nbfUnreadable = !times.nbf;
  }
  // Tested before the issuer, so a token that is both expired and from another issuer is reported
  // as expired.
  if (auto late = timeError(times, current)) return *late;
  if (claims->iss != kIssuer)
    return parseError("token has invalid claims: token has invalid issuer");
  // The session id is what ties the token to a stored session, and logout deletes by it, so a
  // signed token without one is no use.
  if (claims->auth_session_id.empty()) return common::Error("token missing auth_session_id claim");
  return VerifiedToken{ParsedClaims{claims->auth_session_id, claims->sub, claims->ip}, times};
}

}  // namespace

// Proves only that the token is genuine and within its time. The caller still has to look up the
// session and compare the address.
Result<ParsedClaims> JWTManager::Validate(std::string_view token) const {
  const auto current =
      std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  const std::string digest = tokenDigest(*mac_, token);
  Verified::Shard* shard = nullptr;
  if (!digest.empty()) {
    // The digest's first byte picks the shard: 0x2A is 42, and 42 % 16 gives shard 10. The cast
    // keeps bytes above 0x7F from becoming negative where char is signed.
    shard = &verified_->shards[static_cast<unsigned char>(digest[0]) % Verified::kShards];
    // Copied out under the lock, because another thread may erase the entry as soon as the lock is
    // released.
    std::optional<VerifiedToken> known;
    {
      std::lock_guard lock(shard->mutex);
      if (auto found = shard->tokens.find(digest); found != shard->tokens.end())
        known = found->second;
    }
    if (known) {
      // A remembered token can have expired since it was stored. It is refused here, and its entry
      // waits for the next sweep.
      if (auto late = timeError(known->times, current)) return *late;
      return std::move(known->claims);
    }
  }
  // Runs without the shard's lock, so the HMAC and JSON work holds up nobody else. A refused token
  // returns before the store below and takes up no room.
  auto verified = verify(*mac_, token, current);
  if (!verified) return verified.error();
  if (shard != nullptr) {
    std::lock_guard lock(shard->mutex);
    // Only a full shard is swept, so most stores pay nothing for it; entries whose time claims no
    // longer hold go first.
    if (shard->tokens.size() >= Verified::kPerShard) {
      std::erase_if(shard->tokens, [current](const auto& entry) {
        return timeError(entry.second.times, current);
      });
    }
    // Still full of live tokens: start over rather than track their use.
    if (shard->tokens.size() >= Verified::kPerShard) shard->tokens.clear();
    // If another thread stored the same token meanwhile, emplace keeps that equal entry. The value
    // is copied because the claims are moved out on return.
    shard->tokens.emplace(digest, *verified);
  }
  return std::move(verified->claims);
}

}  // namespace fm::auth
