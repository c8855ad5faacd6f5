#include "app/server/certmgr/certmgr.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/server/crypto/crypto.hpp"
#include "app/server/logger/logger.hpp"
#include "common/child_process.hpp"
#include "common/files.hpp"

namespace fm::certmgr {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using Certificate = std::unique_ptr<X509, X509Deleter>;
using Bio = std::unique_ptr<BIO, BioDeleter>;

// The maker identity in the CA's name.
constexpr const char* kCountry = "US";
constexpr const char* kState = "Texas";
constexpr const char* kLocality = "Austin";
constexpr const char* kOrganization = "Ostrel Systems";
constexpr const char* kUnit = "Server Management";
constexpr const char* kEmail = "support@ostrel.example";

common::Error opensslError(std::string_view what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return common::Error(fmt::format("{}: {}", what, text));
}

// The CA signs only the hub's own leaves: no intermediate below it, and no host name but the one
// its leaves carry. Addresses stay open: a leaf takes the host's addresses at each start, which a
// constraint fixed in a CA clients already hold would refuse once they change.
constexpr const char* kCABasicConstraints = "critical,CA:TRUE,pathlen:0";
constexpr const char* kCANameConstraints = "critical,permitted;DNS:localhost";

bool hasCAConstraints(X509* certificate) {
  return X509_get_pathlen(certificate) == 0 &&
         X509_get_ext_by_NID(certificate, NID_name_constraints, -1) >= 0;
}

const EVP_MD* digestFor(std::string_view profile) {
  return profile == "p384" ? EVP_sha384() : EVP_sha256();
}

Status setValidity(X509* certificate, Clock::time_point now) {
  const std::time_t from = Clock::to_time_t(now - std::chrono::minutes(1));
  const std::time_t to = Clock::to_time_t(now + std::chrono::hours(8760));
  if (ASN1_TIME_set(X509_getm_notBefore(certificate), from) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(certificate), to) == nullptr) {
    return opensslError("set validity");
  }
  return common::okStatus();
}

Status addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (extension == nullptr) return opensslError(fmt::format("extension {}", OBJ_nid2sn(nid)));
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  if (added != 1) return opensslError("add extension");
  return common::okStatus();
}

Result<std::string> toPem(X509* certificate) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
    return opensslError("encode certificate");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

bool samePublicKey(X509* certificate, EVP_PKEY* key) {
  EVP_PKEY* inCertificate = X509_get0_pubkey(certificate);
  return inCertificate != nullptr && EVP_PKEY_get_base_id(inCertificate) == EVP_PKEY_EC &&
         EVP_PKEY_eq(inCertificate, key) == 1;
}

Result<Certificate> loadCACert(const fs::path& path) {
  auto text = common::readWholeFile(path);
  if (!text) return text.error();
  Bio bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  Certificate certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!certificate) return common::Error(fmt::format("no PEM block in {}", path.string()));
  return certificate;
}

struct Generated {
  Certificate certificate;
  std::string pem;
};

Result<Generated> generateCACert(EVP_PKEY* key, std::string_view profile, Clock::time_point now) {
  Certificate certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), 2) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) != 1) {
    return opensslError("new certificate");
  }
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const std::pair<const char*, const char*> parts[] = {
      {"C", kCountry}, {"ST", kState},   {"L", kLocality},         {"O", kOrganization},
      {"OU", kUnit},   {"CN", "OSTREL"}, {"emailAddress", kEmail},
  };
  for (const auto& [field, value] : parts) {
    if (X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(value), -1, -1, 0) != 1) {
      return opensslError("set name");
    }
  }
  if (X509_set_issuer_name(certificate.get(), name) != 1) return opensslError("set issuer");
  if (Status valid = setValidity(certificate.get(), now); !valid) return valid.error();
  if (X509_set_pubkey(certificate.get(), key) != 1) return opensslError("set key");
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, kCABasicConstraints},
                                   std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   std::pair{NID_name_constraints, kCANameConstraints},
                                   std::pair{NID_subject_key_identifier, "hash"}}) {
    if (Status added = addExtension(certificate.get(), certificate.get(), nid, value); !added)
      return added.error();
  }
  if (X509_sign(certificate.get(), key, digestFor(profile)) <= 0) return opensslError("sign");
  auto pem = toPem(certificate.get());
  if (!pem) return pem.error();
  return Generated{std::move(certificate), std::move(pem).value()};
}

struct LoadedCA {
  Certificate certificate;
  bool madeNow = false;
};

Result<LoadedCA> loadOrGenerateCA(EVP_PKEY* key, const fs::path& folder, std::string_view profile,
                                  Clock::time_point now) {
  const fs::path path = folder / "ca.crt";
  if (auto loaded = loadCACert(path)) {
    std::time_t current = Clock::to_time_t(now);
    if (X509_cmp_time(X509_get0_notAfter(loaded->get()), &current) > 0) {
      if (!samePublicKey(loaded->get(), key)) {
        logger::Info("certmgr: CA certificate key mismatch (master key changed?) — regenerating");
      } else if (!hasCAConstraints(loaded->get())) {
        // Same key and name: leaves verify under the old copy and the new one alike.
        logger::Info("certmgr: CA certificate lacks its path and name constraints — regenerating");
      } else {
        logger::Debug("certmgr: loaded existing CA certificate from {}", path.string());
        return LoadedCA{std::move(loaded).value(), false};
      }
    } else {
      logger::Info("certmgr: CA certificate expired — regenerating");
    }
  }
  auto generated = generateCACert(key, profile, now);
  if (!generated) return common::Error::wrap("generate CA certificate", generated.error());
  if (Status written = common::replaceFileAtomically(path, generated->pem, {.mode = 0644});
      !written) {
    return common::Error::wrap("write ca.crt", written.error());
  }
  logger::Info("certmgr: CA certificate generated and saved to {}", path.string());
  return LoadedCA{std::move(generated->certificate), true};
}

Result<TlsConfig> generateServerCert(EVP_PKEY* caKey, X509* ca, std::string_view profile,
                                     const Options& options, Clock::time_point now) {
  crypto::PrivateKey key(EVP_EC_gen(crypto::ellipticCurve(profile)));
  if (!key) return opensslError("generate key");
  Certificate certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), 2) != 1)
    return opensslError("new certificate");
  unsigned char serialBytes[16];
  if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) return opensslError("serial");
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
      BN_bin2bn(serialBytes, sizeof serialBytes, nullptr), &BN_free);
  if (!serial ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
    return opensslError("serial");
  }
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(certificate.get(), X509_get_subject_name(ca)) != 1) {
    return opensslError("set name");
  }
  if (Status valid = setValidity(certificate.get(), now); !valid) return valid.error();
  if (X509_set_pubkey(certificate.get(), key.get()) != 1) return opensslError("set key");
  std::string names = "DNS:localhost,IP:127.0.0.1";
  auto addresses = options.localIPs ? options.localIPs() : localIPs();
  if (addresses) {
    for (const std::string& address : *addresses) names += ",IP:" + address;
  }
  for (const auto& [nid, value] :
       {std::pair{NID_key_usage, std::string("critical,digitalSignature")},
        std::pair{NID_ext_key_usage, std::string("serverAuth")},
        std::pair{NID_subject_alt_name, names},
        std::pair{NID_authority_key_identifier, std::string("keyid:always")}}) {
    if (Status added = addExtension(certificate.get(), ca, nid, value); !added)
      return added.error();
  }
  if (X509_sign(certificate.get(), caKey, digestFor(profile)) <= 0) return opensslError("sign");
  TlsConfig config;
  auto pem = toPem(certificate.get());
  if (!pem) return pem.error();
  config.certificatePem = std::move(pem).value();
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return opensslError("encode key");
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  config.privateKeyPem.assign(data, static_cast<size_t>(size));
  OPENSSL_cleanse(data, static_cast<size_t>(size));
  return config;
}

}  // namespace

std::optional<std::vector<std::string>> localIPs() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  std::vector<std::string> out;
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                  sizeof text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                  sizeof text);
    } else {
      continue;
    }
    out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

Result<int> runProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return common::Error("no program");
  std::vector<char*> raw;
  for (const std::string& arg : argv) raw.push_back(const_cast<char*>(arg.c_str()));
  raw.push_back(nullptr);
  // Made before the fork: the child may only make async-signal-safe calls.
  std::vector<std::string> environment = common::process::childEnvironment(
      common::process::environmentWith({}), common::process::ServiceCredentialInChild::kDrop);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = ::fork();
  if (child < 0) return common::Error(fmt::format("start {}: {}", argv[0], std::strerror(errno)));
  if (child == 0) {
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    ::execvpe(raw[0], raw.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      return common::Error(fmt::format("wait {}: {}", argv[0], std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
    return common::Error(fmt::format("start {}: not found", argv[0]));
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

SystemTrustStore::SystemTrustStore(fs::path folder, std::vector<std::string> refresh)
    : folder_(std::move(folder)), refresh_(std::move(refresh)) {}

Status SystemTrustStore::install(const fs::path& caFile) {
  auto text = common::readWholeFile(caFile);
  if (!text) return common::Error::wrap("read cert file", text.error());
  if (text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return common::Error(fmt::format("no PEM block found in {}", caFile.string()));
  }
  if (Status made = common::createFolders(folder_, 0755); !made) return made;
  if (Status copied =
          common::replaceFileAtomically(folder_ / "ostrel-ca.crt", *text, {.mode = 0644});
      !copied) {
    return common::Error::wrap("copy certificate", copied.error());
  }
  auto status = runProgram(refresh_);
  if (!status) return status.error();
  if (*status != 0)
    return common::Error(fmt::format("{} exited with status {}", refresh_.front(), *status));
  return common::okStatus();
}

Result<TlsConfig> LoadOrGenerate(std::string_view masterKey, const fs::path& folder,
                                 std::optional<std::string> profile, const Options& options) {
  const std::string chosen = profile.value_or("p256");
  const Clock::time_point now = options.clock->wallTime();
  auto caKey = crypto::DeriveCAKeyForProfile(masterKey, chosen);
  if (!caKey) return common::Error::wrap("derive CA key", caKey.error());
  auto ca = loadOrGenerateCA(caKey->get(), folder, chosen, now);
  if (!ca) return common::Error::wrap("CA certificate", ca.error());
  if (ca->madeNow && options.trust != nullptr) {
    const fs::path path = folder / "ca.crt";
    if (Status installed = options.trust->install(path); !installed) {
      logger::Warn(
          "certmgr: OS trust store installation failed: {} — manually import {} to trust this server",
          installed.error().text(), path.string());
    } else {
      logger::Info("certmgr: CA certificate installed into OS trust store");
    }
  }
  auto config = generateServerCert(caKey->get(), ca->certificate.get(), chosen, options, now);
  if (!config) return common::Error::wrap("server certificate", config.error());
  auto caPem = toPem(ca->certificate.get());
  if (caPem) config->caCertificatePem = std::move(caPem).value();
  return config;
}

}  // namespace fm::certmgr
