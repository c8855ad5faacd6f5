// The local signing identity's tool against this library: what it signs verifies with the trust
// folder it installs, in both readings, and a changed byte is refused.
#include <gtest/gtest.h>

#include "signature/component.hpp"
#include "support/tools.hpp"
#include "support/vectors.hpp"

namespace signature {
namespace {

using testing::Bytes;
namespace fs = std::filesystem;

constexpr Flavor kFlavors[] = {Flavor::kFirmwareManager, Flavor::kBundleManager};

// One identity for the suite: making its keys takes seconds.
class LocalIdentityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempFolder();
    ASSERT_EQ(sign({"identity", (root() / "identity").string()}), 0) << log();
    ASSERT_EQ(sign({"public-keys", (root() / "identity").string(), (root() / "keys").string()}), 0)
        << log();
  }
  static void TearDownTestSuite() { delete folder_; }
  static const fs::path& root() { return folder_->path(); }
  static int sign(std::vector<std::string> args) {
    args.insert(args.begin(), OSTREL_SIGN_TOOL);
    return testing::runTool(args, {std::string("OSTREL_MLDSA_TOOL=") + OSTREL_MLDSA_TOOL},
                            root() / "tool.log");
  }
  static std::string log() {
    auto bytes = testing::readFileBytes(root() / "tool.log");
    return std::string(bytes.begin(), bytes.end());
  }

  void SetUp() override {
    tree_ = root() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(tree_ / "packages");
  }
  fs::path component(const std::string& name) const { return tree_ / "packages" / name; }
  void signTree(const fs::path& identity = root() / "identity") const {
    ASSERT_EQ(sign({"sign", identity.string(), tree_}), 0) << log();
  }

  // Checked against the trust folder the identity installs.
  common::Status verify(Flavor flavor, const fs::path& path,
                        const fs::path& keys = root() / "keys") const {
    Settings settings;
    settings.flavor = flavor;
    settings.keyFolder = keys;
    return ComponentVerifier(settings).ValidateComponent(path, path.parent_path(),
                                                         path.stem().string());
  }
  // "" when the component verifies.
  std::string errorOf(Flavor flavor, const fs::path& path) const {
    auto status = verify(flavor, path);
    return status.ok() ? "" : status.error().text();
  }
  bool badSignature(Flavor flavor, const fs::path& path) const {
    auto status = verify(flavor, path);
    return !status.ok() && status.error().is(errBadSignature());
  }

  fs::path tree_;

 private:
  static testing::TempFolder* folder_;
};
testing::TempFolder* LocalIdentityTest::folder_ = nullptr;

Bytes flipped(Bytes bytes, size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

TEST_F(LocalIdentityTest, SignedZipVerifiesAndATamperedOneIsRefused) {
  testing::writeFileBytes(component("nic.zip"), std::string(5000, 'z'));
  signTree();
  for (Flavor flavor : kFlavors) EXPECT_EQ(errorOf(flavor, component("nic.zip")), "");
  Bytes compsig = testing::readFileBytes(component("nic.compsig"));
  struct Case {
    const char* name;
    fs::path file;
    size_t at;
  };
  const Case cases[] = {
      {"component", component("nic.zip"), 4999},
      {"signed header in the compsig file", component("nic.compsig"), compsig.size() - 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes original = testing::readFileBytes(c.file);
    testing::writeFileBytes(c.file, flipped(original, c.at));
    for (Flavor flavor : kFlavors) EXPECT_TRUE(badSignature(flavor, component("nic.zip")));
    testing::writeFileBytes(c.file, original);
  }
}

// Each compsig file carries an ML-DSA-87 signature beside the RSA one: the bundle manager checks
// both, the firmware manager the RSA one only.
TEST_F(LocalIdentityTest, CompsigCarriesAnMldsaSignatureTheBundleManagerChecks) {
  testing::writeFileBytes(component("nic.zip"), std::string(3000, 'n'));
  signTree();
  Bytes compsig = testing::readFileBytes(component("nic.compsig"));
  std::string text(compsig.begin(), compsig.end());
  size_t block = text.find("Key: MLDSA-87 NAND");
  ASSERT_NE(block, std::string::npos);
  ASSERT_LT(text.find("Key: RSA-3072 NAND"), block);
  size_t signature = text.find("Signature: ", block) + 11;
  compsig[signature] = compsig[signature] == 'A' ? 'B' : 'A';
  testing::writeFileBytes(component("nic.compsig"), compsig);
  EXPECT_EQ(errorOf(Flavor::kFirmwareManager, component("nic.zip")), "");
  EXPECT_TRUE(badSignature(Flavor::kBundleManager, component("nic.zip")));
}

// An identity made when its ML-DSA-87 key was a random one gets a real pair; a trust folder
// holding that random key takes the new one, while another key there (a maker's) stays.
TEST_F(LocalIdentityTest, AnIdentityWithoutAnMldsaPairGetsOne) {
  const fs::path old = root() / "old-identity";
  fs::copy(root() / "identity", old, fs::copy_options::recursive);
  fs::remove(old / "private" / "mldsa_seed");
  const fs::path randomKey = testing::dataPath("keys/mldsa_morva5_public_key.pem");
  fs::copy_file(randomKey, old / "public" / "mldsa_morva5_public_key.pem",
                fs::copy_options::overwrite_existing);
  const fs::path keys = root() / "old-keys";
  ASSERT_EQ(sign({"public-keys", old.string(), keys.string()}), 0) << log();
  const fs::path maker = root() / "maker-keys";
  fs::create_directories(maker);
  const fs::path makerKey = root() / "identity" / "public" / "mldsa_morva5_public_key.pem";
  fs::copy_file(makerKey, maker / "mldsa_morva5_public_key.pem");

  ASSERT_EQ(sign({"identity", old.string()}), 0) << log();
  ASSERT_TRUE(fs::exists(old / "private" / "mldsa_seed"));
  for (const fs::path& folder : {keys, maker})
    ASSERT_EQ(sign({"public-keys", old.string(), folder.string()}), 0) << log();
  EXPECT_EQ(testing::readFileBytes(keys / "mldsa_morva5_public_key.pem"),
            testing::readFileBytes(old / "public" / "mldsa_morva5_public_key.pem"));
  EXPECT_NE(testing::readFileBytes(keys / "mldsa_morva5_public_key.pem"),
            testing::readFileBytes(randomKey));
  EXPECT_EQ(testing::readFileBytes(maker / "mldsa_morva5_public_key.pem"),
            testing::readFileBytes(makerKey));
  testing::writeFileBytes(component("nic.zip"), std::string(3000, 'o'));
  signTree(old);
  for (Flavor flavor : kFlavors) {
    auto status = verify(flavor, component("nic.zip"), keys);
    EXPECT_TRUE(status.ok()) << status.error().text();
  }
}

TEST_F(LocalIdentityTest, SignedRpmVerifiesAndATamperedOneIsRefused) {
  Bytes original = testing::readFileBytes(testing::dataPath("base.rpm"));
  testing::writeFileBytes(component("base.rpm"), original);
  signTree();
  Bytes signedRpm = testing::readFileBytes(component("base.rpm"));
  ASSERT_NE(signedRpm, original);
  for (Flavor flavor : kFlavors) EXPECT_EQ(errorOf(flavor, component("base.rpm")), "");

  // Signing again leaves a package that still verifies (rpmsign keeps one signature).
  signTree();
  for (Flavor flavor : kFlavors) EXPECT_EQ(errorOf(flavor, component("base.rpm")), "");

  struct Case {
    const char* name;
    size_t at;
  };
  std::string_view text(reinterpret_cast<const char*>(signedRpm.data()), signedRpm.size());
  size_t summary = text.find("test package");  // in the signed main header
  ASSERT_NE(summary, std::string_view::npos);
  const Case cases[] = {{"last payload byte", signedRpm.size() - 1},
                        {"summary in the main header", summary}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFileBytes(component("base.rpm"), flipped(signedRpm, c.at));
    for (Flavor flavor : kFlavors) EXPECT_TRUE(badSignature(flavor, component("base.rpm")));
  }
}

TEST_F(LocalIdentityTest, SignedFwpkgVerifiesAndATamperedOneIsRefused) {
  std::string payload;
  for (int i = 0; i < 70000; ++i) payload.push_back(static_cast<char>((i * 37 + 5) & 0xFF));
  testing::writeFileBytes(component("image.fwpkg"), payload);
  signTree();
  Bytes signedImage = testing::readFileBytes(component("image.fwpkg"));
  ASSERT_GT(signedImage.size(), payload.size());
  EXPECT_EQ(std::string(signedImage.end() - static_cast<std::ptrdiff_t>(payload.size()),
                        signedImage.end()),
            payload);
  for (Flavor flavor : kFlavors) EXPECT_EQ(errorOf(flavor, component("image.fwpkg")), "");

  // A file already carrying a header is signed anew over the same payload, not wrapped twice.
  signTree();
  EXPECT_EQ(testing::readFileBytes(component("image.fwpkg")).size(), signedImage.size());
  for (Flavor flavor : kFlavors) EXPECT_EQ(errorOf(flavor, component("image.fwpkg")), "");

  struct Case {
    const char* name;
    size_t at;
  };
  const Case cases[] = {
      {"last payload byte", signedImage.size() - 1},
      {"first payload byte", signedImage.size() - payload.size()},
      {"signed header", signedImage.size() - payload.size() - 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFileBytes(component("image.fwpkg"), flipped(signedImage, c.at));
    for (Flavor flavor : kFlavors) EXPECT_TRUE(badSignature(flavor, component("image.fwpkg")));
  }
}

}  // namespace
}  // namespace signature
