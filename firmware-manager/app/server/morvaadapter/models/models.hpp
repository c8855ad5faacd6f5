// Records shared by the controller adapter and its callers: the connection settings, the uniform
// operation result, the adapter's result codes, the log interface and the scrambled credentials.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/morvaadapter/pacing.hpp"
#include "common/context.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/source_location.hpp"

namespace fm::morvaadapter::models {

// The caller's context: its stop, its deadline and the clock both are kept on. A tool run ends at
// the earlier of its own time-out and the deadline.
using Context = common::Context;

// One value of a log line's key/value list, in its plain text form.
class LogValue {
 public:
  LogValue(std::string_view text) : text_(text) {}               // NOLINT: implicit by design
  LogValue(const char* text) : text_(text) {}                    // NOLINT
  LogValue(const std::string& text) : text_(text) {}             // NOLINT
  LogValue(int value) : text_(std::to_string(value)) {}          // NOLINT
  LogValue(int64_t value) : text_(std::to_string(value)) {}      // NOLINT
  LogValue(bool value) : text_(value ? "true" : "false") {}      // NOLINT
  LogValue(const common::Error& error) : text_(error.text()) {}  // NOLINT
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};
using LogPairs = std::vector<LogValue>;

// The adapter's log. `where` is the code that called, for the line's location.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Debug(std::string_view message, const LogPairs& pairs = {},
                     ::common::source_location where = ::common::source_location::current()) = 0;
  virtual void Error(std::string_view message, const LogPairs& pairs = {},
                     ::common::source_location where = ::common::source_location::current()) = 0;
  virtual void Info(std::string_view message, const LogPairs& pairs = {},
                    ::common::source_location where = ::common::source_location::current()) = 0;
  virtual void
  LogCommand(std::string_view operation, std::string_view command,
             ::common::source_location where = ::common::source_location::current()) = 0;
  virtual void
  LogResponse(std::string_view operation, int exitCode, std::string_view response,
              ::common::source_location where = ::common::source_location::current()) = 0;
  virtual void LogRetry(std::string_view operation, int attempt, int maxRetries,
                        std::string_view reason,
                        ::common::source_location where = ::common::source_location::current()) = 0;
  virtual void Warn(std::string_view message, const LogPairs& pairs = {},
                    ::common::source_location where = ::common::source_location::current()) = 0;
};

enum class NodeMode : int { kLocal = 0, kRemote = 1 };
using MORVANodeType = int;
using MorvaadapterCliRetCode = int;

inline constexpr std::size_t kDefaultMaxOutputBytes = std::size_t{64} << 20;

struct AdapterConfig {
  std::string MORVAIPAddress;
  NodeMode Mode = NodeMode::kLocal;
  std::string CertificateFingerprint;
  std::string Username;
  std::string Password;
  bool NoAppToken = false;
  bool MORVASupportsAppToken = false;
  bool AppAccountExists = false;
  std::string CacheDir;
  std::string LogDir;
  std::string LogFile;
  std::string MorvaadapterCliDir;
  std::string MorvarestCliDir;
  std::string MORVAType;
  int64_t MORVAUploadTimeout = 0;
  bool RequireHostAuth = false;
  std::string LogLevel;
  std::shared_ptr<models::Logger> Logger;
  int64_t DefaultTimeoutMs = 0;
  int64_t FlashFwpkgDefaultTimeoutMs = 0;
  int64_t DefaultRetryCount = 0;
  int64_t MORVAUnavailableRetryCount = 0;
  int64_t RetryDelayMs = 0;
  int64_t UpdateServiceFailedMaxDelayMin = 0;
  // The most output of one tool run that is read, and the largest answer the tool reads from the
  // controller; more fails the operation.
  std::size_t MaxOutputBytes = kDefaultMaxOutputBytes;
  // The waits between tries; null: plain waits on the context.
  std::shared_ptr<const Pacing> Pacer;
};

// Fills each zero time-out and retry field: the argument when it is non-zero, else the default.
void ApplyTimeouts(AdapterConfig& config, int64_t defaultTimeoutMs, int64_t flashTimeoutMs,
                   int64_t uploadTimeoutMs, int64_t retryCount, int64_t unavailableRetryCount,
                   int64_t delayMs, int64_t maxDelayMin);

// The adapter's result codes.
enum class RetCode : int {
  kSuccess = 0,
  kGeneralFailure = 1,
  kLoginFailed = 2,
  kUnexpectedReturnCode = 3,
  kNoJSONData = 4,
  kServerStateChanged = 5,
  kNoContent = 6,
  kBadRequest = 7,
  kUnauthorized = 8,
  kForbidden = 9,
  kResourceNotFound = 10,
  kInternalServerError = 11,
  kMorvaVersionCheckFailed = 12,
  kUDCCheckFailed = 13,
  kTPMCheckFailed = 14,
  kUnexpectedResponseFormat = 15,
  kDrellDriverMissing = 16,
  kDrellDLLMissing = 17,
  kHighSecurity = 18,
  kMorvaVersionBelowMinimum = 19,
  kUpdateServiceFailure = 20,
  kMorvaReset = 21,
  kFingerprintMismatch = 22,
  kMorvaResetError = 31,
};
inline RetCode retCode(int value) { return static_cast<RetCode>(value); }
inline int toInt(RetCode code) { return static_cast<int>(code); }
std::string Message(RetCode code);
bool IsRetryable(RetCode code);

using StatusCode = int;
// The coarse statuses an operation's result carries, as StatusCodeFor maps result codes to them.
enum class AdapterStatus : StatusCode {
  kOk = 0,
  kFailed = 1,
  kLoginFailed = 2,
  kHighSecurity = 7,
  kDrellDriverMissing = 8,
  kResourceNotFound = 9,
  kUpdateServiceFailure = 10,
  kFingerprintMismatch = 12,
  // Statuses StatusCodeFor never gives but a result read from elsewhere may carry.
  kSessionExpired = 3,
  kConnectionError = 4,
  kConnectionLost = 6,
};
// The one mapping from result code to the coarse status callers test.
StatusCode StatusCodeFor(RetCode code);

enum class SecurityState : int { kProduction = 0, kHighSecurity = 4, kFIPS = 5, kSuiteB = 6 };
std::string String(SecurityState state);

struct OperationResult {
  int StatusCode = 0;
  std::string Status;
  std::string Operation;
  std::string Backend;
  common::json::RawJson Payload;
  std::string Text;
  std::string Message;
  int LegacyCode = 0;
  // The tool refused the request itself (a component it cannot unpack, a resource the controller
  // lacks): another attempt gets the same answer. Not on the wire.
  bool Permanent = false;

  bool is(AdapterStatus status) const { return StatusCode == static_cast<int>(status); }
};
OSTREL_JSON_FIELDS(OperationResult, field("status_code", &OperationResult::StatusCode),
                   field("status", &OperationResult::Status),
                   field("operation", &OperationResult::Operation),
                   field("backend", &OperationResult::Backend),
                   field("payload", &OperationResult::Payload, omitEmpty),
                   field("text", &OperationResult::Text, omitEmpty),
                   field("message", &OperationResult::Message, omitEmpty),
                   field("legacy_code", &OperationResult::LegacyCode))

struct DetectMORVAResponse {
  std::string MorvaType;
  std::string SecurityState;
};
OSTREL_JSON_FIELDS(DetectMORVAResponse, field("MorvaType", &DetectMORVAResponse::MorvaType),
                   field("SecurityState", &DetectMORVAResponse::SecurityState))

struct RawPayload {
  std::string Path;
  common::json::RawJson Body;
};
OSTREL_JSON_FIELDS(RawPayload, field("path", &RawPayload::Path), field("body", &RawPayload::Body))

// Adapter errors; callers test them through any wrapping with is().
inline const common::Error ErrFailedToConnect =
    common::Error::sentinel("failed to connect to Morva");
inline const common::Error ErrHighSecurityCredentialsRequired =
    common::Error::sentinel("Morva in high security state, credentials required");
inline const common::Error ErrBinaryNotFound =
    common::Error::sentinel("morvaadapter binary not found at expected path");
inline const common::Error ErrCommandTimedOut =
    common::Error::sentinel("morvaadapter command timed out");
inline const common::Error ErrOutputTooLarge =
    common::Error::sentinel("morvaadapter output over the limit");
inline const common::Error ErrLogoutFailed = common::Error::sentinel("morvaadapter logout failed");
inline const common::Error ErrNoJSONData =
    common::Error::sentinel("morvaadapter response contained no JSON data");

// "%w: detail": the sentinel's identity with the detail after its text.
common::Error wrapf(const common::Error& sentinel, std::string_view detail);

// Reversible scrambling of a credential without a key (the older tool's --enc form).
std::string EncodeCredential(std::string_view text);
common::Result<std::string> DecodeCredential(std::string_view text);

// Compares the SHA-256 of the leaf certificate that `host` (port 443) presents with `fingerprint`.
common::Result<bool> IsValidFingerprint(const Context& ctx, std::string_view host,
                                        std::string_view fingerprint);
common::Result<bool> IsValidFingerprintOnAddr(const Context& ctx, std::string_view address,
                                              std::string_view fingerprint);

}  // namespace fm::morvaadapter::models
