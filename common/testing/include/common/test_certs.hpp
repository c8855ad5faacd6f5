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

}  // namespace common
