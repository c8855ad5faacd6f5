/*
 * Drives the store that copies one component's uploaded files into a fixed bundle folder, with
 * real files in temporary folders. The fixture stages content under neutral names, builds a
 * four-file component from it and hands that to Store together with an injected free-space
 * function. Tests then compare the returned path and digest, or the error text, with what the
 * destination folder holds. The failure tests share one rule: a refused store leaves the
 * destination as it was before the call.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"
#include "internal/componentpackages/storage.hpp"

namespace pendrall::componentpackages {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAreArray;

// The returned function ignores the path it is asked about, so a test controls the space check
// whatever disk it runs on.
FreeBytesFn freeSpace(uint64_t bytes) {
  return [bytes](const std::string&) -> common::Result<uint64_t> { return bytes; };
}

const FreeBytesFn kPlenty = freeSpace(uint64_t{1} << 50);

// No test creates the destination through the fixture, so a store normally starts with a folder
// that does not exist yet.
class ComponentStore : public ::testing::Test {
 protected:
  // Stages `content` under a numbered file, as the upload does, keeping the client's name.
  StagedFile stage(const std::string& name, const std::string& content) {
    // The counter keeps staged paths distinct and valid even when the client's name is repeated,
    // empty or holds folder parts such as "C:\\x\\b.rpm".
    const std::string path = staging.write(std::to_string(staged++), content);
    return StagedFile{name, path, static_cast<int64_t>(content.size())};
  }

  Component component(const std::string& primaryName = "pkg.rpm") {
    Component c;
    c.BaseName = "pkg";
    c.PackageType = "rpm";
    c.Primary = stage(primaryName, "primary bytes");
    c.Metadata = stage("pkg.json", "{}");
    c.Signatures = {stage("pkg_part1.compsig", "sig1"), stage("pkg_part2.compsig", "sig2")};
    // Counts the primary alone, 13 bytes here, although the four files together hold 23.
    c.SizeBytes = c.Primary.Size;
    return c;
  }

  // Lists dot files too, so a leftover temporary upload file would show up. A missing folder and
  // an empty one both give an empty list.
  std::vector<std::string> stored() const {
    std::vector<std::string> names;
    if (!fs::exists(destination)) return names;
    for (const auto& entry : fs::directory_iterator(destination)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  std::string content(const std::string& name) const {
    auto read = common::readWholeFile(fs::path(destination) / name);
    return read ? *read : "<missing>";
  }

  common::testing::TempFolder root{"cbl-store"};
  common::testing::TempFolder staging{"cbl-staging"};
  // Computed from root, so root has to stay declared above it: members are initialised in
  // declaration order.
  std::string destination = BundlePaths(root.str()).packages;
  int staged = 0;
};

TEST(ComponentBundle, FixedIdAndFoldersAreTheSameEverywhere) {
  EXPECT_EQ(FixedBundleID(), "cbcc745e24720d5160a971293937f5cc");
  BundleFolders folders = BundlePaths("/opt/ostrel/components");
  EXPECT_EQ(folders.bundle, "/opt/ostrel/components/cbcc745e24720d5160a971293937f5cc");
  EXPECT_EQ(folders.packages, folders.bundle + "/packages");
  EXPECT_EQ(folders.manifest, folders.bundle + "/manifest");
  // Working out the paths must not create the folders.
  EXPECT_FALSE(fs::exists(folders.bundle));
}

TEST_F(ComponentStore, StoresEveryFileFlatAndReturnsThePrimaryWithItsDigest) {
  const Component c = component();
  auto result = Store(destination, c, kPlenty);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->path, destination + "/pkg.rpm");
  EXPECT_EQ(result->sha256, common::sha256Hex("primary bytes"));
  EXPECT_THAT(stored(), UnorderedElementsAreArray(
                            {"pkg.rpm", "pkg.json", "pkg_part1.compsig", "pkg_part2.compsig"}));
  EXPECT_EQ(content("pkg.rpm"), "primary bytes");
  EXPECT_EQ(content("pkg_part2.compsig"), "sig2");
  EXPECT_TRUE(fs::exists(c.Primary.Path)) << "the staged file stays";
  // The mask keeps the set-id and sticky bits as well, so the mode has to be exactly 0755.
  EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(ComponentStore, NamesWithFolderPartsAreStoredUnderTheirLastElement) {
  for (const char* name : {"a/b.rpm", "a\\b.rpm", "C:\\x\\b.rpm"}) {
    // All three names end in b.rpm, and a name already stored is refused, so each round needs an
    // empty destination.
    fs::remove_all(destination);
    auto result = Store(destination, component(name), kPlenty);
    ASSERT_TRUE(result) << name << ": " << result.error().text();
    EXPECT_EQ(result->path, destination + "/b.rpm") << name;
    EXPECT_EQ(content("b.rpm"), "primary bytes") << name;
  }
}

TEST_F(ComponentStore, LargeFilesAreDigestedInTheSamePass) {
  // The odd 17 bytes make the size no multiple of a power of two, so copying in such blocks ends
  // on a partial one. The pattern repeats after 251 bytes, which keeps neighbouring blocks
  // different.
  std::string big(3 * (1 << 20) + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  Component c;
  c.Primary = stage("big.fwpkg", big);
  auto result = Store(destination, c, kPlenty);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->sha256, common::sha256Hex(big));
  EXPECT_EQ(content("big.fwpkg"), big);
}

TEST_F(ComponentStore, AFileThatExistsAlreadyUndoesTheFilesWrittenBefore) {
  ASSERT_TRUE(common::createFolders(destination, 0755));
  // The clash is on the component's last signature. Undoing must remove only what this call wrote,
  // so the older file keeps its content.
  ASSERT_TRUE(common::replaceFileAtomically(destination + "/pkg_part2.compsig", "older"));
  auto result = Store(destination, component(), kPlenty);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "componentpackages: pkg_part2.compsig already exists in the component storage "
            "directory");
  EXPECT_THAT(stored(), UnorderedElementsAreArray({"pkg_part2.compsig"}));
  EXPECT_EQ(content("pkg_part2.compsig"), "older");
}

TEST_F(ComponentStore, UnsafeNamesAreRefusedAndUndoTheStore) {
  for (const char* name : {"..", ".", "", "x/..", "dir/"}) {
    Component c = component();
    c.Signatures[1].Name = name;
    auto result = Store(destination, c, kPlenty);
    ASSERT_FALSE(result) << name;
    // The error quotes the last path element, not the full name: "x/.." is reported as ".." and
    // "dir/" as an empty name.
    const std::string last = std::string(baseName(name));
    EXPECT_EQ(result.error().text(), "componentpackages: unsafe file name \"" + last + "\"");
    EXPECT_TRUE(stored().empty()) << name;
  }
}

TEST_F(ComponentStore, AnUnreadableSourceUndoesTheStoreAndLeavesNoTemporaryFile) {
  const std::string folder = staging.str();  // opens, but reading it fails half-way
  const struct {
    std::string source;
    std::string error;
  } cases[] = {
      {staging.file("gone"), "componentpackages: open " + staging.file("gone") + ": "},
      {folder, "componentpackages: write " + destination + "/.pkg_part1.compsig.upload-"},
  };
  for (const auto& test : cases) {
    Component c = component();
    c.Signatures[0].Path = test.source;
    auto result = Store(destination, c, kPlenty);
    ASSERT_FALSE(result) << test.source;
    // Only the start is compared, because the system's error text and the temporary file's suffix
    // vary.
    EXPECT_THAT(result.error().text(), StartsWith(test.error));
    EXPECT_TRUE(stored().empty()) << test.source;
  }
}

TEST_F(ComponentStore, FreeSpaceMustCoverTheFilesAndTheSafetyMargin) {
  const Component c = component();
  // Sizes of the primary, the metadata and the two signatures as staged by component(): 23 bytes.
  const uint64_t total = 13 + 2 + 4 + 4;
  const struct {
    const char* label;
    FreeBytesFn freeBytes;
    bool stores;
  } cases[] = {
      {"exactly enough", freeSpace(total + kSafetyMarginBytes), true},
      {"one byte short", freeSpace(total + kSafetyMarginBytes - 1), false},
      {"nothing free", freeSpace(0), false},
      {"query failed",
       [](const std::string&) -> common::Result<uint64_t> { return common::Error("no volume"); },
       true},
  };
  for (const auto& test : cases) {
    // Without this the files of the first, accepted case would still be there when the next one
    // expects an empty folder.
    fs::remove_all(destination);
    auto result = Store(destination, c, test.freeBytes);
    EXPECT_EQ(result.ok(), test.stores) << test.label;
    if (test.stores) continue;
    EXPECT_TRUE(result.error().is(ErrInsufficientStorage)) << test.label;
    EXPECT_TRUE(stored().empty()) << test.label;
  }
  // The last case above stored its files and nothing removed them, so the same names exist here.
  // Getting the space error shows that space is checked before name clashes. The figure in the
  // message is 23 + 67108864 - 1 = 67108886.
  auto refused = Store(destination, c, freeSpace(total + kSafetyMarginBytes - 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "componentpackages: insufficient storage space: need at least 23 bytes (plus a "
            "67108864 byte safety margin) at " +
                destination + ", have 67108886 free");
}

TEST_F(ComponentStore, TheDefaultFreeSpaceQueryLetsASmallStoreThrough) {
  // Leaves out the third argument, so the result depends on the real volume: if it reports less
  // than the margin plus 23 bytes, the store is refused.
  auto result = Store(destination, component());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(stored().size(), 4u);
}

}  // namespace
}  // namespace pendrall::componentpackages
