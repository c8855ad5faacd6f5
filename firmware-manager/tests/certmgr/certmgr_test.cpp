/*
 * Checks how the hub makes, reuses and replaces its CA and server certificate, with the openssl
 * command line as an independent judge. The fixture owns a temporary folder, a clock, a counting
 * trust store and an address list, and hands them to LoadOrGenerate through options(). The ca.crt
 * left in the folder carries state from one LoadOrGenerate call to the next, so the order of calls
 * and the running count of installs matter in each test. The returned certificate and key are then
 * checked against that file by openssl, and once over a real TLS connection. The last test
 * exercises the system trust store by itself.
 */
#include "app/server/certmgr/certmgr.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>

#include "app/server/crypto/crypto.hpp"
#include "common/http_server.hpp"
#include "support/process.hpp"

namespace fm::certmgr {
namespace {

using fm::testing::readFile;
using fm::testing::runProcess;
using fm::testing::TempFolder;
using fm::testing::writeFile;
using ::testing::HasSubstr;

// Takes the place of the system's trust store, so that no test touches the host's own
// certificates. The count shows how often the CA was made anew, because a reused CA is not
// installed again.
class CountingTrust : public TrustStore {
 public:
  Status install(const std::filesystem::path& caFile) override {
    // Counted before the failure return, so a refused install counts too; the P-384 test relies on
    // this when it expects 2.
    ++calls;
    lastPath = caFile;
    if (fail) return common::Error("access denied");
    return common::okStatus();
  }
  int calls = 0;
  bool fail = false;
  std::filesystem::path lastPath;
};

class CertTest : public ::testing::Test {
 protected:
  // The options point into the fixture, so they must not outlive it. The address list is read when
  // the callback runs, so a test can change `addresses` until it calls LoadOrGenerate.
  Options options() {
    Options o;
    o.trust = &trust;
    o.localIPs = [this] { return addresses; };
    o.clock = &clock;
    return o;
  }
  // The CA's key as the hub derives it from the master key, as a PEM file openssl can sign with.
  void writeCAKey(const std::filesystem::path& file) {
    // Only the p256 key is derived here, so the file matches a CA made with that profile or with
    // the default. A failed ASSERT leaves just this helper, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    auto caKey = crypto::DeriveCAKeyForProfile(master, "p256");
    ASSERT_TRUE(caKey.ok());
    // The file is closed when the helper returns, which flushes the key before openssl opens it.
    std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "w"), &std::fclose);
    ASSERT_TRUE(out && PEM_write_PrivateKey(out.get(), caKey->get(), nullptr, nullptr, 0, nullptr,
                                            nullptr) == 1);
  }
  // What openssl says about a PEM certificate written to `name`.
  std::string describe(const std::string& pem, const std::string& name) {
    writeFile(folder.path() / name, pem);
    return runProcess(
               {"openssl", "x509", "-noout", "-text", "-in", (folder.path() / name).string()})
        .output;
  }
  // Checks against the ca.crt on disk and not the CA inside `config`, so a returned certificate
  // that does not match the stored CA fails. LoadOrGenerate must have run first.
  std::string verify(const TlsConfig& config) {
    writeFile(folder.path() / "server.pem", config.certificatePem);
    return runProcess({"openssl", "verify", "-CAfile", (folder.path() / "ca.crt").string(),
                       (folder.path() / "server.pem").string()})
        .output;
  }

  TempFolder folder;
  CountingTrust trust;
  // One IPv4 and one IPv6 address, so both kinds must reach the server certificate. An empty
  // optional leaves it with the loopback address alone.
  std::optional<std::vector<std::string>> addresses =
      std::vector<std::string>{"192.0.2.7", "fe80::1"};
  // Starts at the host's real time because openssl judges validity by the host's clock;
  // certificates dated elsewhere would not verify.
  common::ManualClock clock{common::ManualClock::Mode::kBlocking,
                            common::ManualClock::kDefaultStart, common::systemClock().wallTime()};
  const std::string master = std::string(64, 'f');
};

TEST_F(CertTest, FirstStartMakesTheCAAndAVerifiableServerCertificate) {
  // No profile is named, so this also pins the default: the SHA-256 signature checked below.
  auto config = LoadOrGenerate(master, folder.path(), std::nullopt, options());
  ASSERT_TRUE(config.ok()) << config.error().text();
  struct stat info {};
  ASSERT_EQ(::stat((folder.path() / "ca.crt").c_str(), &info), 0);
  // The mask keeps the permission bits. The certificate is public, so others may read it, but only
  // the owner may write it.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(trust.calls, 1);
  // 0x0303 is how the TLS protocol writes version 1.2.
  EXPECT_EQ(config->minVersion, 0x0303);
  EXPECT_EQ(readFile(folder.path() / "ca.crt"), config->caCertificatePem);
  EXPECT_THAT(verify(*config), HasSubstr(": OK"));

  const std::string ca = describe(config->caCertificatePem, "ca-copy.pem");
  EXPECT_THAT(ca, HasSubstr("Serial Number: 1 (0x1)"));
  EXPECT_THAT(ca, HasSubstr("CN = OSTREL, emailAddress = "));
  // A path length of 0 lets the CA sign server certificates but no further CA below it.
  EXPECT_THAT(ca, HasSubstr("CA:TRUE, pathlen:0"));
  // The pattern wants the next extension's heading straight after DNS:localhost, so a second
  // permitted name or an excluded list would break the match.
  EXPECT_THAT(ca, ::testing::ContainsRegex(
                      "Name Constraints: critical\\s+Permitted:\\s+DNS:localhost\\s+X509v3"));
  EXPECT_THAT(ca, HasSubstr("Certificate Sign, CRL Sign"));
  EXPECT_THAT(ca, HasSubstr("ecdsa-with-SHA256"));
  const std::string server = describe(config->certificatePem, "server-copy.pem");
  EXPECT_THAT(server, HasSubstr("Subject: CN = localhost"));
  // The order is fixed: localhost, the loopback address, then the local addresses as listed.
  // openssl prints fe80::1 in full and in capitals.
  EXPECT_THAT(
      server,
      HasSubstr(
          "DNS:localhost, IP Address:127.0.0.1, IP Address:192.0.2.7, IP Address:FE80:0:0:0:0:0:0:1"));
  EXPECT_THAT(server, HasSubstr("TLS Web Server Authentication"));
  EXPECT_THAT(server, HasSubstr("Digital Signature"));
  // This is the unencrypted PKCS#8 label; a key under "BEGIN EC PRIVATE KEY" would not match.
  EXPECT_THAT(config->privateKeyPem, HasSubstr("BEGIN PRIVATE KEY"));
}

TEST_F(CertTest, LaterStartsReuseTheCAAndRenewOnlyTheServerCertificate) {
  auto first = LoadOrGenerate(master, folder.path(), "p256", options());
  ASSERT_TRUE(first.ok());
  const std::string caBytes = readFile(folder.path() / "ca.crt");
  auto second = LoadOrGenerate(master, folder.path(), "p256", options());
  ASSERT_TRUE(second.ok());
  // Compared byte for byte, since a CA made again with the same key would still be a different
  // certificate to clients that trust the first.
  EXPECT_EQ(readFile(folder.path() / "ca.crt"), caBytes);
  EXPECT_EQ(trust.calls, 1) << "a loaded CA is not installed again";
  EXPECT_NE(second->certificatePem, first->certificatePem);
  EXPECT_NE(second->privateKeyPem, first->privateKeyPem);
  EXPECT_THAT(verify(*second), HasSubstr(": OK"));
}

TEST_F(CertTest, ExpiredForeignOrDamagedCAFilesAreReplacedWithTheSameKey) {
  // A negative step puts the clock 400 days back, so the CA made next is out of date once the
  // clock returns.
  clock.advance(-std::chrono::hours(24 * 400));
  ASSERT_TRUE(LoadOrGenerate(master, folder.path(), std::nullopt, options()).ok());
  const std::string expired = readFile(folder.path() / "ca.crt");
  // Back to real time, which the openssl check at the end of the test needs.
  clock.advance(std::chrono::hours(24 * 400));
  ASSERT_TRUE(LoadOrGenerate(master, folder.path(), std::nullopt, options()).ok());
  const std::string renewed = readFile(folder.path() / "ca.crt");
  EXPECT_NE(renewed, expired);
  EXPECT_EQ(trust.calls, 2);
  // Certificates differ after a renewal, so the public keys are compared to show that the key
  // stayed.
  auto publicKey = [&](const std::string& name, const std::string& pem) {
    writeFile(folder.path() / name, pem);
    return runProcess(
               {"openssl", "x509", "-noout", "-pubkey", "-in", (folder.path() / name).string()})
        .output;
  };
  EXPECT_EQ(publicKey("a.pem", expired), publicKey("b.pem", renewed))
      << "the key comes from the master key";

  // The CA on disk belongs to `master`, so a different master key derives a key that does not fit
  // it. The install count goes from 2 to 3.
  ASSERT_TRUE(LoadOrGenerate(std::string(64, '0'), folder.path(), std::nullopt, options()).ok());
  EXPECT_EQ(trust.calls, 3) << "another master key makes a mismatch";

  // An unreadable CA file is replaced and is no error for the caller.
  writeFile(folder.path() / "ca.crt", "not a certificate");
  auto config = LoadOrGenerate(master, folder.path(), std::nullopt, options());
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(trust.calls, 4);
  EXPECT_THAT(verify(*config), HasSubstr(": OK"));
}

// Whoever holds the master key can sign with the CA; clients still refuse what the CA may not vouch
// for.
TEST_F(CertTest, TheCAVouchesOnlyForTheHubsOwnNamesAndNoIntermediate) {
  auto config = LoadOrGenerate(master, folder.path(), std::nullopt, options());
  ASSERT_TRUE(config.ok());
  const std::filesystem::path caKeyFile = folder.path() / "ca.key";
  ASSERT_NO_FATAL_FAILURE(writeCAKey(caKeyFile));
  // Signs a new key's certificate for `name` with `issuer`'s key and certificate.
  auto sign = [&](const std::string& name, const std::string& extensions,
                  const std::filesystem::path& issuerCert, const std::filesystem::path& issuerKey) {
    const auto key = folder.path() / (name + ".key");
    const auto request = folder.path() / (name + ".csr");
    const auto ext = folder.path() / (name + ".ext");
    // The text goes to -extfile below, since openssl does not copy a request's extensions into the
    // certificate unless told to.
    writeFile(ext, extensions + "\n");
    runProcess({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-keyout", key.string(), "-subj", "/CN=" + name, "-out",
                request.string()});
    runProcess({"openssl", "x509", "-req", "-in", request.string(), "-CA", issuerCert.string(),
                "-CAkey", issuerKey.string(), "-set_serial", "7", "-days", "2", "-extfile",
                ext.string(), "-out", (folder.path() / (name + ".pem")).string()});
    // Certificate and key come back together, so that the result can itself be the issuer of a
    // next call, as `middle` is.
    return std::pair{folder.path() / (name + ".pem"), key};
  };
  const auto ca = folder.path() / "ca.crt";
  auto verifyLeaf = [&](const std::filesystem::path& leaf,
                        const std::vector<std::string>& untrusted = {}) {
    std::vector<std::string> argv = {"openssl", "verify", "-CAfile", ca.string()};
    // Untrusted files only help openssl build the chain; trust still has to come from the CA.
    for (const auto& file : untrusted) argv.insert(argv.end(), {"-untrusted", file});
    argv.push_back(leaf.string());
    return runProcess(argv).output;
  };
  auto hub = sign("hub", "subjectAltName=DNS:localhost,IP:198.51.100.9", ca, caKeyFile);
  EXPECT_THAT(verifyLeaf(hub.first), HasSubstr(": OK")) << "any address, the hub's name";
  auto foreign = sign("bank.example", "subjectAltName=DNS:bank.example", ca, caKeyFile);
  EXPECT_THAT(verifyLeaf(foreign.first), HasSubstr("permitted subtree violation"));
  auto middle =
      sign("middle", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign", ca, caKeyFile);
  // The name is a permitted one, so the path length alone can fail: the chain below, middle, CA
  // has one intermediate where 0 are allowed.
  auto below = sign("below", "subjectAltName=DNS:localhost", middle.first, middle.second);
  EXPECT_THAT(verifyLeaf(below.first, {middle.first.string()}),
              HasSubstr("path length constraint exceeded"));
}

TEST_F(CertTest, ACAWithoutItsConstraintsIsRemadeWithTheSameKeyAndName) {
  const std::filesystem::path caKeyFile = folder.path() / "ca.key";
  ASSERT_NO_FATAL_FAILURE(writeCAKey(caKeyFile));
  // This CA has the derived key, the common name OSTREL and 30 days to run, but neither a path
  // length nor name constraints.
  runProcess({"openssl", "req", "-x509", "-key", caKeyFile.string(), "-subj", "/CN=OSTREL", "-days",
              "30", "-addext", "basicConstraints=critical,CA:TRUE", "-out",
              (folder.path() / "ca.crt").string()});
  const std::string old = readFile(folder.path() / "ca.crt");
  // Had openssl failed here, the later check that the file changed would pass without proving
  // anything.
  ASSERT_THAT(old, HasSubstr("BEGIN CERTIFICATE"));
  auto config = LoadOrGenerate(master, folder.path(), std::nullopt, options());
  ASSERT_TRUE(config.ok());
  EXPECT_NE(readFile(folder.path() / "ca.crt"), old);
  EXPECT_THAT(describe(config->caCertificatePem, "remade.pem"), HasSubstr("pathlen:0"));
  EXPECT_EQ(trust.calls, 1);
}

TEST_F(CertTest, P384ProfileAndTheFallbacks) {
  trust.fail = true;
  // With no address list the certificate must still be made.
  addresses.reset();
  auto config = LoadOrGenerate(master, folder.path(), "p384", options());
  ASSERT_TRUE(config.ok()) << "a trust store failure only warns";
  const std::string server = describe(config->certificatePem, "s.pem");
  EXPECT_THAT(server, HasSubstr("ecdsa-with-SHA384"));
  EXPECT_THAT(server, HasSubstr("NIST CURVE: P-384"));
  EXPECT_THAT(server, HasSubstr("DNS:localhost, IP Address:127.0.0.1\n"));
  EXPECT_THAT(verify(*config), HasSubstr(": OK"));
  trust.fail = false;
  ASSERT_TRUE(LoadOrGenerate(master, folder.path(), "p256", options()).ok());
  // One failed install for the P-384 CA and one for its P-256 replacement.
  EXPECT_EQ(trust.calls, 2) << "changing the profile remakes the CA";
}

TEST_F(CertTest, ATLSClientTrustsTheServerThroughTheCA) {
  auto config = LoadOrGenerate(master, folder.path(), std::nullopt, options());
  ASSERT_TRUE(config.ok());
  // The listener takes files; the test writes the in-memory pair into its own folder.
  writeFile(folder.path() / "tls.pem", config->certificatePem);
  writeFile(folder.path() / "tls.key", config->privateKeyPem);
  common::http::ServerOptions serverOptions;
  serverOptions.tls = common::http::TlsFiles{folder.path() / "tls.pem", folder.path() / "tls.key"};
  common::http::Server server(serverOptions);
  server.router().get("/", [](auto&, auto& response) { response.setText(200, "ok"); });
  ASSERT_TRUE(server.start().ok());
  // Connects by address but checks the name localhost, as a client of the hub would. The empty
  // input lets s_client end after the handshake, and -verify_return_error turns a bad chain into a
  // failed connection.
  auto result =
      runProcess({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.port()),
                  "-CAfile", (folder.path() / "ca.crt").string(), "-verify_return_error",
                  "-servername", "localhost", "-verify_hostname", "localhost", "-tls1_2"},
                 "");
  EXPECT_THAT(result.output, HasSubstr("Verify return code: 0 (ok)"));
  (void)server.stop(std::chrono::seconds(5));
}

TEST(TrustStore, CopiesTheCertificateAndRunsTheRefreshTool) {
  TempFolder folder;
  // The body is no real certificate, so the install succeeds on the PEM markers without parsing
  // what lies between them.
  writeFile(folder.path() / "ca.crt",
            "-----BEGIN CERTIFICATE-----\nx\n-----END CERTIFICATE-----\n");
  // The command does nothing and exits with 0. The test does not create the roots folder, so
  // install has to.
  SystemTrustStore good(folder.path() / "roots", {"true"});
  EXPECT_TRUE(good.install(folder.path() / "ca.crt").ok());
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "roots" / "ostrel-ca.crt"));
  SystemTrustStore failing(folder.path() / "roots", {"false"});
  EXPECT_THAT(failing.install(folder.path() / "ca.crt").error().text(),
              HasSubstr("exited with status 1"));
  // A tool that cannot be started is a failure as well, not just one that exits with an error.
  SystemTrustStore missing(folder.path() / "roots", {"no-such-refresh-tool"});
  EXPECT_FALSE(missing.install(folder.path() / "ca.crt").ok());
  writeFile(folder.path() / "bad.crt", "text");
  // Uses the store that worked above, so the refusal comes from the file and not from the tool.
  EXPECT_THAT(good.install(folder.path() / "bad.crt").error().text(),
              HasSubstr("no PEM block found in"));
}

}  // namespace
}  // namespace fm::certmgr
