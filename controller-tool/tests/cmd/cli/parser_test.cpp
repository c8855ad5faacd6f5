#include <gtest/gtest.h>

#include <sstream>

#include "cmd/cli/parser/command_parse.hpp"
#include "cmd/cli/parser/normalize.hpp"
#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/internal/commands/register_all.hpp"
#include "redfishlib/internal/jsonvalue/json_value.hpp"
#include "support/core_support.hpp"

namespace morvarest::cli {
namespace {

struct Parsed {
  std::string text;
  json::Value request;
  std::string out;
  std::string err;
};

Parsed parse(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  Parsed parsed;
  parsed.text = CommandParse(args, out, err);
  parsed.out = out.str();
  parsed.err = err.str();
  if (!parsed.text.empty()) {
    auto decoded = json::Value::Parse(parsed.text);
    EXPECT_TRUE(decoded.ok()) << parsed.text;
    if (decoded.ok()) parsed.request = std::move(decoded).value();
  }
  return parsed;
}

const rapidjson::Value& command(const Parsed& parsed, size_t index = 0) {
  return parsed.request.get()["commands"][static_cast<rapidjson::SizeType>(index)];
}
// The command's args as compact sorted JSON.
std::string args(const Parsed& parsed, size_t index = 0) {
  return json::Encode(command(parsed, index)["args"]);
}
std::string hosts(const Parsed& parsed) { return json::Encode(parsed.request.get()["hosts"]); }

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string command;
  std::string expectedArgs;
  std::string expectedHosts;
};

class NormaliseTable : public ::testing::TestWithParam<Case> {};

TEST_P(NormaliseTable, BuildsTheRequest) {
  const Case& c = GetParam();
  Parsed parsed = parse(c.args);
  ASSERT_FALSE(parsed.text.empty()) << parsed.err;
  EXPECT_EQ(json::Encode(command(parsed)["command"]), "\"" + c.command + "\"");
  EXPECT_EQ(args(parsed), c.expectedArgs);
  EXPECT_EQ(hosts(parsed), c.expectedHosts);
}

const std::string kVnic = helpers::VnicHostURL();

INSTANTIATE_TEST_SUITE_P(
    Parser, NormaliseTable,
    ::testing::Values(
        Case{
            "rawget_with_host",
            {"rawget", "/redfish/v1/Systems/1/", "--url", "10.0.0.5", "-u", "admin", "-p", "pw"},
            "rawget",
            R"({"path":"/redfish/v1/Systems/1/"})",
            R"([{"auth":{"password":"pw","type":"basic","username":"admin"},"url":"https://10.0.0.5"}])"},
        Case{"reboot_reset_type",
             {"reboot", "ColdBoot"},
             "reboot",
             R"({"resetType":"ColdBoot"})",
             "[]"},
        Case{"maintenancewindow_add",
             {"maintenancewindow", "add", "W"},
             "maintenancewindow",
             R"({"cmdOptions":["add"],"timeWindow":"W"})",
             "[]"},
        Case{"installset_invoke",
             {"installset", "invoke"},
             "installset",
             R"({"cmdOptions":["invoke"]})",
             "[]"},
        Case{"installset_unknown_sub",
             {"installset", "foo", "bar"},
             "installset",
             R"({"cmdOptions":["foo","bar"]})",
             "[]"},
        Case{"installset_add_file",
             {"installset", "add", "set.json", "x"},
             "installset",
             R"({"cmdOptions":["add","x"],"file":"set.json"})",
             "[]"},
        Case{"getinventory_booleans",
             {"getinventory", "Some-Thing"},
             "getinventory",
             R"({"some_thing":true})",
             "[]"},
        Case{
            "login_positional",
            {"login", "10.0.0.5", "-u", "a", "-p", "b"},
            "login",
            "{}",
            R"([{"auth":{"password":"b","type":"basic","username":"a"},"url":"https://10.0.0.5"}])"},
        Case{
            "login_url_wins",
            {"login", "10.0.0.5", "--url", "10.0.0.6", "-u", "a", "-p", "b"},
            "login",
            "{}",
            R"([{"auth":{"password":"b","type":"basic","username":"a"},"url":"https://10.0.0.6"}])"},
        Case{"login_defaults_to_vnic", {"login"}, "login", "{}", R"([{"url":")" + kVnic + R"("}])"},
        Case{"login_keeps_json",
             {"login", "-j"},
             "login",
             R"({"json":true})",
             R"([{"url":")" + kVnic + R"("}])"},
        Case{"scheme_kept_any_case",
             {"rawget", "/x", "--url", "HTTPS://10.0.0.5"},
             "rawget",
             R"({"path":"/x"})",
             R"([{"url":"HTTPS://10.0.0.5"}])"},
        Case{"appaccount_vnic",
             {"appaccount", "exists"},
             "appaccount",
             R"({"cmdOptions":["exists"]})",
             R"([{"url":")" + kVnic + R"("}])"},
        Case{"user_only_goes_to_vnic",
             {"rawget", "/x", "-u", "a"},
             "rawget",
             R"({"path":"/x"})",
             R"([{"auth":{"type":"basic","username":"a"},"url":")" + kVnic + R"("}])"},
        Case{"session_wins_over_user",
             {"list", "--sessionid", "tok", "-u", "a", "--url", "h"},
             "list",
             "{}",
             R"([{"auth":{"session_key":"tok","type":"session"},"url":"https://h"}])"},
        Case{
            "user_long_name",
            {"list", "--user", "bob", "--url", "h", "--useproxy", "http://p:3128"},
            "list",
            "{}",
            R"([{"auth":{"type":"basic","username":"bob"},"proxy":"http://p:3128","url":"https://h"}])"},
        Case{"unknown_option_takes_value",
             {"list", "--cache-dir", "D:\\cache"},
             "list",
             R"({"cache-dir":"D:\\cache"})",
             "[]"},
        Case{"unknown_option_before_option_is_true",
             {"list", "--enc", "--url", "X"},
             "list",
             R"({"enc":true})",
             R"([{"url":"https://X"}])"},
        Case{"unknown_option_with_equals",
             {"list", "--logdir=/tmp/l"},
             "list",
             R"({"logdir":"/tmp/l"})",
             "[]"},
        Case{"enc_swallows_command", {"--enc", "rawget", "/x"}, "/x", R"({"enc":"rawget"})", "[]"},
        Case{"json_false_sets_nothing", {"list", "--json=false"}, "list", "{}", "[]"},
        Case{"json_becomes_output_type", {"list", "-j"}, "list", R"({"outputType":"json"})", "[]"},
        Case{"filename_single", {"save", "-f", "a.json"}, "save", R"({"filename":"a.json"})", "[]"},
        Case{"filename_list",
             {"save", "-f", "a.json,b.json"},
             "save",
             R"({"filename":["a.json","b.json"]})",
             "[]"},
        Case{"filename_repeated",
             {"save", "-f", "a.json", "--filename=b.json"},
             "save",
             R"({"filename":["a.json","b.json"]})",
             "[]"},
        Case{"raw_selector_plural",
             {"rawget", "--selector", "Manager.", "/x"},
             "rawget",
             R"({"path":"/x","selector":"Managers"})",
             "[]"},
        Case{"raw_selector_empty",
             {"rawget", "--selector=", "/x"},
             "rawget",
             R"({"path":"/x","selector":"s"})",
             "[]"},
        Case{"get_selector_unchanged",
             {"get", "--selector", "Bios."},
             "get",
             R"({"selector":"Bios."})",
             "[]"},
        Case{"get_properties", {"get", "A", "B"}, "get", R"({"property":["A","B"]})", "[]"},
        Case{"raw_headers_split",
             {"rawget", "/x", "--headers", "A:1,B:2"},
             "rawget",
             R"({"headers":["A:1","B:2"],"path":"/x"})",
             "[]"},
        Case{"raw_extra_positionals_dropped",
             {"rawdelete", "/x", "/y"},
             "rawdelete",
             R"({"path":"/x"})",
             "[]"},
        Case{"short_cluster",
             {"taskqueue", "-rc", "-v"},
             "taskqueue",
             R"({"cleanqueue":true,"resetqueue":true,"verbose":true})",
             "[]"},
        Case{"unknown_short_drops_value",
             {"taskqueue", "-x", "val", "y"},
             "taskqueue",
             R"({"cmdOptions":["y"]})",
             "[]"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Parser, RawWriteReadsPayloadFile) {
  testing::TempDir dir;
  auto single = dir.path() / "f.json";
  testing::WriteText(single, R"({"path":"/redfish/v1/A","body":{"X":1}})");
  Parsed parsed = parse({"rawpost", single.string()});
  EXPECT_EQ(args(parsed), R"({"path":"/redfish/v1/A"})");
  EXPECT_EQ(json::Encode(command(parsed)["body"]), R"({"X":1})");

  testing::WriteText(single, R"({"path":"/redfish/v1/A","body":null})");
  parsed = parse({"rawput", single.string()});
  ASSERT_TRUE(command(parsed).HasMember("body"));
  EXPECT_TRUE(command(parsed)["body"].IsNull());
  EXPECT_NE(parsed.text.find("\"body\": null"), std::string::npos);
}

TEST(Parser, RawWriteWithManyPathsGivesOneCommandEach) {
  testing::TempDir dir;
  auto file = dir.path() / "p.json";
  testing::WriteText(file, R"({"/a":{"A":1},"/b":{"B":2},"/c":"skipped"})");
  Parsed parsed = parse({"rawpatch", file.string(), "--url", "h"});
  const auto& commands = parsed.request.get()["commands"];
  ASSERT_EQ(commands.Size(), 2u);
  EXPECT_EQ(json::Encode(commands[0]),
            R"({"args":{"path":"/a"},"body":{"A":1},"command":"rawpatch","commandSeqId":1})");
  EXPECT_EQ(json::Encode(commands[1]),
            R"({"args":{"path":"/b"},"body":{"B":2},"command":"rawpatch","commandSeqId":2})");
  EXPECT_EQ(hosts(parsed), R"([{"url":"https://h"}])");
}

TEST(Parser, BadPayloadFilesDropThePath) {
  testing::TempDir dir;
  auto missing = dir.path() / "missing.json";
  Parsed parsed = parse({"rawpost", missing.string()});
  EXPECT_EQ(parsed.out.rfind("Error reading file: ", 0), 0u) << parsed.out;
  EXPECT_EQ(args(parsed), "{}");
  EXPECT_TRUE(command(parsed)["body"].IsNull());

  auto broken = dir.path() / "broken.json";
  testing::WriteText(broken, "{nope");
  parsed = parse({"rawpost", broken.string()});
  EXPECT_EQ(parsed.out.rfind("Error parsing JSON: ", 0), 0u) << parsed.out;
  EXPECT_EQ(args(parsed), "{}");

  auto neither = dir.path() / "neither.json";
  testing::WriteText(neither, R"({"/a":{"A":1},"other":{}})");
  parsed = parse({"rawpost", neither.string()});
  EXPECT_EQ(parsed.out, "");
  EXPECT_EQ(args(parsed), "{}");

  // null decodes as an empty object: no entry and no message; a list is no object.
  testing::WriteText(neither, "null");
  parsed = parse({"rawpost", neither.string()});
  EXPECT_EQ(parsed.out, "");
  EXPECT_EQ(args(parsed), "{}");
  testing::WriteText(neither, "[]");
  parsed = parse({"rawpost", neither.string()});
  EXPECT_EQ(parsed.out.rfind("Error parsing JSON: ", 0), 0u) << parsed.out;
}

TEST(Parser, CommandJsonFormKeepsMemberOrderAndBodyRule) {
  Parsed parsed = parse({"rawget", "/x"});
  EXPECT_EQ(
      parsed.text,
      "{\n  \"commands\": [\n    {\n      \"commandSeqId\": 1,\n      \"command\": \"rawget\",\n      \"args\": {\n"
      "        \"path\": \"/x\"\n      }\n    }\n  ],\n  \"hosts\": []\n}");
  parsed = parse({"list"});
  EXPECT_NE(parsed.text.find("\"args\": {}"), std::string::npos);
}

TEST(Parser, RejectsAndHelpGiveNoRequest) {
  struct Reject {
    std::vector<std::string> args;
    bool error;
  };
  for (const Reject& reject : std::vector<Reject>{{{}, false},
                                                  {{"-h"}, false},
                                                  {{"list", "--help"}, false},
                                                  {{"-j"}, false},
                                                  {{"list", "--url"}, true},
                                                  {{"list", "-f"}, true},
                                                  {{"list", "--json=maybe"}, true}}) {
    Parsed parsed = parse(reject.args);
    EXPECT_EQ(parsed.text, "");
    EXPECT_EQ(parsed.err.rfind("Error: ", 0) == 0, reject.error) << parsed.err;
    if (!reject.error) {
      EXPECT_NE(parsed.out.find("Usage:"), std::string::npos);
    }
  }
}

// Every registered word is listed with a line of its own help and has a usage of its own.
TEST(Parser, HelpCoversEveryRegisteredCommand) {
  const std::vector<std::string> words = commands::BuiltinCommands().Words();
  ASSERT_EQ(words.size(), 45u);
  const Parsed listed = parse({"help"});
  EXPECT_EQ(listed.text, "");
  EXPECT_EQ(listed.err, "");
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    const size_t line = listed.out.find("\n  " + word + " ");
    ASSERT_NE(line, std::string::npos) << listed.out;
    const std::string text =
        listed.out.substr(line + 3, listed.out.find('\n', line + 1) - line - 3);
    EXPECT_NE(text.find_first_not_of(' ', word.size()), std::string::npos) << "no description";
    const Parsed usage = parse({"help", word});
    EXPECT_EQ(usage.out.rfind("Usage:\n  morvarest " + word + " [arguments] [flags]\n\n", 0), 0u)
        << usage.out;
    EXPECT_EQ(usage.err, "");
  }
}

}  // namespace
}  // namespace morvarest::cli
