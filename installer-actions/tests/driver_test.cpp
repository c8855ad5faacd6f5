// The action runner: arguments and property files, the report that never shows a secret, and the
// shared library run through setwick-run as the installer would load it.
#include <string>
#include <vector>

#include "common/child_process.hpp"
#include "driver.hpp"
#include "support/native_support.hpp"

#include <gtest/gtest.h>

namespace {

using setwick::driver::Options;
using setwick::driver::ParseArguments;

void writeText(const std::string& path, const std::string& text) {
  native_testing::writeBytes(path, native_testing::Bytes(text.begin(), text.end()));
}

TEST(SetwickDriver, Arguments) {
  native_testing::TempFolder folder;
  writeText(folder.file("good.properties"),
            "# dialog values\r\nUSER_NAME=admin\r\n\r\nPASSWORD=a=b c\r\n");
  writeText(folder.file("bad.properties"), "USER_NAME=admin\nno equals sign\n");
  using Properties = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string error;  // empty: accepted
    Properties properties{};
    bool cancel = false;
  } cases[] = {
      {"inline values, later wins",
       {"AppToken", "ENV=NO", "MORVATYPE=MORVA7", "ENV="},
       "",
       {{"ENV", "NO"}, {"MORVATYPE", "MORVA7"}, {"ENV", ""}}},
      {"file with comments, blank lines and CRLF",
       {"AppToken", "--properties", folder.file("good.properties"), "--cancel"},
       "",
       {{"USER_NAME", "admin"}, {"PASSWORD", "a=b c"}},
       true},
      {"no action", {"--cancel"}, "no action named"},
      {"value without a name", {"AppToken", "=x"}, "expected NAME=VALUE, got \"\""},
      {"unknown option", {"AppToken", "--quiet"}, "unknown option --quiet"},
      {"option without its value", {"AppToken", "--properties"}, "--properties needs a value"},
      {"bad file line",
       {"AppToken", "--properties", folder.file("bad.properties")},
       folder.file("bad.properties") + " line 2: expected NAME=VALUE, got \"no equals sign\""},
      {"missing file",
       {"AppToken", "--properties", folder.file("none")},
       "read properties " + folder.file("none")},
  };
  for (const auto& c : cases) {
    auto parsed = ParseArguments(c.arguments);
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.ok()) << c.name;
      EXPECT_TRUE(parsed.error().text().starts_with(c.error))
          << c.name << ": " << parsed.error().text();
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().text();
    EXPECT_EQ(parsed->action, "AppToken") << c.name;
    EXPECT_EQ(parsed->properties, c.properties) << c.name;
    EXPECT_EQ(parsed->cancel, c.cancel) << c.name;
  }
}

TEST(SetwickDriver, ReportMasksSecrets) {
  Options options;
  options.properties = {{"PASSWORD", "dialog-secret"}};
  setwick::driver::Session session(options);
  for (const char* name : {"MORVA_PASSWORD", "PASSWORD", "TPM_OWNERAUTH", "MORVA_USERNAME"})
    session.setProperty(name, std::string("value-of-") + name);
  session.logMessage(setwick::MessageKind::kInfo, "Action:  a line");
  std::ostringstream out;
  setwick::driver::Report(session, 0, out);
  EXPECT_EQ(out.str(), "Action:  a line\n"
                       "MORVA_PASSWORD=********\n"
                       "MORVA_USERNAME=value-of-MORVA_USERNAME\n"
                       "PASSWORD=********\n"
                       "TPM_OWNERAUTH=********\n"
                       "status: 0\n");
}

// The deliverable itself: only the six entry points leave the library, and an action runs from it.
TEST(SetwickDriver, SharedLibraryThroughTheRunner) {
  native_testing::TempFolder folder;
  writeText(folder.file("secrets.properties"), "MORVA_PASSWORD=from-the-file\n");
  auto runner = [&](std::vector<std::string> arguments,
                    const std::vector<std::string>& environment) {
    common::process::Command command;
    command.program = SETWICK_RUN_BIN;
    command.args = std::move(arguments);
    command.args.insert(command.args.end(), {"--library", SETWICK_LIBRARY});
    command.environment = common::process::environmentWith(environment);
    command.timeout = std::chrono::seconds(60);
    auto outcome = common::process::run(command);
    EXPECT_TRUE(outcome.ok());
    return outcome.ok() ? *outcome : common::process::Outcome{};
  };
  auto ran = runner({"EnvironmentVariable", "--properties", folder.file("secrets.properties")},
                    {"MORVA_USERNAME=installer", "MORVA_PASSWORD=env-secret"});
  EXPECT_EQ(ran.exitStatus, 0) << ran.output;
  EXPECT_EQ(ran.output, "ENV=YES\n"
                        "MORVA_PASSWORD=********\n"
                        "MORVA_USERNAME=installer\n"
                        "status: 0\n");

  for (const char* hidden : {"NoSuchAction", "_ZN7setwick19KitModuleInitializeEv",
                             "_ZN5Morva4UTIL11DetectMORVAERKN4ustl13better_stringIcEERiS6_"}) {
    auto missing = runner({hidden}, {});
    EXPECT_EQ(missing.exitStatus, 2) << hidden;
    EXPECT_NE(missing.output.find("has no action"), std::string::npos) << missing.output;
  }
}

}  // namespace
