/*
 * Tests logging at two levels: through the process-wide calls Init, For and BasicInfo, with the
 * console captured from stderr and the log file read back, and through handlers built directly
 * around in-memory sinks. A record passes from a logger to a handler, which drops it below its own
 * level or formats it as a text or JSON line for its sink. The last tests cover which folder a run
 * logs to and how folder and file are created.
 */
#include "internal/logging/logging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/json_dom.hpp"
#include "common/scoped_env.hpp"
#include "common/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace logging = pendrall::logging;

// The logger is shared by the whole process, so it is reset on both sides of each test; otherwise
// an Init in one test would still decide the console level in the next.
class PendrallLogging : public ::testing::Test {
 protected:
  void SetUp() override { logging::resetForTests(); }
  void TearDown() override { logging::resetForTests(); }

  // The one log file Init made in the folder, as lines.
  std::vector<std::string> fileLines(const std::string& logs) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(logs)) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    // EXPECT lets the function go on after a failure, hence this check before files[0] is touched.
    if (files.empty()) return {};
    std::string name = files[0].filename().string();
    EXPECT_EQ(name.rfind("cbl_", 0), 0u);
    EXPECT_EQ(name.size(), std::string("cbl_20250131_174502.log").size()) << name;
    std::string text = common::readWholeFile(files[0]).value();
    std::vector<std::string> lines;
    // Relies on every record ending in a newline: for "a\nb\n" start moves 0, 2, 4 and the loop
    // ends at the size.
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
  // A level between two names is an offset from the nearest name below it, so 2 is INFO+2 and -2
  // is DEBUG+2. DEBUG (-4) is the lowest name, so -6 counts down from it: DEBUG-2.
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
  // The first newline is also the last character, so exactly one of the three records reached the
  // console.
  ASSERT_EQ(console.find('\n'), console.size() - 1) << console;  // one line
  EXPECT_EQ(console.rfind("time=", 0), 0u);
  EXPECT_NE(console.find(" level=INFO+2 msg=copying done=true\n"), std::string::npos) << console;

  std::vector<std::string> lines = fileLines(logs);
  ASSERT_EQ(lines.size(), 3u);
  // The time differs from run to run, so the comparison starts at the quote that closes it. It
  // fixes the key order too: level, msg, pkg, then the attributes.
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
  // The debug record is missing from the console but counted here: verbose changes the console,
  // not what the file takes.
  EXPECT_EQ(fileLines(logs).size(), 2u);
}

TEST_F(PendrallLogging, BeforeSetUpBasicInfoIsSilentAndForUsesTheQuietConsole) {
  ::testing::internal::CaptureStderr();
  // Order matters: with no Init and no For call yet, BasicInfo drops its record. After the For
  // call below, the same function prints.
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
  // A regular file stands where a parent folder is needed, so making the log folder under it
  // fails.
  std::string blocked = folder.write("file", "x");
  common::Status failed = logging::Init(blocked + "/logs", false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text().rfind("mkdir ", 0), 0u) << failed.error().text();
  ::testing::internal::CaptureStderr();
  // An INFO record shows only on a verbose console, so its appearance proves that the first Init's
  // logger outlived the failed second one.
  logging::For("serve").info("still verbose");
  std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("still verbose"), std::string::npos);
  // The one entry is the blocking file, so neither Init added anything here.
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
  // Both handlers get the same chain. pkg is added before withGroup and stays at the top; id and
  // the attributes of the call come after it, so they become req.id and so on in text and members
  // of a req object in JSON.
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
  // Text quotes a value that is empty or holds a space, a quote or an equals sign, and leaves <a>&
  // bare. The 1500 ms duration reads 1.5s here but is 1500000000 nanoseconds in the JSON line
  // below.
  EXPECT_EQ(text[0].substr(level),
            " level=WARN msg=\"say \\\"hi\\\"\" pkg=p req.id=\"a=b\" req.empty=\"\" req.took=1.5s "
            "req.ratio=0.5 req.html=<a>&\n");
  // Local time with milliseconds and the zone: 2025-01-31T17:45:02.123+01:00 or ...Z.
  std::string time = text[0].substr(5, level - 5);
  // substr(5) has skipped "time=". Date and time to the second take 19 characters, so the point is
  // at index 19; with three digits and Z the length is 24, with an offset such as +01:00 it is 29.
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
  // Each sink counts its call and then fails with its own name, so the counts show where a record
  // went and the returned error shows whose failure is reported.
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
  // ERROR passes both thresholds. The console fails as well, as its count shows, yet the error
  // returned is the file's.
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

// Without --debuglogdir a run logs to $LOCALAPPDATA, else beside the services' logs when run from
// an install by the account that owns it, else to a folder of the account's own: never to a fixed
// folder every account may write.
TEST_F(PendrallLogging, DefaultLogDirIsTheInstallsTreeOrTheAccountsOwn) {
  const std::string own = folder.file("install");
  fs::create_directories(own);
  std::string foreign = "/";  // root's, unless this test runs as root
  // Giving a folder to another account needs root, so only root makes the foreign install itself.
  if (::geteuid() == 0) {
    foreign = folder.file("foreign-install");
    fs::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  // An empty LOCALAPPDATA acts like an unset one. A set value wins even over an install the
  // account owns, and an install owned by another account is passed over for the folder under
  // HOME.
  struct Case {
    const char* localAppData;
    const char* install;  // OSTREL_HOME
    std::string expected;
  } cases[] = {
      {"/home/u/.local", own.c_str(), "/home/u/.local/cbl/logs"},
      {"", own.c_str(), "/data/OSTREL/20_1_0/logs/pendrall"},
      {nullptr, own.c_str(), "/data/OSTREL/20_1_0/logs/pendrall"},
      {"", foreign.c_str(), "/home/u/.local/share/cbl/logs"},
      {"", nullptr, "/home/u/.local/share/cbl/logs"},  // this test's folder holds no install
  };
  common::testing::ScopedEnv data("PROGRAMDATA", "/data");
  common::testing::ScopedEnv home("HOME", "/home/u");
  for (const Case& c : cases) {
    common::testing::ScopedEnv local("LOCALAPPDATA", c.localAppData);
    common::testing::ScopedEnv install("OSTREL_HOME", c.install);
    EXPECT_EQ(logging::DefaultLogDir(), c.expected)
        << (c.localAppData ? c.localAppData : "<unset>") << " " << (c.install ? c.install : "-");
  }
}

// Root runs these commands: a log folder that is a link, not a folder, or another account's is
// refused, naming it, and nothing is written through it.
TEST_F(PendrallLogging, InitRefusesALogFolderItCannotTrust) {
  const std::string target = folder.file("target");
  fs::create_directories(target);
  fs::create_directory_symlink(target, folder.file("link"));
  folder.write("file", "x");
  std::vector<std::pair<std::string, std::string>> refused = {{"link", " is a symbolic link"},
                                                              {"file", " is not a folder"}};
  if (::geteuid() == 0) {
    fs::create_directories(folder.file("foreign"));
    ASSERT_EQ(::chown(folder.file("foreign").c_str(), 65534, 65534), 0);
    refused.emplace_back("foreign", " belongs to another user");
  }
  for (const auto& [name, reason] : refused) {
    common::Status status = logging::Init(folder.file(name), false);
    ASSERT_FALSE(status.ok()) << name;
    EXPECT_EQ(status.error().text(), "log folder " + folder.file(name) + reason);
  }
  // The link pointed here, so an empty target shows that Init was refused before it created a
  // file.
  EXPECT_TRUE(fs::is_empty(target));
  if (::geteuid() == 0) {
    EXPECT_TRUE(fs::is_empty(folder.file("foreign")));
  }
}

// A file already there under this run's name (or the next seconds' names) is never opened, let
// alone truncated: the run takes a name of its own, in a folder made for this account alone.
TEST_F(PendrallLogging, InitCreatesItsOwnFileAndLeavesExistingOnesAlone) {
  const std::string logs = folder.file("logs");
  fs::create_directories(logs);
  std::vector<std::string> planted;
  const auto now = std::chrono::system_clock::now();
  // Init stamps its file name with the current second, which may tick over between this loop and
  // the call, so the names for this second and the next two are taken.
  for (int second = 0; second < 3; ++second) {
    std::time_t at = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(second));
    std::tm local{};
    ::localtime_r(&at, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
    planted.push_back(logs + "/cbl_" + stamp + ".log");
    std::ofstream(planted.back()) << "keep";
  }
  ASSERT_TRUE(logging::Init(logs, false).ok());
  logging::For("test").info("written");
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(logs)) {
    // Whatever is not in the planted list was made by Init; the test does not predict the chosen
    // name beyond its cbl_ start.
    if (std::find(planted.begin(), planted.end(), entry.path().string()) == planted.end())
      made.push_back(entry.path());
  }
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].filename().string().rfind("cbl_", 0), 0u);
  EXPECT_NE(common::readWholeFile(made[0])->find("\"msg\":\"written\""), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(made[0].c_str(), &info), 0);
  // Masking with 0777 drops the file-type bits that stat also reports; 0600 leaves the log to its
  // owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const std::string& file : planted) EXPECT_EQ(*common::readWholeFile(file), "keep");

  // Here Init makes the folder itself, so the folder's mode can be checked as well.
  const std::string fresh = folder.file("new/logs");
  ASSERT_TRUE(logging::Init(fresh, false).ok());
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
