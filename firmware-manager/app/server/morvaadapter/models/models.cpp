/*
 * Holds the adapter's shared rules: default time-outs, what each result code means to callers,
 * credential scrambling and the certificate fingerprint check. The result-code functions are plain
 * switches whose default branch takes whatever is not listed. Encoding scrambles and then applies
 * base64, and decoding undoes the two in reverse order. The fingerprint check validates the
 * configured value before it opens a connection, then compares it with the SHA-256 of the leaf
 * certificate.
 */
#include "app/server/morvaadapter/models/models.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "app/server/logger/logger.hpp"
#include "common/credentials.hpp"
#include "common/crypto.hpp"
#include "common/text.hpp"
#include "common/tls_peer.hpp"

namespace fm::morvaadapter::models {

// Zero means "not set" for both the fields and the arguments, so a configured 0 cannot ask for no
// retries: with retryCount 0 as well, it becomes 3. A field that is already set wins over the
// argument: 5000 stays 5000 even when 9000 is given. The fallbacks are all non-zero, so none of
// these fields is zero afterwards, and a second call changes nothing.
void ApplyTimeouts(AdapterConfig& config, int64_t defaultTimeoutMs, int64_t flashTimeoutMs,
                   int64_t uploadTimeoutMs, int64_t retryCount, int64_t unavailableRetryCount,
                   int64_t delayMs, int64_t maxDelayMin) {
  auto fill = [](int64_t& field, int64_t given, int64_t fallback) {
    if (field == 0) field = given != 0 ? given : fallback;
  };
  fill(config.DefaultTimeoutMs, defaultTimeoutMs, 600000);
  fill(config.FlashFwpkgDefaultTimeoutMs, flashTimeoutMs, 3600000);
  fill(config.MORVAUploadTimeout, uploadTimeoutMs, 600000);
  fill(config.DefaultRetryCount, retryCount, 3);
  fill(config.MORVAUnavailableRetryCount, unavailableRetryCount, 8);
  fill(config.RetryDelayMs, delayMs, 2000);
  fill(config.UpdateServiceFailedMaxDelayMin, maxDelayMin, 2);
}

std::string Message(RetCode code) {
  switch (code) {
  case RetCode::kGeneralFailure: return "General failure";
  case RetCode::kLoginFailed: return "Login failed";
  case RetCode::kUnexpectedReturnCode: return "Unexpected return code";
  case RetCode::kNoJSONData: return "No JSON data in response";
  case RetCode::kServerStateChanged: return "Server state changed";
  case RetCode::kBadRequest: return "Bad request";
  case RetCode::kUnauthorized: return "Unauthorized";
  case RetCode::kForbidden: return "Forbidden";
  case RetCode::kResourceNotFound: return "Resource not found";
  case RetCode::kInternalServerError: return "Internal server error";
  case RetCode::kMorvaVersionCheckFailed: return "Morva version check failed";
  case RetCode::kUDCCheckFailed: return "UDC check failed";
  case RetCode::kTPMCheckFailed: return "TPM check failed";
  case RetCode::kUnexpectedResponseFormat: return "Unexpected response format";
  case RetCode::kDrellDriverMissing: return "DRELL driver missing";
  case RetCode::kDrellDLLMissing: return "DRELL DLL missing";
  case RetCode::kHighSecurity: return "High security mode active";
  case RetCode::kMorvaVersionBelowMinimum: return "Morva version below minimum";
  case RetCode::kUpdateServiceFailure: return "Update service failure";
  case RetCode::kMorvaReset: return "Morva reset occurred";
  case RetCode::kFingerprintMismatch: return "Certificate fingerprint mismatch";
  case RetCode::kMorvaResetError: return "Morva reset error";
  // retCode casts any int, so numbers outside the enum can arrive here too.
  default: return "Unknown error";
  }
}

// Retrying is opt-in: a code added to RetCode counts as final until it is listed here. Login,
// permission and fingerprint failures are not listed, so they are not retried.
bool IsRetryable(RetCode code) {
  switch (code) {
  case RetCode::kUnexpectedReturnCode:
  case RetCode::kNoJSONData:
  case RetCode::kInternalServerError:
  case RetCode::kUpdateServiceFailure:
  case RetCode::kMorvaReset:
  case RetCode::kMorvaResetError: return true;
  default: return false;
  }
}

// The two enums number their values differently, so a RetCode must not be passed on as a status by
// its number. For example, kUnauthorized is 8 and maps to status 2, while status 8 is
// kDrellDriverMissing.
StatusCode StatusCodeFor(RetCode code) {
  auto status = [](AdapterStatus value) { return static_cast<StatusCode>(value); };
  switch (code) {
  case RetCode::kSuccess:
  case RetCode::kNoContent: return status(AdapterStatus::kOk);
  case RetCode::kLoginFailed:
  case RetCode::kUnauthorized: return status(AdapterStatus::kLoginFailed);
  case RetCode::kResourceNotFound: return status(AdapterStatus::kResourceNotFound);
  case RetCode::kDrellDriverMissing:
  case RetCode::kDrellDLLMissing: return status(AdapterStatus::kDrellDriverMissing);
  case RetCode::kHighSecurity: return status(AdapterStatus::kHighSecurity);
  case RetCode::kUpdateServiceFailure: return status(AdapterStatus::kUpdateServiceFailure);
  case RetCode::kFingerprintMismatch: return status(AdapterStatus::kFingerprintMismatch);
  default: return status(AdapterStatus::kFailed);
  }
}

std::string String(SecurityState state) {
  switch (state) {
  case SecurityState::kProduction: return "Production";
  case SecurityState::kHighSecurity: return "HighSecurity";
  case SecurityState::kFIPS: return "FIPS";
  case SecurityState::kSuiteB: return "SuiteB";
  }
  // Reached only by a value cast from an int that names no state. The switch has no default label,
  // so a compiler can warn when a new state lacks its case.
  return "Unknown";
}

// The sentinel is shared by its users and stays unchanged; the longer text goes on the error that
// withMessage returns. For example, ErrLogoutFailed with the detail "exit 3" reads "morvaadapter
// logout failed: exit 3".
common::Error wrapf(const common::Error& sentinel, std::string_view detail) {
  return sentinel.withMessage(sentinel.message() + ": " + std::string(detail));
}

// ---------------------------------------------------------------------------------------------
// Scrambled credentials (the scheme is common's, shared with the tool's --enc decoder)

std::string EncodeCredential(std::string_view text) {
  // Empty maps to empty here and in DecodeCredential, so an unset credential survives the round
  // trip.
  if (text.empty()) return {};
  std::string encoded;
  // At most four keys are drawn. If each result starts with "/", the last one is returned as it
  // is.
  for (int draw = 0; draw < 4; ++draw) {
    auto drawn = common::randomBytes(4);
    std::array<uint8_t, 4> key{0x5a, 0xa5, 0x3c, 0xc3};
    // The copy writes as many bytes as were drawn, so the count given to randomBytes and the size
    // of the key must stay equal. The key is not returned: DecodeCredential works from the encoded
    // text alone.
    if (drawn.ok()) std::copy(drawn->begin(), drawn->end(), key.begin());
    std::vector<uint8_t> block = common::credentials::scramble(text, key);
    encoded = common::base64Encode(block);
    // A leading "/" reads as an option to the older tool; draw another key.
    if (!encoded.empty() && encoded.front() != '/') break;
  }
  return encoded;
}

common::Result<std::string> DecodeCredential(std::string_view text) {
  if (text.empty()) return std::string();
  auto decoded = common::base64Decode(text);
  if (!decoded) return std::move(decoded).error();
  common::Bytes& bytes = *decoded;
  // Input too short to hold the trailer gives an empty credential rather than an error. The check
  // also keeps the end iterator below from being moved back past the start of the buffer.
  if (bytes.size() < common::credentials::kTrailerSize) return std::string();
  // The buffer is unscrambled in place, so its bytes are plain text only after this call succeeds.
  // The trailer is cut off afterwards.
  if (common::credentials::unscramble(bytes.data(), bytes.size()) !=
      common::credentials::Unscrambled::kOk) {
    return common::Error("credential checksum mismatch: encoded data may be corrupted or tampered");
  }
  return std::string(bytes.begin(), bytes.end() - common::credentials::kTrailerSize);
}

// ---------------------------------------------------------------------------------------------
// Certificate fingerprints

common::Result<bool> IsValidFingerprint(const Context& ctx, std::string_view host,
                                        std::string_view fingerprint) {
  // A colon is taken as the mark of an IPv6 literal, which needs brackets to keep its colons apart
  // from the port: "::1" becomes "[::1]:443", and "bmc1" becomes "bmc1:443". The host must
  // therefore come without a port; IsValidFingerprintOnAddr takes an address that has one.
  std::string address = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]:443"
                                                                 : std::string(host) + ":443";
  return IsValidFingerprintOnAddr(ctx, address, fingerprint);
}

// There are three outcomes: true for a match, false for a certificate that differs, and an error
// when no comparison could be made. Callers have to keep the last two apart.
common::Result<bool> IsValidFingerprintOnAddr(const Context& ctx, std::string_view address,
                                              std::string_view fingerprint) {
  const std::string where(address);
  if (fingerprint.empty()) return common::Error("certmgr: no fingerprint configured for " + where);
  const std::string wanted = common::tls::normalizeFingerprint(fingerprint);
  // SHA-256 gives 32 bytes, hence 64 hex characters. A malformed setting is refused here, before a
  // connection is tried.
  if (wanted.size() != 64) {
    return common::Error("certmgr: invalid fingerprint length for " + where + ": got " +
                         std::to_string(wanted.size()) + " hex chars after normalisation, want 64");
  }
  for (char c : wanted) {
    // Upper-case digits do not pass, since the comparison at the end is made character by
    // character.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return common::Error("certmgr: fingerprint for " + where + " contains non-hex character " +
                           common::text::quote(std::string(1, c)));
    }
  }
  auto leaf = common::tls::peerLeafCertificate(address, std::chrono::seconds(5),
                                               std::chrono::seconds(30), ctx.stopToken());
  if (!leaf) {
    // An error that carries no PeerFailure, or one from another step, is reported as a dial
    // failure.
    const auto* failure = leaf.error().as<common::tls::PeerFailure>();
    if (failure != nullptr && failure->step == common::tls::PeerStep::kNoCertificate) {
      return common::Error("certmgr: no certificates presented by " + where);
    }
    std::string step = failure != nullptr && failure->step == common::tls::PeerStep::kHandshake
                           ? "certmgr: TLS handshake with "
                           : "certmgr: dial ";
    return common::Error::wrap(step + where, std::move(leaf).error());
  }
  const std::string presented = common::sha256Hex(*leaf);
  auto cut = [](const std::string& text) {
    return text.size() > 8 ? text.substr(0, 8) + "..." : text;
  };
  logger::Debug(
      "certmgr: fingerprint check for {} \xE2\x80\x94 provided: {}, from server: {}, match: {}",
      where, cut(wanted), cut(presented), presented == wanted);
  return presented == wanted;
}

}  // namespace fm::morvaadapter::models
