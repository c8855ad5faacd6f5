#include <cstring>
#include <string>

#include "crypto/crypto.hpp"
#include "settings/native_settings.hpp"
#include "support/native_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qxsrv::crypto;
using native_testing::Bytes;
using native_testing::fromHex;
using native_testing::hex;
using native_testing::openssl;
using native_testing::readBytes;
using native_testing::TempFolder;
using native_testing::writeBytes;

// Runs first in its binary: nothing has initialised the layer yet.
TEST(NativeCryptoStart, RefusesRandomAndDigestsBeforeInitialize) {
  uint8_t buffer[16];
  EXPECT_EQ(GenerateRandomBytes(buffer, sizeof(buffer)), -1);
  EXPECT_EQ(_CreateMsgDigest(Algorithm::SHA256, "x", 1, buffer, sizeof(buffer), nullptr, 0), -1);
  EXPECT_EQ(Initialize(), 0);
  EXPECT_EQ(Initialize(), 0);
  EXPECT_EQ(GenerateRandomBytes(buffer, sizeof(buffer)), 0);
}

class NativeCrypto : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Initialize(), 0); }
  TempFolder folder_;
};

TEST_F(NativeCrypto, DigestsAndHmacMatchTheCommandLineTool) {
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  writeBytes(folder_.file("data"), data);
  Bytes key = fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  struct Case {
    Algorithm::DigestType type;
    const char* name;
    size_t size;
  } cases[] = {{Algorithm::SHA1, "sha1", 20},
               {Algorithm::SHA256, "sha256", 32},
               {Algorithm::SHA384, "sha384", 48},
               {Algorithm::SHA512, "sha512", 64}};
  for (const auto& c : cases) {
    ASSERT_TRUE(openssl(
        folder_, {"dgst", std::string("-") + c.name, "-binary", "-out", "plain.out", "data"}));
    ASSERT_TRUE(openssl(folder_, {"dgst", std::string("-") + c.name, "-mac", "HMAC", "-macopt",
                                  "hexkey:" + hex(key), "-binary", "-out", "hmac.out", "data"}));
    Bytes plain(c.size);
    Bytes hmac(c.size);
    EXPECT_EQ(
        _CreateMsgDigest(c.type, data.data(), data.size(), plain.data(), plain.size(), nullptr, 0),
        0);
    EXPECT_EQ(plain, readBytes(folder_.file("plain.out"))) << c.name;
    // A key turns the plain type into its HMAC.
    EXPECT_EQ(_CreateMsgDigest(c.type, data.data(), data.size(), hmac.data(), hmac.size(),
                               key.data(), key.size()),
              0);
    EXPECT_EQ(hmac, readBytes(folder_.file("hmac.out"))) << c.name;
    MsgDigest split(c.type | 0x100, key.data(), key.size());
    EXPECT_EQ(split.GetDigestSize(), c.size);
    split.Update(data.data(), 300);
    split.Update(data.data() + 300, 700);
    Bytes again(c.size);
    EXPECT_EQ(split.Finish(again.data(), again.size()), 0);
    EXPECT_EQ(again, hmac);
  }

  MsgDigest md5(Algorithm::MD5);
  uint8_t out[64];
  EXPECT_EQ(md5.GetDigestSize(), 0u);
  EXPECT_EQ(md5.Finish(out, sizeof(out)), -1);
  MsgDigest sha(Algorithm::SHA384);
  EXPECT_EQ(sha.Finish(out, 47), -18);
  EXPECT_EQ(GetMsgDigestType(Algorithm::MD5), nullptr);
  EXPECT_EQ(GetMsgDigestType(Algorithm::SHA256_HMAC), GetMsgDigestType(Algorithm::SHA256));
}

TEST_F(NativeCrypto, CbcMatchesTheCommandLineToolAndGcmMatchesItsVector) {
  Bytes keyBytes = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
  Bytes plain(45);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>('a' + i % 26);
  writeBytes(folder_.file("plain"), plain);
  ASSERT_TRUE(openssl(folder_, {"enc", "-aes-256-cbc", "-K", hex(keyBytes), "-iv", hex(iv), "-in",
                                "plain", "-out", "cipher"}));
  SymmetricKey cbcKey(Algorithm::AES_256_CBC);
  EXPECT_EQ(cbcKey.GetKeySize(), 32u);
  cbcKey.SetKeyBytes(keyBytes.data());
  SymmetricCipher cbc(&cbcKey);
  Bytes cipher(plain.size() + 16);
  size_t length = cipher.size();
  ASSERT_EQ(cbc.Encrypt(plain.data(), plain.size(), cipher.data(), &length, iv.data(), iv.size()),
            0);
  cipher.resize(length);
  EXPECT_EQ(cipher, readBytes(folder_.file("cipher")));
  Bytes back(cipher.size());
  length = back.size();
  ASSERT_EQ(cbc.Decrypt(cipher.data(), cipher.size(), back.data(), &length, iv.data(), iv.size()),
            0);
  back.resize(length);
  EXPECT_EQ(back, plain);
  length = plain.size();  // no room for the padding block
  EXPECT_EQ(cbc.Encrypt(plain.data(), plain.size(), cipher.data(), &length, iv.data(), iv.size()),
            -18);
  uint8_t tag[16];
  length = cipher.size();
  EXPECT_EQ(cbc.EncryptAndCreateTag(plain.data(), plain.size(), cipher.data(), &length, iv.data(),
                                    12, tag, 16),
            -4);

  // AES-256-GCM test vector without additional data.
  Bytes gcmKey = fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
  Bytes gcmIv = fromHex("cafebabefacedbaddecaf888");
  Bytes gcmPlain = fromHex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de65"
      "7ba637b391aafd255");
  Bytes gcmCipher = fromHex(
      "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0"
      "abcc9f662898015ad");
  Bytes gcmTag = fromHex("b094dac5d93471bdec1a502270e3cc6c");
  SymmetricKey key(Algorithm::AES_256_GCM);
  key.SetKeyBytes(gcmKey.data());
  SymmetricCipher gcm(&key);
  Bytes out(gcmPlain.size());
  length = out.size();
  ASSERT_EQ(gcm.EncryptAndCreateTag(gcmPlain.data(), gcmPlain.size(), out.data(), &length,
                                    gcmIv.data(), gcmIv.size(), tag, sizeof(tag)),
            0);
  EXPECT_EQ(out, gcmCipher);
  EXPECT_EQ(Bytes(tag, tag + 16), gcmTag);
  length = out.size();
  ASSERT_EQ(gcm.DecryptAndVerifyTag(gcmCipher.data(), gcmCipher.size(), out.data(), &length,
                                    gcmIv.data(), gcmIv.size(), gcmTag.data(), gcmTag.size()),
            0);
  EXPECT_EQ(out, gcmPlain);
  Bytes badTag = gcmTag;
  badTag[5] ^= 0x01;
  length = out.size();
  EXPECT_EQ(gcm.DecryptAndVerifyTag(gcmCipher.data(), gcmCipher.size(), out.data(), &length,
                                    gcmIv.data(), gcmIv.size(), badTag.data(), badTag.size()),
            -21);
  length = out.size();
  EXPECT_EQ(
      gcm.Encrypt(gcmPlain.data(), gcmPlain.size(), out.data(), &length, iv.data(), iv.size()), -4);

  SymmetricCipher keyless;
  length = out.size();
  EXPECT_EQ(keyless.Encrypt(gcmPlain.data(), 16, out.data(), &length, iv.data(), iv.size()), -20);
}

TEST_F(NativeCrypto, ChannelKeyDerivationMatchesTheCommandLineTool) {
  Bytes secret(48);
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(0xA5 ^ i);
  writeBytes(folder_.file("secret"), secret);
  ASSERT_TRUE(openssl(folder_, {"dgst", "-sha384", "-binary", "-out", "k", "secret"}));
  Bytes k = readBytes(folder_.file("k"));
  k.resize(64, 0);
  // Reserved up front: g++ 12 at -O2 misreads growing a 4-byte vector by a range as an overflow.
  Bytes m;
  m.reserve(31);
  m.insert(m.end(), {1, 0, 0, 0});
  m.insert(m.end(), morva::settings::kChannelKdfLabel, morva::settings::kChannelKdfLabel + 8);
  m.push_back(0);
  m.insert(m.end(), morva::settings::kChannelKdfContext, morva::settings::kChannelKdfContext + 14);
  m.insert(m.end(), {0x00, 0x02, 0x00, 0x00});
  ASSERT_EQ(m.size(), 31u);
  writeBytes(folder_.file("m"), m);
  ASSERT_TRUE(openssl(folder_, {"dgst", "-sha512", "-mac", "HMAC", "-macopt", "hexkey:" + hex(k),
                                "-binary", "-out", "t", "m"}));
  Bytes expected = readBytes(folder_.file("t"));
  expected.resize(32);

  Bytes key(32);
  ASSERT_EQ(DeriveKey_PRAMO(secret.data(), secret.size(), key.data(), key.size()), 0);
  EXPECT_EQ(key, expected);
  Bytes untouched(16, 0x11);
  EXPECT_EQ(DeriveKey_PRAMO(secret.data(), secret.size(), untouched.data(), untouched.size()), -17);
  EXPECT_EQ(untouched, Bytes(16, 0x11));

  SymmetricKey raw(Algorithm::AES_256_GCM);
  ASSERT_EQ(DeriveKey(Algorithm::KDF_RAW, secret.data(), secret.size(), &raw), 0);
  EXPECT_EQ(Bytes(raw.GetKeyObject(), raw.GetKeyObject() + 32),
            Bytes(secret.begin(), secret.begin() + 32));
  EXPECT_EQ(DeriveKey(Algorithm::KDF_PRAMO, secret.data(), secret.size(), &raw), 0);
  EXPECT_EQ(Bytes(raw.GetKeyObject(), raw.GetKeyObject() + 32), expected);
  EXPECT_EQ(DeriveKey(999, secret.data(), secret.size(), &raw), -19);
  EXPECT_EQ(Bytes(raw.GetKeyObject(), raw.GetKeyObject() + 32), expected);
}

// SubjectPublicKeyInfo prefix of an uncompressed P-384 point.
const Bytes kP384SpkiPrefix = fromHex("3076301006072a8648ce3d020106052b81040022036200");

TEST_F(NativeCrypto, EcdhAgreesWithTheCommandLineTool) {
  ASSERT_TRUE(openssl(folder_, {"genpkey", "-algorithm", "EC", "-pkeyopt",
                                "ec_paramgen_curve:P-384", "-out", "peer.pem"}));
  ASSERT_TRUE(openssl(
      folder_, {"pkey", "-in", "peer.pem", "-pubout", "-outform", "DER", "-out", "peer.pub.der"}));
  Bytes peerSpki = readBytes(folder_.file("peer.pub.der"));
  ASSERT_EQ(peerSpki.size(), kP384SpkiPrefix.size() + 97);
  Bytes peerPoint(peerSpki.end() - 97, peerSpki.end());

  ECDH ours;
  EXPECT_EQ(ours.GenerateKeyPair(), -20);
  EXPECT_EQ(ours.SetCurve(Algorithm::EC_P384), -1);
  EXPECT_EQ(ours.GenerateKeyPair(), -20);
  ASSERT_EQ(ours.SetCurve(Algorithm::ECDH_P384), 0);
  ASSERT_EQ(ours.GenerateKeyPair(), 0);
  EXPECT_EQ(ours.GenerateKeyPair(), -20);
  EXPECT_EQ(ours.GetOurPublicKeySize(), 129u);
  Bytes point(129);
  size_t length = 96;
  EXPECT_EQ(ours.ExportOurPublicKey(point.data(), &length), -18);
  length = point.size();
  ASSERT_EQ(ours.ExportOurPublicKey(point.data(), &length), 0);
  ASSERT_EQ(length, 97u);
  EXPECT_EQ(point[0], 0x04);
  point.resize(97);

  SymmetricKey early(Algorithm::AES_256_GCM);
  EXPECT_EQ(ours.DeriveKey(Algorithm::KDF_RAW, &early), -20);
  EXPECT_EQ(ours.ComputeSharedSecret(), -20);
  EXPECT_EQ(ours.ImportPeerPublicKey("\x04garbage", 8), -1);
  ASSERT_EQ(ours.ImportPeerPublicKey(peerPoint.data(), peerPoint.size()), 0);
  EXPECT_EQ(ours.ImportPeerPublicKey(peerPoint.data(), peerPoint.size()), -20);
  ASSERT_EQ(ours.ComputeSharedSecret(), 0);
  SymmetricKey first(Algorithm::AES_256_GCM);
  ASSERT_EQ(ours.DeriveKey(Algorithm::KDF_RAW, &first), 0);

  Bytes ourSpki = kP384SpkiPrefix;
  ourSpki.insert(ourSpki.end(), point.begin(), point.end());
  writeBytes(folder_.file("ours.der"), ourSpki);
  ASSERT_TRUE(openssl(folder_, {"pkeyutl", "-derive", "-inkey", "peer.pem", "-peerkey", "ours.der",
                                "-peerform", "DER", "-out", "secret"}));
  Bytes secret = readBytes(folder_.file("secret"));
  ASSERT_EQ(secret.size(), 48u);
  EXPECT_EQ(Bytes(first.GetKeyObject(), first.GetKeyObject() + 32),
            Bytes(secret.begin(), secret.begin() + 32));
}

TEST(NativeCryptoVersion, NewVersionText) {
  struct Case {
    const char* text;
    bool isNew;
  } cases[] = {{"OpenSSL 3.5.6 1 Jul 2025", true},
               {"OpenSSL 3.0.19 27 Jan 2026", true},
               {"OpenSSL 1.1.1w 11 Sep 2023", false},
               {"OpenSSL", false},
               {"OpenSSL x.y", false},
               {nullptr, false}};
  for (const auto& c : cases)
    EXPECT_EQ(OpenSSLVersion::IsNewOpenSSLVersion(c.text), c.isNew) << (c.text ? c.text : "");
  EXPECT_TRUE(OpenSSLVersion::IsNewOpenSSLVersion());
  EXPECT_STREQ(GetImplementationName(), "openssl");
}

TEST_F(NativeCrypto, KeysAndRandom) {
  SymmetricKey key(Algorithm::AES_256_GCM);
  EXPECT_EQ(key.GetAlgorithm(), Algorithm::AES_256_GCM);
  EXPECT_EQ(key.SetKeyObject(nullptr), -4);
  ASSERT_EQ(key.GenerateRandomKey(), 0);
  uint8_t exported[32];
  ASSERT_EQ(key.ExportKey(exported), 0);
  EXPECT_EQ(std::memcmp(exported, key.GetKeyObject(), 32), 0);
  // A size field above the key array is held to 32 bytes.
  SymmetricKey oversized(0x4000203);
  EXPECT_EQ(oversized.GetKeySize(), 32u);
}

}  // namespace
