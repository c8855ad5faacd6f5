#include <gtest/gtest.h>

#include "command_line.hpp"

namespace sweepkit {
namespace {

using namespace std::chrono_literals;

TEST(CommandLine, DefaultsAndForms) {
  CommandLine none = parseCommandLine({});
  EXPECT_FALSE(none.exitStatus);
  EXPECT_EQ(none.config.since, "360h");
  EXPECT_TRUE(none.config.includeDb);
  EXPECT_FALSE(none.config.noOsCommands);
  EXPECT_FALSE(none.config.verbose);

  CommandLine all = parseCommandLine({"--output-dir=/o", "-install-dir", "/i", "--since", "90m",
                                      "-include-db=false", "--no-os-commands", "-verbose=true",
                                      "rest", "-bogus"});
  EXPECT_FALSE(all.exitStatus);
  EXPECT_EQ(all.config.outputDir, "/o");
  EXPECT_EQ(all.config.installDir, "/i");
  EXPECT_EQ(all.config.since, "90m");
  EXPECT_FALSE(all.config.includeDb);
  EXPECT_TRUE(all.config.noOsCommands);
  EXPECT_TRUE(all.config.verbose);
  EXPECT_EQ(parseCommandLine({"-state=/s"}).config.stateDir, "/s");
  EXPECT_TRUE(parseCommandLine({"--version"}).config.version);

  EXPECT_TRUE(parseCommandLine({"--", "-bogus"}).config.includeDb);
  EXPECT_FALSE(parseCommandLine({"--", "-bogus"}).exitStatus);
}

TEST(CommandLine, ErrorsEndWithTwoAndHelpWithZero) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  };
  const Case cases[] = {
      {{"-nope"}, 2, "flag provided but not defined: -nope"},
      {{"-since"}, 2, "flag needs an argument: -since"},
      {{"-verbose=maybe"}, 2, "invalid boolean value \"maybe\" for -verbose: parse error"},
      {{"---verbose"}, 2, "bad flag syntax: ---verbose"},
      {{"-h"}, 0, "Usage of sweepkit:"},
      {{"--help"}, 0, "Usage of sweepkit:"},
  };
  // The help names every input a run reads.
  const std::string help = parseCommandLine({"-h"}).message;
  for (const char* input : {"-state string", "-version", "user.yaml", "system.tar", "ca.crt",
                            "ostrel.db", "OSTREL_HOME", "PROGRAMDATA", "OSTREL_LOG_DIR",
                            "<data root>/logs", "install.log", "depot", "KIVRA"}) {
    EXPECT_NE(help.find(input), std::string::npos) << input;
  }
  for (const Case& c : cases) {
    CommandLine parsed = parseCommandLine(c.args);
    ASSERT_TRUE(parsed.exitStatus) << c.firstLine;
    EXPECT_EQ(*parsed.exitStatus, c.status);
    EXPECT_EQ(parsed.message.substr(0, parsed.message.find('\n')), c.firstLine);
    EXPECT_NE(parsed.message.find("  -since string\n    \tonly include logs newer than this "
                                  "duration (e.g. 360h) (default \"360h\")\n"),
              std::string::npos);
  }
}

TEST(CommandLine, Durations) {
  const std::pair<const char*, std::chrono::nanoseconds> good[] = {
      {"360h", 360h}, {"90m", 90min}, {"1h30m", 90min}, {"1.5h", 90min}, {"-1h", -1h},
      {"0", 0ns},     {"", 0ns},      {"+2s", 2s},      {"10us", 10us},  {"10µs", 10us},
      {"3ms", 3ms},   {"7ns", 7ns},   {".5s", 500ms},
  };
  for (const auto& [text, value] : good) {
    auto parsed = parseDuration(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value) << text;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"abc", "time: invalid duration \"abc\""},
      {"10", "time: missing unit in duration \"10\""},
      {"5d", "time: unknown unit \"d\" in duration \"5d\""},
      {"-", "time: invalid duration \"-\""},
      {"1h.", "time: invalid duration \"1h.\""},
  };
  for (const auto& [text, message] : bad) {
    auto parsed = parseDuration(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().text(), message);
  }
}

}  // namespace
}  // namespace sweepkit
