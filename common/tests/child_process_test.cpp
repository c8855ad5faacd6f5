#include "common/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

#include "common/scoped_env.hpp"
#include "common/scripted_clock.hpp"
#include "common/temp_folder.hpp"
#include "common/test_process.hpp"

namespace common::process {
namespace {

Outcome mustRun(const Command& command, const Clock& clock = systemClock()) {
  auto outcome = run(command, {}, clock);
  EXPECT_TRUE(outcome.ok()) << outcome.error().text();
  return outcome.ok() ? *outcome : Outcome{};
}

Command shell(std::string script) {
  return Command{.program = "/bin/sh", .args = {"-c", std::move(script)}};
}

using common::testing::TempFolder;

TEST(ChildProcess, ArgumentsReachTheChildVerbatim) {
  const std::vector<std::string> args{"%s|", "two words", "\"quoted\"", "$(id)", "a;b", "", "-x"};
  auto outcome = mustRun(Command{.program = "/usr/bin/printf", .args = args});
  EXPECT_EQ(outcome.output, "two words|\"quoted\"|$(id)|a;b||-x|");
  EXPECT_EQ(outcome.exitStatus, 0);
}

TEST(ChildProcess, MergedOutputExitStatusStdinAndEnvironment) {
  auto merged = mustRun(shell("echo one; echo two >&2; echo three; cat; exit 3"));
  EXPECT_EQ(merged.output, "one\ntwo\nthree\n");  // stdin is empty, so cat ends at once
  EXPECT_EQ(merged.exitStatus, 3);
  EXPECT_FALSE(merged.timedOut);

  auto env = mustRun(
      Command{.program = "/usr/bin/env", .environment = std::vector<std::string>{"ONLY=1"}});
  EXPECT_EQ(env.output, "ONLY=1\n");

  setenv("CHILD_PROCESS_TEST", "outer", 1);
  auto overridden = environmentWith({"CHILD_PROCESS_TEST=inner"});
  EXPECT_EQ(std::count(overridden.begin(), overridden.end(), "CHILD_PROCESS_TEST=inner"), 1);
  EXPECT_EQ(std::count(overridden.begin(), overridden.end(), "CHILD_PROCESS_TEST=outer"), 0);

  TempFolder folder;
  auto pwd = mustRun(Command{.program = "/bin/pwd", .workingDir = folder.path().string()});
  EXPECT_EQ(pwd.output, std::filesystem::canonical(folder.path()).string() + "\n");

  auto signalled = mustRun(shell("kill -TERM $$"));
  EXPECT_EQ(signalled.exitStatus, -1);
  EXPECT_EQ(signalled.signal, SIGTERM);
}

TEST(ChildProcess, ErrorsKeptApartOnBothStartPaths) {
  for (bool watched : {false, true}) {
    Command command = shell("echo one; echo warn >&2; echo two; head -c 5000 /dev/zero >&2");
    command.errorsApart = true;
    command.endWithCaller = watched;
    command.maxOutputBytes = 3000;
    auto outcome = mustRun(command);
    EXPECT_EQ(outcome.output, "one\ntwo\n") << "watched=" << watched;
    EXPECT_TRUE(outcome.errors.starts_with("warn\n")) << "watched=" << watched;
    // One cap over both.
    EXPECT_EQ(outcome.output.size() + outcome.errors.size(), 3000u) << "watched=" << watched;
    EXPECT_TRUE(outcome.outputCapped);
    EXPECT_EQ(outcome.exitStatus, 0);
  }
}

TEST(ChildProcess, InheritedDescriptorsAreClosedInTheChild) {
  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  auto outcome = mustRun(shell("ls /proc/$$/fd"));
  ::close(leaked);
  std::istringstream lines(outcome.output);
  std::set<std::string> fds;
  for (std::string line; std::getline(lines, line);) fds.insert(line);
  EXPECT_EQ(fds.count(std::to_string(leaked)), 0u) << outcome.output;
  EXPECT_EQ(fds.count("0") + fds.count("1") + fds.count("2"), 3u);
}

TEST(ChildProcess, DeadlineKillsTheWholeProcessGroup) {
  TempFolder folder;
  const auto pidFile = folder.path() / "pid";
  // Time stands still until the grandchild is running, then jumps an hour ahead. The first
  // reading sets the deadline: it is taken after the spawn, and on a loaded machine the shell
  // may already have written the pid file by then.
  const auto start = std::chrono::steady_clock::now();
  bool deadlineSet = false;
  const common::testing::ScriptedClock clock([&] {
    if (!std::exchange(deadlineSet, true)) return start;
    return std::filesystem::exists(pidFile) ? start + std::chrono::hours(1) : start;
  });
  Command command =
      shell("sleep 300 & echo $! > pid.tmp && mv pid.tmp pid; echo started; exec sleep 300");
  command.workingDir = folder.path().string();
  command.timeout = std::chrono::seconds(5);
  auto outcome = mustRun(command, clock);
  EXPECT_TRUE(outcome.timedOut);
  EXPECT_EQ(outcome.exitStatus, -1);
  EXPECT_EQ(outcome.signal, SIGKILL);

  std::ifstream in(pidFile);
  pid_t grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The kill is delivered asynchronously: wait for the grandchild's exit event, not for a time.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0));
  if (pidfd >= 0) {
    pollfd exited{pidfd, POLLIN, 0};
    EXPECT_EQ(::poll(&exited, 1, 10000), 1) << "grandchild still running";
    ::close(pidfd);
  } else {
    EXPECT_EQ(errno, ESRCH);
  }
}

// Runs `command` (whose script writes "pids": its own id and a child's, then the marker) in a
// forked caller, kills the caller with SIGKILL once `marker` exists, and expects the script and
// its child to go with it.
void killCallerOnceMarked(const Command& command, const TempFolder& folder,
                          const std::string& marker) {
  ASSERT_TRUE(
      common::testing::killForkedCallerOnce([&] { (void)run(command); }, folder.path() / marker));
  std::ifstream in(folder.path() / "pids");
  pid_t script = 0;
  pid_t grandchild = 0;
  in >> script >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(common::testing::waitUntilGone(script)) << "script still running";
  EXPECT_TRUE(common::testing::waitUntilGone(grandchild)) << "grandchild still running";
  if (::kill(grandchild, 0) == 0) ::kill(-script, SIGKILL);
}

// The caller of the run is killed with SIGKILL mid-run; the script and the child it started must
// not outlive it. The script marks only once the caller has read past the pipe's buffer, that is
// once the run is in its wait loop with the group handed to the watcher.
TEST(ChildProcess, AKilledCallerTakesTheGroupWithIt) {
  TempFolder folder;
  Command command =
      shell("sleep 100000 & echo $$ $! > pids.tmp && mv pids.tmp pids; head -c 300000 /dev/zero; "
            ": > drained; wait");
  command.workingDir = folder.path().string();
  command.maxOutputBytes = 1;
  command.endWithCaller = true;
  killCallerOnceMarked(command, folder, "drained");
}

// The program stops its caller the moment it starts, before the caller's run can take another
// step, and the caller is then killed: the group must still go, so it was handed to the watcher
// before the program ran.
TEST(ChildProcess, ACallerKilledAsTheProgramStartsTakesTheGroupWithIt) {
  TempFolder folder;
  Command command = shell("kill -STOP $PPID; sleep 100000 & echo $$ $! > pids.tmp && "
                          "mv pids.tmp pids; : > started; wait");
  command.workingDir = folder.path().string();
  command.endWithCaller = true;
  killCallerOnceMarked(command, folder, "started");
}

// The watcher is a copy of this program under a name of its own, so it is not taken for it.
TEST(ChildProcess, TheWatcherGoesByANameOfItsOwn) {
  Command command = shell("true");
  command.endWithCaller = true;
  mustRun(command);
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  int watchers = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) != self || error) continue;
    std::string name;
    std::ifstream(entry.path() / "comm") >> name;
    if (name == kWatcherName) ++watchers;
  }
  EXPECT_GE(watchers, 1);
}

// A child started to be watched (forked) sees the same world as a spawned one.
class EitherStart : public ::testing::TestWithParam<bool> {
 protected:
  Command withStart(Command command) const {
    command.endWithCaller = GetParam();
    return command;
  }
};

TEST_P(EitherStart, TheChildSeesTheSameWorld) {
  const std::vector<std::string> args{"%s|", "two words", "$(id)", "", "-x"};
  EXPECT_EQ(mustRun(withStart(Command{.program = "/usr/bin/printf", .args = args})).output,
            "two words|$(id)||-x|");
  auto merged = mustRun(withStart(shell("echo one; echo two >&2; cat; exit 3")));
  EXPECT_EQ(merged.output, "one\ntwo\n");
  EXPECT_EQ(merged.exitStatus, 3);
  EXPECT_EQ(mustRun(withStart(Command{.program = "/usr/bin/env",
                                      .environment = std::vector<std::string>{"ONLY=1"}}))
                .output,
            "ONLY=1\n");
  TempFolder folder;
  EXPECT_EQ(mustRun(withStart(Command{.program = "/bin/pwd", .workingDir = folder.path().string()}))
                .output,
            std::filesystem::canonical(folder.path()).string() + "\n");

  int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaked, 3);
  auto fds = mustRun(withStart(shell("ls /proc/$$/fd")));
  ::close(leaked);
  EXPECT_EQ(fds.output, "0\n1\n2\n");

  // A signal this process ignores is back at its default in the child.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &previous);
  auto signalled = mustRun(withStart(shell("kill -TERM $$")));
  ::sigaction(SIGTERM, &previous, nullptr);
  EXPECT_EQ(signalled.signal, SIGTERM);
}

TEST_P(EitherStart, AFailedStartIsAnErrorNamingTheProgram) {
  auto missing = run(withStart(Command{.program = "/no/such/program"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("/no/such/program"), std::string::npos);
  auto noFolder = run(withStart(Command{.program = "/bin/true", .workingDir = "/no/such/folder"}));
  ASSERT_FALSE(noFolder.ok());
  EXPECT_NE(noFolder.error().text().find("/bin/true"), std::string::npos);
}

// The secret arrives on descriptor 3 and nowhere else: not in argv or the environment, and the
// pipe holds only the secret, so the child reads to its end.
TEST_P(EitherStart, ASecretReachesTheChildOnItsOwnDescriptorOnly) {
  const std::string secret = "admin\np\"a ss'$(id)\n";
  Command command =
      shell("cat <&3; echo '|'; ls /proc/$$/fd; cat /proc/$$/cmdline /proc/$$/environ");
  command.secretInput = secret;
  auto outcome = mustRun(withStart(command));
  EXPECT_EQ(outcome.output.substr(0, outcome.output.find("|")), secret);
  std::string_view listed(outcome.output);
  listed = listed.substr(listed.find("|\n") + 2);
  EXPECT_EQ(listed.substr(0, 8), "0\n1\n2\n3\n");
  EXPECT_EQ(listed.find("p\"a ss"), std::string_view::npos) << outcome.output;

  Command large = shell("wc -c <&3");
  large.secretInput = std::string(kMaxSecretInputBytes, 'x');
  EXPECT_EQ(mustRun(withStart(large)).output, std::to_string(kMaxSecretInputBytes) + "\n");
  large.secretInput->push_back('x');
  EXPECT_FALSE(run(withStart(large)).ok());
}

// The service credential's variable reaches only a child that asks for it, whether the environment
// is inherited or given; everything else is handed on as it was.
TEST_P(EitherStart, OnlyAChildThatKeepsItSeesTheServiceCredential) {
  const std::string credential = "OSTREL_SERVICE_CREDENTIAL=/var/lib/ostrel/service.credential";
  common::testing::ScopedEnv inherited("OSTREL_SERVICE_CREDENTIAL", "/srv/inherited.credential");
  struct Case {
    std::optional<std::vector<std::string>> environment;
    ServiceCredentialInChild credential;
    std::string expected;
  } cases[] = {
      {std::vector<std::string>{"A=1", credential, "OSTREL_SERVICE_CREDENTIALS=x", "B=2"},
       ServiceCredentialInChild::kDrop, "A=1\nOSTREL_SERVICE_CREDENTIALS=x\nB=2\n"},
      {std::vector<std::string>{"A=1", credential}, ServiceCredentialInChild::kKeep,
       "A=1\n" + credential + "\n"},
      {std::nullopt, ServiceCredentialInChild::kDrop, ""},
      {std::nullopt, ServiceCredentialInChild::kKeep,
       "OSTREL_SERVICE_CREDENTIAL=/srv/inherited.credential\n"},
  };
  for (const Case& c : cases) {
    Command command = c.environment ? Command{.program = "/usr/bin/env"}
                                    : shell("env | grep ^OSTREL_SERVICE_CREDENTIAL= || :");
    command.environment = c.environment;
    command.serviceCredential = c.credential;
    EXPECT_EQ(mustRun(withStart(command)).output, c.expected)
        << (c.credential == ServiceCredentialInChild::kKeep ? "kept" : "dropped");
  }
}

INSTANTIATE_TEST_SUITE_P(ChildProcess, EitherStart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "Spawned"; });

TEST(ChildProcess, StopRequestKillsTheChild) {
  std::stop_source source;
  source.request_stop();
  auto outcome = run(shell("exec sleep 300"), source.get_token());
  ASSERT_TRUE(outcome.ok());
  EXPECT_TRUE(outcome->stopped);
  EXPECT_EQ(outcome->exitStatus, -1);
}

TEST(ChildProcess, MissingProgramAndOutputCap) {
  auto missing = run(Command{.program = "/no/such/program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("/no/such/program"), std::string::npos);

  Command big = shell("head -c 100000 /dev/zero");
  big.maxOutputBytes = 1000;
  auto capped = mustRun(big);
  EXPECT_EQ(capped.output.size(), 1000u);
  EXPECT_EQ(capped.exitStatus, 0);
  EXPECT_TRUE(capped.outputCapped);
  big.maxOutputBytes = 100000;
  EXPECT_FALSE(mustRun(big).outputCapped);
}

}  // namespace
}  // namespace common::process
