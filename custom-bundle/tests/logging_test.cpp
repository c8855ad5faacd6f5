#include "internal/logging/logging.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/json_dom.hpp"
#include "common/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace logging = pendrall::logging;

class PendrallLogging : public ::testing::Test {
 protected:
  void SetUp() override { logging::resetForTests(); }
  void TearDown() override { logging::resetForTests(); }

  // The one log file Init made in the folder, as lines.
  std::vector<std::string> fileLines(const std::string& logs) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(logs)) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    if (files.empty()) return {};
    std::string name = files[0].filename().string();
    EXPECT_EQ(name.rfind("cbl_", 0), 0u);
    EXPECT_EQ(name.size(), std::string("cbl_20250131_174502.log").size()) << name;
    std::string text = common::readWholeFile(files[0]).value();
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

  common::testing::TempFolder folder;
};

TEST_F(PendrallLogging, LevelNames) {
  struct Case {
    int level;
    const char* name;
  };
  for (const Case& c :
       {Case{-4, "DEBUG"}, Case{-6, "DEBUG-2"}, Case{-2, "DEBUG+2"}, Case{0, "INFO"},
        Case{2, "INFO+2"}, Case{4, "WARN"}, Case{8, "ERROR"}, Case{10, "ERROR+2"}}) {
    EXPECT_EQ(logging::levelName(c.level), c.name);
  }
}

TEST_F(PendrallLogging, QuietConsoleShowsProgressAndTheFileEverything) {
  std::string logs = folder.file("a/b");
  ASSERT_TRUE(logging::Init(logs, false).ok());
  ::testing::internal::CaptureStderr();
  logging::For("component-packages").info("stored", {{"id", "p 1"}, {"count", 3}});
  logging::For("component-packages").debug("detail");
  logging::BasicInfo("copying", {{"done", true}});
  std::string console = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(console.find("msg=stored"), std::string::npos);
  ASSERT_EQ(console.find('\n'), console.size() - 1) << console;  // one line
  EXPECT_EQ(console.rfind("time=", 0), 0u);
  EXPECT_NE(console.find(" level=INFO+2 msg=copying done=true\n"), std::string::npos) << console;

  std::vector<std::string> lines = fileLines(logs);
  ASSERT_EQ(lines.size(), 3u);
  size_t timeEnd = lines[0].find("\",\"level\"");
  ASSERT_NE(timeEnd, std::string::npos) << lines[0];
  EXPECT_EQ(
      lines[0].substr(timeEnd),
      "\",\"level\":\"INFO\",\"msg\":\"stored\",\"pkg\":\"component-packages\",\"id\":\"p 1\","
      "\"count\":3}");
  EXPECT_NE(lines[1].find("\"level\":\"DEBUG\",\"msg\":\"detail\""), std::string::npos);
  EXPECT_NE(lines[2].find("\"level\":\"INFO+2\",\"msg\":\"copying\",\"done\":true}"),
            std::string::npos);
  auto parsed = common::json::Document::parse(lines[0]);
  ASSERT_TRUE(parsed.ok());
  auto time = parsed->root().member("time").string();
  ASSERT_TRUE(time);
  EXPECT_NE(time->find('T'), std::string::npos);
}

TEST_F(PendrallLogging, VerboseConsoleShowsInfoButNotDebug) {
  std::string logs = folder.file("logs");
  ASSERT_TRUE(logging::Init(logs, true).ok());
  ::testing::internal::CaptureStderr();
  logging::For("serve").info("starting CBL service", {{"addr", "127.0.0.1:63003"}});
  logging::For("serve").debug("hidden");
  std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find(" level=INFO msg=\"starting CBL service\" pkg=serve "
                         "addr=127.0.0.1:63003\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("hidden"), std::string::npos);
  EXPECT_EQ(fileLines(logs).size(), 2u);
}

TEST_F(PendrallLogging, BeforeSetUpBasicInfoIsSilentAndForUsesTheQuietConsole) {
  ::testing::internal::CaptureStderr();
  logging::BasicInfo("lost");
  std::string silent = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(silent, "");

  ::testing::internal::CaptureStderr();
  logging::Logger log = logging::For("zoltra-client");
  log.info("quiet");
  log.log(logging::kLevelBasicInfo, "shown");
  logging::BasicInfo("now shown too");
  std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(console.find("quiet"), std::string::npos);
  EXPECT_NE(console.find("msg=shown pkg=zoltra-client\n"), std::string::npos) << console;
  EXPECT_NE(console.find("msg=\"now shown too\"\n"), std::string::npos) << console;
}

TEST_F(PendrallLogging, InitWithoutFolderWritesNoFileAndAFailedInitKeepsTheOldLogger) {
  ASSERT_TRUE(logging::Init("", true).ok());
  std::string blocked = folder.write("file", "x");
  common::Status failed = logging::Init(blocked + "/logs", false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text().rfind("mkdir ", 0), 0u) << failed.error().text();
  ::testing::internal::CaptureStderr();
  logging::For("serve").info("still verbose");
  std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("still verbose"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(PendrallLogging, TextAndJsonLayoutsWithGroupsAndQuoting) {
  std::vector<std::string> text;
  std::vector<std::string> json;
  auto textHandler = logging::newTextHandler(
      [&](std::string_view line) {
        text.emplace_back(line);
        return common::okStatus();
      },
      logging::kLevelDebug);
  auto jsonHandler = logging::newJSONHandler(
      [&](std::string_view line) {
        json.emplace_back(line);
        return common::okStatus();
      },
      logging::kLevelDebug);
  for (const auto& handler : {textHandler, jsonHandler}) {
    logging::Logger(handler)
        .with({{"pkg", "p"}})
        .withGroup("req")
        .with({{"id", "a=b"}})
        .warn("say \"hi\"", {{"empty", ""},
                             {"took", std::chrono::milliseconds(1500)},
                             {"ratio", 0.5},
                             {"html", "<a>&"}});
  }
  ASSERT_EQ(text.size(), 1u);
  size_t level = text[0].find(" level=");
  EXPECT_EQ(text[0].substr(level),
            " level=WARN msg=\"say \\\"hi\\\"\" pkg=p req.id=\"a=b\" req.empty=\"\" req.took=1.5s "
            "req.ratio=0.5 req.html=<a>&\n");
  // Local time with milliseconds and the zone: 2025-01-31T17:45:02.123+01:00 or ...Z.
  std::string time = text[0].substr(5, level - 5);
  EXPECT_EQ(time[19], '.');
  EXPECT_TRUE(time.size() == 24 || time.size() == 29) << time;
  ASSERT_EQ(json.size(), 1u);
  size_t levelAt = json[0].find(",\"level\"");
  EXPECT_EQ(json[0].substr(levelAt),
            ",\"level\":\"WARN\",\"msg\":\"say \\\"hi\\\"\",\"pkg\":\"p\",\"req\":{\"id\":\"a=b\","
            "\"empty\":\"\",\"took\":1500000000,\"ratio\":0.5,\"html\":\"<a>&\"}}\n");
}

TEST_F(PendrallLogging, MultiHandlerRoutesByLevelAndReportsTheFileError) {
  int consoleCount = 0;
  int fileCount = 0;
  auto failing = [](int& count, const char* what) {
    return [&count, what](std::string_view) {
      ++count;
      return common::Status(common::Error(what));
    };
  };
  auto multi = logging::newMultiHandler(
      logging::newTextHandler(failing(consoleCount, "console"), logging::kLevelBasicInfo),
      logging::newJSONHandler(failing(fileCount, "file"), logging::kLevelWarn));
  EXPECT_TRUE(multi->enabled(logging::kLevelBasicInfo));
  EXPECT_FALSE(multi->enabled(logging::kLevelInfo));
  logging::Record record{std::chrono::system_clock::now(), logging::kLevelInfo, "none", {}};
  EXPECT_TRUE(multi->handle(record).ok());
  record.level = logging::kLevelBasicInfo;
  common::Status consoleOnly = multi->handle(record);
  ASSERT_FALSE(consoleOnly.ok());
  EXPECT_EQ(consoleOnly.error().text(), "console");
  record.level = logging::kLevelError;
  common::Status both = multi->handle(record);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().text(), "file");
  EXPECT_EQ(consoleCount, 2);
  EXPECT_EQ(fileCount, 1);
  // Derived handlers keep both sides.
  multi->withAttrs({{"k", 1}})->withGroup("g")->handle(record).ok();
  EXPECT_EQ(consoleCount, 3);
  EXPECT_EQ(fileCount, 2);
}

TEST_F(PendrallLogging, DefaultLogDirFollowsLocalAppData) {
  const char* old = ::getenv("LOCALAPPDATA");
  std::string saved = old ? old : "";
  ::setenv("LOCALAPPDATA", "/home/u/.local", 1);
  EXPECT_EQ(logging::DefaultLogDir(), "/home/u/.local/cbl/logs");
  ::setenv("LOCALAPPDATA", "", 1);
  EXPECT_EQ(logging::DefaultLogDir(), "/var/tmp/cbl/logs");
  if (old) {
    ::setenv("LOCALAPPDATA", saved.c_str(), 1);
  } else {
    ::unsetenv("LOCALAPPDATA");
  }
}

}  // namespace
