#include "command_line.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using trawlen::ParseOutcome;

TEST(CommandLine, OptionsInEveryAcceptedSpelling) {
  struct Case {
    std::vector<std::string> args;
    ParseOutcome outcome;
    std::string ip;
    std::string input;
    std::int64_t timeout;
    std::string message;
  } cases[] = {
      {{}, ParseOutcome::kRun, "", "", 10, ""},
      {{"--ip", "10.0.0.1"}, ParseOutcome::kRun, "10.0.0.1", "", 10, ""},
      {{"-ip=10.0.0.1:8443", "-timeout", "3"}, ParseOutcome::kRun, "10.0.0.1:8443", "", 3, ""},
      {{"--input=list.txt", "--timeout=-1"}, ParseOutcome::kRun, "", "list.txt", -1, ""},
      {{"-timeout", "-5", "-ip", "x"}, ParseOutcome::kRun, "x", "", -5, ""},  // a value may start
                                                                              // with "-"
      {{"-ip", "a", "-ip", "b"}, ParseOutcome::kRun, "b", "", 10, ""},        // the last one counts
      {{"-ip", "a", "rest", "-timeout", "x"}, ParseOutcome::kRun, "a", "", 10, ""},  // options end
                                                                                     // at "rest"
      {{"--", "-timeout", "x"}, ParseOutcome::kRun, "", "", 10, ""},
      {{"-timeout=0x1f"}, ParseOutcome::kRun, "", "", 31, ""},
      {{"-h"}, ParseOutcome::kHelp, "", "", 10, ""},
      {{"--help", "-bogus"}, ParseOutcome::kHelp, "", "", 10, ""},
      {{"-bogus"}, ParseOutcome::kError, "", "", 10, "flag provided but not defined: -bogus"},
      {{"-timeout", "ten"},
       ParseOutcome::kError,
       "",
       "",
       10,
       R"(invalid value "ten" for flag -timeout: parse error)"},
      {{"-timeout=99999999999999999999"},
       ParseOutcome::kError,
       "",
       "",
       10,
       R"(invalid value "99999999999999999999" for flag -timeout: value out of range)"},
      {{"-timeout=1.5"},
       ParseOutcome::kError,
       "",
       "",
       10,
       R"(invalid value "1.5" for flag -timeout: parse error)"},
      {{"-ip"}, ParseOutcome::kError, "", "", 10, "flag needs an argument: -ip"},
      {{"---ip", "x"}, ParseOutcome::kError, "", "", 10, "bad flag syntax: ---ip"},
      {{"-=x"}, ParseOutcome::kError, "", "", 10, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    auto parsed = trawlen::parseCommandLine(c.args);
    EXPECT_EQ(parsed.outcome, c.outcome) << label;
    EXPECT_EQ(parsed.message, c.message) << label;
    if (c.outcome == ParseOutcome::kRun) {
      EXPECT_EQ(parsed.options.ip, c.ip) << label;
      EXPECT_EQ(parsed.options.input, c.input) << label;
      EXPECT_EQ(parsed.options.timeout, c.timeout) << label;
    }
  }
}

TEST(CommandLine, IntegersReadLikeTheOptionParser) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
    const char* error;
  } cases[] = {
      {"10", 10, ""},
      {"+7", 7, ""},
      {"-0", 0, ""},
      {"010", 8, ""},
      {"0o17", 15, ""},
      {"0b101", 5, ""},
      {"0X1F", 31, ""},
      {"1_000", 1000, ""},
      {"0x_1f", 31, ""},
      {"0", 0, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", std::nullopt, "value out of range"},
      {"", std::nullopt, "parse error"},
      {"+", std::nullopt, "parse error"},
      {"0x", std::nullopt, "parse error"},
      {"08", std::nullopt, "parse error"},
      {"1__0", std::nullopt, "parse error"},
      {"_1", std::nullopt, "parse error"},
      {"1_", std::nullopt, "parse error"},
      {" 1", std::nullopt, "parse error"},
      {"1e3", std::nullopt, "parse error"},
  };
  for (const Case& c : cases) {
    auto parsed = trawlen::parseInteger(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().text();
      EXPECT_EQ(*parsed, *c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().message(), c.error) << c.text;
    }
  }
}

TEST(CommandLine, UsageTextListsOptionsAlphabetically) {
  EXPECT_EQ(trawlen::usageText("/opt/ostrel/trawlen"),
            "Usage of /opt/ostrel/trawlen:\n"
            "  -input string\n"
            "    \tPath to file containing IP addresses (one per line)\n"
            "  -ip string\n"
            "    \tSingle IP address to discover\n"
            "  -timeout int\n"
            "    \tTimeout in seconds for each server discovery (default 10)\n"
            "  -version\n"
            "    \tprint the version and exit\n");
}

class AddressFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("trawlen-input-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string write(const std::string& content) {
    fs::path file = folder_ / "addresses.txt";
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
  fs::path folder_;
};

TEST_F(AddressFile, LinesAreTrimmedCommentsSkippedDuplicatesKept) {
  auto addresses = trawlen::readAddressFile(
      write("10.0.0.1\r\n\r\n   # spare rack\n\t10.0.0.2  \n10.0.0.1\n10.0.0.3 # lab\n\xC2\xA0"
            "10.0.0.4\xC2\xA0\n#x"));
  ASSERT_TRUE(addresses.ok()) << addresses.error().text();
  EXPECT_EQ(*addresses, (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.1",
                                                  "10.0.0.3 # lab", "10.0.0.4"}));
}

TEST_F(AddressFile, EmptyMissingAndUnreadableFilesGiveTheirMessages) {
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {write("\n  \r\n# only comments\n   #\n"), "Error: No IP addresses found in input file"},
      {write(""), "Error: No IP addresses found in input file"},
      {(folder_ / "absent.txt").string(), "Error: Failed to open input file: open " +
                                              (folder_ / "absent.txt").string() +
                                              ": no such file or directory"},
      {folder_.string(),
       "Error: Failed to read input file: read " + folder_.string() + ": is a directory"},
  };
  for (const Case& c : cases) {
    auto addresses = trawlen::readAddressFile(c.path);
    ASSERT_FALSE(addresses.ok()) << c.path;
    EXPECT_EQ(addresses.error().text(), c.message);
  }
}

}  // namespace
