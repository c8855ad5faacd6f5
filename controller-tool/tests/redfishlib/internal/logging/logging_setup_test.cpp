#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "redfishlib/internal/logging/config.hpp"
#include "redfishlib/internal/logging/setup.hpp"
#include "support/core_support.hpp"

namespace morvarest::logging {
namespace {

namespace fs = std::filesystem;

// Runs each test in a private working folder, with the executable and home inside it.
class LoggingSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = std::make_unique<testing::ScopedCwd>(dir_.path());
    fs::create_directories(dir_.path() / "bin");
    fs::create_directories(dir_.path() / "home");
    osExecutableFn = [this]() -> common::Result<std::string> {
      return (dir_.path() / "bin" / "morvarest").string();
    };
    SetInvocationName("");
    ::setenv("HOME", (dir_.path() / "home").c_str(), 1);
    ::unsetenv("APPDATA");
  }
  void TearDown() override { cwd_.reset(); }

  testing::TempDir dir_;
  std::unique_ptr<testing::ScopedCwd> cwd_;
};

TEST_F(LoggingSetup, EmbeddedConfigurationWhenNoFileIsFound) {
  ::testing::internal::CaptureStderr();
  LoggerBundle bundle = SetupLoggingFromJSON(DefaultEmbeddedConfig());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ResolvedLogDir(), (fs::canonical(dir_.path()) / "morvarest_logs").string());
  EXPECT_EQ(bundle.levels.Stdout->Get(), Level::kFatal);
  EXPECT_EQ(bundle.levels.Stderr->Get(), Level::kError);
  EXPECT_EQ(bundle.levels.File->Get(), Level::kInfo);
  bundle.logger.Info("hello", {Field::String("password", "hunter2")});
  ASSERT_TRUE(bundle.closer->Close().ok());
  fs::path file = dir_.path() / "morvarest_logs" / "MorvaRest.log";
  std::string text = testing::ReadText(file);
  EXPECT_NE(text.find("\tINFO\t"), std::string::npos);
  EXPECT_NE(text.find("hello\t{\"password\": \"******\"}\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(LoggingSetup, BrokenExternalConfigFallsBackToEmbedded) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;
  };
  const Case cases[] = {
      {"a directory", [](const fs::path& path) { fs::create_directories(path); }, "directory"},
      {"maxBytes as text",
       [](const fs::path& path) {
         testing::WriteText(path, R"({"logging":{"handlers":{"file":{"maxBytes":"5"}}}})");
       },
       "maxBytes"},
  };
  for (const Case& c : cases) {
    fs::path config = dir_.path() / "bin" / "config.json";
    fs::remove_all(config);
    c.make(config);
    ::testing::internal::CaptureStderr();
    LoggerBundle bundle = SetupLoggingFromJSON(DefaultEmbeddedConfig());
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("[morvarest] logging setup: failed to parse external config \"" +
                            config.string() + "\": ",
                        0),
              0u)
        << c.name << ": " << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    const std::string tail = " \u2014 falling back to embedded\n";
    ASSERT_GE(err.size(), tail.size());
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    EXPECT_EQ(bundle.levels.Stdout->Get(), Level::kFatal) << c.name;
    (void)bundle.closer->Close();
  }
}

TEST_F(LoggingSetup, ExternalConfigBesideTheInvocationPath) {
  fs::create_directories(dir_.path() / "other");
  testing::WriteText(
      dir_.path() / "other" / "config.json",
      R"({"LOGGING":{"logdir":"custom","Handlers":{"stdout":{"level":" Warning "}},"encoder":{"encoding":"JSON"}}})");
  SetInvocationName((dir_.path() / "other" / "morvarest").string());
  EXPECT_EQ(FindConfigPath(), (dir_.path() / "other" / "config.json").string());
  LoggerBundle bundle = SetupLoggingFromJSON(DefaultEmbeddedConfig());
  EXPECT_EQ(bundle.levels.Stdout->Get(), Level::kWarning);
  EXPECT_EQ(bundle.levels.Stderr->Get(), Level::kInfo);
  EXPECT_EQ(fs::path(ResolvedLogDir()).filename(), "custom");
  bundle.logger.Named("[0badcafe]").Info("json line", {Field::Int("n", 3)});
  (void)bundle.closer->Close();
  std::string text = testing::ReadText(dir_.path() / "custom" / "MorvaRest.log");
  EXPECT_NE(text.find(R"("level":"INFO","time":")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(","logger":"[0badcafe]","caller":"/redfishlib/)"), std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(,"msg":"json line","n":3})"), std::string::npos) << text;
}

TEST_F(LoggingSetup, UnwritableDirectoryUsesPerUserFallback) {
  testing::WriteText(dir_.path() / "blocker", "a file where a folder should be");
  LoggingConfig config;
  config.logdir = (dir_.path() / "blocker" / "logs").string();
  auto chosen = PrepareLogDirectory(config);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(*chosen, (dir_.path() / "home" / ".local" / "share" / "morvarest_logs").string());
  EXPECT_FALSE(fs::exists(fs::path(*chosen) / ".write_test"));

  ::setenv("APPDATA", (dir_.path() / "appdata").c_str(), 1);
  chosen = PrepareLogDirectory(config);
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(*chosen, (dir_.path() / "appdata" / "morvarest_logs").string());
}

TEST_F(LoggingSetup, CreatedLogFoldersAreNotWorldWritable) {
  mode_t previous = ::umask(0);
  LoggingConfig config;
  config.logdir = (dir_.path() / "deep" / "logs").string();
  auto chosen = PrepareLogDirectory(config);
  ::umask(previous);
  ASSERT_TRUE(chosen.ok());
  for (const fs::path& folder : {dir_.path() / "deep", dir_.path() / "deep" / "logs"}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << folder;
  }
}

TEST_F(LoggingSetup, UndecodableEmbeddedTextActivatesFallback) {
  ::testing::internal::CaptureStderr();
  LoggerBundle bundle = SetupLoggingFromJSON("{not json");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[morvarest] logging setup: failed to parse embedded config: ", 0), 0u)
      << err;
  EXPECT_NE(err.find(" \u2014 activating fallback logger\n"), std::string::npos);
  EXPECT_NE(err.find("\tWARN\t"), std::string::npos);
  EXPECT_NE(
      err.find(
          "Logging initialized from fallback (JSON configuration unavailable)\t{\"reason\": \"failed to parse "
          "embedded config: "),
      std::string::npos)
      << err;
  EXPECT_EQ(bundle.levels.Stdout->Get(), Level::kFatal);
  EXPECT_EQ(bundle.levels.Stderr->Get(), Level::kWarning);
  EXPECT_EQ(bundle.levels.File->Get(), Level::kInfo);
  fs::path file = dir_.path() / "home" / ".local" / "share" / "morvarest_logs" / "MorvaRest.log";
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  (void)bundle.closer->Close();

  // A later --logdir builds from the zero configuration: default file name, console form.
  auto rebuilt = RebuildFileLogger((dir_.path() / "moved").string());
  ASSERT_TRUE(rebuilt.ok());
  rebuilt->logger.Warn("after move");
  (void)rebuilt->closer->Close();
  EXPECT_NE(testing::ReadText(dir_.path() / "moved" / "MorvaRest.log").find("after move"),
            std::string::npos);
}

TEST(ParseConfig, DefaultsAndTypes) {
  auto config = parseConfig(R"({"logging":{"handlers":{"file":{"maxBytes":0,"backupCount":-1}}}})");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->handlers.File.maxBytes, 2097152);
  EXPECT_EQ(config->handlers.File.backupCount, -1);
  ASSERT_TRUE(config->encoder.has_value());
  EXPECT_EQ(config->encoder->encoding, "console");
  EXPECT_EQ(config->encoder->timeFormat, "%H:%M:%S");
  EXPECT_EQ(config->logdir, "");
  EXPECT_EQ(config->handlers.File.filename, "");

  EXPECT_EQ(parseConfig(R"({"logging":{"handlers":{"file":{"backupCount":0}}}})")
                ->handlers.File.backupCount,
            5);
  EXPECT_FALSE(parseConfig(R"({"logging":{"logdir":5}})").ok());
  EXPECT_FALSE(parseConfig(R"({"logging":{"handlers":{"file":{"maxBytes":1.5}}}})").ok());
  EXPECT_FALSE(parseConfig(R"({"logging":{}} trailing)").ok());
  EXPECT_TRUE(parseConfig(R"({"logging":{"unknown":[1,2]}})").ok());

  auto embedded = parseConfig(DefaultEmbeddedConfig());
  ASSERT_TRUE(embedded.ok());
  EXPECT_EQ(MarshalConfig(*embedded), DefaultEmbeddedConfig());
}

TEST(ParseLevel, Words) {
  struct Case {
    const char* word;
    Level level;
  };
  const Case cases[] = {{"debug", Level::kDebug},    {"Warning ", Level::kWarning},
                        {"WARN", Level::kWarning},   {"error", Level::kError},
                        {"critical", Level::kFatal}, {"FATAL", Level::kFatal},
                        {"trace", Level::kInfo},     {"", Level::kInfo}};
  for (const Case& c : cases) EXPECT_EQ(parseLevel(c.word), c.level) << c.word;
}

TEST(CommandLogger, FreshEightDigitNames) {
  testing::TempDir dir;
  LoggerBundle bundle = BuildLogger(dir.str(), LoggingConfig{});
  SetGlobalLogger(bundle.logger);
  std::string a = NewCommandLogger().name();
  std::string b = NewCommandLogger().name();
  EXPECT_EQ(a.size(), 10u);
  EXPECT_EQ(a.front(), '[');
  EXPECT_EQ(a.back(), ']');
  EXPECT_NE(a, b);
  (void)bundle.closer->Close();
}

TEST(LoggerFormat, ConsoleColumnsAndMaskedSecrets) {
  EncoderSettings settings;
  settings.timeFormat = "%H:%M:%S";
  StructuredLogger logger(settings, {});
  rapidjson::Document nested;
  nested.Parse(
      R"({"headers":{"X-Auth-Token":"abc","Location":"/s/1"},"body":{"Password":"pw","UserName":"u"}})");
  ::common::source_location where = ::common::source_location::current();
  std::string line =
      logger.Named("[12345678]")
          .Format(Level::kWarning, "request",
                  {Field::Json("request", nested), Field::String("Authorization", "Basic xyz")},
                  where, std::chrono::system_clock::now());
  EXPECT_EQ(line.find("abc"), std::string::npos);
  EXPECT_EQ(line.find("pw\""), std::string::npos);
  EXPECT_EQ(line.find("xyz"), std::string::npos);
  size_t first_tab = line.find('\t');
  EXPECT_EQ(first_tab, 8u);  // hh:mm:ss
  EXPECT_EQ(
      line.substr(first_tab),
      "\tWARN\t[12345678]\t" +
          FormatLibraryCaller(where.file_name(), where.line(), where.function_name()) +
          "\trequest\t{\"request\": {\"headers\": {\"X-Auth-Token\": \"******\", \"Location\": \"/s/1\"}, "
          "\"body\": {\"Password\": \"******\", \"UserName\": \"u\"}}, \"Authorization\": \"******\"}\n");
  EXPECT_EQ(
      FormatLibraryCaller(
          "C:\\src\\redfishlib\\internal\\logging\\setup.cpp", 64,
          "morvarest::logging::LoggerBundle morvarest::logging::SetupLoggingFromJSON(const std::string&)"),
      "/redfishlib/internal/logging/setup.cpp:64 SetupLoggingFromJSON");
  EXPECT_EQ(FormatLibraryCaller("other/x.cpp", 0, ""), "other/x.cpp");
}

}  // namespace
}  // namespace morvarest::logging
