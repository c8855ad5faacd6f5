#include <memory>
#include <string>

#include "crypto/public_key.hpp"
#include "serverlib/debug_log.hpp"
#include "settings/native_settings.hpp"
#include "support/native_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qxsrv::crypto;
using native_testing::Bytes;
using native_testing::openssl;
using native_testing::readBytes;
using native_testing::TempFolder;

// Issuer subject in the command-line tool's form from the one-line name of the shared settings.
std::string defaultIssuerSubject() {
  std::string dn = morva::settings::kDefaultIssuerDn;
  std::string out = "/";
  for (size_t i = 0; i < dn.size(); ++i) {
    if (dn.compare(i, 2, ", ") == 0) {
      out += '/';
      ++i;
    } else {
      out += dn[i];
    }
  }
  return out;
}

class NativePublicKey : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(Initialize(), 0);
    folder_ = new TempFolder();
    auto run = [](std::vector<std::string> args) {
      ASSERT_TRUE(openssl(*folder_, args)) << args[0] << " " << args[1];
    };
    auto selfSigned = [&](const std::string& name, const std::string& key,
                          const std::string& subject) {
      run({"req", "-x509", "-newkey", key, "-nodes", "-keyout", name + ".key", "-out",
           name + ".pem", "-subj", subject, "-days", "2"});
    };
    auto issue = [&](const std::string& name, const std::string& key, const std::string& ca) {
      run({"req", "-newkey", key, "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
           "-subj", "/CN=" + name});
      run({"x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
           "-CAcreateserial", "-out", name + ".pem", "-days", "2"});
    };
    selfSigned("ca", "rsa:2048", "/CN=Test Root");
    issue("leaf", "rsa:2048", "ca");
    run({"ecparam", "-name", "secp384r1", "-out", "p384.param"});
    issue("ec384", "ec:p384.param", "ca");
    run({"ecparam", "-name", "prime256v1", "-out", "p256.param"});
    selfSigned("ec256", "ec:p256.param", "/CN=P256");
    selfSigned("rsa3072", "rsa:3072", "/CN=Big");
    selfSigned("factory", "rsa:2048", defaultIssuerSubject());
    issue("controller", "rsa:2048", "factory");
    run({"x509", "-in", "leaf.pem", "-outform", "DER", "-out", "leaf.der"});
    run({"pkcs12", "-export", "-in", "leaf.pem", "-inkey", "leaf.key", "-out", "leaf.pfx",
         "-passout", "pass:secret"});
    run({"pkey", "-in", "leaf.key", "-aes256", "-passout", "pass:kp", "-out", "leaf.enc.pem"});
    run({"pkcs8", "-topk8", "-in", "leaf.key", "-outform", "DER", "-passout", "pass:kp", "-out",
         "leaf.p8.der"});
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static Bytes file(const std::string& name) { return readBytes(folder_->file(name)); }
  static int importCertificate(PublicKeyContext& context, const std::string& name,
                               Encoding::Type encoding = 0) {
    Bytes data = file(name);
    return context->ImportCertificate(data.data(), data.size(), encoding);
  }

  static TempFolder* folder_;
};

TempFolder* NativePublicKey::folder_ = nullptr;

TEST_F(NativePublicKey, CertificateImportAndClassification) {
  struct Case {
    const char* file;
    Encoding::Type encoding;
    int rc;
    Algorithm::PubKeyCipherType algorithm;
    bool selfSigned;
  } cases[] = {
      {"leaf.pem", Encoding::Detect, 0, Algorithm::RSA_2048, false},
      {"leaf.pem", Encoding::PEM, 0, Algorithm::RSA_2048, false},
      {"leaf.pem", Encoding::DER, -3, 0, false},
      {"leaf.der", Encoding::Detect, 0, Algorithm::RSA_2048, false},
      {"leaf.key", Encoding::Detect, -3, 0, false},
      {"ca.pem", Encoding::Detect, 0, Algorithm::RSA_2048, true},
      {"ec384.pem", Encoding::Detect, 0, Algorithm::EC_P384, false},
      {"ec256.pem", Encoding::Detect, -19, 0, true},
      {"rsa3072.pem", Encoding::Detect, -19, 0, true},
  };
  for (const auto& c : cases) {
    PublicKeyContext context;
    EXPECT_EQ(importCertificate(context, c.file, c.encoding), c.rc) << c.file;
    EXPECT_EQ(context->GetPubKeyAlgorithm(), c.algorithm) << c.file;
    if (c.rc == 0) {
      EXPECT_EQ(context->IsSelfSignedCertificate(), c.selfSigned) << c.file;
    }
    EXPECT_EQ(context->HasCertificate(), c.rc != -3) << c.file;
  }

  PublicKeyContext context;
  ASSERT_EQ(importCertificate(context, "leaf.pem"), 0);
  X509* held = context->GetInternalCertificate();
  EXPECT_EQ(importCertificate(context, "ca.pem"), -20);
  EXPECT_EQ(context->GetInternalCertificate(), held);
  Algorithm::PubKeyCipherType kind = 1;
  Algorithm::DigestType digest = 1;
  EXPECT_EQ(context->GetSignatureAlgorithm(&kind, &digest), 0);
  EXPECT_EQ(kind, Algorithm::SIG_RSA_PKCS1);
  EXPECT_EQ(digest, Algorithm::SHA256);
  Bytes der(4096);
  size_t length = der.size();
  EXPECT_EQ(context->ExportCertificate(der.data(), &length, Encoding::PEM), -3);
  length = 10;
  EXPECT_EQ(context->ExportCertificate(der.data(), &length, Encoding::DER), -17);
  length = der.size();
  ASSERT_EQ(context->ExportCertificate(der.data(), &length, Encoding::DER), 0);
  der.resize(length);
  EXPECT_EQ(der, file("leaf.der"));

  PublicKeyContext empty;
  kind = 9;
  digest = 9;
  EXPECT_EQ(empty->GetSignatureAlgorithm(&kind, &digest), -1);
  EXPECT_EQ(kind, 0u);
  EXPECT_EQ(digest, 0u);
  EXPECT_EQ(empty->GetSignatureSize(), 0u);
  EXPECT_EQ(empty->ImportCertificateByName(L"any"), -4);
  EXPECT_EQ(empty->ImportCertificateUI(), -4);
}

TEST_F(NativePublicKey, Validation) {
  PublicKeyContext trusted;
  ASSERT_EQ(importCertificate(trusted, "leaf.pem"), 0);
  trusted.SetTrustFiles(
      {folder_->file("missing.pem"), folder_->file("leaf.key"), folder_->file("ca.pem")});
  EXPECT_EQ(trusted->ValidateCertificate(), 0);

  PublicKeyContext untrusted;
  ASSERT_EQ(importCertificate(untrusted, "leaf.pem"), 0);
  untrusted.SetTrustFiles({});
  EXPECT_EQ(untrusted->ValidateCertificate(), -27);

  PublicKeyContext self;
  ASSERT_EQ(importCertificate(self, "ca.pem"), 0);
  self.SetTrustFiles({folder_->file("ca.pem")});
  EXPECT_EQ(self->ValidateCertificate(), -25);

  PublicKeyContext factory;
  ASSERT_EQ(importCertificate(factory, "controller.pem"), 0);
  EXPECT_TRUE(factory->IsDefaultCertificate());
  EXPECT_FALSE(factory->IsSelfSignedCertificate());
  factory.SetTrustFiles({folder_->file("factory.pem")});
  EXPECT_EQ(factory->ValidateCertificate(), -26);
}

TEST_F(NativePublicKey, PfxAndPrivateKeys) {
  Bytes pfx = file("leaf.pfx");
  PublicKeyContext fromPfx;
  ASSERT_EQ(fromPfx->ImportPFX(pfx.data(), pfx.size(), "secret", Encoding::Detect), 0);
  EXPECT_TRUE(fromPfx->HasPrivateKey());
  EXPECT_EQ(fromPfx->ImportPFX(pfx.data(), pfx.size(), "secret", Encoding::Detect), -20);

  PublicKeyContext wrong;
  EXPECT_EQ(wrong->ImportPFX(pfx.data(), pfx.size(), "nope", Encoding::Detect), -3);
  Bytes pem = file("leaf.pem");
  EXPECT_EQ(wrong->ImportPFX(pem.data(), pem.size(), "secret", Encoding::Detect), -3);

  struct Case {
    const char* keyFile;
    const char* password;
    int rc;
  } cases[] = {{"leaf.key", nullptr, 0},
               {"leaf.enc.pem", "kp", 0},
               {"leaf.enc.pem", "bad", -3},
               {"leaf.p8.der", "kp", 0},
               {"ca.key", nullptr, -3}};
  for (const auto& c : cases) {
    PublicKeyContext context;
    Bytes key = file(c.keyFile);
    EXPECT_EQ(context->ImportPrivateKey(key.data(), key.size(), c.password, Encoding::Detect), -20)
        << c.keyFile;
    ASSERT_EQ(importCertificate(context, "leaf.pem"), 0);
    EXPECT_EQ(context->ImportPrivateKey(key.data(), key.size(), c.password, Encoding::Detect), c.rc)
        << c.keyFile;
    EXPECT_EQ(context->HasPrivateKey(), c.rc == 0) << c.keyFile;
  }
}

TEST_F(NativePublicKey, SignVerifyAndRsaEncryption) {
  Bytes pfx = file("leaf.pfx");
  PublicKeyContext signer;
  ASSERT_EQ(signer->ImportPFX(pfx.data(), pfx.size(), "secret", Encoding::Detect), 0);
  Bytes digest(32);
  ASSERT_EQ(
      _CreateMsgDigest(Algorithm::SHA256, "payload", 7, digest.data(), digest.size(), nullptr, 0),
      0);
  Bytes signature(signer->GetSignatureSize());
  size_t length = signature.size();
  ASSERT_EQ(signer->SignMsgDigest(Algorithm::SHA256, digest.data(), digest.size(), signature.data(),
                                  &length),
            0);
  EXPECT_EQ(length, 256u);

  PublicKeyContext verifier;
  ASSERT_EQ(importCertificate(verifier, "leaf.pem"), 0);
  EXPECT_EQ(verifier->VerifyMsgDigest(Algorithm::SHA256, digest.data(), digest.size(),
                                      signature.data(), length),
            0);
  signature[10] ^= 1;
  EXPECT_EQ(verifier->VerifyMsgDigest(Algorithm::SHA256, digest.data(), digest.size(),
                                      signature.data(), length),
            -22);
  EXPECT_EQ(verifier->SignMsgDigest(Algorithm::SHA256, digest.data(), digest.size(),
                                    signature.data(), &length),
            -20);

  Bytes cipher(256);
  length = cipher.size();
  ASSERT_EQ(verifier->Encrypt("secret", 6, cipher.data(), &length), 0);
  Bytes plain(256);
  size_t plainLength = plain.size();
  EXPECT_EQ(verifier->Decrypt(cipher.data(), length, plain.data(), &plainLength), -20);
  ASSERT_EQ(signer->Decrypt(cipher.data(), length, plain.data(), &plainLength), 0);
  EXPECT_EQ(std::string(plain.begin(), plain.begin() + static_cast<long>(plainLength)), "secret");

  PublicKeyContext ec;
  ASSERT_EQ(importCertificate(ec, "ec384.pem"), 0);
  length = cipher.size();
  EXPECT_EQ(ec->Encrypt("secret", 6, cipher.data(), &length), -4);
  Bytes ecKey = file("ec384.key");
  ASSERT_EQ(ec->ImportPrivateKey(ecKey.data(), ecKey.size(), nullptr, Encoding::Detect), 0);
  Bytes ecSignature(ec->GetSignatureSize());
  length = ecSignature.size();
  ASSERT_EQ(ec->SignMsgDigest(Algorithm::SHA512, digest.data(), digest.size(), ecSignature.data(),
                              &length),
            0);
  EXPECT_EQ(ec->VerifyMsgDigest(Algorithm::SHA512, digest.data(), digest.size(), ecSignature.data(),
                                length),
            0);
  Algorithm::PubKeyCipherType kind = 0;
  EXPECT_EQ(ec->GetSignatureAlgorithm(&kind, nullptr), 0);
  EXPECT_EQ(kind, Algorithm::SIG_RSA_PKCS1);  // issued by the RSA root
}

}  // namespace
