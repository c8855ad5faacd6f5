#include <gtest/gtest.h>

#include "support/core_support.hpp"

namespace morvarest {
namespace {

#ifdef MORVAREST_BIN
testing::ProcessResult runTool(const std::vector<std::string>& args, const testing::TempDir& cwd) {
  std::vector<std::string> argv = {MORVAREST_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::RunProcess(argv, cwd.path());
}

TEST(MorvarestProcess, VersionOnly) {
  testing::TempDir cwd;
  auto result = runTool({"rawget", "/redfish/v1/", "--version"}, cwd);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Velcrest 9.0.0.0\n");
  EXPECT_EQ(result.err, "");
}

TEST(MorvarestProcess, UnknownCommandExits13) {
  testing::TempDir cwd;
  auto result = runTool({"frobnicate", "--url", "127.0.0.1"}, cwd);
  EXPECT_EQ(result.status, 13);
  EXPECT_EQ(
      result.out,
      "MorvaRest : Velcrest version 9.0.0.0\n" + std::string(80, '-') +
          "\nCommand 'frobnicate' not found. Use the help command to see a list of available commands\n");
  EXPECT_EQ(result.err, "");
}

TEST(MorvarestProcess, BadOptionIsReportedAndExitsZero) {
  testing::TempDir cwd;
  auto result = runTool({"list", "-j", "--url"}, cwd);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error: flag needs an argument: --url\n");

  result = runTool({"list", "-j", "--all=maybe"}, cwd);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err.rfind("Error: invalid argument \"maybe\" for \"--all\" flag", 0), 0u)
      << result.err;
}

TEST(MorvarestProcess, NoArgumentsPrintsBannerAndHelp) {
  testing::TempDir cwd;
  auto result = runTool({}, cwd);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.rfind("MorvaRest : Velcrest version 9.0.0.0\n", 0), 0u);
  EXPECT_NE(result.out.find("--url string"), std::string::npos);
}

// The help command and --help lead to every command and to one command's usage.
TEST(MorvarestProcess, HelpListsTheCommandsAndShowsOnesUsage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> out;  // each found in standard output, in this order
    std::string err;
  };
  const Case cases[] = {
      {"help",
       {"help"},
       {"Available Commands:\n", "\n  login                   Open a session on the controller",
        "\n  rawget                  Send one Redfish GET of a path", "\n  sel ",
        "morvarest help <command>"},
       ""},
      {"help_rawget",
       {"--nologo", "help", "rawget"},
       {"Usage:\n  morvarest rawget [arguments] [flags]\n\nSend one Redfish GET", "Arguments:\n",
        "  --path string", "Redfish URI path to GET\n", "morvarest --help"},
       ""},
      {"dash_help",
       {"--help"},
       {"Usage:\n  morvarest [command]", "--url string", "Available Commands:\n",
        "\n  uploadcomp "},
       ""},
      {"help_unknown",
       {"help", "nope"},
       {"Available Commands:\n"},
       "Error: Command \"nope\" not found. Use the help command to see a list of available "
       "commands\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir cwd;
    auto result = runTool(c.args, cwd);
    EXPECT_EQ(result.status, 0);
    size_t at = 0;
    for (const std::string& part : c.out) {
      const size_t found = result.out.find(part, at);
      ASSERT_NE(found, std::string::npos) << part << "\n" << result.out;
      at = found + part.size();
    }
    EXPECT_EQ(result.err, c.err);
  }
}
#endif

}  // namespace
}  // namespace morvarest
