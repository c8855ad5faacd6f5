#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "redfishlib/internal/commands/command.hpp"
#include "redfishlib/internal/commands/common/argument_helpers.hpp"
#include "redfishlib/internal/commands/common/credentials.hpp"

namespace morvarest::helpers {
namespace {

model::Args args(const char* json) {
  model::Args out;
  auto parsed = json::Value::Parse(json);
  EXPECT_TRUE(parsed.ok()) << json;
  for (auto it = parsed->get().MemberBegin(); it != parsed->get().MemberEnd(); ++it) {
    out[it->name.GetString()] = json::Value(it->value);
  }
  return out;
}

// The encoder other programs use: payload, check value, 4 key bytes; masked backwards.
std::string encodeCredential(std::string_view text,
                             std::array<std::uint8_t, 4> key = {0x11, 0x5A, 0xC3, 0x7E}) {
  common::Bytes bytes(text.begin(), text.end());
  std::uint32_t check = CredentialCheck(text);
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<std::uint8_t>(check >> shift));
  bytes.insert(bytes.end(), key.begin(), key.end());
  size_t n = bytes.size();
  size_t k = 0;
  for (size_t i = n - 4; i-- > 0;) {
    bytes[i] ^= key[k];
    k = (k + 1) % 4;
  }
  return common::base64Encode(bytes);
}

TEST(NormalizeHostURL, TrimsSlashesAndAddsHttps) {
  EXPECT_EQ(NormalizeHostURL("  HTTP://host// "), "HTTP://host");
  EXPECT_EQ(NormalizeHostURL("host:8443"), "https://host:8443");
  EXPECT_EQ(NormalizeHostURL("https://10.0.0.1/"), "https://10.0.0.1");
  EXPECT_EQ(NormalizeHostURL(""), "https://");
}

TEST(BuildRequestHeaders, SplitsAtTheFirstColon) {
  auto headers = BuildRequestHeaders(args(R"({"headers":["A:1","B: x:y",7,"A:2"]})"));
  ASSERT_TRUE(headers.ok());
  EXPECT_EQ(*headers, (std::map<std::string, std::string>{{"A", "2"}, {"B", "x:y"}}));
  EXPECT_TRUE(BuildRequestHeaders(args(R"({"headers":"A:1"})"))->empty());
  EXPECT_TRUE(BuildRequestHeaders(args("{}"))->empty());

  struct Case {
    const char* input;
    const char* message;
  } cases[] = {{R"({"headers":["novalue"]})", "Error: Invalid format for --headers option."},
               {R"({"headers":[" :x"]})", "Error:Invalid format for --headers option."}};
  for (const Case& c : cases) {
    auto failed = BuildRequestHeaders(args(c.input));
    ASSERT_FALSE(failed.ok()) << c.input;
    EXPECT_EQ(failed.error().text(), c.message);
    const commands::ValidationError* validation = commands::AsValidationError(failed.error());
    ASSERT_NE(validation, nullptr);
    EXPECT_EQ(validation->RC, 3);
  }
}

TEST(ProcessPath, QuotesRootFlagAndExpand) {
  struct Case {
    const char* input;
    const char* path;
    bool root;
  } cases[] = {
      {R"({"path":"\"/redfish/v1/\""})", "/redfish/v1/", true},
      {R"({"path":"/redfish/v1?x=1"})", "/redfish/v1?x=1", true},
      {R"({"path":"/Redfish/v1/"})", "/Redfish/v1/", false},
      {R"({"path":"/redfish/v1/Systems/?=."})", "/redfish/v1/Systems/?$expand=.", false},
      {R"({"path":"/redfish/v1/Systems/","expand":true})", "/redfish/v1/Systems/?$expand=.", false},
      // A path that already has a query gets "&", not a second "?".
      {R"({"path":"/redfish/v1/Systems/?a=b","expand":true})", "/redfish/v1/Systems/?a=b&$expand=.",
       false},
      {R"({"path":7})", "", false},
      {R"({"path":"\""})", "\"", false},
  };
  for (const Case& c : cases) {
    ProcessedPath processed = ProcessPath(args(c.input));
    EXPECT_EQ(processed.Path, c.path) << c.input;
    EXPECT_EQ(processed.IsServiceRoot, c.root) << c.input;
  }
}

TEST(HumanReadableTime, HoursAreNotCapped) {
  EXPECT_EQ(HumanReadableTime(std::chrono::duration<double>(3725.9)),
            "01 hour(s) 02 minute(s) 05 second(s)");
  EXPECT_EQ(HumanReadableTime(std::chrono::hours(100)), "100 hour(s) 00 minute(s) 00 second(s)");
}

TEST(ValidateDateTime, ShapeOnly) {
  for (const char* good : {"2024-02-30T10:00:00", "2024-01-01T00:00:00Z"})
    EXPECT_TRUE(ValidateDateTime(good).ok()) << good;
  for (const char* bad :
       {"2024-01-01T00:00:00.5Z", "2024-01-01T00:00:00+01:00", "2024-01-01 00:00:00",
        "2024-01-01t00:00:00", "2024-01-01T00:00:00ZZ", ""}) {
    auto status = ValidateDateTime(bad);
    ASSERT_FALSE(status.ok()) << bad;
    EXPECT_EQ(
        status.error().text(),
        "Invalid redfish date-time format. Accepted formats: YYYY-MM-DDThh:mm:ss, YYYY-MM-DDThh:mm:ssZ");
  }
}

TEST(AllCommandsAllowHostlessExecution, EveryCommandMustBeHostless) {
  auto command = [](std::string name, const char* arguments) {
    model::Command out;
    out.command = std::move(name);
    out.args = args(arguments);
    return out;
  };
  EXPECT_FALSE(AllCommandsAllowHostlessExecution({}));
  EXPECT_TRUE(AllCommandsAllowHostlessExecution(
      {command(" LogConfig ", "{}"), command("get", R"({"no_auth":true})")}));
  EXPECT_TRUE(AllCommandsAllowHostlessExecution({command("serverlogs", R"({"mpfile":"x.bin"})")}));
  EXPECT_FALSE(AllCommandsAllowHostlessExecution({command("serverlogs", R"({"mpfile":"  "})")}));
  EXPECT_FALSE(AllCommandsAllowHostlessExecution(
      {command("logconfig", "{}"), command("get", R"({"no_auth":"true"})")}));
}

TEST(BasicCredentialsFromHost, OnlyBasicHostsGiveCredentials) {
  model::Host basic{model::Auth{model::kAuthBasic, model::BasicAuth{"u", "p"}}, "https://h", ""};
  model::Host session{model::Auth{model::kAuthSession, model::SessionAuth{"t"}}, "https://h", ""};
  EXPECT_EQ(BasicCredentialsFromHost(&basic), std::make_pair(std::string("u"), std::string("p")));
  EXPECT_EQ(BasicCredentialsFromHost(&session), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(BasicCredentialsFromHost(nullptr), std::make_pair(std::string(), std::string()));
}

// What Ostrel Server's encoder writes for "admin" under the key 01 02 03 04 (its check runs
// value * 4 + byte): the tool reads the same scheme.
TEST(DecodeCredentialData, ReadsTheServersEncoding) {
  auto decoded = DecodeCredentialData("YGBua2/mWci8AQIDBA==");
  ASSERT_TRUE(decoded.ok()) << decoded.error().text();
  EXPECT_EQ(*decoded, "admin");
}

TEST(DecodeCredentialData, RoundTripsAndRejectsDamage) {
  for (std::string text : {"admin", "p@ss:wörd", ""}) {
    auto decoded = DecodeCredentialData(encodeCredential(text));
    ASSERT_TRUE(decoded.ok()) << text << ": " << decoded.error().text();
    EXPECT_EQ(*decoded, text);
  }
  EXPECT_TRUE(DecodeCredentialData("").error().is(ErrInvalidInput));
  EXPECT_TRUE(DecodeCredentialData("not base64!").error().is(ErrInvalidInput));
  EXPECT_TRUE(
      DecodeCredentialData(common::base64Encode(std::string(7, 'x'))).error().is(ErrInvalidInput));

  auto bytes = common::base64Decode(encodeCredential("admin"));
  (*bytes)[1] ^= 0x01;
  auto changed = DecodeCredentialData(common::base64Encode(*bytes));
  ASSERT_FALSE(changed.ok());
  EXPECT_TRUE(changed.error().is(ErrChecksumMismatch));
  EXPECT_EQ(changed.error().text(), "checksum mismatch");
}

}  // namespace
}  // namespace morvarest::helpers
