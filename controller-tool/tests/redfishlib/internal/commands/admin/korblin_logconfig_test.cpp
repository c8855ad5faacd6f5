#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/files.hpp"
#include "redfishlib/internal/commands/korblin/korblin.hpp"
#include "redfishlib/internal/commands/logconfig/logconfig.hpp"
#include "support/admin_command_fixture.hpp"

namespace morvarest::commands {
namespace {

namespace fs = std::filesystem;

class KorblinTest : public testing::AdminCommandTest {
 protected:
  testing::ScratchDir scratch;
  model::CommandOutcome run(const std::string& args) {
    return korblin::KorblinCommand().Execute(adminContext("korblin", basicHost(), args));
  }
};

TEST_F(KorblinTest, BirthCertificatesTravelCompressed) {
  fs::path source = scratch.path() / "cert.txt";
  std::ofstream(source) << "line one\r\nline two\r\n";
  auto written = run(R"({"write":true,"namespace":"factory","key":"birthcert","file":")" +
                     source.string() + "\"}");
  ASSERT_FALSE(written.error) << written.error->text();
  EXPECT_EQ(written.message, "Successfully written Birth Certificate.");
  auto stored = sim->blob("factory", "birthcert");
  ASSERT_TRUE(stored);
  auto inflated = korblin::decompressGzip(*stored);
  ASSERT_TRUE(inflated.ok());
  EXPECT_EQ(*inflated, "line one\nline two\n");

  auto read = run(R"({"read":true,"namespace":"factory","key":"birthcert"})");
  EXPECT_EQ(read.message, "line one\nline two\n");

  // A birth certificate that is not gzip data reads as stored; the QXM one does not.
  sim->putBlob("factory", "birthcert", "plain");
  EXPECT_EQ(run(R"({"read":true,"namespace":"factory","key":"birthcert"})").message, "plain");
  sim->putBlob("factory", "qxmbirthcert", "plain");
  auto bad = run(R"({"read":true,"namespace":"factory","key":"qxmbirthcert"})");
  EXPECT_EQ(code(bad), 255);
  EXPECT_EQ(reason(bad).rfind("decompression failed: gzip reader: ", 0), 0u) << reason(bad);

  auto removed = run(R"({"delete":true,"namespace":"factory","key":"qxmbirthcert"})");
  EXPECT_EQ(removed.message, "Successfully deleted QXM Birth Certificate.");
  EXPECT_FALSE(sim->blob("factory", "qxmbirthcert"));
}

TEST_F(KorblinTest, FailuresHaveCodesAndNeverSeventyThree) {
  struct Case {
    std::string args;
    int rc;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"read":true,"key":"k"})", 3,
            "Error: Key and namespace are required for qxblob operations."},
           {R"({"list":true,"namespace":"tmp","key":"k"})", 3, "No command entered"},
           {R"({"read":true,"namespace":"tmp","key":"absent"})", 6,
            "Blob not found with key and namespace provided."},
           {R"({"write":true,"namespace":"tmp","key":"k"})", 3, "--file is required for --write"},
           {R"({"delete":true,"namespace":"tmp","key":"absent"})", 6, ""},
       }) {
    auto outcome = run(c.args);
    EXPECT_EQ(code(outcome), c.rc) << c.args;
    if (!c.text.empty()) {
      EXPECT_EQ(reason(outcome), c.text) << c.args;
    }
  }
  for (const char* key : {"../x", "a/b", "a\\\\b", "a?b", "a#b", "a%2fb", "a b", "a\\u0001b"}) {
    sim->clearRequests();
    auto outcome = run(std::string(R"({"read":true,"namespace":"tmp","key":")") + key + "\"}");
    EXPECT_EQ(code(outcome), 3) << key;
    EXPECT_EQ(sim->requests().size(), 0u) << key;
  }
  auto stale = korblin::KorblinCommand().Execute(adminContext(
      "korblin", basicHost("admin", "wrong"), R"({"read":true,"namespace":"tmp","key":"k"})"));
  EXPECT_EQ(code(stale), 30);
}

TEST_F(KorblinTest, ReadIntoAFileReplacesItWholeAndABombIsRefused) {
  sim->putBlob("perm", "data", "fresh bytes");
  fs::path target = scratch.path() / "deep" / "out.bin";
  auto read =
      run(R"({"read":true,"namespace":"perm","key":"data","file":")" + target.string() + "\"}");
  EXPECT_EQ(read.message, "Writing data to " + target.string() + "...Done");
  EXPECT_EQ(*common::readWholeFile(target), "fresh bytes");
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

  // 64 MiB of zeros compress to a few dozen KiB; the reader stops at its cap.
  auto bomb = korblin::compressGzip(std::string(64u << 20, '\0'));
  ASSERT_TRUE(bomb.ok());
  sim->putBlob("perm", "quendalbomb", *bomb);
  auto refused = run(R"({"read":true,"namespace":"perm","key":"quendalbomb","file":")" +
                     target.string() + "\"}");
  EXPECT_EQ(code(refused), 255);
  EXPECT_NE(reason(refused).find("exceeds"), std::string::npos) << reason(refused);
  EXPECT_EQ(*common::readWholeFile(target), "fresh bytes")
      << "a failed read leaves the file as it was";
  EXPECT_EQ(log.sink->count("fresh bytes"), 0u) << "blob bytes are never logged";
}

class LogconfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = logging::osExecutableFn;
    std::string exe = (dir.path() / "morvarest").string();
    logging::osExecutableFn = [exe]() -> common::Result<std::string> { return exe; };
    cwd_ = fs::current_path();
    fs::current_path(dir.path());
  }
  void TearDown() override {
    fs::current_path(cwd_);
    logging::osExecutableFn = previous_;
  }

  model::CommandOutcome run(const std::string& args) {
    model::CommandContext context;
    context.Command = std::make_shared<model::Command>();
    context.Command->command = "logconfig";
    context.Command->args = testing::ArgsFromJSON(args);
    context.LevelController = levels;
    logconfig::LogconfigCommand command;
    if (auto checked = command.Validate(context); !checked.ok())
      return helpers_failure(checked.error().text());
    return command.Execute(context);
  }
  static model::CommandOutcome helpers_failure(const std::string& text) {
    model::CommandOutcome outcome;
    outcome.result = output::CommandResult::Failed(0, 3, text);
    return outcome;
  }
  std::string config() { return *common::readWholeFile(dir.path() / "config.json"); }

  testing::ScratchDir dir;
  logging::LevelController levels{std::make_shared<logging::AtomicLevel>(),
                                  std::make_shared<logging::AtomicLevel>(),
                                  std::make_shared<logging::AtomicLevel>()};

 private:
  std::function<common::Result<std::string>()> previous_;
  fs::path cwd_;
};

TEST_F(LogconfigTest, EnableLogsAndDebugWritesTheFileBesideTheTool) {
  auto outcome = run(R"({"enable-logs":true,"enable-debug":true})");
  EXPECT_EQ(outcome.result.Status, output::kStatusSuccess);
  EXPECT_EQ(
      outcome.message,
      "Logging has been enabled globally.\nInfo logs will be written to the log file in future MorvaRest sessions.\n"
      "To enable debug mode, use: logconfig --enable-debug\nDebug logging has been enabled globally.\n"
      "Debug mode will persist for all future MorvaRest sessions.\nTo disable debug mode, use: logconfig --disable-debug");
  std::string text = config();
  EXPECT_NE(text.find(R"("level": "DEBUG")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("maxBytes": 2097152)"), std::string::npos) << text;
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(levels.File->Get(), logging::Level::kDebug);
  EXPECT_EQ(levels.Stdout->Get(), logging::Level::kFatal);
  EXPECT_EQ(levels.Stderr->Get(), logging::Level::kError);
}

TEST_F(LogconfigTest, RotationDirectoryAndGuards) {
  ASSERT_EQ(run(R"({"log_retention_count":"3"})").message,
            "Log retention count updated to: 3\nLog rotation settings have been updated.");
  ASSERT_EQ(run(R"({"log_file_size":"5MB"})").message,
            "Log file maximum size updated to: 5.0 MB\nLog rotation settings have been updated.");
  EXPECT_NE(config().find(R"("backupCount": 3)"), std::string::npos);
  EXPECT_NE(config().find(R"("maxBytes": 5242880)"), std::string::npos);

  EXPECT_EQ(
      run(R"({"logdir":"logs"})").message,
      "Log directory updated to: logs\nNew log files will be written to the specified directory.");
  EXPECT_NE(config().find(R"("logdir": "logs")"), std::string::npos);

  struct Case {
    const char* args;
    int rc;
    const char* text;
  };
  for (
      const Case& c : std::vector<Case>{
          {R"({"log_file_size":"5 MB"})", 3,
           "failed to update logging configuration: invalid log_file_size: invalid MB format. Use format like '5MB' or '1.5MB'"},
          {R"({"log_file_size":"0MB"})", 3,
           "failed to update logging configuration: invalid log_file_size: file size must be a positive number"},
          {R"({"log_retention_count":"-1"})", 3,
           "failed to update logging configuration: log_retention_count cannot be negative"},
          {R"({"bogus":true})", 3,
           "logconfig: error: The option bogus is not available for logconfig"},
          {R"({"disable-logs":true,"logdir":"x"})", 3,
           "invalid argument combination: --disable-logs cannot be used with --logdir. Use --disable-logs alone (optionally with --show) to disable all logging"},
      }) {
    auto outcome = run(c.args);
    EXPECT_EQ(outcome.result.ErrorCode(), c.rc) << c.args;
    EXPECT_EQ(outcome.result.ErrorReason.AsString(), c.text);
  }
  EXPECT_EQ(*logconfig::parseFileSize("1.5mb"), 1572864);

  ASSERT_EQ(run(R"({"disable-logs":true})").result.Status, output::kStatusSuccess);
  auto guarded = run(R"({"enable-debug":true})");
  EXPECT_EQ(guarded.result.ErrorCode(), 3);
  EXPECT_EQ(
      guarded.result.ErrorReason.AsString(),
      "Logging has been disabled. Please enable it using --enable-logs before configuring other logging options");
  EXPECT_EQ(
      run(R"({"show":true})").message,
      "Log Directory: logs\nActive Levels:\n  - stdout: FATAL\n  - stderr: FATAL\n  - file: FATAL\nFile Rotation:\n"
      "  - max size: 5.0 MB\n  - backup count: 3");

  // A configuration that cannot be read is reported with a code and left alone.
  std::ofstream(dir.path() / "config.json") << "{broken";
  auto unreadable = run(R"({"enable-logs":true})");
  EXPECT_EQ(unreadable.result.ErrorCode(), 255);
  EXPECT_EQ(config(), "{broken");
}

}  // namespace
}  // namespace morvarest::commands
