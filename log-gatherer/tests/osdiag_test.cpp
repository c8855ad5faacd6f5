#include <gtest/gtest.h>

#include <re2/re2.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "common/files.hpp"
#include "osdiag.hpp"
#include "support/fixture.hpp"

namespace sweepkit {
namespace {

TEST(OsDiag, SanitizedEnvironment) {
  EXPECT_EQ(sanitizeEnvironment({"PATH=/usr/bin:/bin", "MY_API_KEY=abc", "AUTHOR=me", "=C:=C:\\x",
                                 "NOVALUE", "db_Password=x=y"}),
            "PATH=/usr/bin:/bin\nMY_API_KEY=***REDACTED***\nAUTHOR=***REDACTED***\n=C:=C:\\x\n"
            "NOVALUE\ndb_Password=***REDACTED***\n");
}

TEST(OsDiag, FailuresLeaveTheirFileAndOneError) {
  common::testing::TempFolder work;
  std::ostringstream out;
  std::vector<std::string> progress;
  OsDiagOptions options;
  options.progress = [&](const std::string& text) { progress.push_back(text); };
  options.commands = {
      {"info", "echo.txt", {"echo", "hello"}},
      {"info", "env.txt", {}},
      {"networking", "firewall.txt", {"sh", "-c", "echo no firewall; exit 3"}},
      {"services", "missing.txt", {"no-such-program-here", "x"}},
  };
  options.environment = {"TOKEN_X=1", "HOME=/root"};
  options.searchPath = "/usr/bin:/bin";
  Result result = osDiag(Log(out, false), options, work.path());
  EXPECT_EQ(result.files,
            (std::vector<std::string>{"os/info/echo.txt", "os/info/env.txt",
                                      "os/networking/firewall.txt", "os/services/missing.txt"}));
  EXPECT_EQ(result.errors,
            (std::vector<std::string>{
                "command \"sh -c echo no firewall; exit 3\": exit status 3",
                "command \"no-such-program-here x\": exec: \"no-such-program-here\": executable "
                "file not found in $PATH"}));
  EXPECT_EQ(*common::readWholeFile(work.path() / "os/info/echo.txt"), "hello\n");
  EXPECT_EQ(*common::readWholeFile(work.path() / "os/networking/firewall.txt"), "no firewall\n");
  EXPECT_EQ(*common::readWholeFile(work.path() / "os/services/missing.txt"), "");
  EXPECT_EQ(*common::readWholeFile(work.path() / "os/info/env.txt"),
            "TOKEN_X=***REDACTED***\nHOME=/root\n");
  EXPECT_TRUE(std::filesystem::is_directory(work.path() / "os/storage"));
  EXPECT_EQ(progress, (std::vector<std::string>{"system info → " + work.str() + "/os/info",
                                                "networking → " + work.str() + "/os/networking",
                                                "services → " + work.str() + "/os/services"}));
}

TEST(OsDiag, DefaultListKeepsTheSectionsAndFileNames) {
  const auto& list = defaultDiagnostics();
  ASSERT_EQ(list.size(), 15u);
  EXPECT_EQ(list[3].file, "env.txt");
  EXPECT_TRUE(list[3].argv.empty());
  EXPECT_EQ(list[7].file, "firewall.txt");
  EXPECT_EQ(list[14].section, "services");
  EXPECT_EQ(list[14].file, "eventlog_ostrel.txt");
}

// The task list names each process, its pid, owner and state, and never its arguments, which may
// hold another program's secrets.
TEST(OsDiag, TaskListHoldsNoCommandLines) {
  const auto& list = defaultDiagnostics();
  auto entry = std::find_if(list.begin(), list.end(),
                            [](const DiagCommand& c) { return c.file == "tasklist.txt"; });
  ASSERT_NE(entry, list.end());
  const std::string marker = "tasklist-secret-" + std::to_string(::getpid());
  // A shell whose argv holds the marker; "; :" keeps it from becoming sleep, so it stays listed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::setpgid(0, 0);  // a group of its own, so its sleep goes with it
    ::dup2(ready[1], 1);
    ::execl("/bin/sh", "sh", "-c", "echo; sleep 60; :", "sh", marker.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(ready[1]);
  char line = 0;
  EXPECT_EQ(::read(ready[0], &line, 1), 1);  // the shell runs
  ::close(ready[0]);
  common::testing::TempFolder work;
  std::ostringstream out;
  OsDiagOptions options;
  options.commands = {*entry};
  options.searchPath = "/usr/bin:/bin";
  Result result = osDiag(Log(out, false), options, work.path());
  ::kill(-holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_TRUE(result.errors.empty()) << result.errors.front();
  const std::string text = *common::readWholeFile(work.path() / "os/storage/tasklist.txt");
  EXPECT_TRUE(RE2::FullMatch(text.substr(0, text.find('\n')), R"(COMMAND +PID USER +STAT)"))
      << text;
  EXPECT_TRUE(RE2::PartialMatch(text, "\nsh +" + std::to_string(holder) + " +\\S+ +\\S+\n"))
      << text;
  EXPECT_EQ(text.find(marker), std::string::npos) << text;
}

TEST(OsDiag, RunSkipsThemWithNoOsCommands) {
  testing::FakeHost fake;
  fake.host.diagnostics = {{"info", "echo.txt", {"echo", "hi"}}};
  fake.run({"-no-os-commands", "-include-db=false"});
  for (const auto& entry : testing::readZip(fake.zip())) {
    EXPECT_EQ(entry.name.find("/os/"), std::string::npos) << entry.name;
  }
  testing::FakeHost with;
  with.host.diagnostics = {{"info", "echo.txt", {"echo", "hi"}}};
  with.run({"-include-db=false"});
  EXPECT_NE(with.out.str().find("  → Collecting OS diagnostics ...\n      • system info → "),
            std::string::npos);
}

}  // namespace
}  // namespace sweepkit
