#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/public_key.hpp"
#include "drell/credentials.hpp"
#include "redfishlib/internal/commands/common/credentials.hpp"
#include "serverlib/heap.hpp"
#include "serverlib/utilities.hpp"
#include "support/native_support.hpp"

#include <gtest/gtest.h>

namespace {

using native_testing::Bytes;
using native_testing::openssl;
using native_testing::TempFolder;

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string decode(const char* scrambled) {
  char* clear = DecodeCredentialData(scrambled);
  std::string out = clear != nullptr ? clear : "(null)";
  FreeCredentialDataBuffer(clear);
  return out;
}

TEST(NativeCredentials, ScramblerRoundTripsAndAgreesWithTheToolsDecoder) {
  EXPECT_EQ(EncodeCredentialData(""), nullptr);
  EXPECT_EQ(EncodeCredentialData(nullptr), nullptr);
  char* first = EncodeCredentialData("abc");
  char* second = EncodeCredentialData("abc");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  size_t decodedLength = 0;
  uint8_t* raw = Base64Decode(first, std::strlen(first), &decodedLength);
  EXPECT_EQ(decodedLength, 11u);
  ufree(raw);
  EXPECT_STRNE(first, second);  // fresh key bytes
  EXPECT_EQ(decode(first), "abc");
  EXPECT_EQ(decode(second), "abc");

  // The tool's --enc decoder reads what the native scrambler writes: same seed and factor.
  auto tool = morvarest::helpers::DecodeCredentialData(first);
  ASSERT_TRUE(tool.ok());
  EXPECT_EQ(*tool, "abc");

  std::string text = first;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') continue;
    std::string tampered = text;
    tampered[i] = tampered[i] == 'A' ? 'B' : 'A';
    EXPECT_EQ(decode(tampered.c_str()), "(null)") << "position " << i;
  }
  EXPECT_EQ(decode("QUJD"), "(null)");  // shorter than the trailer
  EXPECT_EQ(decode("not base64!"), "(null)");
  FreeCredentialDataBuffer(first);
  FreeCredentialDataBuffer(second);
  FreeCredentialDataBuffer(nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_NE(RandomByte(), 0);
}

class NativeCredentialFiles : public ::testing::Test {
 protected:
  std::wstring write(const char* name, const std::string& text) {
    std::ofstream(folder_.file(name), std::ios::binary) << text;
    return wide(folder_.file(name));
  }
  TempFolder folder_;
};

TEST_F(NativeCredentialFiles, LoadRules) {
  char* user = EncodeCredentialData("admin");
  char* password = EncodeCredentialData("pa ss");
  struct Case {
    const char* name;
    std::string text;
    int rc;
    uint32_t type;
  } cases[] = {
      {"plain", "# comment\r\n; other\r\n\r\n  user = admin\r\npassword=pa ss\r\n", 0, 4},
      {"encoded",
       std::string("credfmt=Encoded\r\nuser=") + user + "\r\npassword=" + password + "\r\n", 0, 5},
      {"last format wins", "credfmt=encoded\nCREDFMT=plain\nUSER=admin\npassword=pa ss\n", 0, 4},
      {"unknown format ignored", "credfmt=base64\nuser=admin\npassword=pa ss\nnoise\nother=1\n", 0,
       4},
      {"user only", "user=admin\r\n", -16, 0},
      {"repeated user", "user=first\nuser=admin\npassword=pa ss", 0, 4},
  };
  for (const auto& c : cases) {
    QXSRV_CREDENTIALS record;
    EXPECT_EQ(LoadCredentialsFromFile(&record, write("cred.txt", c.text).c_str()), c.rc) << c.name;
    EXPECT_EQ(record.type, c.type) << c.name;
    if (c.rc == 0) {
      std::string gotUser = record.type == 5 ? decode(record.userName()) : record.userName();
      std::string gotPassword = record.type == 5 ? decode(record.password()) : record.password();
      EXPECT_EQ(gotUser, "admin") << c.name;
      EXPECT_EQ(gotPassword, "pa ss") << c.name;
    } else {
      EXPECT_EQ(record.userName(), nullptr);
    }
    FreeLoadedCredentials(&record);
  }
  FreeCredentialDataBuffer(user);
  FreeCredentialDataBuffer(password);

  QXSRV_CREDENTIALS record;
  EXPECT_EQ(LoadCredentialsFromFile(&record, wide(folder_.file("missing")).c_str()), -1);
  EXPECT_EQ(DrellLoadCredentialsFromFile(&record, wide(folder_.file("missing")).c_str()), 31);
  EXPECT_EQ(DrellLoadCredentialsFromFile(&record, write("short.txt", "user=x\n").c_str()), 13);
}

TEST_F(NativeCredentialFiles, SaveWritesScrambledLinesForTheOwnerOnly) {
  std::wstring path = wide(folder_.file("saved.txt"));
  write("saved.txt",
        "old contents that are longer than the new ones will be, surely, yes indeed\n");
  ::chmod(folder_.file("saved.txt").c_str(), 0644);
  QXSRV_CREDENTIALS clear;
  clear.type = DRELL_CredentialType_UserAndPassword;
  clear.fields.first = const_cast<char*>("operator");
  clear.fields.second = const_cast<char*>("s3cret");
  ASSERT_EQ(SaveCredentialsToFile(&clear, path.c_str()), 0);
  struct stat info {};
  ASSERT_EQ(::stat(folder_.file("saved.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(folder_.file("saved.txt"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("# Management processor credentials\r\ncredfmt=encoded\r\nuser=", 0), 0u);
  EXPECT_EQ(text.find("s3cret"), std::string::npos);

  QXSRV_CREDENTIALS loaded;
  ASSERT_EQ(LoadCredentialsFromFile(&loaded, path.c_str()), 0);
  EXPECT_EQ(loaded.type, 5u);
  EXPECT_EQ(decode(loaded.userName()), "operator");
  EXPECT_EQ(decode(loaded.password()), "s3cret");
  // An encoded record is written as it is.
  ASSERT_EQ(SaveCredentialsToFile(&loaded, path.c_str()), 0);
  QXSRV_CREDENTIALS again;
  ASSERT_EQ(LoadCredentialsFromFile(&again, path.c_str()), 0);
  EXPECT_STREQ(again.password(), loaded.password());
  FreeLoadedCredentials(&loaded);
  FreeLoadedCredentials(&again);

  QXSRV_CREDENTIALS token;
  token.type = DRELL_CredentialType_SessionToken;
  EXPECT_EQ(SaveCredentialsToFile(&token, path.c_str()), -16);
  EXPECT_EQ(DrellSaveCredentialsToFile(&token, path.c_str()), 13);
  EXPECT_EQ(SaveCredentialsToFile(&clear, wide(folder_.file("no/such/dir")).c_str()), -1);
}

TEST_F(NativeCredentialFiles, ProcessingByType) {
  struct Simple {
    uint32_t type;
    int rc;
    uint32_t loadedType;
  } simple[] = {{0, 0, 1}, {1, 0, 1}, {2, -4, 2}, {3, -4, 3}, {7, -4, 0}, {10, -2, 0}};
  for (const auto& c : simple) {
    QXSRV_CREDENTIALS record;
    record.type = c.type;
    QXSRV_CREDENTIALS loaded;
    EXPECT_EQ(ProcessCredentials(&record, &loaded), c.rc) << c.type;
    EXPECT_EQ(loaded.type, c.loadedType) << c.type;
    FreeLoadedCredentials(&loaded);
  }

  QXSRV_CREDENTIALS userOnly;
  userOnly.type = DRELL_CredentialType_UserAndPassword;
  userOnly.fields.first = const_cast<char*>("u");
  QXSRV_CREDENTIALS loaded;
  EXPECT_EQ(ProcessCredentials(&userOnly, &loaded), -2);
  userOnly.fields.second = const_cast<char*>("p");
  ASSERT_EQ(ProcessCredentials(&userOnly, &loaded), 0);
  EXPECT_EQ(loaded.type, 5u);
  EXPECT_EQ(decode(loaded.userName()), "u");
  EXPECT_EQ(decode(loaded.password()), "p");
  FreeLoadedCredentials(&loaded);
  EXPECT_EQ(loaded.type, 0u);
  EXPECT_EQ(loaded.userName(), nullptr);

  QXSRV_CREDENTIALS token;
  token.type = DRELL_CredentialType_SessionToken;
  std::strcpy(token.token, "session-token-text");
  token.tokenLength = 18;
  ASSERT_EQ(ProcessCredentials(&token, &loaded), 0);
  EXPECT_STREQ(loaded.token, "session-token-text");
  EXPECT_EQ(loaded.tokenLength, 18u);

  qxsrv::crypto::PublicKeyContext caller;
  QXSRV_CREDENTIALS borrowed;
  borrowed.type = DRELL_CredentialType_PublicKey;
  borrowed.fields.first = &caller;
  ASSERT_EQ(ProcessCredentials(&borrowed, &loaded), 0);
  EXPECT_EQ(loaded.publicKey(), &caller);
  FreeLoadedCredentials(&loaded);  // must not delete the caller's context
  EXPECT_FALSE(caller->HasCertificate());
}

TEST_F(NativeCredentialFiles, CertificateSources) {
  ASSERT_EQ(qxsrv::crypto::Initialize(), 0);
  ASSERT_TRUE(openssl(folder_, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "c.key",
                                "-out", "c.pem", "-subj", "/CN=client", "-days", "2"}));
  ASSERT_TRUE(openssl(folder_, {"pkcs12", "-export", "-in", "c.pem", "-inkey", "c.key", "-out",
                                "c.pfx", "-passout", "pass:pw"}));
  std::wstring pfx = wide(folder_.file("c.pfx"));
  std::wstring certificate = wide(folder_.file("c.pem"));
  std::wstring key = wide(folder_.file("c.key"));
  std::wstring missing = wide(folder_.file("missing.pfx"));
  Bytes pfxBytes = native_testing::readBytes(folder_.file("c.pfx"));
  char password[] = "pw";
  char wrongPassword[] = "nope";
  struct Case {
    const char* name;
    const wchar_t* certificateName;
    const wchar_t* pfxFile;
    const wchar_t* certificateFile;
    const wchar_t* keyFile;
    bool pfxInMemory;
    char* keyPassword;
    int rc;
  } cases[] = {
      {"pfx file", nullptr, pfx.c_str(), nullptr, nullptr, false, password, 0},
      {"pfx bytes", nullptr, nullptr, nullptr, nullptr, true, password, 0},
      {"certificate and key files", nullptr, nullptr, certificate.c_str(), key.c_str(), false,
       nullptr, 0},
      {"certificate name", L"client", nullptr, nullptr, nullptr, false, nullptr, -4},
      {"missing pfx file", nullptr, missing.c_str(), nullptr, nullptr, false, password, -8},
      {"wrong pfx password", nullptr, pfx.c_str(), nullptr, nullptr, false, wrongPassword, -8},
      {"certificate without key", nullptr, nullptr, certificate.c_str(), nullptr, false, nullptr,
       -2},
      {"no source", nullptr, nullptr, nullptr, nullptr, false, nullptr, -2},
  };
  for (const auto& c : cases) {
    QXSRV_CREDENTIALS record;
    record.type = DRELL_CredentialType_Certificate;
    record.fields.first = const_cast<wchar_t*>(c.certificateName);
    record.fields.second = const_cast<wchar_t*>(c.pfxFile);
    record.fields.certificateFile = const_cast<wchar_t*>(c.certificateFile);
    record.fields.privateKeyFile = const_cast<wchar_t*>(c.keyFile);
    record.fields.keyPassword = c.keyPassword;
    if (c.pfxInMemory) {
      record.fields.pfxData = pfxBytes.data();
      record.fields.pfxLength = pfxBytes.size();
    }
    QXSRV_CREDENTIALS loaded;
    EXPECT_EQ(ProcessCredentials(&record, &loaded), c.rc) << c.name;
    if (c.rc == 0) {
      ASSERT_EQ(loaded.type, 8u) << c.name;
      EXPECT_TRUE(loaded.publicKey()->operator->()->HasPrivateKey()) << c.name;
    } else {
      EXPECT_EQ(loaded.type, 0u) << c.name;
    }
    FreeLoadedCredentials(&loaded);
  }
}

class NativeCommandLine : public ::testing::Test {
 protected:
  struct Result {
    int rc;
    std::vector<std::wstring> kept;
    QXSRV_CREDENTIALS record;
  };
  // Runs the parser over copies of the arguments; `seen` receives the arguments afterwards.
  Result parse(std::vector<std::wstring> arguments, uint32_t mask = 0,
               std::vector<std::wstring>* seen = nullptr) {
    std::vector<wchar_t*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    wchar_t** vector = argv.data();
    Result result{};
    result.rc = ParseCredentialsOnCmdLine(&result.record, &argc, &vector, mask);
    for (int i = 0; i < argc; ++i) result.kept.emplace_back(vector[i]);
    if (vector != argv.data()) ufree(vector);
    if (seen != nullptr) *seen = std::vector<std::wstring>(arguments.begin(), arguments.end());
    return result;
  }
  TempFolder folder_;
};

TEST_F(NativeCommandLine, SwitchForms) {
  std::wstring token96(96, L't');
  std::wstring token97(97, L't');
  struct Case {
    const char* name;
    std::vector<std::wstring> arguments;
    uint32_t mask;
    int rc;
    uint32_t type;
    std::vector<std::wstring> kept;
  } cases[] = {
      {"user and password",
       {L"prog", L"-u", L"admin", L"keep", L"/P", L"pw"},
       0,
       0,
       4,
       {L"prog", L"keep"}},
      {"long names and encoded after",
       {L"prog", L"--USER", L"a", L"-pw", L"b", L"--enc"},
       0,
       0,
       5,
       {L"prog"}},
      {"encoded format first",
       {L"prog", L"-credfmt", L"ENCODED", L"-bmcuser", L"a", L"-bmcpw", L"b"},
       0,
       0,
       5,
       {L"prog"}},
      {"plain after encoded", {L"prog", L"-enc", L"-credfmt", L"plain"}, 0, -15, 0, {}},
      {"unknown format", {L"prog", L"-credfmt", L"xml"}, 0, -2, 0, {}},
      {"missing parameter", {L"prog", L"-u"}, 0, -14, 0, {}},
      {"pfx with key", {L"prog", L"-pfx", L"f.pfx", L"-key", L"k.pem"}, 0, -15, 0, {}},
      {"certificate without key", {L"prog", L"-cert", L"c.pem"}, 0, -15, 0, {}},
      {"certificate with key",
       {L"prog", L"-cert", L"c.pem", L"-key", L"k.pem", L"-kp", L"x"},
       0,
       0,
       6,
       {L"prog"}},
      {"named certificate", {L"prog", L"-namedcert", L"client"}, 0, 0, 6, {L"prog"}},
      {"smart card", {L"prog", L"-CAC", L"rest"}, 0, 0, 7, {L"prog", L"rest"}},
      {"token", {L"prog", L"-st", token96}, 0, 0, 9, {L"prog"}},
      {"token too large", {L"prog", L"-sessiontoken", token97}, 0, -2, 0, {}},
      {"types conflict", {L"prog", L"-u", L"a", L"-cac"}, 0, -15, 0, {}},
      {"nosec after a type", {L"prog", L"-u", L"a", L"-nosec"}, 0, -15, 0, {}},
      {"nosec", {L"prog", L"-nosec", L"x"}, 0, 0, 1, {L"prog", L"x"}},
      {"dash switches off",
       {L"prog", L"-u", L"a", L"--u", L"b"},
       0x1,
       0,
       4,
       {L"prog", L"-u", L"a"}},
      {"short user off", {L"prog", L"-u", L"a", L"-user", L"b"}, 0x2, 0, 4, {L"prog", L"-u", L"a"}},
      {"bare prefix is no switch",
       {L"prog", L"-", L"/", L"--"},
       0,
       0,
       0,
       {L"prog", L"-", L"/", L"--"}},
  };
  for (auto& c : cases) {
    Result r = parse(c.arguments, c.mask);
    EXPECT_EQ(r.rc, c.rc) << c.name;
    EXPECT_EQ(r.record.type, c.type) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(r.kept, c.kept) << c.name;
    }
    FreeLoadedCredentials(&r.record);
  }
}

TEST_F(NativeCommandLine, SecretsLeaveTheArgumentsAndLoadFiles) {
  std::vector<std::wstring> seen;
  Result r = parse({L"prog", L"-u", L"admin", L"-p", L"hunter2"}, 0, &seen);
  ASSERT_EQ(r.rc, 0);
  EXPECT_STREQ(r.record.userName(), "admin");
  EXPECT_STREQ(r.record.password(), "hunter2");
  EXPECT_EQ(seen[2], L"XXXXX");
  EXPECT_EQ(seen[4], L"XXXXXXX");
  FreeLoadedCredentials(&r.record);

  r = parse({L"prog", L"-st", L"tok"});
  ASSERT_EQ(r.rc, 0);
  EXPECT_STREQ(r.record.token, "tok");
  EXPECT_EQ(r.record.tokenLength, 3u);

  std::ofstream(folder_.file("cred.txt")) << "user=fromfile\npassword=pw\n";
  r = parse({L"prog", L"-c", wide(folder_.file("cred.txt")), L"arg"});
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.record.type, 4u);
  EXPECT_STREQ(r.record.userName(), "fromfile");
  EXPECT_EQ(r.kept, (std::vector<std::wstring>{L"prog", L"arg"}));
  FreeLoadedCredentials(&r.record);
  r = parse({L"prog", L"-credfile", wide(folder_.file("missing.txt"))});
  EXPECT_EQ(r.rc, -1);
}

}  // namespace
