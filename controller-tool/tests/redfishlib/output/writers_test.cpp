#include <gtest/gtest.h>

#include <sstream>

#include "redfishlib/output/writers.hpp"

namespace morvarest::output {
namespace {

json::Value parse(const char* text) {
  auto value = json::Value::Parse(text);
  EXPECT_TRUE(value.ok());
  return value.ok() ? std::move(value).value() : json::Value();
}

CommandResult success(const char* message, const char* data = nullptr) {
  CommandResult result = CommandResult::Success(data ? parse(data) : json::Value(), message);
  return result;
}

CommandResult failed(json::Value error, json::Value reason, const char* message = "",
                     const char* data = nullptr) {
  CommandResult result;
  result.Status = kStatusFailed;
  result.Error = std::move(error);
  result.ErrorReason = std::move(reason);
  result.Message = message;
  if (data) result.Data = parse(data);
  return result;
}

ExecutionResponse response(std::vector<CommandResult> results) {
  ExecutionResponse out;
  out.ServerResults.push_back(ServerResult{std::move(results), Host{"https://h"}});
  return out;
}

std::string writeText(const ExecutionResponse& r) {
  std::ostringstream out;
  DataWriter writer(out, nullptr);
  EXPECT_TRUE(writer.Write(r).ok());
  return out.str();
}

std::string writeRaw(const ExecutionResponse& r) {
  std::ostringstream out;
  DataWriter inner(out, nullptr);
  RawDataWriter writer(inner);
  EXPECT_TRUE(writer.Write(r).ok());
  return out.str();
}

const char* kStatusLine = "[200] The operation completed successfully.";

TEST(TextWriter, PrintsResultsByteForByte) {
  struct Case {
    const char* name;
    CommandResult result;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"echoed message only", success("M", R"({"message":"M"})"), "M\n"},
      {"message and more data", success("M", R"({"message":"M","b<&>":[1,2.5,true]})"),
       "M\n{\n  \"b\\u003c\\u0026\\u003e\": [\n    1,\n    2.5,\n    true\n  ],\n  \"message\": \"M\"\n}\n"},
      {"sorted nested keys", success("", R"({"z":{"b":1,"a":null},"a":"x"})"),
       "{\n  \"a\": \"x\",\n  \"z\": {\n    \"a\": null,\n    \"b\": 1\n  }\n}\n"},
      {"whole floats lose the point", success("", R"({"n":5.0,"e":1e21,"s":0.000001})"),
       "{\n  \"e\": 1e+21,\n  \"n\": 5,\n  \"s\": 0.000001\n}\n"},
      {"list of objects", success("", R"([{"a":1},{}])"), "[\n  {\n    \"a\": 1\n  },\n  {}\n]\n"},
      {"empty object and list print nothing", success("", "{}"), ""},
      {"empty list", success("", "[]"), ""},
      {"list of texts is not printed", success("", R"(["a"])"), ""},
      {"failed keeps message as is", failed(json::Value::Int(5), json::Value::String("R"), "msg\n"),
       "msg\nR\n"},
      {"failed reason with line feed", failed(json::Value::Int(5), json::Value::String("R\n")),
       "R\n"},
      {"failed empty reason", failed(json::Value::Int(5), json::Value::String("")), ""},
      {"failed numeric reason", failed(json::Value::Int(5), json::Value::Int(42)), "42\n"},
      {"failed without reason prints no code", failed(json::Value::Int(3), json::Value()), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeText(response({c.result})), c.expected) << c.name;
  }
}

TEST(RawWriter, PrintsRawResponsesAsCompactLines) {
  struct Case {
    const char* name;
    CommandResult result;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"body only", success(kStatusLine, R"({"body":{"b":"<x>","a":1}})"),
       std::string(kStatusLine) + "\n{\"a\":1,\"b\":\"\\u003cx\\u003e\"}\n"},
      {"headers then body", success(kStatusLine, R"({"body":{"a":1},"headers":{"X":"1"}})"),
       std::string(kStatusLine) + "\n{\"X\":\"1\"}\n{\"a\":1}\n"},
      {"null body skipped", success(kStatusLine, R"({"body":null,"headers":{"X":"1"}})"),
       std::string(kStatusLine) + "\n{\"X\":\"1\"}\n"},
      {"other data indented", success("M", R"({"k":1})"), "M\n{\n  \"k\": 1\n}\n"},
      {"failed with reason", failed(json::Value::Int(5), json::Value::String("R"), "msg\n"), "R\n"},
      {"failed code without reason", failed(json::Value::Int(3), json::Value()), "3\n"},
      {"failed text code", failed(json::Value::String("12"), json::Value()), "12\n"},
      {"failed with raw body",
       failed(json::Value::Int(255), json::Value::String("R"), "[404] Not Found",
              R"({"body":{"e":1}})"),
       "{\"e\":1}\nR\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writeRaw(response({c.result})), c.expected) << c.name;
  }
}

TEST(RawWriter, PrintsReplyValuesAsTheControllerSentThem) {
  struct Case {
    const char* body;
    const char* printed;
  };
  const Case cases[] = {
      {R"([1e-25,0.1,5e-324,1.7976931348623157e308])",
       "[1e-25,0.1,5e-324,1.7976931348623157e+308]"},
      {R"([1e-285421833,-0.0e-400,18446744073709551615])", "[0,-0,18446744073709551615]"},
      {R"(["a\u0000b","\u00e9"])", "[\"a\\u0000b\",\"é\"]"},
  };
  for (const Case& c : cases) {
    const std::string data = std::string(R"({"body":{"v":)") + c.body + "}}";
    EXPECT_EQ(writeRaw(response({success(kStatusLine, data.c_str())})),
              std::string(kStatusLine) + "\n{\"v\":" + c.printed + "}\n")
        << c.body;
  }
}

TEST(ReturnCode, FirstNonZeroInOrder) {
  struct Case {
    const char* name;
    std::vector<std::vector<json::Value>> codes;  // per server
    int exitCode;
    std::string verbose;
  };
  using V = json::Value;
  std::vector<Case> cases = {
      {"none", {}, 0, "MorvaRest return code: 0\n"},
      {"zeros then 7 then 5",
       {{V::Int(0), V::Int(0), V::Int(7), V::Int(5)}},
       7,
       "MorvaRest return code: 7\n"},
      {"text code counts", {{V(), V::String("12")}}, 12, "MorvaRest return code: 12\n"},
      {"text not a number passed over",
       {{V::String("abc"), V::Int(4)}},
       4,
       "MorvaRest return code: 4\n"},
      {"text zero passed over",
       {{V::String("0"), V::String("-3")}},
       -3,
       "MorvaRest return code: -3\n"},
      {"second server first to finish",
       {{V::Int(0)}, {V::Int(9)}, {V::Int(8)}},
       9,
       "MorvaRest return code: 9\n"},
      {"floats and booleans passed over",
       {{V::Bool(true), *json::Value::Parse("2.5"), V::Int(6)}},
       6,
       "MorvaRest return code: 6\n"},
  };
  for (const Case& c : cases) {
    ExecutionResponse r;
    for (const auto& server : c.codes) {
      ServerResult result;
      for (const auto& code : server) {
        CommandResult command;
        command.Status = kStatusFailed;
        command.Error = code;
        result.CommandResults.push_back(command);
      }
      r.ServerResults.push_back(result);
    }
    std::ostringstream out;
    DataWriter writer(out, nullptr);
    ASSERT_TRUE(writer.Write(r).ok());
    EXPECT_EQ(writer.ExitCode(), c.exitCode) << c.name;
    std::ostringstream verbose;
    DataWriter probe(verbose, nullptr);
    probe.setRetCode(ComputeReturnCode(r));
    probe.Verbose();
    EXPECT_EQ(verbose.str(), c.verbose) << c.name;
  }
}

TEST(Progress, LinesAndSpinner) {
  std::ostringstream out;
  DataWriter writer(out, nullptr);
  writer.Progress("Discovering data...Done");
  writer.ProgressSpinner("Updating: %s\r", "|");
  writer.Progress("");
  EXPECT_EQ(out.str(), "Discovering data...Done\nUpdating: |\r\n");
}

TEST(Reader, StripsLineEndsAndReportsEndOfInput) {
  std::istringstream input("yes\r\nno\n\nlast");
  std::ostringstream prompts;
  Reader reader(&prompts, input);
  EXPECT_EQ(*reader.ReadBuffer("Continue? "), "yes");
  EXPECT_EQ(*reader.ReadBuffer("Again? "), "no");
  EXPECT_EQ(*reader.ReadBuffer(""), "");
  EXPECT_EQ(*reader.ReadBuffer(""), "last");
  auto eof = reader.ReadBuffer("more? ");
  ASSERT_FALSE(eof.ok());
  EXPECT_EQ(eof.error().text(), "EOF");
  EXPECT_TRUE(eof.error().is(ErrEOF()));
  EXPECT_EQ(prompts.str(), "Continue? Again? more? ");

  std::istringstream longLine(std::string(70000, 'a') + "\nnext\n");
  Reader bounded(nullptr, longLine);
  EXPECT_FALSE(bounded.ReadBuffer("").ok());
  EXPECT_EQ(*bounded.ReadBuffer(""), "next");
}

}  // namespace
}  // namespace morvarest::output
