// Flag parsing as this program's rules have it, and the precedence of flags, host files and the
// environment.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "common/child_process.hpp"
#include "common/files.hpp"
#include "common/scoped_service_credential.hpp"
#include "common/test_process.hpp"
#include "common/temp_folder.hpp"
#include "startup.hpp"

namespace baseline::startup {
namespace {

// The returned function owns the map, so it can outlive this call. A name not in the map reads as
// unset, which keeps the real environment of the machine out of the results.
Env fakeEnv(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(StartupFlags, ParserTable) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parses
    // Names of the flags that were really passed, without their dashes. Settings need this to tell
    // an empty value from a flag left out.
    std::set<std::string> given;
  };
  // One dash and two mean the same, and a value follows "=" or comes as the next argument. Parsing
  // stops at the first argument that is not a flag, or after "--": in the third row "extra" ends
  // it, so -port=1 is not among the given flags.
  const Case cases[] = {
      {{"-port=7000", "--depot-path", "/d"}, "", {"port", "depot-path"}},
      {{"--callback-url="}, "", {"callback-url"}},
      {{"-callback-insecure-skip-verify", "extra", "-port=1"},
       "",
       {"callback-insecure-skip-verify"}},
      {{"-callback-insecure-skip-verify", "false"}, "", {"callback-insecure-skip-verify"}},
      {{"--", "-port=1"}, "", {}},
      {{"-port=abc"}, "invalid value \"abc\" for flag -port: parse error", {}},
      {{"-callback-insecure-skip-verify=maybe"},
       "invalid boolean value \"maybe\" for -callback-insecure-skip-verify: parse error",
       {}},
      {{"-nope"}, "flag provided but not defined: -nope", {}},
      {{"-log-dir"}, "flag needs an argument: -log-dir", {}},
      {{"---port=1"}, "bad flag syntax: ---port=1", {}},
  };
  for (const Case& c : cases) {
    auto flags = parseFlags(c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(flags.ok()) << c.args[0];
      EXPECT_EQ(flags.error().text(), c.error);
      // A row that must fail has no flags to compare, so the rest of the loop body is skipped.
      continue;
    }
    ASSERT_TRUE(flags.ok()) << flags.error().text();
    EXPECT_EQ(flags->given, c.given) << c.args[0];
  }
  // The word "false" is taken as the first plain argument and not as the flag's value. Turning the
  // flag off needs the "=" form.
  auto bare = parseFlags({"-callback-insecure-skip-verify", "false"});
  EXPECT_TRUE(bare->callbackInsecureSkipVerify) << "a boolean takes no separate value";
  // Asking for help is a successful parse with a mark set, not an error.
  EXPECT_TRUE(parseFlags({"-help"})->help);
  EXPECT_TRUE(parseFlags({"-h"})->help);
}

TEST(StartupSettings, PrecedenceTable) {
  const Flags none;
  SystemYAML system;
  system.port = 7000;
  system.callbackUrl = "https://sys/internal/v1";
  // A limit below zero is not taken over: the default of 30 replaces it. The positive 5 below is
  // kept, and the delete limit, which is not set at all, becomes 2.
  system.maxBaselines = -3;
  system.maxConcurrentUpload = 5;
  UserYAML user;
  user.depotPath = "/user/depot";
  user.logLevel = "debug";
  std::vector<std::string> warnings;

  // These values compete with the two files above. Only the log folder comes through, because
  // neither file sets it.
  auto env = fakeEnv({{"BASELINE_PORT", "8000"},
                      {"BASELINE_CALLBACK_URL", "https://env/internal/v1"},
                      {"BASELINE_DEPOT_PATH", "/env/depot"},
                      {"BASELINE_LOG_DIR", "/env/logs"},
                      {"PROGRAMDATA", "/pd"}});
  Settings s = resolve(none, system, user, env, warnings);
  EXPECT_EQ(s.port, 7000) << "system.yaml's port beats the environment";
  EXPECT_EQ(s.callbackUrl, "https://sys/internal/v1");
  EXPECT_EQ(s.depotPath, "/user/depot") << "user.yaml beats the environment";
  EXPECT_EQ(s.logDir, "/env/logs");
  EXPECT_EQ(s.logLevel, "debug");
  EXPECT_EQ(s.zoltraUrl, "http://localhost:5030");
  EXPECT_EQ(s.maxBaselines, 30);
  EXPECT_EQ(s.maxConcurrentUpload, 5);
  EXPECT_EQ(s.maxConcurrentDelete, 2);
  EXPECT_EQ(s.listenAddresses, (std::vector<std::string>{"127.0.0.1", "::1"}));

  // An empty value still counts as given. It beats both files, the environment and the default,
  // which is how a start can switch a setting off.
  auto emptyGiven = parseFlags(
      {"--callback-url=", "--depot-path=", "--log-dir=", "--log-level=", "--zoltra-url="});
  s = resolve(*emptyGiven, system, user, env, warnings);
  EXPECT_EQ(s.callbackUrl, "");
  EXPECT_EQ(s.depotPath, "");
  EXPECT_EQ(s.logDir, "");
  EXPECT_EQ(s.logLevel, "");
  EXPECT_EQ(s.zoltraUrl, "");

  // The deployment mode outranks even the callback URL in system.yaml and selects port 63004
  // instead of 63002.
  auto wendro = fakeEnv({{"DEPLOYMENT_MODE", "WENDRO"}});
  EXPECT_EQ(resolve(none, system, std::nullopt, wendro, warnings).callbackUrl,
            "https://localhost:63004/internal/v1");
  UserYAML wendroUser;
  // The mode may also come from user.yaml, and its letter case does not matter.
  wendroUser.mode = "Wendro";
  EXPECT_EQ(resolve(none, system, wendroUser, fakeEnv({}), warnings).callbackUrl,
            "https://localhost:63004/internal/v1");
  // A flag on the command line still wins over the mode, so the order for this URL is flag, mode,
  // system.yaml, environment, default.
  EXPECT_EQ(
      resolve(*parseFlags({"-callback-url=https://x/internal/v1"}), system, user, wendro, warnings)
          .callbackUrl,
      "https://x/internal/v1");

  // resolve() appends to the list it is given, so it is emptied here to compare the warnings of
  // the next call alone.
  warnings.clear();
  s = resolve(none, std::nullopt, std::nullopt,
              fakeEnv({{"BASELINE_PORT", "abc"}, {"PROGRAMDATA", "/pd"}}), warnings);
  // A port that is not a number is ignored with a warning and the default is used. It does not
  // stop the start.
  EXPECT_EQ(s.port, 63005);
  EXPECT_EQ(warnings,
            std::vector<std::string>{"warning: invalid BASELINE_PORT=\"abc\"; ignoring."});
  EXPECT_EQ(s.callbackUrl, "https://localhost:63002/internal/v1");
  // With nothing else set, the depot and log folders are both built below PROGRAMDATA.
  EXPECT_EQ(s.depotPath, "/pd/OSTREL/depot");
  EXPECT_EQ(s.logDir, "/pd/OSTREL/20_1_0/logs");
  EXPECT_EQ(s.logLevel, "info");
}

TEST(StartupSettings, SystemYamlKeysUnderBaseline) {
  // Unknown keys below "baseline" and other top-level keys are passed over without an error.
  auto parsed = parseSystemYAML(
      "baseline:\n  port: 7000\n  max_baselines: 4\n  callback_url: https://h/internal/v1\n"
      "  unknown: 1\nother: x\n");
  ASSERT_TRUE(parsed.ok()) << parsed.error().text();
  EXPECT_EQ(parsed->port, 7000);
  EXPECT_EQ(parsed->maxBaselines, 4);
  EXPECT_EQ(parsed->callbackUrl, "https://h/internal/v1");
  // A known key with a value of the wrong type fails the whole parse, unlike the bad port in the
  // environment, which is only warned about.
  EXPECT_FALSE(parseSystemYAML("baseline:\n  port: seven\n").ok());
  EXPECT_FALSE(parseSystemYAML("baseline: [\n").ok());
}

#ifdef BASELINE_BINARY
// A CA file that is there but unusable stops the start; one the hub has not made yet does not
// (that road runs in the hub-routes test).
TEST(StartupProgram, UnusableCallbackCAFileStopsTheStart) {
  common::testing::TempFolder dir;
  const std::string junk = dir.str() + "/junk.pem";
  {
    std::FILE* out = std::fopen(junk.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs("not a certificate\n", out);
    std::fclose(out);
  }
  // The first file can be read but holds no certificate. The second path exists but is a folder,
  // so reading it fails; the system's reason follows the colon and is left out of the comparison.
  struct Case {
    std::string ca;
    std::string message;
  } cases[] = {
      {junk, "error: no certificates found in --callback-ca-cert " + junk},
      {dir.str(), "error: read --callback-ca-cert " + dir.str() + ": "},
  };
  // The credential has to be valid here, or the program would stop on it and the CA message would
  // not be what is tested.
  common::testing::ScopedServiceCredential credential(dir.path());
  for (const Case& c : cases) {
    // Port 0 avoids a clash with a running service, and the paths all lie in the temporary folder.
    // The named user config does not exist, which must not stop the start by itself.
    common::process::Command command{
        .program = BASELINE_BINARY,
        .args = {"--port=0", "--zoltra-url=", "--log-dir=", "--depot-path=" + dir.str(),
                 "--user-config=" + dir.str() + "/none.yaml", "--callback-ca-cert=" + c.ca},
        .environment = std::vector<std::string>{"OSTREL_HOME=" + dir.str(),
                                                std::string(common::kServiceCredentialEnv) + "=" +
                                                    credential.file().string()}};
    // If the program started after all it would go on serving, so the time limit ends the wait.
    command.timeout = std::chrono::seconds(60);
    command.serviceCredential = common::process::ServiceCredentialInChild::kKeep;  // a service
    auto outcome = common::process::run(command);
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    EXPECT_EQ(outcome->exitStatus, 1) << outcome->output;
    EXPECT_NE(outcome->output.find(c.message), std::string::npos) << outcome->output;
  }
}

// The version line carries the build's stamps and the listening line the address really bound.
TEST(StartupProgram, VersionAndListeningLinesSayWhatIsTrue) {
  common::testing::TempFolder dir;
  // The flags go into a small script because the child is launched from a path and an environment
  // alone. The exec replaces the shell, so the SIGTERM sent at the end reaches the program itself.
  const std::string script = dir.str() + "/run.sh";
  {
    std::FILE* out = std::fopen(script.c_str(), "w");
    ASSERT_NE(out, nullptr);
    std::fputs(("#!/bin/sh\nexec " BASELINE_BINARY
                " --port=0 --listen-address=127.0.0.1 --zoltra-url= --log-dir= --depot-path=" +
                dir.str() + " --user-config=" + dir.str() + "/none.yaml\n")
                   .c_str(),
               out);
    std::fclose(out);
  }
  // The script must be executable by its owner, or the child cannot be launched.
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  common::testing::ScopedServiceCredential credential(dir.path());
  common::testing::ChildProcess program(
      script, {"OSTREL_HOME=" + dir.str(),
               std::string(common::kServiceCredentialEnv) + "=" + credential.file().string()});
  // The version line is awaited before the listening line, in the order the program prints them.
  const std::string version = program.waitForLine("baseline version=");
  EXPECT_EQ(version.find("unknown"), std::string::npos) << version;
  EXPECT_NE(version.find(" built=20"), std::string::npos) << version;
  const std::string listening = program.waitForLine("Baseline Manager listening on ");
  const size_t at = listening.find("listening on 127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << listening;
  // The prefix is 23 characters long, so 25 also takes in the next two. Port 0 would read "0 "
  // there, while a port such as 40123 reads "40".
  EXPECT_NE(listening.substr(at, 25), "listening on 127.0.0.1:0 ") << "the bound port, not 0";
  EXPECT_EQ(program.stop(SIGTERM), -1);
}

// Without a secret it can trust the service cannot tell the hub from any local process: it does
// not start, names the file and leaves it as it was.
TEST(StartupProgram, AMissingOrUnsafeCredentialStopsTheStart) {
  common::testing::TempFolder dir;
  common::testing::ScopedServiceCredential credential(dir.path());
  const std::string file = credential.file().string();
  // Read access for the group is enough for the program to refuse the file.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  // The content is taken before the runs so that it can be shown at the end that the program did
  // not replace the secret.
  const std::string before = *common::readWholeFile(file);
  const std::string missing = dir.str() + "/none.credential";
  // Both cases go through the same checks: a file that others can read and a path where no file
  // exists.
  for (const std::string& named : {file, missing}) {
    common::process::Command command{
        .program = BASELINE_BINARY,
        .args = {"--port=0", "--zoltra-url=", "--log-dir=", "--depot-path=" + dir.str(),
                 "--user-config=" + dir.str() + "/none.yaml"},
        .environment = std::vector<std::string>{
            "OSTREL_HOME=" + dir.str(), std::string(common::kServiceCredentialEnv) + "=" + named}};
    command.timeout = std::chrono::seconds(60);
    command.serviceCredential = common::process::ServiceCredentialInChild::kKeep;  // a service
    auto outcome = common::process::run(command);
    ASSERT_TRUE(outcome.ok()) << outcome.error().text();
    EXPECT_EQ(outcome->exitStatus, 1) << outcome->output;
    EXPECT_NE(outcome->output.find("error: service credential " + named + ": "), std::string::npos)
        << outcome->output;
    // The refusal has to come before the port is opened, so the listening line must not appear at
    // all.
    EXPECT_EQ(outcome->output.find("listening"), std::string::npos) << outcome->output;
  }
  EXPECT_EQ(*common::readWholeFile(file), before);
  // A missing credential is reported and not created by the service.
  EXPECT_FALSE(std::filesystem::exists(missing));
}
#endif

}  // namespace
}  // namespace baseline::startup
