#include <gtest/gtest.h>

#include <sstream>

#include "common/files.hpp"
#include "product.hpp"
#include "support/fixture.hpp"

namespace sweepkit {
namespace {

using namespace std::chrono_literals;
using testing::FakeHost;
using testing::fixedNow;

TEST(Product, LineScannerReadsOnlyItsShapes) {
  struct Case {
    const char* text;
    ProductSettings want;
  };
  const Case cases[] = {
      {"logging:\n  dir: \"D:\\logs\"  # moved\n", {"D:\\logs", "", "", ""}},
      {"dir: /top\nserver:\n  dir: /other\n", {}},
      {"logging:\n  level: info\n  rotate:\n    file: deep.log\n", {"", "deep.log", "", ""}},
      {"logging:\n\n  dir: /kept\n# comment\n  file: lost.log\n", {"/kept", "", "", ""}},
      {"logging:\r\n  dir: '/quoted'\r\n  dir:\r\n", {"/quoted", "", "", ""}},
      {"database:\n  path: data/other.db\nbaseline:\n\tdepot_path: /depot # c\n",
       {"", "", "data/other.db", "/depot"}},
      {"logging: {}\n  file: a.log\n  file: b.log\n", {"", "b.log", "", ""}},
      {"logging:\n  dirx: /no\n  dir:/yes\n", {"/yes", "", "", ""}},
  };
  for (const Case& c : cases) {
    ProductSettings got = parseSettingsText(c.text);
    EXPECT_EQ(got.logsDir, c.want.logsDir) << c.text;
    EXPECT_EQ(got.logsFile, c.want.logsFile) << c.text;
    EXPECT_EQ(got.dbPath, c.want.dbPath) << c.text;
    EXPECT_EQ(got.depotPath, c.want.depotPath) << c.text;
  }
}

TEST(Product, CollectableExtensions) {
  for (const char* name : {"README", "a.log", "State.JSON", "x.yml", "y.XML", "z.err"}) {
    EXPECT_TRUE(isCollectableExt(name)) << name;
  }
  for (const char* name : {"notes.gz", "trace.dmp", "a.log.1", "b.zip"}) {
    EXPECT_FALSE(isCollectableExt(name)) << name;
  }
}

TEST(Product, LogWalkAppliesTheAgeLimitAndNameRules) {
  FakeHost fake;
  const std::string logs = fake.data() + "/mylogs";
  fake.write(fake.install() + "/config/user.yaml", "logging:\n  dir: " + logs + "\n");
  const auto old = fixedNow() - 20 * 24h;
  const auto fresh = fixedNow() - 1h;
  struct File {
    const char* name;
    std::chrono::system_clock::time_point modified;
    bool copied;
  };
  const File files[] = {
      {"ostrel.log", old, true},
      {"ostrel.log.1", old, false},
      {"ostrel.log.gz", fresh, true},
      {"notes.gz", fresh, false},
      {"README", fresh, true},
      {"sub/old.txt", old, false},
      {"sub/new.txt", fresh, true},
      {"_MEI4821/x.log", fresh, false},
      {"__pycache__x/y.log", fresh, false},
  };
  for (const File& file : files) {
    testing::setModified(fake.write(logs + "/" + file.name, "line\n"), file.modified);
  }
  std::ostringstream out;
  Result result = collectProduct(Log(out, false), fake.host.paths, {360h, "", fixedNow()},
                                 fake.root.path() / "work");
  std::vector<std::string> expected = {"ostrel/config/user.yaml"};
  for (const char* name : {"README", "ostrel.log", "ostrel.log.gz", "sub/new.txt"}) {
    expected.push_back(std::string("ostrel/logs/") + name);
  }
  EXPECT_EQ(result.files, expected);
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();

  Result unlimited = collectProduct(Log(out, false), fake.host.paths, {0ns, "", fixedNow()},
                                    fake.root.path() / "work2");
  EXPECT_EQ(unlimited.files.size(), 7u);  // the two skipped folders still contribute nothing
}

TEST(Product, VersionFoldersDepotServiceAndInstallerLogs) {
  FakeHost fake;
  const std::string data = fake.data();
  fake.write(data + "/20_1_0/logs/ostrel.log", "a\n");
  fake.write(data + "/21_0_3/logs/ostrel.log", "b\n");
  fake.write(data + "/20_1/logs/ostrel.log", "no\n");
  fake.write(data + "/v20_1_0/logs/ostrel.log", "no\n");
  fake.write(data + "/depot/volume/pub/computeUpdate/b1/manifest/pkg_details.json", "{}");
  fake.write(data + "/depot/volume/pub/computeUpdate/b1/packages/p.json", "{}");
  fake.write(data + "/logs/svc.bin.log", "service\n");
  testing::setModified(data + "/logs/svc.bin.log", fixedNow() - 1000h);
  fake.write(data + "/install.log.prev", "installer\n");
  std::ostringstream out;
  const auto work = fake.root.path() / "work";
  Result result = collectProduct(Log(out, true), fake.host.paths, {360h, "", fixedNow()}, work);
  EXPECT_EQ(result.files, (std::vector<std::string>{
                              "ostrel/logs/20_1_0/ostrel.log",
                              "ostrel/logs/21_0_3/ostrel.log",
                              "ostrel/depot/computeUpdate/b1/manifest/pkg_details.json",
                              "ostrel/service-logs/svc.bin.log",
                              "ostrel/install-logs/install.log.prev",
                          }));
  EXPECT_EQ(result.errors, std::vector<std::string>{"user.yaml not found in any search path"});
  EXPECT_EQ(*common::readWholeFile(work / "ostrel/logs/21_0_3/ostrel.log"), "b\n");
  EXPECT_NE(out.str().find("      collected install log: " + data + "/install.log.prev\n"),
            std::string::npos);
}

TEST(Product, EmptyServiceFolderOnlyWarns) {
  FakeHost fake;
  fake.write(fake.data() + "/logs/core.dmp", "binary");
  std::ostringstream out;
  Result result = collectProduct(Log(out, false), fake.host.paths, {0ns, "", fixedNow()},
                                 fake.root.path() / "work");
  EXPECT_EQ(result.errors.size(), 2u);  // user.yaml and the default log folder
  EXPECT_NE(out.str().find("[warning] no service log files found in " + fake.data() +
                           "/logs (non-critical)\n"),
            std::string::npos);
}

TEST(Product, CaCertificateComesFromTheInstallRoot) {
  FakeHost fake;
  std::ostringstream out;
  const auto work = fake.root.path() / "work";
  EXPECT_TRUE(collectCaCert(Log(out, false), fake.host.paths, "", work).files.empty());
  const std::string custom = fake.root.str() + "/custom";
  fake.write(custom + "/data/ca.crt", "PEM");
  Result result = collectCaCert(Log(out, false), fake.host.paths, custom, work);
  EXPECT_EQ(result.files, std::vector<std::string>{"ostrel/config/ca.crt"});
  EXPECT_EQ(*common::readWholeFile(work / "ostrel/config/ca.crt"), "PEM");
}

TEST(Product, SearchPathsInOrder) {
  Paths paths = Paths::under("/r");
  paths.homeEnv = "/home-env";
  // A named installation is read alone, never completed from another.
  EXPECT_EQ(configSearchPaths(paths, "/given"),
            (std::vector<std::string>{"/given/config/user.yaml"}));
  EXPECT_EQ(configSearchPaths(paths, ""),
            (std::vector<std::string>{"/home-env/config/user.yaml",
                                      "/r/opt/ostrel/config/user.yaml", "config/user.yaml"}));
  EXPECT_EQ(productInstallRoot(paths, ""), "/home-env");
  paths.homeEnv.clear();
  EXPECT_EQ(productInstallRoot(paths, ""), "/r/opt/ostrel");
  EXPECT_EQ(Paths::fromEnvironment().defaultInstallRoot, "/opt/ostrel");
}

}  // namespace
}  // namespace sweepkit
