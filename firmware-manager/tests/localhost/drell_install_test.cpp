// The channel driver installation with a scripted host: folder choice by build and generation, the
// generation from model text and device ids, the installer's exit codes and its one retry.
#include <gtest/gtest.h>

#include <fstream>

#include "app/server/localhost/drell_install.hpp"
#include "support/temp_dir.hpp"

namespace fm::localhost {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

TEST(DrellInstall, FolderByBuildAndGeneration) {
  fm::testing::TempDir dir;
  const fs::path root = dir.path();
  for (const char* folder :
       {"morva6/2019", "morva5/2016", "morva5/2022", "morva6/2022", "morva6/2025"}) {
    touch(root / "drelldrivers" / folder / "cp100.exe");
  }
  touch(root / "drelldrivers/morva6/2019/cp050.exe");  // lexically first wins
  touch(root / "drelldrivers/morva6/2019/setup.exe");
  struct Case {
    int64_t build;
    std::string morvaDir;
    std::string expected;  // relative to drelldrivers, "" when none
  };
  const Case cases[] = {
      {17763, "morva6", "morva6/2019/cp050.exe"},
      {17763, "morva5", "morva5/2016/cp100.exe"},
      {20348, "morva5", "morva5/2022/cp100.exe"},
      {20348, "morva6", "morva6/2022/cp100.exe"},
      {26100, "morva6", "morva6/2025/cp100.exe"},
      {26100, "morva5", ""},
      {19041, "morva6", ""},
      {14000, "morva5", ""},
  };
  for (const Case& c : cases) {
    auto [five, six] = windowsFoldersForBuild(c.build);
    const std::string path = drellInstallerPath(root, c.morvaDir, five, six);
    EXPECT_EQ(path, c.expected.empty() ? "" : (root / "drelldrivers" / c.expected).string())
        << c.build << c.morvaDir;
  }
}

TEST(DrellInstall, GenerationFromModelAndDevices) {
  const std::pair<const char*, const char*> models[] = {
      {"Server KYR  12", "morva6"}, {"kyr10 rack", "morva5"}, {"Kyr 9", ""}, {"Kyr", ""}, {"", ""}};
  for (const auto& [model, folder] : models)
    EXPECT_EQ(generationFromModelText(model), folder) << model;

  EXPECT_EQ(generationFromPCIList(
                "PCI\\VEN_8086&DEV_1234\nPCI\\VEN_1f0b&DEV_0C41&SUBSYS_0C471F0B&REV_01\n"),
            "morva6");
  EXPECT_EQ(generationFromPCIList("PCI\\VEN_1F0B&DEV_0C41&SUBSYS_0C451F0B&REV_01"), "morva5");
  // The ids must share one line.
  EXPECT_EQ(generationFromPCIList("PCI\\VEN_1F0B&DEV_0C41\n&SUBSYS_0C471F0B"), "");

  fm::testing::TempDir dir;
  const fs::path device = dir.path() / "0000:01:00.2";
  fs::create_directories(device);
  for (auto [name, value] : {std::pair{"vendor", "0x1f0b"},
                             {"device", "0x0c41"},
                             {"subsystem_vendor", "0x1f0b"},
                             {"subsystem_device", "0x0c47"},
                             {"revision", "0x01"}}) {
    std::ofstream(device / name) << value << "\n";
  }
  auto list = sysfsPCIDeviceList(dir.path());
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(*list, "PCI\\VEN_1F0B&DEV_0C41&SUBSYS_0C471F0B&REV_01\\0000:01:00.2\n");
  EXPECT_EQ(generationFromPCIList(*list), "morva6");
}

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    touch(dir_.path() / "drelldrivers/morva6/2022/cp1.exe");
    platform_.binaryDir = [this]() -> common::Result<fs::path> { return dir_.path(); };
    platform_.buildNumber = [this] { return build_; };
    platform_.modelSources = {
        [](const common::Context&) -> common::Result<std::string> {
          return common::Error("no powershell");
        },
        [this](const common::Context&) -> common::Result<std::string> { return model_; }};
    platform_.pciSources = {
        [](const common::Context&) -> common::Result<std::string> { return std::string(); }};
    platform_.verifyInstaller = [this](const fs::path&) { return verify_; };
    platform_.runInstaller = [this](const common::Context&, const fs::path& path) {
      ran_.push_back(path.filename().string());
      InstallerRun run = exits_.front();
      if (exits_.size() > 1) exits_.erase(exits_.begin());
      return run;
    };
  }
  DrellInstaller installer() {
    return DrellInstaller(platform_,
                          [this](const common::Context&, const LogPtr&)
                              -> common::Result<morvaadapter::LocalhostMORVAInfo> {
                            if (!detects_) return morvaadapter::ErrDrellDriverMissing;
                            return morvaadapter::LocalhostMORVAInfo{4, "Morva 7", "", true};
                          });
  }
  RecordActivityFunc recorder() {
    return [this](const common::Context&, const std::string& key, const ActivityParams&) {
      activities_.push_back(key);
    };
  }

  fm::testing::TempDir dir_;
  DrellPlatform platform_;
  int64_t build_ = 20348;
  std::string model_ = "Rack Kyr 11";
  common::Status verify_;
  std::vector<InstallerRun> exits_;
  bool detects_ = true;
  std::vector<std::string> ran_;
  std::vector<std::string> activities_;
};

TEST_F(Installer, ExitCodesAndRetry) {
  struct Case {
    std::vector<InstallerRun> exits;
    bool detects;
    size_t runs;
    std::string error;  // "" when installed
    std::vector<std::string> activities;
  };
  const Case cases[] = {
      {{{0, {}}, {1, {}}},
       true,
       2,
       "",
       {"localhost.add.drell_installing", "localhost.add.drell_install_success"}},
      {{{5, {}}},
       true,
       1,
       "drell install: unexpected installer exit code 5",
       {"localhost.add.drell_installing", "localhost.add.drell_install_failed"}},
      {{{2, {}}},
       true,
       1,
       "drell install: system reboot required to activate driver",
       {"localhost.add.drell_installing", "localhost.add.drell_reboot_required"}},
      {{{3, {}}},
       false,
       1,
       "drell install: detectmorva still failing after install: " +
           morvaadapter::ErrDrellDriverMissing.text(),
       {"localhost.add.drell_installing", "localhost.add.drell_already_installed",
        "localhost.add.drell_install_failed"}},
      {{{-1, common::Error("exec")}, {0, {}}},
       true,
       2,
       "drell install: installer reported failure after retry (exit 0)",
       {"localhost.add.drell_installing", "localhost.add.drell_install_failed"}},
  };
  for (const Case& c : cases) {
    exits_ = c.exits;
    detects_ = c.detects;
    ran_.clear();
    activities_.clear();
    auto status = installer().EnsureDrellInstalled({}, nullptr, {});
    EXPECT_EQ(status.ok() ? "" : status.error().text(), c.error);
    EXPECT_EQ(ran_.size(), c.runs) << c.error;
    exits_ = c.exits;
    ran_.clear();
    EXPECT_EQ(installer().installDrellStep({}, nullptr, recorder()), c.error.empty());
    EXPECT_EQ(activities_, c.activities) << c.error;
  }
}

TEST_F(Installer, EndsBeforeRunningWhenNothingFits) {
  exits_ = {{1, {}}};
  build_ = 19041;
  EXPECT_EQ(installer().EnsureDrellInstalled({}, nullptr, {}).error().text(),
            "drell install: no driver found for build 19041 morvaDir=\"morva6\"");
  build_ = 20348;
  model_ = "Kyr 9";
  EXPECT_EQ(installer().EnsureDrellInstalled({}, nullptr, {}).error().text(),
            "drell install: server generation could not be determined");
  model_ = "Kyr 12";
  verify_ = common::Error("not signed");
  EXPECT_EQ(installer().EnsureDrellInstalled({}, nullptr, {}).error().text(),
            "drell install: installer signature invalid: not signed");
  EXPECT_TRUE(ran_.empty());
}

}  // namespace
}  // namespace fm::localhost
