// The native part's cryptography over OpenSSL 3: symmetric keys, AES ciphers, digests and HMAC,
// random bytes, key derivation and ECDH. Each public class is a thin facade over an embedded
// implementation reached through a pointer to its abstract interface.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "serverlib/status_codes.hpp"

namespace qxsrv::crypto {

// Overwrites a secret with 0xFF bytes in a way the optimiser keeps.
void WipeFF(void* data, size_t size);

// A fixed array that overwrites itself with 0xFF when it goes out of scope.
template <size_t N, class T = unsigned char> struct CryptoBuffer {
  T data[N] = {};
  CryptoBuffer() = default;
  CryptoBuffer(const CryptoBuffer&) = delete;
  CryptoBuffer& operator=(const CryptoBuffer&) = delete;
  ~CryptoBuffer() { WipeFF(data, sizeof(data)); }
  static constexpr size_t size() { return N; }
};

namespace Algorithm {

// Bits 19 and up: key size in bytes; bits 8-15: mode (2 GCM, else CBC); bits 0-7: family (3 AES).
using SymmetricCipherType = uint32_t;
inline constexpr SymmetricCipherType AES_256_GCM = 0x1000203;
inline constexpr SymmetricCipherType AES_256_CBC = 0x1000103;

// Bits 19 and up: digest size in bytes; bit 8: HMAC; bits 0-7: family (1 MD5, 2 SHA).
using DigestType = uint32_t;
inline constexpr DigestType MD5 = 0x800001;
inline constexpr DigestType SHA1 = 0xA00002;
inline constexpr DigestType SHA1_HMAC = 0xA00102;
inline constexpr DigestType SHA256 = 0x1000002;
inline constexpr DigestType SHA256_HMAC = 0x1000102;
inline constexpr DigestType SHA384 = 0x1800002;
inline constexpr DigestType SHA384_HMAC = 0x1800102;
inline constexpr DigestType SHA512 = 0x2000002;
inline constexpr DigestType SHA512_HMAC = 0x2000102;

// Bits 19 and up: key size in bytes; low bits: the kind.
using PubKeyCipherType = uint32_t;
inline constexpr PubKeyCipherType RSA_1024 = 0x4000004;
inline constexpr PubKeyCipherType RSA_2048 = 0x8000004;
inline constexpr PubKeyCipherType RSA_4096 = 0x10000004;
inline constexpr PubKeyCipherType EC_P384 = 0x1808005;
inline constexpr PubKeyCipherType ECDH_P384 = 0x1808006;
// Signature kinds answered by PublicKeyContext::GetSignatureAlgorithm.
inline constexpr PubKeyCipherType SIG_RSA_PKCS1 = 4;
inline constexpr PubKeyCipherType SIG_ECDSA = 7;
inline constexpr PubKeyCipherType SIG_RSA_PSS = 0x104;

using KDFType = uint32_t;
inline constexpr KDFType KDF_RAW = 264;    // the first bytes of the secret
inline constexpr KDFType KDF_PRAMO = 520;  // the channel session-key derivation

}  // namespace Algorithm

// Prepares the layer once per process (safe from any thread); 0 when ready, -1 otherwise.
int Initialize();
int GenerateRandomBytes(void* buffer, size_t length);
// The digest for a SHA type, with or without the HMAC bit; null for anything else (MD5 too).
const EVP_MD* GetMsgDigestType(Algorithm::DigestType type);
int _CreateMsgDigest(Algorithm::DigestType type, const void* data, size_t length, void* output,
                     size_t outputLength, const void* key, size_t keyLength);
class SymmetricKey;
int DeriveKey(Algorithm::KDFType type, const void* secret, size_t secretLength, void* output,
              size_t outputLength);
int DeriveKey(Algorithm::KDFType type, const void* secret, size_t secretLength, SymmetricKey* key);
// The 32-byte channel session key from an ECDH secret (label and context from the shared settings).
int DeriveKey_PRAMO(const void* secret, size_t secretLength, void* output, size_t outputLength);
void DebugPrintCryptoErrorMsg(const char* prefix);
void DebugPrintX509StoreErrorMsg(X509_STORE_CTX* context, const char* prefix);
const char* GetImplementationName();

struct OpenSSLVersion {
  // True when the library's version text names major version 3 or later.
  static bool IsNewOpenSSLVersion();
  static bool IsNewOpenSSLVersion(const char* versionText);
};

// ---------------------------------------------------------------------------------------------

class SymmetricKey {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual int SetAlgorithm(Algorithm::SymmetricCipherType type) = 0;
    virtual Algorithm::SymmetricCipherType GetAlgorithm() const = 0;
    virtual uint32_t GetKeySize() const = 0;
    virtual int GenerateRandomKey() = 0;
    virtual int SetKeyBytes(const void* bytes) = 0;
    virtual int ExportKey(void* output) const = 0;
    virtual const uint8_t* GetKeyObject() const = 0;
    virtual int SetKeyObject(void* object) = 0;
  };

  explicit SymmetricKey(Algorithm::SymmetricCipherType type = 0, const void* key = nullptr);
  SymmetricKey(const SymmetricKey&) = delete;
  SymmetricKey& operator=(const SymmetricKey&) = delete;
  ~SymmetricKey() = default;  // the embedded implementation goes with the facade

  int SetAlgorithm(Algorithm::SymmetricCipherType type) { return impl_->SetAlgorithm(type); }
  Algorithm::SymmetricCipherType GetAlgorithm() const { return impl_->GetAlgorithm(); }
  uint32_t GetKeySize() const { return impl_->GetKeySize(); }
  int GenerateRandomKey() { return impl_->GenerateRandomKey(); }
  int SetKeyBytes(const void* bytes) { return impl_->SetKeyBytes(bytes); }
  int ExportKey(void* output) const { return impl_->ExportKey(output); }
  const uint8_t* GetKeyObject() const { return impl_->GetKeyObject(); }
  int SetKeyObject(void* object) { return impl_->SetKeyObject(object); }

 private:
  class SymmetricKeyImpl : public ImplBase {
   public:
    int SetAlgorithm(Algorithm::SymmetricCipherType type) override;
    Algorithm::SymmetricCipherType GetAlgorithm() const override { return algorithm_; }
    uint32_t GetKeySize() const override { return keySize_; }
    int GenerateRandomKey() override;
    int SetKeyBytes(const void* bytes) override;
    int ExportKey(void* output) const override;
    const uint8_t* GetKeyObject() const override { return key_; }
    int SetKeyObject(void*) override { return QXSRV_RC_NotSupported; }

   private:
    Algorithm::SymmetricCipherType algorithm_ = 0;
    uint8_t key_[32] = {};
    uint8_t keySize_ = 0;
  };

  ImplBase* impl_;
  SymmetricKeyImpl storage_;
};

class SymmetricCipher {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual void SetKey(SymmetricKey* key) = 0;
    // Lengths: the output length is the capacity on entry and the bytes written on return.
    virtual int Encrypt(const void* input, size_t inputLength, void* output, size_t* outputLength,
                        const void* iv, size_t ivLength) = 0;
    virtual int EncryptAndCreateTag(const void* input, size_t inputLength, void* output,
                                    size_t* outputLength, const void* iv, size_t ivLength,
                                    void* tag, size_t tagLength, const void* additional,
                                    size_t additionalLength) = 0;
    virtual int Decrypt(const void* input, size_t inputLength, void* output, size_t* outputLength,
                        const void* iv, size_t ivLength) = 0;
    virtual int DecryptAndVerifyTag(const void* input, size_t inputLength, void* output,
                                    size_t* outputLength, const void* iv, size_t ivLength,
                                    const void* tag, size_t tagLength, const void* additional,
                                    size_t additionalLength) = 0;
  };

  // The key is not owned and must outlive the cipher.
  explicit SymmetricCipher(SymmetricKey* key = nullptr);
  SymmetricCipher(const SymmetricCipher&) = delete;
  SymmetricCipher& operator=(const SymmetricCipher&) = delete;
  ~SymmetricCipher() = default;  // the embedded implementation goes with the facade

  void SetKey(SymmetricKey* key) { impl_->SetKey(key); }
  int Encrypt(const void* in, size_t inLen, void* out, size_t* outLen, const void* iv,
              size_t ivLen) {
    return impl_->Encrypt(in, inLen, out, outLen, iv, ivLen);
  }
  int EncryptAndCreateTag(const void* in, size_t inLen, void* out, size_t* outLen, const void* iv,
                          size_t ivLen, void* tag, size_t tagLen, const void* add = nullptr,
                          size_t addLen = 0) {
    return impl_->EncryptAndCreateTag(in, inLen, out, outLen, iv, ivLen, tag, tagLen, add, addLen);
  }
  int Decrypt(const void* in, size_t inLen, void* out, size_t* outLen, const void* iv,
              size_t ivLen) {
    return impl_->Decrypt(in, inLen, out, outLen, iv, ivLen);
  }
  int DecryptAndVerifyTag(const void* in, size_t inLen, void* out, size_t* outLen, const void* iv,
                          size_t ivLen, const void* tag, size_t tagLen, const void* add = nullptr,
                          size_t addLen = 0) {
    return impl_->DecryptAndVerifyTag(in, inLen, out, outLen, iv, ivLen, tag, tagLen, add, addLen);
  }

 private:
  class SymmetricCipherImpl : public ImplBase {
   public:
    ~SymmetricCipherImpl() override;
    void SetKey(SymmetricKey* key) override;
    int Encrypt(const void* in, size_t inLen, void* out, size_t* outLen, const void* iv,
                size_t ivLen) override {
      return run(true, false, in, inLen, out, outLen, iv, ivLen, nullptr, 0);
    }
    int EncryptAndCreateTag(const void* in, size_t inLen, void* out, size_t* outLen, const void* iv,
                            size_t ivLen, void* tag, size_t tagLen, const void*, size_t) override {
      return run(true, true, in, inLen, out, outLen, iv, ivLen, tag, tagLen);
    }
    int Decrypt(const void* in, size_t inLen, void* out, size_t* outLen, const void* iv,
                size_t ivLen) override {
      return run(false, false, in, inLen, out, outLen, iv, ivLen, nullptr, 0);
    }
    int DecryptAndVerifyTag(const void* in, size_t inLen, void* out, size_t* outLen, const void* iv,
                            size_t ivLen, const void* tag, size_t tagLen, const void*,
                            size_t) override {
      return run(false, true, in, inLen, out, outLen, iv, ivLen, const_cast<void*>(tag), tagLen);
    }

   private:
    int run(bool encrypt, bool gcm, const void* in, size_t inLen, void* out, size_t* outLen,
            const void* iv, size_t ivLen, void* tag, size_t tagLen);

    SymmetricKey* key_ = nullptr;
    bool gcm_ = false;
    EVP_CIPHER_CTX* context_ = nullptr;
  };

  ImplBase* impl_;
  SymmetricCipherImpl storage_;
};

class MsgDigest {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual uint32_t GetDigestSize() const = 0;
    virtual void Update(const void* data, size_t length) = 0;
    virtual int Finish(void* output, size_t outputLength) = 0;
  };

  // A non-empty key makes the digest an HMAC.
  explicit MsgDigest(Algorithm::DigestType type, const void* key = nullptr, size_t keyLength = 0);
  MsgDigest(const MsgDigest&) = delete;
  MsgDigest& operator=(const MsgDigest&) = delete;
  ~MsgDigest() = default;  // the embedded implementation goes with the facade

  uint32_t GetDigestSize() const { return impl_->GetDigestSize(); }
  void Update(const void* data, size_t length) { impl_->Update(data, length); }
  int Finish(void* output, size_t outputLength) { return impl_->Finish(output, outputLength); }

 private:
  class MsgDigestImpl : public ImplBase {
   public:
    MsgDigestImpl(Algorithm::DigestType type, const void* key, size_t keyLength);
    ~MsgDigestImpl() override;
    uint32_t GetDigestSize() const override { return size_; }
    void Update(const void* data, size_t length) override;
    int Finish(void* output, size_t outputLength) override;

   private:
    EVP_MD_CTX* digest_ = nullptr;
    EVP_MAC_CTX* mac_ = nullptr;
    uint32_t size_ = 0;
  };

  ImplBase* impl_;
  MsgDigestImpl storage_;
};

class ECDH {
 public:
  class ImplBase {
   public:
    virtual ~ImplBase() = default;
    virtual int SetCurve(Algorithm::PubKeyCipherType type) = 0;
    virtual int GenerateKeyPair() = 0;
    virtual int UseStaticKeyPair(const void* publicKey, const void* privateKey) = 0;
    virtual uint32_t GetOurPublicKeySize() const = 0;
    virtual int ExportOurPublicKey(void* output, size_t* length) = 0;
    virtual int ExportOurPrivateKey(void* output, size_t* length) = 0;
    virtual int ImportPeerPublicKey(const void* data, size_t length) = 0;
    virtual int ComputeSharedSecret() = 0;
    virtual int DeriveKey(Algorithm::KDFType type, SymmetricKey* key) = 0;
  };

  ECDH();
  ECDH(const ECDH&) = delete;
  ECDH& operator=(const ECDH&) = delete;
  ~ECDH() = default;  // the embedded implementation goes with the facade

  int SetCurve(Algorithm::PubKeyCipherType type) { return impl_->SetCurve(type); }
  int GenerateKeyPair() { return impl_->GenerateKeyPair(); }
  int UseStaticKeyPair(const void* pub, const void* priv) {
    return impl_->UseStaticKeyPair(pub, priv);
  }
  uint32_t GetOurPublicKeySize() const { return impl_->GetOurPublicKeySize(); }
  int ExportOurPublicKey(void* output, size_t* length) {
    return impl_->ExportOurPublicKey(output, length);
  }
  int ExportOurPrivateKey(void* output, size_t* length) {
    return impl_->ExportOurPrivateKey(output, length);
  }
  int ImportPeerPublicKey(const void* data, size_t length) {
    return impl_->ImportPeerPublicKey(data, length);
  }
  int ComputeSharedSecret() { return impl_->ComputeSharedSecret(); }
  int DeriveKey(Algorithm::KDFType type, SymmetricKey* key) { return impl_->DeriveKey(type, key); }

 private:
  class ECDHImpl : public ImplBase {
   public:
    ~ECDHImpl() override;
    int SetCurve(Algorithm::PubKeyCipherType type) override;
    int GenerateKeyPair() override;
    int UseStaticKeyPair(const void*, const void*) override { return QXSRV_RC_NotSupported; }
    uint32_t GetOurPublicKeySize() const override { return 129; }
    int ExportOurPublicKey(void* output, size_t* length) override;
    int ExportOurPrivateKey(void*, size_t*) override { return QXSRV_RC_NotSupported; }
    int ImportPeerPublicKey(const void* data, size_t length) override;
    int ComputeSharedSecret() override;
    int DeriveKey(Algorithm::KDFType type, SymmetricKey* key) override;

   private:
    EVP_PKEY* ours_ = nullptr;
    EVP_PKEY* peer_ = nullptr;
    int curve_ = 0;  // OpenSSL curve id, 0 until SetCurve
    uint8_t secret_[128] = {};
    size_t secretLength_ = 0;
  };

  ImplBase* impl_;
  ECDHImpl storage_;
};

}  // namespace qxsrv::crypto
