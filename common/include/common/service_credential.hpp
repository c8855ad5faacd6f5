// The per-install secret that every call between the system's own services carries, so that being
// on the same host (loopback) is not enough to use a service. The file holds 32 random bytes as 64
// lower-case hex digits; only the account the services run as may read it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/http_headers.hpp"

namespace common {

// The request header an internal call presents the secret in.
inline constexpr std::string_view kServiceCredentialHeader = "X-Ostrel-Service-Credential";
// Names the secret's file; the launcher sets it for every service it starts.
inline constexpr const char* kServiceCredentialEnv = "OSTREL_SERVICE_CREDENTIAL";
inline constexpr std::string_view kServiceCredentialFileName = "service.credential";

// Why a credential file was refused; the error's text names the file.
const Error& serviceCredentialMissingError();
const Error&
serviceCredentialUnsafeError();  // a link, not a regular file, foreign owner, group/other access
const Error& serviceCredentialMalformedError();  // not 64 hex digits

class ServiceCredential {
 public:
  // Reads and checks `file`: a regular file (not a link) owned by this process's user, with no
  // access for group or others, holding 64 hex digits (a final newline allowed).
  static Result<ServiceCredential> load(const std::filesystem::path& file);
  // Makes `file` with a new secret (mode 0600, never replacing an existing file), then loads it.
  // An existing file is loaded as it is.
  static Result<ServiceCredential> create(const std::filesystem::path& file);

  // The secret for an outgoing call's header. Never log it.
  const std::string& secret() const { return secret_; }
  const std::filesystem::path& file() const { return file_; }

  // Whether `presented` is the secret, compared in constant time.
  bool matches(std::string_view presented) const;
  // Whether the headers carry the secret in kServiceCredentialHeader.
  bool accepts(const http::Headers& headers) const;

 private:
  ServiceCredential(std::string secret, std::filesystem::path file)
      : secret_(std::move(secret)), file_(std::move(file)) {}
  std::string secret_;
  std::filesystem::path file_;
};

// $OSTREL_SERVICE_CREDENTIAL, else <dataRoot()>/service.credential.
std::filesystem::path serviceCredentialPath();

// serviceCredentialPath() loaded; what a service calls at start (exit 1 on an error, naming the
// file).
Result<ServiceCredential> loadServiceCredential();

}  // namespace common
