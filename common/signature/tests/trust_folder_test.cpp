/*
 * Checks end to end that a root certificate placed in the trust folder makes a signed executable
 * verify, and that it does not widen the accepted publishers. The fixture builds its own
 * certificates and signed images with openssl and osslsigncode, so both tools must be in PATH. The
 * test then verifies the same files before and after the root is copied into the folder.
 */
#include "signature/trust_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pe_image.hpp"
#include "support/tools.hpp"
#include "support/vectors.hpp"

namespace signature {
namespace {

namespace fs = std::filesystem;

// A local code-signing root, as the local signing identity makes one, with a leaf of an accepted
// publisher name and one of another name, each signing the tiny image.
class TrustFolderTest : public ::testing::Test {
 protected:
  // The root is written beside the keys folder, not into it, so each test starts without a trusted
  // root. The root, code.cnf and tiny.exe must exist before signWith uses them.
  void SetUp() override {
    fs::create_directories(keys());
    ASSERT_EQ(
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("root.key"),
                 "-out", path("root.pem"), "-days", "30", "-subj", "/CN=Local Root", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}),
        0);
    // Extensions for the leaves: each may sign code but may not issue certificates.
    testing::writeFileBytes(
        folder_.path() / "code.cnf",
        std::string("extendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\n"));
    testing::writeFileBytes(folder_.path() / "tiny.exe", testing::tinyPeImage());
    signWith("maker", "/CN=Zanthe Company");
    signWith("other", "/CN=Other Publisher");
  }

  fs::path keys() const { return folder_.path() / "keys"; }
  std::string path(const std::string& name) const { return (folder_.path() / name).string(); }
  // Returns the tool's exit status; its output is gathered in tools.log, the place to look when a
  // step fails.
  int openssl(std::vector<std::string> args) const {
    args.insert(args.begin(), "openssl");
    return testing::runTool(args, {}, folder_.path() / "tools.log");
  }
  // Makes a key and request, lets the root issue the certificate, then signs the image, leaving
  // name.exe behind. Each step reads files made by the one before.
  void signWith(const std::string& name, const std::string& subject) const {
    ASSERT_EQ(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"),
                       "-out", path(name + ".csr"), "-subj", subject}),
              0);
    ASSERT_EQ(openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path("root.pem"),
                       "-CAkey", path("root.key"), "-CAcreateserial", "-out", path(name + ".pem"),
                       "-days", "30", "-extfile", path("code.cnf")}),
              0);
    ASSERT_EQ(testing::runTool({"osslsigncode", "sign", "-certs", path(name + ".pem"), "-key",
                                path(name + ".key"), "-h", "sha256", "-in", path("tiny.exe"),
                                "-out", path(name + ".exe")},
                               {}, folder_.path() / "tools.log"),
              0);
  }
  // Settings are built anew on each call, so a root copied in between two calls is seen by the
  // second.
  common::Status verify(const std::string& name) const {
    return ComponentVerifier(trustFolderSettings(Flavor::kFirmwareManager, keys()))
        .VerifyEXESignatureAndSigner(path(name + ".exe"));
  }

  testing::TempFolder folder_;
};

// The untrusted check must come before the copy, as the same maker.exe is expected to fail first
// and pass afterwards. Only the folder's content differs between the two.
TEST_F(TrustFolderTest, ReadsItsKeysAndTrustsItsCodeSigningRootOnlyWhenPresent) {
  const Settings settings = trustFolderSettings(Flavor::kBundleManager, keys());
  EXPECT_EQ(settings.flavor, Flavor::kBundleManager);
  EXPECT_EQ(settings.keyFolder, keys());
  for (const auto& anchor : settings.extraTrustAnchors) {
    EXPECT_NE(anchor.filename(), kCodeSigningRootsFile) << "no root file in the folder yet";
  }

  EXPECT_FALSE(verify("maker").ok()) << "an unknown root is not trusted";
  fs::copy_file(path("root.pem"), keys() / kCodeSigningRootsFile);
  const common::Status trusted = verify("maker");
  EXPECT_TRUE(trusted.ok()) << trusted.error().text();
  // The root opens the chain, never the publisher check.
  const common::Status other = verify("other");
  // An assertion that stops the test, because the next line reads the error of a failed status.
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(other.error().is(errWrongSigner())) << other.error().text();
}

}  // namespace
}  // namespace signature
