/*
 * Makes short-lived certificate authorities and server certificates with OpenSSL, and lays out
 * trust folders that contain such an authority. An authority signs itself on creation and then
 * signs what issue makes; writeTestCertificates runs both steps and stores the results as PEM
 * files. writeTrustFolder works from a CA file alone, writing it into a bundle and under a name
 * derived from its subject hash. Failures travel back as Result or Status values, with OpenSSL
 * objects released by their smart pointers.
 */
#include "common/test_certs.hpp"

#include <cstdio>
#include <fstream>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/files.hpp"

namespace common {

namespace {

// OpenSSL objects must be released by their own free functions, so each smart pointer type below
// names its deleter.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

// The result is null when generation fails; both callers check for that.
KeyPtr newKey() { return KeyPtr(EVP_EC_gen("P-256")); }

bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Values such as "hash" and "keyid:always" are worked out from the certificates in this context,
  // so the subject's public key must be set before its extensions are added.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked; -1
  // appends it at the end.
  bool ok = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// Without an issuer the certificate names itself as issuer and is signed with its own key. Pass
// issuer and issuerKey together, or neither, so that the name and the signature belong to the same
// party.
Result<CertPtr> makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                                EVP_PKEY* issuerKey, std::chrono::hours validity,
                                const std::vector<std::pair<int, std::string>>& extensions) {
  CertPtr cert(X509_new());
  if (!cert) return Error("X509_new failed");
  // The field counts from zero, so 2 means version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit lets the serial fit in 16 bytes as a positive number; a first byte of
  // 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Starting an hour in the past allows for a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Hours become seconds from now: 24 gives 86400. A negative validity gives a certificate that
  // has already expired.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validity.count()) * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Ostrel Tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // This copies the signer's subject, so for a self-signed certificate the subject entries must
  // already be filled in.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  for (const auto& [nid, value] : extensions) {
    if (!addExtension(cert.get(), signer, nid, value))
      return Error("cannot add certificate extension " + value);
  }
  // Signing comes last because the signature covers the fields set above; a later change would
  // make it invalid.
  if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0) {
    return Error("certificate signing failed");
  }
  return cert;
}

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // The data pointer refers to memory owned by the BIO, so the text is copied out before the BIO
  // is freed.
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string pemOf(X509* cert) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  return bioText(bio.get());
}

std::string keyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  // With no cipher given, the private key is written unencrypted and can be loaded without a
  // passphrase.
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bioText(bio.get());
}

Status writeFile(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the check below also sees an error that appears only at that
  // point.
  out.close();
  if (!out) return Error("write " + file.string() + " failed");
  return okStatus();
}

}  // namespace

struct TestCertificateAuthority::State {
  KeyPtr key;
  CertPtr cert;
  std::string pem;
};

Result<TestCertificateAuthority> TestCertificateAuthority::create(std::string commonName) {
  auto state = std::make_shared<State>();
  state->key = newKey();
  if (!state->key) return Error("create test CA: key generation failed");
  // The subject key identifier is needed later: the "keyid:always" extension of each issued
  // certificate is taken from it.
  auto cert =
      makeCertificate(state->key.get(), commonName, nullptr, nullptr, std::chrono::hours(24 * 365),
                      {{NID_basic_constraints, "critical,CA:TRUE"},
                       {NID_key_usage, "critical,keyCertSign,cRLSign"},
                       {NID_subject_key_identifier, "hash"}});
  if (!cert.ok()) return cert.error().wrap("create test CA");
  state->cert = std::move(cert).value();
  state->pem = pemOf(state->cert.get());
  TestCertificateAuthority authority;
  authority.state_ = std::move(state);
  return authority;
}

const std::string& TestCertificateAuthority::certificatePem() const { return state_->pem; }

Status TestCertificateAuthority::writeCertificate(const std::filesystem::path& file) const {
  return writeFile(file, state_->pem);
}

Result<TestCertificate>
TestCertificateAuthority::issue(const TestCertificateOptions& options) const {
  KeyPtr key = newKey();
  if (!key) return Error("issue test certificate: key generation failed");
  std::string names;
  for (const std::string& dns : options.dnsNames)
    names += (names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const std::string& ip : options.ipAddresses)
    names += (names.empty() ? "" : ",") + ("IP:" + ip);
  std::vector<std::pair<int, std::string>> extensions = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_authority_key_identifier, "keyid:always"},
  };
  // With no names given, the extension is left out, as an empty value could not be turned into
  // one.
  if (!names.empty()) extensions.emplace_back(NID_subject_alt_name, names);
  auto cert = makeCertificate(key.get(), options.commonName, state_->cert.get(), state_->key.get(),
                              options.validity, extensions);
  if (!cert.ok()) return cert.error().wrap("issue test certificate");
  TestCertificate out;
  out.certificatePem = pemOf(cert->get());
  out.keyPem = keyPem(key.get());
  // The first call only measures. The second writes and moves its pointer forward, hence the
  // separate cursor. If measuring fails, certificateDer stays empty.
  int length = i2d_X509(cert->get(), nullptr);
  if (length > 0) {
    out.certificateDer.resize(static_cast<size_t>(length));
    unsigned char* cursor = out.certificateDer.data();
    i2d_X509(cert->get(), &cursor);
  }
  return out;
}

Status TestCertificate::write(const std::filesystem::path& certificateFile,
                              const std::filesystem::path& keyFile) const {
  if (Status status = writeFile(certificateFile, certificatePem); !status.ok()) return status;
  return writeFile(keyFile, keyPem);
}

Result<TestCertificateFiles> writeTestCertificates(const std::filesystem::path& folder,
                                                   const TestCertificateOptions& options) {
  // Each call makes a new authority, and its private key is not written out, so the files alone
  // cannot be used to sign further certificates.
  auto authority = TestCertificateAuthority::create();
  if (!authority.ok()) return authority.error();
  auto server = authority->issue(options);
  if (!server.ok()) return server.error();
  TestCertificateFiles files{folder / "ca.pem", folder / "server.pem", folder / "server.key",
                             std::move(*server)};
  if (Status status = authority->writeCertificate(files.caFile); !status.ok())
    return status.error();
  if (Status status = files.server.write(files.certificateFile, files.keyFile); !status.ok())
    return status.error();
  return files;
}

Status writeTrustFolder(const std::filesystem::path& folder, const std::filesystem::path& caFile,
                        SystemRoots roots) {
  namespace fs = std::filesystem;
  const fs::path system = kSystemTrustFolder;
  constexpr const char* kBundle = "ca-certificates.crt";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return Error("create " + folder.string() + ": " + error.message());
  if (roots == SystemRoots::kKept) {
    for (const auto& entry : fs::directory_iterator(system, error)) {
      // The bundle is skipped here because it is put together below from the system's bundle and
      // the new CA.
      if (entry.path().filename() == kBundle) continue;
      fs::copy(entry.path(), folder / entry.path().filename(),
               fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, error);
      if (error) return Error("copy " + entry.path().string() + ": " + error.message());
    }
    // If the folder cannot be opened, the loop runs zero times and leaves the reason in error, so
    // it is checked after the loop.
    if (error) return Error("read " + system.string() + ": " + error.message());
  }

  auto read = readWholeFile(caFile);
  if (!read.ok()) return read.error();
  const std::string& ca = *read;
  // The BIO reads straight from ca without copying, so ca has to outlive it.
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(ca.data(), static_cast<int>(ca.size())));
  // Only the first certificate in the file is parsed, and the hash below comes from it; the bundle
  // and the hash-named file receive the file's whole text.
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return Error("no PEM certificate in " + caFile.string());
  int ok = 0;
  const unsigned long hash =
      X509_NAME_hash_ex(X509_get_subject_name(cert.get()), nullptr, nullptr, &ok);
  if (ok != 1) return Error("cannot hash the subject of " + caFile.string());

  std::string bundle;
  if (roots == SystemRoots::kKept) {
    auto systemBundle = readWholeFile(system / kBundle);
    if (!systemBundle.ok()) return systemBundle.error();
    bundle = std::move(*systemBundle);
    // Without this line break, the last END line of the bundle would run into the BEGIN line of
    // the CA.
    if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  }
  bundle += ca;
  const ReplaceOptions mode{.mode = 0644};
  if (Status written = replaceFileAtomically(folder / kBundle, bundle, mode); !written.ok())
    return written;

  char name[32];
  for (int index = 0;; ++index) {  // a taken hash gets the next suffix, as the host's refresh does
    // A hash of 0x1a2b3c4d gives "1a2b3c4d.0", then "1a2b3c4d.1" if that is taken. Leading zeros
    // are kept, so the first part has eight digits.
    std::snprintf(name, sizeof name, "%08lx.%d", hash, index);
    // symlink_status looks at the link itself, so a dangling link also counts as a taken name.
    if (!fs::exists(fs::symlink_status(folder / name))) break;
  }
  return replaceFileAtomically(folder / name, ca, mode);
}

}  // namespace common
