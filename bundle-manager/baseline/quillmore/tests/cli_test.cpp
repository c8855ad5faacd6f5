/*
 * Exercises the command-line layer in-process: argument lists go through parseCommandLine, labels
 * and output paths through their validators, and log lines into string streams. Error wording is
 * asserted along with the outcome, so rewording a message fails here just as a changed rule does.
 * The tests that need real folders make them inside a temporary directory.
 */
#include "cli.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <sstream>

#include "logger.hpp"
#include "test_support.hpp"

namespace quillmore {
namespace {

TEST(CliTest, ParsesOptionsLikeTheStandardFlagRules) {
  // "stop" is the first argument that is neither a flag nor a flag's value, so parsing ends there
  // and the undefined -x after it raises no error.
  auto parsed = parseCommandLine({"-bpxml", "b.xml", "--metaxml=m.xml", "-out", "  o.json ",
                                  "-bpxml", "-b2.xml", "-metadatajson", " md.json ", "stop", "-x"});
  ASSERT_EQ(parsed.outcome, ParseOutcome::kRun);
  EXPECT_EQ(parsed.options.bpxml, "-b2.xml");  // a value may start with a dash; the last one wins
  EXPECT_EQ(parsed.options.metaxml, "m.xml");
  EXPECT_EQ(parsed.options.out, "o.json");
  EXPECT_EQ(parsed.options.metadatajson, "md.json");
  // No -gen was passed, so this is the default label.
  EXPECT_EQ(parsed.options.gen, "Kyr12");

  auto dashes = parseCommandLine({"-gen", "Kyr13", "--", "-x"});
  EXPECT_EQ(dashes.outcome, ParseOutcome::kRun);
  EXPECT_EQ(dashes.options.gen, "Kyr13");
  // A lone dash counts as a plain argument and ends the flags, just as "--" does above.
  EXPECT_EQ(parseCommandLine({"-", "-x"}).outcome, ParseOutcome::kRun);
  // An explicit empty value replaces the default instead of falling back to it; the label check
  // rejects it later.
  EXPECT_EQ(parseCommandLine({"-gen="}).options.gen, "");
  EXPECT_EQ(parseCommandLine({}).outcome, ParseOutcome::kUsage);
  EXPECT_EQ(parseCommandLine({"-bpxml", "x", "-help"}).outcome, ParseOutcome::kUsage);
  EXPECT_EQ(parseCommandLine({"-help=1"}).outcome, ParseOutcome::kUsage);
  EXPECT_EQ(parseCommandLine({"-out"}).error, "flag needs an argument: -out");
}

TEST(CliTest, GenerationLabels) {
  // What follows the prefix is read as a signed decimal number, so "Kyr010" is 10 and "Kyr+12" is
  // 12.
  for (const char* ok : {"Kyr10", "Kyr12", "Kyr010", "Kyr+12", "Kyr99999"})
    EXPECT_TRUE(validateTRESKGeneration(ok).ok()) << ok;
  // The case-sensitive prefix is checked before the number, which decides the message: "kyr12"
  // fails on format, while "Kyr" has the prefix but no number. The twenty nines exceed 64 bits and
  // must be refused, not wrapped round.
  struct Case {
    const char* label;
    const char* rule;
  } bad[] = {{"kyr12", "must be in the format KyrNN"},
             {"12", "must be in the format KyrNN"},
             {"Ky", "must be in the format KyrNN"},
             {"", "must be in the format KyrNN"},
             {"Kyr9", "must be Kyr10 or greater"},
             {"Kyr", "must be Kyr10 or greater"},
             {"Kyr-12", "must be Kyr10 or greater"},
             {"Kyr 12", "must be Kyr10 or greater"},
             {"Kyr1x", "must be Kyr10 or greater"},
             {"Kyr99999999999999999999", "must be Kyr10 or greater"},
             {"Kyr+-12", "must be Kyr10 or greater"}};
  for (const auto& c : bad) {
    auto status = validateTRESKGeneration(c.label);
    ASSERT_FALSE(status.ok()) << c.label;
    EXPECT_NE(status.error().text().find(c.rule), std::string::npos) << status.error().text();
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(
        status.error().text().rfind("invalid -gen value \"" + std::string(c.label) + "\": ", 0),
        0u);
  }
}

TEST(CliTest, GenerationLabelIsQuotedWithEscapes) {
  // Control characters and broken bytes show as escapes, not raw, in the message.
  EXPECT_EQ(
      validateTRESKGeneration("Kyr\a").error().text(),
      "invalid -gen value \"Kyr\\a\": must be Kyr10 or greater (e.g. Kyr10, Kyr11, Kyr12, Kyr13)");
  EXPECT_EQ(
      validateTRESKGeneration("\xffKyr\x7f").error().text(),
      "invalid -gen value \"\\xffKyr\\x7f\": must be in the format KyrNN (e.g. Kyr10, Kyr11, Kyr12, Kyr13)");
}

TEST(CliTest, OutputPathRules) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "d");
  // Reduces a check to one string, "ok" or the error text, with only the two paths set.
  auto message = [&](const std::string& out, const std::string& bpxml = "") {
    Options options;
    options.out = out;
    options.bpxml = bpxml;
    auto status = validateOutputPath(options);
    return status.ok() ? std::string("ok") : status.error().text();
  };
  EXPECT_EQ(message(" "), "output path is empty");
  EXPECT_EQ(message(dir.file("d")), dir.file("d") + " is a directory, expected output file path");
  EXPECT_EQ(message("/"), "/ is a directory, expected output file path");
  EXPECT_EQ(message("x/."), "x/. does not contain a valid output file name");
  EXPECT_EQ(message("x/name"), "x/name must include an output file name with extension");
  // Any dot in the final name counts as an extension, even a leading or a trailing one; "." alone
  // is no name.
  EXPECT_EQ(message("x/.json"), "ok");
  EXPECT_EQ(message("x/out."), "ok");
  // Both paths are normalised and compared without regard to case: "a/../B.XML" becomes "B.XML",
  // which equals "./b.xml". Neither file has to exist.
  EXPECT_EQ(message("a/../B.XML", "./b.xml"),
            "output file path must be different from input file: ./b.xml");
}

TEST(CliTest, OutputFolderIsCreated) {
  testing::TempDir dir;
  std::ostringstream out, err;
  Logger log("quillmore", {&out});
  auto path = resolveWritableOutputPath(" " + dir.file("new/deeper/m.json") + " ", log, err);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, dir.file("new/deeper/m.json"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "new" / "deeper"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "new" / "deeper"));  // the probe is gone
  EXPECT_EQ(err.str(), "");
}

TEST(CliTest, LogLineFormat) {
  std::ostringstream first, second;
  const common::ManualClock clock(common::ManualClock::Mode::kBlocking, common::Clock::TimePoint{},
                                  common::Clock::WallTimePoint(std::chrono::seconds(1700000000)));
  Logger log("quillmore", {&first, &second}, clock);
  log.info("hello");
  EXPECT_EQ(first.str(), second.str());
  // The clock is fixed but the zone is the machine's own, so the pattern accepts Z or an offset
  // instead of one exact time.
  EXPECT_TRUE(RE2::FullMatch(
      first.str(), R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) \[INFO\] quillmore hello\n)"))
      << first.str();
}

}  // namespace
}  // namespace quillmore
