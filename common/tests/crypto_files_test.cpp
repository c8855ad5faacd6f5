/*
 * Checks the hash, Base64 and AES-256-GCM helpers on known or random data, then the path and file
 * helpers. The tests for path cleaning and parent elements work on strings alone; the other file
 * tests build a small tree in a TempFolder, with symbolic links where needed, and compare the
 * results with what the file system reports. The private folder test has one case that runs only
 * as root.
 */
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "common/files.hpp"
#include "common/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(Crypto, DigestAndBase64) {
  EXPECT_EQ(common::sha256Hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The lengths run through every padding form: "f" needs two '=' signs, "fo" one and "foo" none,
  // and then the pattern repeats.
  const char* samples[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const char* encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (size_t i = 0; i < std::size(samples); ++i) {
    EXPECT_EQ(common::base64Encode(std::string_view(samples[i])), encoded[i]);
    auto back = common::base64Decode(encoded[i]);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(std::string(back->begin(), back->end()), samples[i]);
  }
  // Three separate reasons to refuse: a length that is not a multiple of four, a '=' with data
  // after it, and a character outside the alphabet.
  EXPECT_FALSE(common::base64Decode("Zm9").ok());
  EXPECT_FALSE(common::base64Decode("Zm=v").ok());
  EXPECT_FALSE(common::base64Decode("Z!9v").ok());
}

TEST(Crypto, GcmRoundTripAndTamper) {
  auto key = common::randomBytes(32);
  auto nonce = common::randomBytes(12);
  ASSERT_TRUE(key.ok() && nonce.ok());
  auto sealed = common::aes256GcmSeal(*key, *nonce, "session token");
  ASSERT_TRUE(sealed.ok());
  // 13 bytes of text plus the 16-byte tag. The nonce is not part of the result, so the caller must
  // keep it to open the data again.
  EXPECT_EQ(sealed->size(), 13u + 16u);
  auto opened = common::aes256GcmOpen(*key, *nonce, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, "session token");
  (*sealed)[0] ^= 1;
  EXPECT_FALSE(common::aes256GcmOpen(*key, *nonce, *sealed).ok());
  // Flipping the same bit again restores the sealed bytes, so in the last check only the key is
  // wrong.
  auto otherKey = common::randomBytes(32);
  (*sealed)[0] ^= 1;
  EXPECT_FALSE(common::aes256GcmOpen(*otherKey, *nonce, *sealed).ok());
}

TEST(Files, CleanPath) {
  // Cleaning goes by text alone. A ".." at the root is dropped, but a leading one in a relative
  // path stays: in "a/../.." the first ".." cancels "a" and the second remains. Spaces are kept as
  // part of the name.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {" a/b/ ", " a/b/ "},
      {"a//b/./c/", "a/b/c"},
      {"/../x", "/x"},
      {"../a/..", ".."},
      {"a/../..", ".."},
      {"/", "/"},
      {"C:/cache/", "C:/cache"},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(common::cleanPath(input), expected) << input;
}

TEST(Files, ParentElementIsFoundAtEitherSeparatorWithoutCleaning) {
  // An element counts only when it is exactly "..", so "..." and "..b" do not. Both '/' and '\\'
  // separate elements, even mixed in one path.
  const std::pair<const char*, bool> cases[] = {
      {"", false},        {"..", true},       {"/a/..", true},   {"/a/../b", true},
      {"a\\..\\b", true}, {"/a/..\\b", true}, {"/a/...", false}, {"/a/..b", false},
      {"/a/b..", false},  {"/a/./b", false},  {"/a//b/", false}, {"C:\\x\\..", true},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(common::hasParentElement(input), expected) << input;
}

TEST(Files, ReplaceIsAtomicAndPrivate) {
  const common::testing::TempFolder temp("files-test");
  const fs::path& folder = temp.path();
  ASSERT_TRUE(common::createFolders(folder / "a" / "b", 0700).ok());
  fs::path target = folder / "a" / "b" / "state.json";
  ASSERT_TRUE(common::replaceFileAtomically(target, "one").ok());
  // The target exists by now, so this covers replacement, with the old file removed first and the
  // mode set explicitly.
  ASSERT_TRUE(
      common::replaceFileAtomically(target, "two", {.mode = 0600, .removeTargetFirst = true}).ok());
  EXPECT_EQ(*common::readWholeFile(target), "two");
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // One entry in the folder means that neither write left its temporary file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
  // The flag lets a caller tell an absent file from one that could not be read.
  bool missing = false;
  EXPECT_FALSE(common::readWholeFile(folder / "none", &missing).ok());
  EXPECT_TRUE(missing);
  // The target's folder does not exist, so the write already fails at creating the temporary file.
  // The payload names that step, so callers need not parse the text.
  auto failed = common::replaceFileAtomically(folder / "no" / "such" / "x", "data");
  ASSERT_FALSE(failed.ok());
  ASSERT_NE(failed.error().as<common::ReplaceFailure>(), nullptr);
  EXPECT_EQ(failed.error().as<common::ReplaceFailure>()->step, common::ReplaceStep::kCreateTemp);
}

TEST(Files, ResolvedInsideFollowsLinksAndParents) {
  const common::testing::TempFolder temp("files-inside");
  const fs::path depot = temp.path() / "depot";
  ASSERT_TRUE(common::createFolders(depot / "bundle" / "packages", 0700).ok());
  ASSERT_TRUE(common::createFolders(temp.path() / "elsewhere", 0700).ok());
  ASSERT_TRUE(common::createFolders(temp.path() / "depot-other", 0700).ok());
  // One link leads out of the depot and the other leads into it, so where a path is written and
  // where it ends up differ in both directions.
  fs::create_symlink(temp.path() / "elsewhere", depot / "out");
  fs::create_symlink(depot / "bundle", temp.path() / "via");
  // Paths are judged after links and ".." are resolved: "bundle/packages/.." is the bundle, while
  // "bundle/../.." is the folder above the depot. The depot does not count as inside itself.
  struct Case {
    fs::path path;
    bool inside;
  } cases[] = {
      {depot / "bundle", true},
      {depot / "bundle" / "packages" / "..", true},
      {temp.path() / "via", true},  // a link from outside to a folder inside
      {depot, false},
      {depot / "bundle" / ".." / "..", false},
      {depot / "out", false},                // a link inside to a folder outside
      {temp.path() / "depot-other", false},  // a name that only starts like the folder
      {depot / "missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto resolved = common::resolvedInside(depot, c.path);
    EXPECT_EQ(resolved.ok(), c.inside);
    if (!resolved.ok()) {
      // The error names the path as the caller gave it, not its resolved form.
      EXPECT_NE(resolved.error().text().find(c.path.string()), std::string::npos);
    }
  }
  // The folder argument is resolved too: "via" leads to the bundle, so "via/.." is the depot and
  // not the folder holding the link. The result is the canonical path, free of links.
  EXPECT_EQ(*common::resolvedInside(temp.path() / "via" / "..", temp.path() / "via"),
            fs::canonical(depot / "bundle"));
}

// A folder another account could have planted is used only when it is this account's own folder;
// a missing one is made for this account alone.
TEST(Files, PrivateFolderIsMadeOrMustBeThisAccountsOwn) {
  const common::testing::TempFolder temp("files-private");
  const fs::path& base = temp.path();
  ASSERT_TRUE(common::createFolders(base / "own", 0755).ok());
  ASSERT_TRUE(common::createFolders(base / "elsewhere", 0700).ok());
  fs::create_directory_symlink(base / "elsewhere", base / "link");
  // The target is never created, so the check at the end can show that opening the link did not
  // create it either.
  fs::create_symlink(base / "gone", base / "dangling");
  { std::ofstream(base / "file") << "x"; }
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_TRUE(common::createFolders(base / "foreign", 0700).ok());
    ASSERT_EQ(::chown((base / "foreign").c_str(), 65534, 65534), 0);
  }
  struct Case {
    const char* name;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"new/parents/logs", nullptr},   {"own", nullptr},
      {"link", " is a symbolic link"}, {"dangling", " is a symbolic link"},
      {"file", " is not a folder"},    {"foreign", " belongs to another user"},
  };
  for (const Case& c : cases) {
    if (std::string(c.name) == "foreign" && !root) continue;  // only root can give one away
    SCOPED_TRACE(c.name);
    const fs::path folder = base / c.name;
    common::Result<int> opened = common::openPrivateFolder(folder, "log folder");
    if (c.refusal != nullptr) {
      ASSERT_FALSE(opened.ok());
      EXPECT_EQ(opened.error().text(), "log folder " + folder.string() + c.refusal);
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    // One record comes from the returned descriptor and the other from the path, read with lstat
    // so that a link is not followed. Equal inode numbers show that the descriptor refers to the
    // folder of that name.
    struct stat held {
    }, named{};
    // On success the caller owns the descriptor and has to close it.
    ASSERT_EQ(::fstat(*opened, &held), 0);
    ::close(*opened);
    ASSERT_EQ(::lstat(folder.c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
    if (std::string(c.name) != "own") {
      // The mask includes the set-ID and sticky bits, so none of them may be set either. "own" was
      // made with 0755 beforehand and is left out of this check.
      EXPECT_EQ(named.st_mode & 07777, 0700u);
    }
  }
  // Refusing the two links must also leave no trace where they point.
  EXPECT_TRUE(fs::is_empty(base / "elsewhere"));
  EXPECT_FALSE(fs::exists(base / "gone"));
}

}  // namespace
