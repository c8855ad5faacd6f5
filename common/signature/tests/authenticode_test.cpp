/*
 * Runs ComponentVerifier against real signed images made on the spot with the openssl and
 * osslsigncode tools. The suite's set-up creates a root, several leaf certificates and an unsigned
 * image once; sign then produces one signed image per certificate on demand, and copyWith derives
 * damaged variants from them. The tests compare the verifier's answers as trust anchors, accepted
 * signer names and image bytes change. Both command-line tools must be available, since a failed
 * run of either fails the test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "signature/component.hpp"
#include "support/pe_image.hpp"
#include "support/tools.hpp"
#include "support/vectors.hpp"

namespace signature {
namespace {

using testing::Bytes;
namespace fs = std::filesystem;

// A test root, leaves under it and one outside it, made with openssl; images signed with
// osslsigncode.
class SignatureExeTest : public ::testing::Test {
 protected:
  // The order matters: leaf needs the root's key and certificate as well as the extension files,
  // so those are written first.
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder();
    ASSERT_EQ(
        openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out",
                 path("ca.pem"), "-days", "30", "-subj", "/CN=Test Root", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"}),
        0);
    testing::writeFileBytes(
        root() / "code.cnf",
        std::string("extendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\n"));
    testing::writeFileBytes(
        root() / "server.cnf",
        std::string("extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n"));
    // The leaves differ from one another in as little as possible, so that a refusal points at one
    // cause: a different name, different letter case, extra words, or the wrong key usage.
    leaf("maker", "/CN=Zanthe Company", "code.cnf");
    leaf("former", "/O=Zantor",
         "code.cnf");  // no common name: the organisation is the display name
    leaf("other", "/CN=Other Publisher", "code.cnf");
    leaf("lower", "/CN=zanthe company", "code.cnf");
    leaf("longer", "/CN=Zanthe Company Ltd", "code.cnf");
    // Has the accepted name and the trusted root; only its extended key usage is wrong for code
    // signing.
    leaf("server", "/CN=Zanthe Company", "server.cnf");
    // Has the accepted name and the code-signing usage but is signed by itself, so it passes only
    // where self.pem is a trust anchor.
    ASSERT_EQ(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("self.key"),
                       "-out", path("self.pem"), "-days", "30", "-subj", "/CN=Zanthe Company",
                       "-addext", "extendedKeyUsage=codeSigning"}),
              0);
    testing::writeFileBytes(root() / "tiny.exe", testing::tinyPeImage());
  }
  static void TearDownTestSuite() { delete folder_; }
  static const fs::path& root() { return folder_->path(); }
  static std::string path(const std::string& name) { return (root() / name).string(); }
  // Returns the tool's result, which callers compare with 0 for success.
  static int openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return testing::runTool(args, {}, root() / "tools.log");
  }
  // Makes a key and a signing request, then has the test root issue the certificate. The
  // extensions come from the named file in the shared folder. A failed ASSERT leaves only this
  // function, so the set-up carries on with the next leaf.
  static void leaf(const std::string& name, const std::string& subject,
                   const std::string& extensions) {
    ASSERT_EQ(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"),
                       "-out", path(name + ".csr"), "-subj", subject}),
              0);
    ASSERT_EQ(openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey",
                       path("ca.key"), "-CAcreateserial", "-out", path(name + ".pem"), "-days",
                       "30", "-extfile", path(extensions)}),
              0);
  }
  // Signs at most once per certificate: sign("maker") creates maker-signed.exe and later calls,
  // from other tests too, reuse it. The file must therefore not be modified in place; use copyWith
  // for that.
  static fs::path sign(const std::string& signer) {
    fs::path out = root() / (signer + "-signed.exe");
    if (!fs::exists(out)) {
      // EXPECT is used because ASSERT cannot return from a function with a result; the path is
      // returned even if signing failed.
      EXPECT_EQ(testing::runTool({"osslsigncode", "sign", "-certs", path(signer + ".pem"), "-key",
                                  path(signer + ".key"), "-h", "sha256", "-in", path("tiny.exe"),
                                  "-out", out.string()},
                                 {}, root() / "tools.log"),
                0);
    }
    return out;
  }

  // Trusts the test root alone and leaves the accepted signers at their defaults. The file's own
  // folder and its name without the extension complete the arguments, for example "maker-signed"
  // for maker-signed.exe.
  common::Status verify(const fs::path& file) {
    Settings settings;
    settings.trustAnchors = root() / "ca.pem";
    return ComponentVerifier(settings).ValidateComponent(file, file.parent_path(),
                                                         file.stem().string());
  }
  // Writes the changed copy to this test's own folder, leaving the shared source as it was. The
  // change is a plain function pointer, so a lambda passed here cannot capture anything.
  fs::path copyWith(const fs::path& source, const std::string& name, void (*change)(Bytes&)) {
    Bytes bytes = testing::readFileBytes(source);
    change(bytes);
    fs::path out = local_.path() / name;
    testing::writeFileBytes(out, bytes);
    return out;
  }

  // Shared by the whole suite, whereas local_ is created anew for each test because GoogleTest
  // builds a fresh fixture object every time.
  static testing::TempFolder* folder_;
  testing::TempFolder local_;
};

testing::TempFolder* SignatureExeTest::folder_ = nullptr;

// Covers both ways of naming the signer, by common name and by organisation, and then an edit that
// must not break the signature. The checksum lies 64 bytes into the optional header, which starts
// at 0x58 in this image, so byte 152 is flipped.
TEST_F(SignatureExeTest, MakerSignedImagesPass) {
  EXPECT_TRUE(verify(sign("maker")).ok());
  EXPECT_TRUE(verify(sign("former")).ok());
  // The checksum field is outside the image hash.
  auto patched = copyWith(sign("maker"), "checksum.exe", [](Bytes& b) { b[0x58 + 64] ^= 0x5a; });
  auto status = verify(patched);
  EXPECT_TRUE(status.ok()) << status.error().text();
}

// Checks the text and the error kind together, because several causes share a kind: an untrusted
// root and tampered code are both errBadSignature and differ only in the code within the message.
TEST_F(SignatureExeTest, EachFailureHasItsOwnAnswer) {
  struct Case {
    const char* name;
    fs::path file;
    std::string message;
    const common::Error* kind;
  };
  fs::path maker = sign("maker");
  // The files are all made while this table is built, before the first check runs. Offset 0x201
  // lands in the image's content, while the offsets taken from the end of the file land in the
  // signature, which is appended last. Cutting 100 bytes leaves the signature shorter than
  // declared, and replacing the first byte destroys the "MZ" mark.
  const Case cases[] = {
      {"unsigned", root() / "tiny.exe", "WinVerifyTrust failed: 0x800B0100", &errUnsigned()},
      {"tampered code", copyWith(maker, "code.exe", [](Bytes& b) { b[0x201] ^= 0x01; }),
       "WinVerifyTrust failed: 0x80096010", &errBadSignature()},
      {"tampered signature",
       copyWith(maker, "sig.exe", [](Bytes& b) { b[b.size() - 300] ^= 0x01; }),
       "WinVerifyTrust failed: 0x80096010", &errBadSignature()},
      {"truncated", copyWith(maker, "cut.exe", [](Bytes& b) { b.resize(b.size() - 100); }),
       "WinVerifyTrust failed: 0x800700C1", &errTruncated()},
      {"not an image", copyWith(maker, "text.exe", [](Bytes& b) { b[0] = 'X'; }),
       "WinVerifyTrust failed: 0x800B0003", &errMalformed()},
      {"untrusted root", sign("self"), "WinVerifyTrust failed: 0x800B0109", &errBadSignature()},
      {"server certificate", sign("server"), "WinVerifyTrust failed: 0x800B0110",
       &errBadSignature()},
      {"other publisher", sign("other"),
       "unexpected signer \"Other Publisher\" — not an QVX-signed component", &errWrongSigner()},
      {"letter case", sign("lower"),
       "unexpected signer \"zanthe company\" — not an QVX-signed component", &errWrongSigner()},
      {"extra words", sign("longer"),
       "unexpected signer \"Zanthe Company Ltd\" — not an QVX-signed component", &errWrongSigner()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = verify(c.file);
    // The error is only read after this assertion; on an unexpected success it ends the whole
    // test, so the remaining cases are not run.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), c.message);
    EXPECT_TRUE(status.error().is(*c.kind));
  }
}

// Changes one setting at a time, so each result depends on either the root or the name list.
TEST_F(SignatureExeTest, AcceptedNamesAndRootsAreSettings) {
  Settings settings;
  settings.trustAnchors = root() / "self.pem";
  settings.acceptedSigners = {"Other Publisher"};
  // The root is trusted here, so the refusal comes from the name: the assigned list replaces the
  // default names instead of adding to them.
  EXPECT_TRUE(ComponentVerifier(settings).VerifyEXESignatureAndSigner(sign("self")).ok() == false);
  settings.acceptedSigners = {"Zanthe Company"};
  EXPECT_TRUE(ComponentVerifier(settings).VerifyEXESignatureAndSigner(sign("self")).ok());
  // With the test root back and the list naming the other publisher, an image that
  // EachFailureHasItsOwnAnswer sees refused is accepted.
  settings.trustAnchors = root() / "ca.pem";
  settings.acceptedSigners = {"Other Publisher"};
  EXPECT_TRUE(ComponentVerifier(settings).VerifyEXESignatureAndSigner(sign("other")).ok());
}

TEST_F(SignatureExeTest, ExtraAnchorsAddToTheStoreInsteadOfReplacingIt) {
  struct Case {
    const char* name;
    fs::path anchors;
    std::vector<fs::path> extra;
    bool makerPasses;
    bool selfPasses;
  };
  // The set-up never creates this file, so it stands for an anchor that cannot be read.
  fs::path missing = root() / "missing.pem";
  // An empty anchors path selects the system store, which does not hold the generated root. In the
  // last case the maker's root is given and readable, yet the image must still fail: an unreadable
  // extra anchor is an error, not something to skip.
  const Case cases[] = {
      {"extra root beside the given file", root() / "self.pem", {root() / "ca.pem"}, true, true},
      {"extra root beside the system store", {}, {root() / "ca.pem"}, true, false},
      {"system store alone", {}, {}, false, false},
      {"unreadable extra root", root() / "ca.pem", {missing}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.trustAnchors = c.anchors;
    settings.extraTrustAnchors = c.extra;
    ComponentVerifier verifier(settings);
    // The same verifier checks both images, so the two expectations in a row describe one set of
    // anchors.
    EXPECT_EQ(verifier.VerifyEXESignatureAndSigner(sign("maker")).ok(), c.makerPasses);
    EXPECT_EQ(verifier.VerifyEXESignatureAndSigner(sign("self")).ok(), c.selfPasses);
  }
}

// An install's key folder holds its code-signing roots beside the public keys; a folder without
// them, or no folder at all, leaves the system's store as it is.
TEST_F(SignatureExeTest, KeyFolderRootsAddToTheSystemStore) {
  // One folder serves all cases and gains the root in the last one, so the order of the cases
  // matters.
  testing::TempFolder keys;
  struct Case {
    const char* name;
    // A function, not a path, so that the folder is prepared when its case runs. Copying the root
    // while the table was built would put it there before the case that expects none.
    std::function<fs::path()> folder;
    size_t anchors;
    bool makerPasses;
  } cases[] = {
      {"no key folder", [&] { return keys.path() / "absent"; }, 0, false},
      {"key folder without roots", [&] { return keys.path(); }, 1, false},
      {"key folder with its roots",
       [&] {
         // By default copy_file throws if the target exists, so this case's folder function may be
         // called only once.
         fs::copy_file(root() / "ca.pem", keys.path() / kCodeSigningRootsFile);
         return keys.path();
       },
       2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    settings.extraTrustAnchors = keyFolderTrustAnchors(c.folder());
    // Counts the anchors as well as checking the outcome, because the first two cases both refuse
    // the image and differ only in this number, 0 against 1.
    EXPECT_EQ(settings.extraTrustAnchors.size(), c.anchors);
    EXPECT_EQ(ComponentVerifier(settings).VerifyEXESignatureAndSigner(sign("maker")).ok(),
              c.makerPasses);
  }
}

}  // namespace
}  // namespace signature
