/*
 * Tests how text becomes facts: JSON and status lines from the tool's output, argument strings
 * split and masked for logs, and names, versions and Redfish documents turned into server details.
 * The functions are called directly with literal input, so no tool, controller or network takes
 * part. Most tests are tables of an input and its expected value, and a new rule is best pinned
 * down by a new row. The expected values also fix which source wins when several disagree.
 */
#include "app/server/morvaadapter/cli/output_parsing.hpp"

#include <gtest/gtest.h>

#include "app/server/morvaadapter/adapter_logger.hpp"
#include "app/server/morvaadapter/cli/executor.hpp"
#include "app/server/morvaadapter/factory.hpp"
#include "app/server/morvaadapter/generation.hpp"
#include "app/server/morvaadapter/inventory.hpp"

namespace fm::morvaadapter {
namespace {

using models::NodeMode;
using models::RetCode;

TEST(OutputParsing, ExtractJSON) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<std::string> json;
  };
  // The search tries the next brace when an object does not parse, and text after the body marker
  // wins over an earlier object. In the unterminated row the inner {"b": 1} is complete, yet
  // nothing is returned, so a fragment of a cut-off answer does not pass for the whole.
  const Case cases[] = {
      {"after status line", "[200] The operation completed successfully.\n{\n  \"a\": 1\n}\n",
       "{\n  \"a\": 1\n}"},
      {"skips invalid object", "x {not json} y {\"ok\": true}", "{\"ok\": true}"},
      {"braces and quotes in strings", R"(pre {"a": "}\"{", "b": {"c": "}"}} post)",
       R"({"a": "}\"{", "b": {"c": "}"}})"},
      {"after marker", "{\"early\": 1}\nBody Response of /redfish/v1/x: {\"late\": 2}",
       "{\"late\": 2}"},
      {"unterminated", "[200] {\"a\": {\"b\": 1}", std::nullopt},
      {"arrays are not returned", "[1, 2, 3]", std::nullopt},
      {"none", "[204] No content.", std::nullopt},
  };
  for (const Case& c : cases) {
    auto found = cli::ExtractJSON(c.output);
    EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, c.json)
        << c.name;
  }
}

TEST(OutputParsing, StatusLinesBecomeResultCodes) {
  struct Case {
    const char* operation;
    const char* output;
    NodeMode mode;
    RetCode code;
  };
  // A read with status 200 but no JSON gets its own code, while a 201 for a post needs no body. A
  // logout succeeds without a status line, and 503 has no code of its own. The same 401 login
  // output is a success in local mode and a refusal in remote mode.
  const Case cases[] = {
      {"rawget", "[200] The operation completed successfully.", NodeMode::kRemote,
       RetCode::kNoJSONData},
      {"rawget", "[200] ok\n{\"a\":1}", NodeMode::kRemote, RetCode::kSuccess},
      {"rawpost", "[201] Resource created successfully.", NodeMode::kRemote, RetCode::kSuccess},
      {"rawdelete", "[204] No content.", NodeMode::kRemote, RetCode::kNoContent},
      {"rawget", "[400] x", NodeMode::kRemote, RetCode::kBadRequest},
      {"rawget", "[401] x", NodeMode::kRemote, RetCode::kUnauthorized},
      {"rawget", "[403] x", NodeMode::kRemote, RetCode::kForbidden},
      {"rawget", "[404] x", NodeMode::kRemote, RetCode::kResourceNotFound},
      {"rawget", "[412] x", NodeMode::kRemote, RetCode::kServerStateChanged},
      {"rawget", "[500] x", NodeMode::kRemote, RetCode::kInternalServerError},
      {"rawget", "[503] Service unavailable.", NodeMode::kRemote, RetCode::kUnexpectedReturnCode},
      {"rawget", "no status at all", NodeMode::kRemote, RetCode::kUnexpectedReturnCode},
      {"logout", "Logging session out.", NodeMode::kRemote, RetCode::kSuccess},
      {"login", "[401] Discovering data...DONE", NodeMode::kLocal, RetCode::kSuccess},
      {"login", "[401] Discovering data...DONE", NodeMode::kRemote, RetCode::kUnauthorized},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::ValidateReturnCode(c.operation, c.output, c.mode), c.code)
        << c.operation << " " << c.output;
  }
  // The second argument is the code to fall back on: a success line turns 1 into 0, while a 400
  // hands back the 7 unchanged.
  EXPECT_EQ(cli::parsePostResponse("x\n[201] The operation completed successfully.\n", 1), 0);
  EXPECT_EQ(cli::parsePostResponse("[400] Bad", 7), 7);
  // The state comes from the number in brackets, so [4] gives high security and [x] gives no
  // state.
  EXPECT_EQ(cli::ExtractSecurityState("Error: High security mode [4] active"),
            models::SecurityState::kHighSecurity);
  EXPECT_FALSE(cli::ExtractSecurityState("High security mode [x]"));
  EXPECT_EQ(cli::EnsureTrailingSlash("/redfish/v1/Systems/1"), "/redfish/v1/Systems/1/");
  // The service root is an exception and keeps its form without a final slash.
  EXPECT_EQ(cli::EnsureTrailingSlash("/redfish/v1"), "/redfish/v1");
  EXPECT_TRUE(cli::componentAlreadyExists(
      "A component with the same name (rom.fwpkg) has been found. Would you like to upload and overwrite this file? (y/n)"));
  // An empty name between the parentheses does not count as an existing component.
  EXPECT_FALSE(cli::componentAlreadyExists("A component with the same name () has been found"));
}

TEST(OutputParsing, ArgumentSplittingAndCommandLogging) {
  // Backslashes stay literal, which keeps Windows paths whole. Quotes group words and vanish, even
  // inside a word: a"b c"d becomes ab cd. The other kind of quote is literal inside a quoted part,
  // an unclosed quote runs to the end, and an empty quoted argument is dropped.
  const std::pair<const char*, std::vector<std::string>> splits[] = {
      {R"(rawpost "C:\cache dir\JsonPayload_1.txt" --response)",
       {"rawpost", R"(C:\cache dir\JsonPayload_1.txt)", "--response"}},
      {"  a   b ", {"a", "b"}},
      {R"("")", {}},
      {"'x y", {"x y"}},
      {R"(a"b c"d)", {"ab cd"}},
      {R"('it"s' "it's")", {"it\"s", "it's"}},
  };
  for (const auto& [text, expected] : splits) EXPECT_EQ(cli::splitArgs(text), expected) << text;

  // A leading program name is passed over and case is ignored; a command outside the known
  // operations, such as installset, is reported as unknown.
  EXPECT_EQ(cli::extractOperation("korblin login --x"), "login");
  EXPECT_EQ(cli::extractOperation("RAWGET /x"), "rawget");
  EXPECT_EQ(cli::extractOperation("installset add x"), "unknown");
  // The argument after each password flag is replaced, but the user name stays. The final -p has
  // nothing after it and is left alone.
  EXPECT_EQ(cli::joinArgs(cli::redactPasswordArgs(
                {"login", "-u", "admin", "-p", "secret", "--password", "two", "-p"})),
            "login -u admin -p REDACTED --password REDACTED -p");

  // The log variant is stricter: it masks the user name and the salt too, also in the form with an
  // equals sign, and folds the double space into one.
  EXPECT_EQ(redactCredentials("login  -u admin -p secret --salt abc --salt=xyz -p"),
            "login -u *** -p *** --salt *** --salt=*** -p");
  EXPECT_EQ(formatKVPairs({}), "");
  // Arguments are read as key and value in turn, each pair led by two spaces; a last key without a
  // value is printed alone.
  EXPECT_EQ(formatKVPairs({"a", 1, "b"}), "  a=1  b");
}

TEST(OutputParsing, NamesAndControllerTypes) {
  // Replacement goes character by character: two colons give two underscores, but é gives one
  // although it takes two bytes in UTF-8. Slashes are replaced as well, so the key remains a
  // single path component, while dots and the plus sign survive.
  EXPECT_EQ(SanitizeServerKey("fe80::1%eth0"), "fe80__1_eth0");
  EXPECT_EQ(SanitizeServerKey("srv.é+x-1_"), "srv._+x-1_");
  EXPECT_EQ(SanitizeServerKey("../../etc"), ".._.._etc");
  for (const char* yes : {"Morva 7", "MORVA 10", " morva   8 "})
    EXPECT_TRUE(MORVATypeSupportsAppToken(yes)) << yes;
  // The type must be the word, a space and a number of at least 7 with nothing after it, so a
  // missing space or a suffix is enough to fail.
  for (const char* no : {"Morva 6", "Morva7", "Morva 7 Plus", "", "Morva x"}) {
    EXPECT_FALSE(MORVATypeSupportsAppToken(no)) << no;
  }
}

TEST(ServerGeneration, SourcesInOrder) {
  // The version is 1.0 in every item, so the name and the lowest supported version alone make the
  // difference between rows.
  auto morva = [](const char* name, const char* lowest = "") {
    return FirmwareItem{name, "1.0", "", lowest};
  };
  struct Case {
    const char* model;
    const char* modelGeneration;
    std::vector<FirmwareItem> firmware;
    const char* expected;
  };
  // A stated model generation beats the firmware. Morva 6 fits two generations: a lowest version
  // from 1.59 up gives Kyr12, anything below or absent gives Kyr11. Parts are compared as numbers,
  // so 1.6 is below 1.59. A generation in the model text outranks that version, as the two palvane
  // kyr rows show. Morva 7x is not a controller name, so the next item decides.
  const Case cases[] = {
      {"Palvane Kyr10 Plus", "Kyr10", {morva("Morva 6")}, "Kyr10"},
      {"Palvane", "", {morva("System ROM"), morva("Morva 5")}, "Kyr10"},
      {"Palvane", "", {morva("Morva 6", "1.59")}, "Kyr12"},
      {"Palvane", "", {morva("Morva 6", "1.58")}, "Kyr11"},
      {"Palvane", "", {morva("Morva 6", "1.6")}, "Kyr11"},
      {"Palvane", "", {morva("Morva 6", "2.0")}, "Kyr12"},
      {"Palvane", "", {morva("Morva 6")}, "Kyr11"},
      {"palvane kyr12", "", {morva("Morva 6")}, "Kyr12"},
      {"palvane kyr10", "", {morva("Morva 6", "2.0")}, "Kyr11"},
      {"Palvane", "", {morva("Morva 4")}, ""},
      {"Palvane", "", {morva("Morva 7x"), morva("MORVA 8")}, "Kyr13"},
      {"BRENMAR node qb200", "", {morva("Morva 7")}, "Kyr12"},
      {"Malvorn ZR40", "", {morva("Morva 7")}, "Kyr11"},  // the table wins; a warning is written
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveServerGeneration(c.model, c.modelGeneration, c.firmware), c.expected)
        << c.model;
  }
  // Parts compare as numbers (10 is above 9), a missing part counts as 0, and so does a part that
  // is not a number.
  EXPECT_EQ(compareVersionStrings("1.10", "1.9"), 1);
  EXPECT_EQ(compareVersionStrings("1.0", "1"), 0);
  EXPECT_EQ(compareVersionStrings("1.x", "1.0"), 0);
  EXPECT_EQ(compareVersionStrings("1.2", "1.10"), -1);
  EXPECT_TRUE(containsIgnoreCase("abc", ""));
  EXPECT_FALSE(containsIgnoreCase("ab", "abc"));
  EXPECT_TRUE(containsIgnoreCase("GENUINE INTEL", "intel"));
}

TEST(ServerInformation, ExtractedFromTheSystemDocument) {
  auto info = [](const char* json) {
    // The parsed document lives until the end of this statement, so the returned ServerInfo must
    // not hold views into it.
    return extractServerInfo(common::json::Document::parse(json)->root());
  };
  // The family is the upper-cased product word after the maker's name, and a number written as 3.0
  // is read as the integer 3.
  ServerInfo kyr = info(R"({"Model":"QVX Palvane Kyr11","UUID":"u-1","IndicatorLED":"Lit",
      "ProcessorSummary":{"Model":"AMD EPYC 9654"},"Oem":{"Qvx":{"HostOS":{"OsName":"Linux","OsType":3.0}}}})");
  EXPECT_EQ(kyr.PlatformFamily, "PALVANE");
  EXPECT_EQ(kyr.ServerGeneration, "Kyr11");
  EXPECT_EQ(kyr.HWUUID, "u-1");
  EXPECT_EQ(kyr.HWIndicatorLED, "Lit");
  EXPECT_EQ(kyr.ProcessorVendor, "AMD");
  EXPECT_EQ(kyr.HostOSName, "Linux");
  EXPECT_EQ(kyr.HostOSType, 3);

  // Fallbacks: a missing UUID becomes the text null, the indicator is taken from the Oem block
  // when the top level lacks it, and EPYC alone is enough to name AMD.
  ServerInfo plain = info(R"({"Model":"Dravik Node","ProcessorSummary":{"Model":"EPYC 7"},
      "Oem":{"Qvx":{"IndicatorLED":"Off"}}})");
  EXPECT_EQ(plain.PlatformFamily, "DRAVIK");
  EXPECT_EQ(plain.ServerGeneration, "");
  EXPECT_EQ(plain.HWUUID, "null");
  EXPECT_EQ(plain.HWIndicatorLED, "Off");
  EXPECT_EQ(plain.ProcessorVendor, "AMD");

  ServerInfo bare =
      info(R"({"Model":"Palvane","ProcessorSummary":{"Model":"genuine intel xeon"}})");
  EXPECT_EQ(bare.PlatformFamily, "PALVANE");
  EXPECT_EQ(bare.HWIndicatorLED, "UNKNOWN");
  EXPECT_EQ(bare.ProcessorVendor, "Intel");
  // A document whose root is an array gives empty details instead of failing.
  EXPECT_EQ(info("[1,2]").HWModel, "");

  // The bare 7 is not an object and is dropped, which leaves two items. The description stands in
  // for the device context when the Oem block is absent.
  auto firmware = trimFirmwareInventory(common::json::Document::parse(R"({"Members":[
      {"Name":"BIOS","Version":"1","Oem":{"Qvx":{"DeviceContext":"System Board"}}},
      {"Name":"NIC","Version":"2","Description":"Slot 1","LowestSupportedVersion":"0.9"}, 7]})")
                                            ->root());
  ASSERT_EQ(firmware.size(), 2u);
  EXPECT_EQ(firmware[0].DeviceContext, "System Board");
  EXPECT_EQ(firmware[1].DeviceContext, "Slot 1");
  EXPECT_EQ(firmware[1].LowestSupportedVersion, "0.9");
  EXPECT_TRUE(trimFirmwareInventory(common::json::Document::parse("{}")->root()).empty());
}

}  // namespace
}  // namespace fm::morvaadapter
