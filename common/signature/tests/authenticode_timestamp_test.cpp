/*
 * Checks how the timestamp on an Authenticode signature changes the verdict of ComponentVerifier.
 * Suite setup has openssl make one private root and four certificates in a shared folder. Each
 * test then has osslsigncode sign a tiny PE image, takes the signature out, swaps or damages its
 * timestamp attribute and puts the result on a fresh copy of the image. `verdict` reduces the
 * verifier's answer to "ok" or an error text, and in the timestamp tests osslsigncode's own verify
 * must agree with it.
 */
#include <gtest/gtest.h>

#include "signature/component.hpp"
#include "support/pe_image.hpp"
#include "support/signed_data.hpp"
#include "support/tools.hpp"
#include "support/vectors.hpp"

namespace signature {
namespace {

using testing::Bytes;
namespace fs = std::filesystem;

// 2021-06-01 and 2020-06-01, inside and before the expired signer's validity (all of 2021).
constexpr std::time_t kDuringValidity = 1622505600;
// Before 2021-01-01, where the expired signer's certificate starts, but inside the 2020 to 2040
// validity of the root and the TSA. A stamp at this time is therefore good in itself, and only the
// signer's certificate is out of its period.
constexpr std::time_t kBeforeValidity = 1590969600;

// A back-dated root issues a code-signing certificate valid only in 2021, a time-stamping
// certificate and one without that usage; osslsigncode's built-in TSA stamps the images.
class SignatureTimestampTest : public ::testing::Test {
 protected:
  // Runs once, before the first test, and the order matters: the config and database files must
  // exist before `openssl ca` reads them, and ca.pem must exist before `issue` can use it. A
  // failed ASSERT inside `issue` returns from `issue` alone, so setup still carries on with the
  // next line.
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder();
    // `unique_subject = no` lets one database hold two certificates for the same subject, which
    // the "expired" and "current" signers need. The [root] section is used only for the
    // self-signed root, through `-extensions root`.
    write("ca.cnf", "[ca]\ndefault_ca = test\n[test]\ndatabase = " + path("index.txt") +
                        "\nnew_certs_dir = " + root().string() + "\nserial = " + path("serial") +
                        "\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                        "[any]\ncommonName = optional\n[root]\nbasicConstraints=critical,CA:TRUE\n"
                        "keyUsage=critical,keyCertSign\n");
    // `openssl ca` needs an existing database, even an empty one, and a first serial number, which
    // it advances with each certificate it issues.
    write("index.txt", "");
    write("serial", "01\n");
    write("code.cnf", "extendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\n");
    write("tsa.cnf", "extendedKeyUsage=critical,timeStamping\nbasicConstraints=CA:FALSE\n");
    write("plain.cnf", "extendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\n");
    ASSERT_EQ(tool({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    path("ca.key"), "-out", path("ca.csr"), "-subj", "/CN=Test Root"}),
              0);
    // The root is made with `openssl ca -selfsign` because this command takes explicit start and
    // end dates. A root that began today could not cover signatures dated 2020 or 2021.
    ASSERT_EQ(
        tool({"openssl", "ca", "-batch", "-config", path("ca.cnf"), "-selfsign", "-keyfile",
              path("ca.key"), "-in", path("ca.csr"), "-out", path("ca.pem"), "-startdate",
              "20200101000000Z", "-enddate", "20400101000000Z", "-extensions", "root", "-notext"}),
        0);
    // Both company certificates share a subject and extensions and differ in their dates, so a
    // different verdict between them comes from validity alone. "plain" chains to the same root as
    // "tsa" but carries only the code-signing usage, which makes it a wrong signer for timestamps.
    issue("expired", "/CN=Zanthe Company", "20210101000000Z", "20220101000000Z", "code.cnf");
    issue("current", "/CN=Zanthe Company", "20200101000000Z", "20400101000000Z", "code.cnf");
    issue("tsa", "/CN=Test TSA", "20200101000000Z", "20400101000000Z", "tsa.cnf");
    issue("plain", "/CN=Test Plain", "20200101000000Z", "20400101000000Z", "plain.cnf");
    testing::writeFileBytes(root() / "tiny.exe", testing::tinyPeImage());
  }
  static void TearDownTestSuite() { delete folder_; }
  static const fs::path& root() { return folder_->path(); }
  static std::string path(const std::string& name) { return (root() / name).string(); }
  static void write(const std::string& name, const std::string& text) {
    testing::writeFileBytes(root() / name, text);
  }
  // Gives the tool's exit code, zero for success. The output of all runs goes to one tools.log in
  // the shared folder.
  static int tool(std::vector<std::string> args) {
    return testing::runTool(args, {}, root() / "tools.log");
  }
  // Makes a new key and request, then has the root sign it with exactly the given dates, written
  // as YYYYMMDDHHMMSSZ. `extensions` names a file that setup must have written already. The
  // results are `<name>.key` and `<name>.pem`, the names that `sign` and `resignedToken` build
  // from their `signer`.
  static void issue(const std::string& name, const std::string& subject, const char* start,
                    const char* end, const std::string& extensions) {
    ASSERT_EQ(tool({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout",
                    path(name + ".key"), "-out", path(name + ".csr"), "-subj", subject}),
              0);
    ASSERT_EQ(tool({"openssl",
                    "ca",
                    "-batch",
                    "-config",
                    path("ca.cnf"),
                    "-cert",
                    path("ca.pem"),
                    "-keyfile",
                    path("ca.key"),
                    "-in",
                    path(name + ".csr"),
                    "-out",
                    path(name + ".pem"),
                    "-startdate",
                    start,
                    "-enddate",
                    end,
                    "-extfile",
                    path(extensions),
                    "-notext"}),
              0);
  }

  // Signs the tiny image by `signer`, stamped by the built-in TSA at `stampedAt` when given.
  fs::path sign(const std::string& name, const std::string& signer,
                std::optional<std::time_t> stampedAt, std::time_t signedAt = kDuringValidity) {
    fs::path out = local_.path() / (name + ".exe");
    std::vector<std::string> args = {
        "osslsigncode", "sign",   "-certs", path(signer + ".pem"),   "-key", path(signer + ".key"),
        "-h",           "sha256", "-time",  std::to_string(signedAt)};
    // Without these options the image gets no timestamp at all. `stampedAt` is the time the TSA
    // vouches for, while `signedAt` above is only the signer's own claim.
    if (stampedAt) {
      args.insert(args.end(), {"-TSA-certs", path("tsa.pem"), "-TSA-key", path("tsa.key"),
                               "-TSA-time", std::to_string(*stampedAt)});
    }
    args.insert(args.end(), {"-in", path("tiny.exe"), "-out", out.string()});
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. After a failure the
    // path is returned all the same and may name no file.
    EXPECT_EQ(tool(args), 0);
    return out;
  }
  Bytes signatureOf(const fs::path& exe) {
    fs::path out = local_.path() / (exe.stem().string() + ".p7");
    // Removes an earlier result of the same name, so a failed extraction cannot hand back old
    // bytes.
    fs::remove(out);
    EXPECT_EQ(
        tool({"osslsigncode", "extract-signature", "-in", exe.string(), "-out", out.string()}), 0);
    return testing::readFileBytes(out);
  }
  // The tiny image carrying `signature` in place of its own.
  fs::path attach(const std::string& name, const Bytes& signature) {
    fs::path p7 = local_.path() / (name + ".p7");
    fs::path out = local_.path() / (name + ".exe");
    testing::writeFileBytes(p7, signature);
    tool({"osslsigncode", "attach-signature", "-sigin", p7.string(), "-in", path("tiny.exe"),
          "-out", out.string()});
    EXPECT_TRUE(fs::exists(out)) << name;
    return out;
  }
  // An RFC 3161 token with the content of `token`, signed again by `signer` (no TSA checks).
  Bytes resignedToken(const Bytes& token, const std::string& signer) {
    // Only the signer changes: the content, with its time and its digest of the stamped signature,
    // is carried over as it was. `-nodetach` keeps that content inside the token, `-econtent_type`
    // marks it as timestamp content, and `-cades` adds the signed reference to the signing
    // certificate that RFC 3161 asks for.
    fs::path content = local_.path() / "tst.der";
    fs::path out = local_.path() / "token.der";
    testing::writeFileBytes(content, testing::tokenContent(token));
    EXPECT_EQ(tool({"openssl",
                    "cms",
                    "-sign",
                    "-binary",
                    "-nodetach",
                    "-cades",
                    "-nosmimecap",
                    "-md",
                    "sha256",
                    "-econtent_type",
                    "1.2.840.113549.1.9.16.1.4",
                    "-in",
                    content.string(),
                    "-signer",
                    path(signer + ".pem"),
                    "-inkey",
                    path(signer + ".key"),
                    "-outform",
                    "DER",
                    "-out",
                    out.string()}),
              0);
    return testing::readFileBytes(out);
  }

  // Judges the file with the test root as trust anchor, so the generated certificates can chain to
  // something. The error text is compared whole, code included.
  std::string verdict(const fs::path& file) {
    Settings settings;
    settings.trustAnchors = root() / "ca.pem";
    auto status = ComponentVerifier(settings).VerifyEXESignatureAndSigner(file);
    return status.ok() ? "ok" : status.error().text();
  }
  // A second opinion from an independent implementation, with the same root for the signer's chain
  // and for the TSA's.
  bool osslsigncodeAccepts(const fs::path& file) {
    return tool({"osslsigncode", "verify", "-CAfile", path("ca.pem"), "-TSA-CAfile", path("ca.pem"),
                 "-in", file.string()}) == 0;
  }

  // Shared by the whole suite, because making the keys is slow. `local_` belongs to one fixture
  // object, and gtest builds a new one for each test, so two tests can both sign an image called
  // "stamped".
  static testing::TempFolder* folder_;
  testing::TempFolder local_;
};

testing::TempFolder* SignatureTimestampTest::folder_ = nullptr;

TEST_F(SignatureTimestampTest, TimestampDecidesWhenTheSigningChainIsJudged) {
  fs::path stamped = sign("stamped", "expired", kDuringValidity);
  Bytes stampedSignature = signatureOf(stamped);
  auto token = testing::unsignedAttribute(stampedSignature, testing::kTokenOid);
  ASSERT_TRUE(token.has_value());
  // Another signature by the same certificate, made a day later, so its value differs.
  Bytes laterSignature =
      signatureOf(sign("later", "expired", kDuringValidity, kDuringValidity + 86400));
  // Guards the "moved" cases below: with equal values the foreign timestamp would fit this
  // signature too, and those cases would prove nothing.
  ASSERT_NE(testing::signatureValue(laterSignature), testing::signatureValue(stampedSignature));
  Bytes unstamped = signatureOf(sign("unstamped", "expired", std::nullopt));

  struct Case {
    const char* name;
    fs::path file;
    std::string verdict;
  };
  // Each refusal has a neighbour that passes and differs in one point. The token re-signed by
  // "plain" fails while the same content re-signed by "tsa" passes, so the usage decides and not
  // the re-signing. The error ending in 0101 goes with a signer judged outside its validity, the
  // one ending in 6005 with a timestamp that is itself refused.
  const Case cases[] = {
      {"stamped while the certificate was valid", stamped, "ok"},
      {"no timestamp, certificate expired", sign("bare", "expired", std::nullopt),
       "WinVerifyTrust failed: 0x800B0101"},
      {"no timestamp, certificate valid now", sign("current", "current", std::nullopt), "ok"},
      {"stamped, certificate valid now", sign("current-stamped", "current", kDuringValidity), "ok"},
      {"stamped before the certificate's start", sign("early", "expired", kBeforeValidity),
       "WinVerifyTrust failed: 0x800B0101"},
      {"token over another signature's digest",
       attach("moved", testing::withUnsignedAttribute(laterSignature, testing::kTokenOid, *token)),
       "WinVerifyTrust failed: 0x80096005"},
      {"token by a certificate without time-stamping usage",
       attach("plain-token", testing::withUnsignedAttribute(stampedSignature, testing::kTokenOid,
                                                            resignedToken(*token, "plain"))),
       "WinVerifyTrust failed: 0x80096005"},
      {"token re-signed by the TSA itself",
       attach("resigned", testing::withUnsignedAttribute(stampedSignature, testing::kTokenOid,
                                                         resignedToken(*token, "tsa"))),
       "ok"},
      {"countersignature while the certificate was valid",
       attach("counter",
              testing::withCountersignature(unstamped, root() / "tsa.pem", root() / "tsa.key",
                                            kDuringValidity, testing::signatureValue(unstamped))),
       "ok"},
      {"countersignature over another signature's digest",
       attach("counter-moved", testing::withCountersignature(
                                   unstamped, root() / "tsa.pem", root() / "tsa.key",
                                   kDuringValidity, testing::signatureValue(laterSignature))),
       "WinVerifyTrust failed: 0x80096005"},
      {"countersignature by a certificate without time-stamping usage",
       attach("counter-plain",
              testing::withCountersignature(unstamped, root() / "plain.pem", root() / "plain.key",
                                            kDuringValidity, testing::signatureValue(unstamped))),
       "WinVerifyTrust failed: 0x80096005"},
      {"countersignature before the certificate's start",
       attach("counter-early",
              testing::withCountersignature(unstamped, root() / "tsa.pem", root() / "tsa.key",
                                            kBeforeValidity, testing::signatureValue(unstamped))),
       "WinVerifyTrust failed: 0x800B0101"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verdict(c.file), c.verdict);
    // Ties the table to osslsigncode: it must accept exactly the files expected to be "ok".
    EXPECT_EQ(osslsigncodeAccepts(c.file), c.verdict == "ok");
  }
}

TEST_F(SignatureTimestampTest, DamagedTimestampsAreRefusals) {
  Bytes stamped = signatureOf(sign("stamped", "expired", kDuringValidity));
  Bytes token = *testing::unsignedAttribute(stamped, testing::kTokenOid);
  Bytes unstamped = signatureOf(sign("unstamped", "expired", std::nullopt));
  Bytes counter = *testing::unsignedAttribute(
      testing::withCountersignature(unstamped, root() / "tsa.pem", root() / "tsa.key",
                                    kDuringValidity, testing::signatureValue(unstamped)),
      testing::kCountersignatureOid);
  struct Case {
    const char* name;
    const char* oid;
    Bytes value;
  };
  // A sequence that holds the first bytes of the value's content: well formed outside, so the
  // signature still parses, and cut short inside.
  auto cutShort = [](const Bytes& value) {
    // Finds where the DER content starts. A second byte such as 0x82 has the high bit set and says
    // two length bytes follow, so the header takes 2 + 2 = 4 bytes; below 0x80 that byte is the
    // length itself and the header takes 2.
    size_t header = (value[1] & 0x80) != 0 ? 2 + (value[1] & 0x7f) : 2;
    Bytes out = {0x30, 40};
    out.insert(out.end(), value.begin() + static_cast<std::ptrdiff_t>(header),
               value.begin() + static_cast<std::ptrdiff_t>(header) + 40);
    return out;
  };
  // A single flipped bit leaves all tags and lengths alone, so these values still parse and the
  // refusal has to come from checking the signature.
  Bytes flippedToken = token;
  flippedToken[flippedToken.size() - 10] ^= 0x01;  // inside the TSA's signature
  Bytes flippedCounter = counter;
  flippedCounter[flippedCounter.size() - 10] ^= 0x01;
  const Case cases[] = {
      {"token cut short", testing::kTokenOid, cutShort(token)},
      {"token signature flipped", testing::kTokenOid, flippedToken},
      {"token that is no signed data", testing::kTokenOid, Bytes{0x30, 0x03, 0x02, 0x01, 0x01}},
      {"countersignature cut short", testing::kCountersignatureOid, cutShort(counter)},
      {"countersignature signature flipped", testing::kCountersignatureOid, flippedCounter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An attribute the verifier cannot read is still refused, never passed over.
    const Bytes& base = std::string(c.oid) == testing::kTokenOid ? stamped : unstamped;
    fs::path file = attach("damaged", testing::withUnsignedAttribute(base, c.oid, c.value));
    EXPECT_EQ(verdict(file), "WinVerifyTrust failed: 0x80096005");
    EXPECT_FALSE(osslsigncodeAccepts(file));
  }
}

TEST_F(SignatureTimestampTest, UnknownDigestAlgorithmIsRefusedWithoutReachingTheLibrary) {
  Bytes signature = signatureOf(sign("current", "current", kDuringValidity));
  // The second value shares its prefix with the SHA-2 identifiers, so a match on the prefix alone
  // would not be enough to refuse it. The signer is valid and properly stamped, which leaves the
  // digest algorithm as the only reason to refuse.
  for (const char* oid : {"1.2.3.4.5", "2.16.840.1.101.3.4.2.99"}) {
    SCOPED_TRACE(oid);
    fs::path file = attach("unknown", testing::withSignerDigestAlgorithm(signature, oid));
    EXPECT_EQ(verdict(file), "WinVerifyTrust failed: 0x80096010");
  }
}

}  // namespace
}  // namespace signature
