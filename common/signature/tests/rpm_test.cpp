#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "signature/component.hpp"
#include "support/tools.hpp"
#include "support/vectors.hpp"

namespace signature {
namespace {

using testing::Bytes;
namespace fs = std::filesystem;

std::uint32_t be32(const Bytes& data, size_t at) {
  return static_cast<std::uint32_t>(data[at]) << 24 |
         static_cast<std::uint32_t>(data[at + 1]) << 16 |
         static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
}
void putBe32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}
size_t headerSize(const Bytes& rpm, size_t at) {
  return 16 + 16 * be32(rpm, at + 8) + be32(rpm, at + 12);
}
size_t mainStart(const Bytes& rpm) { return 96 + (headerSize(rpm, 96) + 7) / 8 * 8; }

struct Entry {
  std::uint32_t tag;
  std::uint32_t type;
  std::uint32_t count;
  Bytes data;
};

// The package with its signature header replaced by one holding `entries`.
Bytes withSignatureHeader(const Bytes& rpm, const std::vector<Entry>& entries) {
  Bytes index;
  Bytes store;
  for (const auto& entry : entries) {
    putBe32(index, entry.tag);
    putBe32(index, entry.type);
    putBe32(index, static_cast<std::uint32_t>(store.size()));
    putBe32(index, entry.count);
    store.insert(store.end(), entry.data.begin(), entry.data.end());
  }
  Bytes out(rpm.begin(), rpm.begin() + 96);
  for (std::uint8_t byte : {0x8e, 0xad, 0xe8, 0x01, 0, 0, 0, 0}) out.push_back(byte);
  putBe32(out, static_cast<std::uint32_t>(entries.size()));
  putBe32(out, static_cast<std::uint32_t>(store.size()));
  out.insert(out.end(), index.begin(), index.end());
  out.insert(out.end(), store.begin(), store.end());
  while (out.size() % 8 != 0) out.push_back(0);
  out.insert(out.end(), rpm.begin() + static_cast<std::ptrdiff_t>(mainStart(rpm)), rpm.end());
  return out;
}

Entry stringArray(std::uint32_t tag, const std::vector<Bytes>& packets) {
  Entry entry{tag, 8, static_cast<std::uint32_t>(packets.size()), {}};
  for (const auto& packet : packets) {
    std::string text = common::base64Encode(packet);
    entry.data.insert(entry.data.end(), text.begin(), text.end());
    entry.data.push_back(0);
  }
  return entry;
}

// rpmsign runs the program it is given without a PATH search.
std::string gpgProgram() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin";
  while (!rest.empty()) {
    size_t end = rest.find(':');
    fs::path candidate = fs::path(rest.substr(0, end)) / "gpg";
    if (fs::exists(candidate)) return candidate.string();
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return "/usr/bin/gpg";
}

// One gpg home with a signing key for the whole suite; the keyring archive holds that key, the
// version 6 composite key and two files that are no keys.
class SignatureRpmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder();
    fs::path home = root() / "gnupg";
    fs::create_directories(home);
    fs::permissions(home, fs::perms::owner_all);
    ASSERT_EQ(gpg({"--quick-gen-key", "Test Signer <signer@example.invalid>", "rsa2048", "sign",
                   "never"}),
              0);
    ASSERT_EQ(gpg({"--quick-gen-key", "Other Signer <other@example.invalid>", "rsa2048", "sign",
                   "never"}),
              0);
    // A key whose signatures expire a day after they are made, all in the past.
    ASSERT_EQ(gpg({"--faked-system-time", "20200101T000000", "--quick-gen-key",
                   "Old Signer <old@example.invalid>", "rsa2048", "sign", "2020-06-01"}),
              0);
    ASSERT_EQ(gpg({"--armor", "--output", (root() / "signer.asc").string(), "--export",
                   "Test Signer", "Old Signer"}),
              0);
    fs::create_directories(root() / "keys");
    testing::writeTar(
        root() / "keys/gpg_public_keys.tar",
        {{"readme.txt", Bytes{'x'}},
         {"0badf00d.pub", Bytes{'n', 'o', 'p', 'e'}},
         {"ad4b0672.pub", testing::readFileBytes(root() / "signer.asc")},
         {"C0FFEE00.PUB", testing::readFileBytes(testing::dataPath("composite_v6.asc"))}});
    base_ = new Bytes(testing::readFileBytes(testing::dataPath("base.rpm")));
  }
  static void TearDownTestSuite() {
    testing::runTool({"gpgconf", "--kill", "gpg-agent"},
                     {"GNUPGHOME=" + (root() / "gnupg").string()}, root() / "tools.log");
    delete base_;
    delete folder_;
  }
  static const fs::path& root() { return folder_->path(); }
  static int gpg(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", ""});
    return testing::runTool(args, {"GNUPGHOME=" + (root() / "gnupg").string()},
                            root() / "tools.log");
  }
  // A binary detached signature over `data` by the named key.
  static Bytes detachedSignature(const Bytes& data, const std::string& signer = "Test Signer",
                                 std::vector<std::string> extra = {}) {
    fs::path in = root() / "to-sign.bin";
    fs::path out = root() / "to-sign.sig";
    fs::remove(out);
    testing::writeFileBytes(in, data);
    extra.insert(extra.end(), {"--local-user", signer, "--digest-algo", "SHA256", "--detach-sign",
                               "--output", out.string(), in.string()});
    EXPECT_EQ(gpg(extra), 0);
    return testing::readFileBytes(out);
  }
  static Bytes mainHeader(const Bytes& rpm) {
    size_t start = mainStart(rpm);
    return Bytes(rpm.begin() + static_cast<std::ptrdiff_t>(start),
                 rpm.begin() + static_cast<std::ptrdiff_t>(start + headerSize(rpm, start)));
  }

  fs::path write(const std::string& name, const Bytes& data) {
    fs::path path = local_.path() / name;
    testing::writeFileBytes(path, data);
    return path;
  }
  fs::path rpmsign(const std::string& name, bool headerAndPayload) {
    fs::path path = write(name, *base_);
    std::vector<std::string> args = {"rpmsign",  "--addsign",
                                     "--define", "_gpg_name Test Signer",
                                     "--define", "_gpg_path " + (root() / "gnupg").string(),
                                     "--define", "__gpg " + gpgProgram()};
    if (headerAndPayload) args.push_back("--rpmv3");
    args.push_back(path.string());
    EXPECT_EQ(
        testing::runTool(args, {"GNUPGHOME=" + (root() / "gnupg").string()}, root() / "tools.log"),
        0);
    return path;
  }
  std::string errorOf(Flavor flavor, const fs::path& path) {
    Settings settings;
    settings.flavor = flavor;
    settings.keyFolder = root() / "keys";
    auto status = ComponentVerifier(settings).ValidateComponent(path, path.parent_path(),
                                                                path.stem().string());
    return status.ok() ? "" : status.error().text();
  }
  Bytes composite(const char* name = "base_header_v6.sig") {
    return testing::readFileBytes(testing::dataPath(name));
  }

  static testing::TempFolder* folder_;
  static Bytes* base_;
  testing::TempFolder local_;
};

testing::TempFolder* SignatureRpmTest::folder_ = nullptr;
Bytes* SignatureRpmTest::base_ = nullptr;

constexpr Flavor kFlavors[] = {Flavor::kFirmwareManager, Flavor::kBundleManager};

TEST_F(SignatureRpmTest, PackagesSignedByRpmsignVerify) {
  auto headerOnly = rpmsign("header.rpm", false);
  auto both = rpmsign("both.rpm", true);
  for (Flavor flavor : kFlavors) {
    EXPECT_EQ(errorOf(flavor, headerOnly), "");
    EXPECT_EQ(errorOf(flavor, both), "");
  }
}

TEST_F(SignatureRpmTest, SwappedPayloadFailsEvenUnderHeaderOnlySignature) {
  for (bool headerAndPayload : {false, true}) {
    auto path = rpmsign("swap.rpm", headerAndPayload);
    auto bytes = testing::readFileBytes(path);
    bytes[bytes.size() - 20] ^= 0x01;
    testing::writeFileBytes(path, bytes);
    for (Flavor flavor : kFlavors) {
      SCOPED_TRACE(headerAndPayload);
      std::string error = errorOf(flavor, path);
      // The header signature (268) is found first either way; the payload digest catches the swap.
      EXPECT_EQ(error, "rpm " + path.string() + ": payload digest does not match the payload");
    }
  }
  // Without a payload digest a header-only signature cannot vouch for the payload.
  auto path = rpmsign("nodigest.rpm", false);
  auto bytes = testing::readFileBytes(path);
  size_t start = mainStart(bytes);
  for (size_t i = 0; i < be32(bytes, start + 8); ++i) {
    size_t at = start + 16 + 16 * i;
    if (be32(bytes, at) == 5092) bytes[at + 3] = 0x01;  // the tag becomes an unknown one
  }
  Bytes signature = detachedSignature(mainHeader(bytes));
  auto resigned = withSignatureHeader(
      bytes, {{268, 7, static_cast<std::uint32_t>(signature.size()), signature}});
  EXPECT_NE(
      errorOf(Flavor::kBundleManager, write("nodigest.rpm", resigned)).find("no payload digest"),
      std::string::npos);
}

TEST_F(SignatureRpmTest, ClassicTagOrderAndBounds) {
  Bytes header = mainHeader(*base_);
  Bytes whole(base_->begin() + static_cast<std::ptrdiff_t>(mainStart(*base_)), base_->end());
  Bytes headerSig = detachedSignature(header);
  Bytes wholeSig = detachedSignature(whole);
  auto entry = [](std::uint32_t tag, const Bytes& sig) {
    return Entry{tag, 7, static_cast<std::uint32_t>(sig.size()), sig};
  };
  // 1002 alone signs header and payload.
  EXPECT_EQ(errorOf(Flavor::kFirmwareManager,
                    write("a.rpm", withSignatureHeader(*base_, {entry(1002, wholeSig)}))),
            "");
  // 268 wins over 1002 and is checked over the header alone.
  EXPECT_EQ(errorOf(Flavor::kBundleManager,
                    write("b.rpm", withSignatureHeader(
                                       *base_, {entry(1002, wholeSig), entry(268, headerSig)}))),
            "");
  // A 268 entry running past the store is passed over; 1005 is tried next.
  Entry outside = entry(268, headerSig);
  outside.count = 1 << 20;
  EXPECT_EQ(errorOf(Flavor::kBundleManager,
                    write("c.rpm", withSignatureHeader(*base_, {outside, entry(1005, wholeSig)}))),
            "");
  // The header-only signature under a header+payload tag does not verify.
  auto path = write("d.rpm", withSignatureHeader(*base_, {entry(1005, headerSig)}));
  EXPECT_EQ(errorOf(Flavor::kBundleManager, path).rfind("rpm signature invalid (RSA key ID ", 0),
            0U);
  EXPECT_EQ(errorOf(Flavor::kFirmwareManager, path).rfind("rpm signature invalid: ", 0), 0U);
}

TEST_F(SignatureRpmTest, UnsignedUnknownSignerAndDamagedFiles) {
  auto unsignedPath = write("unsigned.rpm", *base_);
  for (Flavor flavor : kFlavors) {
    EXPECT_EQ(errorOf(flavor, unsignedPath),
              "rpm " + unsignedPath.string() +
                  " has no PGP/GPG signature tag — unsigned RPMs are not accepted");
  }
  Bytes stranger = detachedSignature(mainHeader(*base_), "Other Signer");
  auto strangerPath =
      write("stranger.rpm",
            withSignatureHeader(*base_,
                                {{268, 7, static_cast<std::uint32_t>(stranger.size()), stranger}}));
  EXPECT_EQ(
      errorOf(Flavor::kBundleManager, strangerPath).rfind("rpm signature invalid (RSA key ID ", 0),
      0U);

  Bytes signedRpm = testing::readFileBytes(rpmsign("signed.rpm", false));
  Bytes tampered = signedRpm;
  tampered[mainStart(tampered) + 40] ^= 0x01;

  struct Case {
    const char* name;
    Bytes data;
    std::string expected;
  };
  const Case cases[] = {
      {"tiny", Bytes(111, 0xed), "rpm: file too short"},
      {"lead", Bytes(200, 0), "rpm: invalid lead magic"},
      {"cut", Bytes(base_->begin(), base_->begin() + 150),
       "rpm sig section: rpm section at 96: data truncated (need " +
           std::to_string(headerSize(*base_, 96)) + ", have 54)"},
      {"main-cut",
       Bytes(signedRpm.begin(),
             signedRpm.begin() + static_cast<std::ptrdiff_t>(mainStart(signedRpm) + 8)),
       "rpm main header: rpm section at " + std::to_string(mainStart(signedRpm)) +
           ": truncated prefix"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(Flavor::kBundleManager, write(std::string(c.name) + ".rpm", c.data)),
              c.expected);
  }
  auto tamperedPath = write("tampered.rpm", tampered);
  EXPECT_EQ(
      errorOf(Flavor::kBundleManager, tamperedPath).rfind("rpm signature invalid (RSA key ID ", 0),
      0U);
  EXPECT_EQ(errorOf(Flavor::kFirmwareManager, tamperedPath).rfind("rpm signature invalid: ", 0),
            0U);
}

TEST_F(SignatureRpmTest, OpenPgpTagHoldsRsaAndCompositeSignatures) {
  Bytes header = mainHeader(*base_);
  Bytes rsa = detachedSignature(header);
  Bytes pq = composite();
  Bytes pqBroken = pq;
  pqBroken[pqBroken.size() - 100] ^= 0x04;  // inside the ML-DSA-87 half
  Bytes edBroken = pq;
  edBroken[edBroken.size() - 4627 - 50] ^= 0x04;  // inside the Ed448 half
  Bytes dsa = rsa;
  dsa[5] = 17;  // public-key algorithm octet of a v4 signature with an old-format two-byte length
  Bytes wholeSig = detachedSignature(
      Bytes(base_->begin() + static_cast<std::ptrdiff_t>(mainStart(*base_)), base_->end()));

  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string expected;  // prefix; empty when accepted
  };
  const Case cases[] = {
      {"rsa+pq", {stringArray(278, {rsa, pq})}, ""},
      {"pq-first", {stringArray(278, {composite("base_header_v6_sha512.sig"), rsa})}, ""},
      {"rsa-only", {stringArray(278, {rsa})}, ""},
      {"278-wins-over-1005", {{1005, 7, 3, {1, 2, 3}}, stringArray(278, {rsa, pq})}, ""},
      {"pq-only",
       {stringArray(278, {pq})},
       "rpm tag 278: missing required RSA signature (got 1 signature(s))"},
      {"empty",
       {stringArray(278, {})},
       "rpm tag 278: missing required RSA signature (got 0 signature(s))"},
      {"two-rsa",
       {stringArray(278, {rsa, rsa})},
       "rpm tag 278: more than one RSA signature present"},
      {"two-pq",
       {stringArray(278, {rsa, pq, pq})},
       "rpm tag 278: more than one ML-DSA-87+Ed448 signature present"},
      {"dsa", {stringArray(278, {dsa})}, "rpm tag 278: unexpected signature algorithm DSA"},
      {"mldsa-half-broken",
       {stringArray(278, {rsa, pqBroken})},
       "rpm dual signature 2/2 invalid (ML-DSA-87+Ed448 key ID "},
      {"ed448-half-broken",
       {stringArray(278, {rsa, edBroken})},
       "rpm dual signature 2/2 invalid (ML-DSA-87+Ed448 key ID "},
      {"not-base64", {{278, 8, 1, {'*', 0}}}, "rpm tag 278: rpm tag 278: base64 decode: "},
      {"unterminated", {{278, 8, 1, {'Q', 'Q'}}}, "rpm tag 278: rpm tag 278: unterminated string"},
      {"past-store",
       {{278, 8, 3, {'Q', 'Q', '=', '=', 0}}},
       "rpm tag 278: rpm tag 278: string array truncated"},
      {"classic-ignored-by-tag",
       {stringArray(278, {rsa, pqBroken}),
        {1002, 7, static_cast<std::uint32_t>(wholeSig.size()), wholeSig}},
       "rpm dual signature 2/2 invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error =
        errorOf(Flavor::kBundleManager,
                write(std::string(c.name) + ".rpm", withSignatureHeader(*base_, c.entries)));
    if (c.expected.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << error;
    }
  }
  // The firmware manager knows only the classic tags.
  auto path = write("fm.rpm", withSignatureHeader(*base_, {stringArray(278, {rsa, pq})}));
  EXPECT_EQ(errorOf(Flavor::kFirmwareManager, path),
            "rpm " + path.string() +
                " has no PGP/GPG signature tag — unsigned RPMs are not accepted");
  // A swapped payload is caught under the header-only tag 278 too.
  Bytes swapped = withSignatureHeader(*base_, {stringArray(278, {rsa, pq})});
  swapped.back() ^= 0x01;
  EXPECT_NE(errorOf(Flavor::kBundleManager, write("swapped.rpm", swapped))
                .find("payload digest does not match"),
            std::string::npos);
}

TEST_F(SignatureRpmTest, ExpiredSignatureIsAcceptedWithWarningByTheBundleManagerOnly) {
  Bytes expired =
      detachedSignature(mainHeader(*base_), "Old Signer",
                        {"--faked-system-time", "20200102T000000", "--default-sig-expire", "1d"});
  auto path = write(
      "expired.rpm",
      withSignatureHeader(*base_, {{268, 7, static_cast<std::uint32_t>(expired.size()), expired}}));
  std::vector<std::string> warnings, places;
  Settings settings;
  settings.keyFolder = root() / "keys";
  settings.log = [&](LogLevel level, const std::string& line,
                     const common::source_location& where) {
    if (level != LogLevel::kWarn) return;
    warnings.push_back(line);
    places.push_back(where.file_name());
  };
  EXPECT_TRUE(ComponentVerifier(settings).VerifyRPM(path).ok());
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(places[0].ends_with("signature/src/rpm.cpp")) << "the line names the verifier";
  EXPECT_NE(
      warnings[0].find(
          "rpm signature key or signature expired but signature is cryptographically valid (RSA key ID "),
      std::string::npos);
  EXPECT_EQ(errorOf(Flavor::kFirmwareManager, path).rfind("rpm signature invalid: ", 0), 0U);
}

TEST_F(SignatureRpmTest, KeyExpiredAfterSigningIsAcceptedWithWarningByTheBundleManagerOnly) {
  // Made while the key was valid, with no expiry of its own; the key expired on 2020-06-01.
  Bytes signature = detachedSignature(mainHeader(*base_), "Old Signer",
                                      {"--faked-system-time", "20200102T000000"});
  auto path =
      write("key-expired.rpm",
            withSignatureHeader(
                *base_, {{268, 7, static_cast<std::uint32_t>(signature.size()), signature}}));
  std::vector<std::string> warnings;
  Settings settings;
  settings.keyFolder = root() / "keys";
  settings.log = [&](LogLevel level, const std::string& line, const common::source_location&) {
    if (level == LogLevel::kWarn) warnings.push_back(line);
  };
  auto status = ComponentVerifier(settings).VerifyRPM(path);
  EXPECT_TRUE(status.ok()) << status.error().text();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_EQ(warnings[0].rfind(path.string() + ": rpm signature key or signature expired but "
                                              "signature is cryptographically valid (RSA key ID ",
                              0),
            0U)
      << warnings[0];
  EXPECT_EQ(errorOf(Flavor::kFirmwareManager, path).rfind("rpm signature invalid: ", 0), 0U);
}

TEST_F(SignatureRpmTest, KeyringProblems) {
  testing::TempFolder keys;
  Settings settings;
  settings.keyFolder = keys.path();
  auto path = rpmsign("k.rpm", false);
  auto run = [&] {
    auto status = ComponentVerifier(settings).VerifyRPM(path);
    EXPECT_TRUE(!status.ok() && status.error().is(errKeys()));
    return status.ok() ? "" : status.error().text();
  };
  EXPECT_EQ(run().rfind("load gpg keyring: read gpg keys tar: ", 0), 0U);
  testing::writeTar(
      keys.path() / "gpg_public_keys.tar",
      {{"a.pub", Bytes{'x'}}, {"key.asc", testing::readFileBytes(root() / "signer.asc")}});
  EXPECT_EQ(run(), "load gpg keyring: no GPG public keys loaded from embedded archive");
}

}  // namespace
}  // namespace signature
