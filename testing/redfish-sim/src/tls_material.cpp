/*
 * Builds the TLS identity of a server: a CA that persists in a directory and a server certificate
 * that is issued from it on each call. prepareTls reads the CA pair back when both of its files
 * exist, and otherwise generates and stores them, before it signs a new server key with that CA.
 * Both kinds of certificate are assembled by makeCertificate, which adds the X.509v3 extensions
 * through addExtension. OpenSSL objects sit in owning pointers, so an early return releases them,
 * and failures travel up as results carrying the OpenSSL reason. The server key stays in memory;
 * the CA pair is what reaches the disk.
 */
#include "tls_material.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <system_error>

namespace redfish_sim {
namespace {

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Reports the oldest entry of the thread's OpenSSL error queue, usually the root cause, and
// empties the rest so that it cannot be blamed on a later, unrelated failure. With an empty queue
// the text is just `what`.
common::Error opensslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  char buffer[256] = {};
  if (code != 0) ERR_error_string_n(code, buffer, sizeof buffer);
  ERR_clear_error();
  return common::Error(what + (code != 0 ? std::string(": ") + buffer : std::string()));
}

bool isIpAddress(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

common::Status addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Values such as "hash" and "keyid:always" are computed from these two certificates, so the
  // subject's public key must be set before this runs.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return opensslError("certificate extension " + value);
  int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so this one is freed whether or not the add succeeded.
  X509_EXTENSION_free(extension);
  if (added != 1) return opensslError("add certificate extension");
  return {};
}

// A null `issuer` makes the certificate self-signed with `subject_key`. The signature covers all
// other fields, so signing has to remain the last step.
common::Result<X509Ptr> makeCertificate(EVP_PKEY* subject_key, const std::string& common_name,
                                        X509* issuer, EVP_PKEY* issuer_key, bool is_ca,
                                        const std::vector<std::string>& names) {
  X509Ptr certificate(X509_new());
  if (!certificate) return opensslError("X509_new");
  // X.509 versions count from zero: 2 means v3, which extensions require.
  X509_set_version(certificate.get(), 2);
  unsigned char serial_bytes[16];
  if (RAND_bytes(serial_bytes, sizeof serial_bytes) != 1) return opensslError("RAND_bytes");
  // A DER integer is signed, so the top bit is cleared to keep the serial positive within 16
  // bytes: 0xff becomes 0x7f.
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(certificate.get()));
  BN_free(serial);
  // Backdated by an hour so that a client whose clock runs slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()),
                  is_ca ? 60L * 60 * 24 * 3650 : 60L * 60 * 24 * 825);
  X509_set_pubkey(certificate.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Ostrel Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509* signer = issuer != nullptr ? issuer : certificate.get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));

  if (is_ca) {
    if (auto s = addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        !s)
      return s.error();
    if (auto s =
            addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        !s)
      return s.error();
    // Identifies the CA by a hash of its public key; the authority key identifier of the server
    // certificates refers to this value.
    if (auto s = addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash"); !s)
      return s.error();
  } else {
    if (auto s =
            addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        !s)
      return s.error();
    if (auto s =
            addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature");
        !s)
      return s.error();
    if (auto s = addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth"); !s)
      return s.error();
    if (auto s =
            addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
        !s)
      return s.error();
    std::string alt_names;
    for (const auto& entry : names) {
      if (!alt_names.empty()) alt_names += ",";
      alt_names += (isIpAddress(entry) ? "IP:" : "DNS:") + entry;
    }
    if (auto s = addExtension(certificate.get(), signer, NID_subject_alt_name, alt_names); !s)
      return s.error();
  }
  if (X509_sign(certificate.get(), issuer_key != nullptr ? issuer_key : subject_key,
                EVP_sha256()) == 0) {
    return opensslError("sign certificate");
  }
  return certificate;
}

common::Status writePem(const std::filesystem::path& file, X509* certificate, EVP_PKEY* key) {
  // Keys are written owner-only; a certificate may be read by anyone.
  int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, key != nullptr ? 0600 : 0644);
  if (fd < 0)
    return common::Error("write " + file.string() + ": " + std::generic_category().message(errno));
  // Once this succeeds the stream owns the descriptor and fclose closes it.
  FILE* stream = ::fdopen(fd, "w");
  if (stream == nullptr) {
    ::close(fd);
    return common::Error("write " + file.string());
  }
  int ok = key != nullptr ? PEM_write_PrivateKey(stream, key, nullptr, nullptr, 0, nullptr, nullptr)
                          : PEM_write_X509(stream, certificate);
  // Buffered data is flushed here, so a full disk may show up only now. Closing before `ok` is
  // tested also releases the stream after a failed write.
  bool closed = std::fclose(stream) == 0;
  if (ok != 1 || !closed) return opensslError("write " + file.string());
  return {};
}

common::Result<X509Ptr> readCertificate(const std::filesystem::path& file) {
  BioPtr bio(BIO_new_file(file.c_str(), "r"));
  if (!bio) return opensslError("read " + file.string());
  X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) return opensslError("read " + file.string());
  return certificate;
}

common::Result<KeyPtr> readKey(const std::filesystem::path& file) {
  BioPtr bio(BIO_new_file(file.c_str(), "r"));
  if (!bio) return opensslError("read " + file.string());
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return opensslError("read " + file.string());
  return key;
}

// Upper-case hex pairs, high four bits first, joined by colons: the 32 bytes of a SHA-256 digest
// give 95 characters.
std::string fingerprintOf(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  X509_digest(certificate, EVP_sha256(), digest, &length);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) out += ':';
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace

common::Result<TlsMaterial> prepareTls(const std::filesystem::path& ca_dir,
                                       const std::vector<std::string>& names) {
  TlsMaterial material;
  material.ca_certificate_path = ca_dir / "ca.pem";
  material.ca_key_path = ca_dir / "ca.key";
  std::error_code ec;
  std::filesystem::create_directories(ca_dir, ec);
  if (ec) return common::Error("create " + ca_dir.string() + ": " + ec.message());

  // The pair is useful only together, so if either file is missing both are generated again and
  // written over what is there.
  if (std::filesystem::exists(material.ca_certificate_path) &&
      std::filesystem::exists(material.ca_key_path)) {
    auto certificate = readCertificate(material.ca_certificate_path);
    if (!certificate) return std::move(certificate).error();
    auto key = readKey(material.ca_key_path);
    if (!key) return std::move(key).error();
    material.ca_certificate = std::move(*certificate);
    material.ca_key = std::move(*key);
  } else {
    material.ca_key.reset(EVP_EC_gen("P-256"));
    if (!material.ca_key) return opensslError("generate CA key");
    auto certificate = makeCertificate(material.ca_key.get(), "Ostrel Test Controller CA", nullptr,
                                       nullptr, true, {});
    if (!certificate) return std::move(certificate).error();
    material.ca_certificate = std::move(*certificate);
    if (auto s = writePem(material.ca_key_path, nullptr, material.ca_key.get()); !s)
      return s.error();
    if (auto s = writePem(material.ca_certificate_path, material.ca_certificate.get(), nullptr); !s)
      return s.error();
  }

  // New on each call, so the fingerprint changes with it while a client that trusts the stored CA
  // needs no update.
  material.server_key.reset(EVP_EC_gen("P-256"));
  if (!material.server_key) return opensslError("generate server key");
  auto certificate =
      makeCertificate(material.server_key.get(), names.empty() ? "localhost" : names.front(),
                      material.ca_certificate.get(), material.ca_key.get(), false, names);
  if (!certificate) return std::move(certificate).error();
  material.server_certificate = std::move(*certificate);
  material.fingerprint = fingerprintOf(material.server_certificate.get());
  return material;
}

}  // namespace redfish_sim
