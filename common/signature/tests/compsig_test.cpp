/*
 * Checks ComponentVerifier on zip files with separate compsig files and on fwpkg files that carry
 * their signature in front. The fixture signs content with test keys, writes component and compsig
 * side by side into a temporary folder, and turns the returned status into a string that is empty
 * on success. A signature covers a header followed by the content, so the header written to the
 * file must be the one that was signed. Most tests run in both flavors, which accept the same RSA
 * signatures but word some errors differently.
 */
#include <gtest/gtest.h>

#include <functional>
#include <span>

#include "common/crypto.hpp"
#include "signature/component.hpp"
#include "support/signing.hpp"
#include "support/vectors.hpp"

namespace signature {
namespace {

using namespace std::string_literals;

using testing::Family;
using testing::Hash;
using testing::kHeader;

// Components and compsigs lie in the same folder, so `folder_` serves both as the place of the
// file and as the compsig folder given to ValidateComponent. The component id must equal the base
// name of the compsig.
class SignatureCompsigTest : public ::testing::Test {
 protected:
  // Builds a new verifier for each call, with the test key folder. A key that cannot be loaded
  // does not show here but in the status of the later check, as KeyProblemsFailEveryCheck relies
  // on.
  ComponentVerifier verifier(Flavor flavor) const {
    Settings settings;
    settings.flavor = flavor;
    settings.keyFolder = testing::dataPath("keys");
    return ComponentVerifier(settings);
  }
  std::filesystem::path file(const std::string& name) const { return folder_.path() / name; }
  // Writes `<id>.zip` and its single compsig with `fingerprint`.
  std::filesystem::path signedZip(const std::string& id, const std::string& content,
                                  const std::string& fingerprint) {
    // Precondition: the signature in `fingerprint` was made over kHeader plus the content, because
    // kHeader is what goes into the compsig. An earlier pair with the same id is overwritten.
    testing::writeFileBytes(file(id + ".zip"), content);
    testing::writeFileBytes(file(id + ".compsig"), testing::compsigFile(fingerprint, kHeader));
    return file(id + ".zip");
  }
  // Drops the kind of error and keeps its text. Tests that also check the kind, such as
  // errBadSignature, call ValidateComponent themselves.
  std::string errorOf(Flavor flavor, const std::filesystem::path& path, const std::string& id) {
    auto status = verifier(flavor).ValidateComponent(path, folder_.path(), id);
    return status.ok() ? "" : status.error().text();
  }

  testing::TempFolder folder_;
};

constexpr Flavor kFlavors[] = {Flavor::kFirmwareManager, Flavor::kBundleManager};

TEST_F(SignatureCompsigTest, EveryKeyFamilyAndDigestVerifiesInBothFlavors) {
  struct Case {
    const char* name;
    Family family;
    Hash hash;
    bool padding;
  };
  // These four pairs of key and digest are exactly the attempts that the mismatch message further
  // down lists.
  const Case cases[] = {{"nand384", Family::kNand, Hash::kSha384, true},
                        {"nand512", Family::kNand, Hash::kSha512, false},
                        {"sph384", Family::kSph, Hash::kSha384, true},
                        {"gnh384", Family::kGnh, Hash::kSha384, false}};
  // The `s` suffix keeps the whole text. Built from a plain literal, the string would end at the
  // zero byte and the binary part would never be tested.
  const std::string content = "component body \x00\xff with binary bytes"s;
  for (const auto& c : cases) {
    auto signature = testing::rsaSign(c.family, c.hash, kHeader, content);
    auto path = signedZip(c.name, content, testing::legacyFingerprint(signature, c.padding));
    for (Flavor flavor : kFlavors) {
      SCOPED_TRACE(std::string(c.name) +
                   (flavor == Flavor::kBundleManager ? " bundle" : " firmware"));
      EXPECT_EQ(errorOf(flavor, path, c.name), "");
    }
  }
  // A SHA-512 signature by a non-NAND key is not one of the attempts.
  auto signature = testing::rsaSign(Family::kSph, Hash::kSha512, kHeader, content);
  auto path = signedZip("sph512", content, testing::legacyFingerprint(signature));
  for (Flavor flavor : kFlavors) {
    auto status = verifier(flavor).ValidateComponent(path, folder_.path(), "sph512");
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().is(errBadSignature()));
    EXPECT_EQ(status.error().text(),
              "chunk 1: signature mismatch for " + file("sph512.compsig").string() +
                  " (tried SHA-384/NAND, SHA-512/NAND, SHA-384/SPH, SHA-384/GNH)");
  }
}

TEST_F(SignatureCompsigTest, TamperedContentOrHeaderFails) {
  const std::string content(4096, 'c');
  auto signature = testing::rsaSign(Family::kNand, Hash::kSha384, kHeader, content);
  std::string tampered = content;
  // Same length, one byte changed, and the signature still covers the original. The second half of
  // the test does the reverse: the content is right, but the header in the compsig differs from
  // the signed one in its last character.
  tampered[4000] = 'd';
  auto path = signedZip("tampered", tampered, testing::legacyFingerprint(signature));
  EXPECT_NE(errorOf(Flavor::kBundleManager, path, "tampered").find("signature mismatch"),
            std::string::npos);

  std::string header(kHeader);
  header.back() = '!';
  testing::writeFileBytes(file("header.zip"), content);
  testing::writeFileBytes(file("header.compsig"),
                          testing::compsigFile(testing::legacyFingerprint(signature), header));
  EXPECT_NE(
      errorOf(Flavor::kFirmwareManager, file("header.zip"), "header").find("signature mismatch"),
      std::string::npos);
}

TEST_F(SignatureCompsigTest, DualSignatureNeedsBothHalves) {
  // The test works on copies because it damages the compsig further down, and the files in the
  // data folder must stay intact for other tests.
  std::filesystem::copy_file(testing::dataPath("dual.zip"), file("dual.zip"));
  std::filesystem::copy_file(testing::dataPath("dual.compsig"), file("dual.compsig"));
  EXPECT_EQ(errorOf(Flavor::kBundleManager, file("dual.zip"), "dual"), "");
  EXPECT_EQ(errorOf(Flavor::kFirmwareManager, file("dual.zip"), "dual"), "");

  // One changed Base64 character in the ML-DSA-87 block: RSA still passes, the whole check fails.
  std::string compsig = testing::asString(testing::readFileBytes(file("dual.compsig")));
  // The search for "Signature: " starts at the ML-DSA block so that it skips the RSA signature
  // before it. The label has 11 characters, and 40 more lead well into the Base64 text. Swapping
  // in 'A' or 'B' changes the character in every case yet keeps it valid Base64, so the failure
  // comes from the ML-DSA check and not from decoding.
  size_t block = compsig.find("Key: MLDSA");
  size_t at = compsig.find("Signature: ", block) + 11 + 40;
  compsig[at] = compsig[at] == 'A' ? 'B' : 'A';
  testing::writeFileBytes(file("dual.compsig"), compsig);
  auto status =
      verifier(Flavor::kBundleManager).ValidateComponent(file("dual.zip"), folder_.path(), "dual");
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(status.error().is(errBadSignature()));
  EXPECT_NE(status.error().text().find("dual.compsig: ML-DSA-87 verify: "), std::string::npos)
      << status.error().text();
}

// The check verifies the digests a reader took on the way (a file changed since is not read
// again) and reads the file itself whenever they cannot decide: a digest other than SHA-384, a
// compsig changed since, content of another length. Its answers and texts are a read's.
TEST_F(SignatureCompsigTest, HandedDigestsDecideAsAReadWould) {
  // Both contents are 5000 bytes long, so a file changed from one to the other cannot be noticed
  // by its length.
  const std::string content(5000, 'h'), other(5000, 'o');
  std::filesystem::copy_file(testing::dataPath("dual.zip"), file("dual.zip"));
  std::filesystem::copy_file(testing::dataPath("dual.compsig"), file("dual.compsig"));
  const std::string dual = testing::asString(testing::readFileBytes(file("dual.zip")));
  // Always writes `content` to the zip but signs `signedContent`. Where the two differ, the
  // compsig does not fit the file.
  auto sign = [&](const std::string& id, Hash hash, const std::string& signedContent,
                  std::string_view header = kHeader) {
    testing::writeFileBytes(file(id + ".zip"), content);
    auto signature = testing::rsaSign(Family::kNand, hash, header, signedContent);
    testing::writeFileBytes(file(id + ".compsig"),
                            testing::compsigFile(testing::legacyFingerprint(signature), header));
  };
  // `setup` runs before the digests begin, and `meanwhile` between the last byte fed and the
  // check. `fed` is what the reader saw, which need not be what the file holds by then.
  struct Case {
    const char* id;
    std::function<void()> setup, meanwhile;
    std::string fed;
    bool passes;
  } cases[] = {
      {"changed-since", [&] { sign("changed-since", Hash::kSha384, content); },
       [&] { testing::writeFileBytes(file("changed-since.zip"), other); }, content, true},
      {"other-content", [&] { sign("other-content", Hash::kSha384, other); }, nullptr, content,
       false},
      {"sha512", [&] { sign("sha512", Hash::kSha512, content); },
       [&] { testing::writeFileBytes(file("sha512.zip"), other); }, content, false},
      {"new-compsig", [&] { sign("new-compsig", Hash::kSha384, other); },
       [&] { sign("new-compsig", Hash::kSha384, content, "QXIMAGE\x01\x02 re-signed\n"); }, content,
       true},
      {"shorter", [&] { sign("shorter", Hash::kSha384, content); }, nullptr, content.substr(0, 100),
       true},
      {"dual", nullptr, nullptr, dual, true},
      {"dual-bad-mldsa", nullptr,
       [&] {
         // Damages the shared dual.compsig in place, so this case has to stay after "dual", which
         // needs the file intact.
         std::string compsig = testing::asString(testing::readFileBytes(file("dual.compsig")));
         size_t at = compsig.find("Signature: ", compsig.find("Key: MLDSA")) + 11 + 40;
         compsig[at] = compsig[at] == 'A' ? 'B' : 'A';
         testing::writeFileBytes(file("dual.compsig"), compsig);
       },
       dual, false},
  };
  const ComponentVerifier bundle = verifier(Flavor::kBundleManager);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Both dual cases work on the same pair of files, so each name that starts with "dual" maps to
    // that one id.
    const std::string id = std::string(c.id).rfind("dual", 0) == 0 ? "dual" : c.id;
    if (c.setup) c.setup();
    // The digests are begun with the total length, then fed in two uneven pieces: 7 bytes, and the
    // rest. The result must not depend on how a reader splits its input. The shortest input here
    // is 100 bytes, so `first(7)` stays in range.
    HandedDigests digests;
    digests.begin(bundle, folder_.path(), id, c.fed.size());
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(c.fed.data()), c.fed.size());
    digests.update(bytes.first(7));
    digests.update(bytes.subspan(7));
    if (c.meanwhile) c.meanwhile();
    auto status = bundle.ValidateComponent(file(id + ".zip"), folder_.path(), id, &digests);
    // The same check without digests, made after `meanwhile`, so it judges the files as they are
    // now.
    const std::string read = errorOf(Flavor::kBundleManager, file(id + ".zip"), id);
    EXPECT_EQ(status.ok(), c.passes) << (status.ok() ? "" : status.error().text());
    // The one case where the two answers must differ: the digests match the signature, while the
    // file on disk no longer does. In the other cases result and text must equal those of a plain
    // read.
    if (std::string(c.id) == "changed-since") {
      EXPECT_NE(read, "") << "the file no longer matches, yet it was not read again";
    } else {
      EXPECT_EQ(status.ok() ? "" : status.error().text(), read);
    }
  }
}

TEST_F(SignatureCompsigTest, KeyedLayoutRules) {
  const std::string content = "keyed";
  auto nand =
      common::base64Encode(testing::rsaSign(Family::kNand, Hash::kSha384, kHeader, content));
  auto sph = common::base64Encode(testing::rsaSign(Family::kSph, Hash::kSha384, kHeader, content));
  // Has the length of a real ML-DSA-87 signature but meaningless content. That is enough, since
  // both cases that use it are refused before the signature would be verified.
  auto mldsa = common::base64Encode(std::string(4627, 'x'));
  struct Case {
    const char* name;
    std::string fingerprint;
    std::string expected;  // suffix after "chunk 1: <compsig path>"; empty when accepted
  };
  // The first case shows that labels are matched without regard to case and that a signature may
  // run over several lines with blanks between. In "key-without-signature" the second key line
  // ends the first block, so the signature after it does not count for "Key: RSA 1". "bad-base64"
  // drops one character, which leaves the text one short of whole groups of four.
  const Case cases[] = {
      {"rsa-split",
       "KEY: rsa nand\nsignature: " + nand.substr(0, 100) + "\n  " + nand.substr(100) +
           "\nfingerprint length: 256\n",
       ""},
      {"first-rsa-counts",
       "Key: RSA\nSignature: " + nand + "\nKey: RSA again\nSignature: " + sph + "\n", ""},
      {"sph-with-mldsa",
       "Key: RSA SPH\nSignature: " + sph + "\nFingerprint Length\nKey: MLDSA\nSignature: " + mldsa,
       ": ML-DSA-87 fingerprint present but no ML-DSA public key loaded for SHA-384+SPH"},
      {"mldsa-only", "Key: MLDSA87\nSignature: " + mldsa + "\n",
       ": no RSA fingerprint block found"},
      {"empty-signature", "Key: RSA 1\nSignature:\nFingerprint Length: 0\n",
       ": no signature found for fingerprint block \"Key: RSA 1\""},
      {"key-without-signature", "Key: RSA 1\nKey: RSA 2\nSignature: " + nand + "\n",
       ": no signature found for fingerprint block \"Key: RSA 1\""},
      {"bad-base64", "Key: RSA\nSignature: " + nand.substr(1) + "\n",
       ": base64 decode signature: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = signedZip(c.name, content, c.fingerprint);
    std::string error = errorOf(Flavor::kBundleManager, path, c.name);
    if (c.expected.empty()) {
      EXPECT_EQ(error, "");
    } else {
      std::string prefix =
          "chunk 1: " + file(std::string(c.name) + ".compsig").string() + c.expected;
      // Compares only the beginning, because after "base64 decode signature: " comes the decoder's
      // own wording.
      EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    }
  }
}

TEST_F(SignatureCompsigTest, MalformedAndMissingSignatureFiles) {
  testing::writeFileBytes(file("nosig.zip"), std::string("x"));
  EXPECT_EQ(errorOf(Flavor::kBundleManager, file("nosig.zip"), "nosig"),
            "compsig not found for nosig");
  // Repeats the check in the other flavor to see the kind: a missing compsig is errUnsigned,
  // distinct from a bad signature.
  auto status = verifier(Flavor::kFirmwareManager)
                    .ValidateComponent(file("nosig.zip"), folder_.path(), "nosig");
  EXPECT_TRUE(status.error().is(errUnsigned()));

  testing::writeFileBytes(file("nomark.zip"), std::string("x"));
  // Holds the other two markers, so the missing QXIMAGE is the only thing to complain about. The
  // next file turns this around and lacks just "Signature: ".
  testing::writeFileBytes(file("nomark.compsig"),
                          std::string("Signature: AAAA Fingerprint Length"));
  for (Flavor flavor : kFlavors) {
    EXPECT_EQ(errorOf(flavor, file("nomark.zip"), "nomark"), "chunk 1: compsig " +
                                                                 file("nomark.compsig").string() +
                                                                 ": missing \"QXIMAGE\" marker");
  }
  testing::writeFileBytes(file("nosigtext.zip"), std::string("x"));
  testing::writeFileBytes(file("nosigtext.compsig"), std::string("Fingerprint Length\nQXIMAGE"));
  // The same fault is worded differently by flavor: the firmware manager puts "compsig " before
  // the path, the bundle manager does not.
  EXPECT_EQ(errorOf(Flavor::kFirmwareManager, file("nosigtext.zip"), "nosigtext"),
            "chunk 1: compsig " + file("nosigtext.compsig").string() +
                ": missing \"Signature: \" marker");
  EXPECT_EQ(errorOf(Flavor::kBundleManager, file("nosigtext.zip"), "nosigtext"),
            "chunk 1: " + file("nosigtext.compsig").string() + ": missing \"Signature: \" marker");
}

TEST_F(SignatureCompsigTest, DispatchByExactExtension) {
  // The extension is compared with its case, so ".ZIP" is not taken for ".zip".
  testing::writeFileBytes(file("CP012345.ZIP"), std::string("x"));
  testing::writeFileBytes(file("noext"), std::string("x"));
  for (Flavor flavor : kFlavors) {
    EXPECT_EQ(errorOf(flavor, file("CP012345.ZIP"), "CP012345"),
              "unsupported component type: \".ZIP\"");
    EXPECT_EQ(errorOf(flavor, file("noext"), "noext"), "unsupported component type: \"\"");
  }
  // The backslash has to count as a separator on any platform; otherwise the extension would be
  // read from "folder.v2". No such file exists, so the type is also decided before anything is
  // opened.
  auto status = verifier(Flavor::kBundleManager)
                    .ValidateComponent("folder.v2\\noext", folder_.path(), "noext");
  EXPECT_TRUE(status.error().is(errUnsupported()));
  EXPECT_EQ(status.error().text(), "unsupported component type: \"\"");
}

TEST_F(SignatureCompsigTest, ChunkBoundaries) {
  // Exactly 32 MiB is one chunk; one byte more makes two, the second one byte long.
  std::string content(kChunkSize, '\x5a');
  // Signs the one full chunk. The signature is used again below as part 1 of the longer file,
  // whose first 32 MiB are the same bytes: every chunk is signed on its own, together with the
  // header.
  auto one = testing::rsaSign(Family::kGnh, Hash::kSha384, kHeader, content);
  auto path = signedZip("exact", content, testing::legacyFingerprint(one));
  EXPECT_EQ(errorOf(Flavor::kBundleManager, path, "exact"), "");

  content.push_back('\x01');
  testing::writeFileBytes(file("split.zip"), content);
  testing::writeFileBytes(file("split_part1.compsig"),
                          testing::compsigFile(testing::legacyFingerprint(one), kHeader));
  // Chunk 1 passes and the check stops at the missing second compsig. Only the start of the
  // message is compared, since the system's reason follows it.
  EXPECT_EQ(errorOf(Flavor::kFirmwareManager, file("split.zip"), "split")
                .rfind("chunk 2: read compsig " + file("split_part2.compsig").string() + ": ", 0),
            0U);
  // The second chunk uses another key and another digest than the first, which shows that the
  // attempts start afresh for each chunk.
  auto two = testing::rsaSign(Family::kNand, Hash::kSha512, kHeader, "\x01");
  testing::writeFileBytes(file("split_part2.compsig"),
                          testing::compsigFile(testing::legacyFingerprint(two), kHeader));
  for (Flavor flavor : kFlavors) EXPECT_EQ(errorOf(flavor, file("split.zip"), "split"), "");
  // An empty file still counts as one chunk and so still needs a compsig. With a single chunk the
  // name has no part suffix; with several, the suffix starts at `_part1`.
  EXPECT_EQ(chunkCount(0), 1U);
  EXPECT_EQ(compsigFilePath("d", "x", 1, 1), std::filesystem::path("d/x.compsig"));
  EXPECT_EQ(compsigFilePath("d", "x", 2, 3), std::filesystem::path("d/x_part2.compsig"));
}

TEST_F(SignatureCompsigTest, KeyProblemsFailEveryCheck) {
  // The flavor stays at its default, which loads the ML-DSA-87 key as well, as the later steps
  // show. Each step mends the fault reported before, so that the next one can surface.
  Settings settings;
  settings.keyFolder = folder_.path() / "keys";
  std::filesystem::create_directories(settings.keyFolder);
  testing::writeFileBytes(file("k.zip"), std::string("x"));
  testing::writeFileBytes(file("k.compsig"),
                          std::string("Signature: AAAA Fingerprint Length QXIMAGE"));
  // A new verifier for each run, so changes in the key folder take effect. The compsig has no
  // usable signature, yet errKeys must be the answer: key problems come before any look at the
  // component.
  auto run = [&] {
    auto status = ComponentVerifier(settings).ValidateComponent(file("k.zip"), folder_.path(), "k");
    EXPECT_TRUE(status.error().is(errKeys()));
    return status.error().text();
  };
  EXPECT_EQ(run().substr(0, 26), "read nand_public_key.pem: ");
  testing::writeFileBytes(settings.keyFolder / "nand_public_key.pem", std::string("no pem here"));
  EXPECT_EQ(run(), "nand_public_key.pem: no PEM block found");
  // Overwriting is needed because the unusable NAND key from the step before is still there, and
  // copy_file would otherwise fail on it.
  for (const char* name : {"nand_public_key.pem", "sph_public_key.pem", "gnh_public_key.pem"}) {
    std::filesystem::copy_file(testing::dataPath("keys") / name, settings.keyFolder / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  // The bundle manager also needs the ML-DSA-87 key; an RSA key in its place is refused.
  std::filesystem::copy_file(testing::dataPath("keys/sph_public_key.pem"),
                             settings.keyFolder / "mldsa_morva5_public_key.pem");
  EXPECT_EQ(run(), "mldsa_morva5_public_key.pem is not ML-DSA");
  // The ML-DSA file still holds an RSA key at this point, yet the GNH key is the one reported: the
  // RSA keys are parsed first.
  std::filesystem::copy_file(testing::dataPath("keys/mldsa_morva5_public_key.pem"),
                             settings.keyFolder / "gnh_public_key.pem",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(run().substr(0, 25), "parse gnh_public_key.pem:");
}

// Reuses the folder, the verifier and `errorOf` of the compsig fixture. Here the signature is part
// of the file itself, so no compsig is written.
class SignatureFwpkgTest : public SignatureCompsigTest {
 protected:
  // Fingerprint text, header from QXIMAGE, end marker, six bytes, payload.
  std::filesystem::path writeFwpkg(const std::string& name, const std::string& prefix,
                                   const std::string& payload, Family family = Family::kNand) {
    // All of this is signed, including the end marker and the six bytes after it. `prefix` goes
    // between the image header and the end marker, which lets a test add a second marker or push
    // the real one further back.
    std::string header =
        std::string(kHeader) + prefix + "End QX Signed File Fingerprint\0\0\0\0\r\n"s;
    auto signature = testing::rsaSign(family, Hash::kSha384, header, payload);
    testing::writeFileBytes(file(name), testing::legacyFingerprint(signature) + header + payload);
    return file(name);
  }
  // Calls VerifyFWPkg directly, whereas `errorOf` reaches the same check through ValidateComponent
  // and the file extension.
  std::string verifyError(Flavor flavor, const std::filesystem::path& path) {
    auto status = verifier(flavor).VerifyFWPkg(path);
    return status.ok() ? "" : status.error().text();
  }
};

TEST_F(SignatureFwpkgTest, HeaderAndPayloadAreSigned) {
  auto path = writeFwpkg("ok.fwpkg", "", "payload bytes");
  for (Flavor flavor : kFlavors) EXPECT_EQ(errorOf(flavor, path, "ok"), "");
  auto bytes = testing::readFileBytes(path);
  // Changes one bit in the last payload byte. The error must still list all four attempts, each
  // flavor with its own wording.
  bytes.back() ^= 1;
  testing::writeFileBytes(path, bytes);
  EXPECT_EQ(
      verifyError(Flavor::kFirmwareManager, path),
      "fwpkg " + path.string() +
          ": signature mismatch (tried SHA-384/NAND, SHA-512/NAND, SHA-384/SPH, SHA-384/GNH)");
  EXPECT_EQ(verifyError(Flavor::kBundleManager, path),
            "signature mismatch for " + path.string() +
                " (tried SHA-384/NAND, SHA-512/NAND, SHA-384/SPH, SHA-384/GNH)");

  EXPECT_EQ(errorOf(Flavor::kBundleManager, testing::dataPath("dual.fwpkg"), "dual"), "");
}

TEST_F(SignatureFwpkgTest, EndMarkerRules) {
  // Two markers in the first 64 KiB: the later one sets the payload start.
  auto twice = writeFwpkg("twice.fwpkg", "End QX Signed File Fingerprint\0\0\0\0\0\0"s, "payload",
                          Family::kSph);
  for (Flavor flavor : kFlavors) EXPECT_EQ(verifyError(flavor, twice), "");

  // The signature is correct, but 70000 blanks push the end marker past the first 65536 bytes, the
  // only part searched for it.
  std::string far(70000, ' ');
  auto beyond = writeFwpkg("beyond.fwpkg", far, "payload");
  for (Flavor flavor : kFlavors) {
    EXPECT_EQ(verifyError(flavor, beyond),
              "fwpkg: missing \"End QX Signed File Fingerprint\" marker");
  }
  // The explicit length is needed because of the zero bytes. The text before the marker has 13
  // characters and the marker 30, so 46 leaves three zero bytes, the last being the literal's own
  // terminator. Six bytes have to follow the marker before the payload can start.
  testing::writeFileBytes(file("short.fwpkg"),
                          std::string("Signature: x End QX Signed File Fingerprint\0\0", 46));
  auto status = verifier(Flavor::kBundleManager).VerifyFWPkg(file("short.fwpkg"));
  EXPECT_TRUE(status.error().is(errTruncated()));
  EXPECT_EQ(status.error().text(), "fwpkg: file truncated before payload start");
}

TEST_F(SignatureFwpkgTest, WithoutImageMarkerOnlyThePayloadIsSigned) {
  // No QXIMAGE stands before this trailer, so there is no header to sign. The empty header given
  // to rsaSign matches that: the signature covers "payload only" and neither the marker nor its
  // six bytes.
  std::string trailer = std::string("End QX Signed File Fingerprint") + std::string(6, '\0');
  auto signature = testing::rsaSign(Family::kGnh, Hash::kSha384, "", "payload only");
  std::string fingerprint = testing::legacyFingerprint(signature);
  testing::writeFileBytes(file("plain.fwpkg"), fingerprint + trailer + "payload only");
  for (Flavor flavor : kFlavors) EXPECT_EQ(verifyError(flavor, file("plain.fwpkg")), "");

  // Without a signature label the check stops before any key is tried, and the flavors again
  // differ in where they put the colon.
  testing::writeFileBytes(file("nosig.fwpkg"), "Fingerprint Length\n" + trailer + "payload");
  EXPECT_EQ(verifyError(Flavor::kFirmwareManager, file("nosig.fwpkg")),
            "fwpkg " + file("nosig.fwpkg").string() + ": missing \"Signature: \" marker");
  EXPECT_EQ(verifyError(Flavor::kBundleManager, file("nosig.fwpkg")),
            "fwpkg: " + file("nosig.fwpkg").string() + ": missing \"Signature: \" marker");
}

}  // namespace
}  // namespace signature
