// The server's TLS certificates: a local certificate authority whose key is derived from the
// master key (its certificate kept in "ca.crt" and reused while valid and matching), and a fresh
// server certificate with a fresh key at every start, held in memory only.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.hpp"
#include "common/error.hpp"

namespace fm::certmgr {

using common::Result;
using common::Status;

struct TlsConfig {
  std::string certificatePem;  // the server certificate only (the chain holds no CA)
  std::string privateKeyPem;   // PKCS #8
  std::string caCertificatePem;
  int minVersion = 0x0303;  // TLS 1.2
};

// The operating system's store of trusted roots.
class TrustStore {
 public:
  virtual ~TrustStore() = default;
  virtual Status install(const std::filesystem::path& caFile) = 0;
};

// Copies the CA into a folder of local roots and runs the tool that rebuilds the trusted bundle.
class SystemTrustStore : public TrustStore {
 public:
  explicit SystemTrustStore(std::filesystem::path folder = "/usr/local/share/ca-certificates",
                            std::vector<std::string> refresh = {"update-ca-certificates"});
  Status install(const std::filesystem::path& caFile) override;

 private:
  std::filesystem::path folder_;
  std::vector<std::string> refresh_;
};

struct Options {
  TrustStore* trust = nullptr;  // none: nothing is installed
  // The host's addresses for the certificate; nothing when they cannot be listed.
  std::function<std::optional<std::vector<std::string>>()> localIPs;
  // Certificates are dated by its wall time; it must outlive the call.
  const common::Clock* clock = &common::systemClock();
};

// `folder` is the database's folder; `profile` "p384" or (default) "p256".
Result<TlsConfig> LoadOrGenerate(std::string_view masterKey, const std::filesystem::path& folder,
                                 std::optional<std::string> profile, const Options& options = {});

// Every non-loopback address of the host's interfaces, in the order the system lists them.
std::optional<std::vector<std::string>> localIPs();
// Runs argv[0] from PATH with the arguments; the exit status, or an error when it cannot start.
Result<int> runProgram(const std::vector<std::string>& argv);

}  // namespace fm::certmgr
