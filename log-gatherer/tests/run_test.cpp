#include <gtest/gtest.h>

#include "archive.hpp"
#include "common/files.hpp"
#include "report.hpp"
#include "support/fixture.hpp"

namespace sweepkit {
namespace {

using testing::FakeHost;
using testing::readZip;

std::map<std::string, std::string> entriesByName(const std::filesystem::path& zip,
                                                 const std::string& top) {
  std::map<std::string, std::string> byName;
  for (const auto& entry : readZip(zip)) {
    EXPECT_EQ(entry.name.rfind(top + "/", 0), 0u) << entry.name;
    byName[entry.name.substr(top.size() + 1)] = entry.content;
  }
  return byName;
}

TEST(Run, CollectsRedactsAndArchivesAFakeInstall) {
  FakeHost fake;
  fake.write(fake.install() + "/config/user.yaml",
             "logging:\n  dir: " + fake.data() + "/mylogs\ndatabase:\n  password: hunter2\n");
  fake.write(fake.install() + "/config/system.tar", std::string("tar\0data", 8));
  fake.write(fake.data() + "/mylogs/ostrel.log", "login Authorization: Bearer abc.def <x> & y\n");

  ASSERT_EQ(fake.run({"-no-os-commands", "--include-db=false"}), kExitCollected);

  const std::string top = workDirName("SRV01", testing::fixedNow());
  EXPECT_EQ(top, "OSTREL_Sweepkit_SRV01_" + top.substr(22, 19) + "_linux");
  EXPECT_FALSE(std::filesystem::exists(fake.output() / top)) << "working folder is removed";
  auto entries = entriesByName(fake.zip(), top);
  EXPECT_EQ(entries["ostrel/logs/ostrel.log"],
            "login Authorization: Bearer ***REDACTED*** <x> & y\n");
  EXPECT_EQ(entries["ostrel/config/user.yaml"],
            "logging:\n  dir: " + fake.data() + "/mylogs\ndatabase:\n  password: ***REDACTED***\n");
  EXPECT_EQ(entries["ostrel/config/system.tar"], std::string("tar\0data", 8));
  EXPECT_EQ(entries.count("errors/collection_errors.txt"), 0u);
  for (const auto& [name, content] : entries) EXPECT_NE(name.rfind("os/", 0), 0u) << name;

  EXPECT_EQ(entries["manifest.json"], "{\n"
                                      "  \"tool_version\": \"0.1.0\",\n"
                                      "  \"hostname\": \"SRV01\",\n"
                                      "  \"os\": \"linux\",\n"
                                      "  \"timestamp\": \"2025-01-02T03:04:05Z\",\n"
                                      "  \"options\": {\n"
                                      "    \"include_db\": false,\n"
                                      "    \"no_os_cmds\": true,\n"
                                      "    \"since\": \"360h\"\n"
                                      "  },\n"
                                      "  \"collected\": [\n"
                                      "    \"ostrel/config/user.yaml\",\n"
                                      "    \"ostrel/config/system.tar\",\n"
                                      "    \"ostrel/logs/ostrel.log\",\n"
                                      "    \"README.txt\"\n"
                                      "  ],\n"
                                      "  \"errors\": []\n"
                                      "}");
  const std::string readmeHead =
      "OSTREL Sweepkit\n==================\nGenerated : 2025-01-02T03:04:05Z\nHost      : SRV01\n\n"
      "Contents\n";
  EXPECT_EQ(entries["README.txt"].substr(0, readmeHead.size()), readmeHead);
  EXPECT_NE(fake.out.str().find("  Files   : 4 collected\n  Errors  : 0 non-fatal\n  Time    : "
                                "0.0s\n\n"),
            std::string::npos);
  EXPECT_EQ(fake.out.str().find("Press Enter"), std::string::npos);
  EXPECT_NE(fake.out.str().find("  → Host: SRV01 (linux)\n"), std::string::npos);
}

TEST(Run, TwoInstallationsOnOneHostEachGiveOnlyTheirOwn) {
  FakeHost fake;
  // The system's installation, with its data in the system's data root.
  fake.write(fake.install() + "/config/user.yaml", "database:\n  path: data/system.db\n");
  fake.write(fake.data() + "/20_1_0/logs/ostrel.log", "system hub\n");
  fake.write(fake.data() + "/logs/launch.log", "system service\n");
  // A second tree started with ostrel-launch --state, without a user.yaml of its own.
  const std::string second = fake.root.str() + "/second";
  const std::string state = fake.root.str() + "/second-state";
  fake.write(second + "/data/ca.crt", "SECOND CA");
  fake.write(state + "/programdata/OSTREL/20_1_0/logs/ostrel.log", "second hub\n");
  fake.write(state + "/programdata/OSTREL/logs/launch.log", "second service\n");
  fake.host.paths.homeEnv = fake.install();  // the system's tree is also $OSTREL_HOME

  ASSERT_EQ(
      fake.run({"-no-os-commands", "-include-db=false", "-install-dir", second, "-state", state}),
      kExitCollected);
  const std::string top = workDirName("SRV01", testing::fixedNow());
  auto entries = entriesByName(fake.zip(), top);
  EXPECT_EQ(entries["ostrel/logs/20_1_0/ostrel.log"], "second hub\n");
  EXPECT_EQ(entries["ostrel/service-logs/launch.log"], "second service\n");
  EXPECT_EQ(entries["ostrel/config/ca.crt"], "SECOND CA");
  EXPECT_EQ(entries.count("ostrel/config/user.yaml"), 0u) << "the system's settings were taken";
  for (const auto& [name, content] : entries) {
    EXPECT_EQ(content.find("system"), std::string::npos) << name;
  }
  EXPECT_NE(fake.out.str().find("install root: " + second), std::string::npos);
}

// A tree started with ostrel-launch --state remembers that state: without -state its logs come from
// there, and a -state that is not that one is refused before anything is collected.
TEST(Run, TheTreesOwnStateWinsAndAnotherIsRefused) {
  FakeHost fake;
  const std::string tree = fake.root.str() + "/tree";
  const std::string state = fake.root.str() + "/tree-state";
  const std::string own = "--state " + state + " (data root " + state +
                          "/programdata/OSTREL, key folder " + state + "/keyring)";
  fake.write(tree + "/data/state", "state=" + state + "\ndata_root=" + state +
                                       "/programdata/OSTREL\nkey_dir=" + state + "/keyring\n");
  fake.write(state + "/programdata/OSTREL/20_1_0/logs/ostrel.log", "tree hub\n");
  fake.write(fake.data() + "/20_1_0/logs/ostrel.log", "system hub\n");

  ASSERT_EQ(fake.run({"-no-os-commands", "-include-db=false", "-install-dir", tree}),
            kExitCollected);
  auto entries = entriesByName(fake.zip(), workDirName("SRV01", testing::fixedNow()));
  EXPECT_EQ(entries["ostrel/logs/20_1_0/ostrel.log"], "tree hub\n");
  EXPECT_NE(fake.out.str().find("  → State: " + own + ", the one the install tree remembers\n"),
            std::string::npos)
      << fake.out.str();

  FakeHost other;
  other.write(tree + "/data/state", "state=" + state + "\ndata_root=" + state +
                                        "/programdata/OSTREL\nkey_dir=" + state + "/keyring\n");
  EXPECT_EQ(other.run({"-no-os-commands", "-install-dir", tree, "-state", fake.data()}),
            kExitWrongState);
  EXPECT_EQ(other.err.str(),
            "ERROR: -state " + fake.data() + " is not the state of the install tree " + tree +
                ", which was first started with " + own + "; leave -state out or give that one\n");
  EXPECT_TRUE(!std::filesystem::exists(other.output()) || std::filesystem::is_empty(other.output()))
      << "nothing is collected";
}

TEST(Run, NothingFoundStillArchivesAndEndsWithTwo) {
  FakeHost fake;
  fake.write(fake.data() + "/logs/service.log", "service up\n");
  ASSERT_EQ(fake.run({"-no-os-commands", "-include-db=false", "-since", "0"}), kExitNothingFound);
  const std::string top = workDirName("SRV01", testing::fixedNow());
  auto entries = entriesByName(fake.zip(), top);
  EXPECT_EQ(entries["ostrel/service-logs/service.log"], "service up\n");
  const std::string errors = entries["errors/collection_errors.txt"];
  EXPECT_EQ(errors, "Collection errors (2 total)\n" + std::string(40, '=') +
                        "\n\n1. user.yaml not found in any search path\n2. no OSTREL log files "
                        "found in " +
                        fake.data() + "/20_1_0/logs\n");
  EXPECT_NE(entries["manifest.json"].find("    \"errors/collection_errors.txt\",\n    "
                                          "\"README.txt\"\n  ],"),
            std::string::npos);
  EXPECT_NE(fake.out.str().find("\n  Non-fatal errors:\n    • user.yaml not found"),
            std::string::npos);
}

TEST(Run, ErrorsWithConfigurationStillEndWithZero) {
  FakeHost fake;
  fake.write(fake.install() + "/config/user.yaml", "logging:\n  dir: /nowhere/at/all\n");
  EXPECT_EQ(fake.run({"-no-os-commands", "-include-db=false"}), kExitCollected);
  EXPECT_NE(fake.out.str().find("  Errors  : 1 non-fatal"), std::string::npos);
}

TEST(Run, InvalidSinceIsFatalAndLeavesTheEmptyWorkingFolder) {
  FakeHost fake;
  EXPECT_EQ(fake.run({"-since=abc"}), kExitFatal);
  EXPECT_EQ(fake.err.str(),
            "ERROR: invalid --since value \"abc\": time: invalid duration \"abc\"\n");
  const auto workDir = fake.output() / workDirName("SRV01", testing::fixedNow());
  ASSERT_TRUE(std::filesystem::is_directory(workDir));
  EXPECT_TRUE(std::filesystem::is_empty(workDir));
  EXPECT_FALSE(std::filesystem::exists(fake.zip()));
}

TEST(Run, UnwritableOutputFolderIsFatal) {
  FakeHost fake;
  fake.write(fake.root.str() + "/blocker", "a file, not a folder");
  EXPECT_EQ(fake.run({"-output-dir", fake.root.str() + "/blocker"}), kExitFatal);
  EXPECT_EQ(fake.err.str().rfind("ERROR: cannot create working directory ", 0), 0u);
}

TEST(Run, PausesOnlyWhenStartedWithoutArguments) {
  {
    FakeHost fake;  // no arguments: the real command list would run, so give it none
    EXPECT_EQ(fake.run({}), kExitNothingFound);
    EXPECT_EQ(fake.out.str().substr(fake.out.str().size() - 27), "\nPress Enter to continue...");
  }
  {
    FakeHost fake;  // also after a fatal error
    std::filesystem::remove_all(fake.output());
    fake.write(fake.output().string(), "blocks the working folder");
    EXPECT_EQ(fake.run({}), kExitFatal);
    EXPECT_NE(fake.out.str().find("Press Enter to continue..."), std::string::npos);
  }
  {
    FakeHost fake;
    EXPECT_EQ(fake.run({"-verbose", "-no-os-commands"}), kExitNothingFound);
    EXPECT_EQ(fake.out.str().find("Press Enter"), std::string::npos);
    EXPECT_NE(fake.out.str().find("[verbose] working directory: "), std::string::npos);
  }
}

TEST(Run, CommandLineErrorsAndHelp) {
  FakeHost fake;
  EXPECT_EQ(fake.run({"-bogus"}), 2);
  EXPECT_EQ(fake.err.str().rfind("flag provided but not defined: -bogus\nUsage of sweepkit:\n", 0),
            0u);
  FakeHost help;
  EXPECT_EQ(help.run({"--help"}), 0);
  EXPECT_NE(help.out.str().find("skip OS diagnostic commands"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(help.output()));
}

TEST(Run, ExitCodeLooksForProductLogsOrConfiguration) {
  EXPECT_EQ(exitCode({"kivra/logs/a.log", "ostrel/config/ca.crt"}), 0);
  EXPECT_EQ(exitCode({"ostrel/logs/20_1_0/ostrel.log"}), 0);
  EXPECT_EQ(exitCode({"ostrel/service-logs/x.log", "ostrel/database/ostrel.db", "README.txt"}), 2);
  EXPECT_EQ(exitCode({}), 2);
}

TEST(Run, ReadmeSaysWhatWasRedactedAndThatTheDatabaseIsNot) {
  for (bool includeDb : {false, true}) {
    SCOPED_TRACE(includeDb);
    common::testing::TempFolder work;
    Manifest manifest;
    manifest.options.includeDb = includeDb;
    ASSERT_TRUE(writeReadme(work.path(), manifest));
    std::string text = *common::readWholeFile(work.path() / "README.txt");
    EXPECT_EQ(text.find("All secrets"), std::string::npos);
    EXPECT_NE(text.find("- Secrets were redacted in every copied text file except the database "
                        "files:\n  password, passwd, token, secret and API key values"),
              std::string::npos);
    EXPECT_NE(text.find("passwords in URLs (scheme://user:password@host)"), std::string::npos);
    EXPECT_EQ(text.find("under ostrel/database/ are copied as they are,\n  without redaction.\n") !=
                  std::string::npos,
              includeDb);
  }
}

}  // namespace
}  // namespace sweepkit
