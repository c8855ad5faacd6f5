/*
 * Drives the command-line entry point in process, with string streams for its output and a stub in
 * place of real commands. Arguments pass through run into a library built per call, the stub fails
 * with whatever code the line asks for, and the tests compare exit status, output and error text.
 * Other tests call the descriptor reader, the request scanner and the exit status mapping
 * directly. No state is shared between runs: each gets its own registry, streams and library.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "common/pipe_holding.hpp"
#include "cmd/cli/run.hpp"
#include "redfishlib/internal/commands/command.hpp"

namespace morvarest::cli {
namespace {

// A command that fails with the code given in its "code" argument (a number or a text).
class CodeCommand : public commands::CommandInterface {
 public:
  explicit CodeCommand(std::string name) : name_(std::move(name)) {}
  // Without a "code" argument it succeeds and prints "ok", which lets a test tell that the command
  // really ran. With one it fails with the reason "failed", so only the code varies between cases.
  model::CommandOutcome Execute(model::CommandContext context) override {
    const json::Value* code = context.Command->Arg("code");
    if (code == nullptr) return {output::CommandResult::Success(), "ok", std::nullopt};
    output::CommandResult result;
    result.Status = output::kStatusFailed;
    if (code->IsString()) {
      // Values from the command line can arrive as text, so "7" is parsed into the number 7. "x12"
      // does not parse and is kept as text, which lets a test see how run treats an error that is
      // no number.
      auto number = json::Value::Parse(code->AsString());
      result.Error = number.ok() && number->IsNumber() ? std::move(number).value() : *code;
    }
    result.ErrorReason = json::Value::String("failed");
    return {result, "", common::Error("failed")};
  }
  std::string Help() const override { return ""; }
  std::string Name() const override { return name_; }
  common::Status Validate(model::CommandContext) override { return common::okStatus(); }

 private:
  std::string name_;
};

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The commands every run here answers to.
std::shared_ptr<const commands::Registry> codeCommands() {
  // Both names lead to the same stub, so a difference in output between "rawget" and "list" comes
  // from how run treats the name.
  auto registry = std::make_shared<commands::Registry>();
  registry->Register(std::make_shared<CodeCommand>("rawget"));
  registry->Register(std::make_shared<CodeCommand>("list"));
  return registry;
}

// Performs one complete run and gathers what it left behind. The program name is put in front
// here, so callers pass only what follows it; a width of 0 gives the 80-column rule the banner
// test expects.
Outcome runWith(std::vector<std::string> args, int width = 0,
                HostServices services = NoopHostServices()) {
  // Replaces any Commands the caller set, while its other services, such as a failing
  // ResolveHosts, stay in force.
  services.Commands = codeCommands();
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  args.insert(args.begin(), "morvarest");
  // The streams are locals declared before io, so they outlive it and can still be read once run
  // returns.
  RunIO io{out, err, in, [width] { return width; },
           [services] {
             logging::LoggerBundle bundle;
             bundle.levels = {std::make_shared<logging::AtomicLevel>(),
                              std::make_shared<logging::AtomicLevel>(),
                              std::make_shared<logging::AtomicLevel>()};
             return std::make_unique<RedfishLib>(bundle, "", services);
           }};
  int status = run(std::move(args), io);
  return {status, out.str(), err.str()};
}

class Entry : public ::testing::Test {};

// The second line also names a command and has no -j, so a banner or an "ok" from the stub would
// show up in the comparison.
TEST_F(Entry, VersionAnywhereAnswersAlone) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"rawget", "/redfish/v1/", "--version"}}) {
    Outcome outcome = runWith(args);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "Velcrest 9.0.0.0\n");
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(Entry, BannerAndItsSwitches) {
  Outcome plain = runWith({"list"});
  // The title line takes 37 characters with its line break, the rule 81 and "ok" 2, which makes
  // 120. The same 37 is the offset of the rule in the next check.
  EXPECT_EQ(plain.out.substr(0, 120),
            "MorvaRest : Velcrest version 9.0.0.0\n" + std::string(80, '-') + "\nok");
  EXPECT_EQ(runWith({"list"}, 100).out.substr(37, 101), std::string(100, '-') + "\n");
  for (const char* quiet : {"-j", "--json", "--nologo"}) {
    Outcome outcome = runWith({"list", quiet});
    EXPECT_EQ(outcome.out.rfind("MorvaRest :", 0), std::string::npos) << quiet;
    EXPECT_EQ(outcome.status, 0) << quiet;
  }
  // --nologo never reaches the parser: it is not taken as an unknown option swallowing "x".
  Outcome nologo = runWith({"list", "--nologo", "x", "-v"});
  EXPECT_EQ(nologo.out, "ok\nMorvaRest return code: 0\n");
}

TEST_F(Entry, ExitStatusTable) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string verboseTail;
  };
  // A process status keeps only eight bits: 300 would wrap to 44, and 256 to 0, which a caller
  // would read as success. Both must become 255, while the verbose line still prints the full 300.
  const Case cases[] = {
      {"success", {"list", "-j", "-v"}, 0, "MorvaRest return code: 0\n"},
      {"command code", {"list", "--code", "7", "-j", "-v"}, 7, "MorvaRest return code: 7\n"},
      {"text that is no number passes over", {"list", "--code", "x12", "-j"}, 0, ""},
      {"code above 255 stays out of the wrap",
       {"list", "--code", "300", "-j", "-v"},
       255,
       "MorvaRest return code: 300\n"},
      {"code 256 is not success", {"list", "--code", "256", "-j"}, 255, ""},
      {"negative code", {"list", "--code=-1", "-j"}, 255, ""},
      {"255 kept", {"list", "--code", "255", "-j"}, 255, ""},
      {"unknown command", {"nope", "-j"}, 13, ""},
      {"rejected line", {"list", "--url"}, 0, ""},
      {"help", {}, 0, ""},
  };
  for (const Case& c : cases) {
    Outcome outcome = runWith(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.name << "\n" << outcome.out;
    // An empty tail means the output is not checked. The size check comes first because the
    // subtraction below is unsigned and would wrap on shorter output.
    if (!c.verboseTail.empty()) {
      ASSERT_GE(outcome.out.size(), c.verboseTail.size()) << c.name;
      EXPECT_EQ(outcome.out.substr(outcome.out.size() - c.verboseTail.size()), c.verboseTail)
          << c.name;
    }
  }
}

TEST_F(Entry, RunErrorWithoutCodeGives255AndWithCodeKeepsIt) {
  HostServices failing = NoopHostServices();
  // Fails before any command can run; the exact output below, without "ok", confirms that.
  failing.ResolveHosts = [](const logging::StructuredLogger&, const std::vector<model::Command>&,
                            std::vector<model::Host>) -> common::Result<std::vector<model::Host>> {
    return common::Error("ERROR   : Failed to detect Morva version.");
  };
  Outcome resolved = runWith({"list", "-j"}, 0, failing);
  EXPECT_EQ(resolved.status, 149);
  EXPECT_EQ(resolved.out, "ERROR   : Failed to detect Morva version.\n");

  Outcome encoded = runWith({"list", "-j", "--enc", "-u", "x", "-p", "y"});
  EXPECT_EQ(encoded.status, 32);
}

// Even with -j, a failing raw command prints just its reason as plain text, and its code 3 becomes
// the exit status.
TEST_F(Entry, RawCommandsPickTheRawWriter) {
  Outcome raw = runWith({"rawget", "/x", "--code", "3", "-j"});
  EXPECT_EQ(raw.out, "failed\n");
  EXPECT_EQ(raw.status, 3);
}

TEST(CredentialsDescriptor, ReadsUserAndPasswordAndTakesTheOptionOut) {
  struct Case {
    const char* name;
    std::string text;  // what the descriptor holds
    bool equalsForm;   // "--credentials-fd=N" rather than "--credentials-fd N"
    std::string user;  // expected; empty: the option is refused
    std::string password;
  };
  const auto sent = [](std::string_view user, std::string_view password) {
    return common::credentials::encodeDescriptorText(user, password);
  };
  // An empty user marks a refusal. "9:admin" counts nine bytes where five follow, and "+5:adminpw"
  // would split into "admin" and "pw" if the sign were accepted. In the last case the password
  // alone fills kMaxCredentialsBytes, so the user name pushes the text over the limit.
  const Case cases[] = {
      {"plain", sent("admin", "admin-password"), false, "admin", "admin-password"},
      {"equals_form", sent("admin", "-p x y"), true, "admin", "-p x y"},
      // Line breaks, control bytes and UTF-8 arrive as they were sent.
      {"closing_lf", sent("admin", "secret\n"), false, "admin", "secret\n"},
      {"closing_cr", sent("admin", "secret\r"), false, "admin", "secret\r"},
      {"crlf_user", sent("admin\r\n", "pass\r\n"), false, "admin\r\n", "pass\r\n"},
      {"lf_in_user", sent("ad\nmin", "pw"), false, "ad\nmin", "pw"},
      {"controls", sent("\x01\t\x1b", "\x7f\x02 "), false, "\x01\t\x1b", "\x7f\x02 "},
      {"utf8", sent("opérateur", "пароль✓"), false, "opérateur", "пароль✓"},
      {"colon_and_digits", sent("12:a", "3:b"), false, "12:a", "3:b"},
      {"old_line_form", "admin\nadmin-password\n", false, "", ""},
      {"no_password", sent("admin", ""), false, "", ""},
      {"no_user", sent("", "pw"), false, "", ""},
      {"count_past_the_end", "9:admin", false, "", ""},
      {"signed_count", "+5:adminpw", false, "", ""},
      {"nothing", "", false, "", ""},
      {"too_long", sent("admin", std::string(kMaxCredentialsBytes, 'x')), false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int fd = common::testing::pipeHolding(c.text);
    const std::string number = std::to_string(fd);
    std::vector<std::string> args = {"morvarest", "rawget", "/redfish/v1/"};
    if (c.equalsForm) {
      args.push_back("--credentials-fd=" + number);
    } else {
      args.insert(args.end(), {"--credentials-fd", number});
    }
    args.push_back("-j");
    auto taken = TakeCredentialsFromDescriptor(args);
    // The call must close the descriptor on success and on refusal alike, so this stands before
    // the branch. Checking at once also keeps a later open from reusing the number.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "descriptor left open";
    if (c.user.empty()) {
      ASSERT_FALSE(taken.ok());
      EXPECT_NE(taken.error().text().find("--credentials-fd " + number), std::string::npos)
          << taken.error().text();
      // The error may name the option but not quote what the descriptor held; the old_line_form
      // case carries this password.
      EXPECT_EQ(taken.error().text().find("admin-password"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(taken.ok()) << taken.error().text();
    // Two layers: the outer result tells whether reading failed, the inner optional whether the
    // option was there at all.
    ASSERT_TRUE(taken->has_value());
    EXPECT_EQ((*taken)->user, c.user);
    EXPECT_EQ((*taken)->password, c.password);
    // The vector is edited in place: option and value are gone in either spelling, and the rest
    // keeps its order.
    EXPECT_EQ(args, (std::vector<std::string>{"morvarest", "rawget", "/redfish/v1/", "-j"}));
  }

  std::vector<std::string> without = {"morvarest", "rawget", "-u", "a", "-p", "b"};
  auto none = TakeCredentialsFromDescriptor(without);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(without.size(), 6u);
  // After "--" it is a positional, not the option.
  std::vector<std::string> positional = {"morvarest", "rawget", "--", "--credentials-fd", "3"};
  ASSERT_TRUE(TakeCredentialsFromDescriptor(positional).ok());
  EXPECT_EQ(positional.size(), 5u);
  // Not a number, negative, value absent, and a number with no open descriptor behind it. Each
  // list is copied because the call takes a vector it can change.
  for (std::vector<std::string> bad : {std::vector<std::string>{"m", "--credentials-fd", "x3"},
                                       std::vector<std::string>{"m", "--credentials-fd=-1"},
                                       std::vector<std::string>{"m", "--credentials-fd"},
                                       std::vector<std::string>{"m", "--credentials-fd", "999"}}) {
    EXPECT_FALSE(TakeCredentialsFromDescriptor(bad).ok()) << bad.back();
  }
}

// A run whose credentials descriptor cannot be read stops before any command, with status 255.
TEST_F(Entry, AnUnreadableCredentialsDescriptorEndsTheRun) {
  Outcome refused = runWith({"list", "-j", "--credentials-fd", "999"});
  EXPECT_EQ(refused.status, 255);
  // This refusal goes to the error stream and leaves the output empty, whereas a failed host
  // lookup is printed to the output.
  EXPECT_NE(refused.err.find("--credentials-fd 999: read: Bad file descriptor"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");
}

TEST(ExtractCommandInfo, ReadsNamesAndVerbose) {
  auto request = json::Value::Parse(
      R"({"commands":[{"command":"ra","args":{"v":true}},5,{"command":"get","args":{"verbose":"true"}},{"args":[]}]})");
  // The bare 5 and the entry without a "command" are passed over, leaving two names in request
  // order. A "commands" that is an object instead of an array gives no names.
  CommandInfo info = extractCommandInfo(request->get());
  EXPECT_EQ(info.names, (std::vector<std::string>{"ra", "get"}));
  EXPECT_TRUE(info.verbose);
  EXPECT_TRUE(extractCommandInfo(json::Value::Parse(R"({"commands":{}})")->get()).names.empty());
  EXPECT_EQ(ProcessExitStatus(0), 0);
  EXPECT_EQ(ProcessExitStatus(1), 1);
  EXPECT_EQ(ProcessExitStatus(255), 255);
  // Codes 0 to 255 pass unchanged and others become 255; cut to eight bits, 256 would be 0 and -13
  // would be 243.
  EXPECT_EQ(ProcessExitStatus(256), 255);
  EXPECT_EQ(ProcessExitStatus(-13), 255);
}

}  // namespace
}  // namespace morvarest::cli
