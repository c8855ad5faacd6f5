// Throw-away certificate authority and server certificates for tests that run TLS peers on
// loopback. Keys are EC P-256; nothing here is fit for production use.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace common {

struct TestCertificateOptions {
  std::string commonName = "localhost";
  std::vector<std::string> dnsNames = {"localhost"};
  std::vector<std::string> ipAddresses = {"127.0.0.1", "::1"};
  std::chrono::hours validity{24 * 30};
};

struct TestCertificate {
  std::string certificatePem;
  std::string keyPem;
  std::vector<std::uint8_t> certificateDer;

  Status write(const std::filesystem::path& certificateFile,
               const std::filesystem::path& keyFile) const;
};

class TestCertificateAuthority {
 public:
  static Result<TestCertificateAuthority> create(std::string commonName = "Ostrel Test CA");

  const std::string& certificatePem() const;
  Status writeCertificate(const std::filesystem::path& file) const;
  Result<TestCertificate> issue(const TestCertificateOptions& options = {}) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A fresh CA and one server certificate written as ca.pem, server.pem and server.key in `folder`.
struct TestCertificateFiles {
  std::filesystem::path caFile;
  std::filesystem::path certificateFile;
  std::filesystem::path keyFile;
  TestCertificate server;
};
Result<TestCertificateFiles> writeTestCertificates(const std::filesystem::path& folder,
                                                   const TestCertificateOptions& options = {});

// The host's trust folder: its bundle file, and its roots linked under their subject hashes, where
// clients look a root up by the name a peer's chain gives.
inline constexpr const char* kSystemTrustFolder = "/etc/ssl/certs";

enum class SystemRoots { kKept, kLeftOut };

// Writes in `folder` a trust folder such as the host's, with the CA certificate in `caFile` added
// as the host's refresh adds a root: appended to the bundle and linked under its hash. With kKept
// it also holds the host's own entries. Tests bind it over kSystemTrustFolder in a private mount
// namespace, so a client that trusts only the host's roots trusts the test CA.
Status writeTrustFolder(const std::filesystem::path& folder, const std::filesystem::path& caFile,
                        SystemRoots roots);

}  // namespace common
