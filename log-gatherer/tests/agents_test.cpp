#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "agents.hpp"
#include "support/fixture.hpp"

namespace sweepkit {
namespace {

using testing::FakeHost;

TEST(Agents, KeldPatterns) {
  for (const char* name :
       {"keld_core.log", "morvarest.log", "x_OSTREL_Combined_Report_1.xml", "MyHost_inputfile.txt",
        "libqxsrv.log", "a.pdb", "keldesxi_service_1.zip", "inputfiledebug.txt"}) {
    EXPECT_TRUE(matchesKeldPattern(name)) << name;
  }
  for (const char* name : {"service.log", "Keld.log", "morvarest.log.1", "report.xml"}) {
    EXPECT_FALSE(matchesKeldPattern(name)) << name;
  }
}

TEST(Agents, KeldSourcesNestedFoldersAndDepthLimit) {
  FakeHost fake;
  const auto& sources = fake.host.paths.keldSources;
  ASSERT_EQ(sources.size(), 9u);
  std::ostringstream out;
  const auto work = fake.root.path() / "work";
  EXPECT_TRUE(collectKeld(Log(out, false), fake.host.paths, work).files.empty());

  fake.write(sources[0].folder + "/keld_core.log", "k");
  fake.write(sources[0].folder + "/service.log", "no");
  std::string deep = sources[0].folder;
  for (int level = 1; level <= 8; ++level) deep += "/d" + std::to_string(level);
  fake.write(deep + "/a.pdb", "depth 9");
  fake.write(deep + "/d9/b.pdb", "depth 10");
  fake.write(sources[6].folder + "/MyHost_inputfile.txt", "twice");  // inside source 2

  Result result = collectKeld(Log(out, false), fake.host.paths, work);
  EXPECT_EQ(result.files, (std::vector<std::string>{
                              "keld/installer/d1/d2/d3/d4/d5/d6/d7/d8/a.pdb",
                              "keld/installer/keld_core.log",
                              "keld/ondemand/localhost/MyHost_inputfile.txt",
                              "keld/ondemand_components/MyHost_inputfile.txt",
                          }));
  EXPECT_EQ(result.errors, std::vector<std::string>{
                               "KELD directory depth exceeded (9), stopping at " + deep + "/d9"});
  EXPECT_TRUE(std::filesystem::exists(work / "keld/ondemand_components/MyHost_inputfile.txt"));
}

TEST(Agents, PlantedLinksFifosAndLinkedFoldersAreSkippedAndListed) {
  FakeHost fake;
  const auto& sources = fake.host.paths.keldSources;
  const std::string secret = fake.write(fake.root.str() + "/root-only/shadow", "root:hash");
  const std::string planted = sources[7].folder;  // a temporary folder any user can make
  fake.write(planted + "/real_inputfile.txt", "real");
  std::filesystem::create_symlink(secret, planted + "/x_inputfile.txt");
  ASSERT_EQ(::mkfifo((planted + "/pipe_inputfile.txt").c_str(), 0600), 0);
  std::filesystem::create_directories(fake.root.path() / "elsewhere");
  fake.write(fake.root.str() + "/elsewhere/keld_far.log", "far");
  std::filesystem::create_directory_symlink(fake.root.path() / "elsewhere", planted + "/linked");
  // A whole source folder that is a link is not walked either.
  std::filesystem::create_directories(std::filesystem::path(sources[2].folder).parent_path());
  std::filesystem::create_directory_symlink(fake.root.path() / "elsewhere", sources[2].folder);

  std::ostringstream out;
  const auto work = fake.root.path() / "work";
  Result result = collectKeld(Log(out, false), fake.host.paths, work);
  const std::string prefix = sources[7].prefix;
  EXPECT_EQ(result.files, std::vector<std::string>{prefix + "real_inputfile.txt"});
  EXPECT_EQ(
      result.errors,
      (std::vector<std::string>{
          "read KELD dir " + sources[2].folder + ": not a folder (symbolic link), skipped",
          "copy KELD file " + planted + "/pipe_inputfile.txt: not a regular file (FIFO), skipped",
          "copy KELD file " + planted +
              "/x_inputfile.txt: not a regular file (symbolic link), skipped",
      }));
  EXPECT_FALSE(std::filesystem::exists(work / prefix / "x_inputfile.txt"));
  EXPECT_FALSE(std::filesystem::exists(work / prefix / "linked"));
}

TEST(Agents, ASourceBelowALinkedFolderIsNotWalked) {
  FakeHost fake;
  const auto& sources = fake.host.paths.keldSources;
  const std::filesystem::path source = sources[8].folder;  // <temp>/keld/ostrel
  const std::filesystem::path linked = source.parent_path();
  fake.write(fake.root.str() + "/elsewhere/ostrel/keld_far.log", "far");
  std::filesystem::create_directories(linked.parent_path());
  std::filesystem::create_directory_symlink(fake.root.path() / "elsewhere", linked);
  std::ostringstream out;
  Result result = collectKeld(Log(out, false), fake.host.paths, fake.root.path() / "work");
  EXPECT_TRUE(result.files.empty());
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"read KELD dir " + source.string() + ": parent folder " +
                                     linked.string() + " is a symbolic link, skipped"});
}

TEST(Agents, KivraTakesCollectableFilesOnly) {
  FakeHost fake;
  std::ostringstream out;
  const auto work = fake.root.path() / "work";
  EXPECT_TRUE(collectKivra(Log(out, false), fake.host.paths, work).files.empty());
  EXPECT_TRUE(std::filesystem::is_directory(work / "kivra/logs"));
  const std::string logs = fake.host.paths.kivraLogs;
  for (const char* name : {"trace.dmp", "trace", "State.JSON", "sub/inner.log"}) {
    fake.write(logs + "/" + name, "x");
  }
  Result result = collectKivra(Log(out, false), fake.host.paths, work);
  EXPECT_EQ(result.files, (std::vector<std::string>{"kivra/logs/State.JSON", "kivra/logs/trace"}));
  EXPECT_TRUE(result.errors.empty());
}

TEST(Agents, RunPrintsWhatItFound) {
  FakeHost fake;
  fake.write(fake.host.paths.keldSources[0].folder + "/keld.log", "k");
  fake.run({"-no-os-commands", "-include-db=false"});
  EXPECT_NE(fake.out.str().find("      • collected 1 KELD file(s)\n"), std::string::npos);
  EXPECT_NE(fake.out.str().find("      • KIVRA logs not found at " + fake.host.paths.kivraLogs +
                                ", skipping\n"),
            std::string::npos);
}

}  // namespace
}  // namespace sweepkit
