/*
 * Checks the three steps of the service configuration: defaults built from the environment, a YAML
 * file laid over them, and validation as a separate call. Load starts from the defaults, so a
 * missing file or key leaves them in place, while a file that exists but cannot be parsed is an
 * error. The environment belongs to the whole process, so the test that changes it does so through
 * scoped guards.
 */
#include "internal/config/config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/scoped_env.hpp"
#include "common/temp_folder.hpp"

namespace {

using common::testing::ScopedEnv;
using pendrall::config::DefaultConfigPath;
using pendrall::config::DefaultServiceConfig;
using pendrall::config::Load;
using pendrall::config::ServiceConfig;
using pendrall::config::ValidateService;

// Without the two variables the built-in folders apply; with them, the paths that depend on them
// move and the others stay.
TEST(PendrallConfig, DefaultsFollowTheEnvironment) {
  // Null clears the variable for this scope, so the result does not depend on the machine running
  // the test.
  ScopedEnv home("OSTREL_HOME", nullptr);
  ScopedEnv data("PROGRAMDATA", nullptr);
  ServiceConfig config = DefaultServiceConfig();
  EXPECT_EQ(config.Address, "127.0.0.1");
  EXPECT_EQ(config.Port, 63003);
  EXPECT_EQ(config.ForwardedUserHeader, "X-Forwarded-User");
  EXPECT_EQ(config.HALVODBPath, "/opt/ostrel/data/ostrel.db");
  EXPECT_EQ(config.LogDir, "");
  EXPECT_FALSE(config.Verbose);
  EXPECT_EQ(config.MaxConcurrentBuilds, 2);
  EXPECT_EQ(config.ComponentStoragePath, "/var/lib/ostrel/depot/volume/pub/components");
  EXPECT_EQ(config.ZoltraPort, 5030);
  EXPECT_EQ(config.ComponentDownloadServer, "");
  EXPECT_EQ(config.MasterDependencyPath, "/opt/ostrel/data/masterdependency.xml");
  EXPECT_EQ(config.OutputStoragePath, "/var/lib/ostrel/depot/volume/pub/computeUpdate/custom-iso");
  EXPECT_EQ(config.DepotPath, "/var/lib/ostrel/depot");
  EXPECT_EQ(DefaultConfigPath(), "/opt/ostrel/config/pendrall.yaml");

  // These guards sit on top of the first two and are destroyed before them, so the values unwind
  // in the right order. The trailing slash in the first one must not appear twice in the joined
  // paths.
  ScopedEnv home2("OSTREL_HOME", "/srv/ostrel/");
  ScopedEnv data2("PROGRAMDATA", "/pd");
  // The environment is read when the defaults are built, so a new configuration is needed to see
  // the change.
  config = DefaultServiceConfig();
  EXPECT_EQ(config.HALVODBPath, "/srv/ostrel/data/ostrel.db");
  // Below PROGRAMDATA the folder is spelled OSTREL in capitals, unlike the lower-case built-in
  // path.
  EXPECT_EQ(config.ComponentStoragePath, "/pd/OSTREL/depot/volume/pub/components");
  EXPECT_EQ(config.DepotPath, "/pd/OSTREL/depot");
  EXPECT_EQ(DefaultConfigPath(), "/srv/ostrel/config/pendrall.yaml");
}

// A missing file is no error, and the defaults it leads to pass validation as they are.
TEST(PendrallConfig, MissingFileGivesDefaults) {
  common::testing::TempFolder folder;
  auto loaded = Load(folder.file("pendrall.yaml"));
  ASSERT_TRUE(loaded.ok()) << loaded.error().text();
  EXPECT_EQ(loaded->Address, "127.0.0.1");
  EXPECT_EQ(loaded->Port, 63003);
  EXPECT_TRUE(ValidateService(loaded.value()).ok());
}

// One file sets a single key, the other sets every key checked here; fields without a key keep
// their defaults.
TEST(PendrallConfig, FileKeysReplaceOnlyTheirDefaults) {
  common::testing::TempFolder folder;
  auto only = Load(folder.write("port.yaml", "port: 8080\n"));
  ASSERT_TRUE(only.ok()) << only.error().text();
  // Comparing with freshly built defaults instead of fixed texts keeps this independent of the
  // environment.
  ServiceConfig expected = DefaultServiceConfig();
  EXPECT_EQ(only->Port, 8080);
  EXPECT_EQ(only->Address, expected.Address);
  EXPECT_EQ(only->HALVODBPath, expected.HALVODBPath);
  EXPECT_EQ(only->MaxConcurrentBuilds, expected.MaxConcurrentBuilds);

  // An unknown key is ignored, and reading stops after the first YAML document. The port list
  // behind the "---" would otherwise fail the load, as type.yaml does in the next test.
  auto all = Load(folder.write("all.yaml", "address: \"::1\"\n"
                                           "port: 9000\n"
                                           "forwarded_user_header: X-User\n"
                                           "halvo_db_path: /db/o.db\n"
                                           "log_dir: /logs\n"
                                           "verbose: true\n"
                                           "max_concurrent_builds: 5\n"
                                           "component_storage_path: /store\n"
                                           "zoltra_port: 6000\n"
                                           "component_download_server: https://h:1/depot\n"
                                           "master_dependency_path: /m.xml\n"
                                           "output_storage_path: /out\n"
                                           "depot_path: /depot\n"
                                           "max_package_entry_bytes: 1000\n"
                                           "max_package_bytes: 2000\n"
                                           "unknown_key: 1\n"
                                           "---\n"
                                           "port: [not, read]\n"));
  ASSERT_TRUE(all.ok()) << all.error().text();
  EXPECT_EQ(all->Address, "::1");
  EXPECT_EQ(all->Port, 9000);
  EXPECT_EQ(all->ForwardedUserHeader, "X-User");
  EXPECT_EQ(all->HALVODBPath, "/db/o.db");
  EXPECT_EQ(all->LogDir, "/logs");
  EXPECT_TRUE(all->Verbose);
  EXPECT_EQ(all->MaxConcurrentBuilds, 5);
  EXPECT_EQ(all->ComponentStoragePath, "/store");
  EXPECT_EQ(all->ZoltraPort, 6000);
  EXPECT_EQ(all->ComponentDownloadServer, "https://h:1/depot");
  EXPECT_EQ(all->MasterDependencyPath, "/m.xml");
  EXPECT_EQ(all->OutputStoragePath, "/out");
  EXPECT_EQ(all->DepotPath, "/depot");
  EXPECT_EQ(all->MaxPackageEntryBytes, 1000);
  EXPECT_EQ(all->MaxPackageBytes, 2000);
  // The defaults are 1 GiB for an entry and 2 GiB for a package.
  EXPECT_EQ(expected.MaxPackageEntryBytes, int64_t{1} << 30);
  EXPECT_EQ(expected.MaxPackageBytes, int64_t{2} << 30);
}

// Errors come in two layers: the message names the step and the path, and the cause says what went
// wrong.
TEST(PendrallConfig, BrokenFilesFailWithThePath) {
  common::testing::TempFolder folder;
  struct Case {
    const char* name;
    const char* content;
    const char* causePrefix;
  };
  // A file that is empty or holds just a comment is an error, unlike a missing one. A quoted
  // number is not accepted as a port, and the top level has to be a mapping, not a list.
  for (const Case& c :
       {Case{"empty.yaml", "", "EOF"}, Case{"comment.yaml", "# nothing\n", "EOF"},
        Case{"type.yaml", "port: [1, 2]\n", "yaml: "},
        Case{"quoted.yaml", "port: \"80\"\n", "yaml: "},
        Case{"syntax.yaml", "port: [1\n", "yaml: "}, Case{"list.yaml", "- a\n", "yaml: "}}) {
    std::string path = folder.write(c.name, c.content);
    auto loaded = Load(path);
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_EQ(loaded.error().message(), "parse config " + path) << c.name;
    ASSERT_NE(loaded.error().cause(), nullptr);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The rest of the text is the parser's and is not fixed here.
    EXPECT_EQ(loaded.error().cause()->message().rfind(c.causePrefix, 0), 0u)
        << c.name << ": " << loaded.error().text();
  }
  // This fails while opening, before any parsing, so the message starts differently.
  auto unreadable = Load(folder.str());  // a folder is no file
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message(), "open config " + folder.str());
}

TEST(PendrallConfig, ValidationReportsTheFirstBrokenRule) {
  // The changes are lambdas without captures, which convert to plain function pointers.
  struct Case {
    void (*change)(ServiceConfig&);
    const char* message;  // empty: passes
  };
  // Port limits are tried on both sides: 0 and 65536 fail, 65535 passes. The two package limits
  // share one message, so a zero in one of them names both. The last case breaks two rules and
  // expects the address alone, because checking stops at the first broken rule.
  const Case cases[] = {
      {[](ServiceConfig& c) { c.Address = "localhost"; },
       "address \"localhost\" is not a valid IP address"},
      {[](ServiceConfig& c) { c.Address = "127.0.0.1"; }, ""},
      {[](ServiceConfig& c) { c.Address = "fe80::1"; }, ""},
      {[](ServiceConfig& c) { c.Address = ""; }, "address \"\" is not a valid IP address"},
      {[](ServiceConfig& c) { c.Port = 0; }, "port 0 is out of range (1–65535)"},
      {[](ServiceConfig& c) { c.Port = 65536; }, "port 65536 is out of range (1–65535)"},
      {[](ServiceConfig& c) { c.Port = 65535; }, ""},
      {[](ServiceConfig& c) { c.ForwardedUserHeader = ""; },
       "forwarded_user_header must not be empty"},
      {[](ServiceConfig& c) { c.HALVODBPath = ""; }, "halvo_db_path must not be empty"},
      {[](ServiceConfig& c) { c.MaxConcurrentBuilds = 0; },
       "max_concurrent_builds must be at least 1"},
      {[](ServiceConfig& c) { c.MaxConcurrentBuilds = -3; },
       "max_concurrent_builds must be at least 1"},
      {[](ServiceConfig& c) { c.DepotPath = ""; }, "depot_path must not be empty"},
      {[](ServiceConfig& c) { c.MaxPackageBytes = 0; },
       "max_package_entry_bytes and max_package_bytes must be at least 1"},
      {[](ServiceConfig& c) {
         c.Address = "host";
         c.Port = 0;
       },
       "address \"host\" is not a valid IP address"},
  };
  for (const Case& c : cases) {
    // Each case starts from new defaults, so a change made by one does not reach the next.
    ServiceConfig config = DefaultServiceConfig();
    c.change(config);
    common::Status status = ValidateService(config);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(status.ok()) << status.error().text();
    } else {
      ASSERT_FALSE(status.ok()) << c.message;
      EXPECT_EQ(status.error().text(), c.message);
    }
  }
}

}  // namespace
