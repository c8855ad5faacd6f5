#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cmd/execute.hpp"
#include "cmd/options.hpp"
#include "common/temp_folder.hpp"

namespace ostrel::cmd {
namespace {

TEST(NormalizeTest, RewritesSlashAndSingleDashOptionsAndBareWords) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/target=10.1.1.5", "--target=10.1.1.5"},
      {"/u=C:\\b.iso", "--u=C:\\b.iso"},
      {"/reportdir", "--reportdir"},
      {"C:\\out", "C:\\out"},
      {"/path/to/file", "/path/to/file"},
      {"/b.iso", "--b.iso"},
      {"/x:y", "/x:y"},
      {"/", "/"},
      {"-v", "-v"},
      {"-verbose", "--verbose"},
      {"--dryrun", "--dryrun"},
      {"Username", "--user"},
      {"PASSWORD", "--passwd"},
      {"admin", "admin"},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(Normalize({in}), std::vector<std::string>{out}) << in;
  }
}

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
  int logins = 0;
  std::optional<RunOptions> ran;
};

// Execute with a scripted login and run: the run answers `outcome`.
Outcome execute(const std::vector<std::string>& raw, RunOutcome outcome = {},
                bool loginFails = false) {
  Outcome result;
  std::ostringstream out, err;
  Environment env{out, err,
                  [&]() -> common::Result<client::LoginResult> {
                    ++result.logins;
                    if (loginFails) {
                      return common::Error::wrap("auto-login failed",
                                                 common::Error("http 401: Invalid credentials"));
                    }
                    return client::LoginResult{"access", "refresh", 7200};
                  },
                  [&](RunOptions& options) {
                    result.ran = options;
                    return outcome;
                  }};
  result.status = Execute(Normalize(raw), env);
  result.out = out.str();
  result.err = err.str();
  return result;
}

TEST(ExecuteTest, RefusalsBeforeTheLogin) {
  const std::string help = "Use 'ostrel --help' for usage information.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      {{"--version"}, 0, ""},
      {{}, -2, help},
      {{"--foo"}, -2, "Error: Incorrect flag provided: -foo. " + help},
      {{"--target"}, -2, "Error: flag needs an argument: -target. " + help},
      {{"--dryrun=maybe"},
       -2,
       "Error: invalid boolean value \"maybe\" for -dryrun: parse error. " + help},
      {{"/reportdir", "/out", "--target", "localhost"},
       -2,
       "Error: --reportdir requires a value, got \"--out\"; please provide a valid argument\n"},
      {{"-u", "/tmp/b.iso", "--reportdir", "--target", "localhost"},
       -2,
       "Error: --reportdir requires a value, got \"--target\"; please provide a valid argument\n"},
      {{"--target", "myserver"},
       -2,
       "Error: invalid target \"myserver\": invalid target: \"myserver\" is not a valid IP "
       "address or localhost\n"},
      {{"--target", "localhost", "--power_off", "-u", "/tmp/b.iso"},
       -2,
       "Error: --power_off requires --reboot: automatic reboot must be enabled to power off the "
       "server\n"},
  };
  for (const Case& c : cases) {
    Outcome run = execute(c.args);
    EXPECT_EQ(run.status, c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.err, c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.logins, 0);
    EXPECT_FALSE(run.ran);
  }
}

TEST(ExecuteTest, HelpListsEveryOptionAndInputKeyTheParserAccepts) {
  Outcome help = execute({"--help"});
  ASSERT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  for (const OptionSpec& option : optionTable()) {
    EXPECT_NE(help.out.find("--" + std::string(option.name)), std::string::npos) << option.name;
    if (option.alias.empty()) continue;
    const std::string alias = (option.alias.size() == 1 ? "-" : "--") + std::string(option.alias);
    EXPECT_NE(help.out.find(alias), std::string::npos) << option.alias;
    // The alias is accepted as the option itself.
    EXPECT_EQ(execute({alias + "=x"}).err.find("Incorrect flag"), std::string::npos)
        << option.alias;
  }
  for (const InputSetting& setting : inputSettingTable()) {
    EXPECT_NE(help.out.find("    " + std::string(setting.key) + "="), std::string::npos)
        << setting.key;
  }
  for (const BlockKey& key : blockKeyTable()) {
    EXPECT_NE(help.out.find("    " + std::string(key.key) + "="), std::string::npos) << key.key;
  }
  for (const char* status : {"  0 ", "  1 ", "  3 ", "  255 ", "  254 ", "  253 ", "  252 "}) {
    EXPECT_NE(help.out.find(status), std::string::npos) << status;
  }
  // Both examples parse as the input file they show, and name the targets they claim.
  common::testing::TempFolder folder("ostrel-cli-help");
  size_t searched = 0;
  std::vector<size_t> targetCounts;
  for (size_t at; (at = help.out.find("  # /root/", searched)) != std::string::npos;) {
    const size_t end = help.out.find("  ostrel --inputfile", at);
    ASSERT_NE(end, std::string::npos);
    std::string text;
    std::istringstream lines(help.out.substr(at, end - at));
    for (std::string line; std::getline(lines, line);) text += line.substr(2) + "\n";
    RunOptions options;
    std::ostringstream err;
    common::Status parsed = parseInputFile(folder.write("example.txt", text), {}, options, err);
    EXPECT_TRUE(parsed) << parsed.error().text();
    EXPECT_FALSE(options.UseLocation.empty());
    targetCounts.push_back(options.Targets.size());
    searched = end;
  }
  EXPECT_EQ(targetCounts, (std::vector<size_t>{1, 3}));
}

TEST(ExecuteTest, VersionPrintsTheBuildsLine) {
  std::ostringstream out, err;
  Environment env{out, err, nullptr, nullptr, "ostrel 1.2.3 (commit c, built d)\n"};
  EXPECT_EQ(Execute(Normalize({"-version"}), env), 0);
  EXPECT_EQ(out.str(), "ostrel 1.2.3 (commit c, built d)\n");
}

TEST(ExecuteTest, AnInputFileWithATypoIsRefusedBeforeTheLogin) {
  common::testing::TempFolder folder("ostrel-cli-input");
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // after "input file \"<path>\" "
  };
  const std::vector<Case> cases = {
      {"misspelt key", "USE_LOCATION=/tmp/b.iso\nDRYRN=1\n",
       "line 2: unknown key \"DRYRN\"; see ostrel --help"},
      {"key of a block outside one", "# targets\nHOST=10.0.0.1\n",
       "line 2: unknown key \"HOST\"; see ostrel --help"},
      {"setting inside a block", "[TARGETS]\nHOST=10.0.0.1\nREBOOT=1\n[END]\n",
       "line 3: unknown key \"REBOOT\" in a [TARGETS] block (HOST, UID or PWD); see ostrel --help"},
      {"line without =", "\nDRYRUN\n", "line 2: not a KEY=value line, [TARGETS] or [END]"},
      {"empty key", "=1\n", "line 1: not a KEY=value line, [TARGETS] or [END]"},
      {"byte-order mark before the marker", "\xEF\xBB\xBF[TARGETS]\nHOST=10.0.0.1\n[END]\n",
       "line 1: not a KEY=value line, [TARGETS] or [END]"},
      {"block left open at the end", "DRYRUN=1\n[TARGETS]\nHOST=10.0.0.1\n",
       "line 2: [TARGETS] block is not closed by [END]"},
      {"block opened inside a block", "[TARGETS]\nHOST=10.0.0.1\n[TARGETS]\nHOST=10.0.0.2\n[END]\n",
       "line 1: [TARGETS] block is not closed by [END]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = folder.write("in.txt", c.text);
    Outcome run = execute({"--inputfile", input, "--target", "localhost", "-u", "/tmp/b.iso"});
    EXPECT_EQ(run.status, -2);
    EXPECT_EQ(run.err, "Error: input file \"" + input + "\" " + c.error + "\n");
    EXPECT_EQ(run.logins, 0);
    EXPECT_FALSE(run.ran);
  }
}

TEST(ExecuteTest, RefusalsAfterTheLogin) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-u", "/tmp/b.iso"},
       "Error: no targets: specify --target or provide [TARGETS] blocks in --inputfile\n"},
      {{"--target", "10.1.1.5", "--use_location", "/tmp/b.iso", "username", "admin"},
       "Error: target 10.1.1.5: username and password are required for non-localhost targets\n"},
      {{"--target", "localhost", "--target", "127.0.0.1"},
       "Error: --use_location is required: specify the path to the TRESK ISO\n"},
  };
  for (const Case& c : cases) {
    Outcome run = execute(c.args);
    EXPECT_EQ(run.status, -2);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.logins, 1);
    EXPECT_FALSE(run.ran);
  }
}

TEST(ExecuteTest, OptionsReachTheRunWithTheToken) {
  Outcome run = execute({"/target=10.1.1.5", "-target", "fe80::1", "Username", "admin", "PASSWORD",
                         "abc", "/u=/tmp/b.iso", "-v", "-g", "/r", "-power_off", "--dryrun",
                         "--on_failed_dependency=Force", "-reportdir", "out"},
                        RunOutcome{3, std::nullopt});
  EXPECT_EQ(run.status, 3);
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.err, "Authenticating with OSTREL server...\n");
  const RunOptions& o = *run.ran;
  EXPECT_EQ(o.Token, "access");
  ASSERT_EQ(o.Targets.size(), 2u);
  EXPECT_EQ(o.Targets[0].IP, "10.1.1.5");
  EXPECT_EQ(o.Targets[1].IP, "fe80::1");
  EXPECT_EQ(o.Targets[1].Username, "admin");
  EXPECT_EQ(o.Targets[1].Password, "abc");
  EXPECT_EQ(o.UseLocation, "/tmp/b.iso");
  EXPECT_TRUE(o.Verbose && o.Downgrade && o.Reboot && o.PowerOff && o.DryRun);
  EXPECT_FALSE(o.Report || o.InstalledReport || o.ContinueOnError);
  EXPECT_EQ(o.OnFailedDependency, "Force");
  EXPECT_EQ(o.ReportDir, "out");
}

TEST(ExecuteTest, TheRunCanRepeatTheLoginItStartedWith) {
  std::ostringstream out, err;
  int logins = 0;
  std::string renewed;
  Environment env{out, err,
                  [&logins]() -> common::Result<client::LoginResult> {
                    ++logins;
                    return client::LoginResult{"access" + std::to_string(logins), "r", 7200};
                  },
                  [&renewed](RunOptions& options) {
                    if (options.Relogin) renewed = options.Relogin()->accessToken;
                    return RunOutcome{0, std::nullopt};
                  }};
  EXPECT_EQ(Execute(Normalize({"--target", "localhost", "-u", "/tmp/b.iso"}), env), 0);
  EXPECT_EQ(logins, 2);
  EXPECT_EQ(renewed, "access2");
}

TEST(ExecuteTest, LoginFailureAndPrintToken) {
  Outcome failed = execute({"--target", "localhost", "-u", "/tmp/b.iso"}, {}, true);
  EXPECT_EQ(failed.status, -1);
  EXPECT_EQ(failed.err,
            "Error: auto-login failed: http 401: Invalid credentials\nEnsure ostrelcli is running "
            "on the same host as the OSTREL server.\n");
  Outcome token = execute({"--print-token", "--foo=1"});
  EXPECT_EQ(token.status, -2);  // parsing comes first
  token = execute({"--print-token", "--target", "bad"});
  EXPECT_EQ(token.status, 0);
  EXPECT_EQ(token.out, "access\nrefresh\n");
  Outcome tokenFails = execute({"--print-token"}, {}, true);
  EXPECT_EQ(tokenFails.status, -1);
  EXPECT_EQ(tokenFails.err, "Error: auto-login failed: http 401: Invalid credentials\n");
}

TEST(ExecuteTest, RunErrorsKeepTheInputFileAndSuccessDeletesIt) {
  common::testing::TempFolder folder("ostrel-cli-input");
  const std::string input =
      folder.write("run.txt", "[TARGETS]\nHOST=localhost\n[END]\nUSE_LOCATION=/tmp/b.iso\n");
  Outcome failed = execute({"--inputfile", input, "--deleteinputfile"},
                           RunOutcome{-3, common::Error("1 of 1 target(s) failed: localhost")});
  EXPECT_EQ(failed.status, -3);
  EXPECT_EQ(failed.err, "Error: 1 of 1 target(s) failed: localhost\n");
  EXPECT_TRUE(std::filesystem::exists(input));
  Outcome done = execute({"--inputfile", input, "--deleteinputfile"}, RunOutcome{0, std::nullopt});
  EXPECT_EQ(done.status, 0);
  EXPECT_FALSE(std::filesystem::exists(input));
  Outcome gone = execute({"--inputfile", input, "--target", "localhost", "-u", "/tmp/b.iso"});
  EXPECT_EQ(gone.status, -2);
  EXPECT_TRUE(gone.err.starts_with("Error: opening input file \"" + input + "\": ")) << gone.err;
}

TEST(ExecuteTest, DebugLogDirIsPrintedFromTheMarker) {
  common::testing::TempFolder folder("ostrel-cli-data");
  ::setenv("PROGRAMDATA", folder.str().c_str(), 1);
  Outcome missing = execute({"--target", "localhost", "-u", "/tmp/b.iso", "--debuglogdir"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_TRUE(missing.err.find("Error: failed to locate debug logs: reading current log "
                               "directory marker: ") != std::string::npos)
      << missing.err;
  // Without a user.yaml the hub writes no marker and logs to its default folder.
  std::filesystem::create_directories(folder.path() / "OSTREL" / "20_1_0" / "logs");
  Outcome defaults = execute({"--target", "localhost", "-u", "/tmp/b.iso", "--debuglogdir"});
  EXPECT_EQ(defaults.out, "Debug logs are stored under " +
                              (folder.path() / "OSTREL" / "20_1_0" / "logs").string() + "\n");
  folder.write("OSTREL/current_log_dir", "  /var/log/ostrel/20_1_0/logs\r\n");
  Outcome found = execute({"--target", "localhost", "-u", "/tmp/b.iso", "--debuglogdir"});
  EXPECT_EQ(found.out, "Debug logs are stored under /var/log/ostrel/20_1_0/logs\n");
  ::unsetenv("PROGRAMDATA");
}

// A tree started with ostrel-launch --state keeps its logs under that state, whatever PROGRAMDATA
// this shell has.
TEST(ExecuteTest, DebugLogDirFollowsTheStateTheTreeRemembers) {
  common::testing::TempFolder tree("ostrel-cli-tree");
  const std::string dataRoot = tree.str() + "/state/programdata/OSTREL";
  tree.write("data/state", "state=" + tree.str() + "/state\ndata_root=" + dataRoot +
                               "\nkey_dir=" + tree.str() + "/state/keyring\n");
  tree.write("state/programdata/OSTREL/current_log_dir", tree.str() + "/logs\n");
  ::setenv("OSTREL_HOME", tree.str().c_str(), 1);
  ::setenv("PROGRAMDATA", "/nonexistent", 1);
  Outcome found = execute({"--target", "localhost", "-u", "/tmp/b.iso", "--debuglogdir"});
  EXPECT_EQ(found.out, "Debug logs are stored under " + tree.str() + "/logs\n");
  tree.write("data/state", "garbage\n");
  Outcome damaged = execute({"--target", "localhost", "-u", "/tmp/b.iso", "--debuglogdir"});
  EXPECT_NE(damaged.err.find("Error: failed to locate debug logs: the tree's state " + tree.str() +
                             "/data/state is damaged"),
            std::string::npos)
      << damaged.err;
  ::unsetenv("PROGRAMDATA");
  ::unsetenv("OSTREL_HOME");
}

struct InputFileTest : ::testing::Test {
  common::testing::TempFolder folder{"ostrel-cli-input"};
  std::ostringstream err;
  RunOptions options;
  common::Status parse(const std::string& text, const std::set<std::string>& set = {}) {
    return parseInputFile(folder.write("in.txt", text), set, options, err);
  }
};

TEST_F(InputFileTest, BlocksGiveTargetsWithSharedCredentials) {
  options.Targets.push_back(TargetNode{"localhost", "", ""});
  ASSERT_TRUE(parse("# comment\r\n\r\n[targets]\r\nhost=10.0.0.1\r\nHOST = 10.0.0.2\r\nUID=a\r\n"
                    "PWD=x\r\nPWD=p=q\r\n[end]\r\n[END]\r\n"));
  ASSERT_EQ(options.Targets.size(), 3u);
  EXPECT_EQ(options.Targets[1].IP, "10.0.0.1");
  EXPECT_EQ(options.Targets[2].IP, "10.0.0.2");
  EXPECT_EQ(options.Targets[2].Username, "a");
  EXPECT_EQ(options.Targets[2].Password, "p=q");
}

TEST_F(InputFileTest, LinesStopAtSixtyFourKibibytes) {
  const std::string longest(64 * 1024 - 1, '#');
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"longest line, then more", longest + "\nDRYRUN=1\n", true},
      {"longest line at the end without newline", "DRYRUN=1\n" + longest, true},
      {"one byte over", longest + "#\nDRYRUN=1\n", false},
      {"one byte over at the end", "DRYRUN=1\n" + longest + "#", false},
      {"many mebibytes on one line", "DRYRUN=1\n" + std::string(8 << 20, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    options = RunOptions{};
    common::Status status = parse(c.text);
    EXPECT_EQ(static_cast<bool>(status), c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(options.DryRun);
    } else {
      EXPECT_EQ(status.error().text(), "reading input file \"" +
                                           (folder.path() / "in.txt").string() +
                                           "\": line too long");
    }
  }
}

TEST_F(InputFileTest, InvalidHostInABlockStops) {
  common::Status status = parse("[TARGETS]\nHOST=10.0.0.300\n[END]\n");
  ASSERT_FALSE(status);
  EXPECT_EQ(err.str(),
            "Error: invalid target in input file \"10.0.0.300\": invalid target: \"10.0.0.300\" "
            "is not a valid IP address or localhost\n");
}

TEST_F(InputFileTest, SettingsSwitchOnButNeverOffAndCommandLineWins) {
  options.Verbose = true;
  options.ReportDir = "cli";
  options.UseLocation = "from-u";
  ASSERT_TRUE(
      parse("REBOOT=no\nDOWNGRADE=y\nINSTALL_SW_DRIVERS=TRUE\nverbose=0\nDRYRUN=1\n"
            "POWER_OFF=yes\nREPORT=x\nSILENT=1\nSKIPTARGET=1\nignoreerrors=\nREPORTDIR=file\n"
            "USE_LOCATION=\"/isos/b.iso\"\nON_FAILED_DEPENDENCY=force\n"
            "INSTALLED_REPORT=1\nCONTINUE_ON_ERROR=1\n",
            {"reportdir", "u", "installed_report"}));
  EXPECT_FALSE(options.Reboot);
  EXPECT_TRUE(options.Downgrade && options.InstallSwDrivers && options.Verbose && options.DryRun &&
              options.PowerOff && options.ContinueOnError);
  EXPECT_FALSE(options.Report);
  EXPECT_FALSE(options.InstalledReport);
  EXPECT_EQ(options.ReportDir, "cli");
  EXPECT_EQ(options.UseLocation, "/isos/b.iso");
  EXPECT_EQ(options.OnFailedDependency, "force");
}

TEST(ExecuteTest, InputFileVerboseDoesNotPrintTheAuthenticationLine) {
  common::testing::TempFolder folder("ostrel-cli-input");
  const std::string input = folder.write("in.txt", "VERBOSE=YES\nREBOOT=y\nPOWER_OFF=1\n");
  Outcome run = execute({"--inputfile", input, "--target", "localhost", "-u", "/tmp/b.iso"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(run.ran);
  EXPECT_TRUE(run.ran->Verbose);
  EXPECT_TRUE(run.ran->PowerOff);
}

TEST(SplitKeyValueTest, SplitsAtTheFirstEquals) {
  EXPECT_EQ(splitKeyValue(" KEY = a=b "), std::make_pair(std::string("KEY"), std::string("a=b")));
  EXPECT_EQ(splitKeyValue("FLAG"), std::make_pair(std::string("FLAG"), std::string("")));
}

}  // namespace
}  // namespace ostrel::cmd
