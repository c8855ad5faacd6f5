// The token record's layout and slot rules, the service's string helpers, its log lines and the
// TPM response-code mapping.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <sstream>

#include "apptoken/app_token_blob.hpp"
#include "apptoken/constants.hpp"
#include "apptoken/tpm_forms.hpp"
#include "apptoken/tpm_logger.hpp"
#include "apptoken/tpm_utility.hpp"
#include "serverlib/debug_log.hpp"
#include "serverlib/smbios.hpp"
#include "support/native_support.hpp"

using namespace Morva::VNIC;

namespace {

const ustl::string kIdA("5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4");
const ustl::string kIdB("3c8f1e2a-7d45-4b19-9e6a-0f2d8c4b71d3");

Bytes filled(size_t size, uint8_t value) { return Bytes(size, value); }

AppTokenFixedBlob initialised() {
  AppTokenFixedBlob blob;
  EXPECT_TRUE(blob.Initialize(kIdA, filled(16, 0x11), filled(32, 0x22)));
  return blob;
}

ustl::string idNumber(int n) {
  char text[40];
  std::snprintf(text, sizeof(text), "00000000-0000-0000-0000-%012d", n);
  ustl::string id;
  id.assign(text);  // a copy: a string made from a text only borrows it
  return id;
}

std::string slotId(const AppTokenFixedBlob& blob, int slot) {
  return std::string(reinterpret_cast<const char*>(blob.bytes.data() + 78 + 68 * slot), 36);
}

}  // namespace

TEST(NativeAppTokenBlob, InitializeWritesTheLayout) {
  AppTokenFixedBlob blob = initialised();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.bytes.data()), 12), "QVX_VNIC_HDR");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.bytes.data() + 12), 2), "01");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.bytes.data() + 758), 12),
            "QVX_VNIC_TRL");
  EXPECT_EQ(blob.Iv(), filled(16, 0x11));
  EXPECT_EQ(blob.Key(), filled(32, 0x22));
  for (size_t i = 14; i < 30; ++i) EXPECT_EQ(blob.bytes[i], 0) << i;
  for (size_t i = 78; i < 758; ++i) ASSERT_EQ(blob.bytes[i], 0) << i;
  std::vector<ustl::string> ids;
  EXPECT_EQ(blob.GetAppIdsInBlob(kIdA, ids), 0);
  EXPECT_TRUE(ids.empty());

  AppTokenFixedBlob refused;
  EXPECT_FALSE(refused.Initialize(kIdA, filled(15, 1), filled(32, 2)));
  EXPECT_FALSE(refused.Initialize(kIdA, filled(16, 1), filled(31, 2)));
  for (uint8_t b : refused.bytes) ASSERT_EQ(b, 0);
}

TEST(NativeAppTokenBlob, ParseChecksInOrder) {
  Bytes valid(1024, 0);
  AppTokenFixedBlob source = initialised();
  std::copy(source.bytes.begin(), source.bytes.end(), valid.begin());
  valid[900] = 0x5A;  // bytes past the record play no part

  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    bool parses;
  } cases[] = {
      {"valid 1024-byte read", [](Bytes&) {}, true},
      {"exactly 770 bytes", [](Bytes& b) { b.resize(770); }, true},
      {"1025 bytes",
       [](Bytes& b) {
         b.resize(1025);
         b[0] = 'X';
       },
       false},
      {"shorter than the record", [](Bytes& b) { b.resize(769); }, false},
      {"damaged head tag", [](Bytes& b) { b[0] = 'q'; }, false},
      {"damaged tail tag", [](Bytes& b) { b[769] = 'l'; }, false},
      {"other schema", [](Bytes& b) { b[13] = '2'; }, false},
      {"all-zero IV", [](Bytes& b) { std::fill(b.begin() + 30, b.begin() + 46, 0); }, false},
      {"all-zero key", [](Bytes& b) { std::fill(b.begin() + 46, b.begin() + 78, 0); }, false},
  };
  for (const auto& c : cases) {
    Bytes input = valid;
    c.damage(input);
    AppTokenFixedBlob blob;
    blob.bytes[100] = 7;
    EXPECT_EQ(blob.ParseFixedBlob(kIdA, input), c.parses) << c.name;
    if (c.parses) {
      EXPECT_TRUE(std::equal(blob.bytes.begin(), blob.bytes.end(), input.begin())) << c.name;
    } else {
      EXPECT_EQ(blob.bytes[100], 7) << c.name << ": record unchanged";
    }
  }
}

TEST(NativeAppTokenBlob, SetAppTokenRules) {
  AppTokenFixedBlob blob = initialised();
  EXPECT_EQ(blob.SetAppToken(ustl::string("5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e"), filled(32, 1)),
            -17);
  EXPECT_EQ(blob.SetAppToken(kIdA, filled(31, 1)), -17);
  ustl::string zeros;
  zeros.assign(std::string(36, '\0').c_str(), 36);
  EXPECT_EQ(blob.SetAppToken(zeros, filled(32, 1)), -17);

  // Slots 0..2 other ids, the id in slot 3: its token is replaced in place.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(blob.SetAppToken(idNumber(i), filled(32, 0x30 + i)), 0);
  ASSERT_EQ(blob.SetAppToken(kIdA, filled(32, 0x40)), 0);
  ASSERT_EQ(blob.SetAppToken(kIdA, filled(32, 0x41)), 0);
  EXPECT_EQ(slotId(blob, 3), std::string(kIdA.c_str()));
  Bytes token;
  ASSERT_EQ(blob.GetAppToken(kIdA, token), 0);
  EXPECT_EQ(token, filled(32, 0x41));
  EXPECT_EQ(blob.GetAppToken(kIdB, token), -37);
  ustl::string upper("5B0E4C71-93D6-4A2F-B8E1-7C3F29D1A6E4");
  EXPECT_FALSE(blob.AppIdExistsInBlob(upper)) << "ids compare byte for byte";

  // Fill the rest; an eleventh id finds no slot and changes nothing.
  for (int i = 4; i < 10; ++i) ASSERT_EQ(blob.SetAppToken(idNumber(i), filled(32, 0x50)), 0);
  auto before = blob.bytes;
  EXPECT_EQ(blob.SetAppToken(kIdB, filled(32, 0x60)), -47);
  EXPECT_EQ(blob.bytes, before);
}

TEST(NativeAppTokenBlob, FreedEarlierSlotTakesTheIdAgain) {
  AppTokenFixedBlob blob = initialised();
  ASSERT_EQ(blob.SetAppToken(kIdB, filled(32, 1)), 0);
  ASSERT_EQ(blob.SetAppToken(kIdA, filled(32, 2)), 0);
  blob.RemoveAppToken(kIdB);  // slot 0 free, the id still in slot 1
  ASSERT_EQ(blob.SetAppToken(kIdA, filled(32, 3)), 0);
  EXPECT_EQ(slotId(blob, 0), std::string(kIdA.c_str()));
  Bytes token;
  ASSERT_EQ(blob.GetAppToken(kIdA, token), 0);
  EXPECT_EQ(token, filled(32, 3));
  std::vector<ustl::string> ids{ustl::string("kept")};
  ASSERT_EQ(blob.GetAppIdsInBlob(kIdA, ids), 0);
  ASSERT_EQ(ids.size(), 3u) << "the list is appended to, and the id appears twice";
  EXPECT_TRUE(ids[1] == kIdA && ids[2] == kIdA);
  blob.RemoveAppToken(kIdA);
  EXPECT_FALSE(blob.AppIdExistsInBlob(kIdA));
  for (size_t i = 78; i < 758; ++i) ASSERT_EQ(blob.bytes[i], 0) << i;
}

TEST(NativeTpmStringUtil, Conversions) {
  struct MaskCase {
    const char* text;
    const char* masked;
  } masks[] = {{"abcdef", "cdef"}, {"abcd", "abcd"}, {"abc", "abc"}, {"", ""}};
  for (const auto& c : masks)
    EXPECT_STREQ(TPMStringUtil::MaskString(c.text, 4).c_str(), c.masked) << c.text;

  ustl::string text;
  TPMStringUtil::ConvertGUIDToCStrA(qxsrv::GUID{}, text);
  EXPECT_STREQ(text.c_str(), "00000000-0000-0000-0000-000000000000");
  TPMStringUtil::ConvertGUIDToCStrA(
      qxsrv::GUID{0x1a2b3c4d, 0x5e6f, 0x7a8b, {0x9c, 0xad, 0xbe, 0xcf, 0xd0, 0xe1, 0xf2, 0x03}},
      text);
  EXPECT_STREQ(text.c_str(), "1A2B3C4D-5E6F-7A8B-9CAD-BECFD0E1F203");

  struct LineCase {
    size_t length;
    std::vector<size_t> breaks;
  } lines[] = {{64, {}}, {65, {64}}, {128, {64}}, {344, {64, 129, 194, 259, 324}}};
  for (const auto& c : lines) {
    Bytes bytes(c.length, 'A');
    TPMStringUtil::InsertNewLineAfterEvery64Chars(bytes);
    std::vector<size_t> found;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') found.push_back(i);
    }
    EXPECT_EQ(found, c.breaks) << c.length;
    EXPECT_NE(bytes.back(), '\n');
  }

  std::string withNul("ab\0cd", 5);
  EXPECT_STREQ(TPMStringUtil::StringToCStrA(withNul).c_str(), "ab");
  EXPECT_EQ(TPMStringUtil::VectorToCStrA(Bytes(withNul.begin(), withNul.end())).length(), 5u);

  struct StoiCase {
    const char* text;
    int value;
  } numbers[] = {{"443abc", 443},
                 {"abc", 0},
                 {"  -12", -12},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647 - 1}};
  for (const auto& c : numbers) {
    int value = 7;
    EXPECT_EQ(TPMStringUtil::SafeStoi(c.text, value), 0);
    EXPECT_EQ(value, c.value) << c.text;
  }
  EXPECT_EQ(TPMStringUtil::GetCStrWZerosString(3), L"000");
  EXPECT_EQ(TPMStringUtil::GetCStrWZerosString(-1), L"");
}

TEST(NativeTpmForms, DerivedResetKeepsTheResult) {
  RetrieveAppTokenRespForm form;
  form.hostAppId = kIdA;
  form.tpmRc = -37;
  form.appToken = filled(32, 'a');
  form.tokenFound = true;
  form.Reset();
  EXPECT_EQ(form.tpmRc, -37);
  EXPECT_TRUE(form.appToken.empty());
  EXPECT_FALSE(form.tokenFound);
  EXPECT_TRUE(form.hostAppId == kIdA);
  form.TPMResponseForm::Reset();
  EXPECT_EQ(form.tpmRc, -1);
  EXPECT_TRUE(form.hostAppId.empty());
}

TEST(NativeTpmResponseCodes, StripAndMap) {
  struct Case {
    uint32_t raw;
    uint32_t code;
    QXSRV_RC mapped;
  } cases[] = {
      {0x0148, 0x148, -66},           // NV_LOCKED
      {0x0921, 0x921, -67},           // LOCKOUT
      {0x098E, 0x08E, -64},           // AUTH_FAIL of session 1
      {0x09A2, 0x0A2, -65},           // BAD_AUTH of session 1
      {0x000C09A2, 0x0A2, -65},       // through the resource manager's layer
      {0x018B, 0x08B, -48},           // HANDLE of handle 1
      {0x00070005, 0x00070005, -48},  // a software layer's own code stays whole
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TpmResponseCode(c.raw), c.code) << std::hex << c.raw;
    EXPECT_EQ(MapTPMResponseCode(TpmResponseCode(c.raw), -48), c.mapped) << std::hex << c.raw;
  }
  EXPECT_EQ(TpmResponseName(0x0A2), "BAD_AUTH");
  EXPECT_EQ(TpmResponseName(0x921), "LOCKOUT");
}

TEST(NativeTpmLogging, LinesAreMaskedAndLevelled) {
  native_testing::TempFolder folder;
  std::string log = folder.file("debug.log");
  std::wstring wideLog(log.begin(), log.end());
  _DebugPrintInitialize(nullptr, wideLog.c_str(), nullptr);
  _DebugPrintSetMaxLevel(0xFFFFFFFF, 10);
  TPMLogger(ustl::string("5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4"), ustl::string(TPM_UTILITY),
            ustl::string("Op"))
      .LogMessage(TPM_ERROR, "broken");
  TPMLogger(ustl::string("abc"), ustl::string(VNIC), ustl::string("Op")).LogMessage(5, "fine");
  TPMLogger(ustl::string(""), ustl::string(UTIL), ustl::string("Op"))
      .LogMessage(TPM_WARNING, "careful");
  _DebugPrintTerminate();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  EXPECT_NE(all.find("TPMLOG TPMUtility::Op : hostAppId:\"XXa6e4\", ErrorMessage:\"broken\""),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("TPMLOG VNIC::Op : hostAppId:\"XXabc\", InfoMessage:\"fine\""),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("TPMLOG UTIL::Op : hostAppId:\"XX\", WarnMessage:\"careful\""),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("93d6"), std::string::npos) << "never the full id";
}

TEST(NativeTpmLogging, StackLogDisablesItselfOnce) {
  native_testing::TempFolder folder;
  Logger good(folder.file("TSSCPP_Log.txt"));
  good.TPMLogMessage(DBG_ERROR, "Send", "send failed: %d", 10054);
  good.TPMLogMessage(7, "Send", L"%ls", std::wstring(2000, L'w').c_str());
  std::ifstream in(folder.file("TSSCPP_Log.txt"));
  std::string first;
  std::string second;
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_NE(first.find("] ERROR - Send: send failed: 10054"), std::string::npos) << first;
  EXPECT_EQ(first[0], '[');
  EXPECT_NE(second.find("UNKNOWN - Send: www"), std::string::npos);
  EXPECT_LE(second.size(), 1100u) << "a long wide message is cut to 1024 characters";

  Logger bad(folder.file("missing/TSSCPP_Log.txt"));
  testing::internal::CaptureStderr();
  bad.TPMLogMessage(DBG_INFO, "x", "one");
  ::mkdir(folder.file("missing").c_str(), 0700);
  bad.TPMLogMessage(DBG_INFO, "x", "two");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error: Failed to open or create log file: "), std::string::npos);
  EXPECT_EQ(err.find("Error", 5), std::string::npos) << "reported once";
  EXPECT_TRUE(bad.disabled);
  EXPECT_FALSE(std::ifstream(folder.file("missing/TSSCPP_Log.txt")).good());
}

namespace {

// The machine's key material as the cipher builds it: blob key, system UUID text, salt.
Bytes keyMaterial(const Bytes& blobKey, const std::string& salt) {
  ustl::string uuid;
  TPMStringUtil::ConvertGUIDToCStrA(qxsrv::SMBios.GetSystemUUID(), uuid);
  Bytes material = blobKey;
  material.insert(material.end(), uuid.begin(), uuid.end());
  material.insert(material.end(), salt.begin(), salt.end());
  return material;
}

// AES-256-CFB128 through the openssl command, keyed with the first 32 bytes of `digest` of the
// key material (digested by the openssl command as well).
Bytes opensslCipher(const native_testing::TempFolder& folder, const char* digest,
                    const Bytes& material, const Bytes& iv, const Bytes& input, bool encrypt) {
  native_testing::writeBytes(folder.file("material.bin"), material);
  EXPECT_TRUE(native_testing::openssl(
      folder, {"dgst", std::string("-") + digest, "-binary", "-out", "key.bin", "material.bin"}));
  Bytes key = native_testing::readBytes(folder.file("key.bin"));
  key.resize(32);
  native_testing::writeBytes(folder.file("in.bin"), input);
  EXPECT_TRUE(native_testing::openssl(
      folder, {"enc", "-aes-256-cfb", encrypt ? "-e" : "-d", "-K", native_testing::hex(key), "-iv",
               native_testing::hex(iv), "-in", "in.bin", "-out", "out.bin"}));
  return native_testing::readBytes(folder.file("out.bin"));
}

}  // namespace

TEST(NativeTokenCipher, MatchesAesCfbUnderTheDerivedKeys) {
  native_testing::TempFolder folder;
  TPMUtilityNVImpl utility;
  Bytes blobKey(32);
  Bytes iv(16);
  for (size_t i = 0; i < 32; ++i) blobKey[i] = static_cast<uint8_t>(0xA0 + i);
  for (size_t i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(3 * i + 1);
  std::string token = "0123456789abcdef0123456789ABCDEF";
  std::string salt = "QVXTOOL_salt";
  Bytes material = keyMaterial(blobKey, salt);

  EncryptDecryptResponseForm encrypt;
  encrypt.blobKey = blobKey;
  encrypt.iv = iv;
  encrypt.salt = Bytes(salt.begin(), salt.end());
  encrypt.input = Bytes(token.begin(), token.end());
  encrypt.encrypt = true;
  utility.EncryptDecrypt(encrypt);
  ASSERT_EQ(encrypt.tpmRc, 0);
  EXPECT_EQ(encrypt.output, opensslCipher(folder, "sha384", material, iv, encrypt.input, true));
  EXPECT_EQ(encrypt.iv, iv) << "each run starts from a copy of the IV";

  EncryptDecryptResponseForm decrypt;
  decrypt.blobKey = blobKey;
  decrypt.iv = iv;
  decrypt.salt = encrypt.salt;
  decrypt.input = encrypt.output;
  utility.EncryptDecrypt(decrypt);
  ASSERT_EQ(decrypt.tpmRc, 0);
  EXPECT_EQ(std::string(decrypt.output.begin(), decrypt.output.end()), token);

  // A token stored under the SHA-256 key is read through the fallback; any other bytes that do
  // not decrypt to 32 hex digits come back as the fallback's result, whatever it is.
  Bytes older =
      opensslCipher(folder, "sha256", material, iv, Bytes(token.begin(), token.end()), true);
  Bytes garbage(32, 0x5A);
  for (const Bytes& input : {older, garbage}) {
    EncryptDecryptResponseForm form;
    form.blobKey = blobKey;
    form.iv = iv;
    form.salt = encrypt.salt;
    form.input = input;
    utility.EncryptDecrypt(form);
    ASSERT_EQ(form.tpmRc, 0);
    EXPECT_EQ(form.output, opensslCipher(folder, "sha256", material, iv, input, false));
  }

  EncryptDecryptResponseForm bad;
  bad.blobKey = Bytes(31, 1);
  bad.iv = iv;
  utility.EncryptDecrypt(bad);
  EXPECT_EQ(bad.tpmRc, -35);
}
