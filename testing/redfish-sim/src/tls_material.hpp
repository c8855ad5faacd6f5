// Test CA and server certificate, made with OpenSSL at start-up (EC P-256 keeps it fast).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace redfish_sim {

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

struct TlsMaterial {
  X509Ptr ca_certificate;
  KeyPtr ca_key;
  X509Ptr server_certificate;
  KeyPtr server_key;
  std::filesystem::path ca_certificate_path;
  std::filesystem::path ca_key_path;
  std::string fingerprint;  // SHA-256 of the server certificate, "AB:CD:..."
};

// Loads "ca.pem"/"ca.key" from `ca_dir` or creates them there, then issues a server certificate
// for `names` (IP addresses become IP entries of the subject alternative name, others DNS entries).
common::Result<TlsMaterial> prepareTls(const std::filesystem::path& ca_dir,
                                       const std::vector<std::string>& names);

}  // namespace redfish_sim
