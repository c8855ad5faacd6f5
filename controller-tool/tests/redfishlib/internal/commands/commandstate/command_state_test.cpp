#include "redfishlib/internal/commands/commandstate/command_state.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "common/files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace morvarest::commandstate;

class CommandStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("commandstate_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path stateFolder() const { return home_ / ".MorvaRest" / "commandstate"; }
  fs::path hostFile(const std::string& key) const {
    return stateFolder() / (common::sha256Hex(key) + ".json");
  }

  fs::path home_;
};

TEST_F(CommandStateTest, HostKeysShareOrSplitFiles) {
  FileStore store(home_);
  ASSERT_TRUE(SaveState(store, "HTTPS://HostA:8443/redfish/v1/", "", "Bios.").ok());
  EXPECT_EQ(*LoadState(store, "https://hosta:8443", ""), "Bios.");
  EXPECT_TRUE(LoadState(store, "https://hosta", "").error().is(ErrNotFound));
  EXPECT_FALSE(StateExists(store, "https://hosta:443", ""));
  EXPECT_EQ(*common::readWholeFile(hostFile("https://hosta:8443")),
            "{\n  \"selectedType\": \"Bios.\"\n}");
  struct stat info {};
  ASSERT_EQ(::stat(hostFile("https://hosta:8443").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(stateFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(CommandStateTest, EmptySelectionAndBadFiles) {
  FileStore store(home_);
  ASSERT_TRUE(SaveState(store, "https://a", "", "").ok());
  EXPECT_EQ(*common::readWholeFile(hostFile("https://a")), "{}");
  auto empty = LoadState(store, "https://a", "");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
  ASSERT_TRUE(common::replaceFileAtomically(hostFile("https://a"), "not json").ok());
  EXPECT_EQ(LoadState(store, "https://a", "").error().text().rfind("parse command state file: ", 0),
            0u);
  EXPECT_EQ(LoadState(store, "hosta", "").error().text(), "host URL must include scheme and host");
  EXPECT_EQ(LoadState(store, "https://a", " . ").error().text(), "cache-dir identifier is empty");
  EXPECT_FALSE(StateExists(store, "", ""));
  EXPECT_TRUE(SaveState(store, " ", "", "X").ok());  // nothing to key on: nothing written
}

TEST_F(CommandStateTest, PruneKeepsOnlyTheSelectingHost) {
  FileStore store(home_);
  ASSERT_TRUE(SaveState(store, "https://a", "", "Bios.").ok());
  ASSERT_TRUE(common::replaceFileAtomically(stateFolder() / "notes.txt", "x").ok());
  ASSERT_TRUE(common::replaceFileAtomically(stateFolder() / "OTHER.JSON", "x").ok());
  ASSERT_TRUE(PruneOtherStateFiles(store, "https://b", "").ok());
  ASSERT_TRUE(SaveState(store, "https://b", "", "Chassis.").ok());
  EXPECT_FALSE(fs::exists(hostFile("https://a")));
  EXPECT_TRUE(fs::exists(hostFile("https://b")));
  EXPECT_TRUE(fs::exists(stateFolder() / "notes.txt"));
  EXPECT_TRUE(fs::exists(stateFolder() / "OTHER.JSON"));
}

TEST_F(CommandStateTest, DeleteRemovesEmptyFolderOnly) {
  FileStore store(home_);
  ASSERT_TRUE(SaveState(store, "https://a", "", "Bios.").ok());
  ASSERT_TRUE(DeleteState(store, "https://a", "").ok());
  EXPECT_FALSE(fs::exists(stateFolder()));
  EXPECT_TRUE(fs::exists(home_ / ".MorvaRest"));
  EXPECT_TRUE(DeleteState(store, "https://a", "").ok());  // already gone is fine
}

TEST_F(CommandStateTest, CacheDirModeUsesOneFile) {
  FileStore store(home_);
  std::string cacheDir = " " + (home_ / "cache").string() + "/ ";
  ASSERT_TRUE(SaveState(store, "https://a", cacheDir, "Bios.").ok());
  ASSERT_TRUE(SaveState(store, "https://b", cacheDir, "Chassis.").ok());
  EXPECT_TRUE(fs::exists(home_ / "cache" / ".MorvaRest" / "commandstate" / "commandstate.json"));
  EXPECT_EQ(*LoadState(store, "https://a", cacheDir), "Chassis.");
  EXPECT_FALSE(fs::exists(stateFolder()));
  EXPECT_TRUE(StateExists(store, "", cacheDir));
}

}  // namespace
