/*
 * Checks how the install, data, temp and home folders are looked up, with environment variables
 * going before built-in folders or the account. Cases that depend on a variable set it through
 * ScopedEnv just before the lookup, so the lookups must read the environment when called.
 */
#include "common/platform_paths.hpp"

#include <gtest/gtest.h>

#include "common/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;

using common::testing::ScopedEnv;

// An empty OSTREL_HOME or PROGRAMDATA counts as unset. OSTREL_HOME is taken whole, while
// PROGRAMDATA gets a subfolder, so /data becomes /data/OSTREL.
TEST(PlatformPaths, EnvironmentWinsOverBuiltInFolders) {
  struct Case {
    const char* variable;
    const char* value;
    fs::path (*lookup)();
    const char* expected;
  } cases[] = {
      {"OSTREL_HOME", nullptr, common::installRoot, "/opt/ostrel"},
      {"OSTREL_HOME", "", common::installRoot, "/opt/ostrel"},
      {"OSTREL_HOME", "/srv/ostrel", common::installRoot, "/srv/ostrel"},
      {"PROGRAMDATA", nullptr, common::dataRoot, "/var/lib/ostrel"},
      {"PROGRAMDATA", "", common::dataRoot, "/var/lib/ostrel"},
      {"PROGRAMDATA", "/data", common::dataRoot, "/data/OSTREL"},
      {"TMPDIR", nullptr, common::tempFolder, "/tmp"},
      {"TMPDIR", "/scratch", common::tempFolder, "/scratch"},
  };
  for (const Case& c : cases) {
    ScopedEnv env(c.variable, c.value);
    EXPECT_EQ(c.lookup(), fs::path(c.expected))
        << c.variable << "=" << (c.value ? c.value : "<unset>");
  }
}

TEST(PlatformPaths, HomeFolderFromEnvironmentElseAccount) {
  {
    ScopedEnv env("HOME", "/home/operator");
    auto home = common::homeFolder();
    ASSERT_TRUE(home.ok());
    EXPECT_EQ(*home, fs::path("/home/operator"));
  }
  // Without HOME the answer depends on the account running the test, so only its form is checked.
  ScopedEnv env("HOME", nullptr);
  auto home = common::homeFolder();
  ASSERT_TRUE(home.ok()) << home.error().text();
  EXPECT_TRUE(home->is_absolute()) << *home;
}

// A program counts as run from an install when OSTREL_HOME names one, or when its own folder holds
// an install tree; this test's folder holds none.
TEST(PlatformPaths, RunningInstallIsTheNamedTreeElseNone) {
  {
    ScopedEnv env("OSTREL_HOME", "/srv/ostrel");
    EXPECT_EQ(common::runningInstall(), std::optional<fs::path>("/srv/ostrel"));
  }
  ScopedEnv env("OSTREL_HOME", "");
  EXPECT_EQ(common::runningInstall(), std::nullopt);
}

TEST(PlatformPaths, ExecutableFolderHoldsThisTest) {
  auto folder = common::executableFolder();
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  // The name must match the built test program; renaming that target breaks this check.
  EXPECT_TRUE(fs::exists(*folder / "common_platform_paths_test")) << *folder;
}

}  // namespace
