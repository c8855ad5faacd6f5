#include <gtest/gtest.h>

#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/register_all.hpp"

namespace morvarest::commands {
namespace {

model::Args argsFrom(const char* json) {
  auto parsed = json::Value::Parse(json);
  EXPECT_TRUE(parsed.ok());
  model::Args args;
  for (auto it = parsed->get().MemberBegin(); it != parsed->get().MemberEnd(); ++it) {
    args[it->name.GetString()] = json::Value(it->value);
  }
  return args;
}

void expectValidation(const common::Status& status, int rc, const std::string& message) {
  ASSERT_FALSE(status.ok()) << message;
  const ValidationError* validation = AsValidationError(status.error());
  ASSERT_NE(validation, nullptr);
  EXPECT_EQ(validation->RC, rc);
  EXPECT_EQ(validation->Message, message);
  EXPECT_EQ(status.error().text(), message);
}

class Named : public CommandInterface {
 public:
  explicit Named(std::string name, std::string help = "")
      : name_(std::move(name)), help_(std::move(help)) {}
  model::CommandOutcome Execute(model::CommandContext) override { return {}; }
  std::string Help() const override { return help_; }
  std::string Name() const override { return name_; }
  common::Status Validate(model::CommandContext) override { return common::okStatus(); }

 private:
  std::string name_;
  std::string help_;
};

TEST(Registry, LookupIsExactAndLaterRegistrationWins) {
  Registry registry;
  registry.Register(std::make_shared<Named>("rawget", "first"));
  registry.Register(std::make_shared<Named>("rawget", "second"));
  auto found = registry.Lookup("rawget");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)->Help(), "second");
  auto missing = registry.Lookup("Rawget");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error().text(),
      "Command \"Rawget\" not found. Use the help command to see a list of available commands");
  EXPECT_EQ(
      registry.Lookup("a\"b\\c\n").error().text(),
      "Command \"a\\\"b\\\\c\\n\" not found. Use the help command to see a list of available commands");
  EXPECT_FALSE(registry.Lookup(" rawget").ok());
}

TEST(Registry, EachRegistryHoldsOnlyItsOwnCommands) {
  Registry own;
  own.RegisterAs("extra", std::make_shared<Named>("extra"));
  Registry builtin = BuiltinCommands();
  EXPECT_TRUE(own.Lookup("extra").ok());
  EXPECT_FALSE(own.Lookup("rawget").ok());
  EXPECT_FALSE(builtin.Lookup("extra").ok());
  EXPECT_FALSE(Registry().Lookup("rawget").ok());
}

TEST(Registry, BuiltinCommandsAnswerToTheirWordsAndAliases) {
  Registry builtin = BuiltinCommands();
  for (const char* word :
       {"rawget", "rawhead", "rawpost", "rawput",     "rawpatch",   "rawdelete", "login",
        "logout", "select",  "sel",     "list",       "ls",         "get",       "set",
        "save",   "jovdiag", "jovops",  "uploadcomp", "flashfwpkg", "taskqueue"}) {
    EXPECT_TRUE(builtin.Lookup(word).ok()) << word;
  }
}

TEST(ValidateKnownArgs, GlobalsPassAndUnknownNamesFail) {
  ArgTable table = {{"path", {"string", "path"}}};
  EXPECT_TRUE(ValidateKnownArgs(
                  argsFrom(R"({"path":"/x","cache-dir":"c","logdir":"l","enc":true,"v":true})"),
                  table, "rawget")
                  .ok());
  expectValidation(
      ValidateKnownArgs(argsFrom(R"({"path":"/x","cache-dir":"c","foo":1})"), table, "rawget"), 3,
      "rawget: error: The option foo is not available for rawget");
  expectValidation(ValidateKnownArgs(argsFrom(R"({"b":1,"a":2})"), table, "rawget"), 3,
                   "rawget: error: The option a, b is not available for rawget");
}

TEST(ValidateArgTypes, KindsAreChecked) {
  ArgTable table = {{"filename", {"stringslice", ""}},
                    {"path", {"string", ""}},
                    {"all", {"bool", ""}},
                    {"count", {"int", ""}}};
  struct Case {
    const char* args;
    const char* message;  // nullptr: passes
  };
  const Case cases[] = {
      {R"({"filename":"a.json"})", "argument 'filename' must be a string slice, got string"},
      {R"({"filename":["a",1]})", nullptr},
      {R"({"enc":"true"})", "argument 'enc' must be a boolean, got string"},
      {R"({"path":5})", "argument 'path' must be a string, got float64"},
      {R"({"all":"yes"})", "argument 'all' must be a boolean, got string"},
      {R"({"path":true})", "argument 'path' must be a string, got bool"},
      {R"({"path":null,"all":null,"filename":null})", nullptr},
      {R"({"count":"x","unknown":5})", nullptr},
  };
  for (const Case& c : cases) {
    auto status = ValidateArgTypes(argsFrom(c.args), table);
    if (c.message == nullptr) {
      EXPECT_TRUE(status.ok()) << c.args;
    } else {
      expectValidation(status, 3, c.message);
    }
  }
}

TEST(ValidateSubCommandMap, MaintenanceWindowTable) {
  SubCommandRule rule;
  rule.SubCommandMap["add"] = {
      {{"timeWindow", "TIMEWINDOW"}}, {"name", "expire", "description"}, true, false};
  rule.SubCommandMap["default"] = {{}, {}, true, true};
  struct Case {
    const char* sub;
    const char* args;
    int rc;  // 0: passes
    const char* message;
  };
  const Case cases[] = {
      {"add", R"({"cmdOptions":["add"],"timeWindow":"W","name":"n","verbose":true})", 0, ""},
      {"add", R"({"cmdOptions":["add"]})", 3,
       "maintenancewindow add: error: the following arguments are required: TIMEWINDOW"},
      {"add", R"({"cmdOptions":["add"],"timeWindow":"W","outputType":"json"})", 3,
       "maintenancewindow: error: The option --json is not available for maintenancewindow"},
      {"add", R"({"cmdOptions":["add"],"timeWindow":"W","cache-dir":"c"})", 3,
       "maintenancewindow: error: The option --cache-dir is not available for maintenancewindow"},
      {"list", R"({})", 3,
       "maintenancewindow: error: list is not a valid sub-command for maintenancewindow."},
      {"default", R"({"cmdOptions":["default","x","y"]})", 3,
       "maintenancewindow default: error: the following argument(s) not available for default: x y"},
      {"default", R"({"cmdOptions":["default"],"outputType":"json"})", 0, ""},
      {"", R"({})", 255, ""},
  };
  for (const Case& c : cases) {
    auto status = ValidateSubCommandMap(argsFrom(c.args), rule, "maintenancewindow", c.sub);
    if (c.rc == 0) {
      EXPECT_TRUE(status.ok()) << c.args;
    } else {
      expectValidation(status, c.rc, c.message);
    }
  }
}

}  // namespace
}  // namespace morvarest::commands
