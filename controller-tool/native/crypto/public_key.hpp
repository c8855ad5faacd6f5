// One X.509 certificate with its public key and, optionally, the matching private key: import,
// classification, validation, signing and RSA encryption.
#pragma once

#include <string>
#include <vector>

#include "crypto/crypto.hpp"

namespace qxsrv::crypto {

namespace Encoding {
using Type = uint32_t;
inline constexpr Type Detect = 0;  // PEM when the data starts with "-----BEGIN" (10 bytes or more)
inline constexpr Type DER = 1;
inline constexpr Type PEM = 2;
}  // namespace Encoding

class PublicKeyContext {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual int ImportCertificate(const void* data, size_t length, Encoding::Type encoding) = 0;
    virtual bool HasImportCertificateByName() const = 0;
    virtual int ImportCertificateByName(const wchar_t* name) = 0;
    virtual bool HasImportCertificateUI() const = 0;
    virtual int ImportCertificateUI() = 0;
    virtual int ImportPFX(const void* data, size_t length, const char* password,
                          Encoding::Type encoding) = 0;
    virtual int ImportPrivateKey(const void* data, size_t length, const char* password,
                                 Encoding::Type encoding) = 0;
    virtual bool HasCertificate() const = 0;
    virtual bool HasPublicKey() const = 0;
    virtual bool HasPrivateKey() const = 0;
    virtual Algorithm::PubKeyCipherType GetPubKeyAlgorithm() const = 0;
    virtual int GetSignatureAlgorithm(Algorithm::PubKeyCipherType* kind,
                                      Algorithm::DigestType* digest) const = 0;
    virtual int ExportCertificate(void* output, size_t* length, Encoding::Type encoding) const = 0;
    virtual X509* GetInternalCertificate() const = 0;
    virtual EVP_PKEY* GetInternalPrivateKey() const = 0;
    virtual bool IsSelfSignedCertificate() const = 0;
    virtual bool IsDefaultCertificate() const = 0;
    virtual int ValidateCertificate() = 0;
    virtual int Encrypt(const void* input, size_t length, void* output, size_t* outputLength) = 0;
    virtual int Decrypt(const void* input, size_t length, void* output, size_t* outputLength) = 0;
    virtual uint32_t GetSignatureSize() const = 0;
    virtual int SignMsgDigest(Algorithm::DigestType type, const void* digest, size_t digestLength,
                              void* signature, size_t* signatureLength) = 0;
    virtual int VerifyMsgDigest(Algorithm::DigestType type, const void* digest, size_t digestLength,
                                const void* signature, size_t signatureLength) = 0;
  };

  PublicKeyContext();
  PublicKeyContext(const PublicKeyContext&) = delete;
  PublicKeyContext& operator=(const PublicKeyContext&) = delete;
  ~PublicKeyContext() = default;  // the embedded implementation goes with the facade

  ImplBase* operator->() { return impl_; }
  const ImplBase* operator->() const { return impl_; }

  // The trust files validation adds to the system defaults (the shared settings by default).
  void SetTrustFiles(std::vector<std::string> files) { storage_.trustFiles_ = std::move(files); }

 private:
  class PublicKeyImpl : public ImplBase {
   public:
    PublicKeyImpl();
    ~PublicKeyImpl() override;
    int ImportCertificate(const void* data, size_t length, Encoding::Type encoding) override;
    bool HasImportCertificateByName() const override { return false; }
    int ImportCertificateByName(const wchar_t*) override { return QXSRV_RC_NotSupported; }
    bool HasImportCertificateUI() const override { return false; }
    int ImportCertificateUI() override { return QXSRV_RC_NotSupported; }
    int ImportPFX(const void* data, size_t length, const char* password,
                  Encoding::Type encoding) override;
    int ImportPrivateKey(const void* data, size_t length, const char* password,
                         Encoding::Type encoding) override;
    bool HasCertificate() const override { return certificate_ != nullptr; }
    bool HasPublicKey() const override { return publicKey_ != nullptr; }
    bool HasPrivateKey() const override { return privateKey_ != nullptr; }
    Algorithm::PubKeyCipherType GetPubKeyAlgorithm() const override { return algorithm_; }
    int GetSignatureAlgorithm(Algorithm::PubKeyCipherType* kind,
                              Algorithm::DigestType* digest) const override;
    int ExportCertificate(void* output, size_t* length, Encoding::Type encoding) const override;
    X509* GetInternalCertificate() const override { return certificate_; }
    EVP_PKEY* GetInternalPrivateKey() const override { return privateKey_; }
    bool IsSelfSignedCertificate() const override { return selfSigned_; }
    bool IsDefaultCertificate() const override { return defaultCertificate_; }
    int ValidateCertificate() override;
    int Encrypt(const void* input, size_t length, void* output, size_t* outputLength) override;
    int Decrypt(const void* input, size_t length, void* output, size_t* outputLength) override;
    uint32_t GetSignatureSize() const override;
    int SignMsgDigest(Algorithm::DigestType type, const void* digest, size_t digestLength,
                      void* signature, size_t* signatureLength) override;
    int VerifyMsgDigest(Algorithm::DigestType type, const void* digest, size_t digestLength,
                        const void* signature, size_t signatureLength) override;

    std::vector<std::string> trustFiles_;

   private:
    int classify();
    bool isRsa() const;

    X509* certificate_ = nullptr;
    bool selfSigned_ = false;
    bool defaultCertificate_ = false;
    Algorithm::PubKeyCipherType algorithm_ = 0;
    EVP_PKEY* publicKey_ = nullptr;  // serves as both the RSA and the EC key of the certificate
    EVP_PKEY* privateKey_ = nullptr;
  };

  ImplBase* impl_;
  PublicKeyImpl storage_;
};

}  // namespace qxsrv::crypto
