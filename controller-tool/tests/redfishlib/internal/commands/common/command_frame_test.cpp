#include "redfishlib/internal/commands/common/command_frame.hpp"

#include <gtest/gtest.h>

#include "redfishlib/internal/commands/common/vnic.hpp"
#include "redfishlib/output/writers.hpp"

namespace morvarest::helpers {
namespace {

model::Args argsFrom(const char* text) {
  auto parsed = json::Value::Parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  model::Args args;
  for (auto it = parsed->get().MemberBegin(); it != parsed->get().MemberEnd(); ++it) {
    args[it->name.GetString()] = json::Value(it->value);
  }
  return args;
}

model::CommandContext contextWith(model::Host host, const char* args = "{}") {
  model::CommandContext context;
  context.Host = std::make_shared<model::Host>(std::move(host));
  context.Command = std::make_shared<model::Command>();
  context.Command->args = argsFrom(args);
  return context;
}

model::Host sessionHost(std::string url, std::string token) {
  model::Host host;
  host.URL = std::move(url);
  host.auth = model::Auth{model::kAuthSession, model::SessionAuth{std::move(token)}};
  return host;
}

model::Host basicHost(std::string url, std::string user, std::string password) {
  model::Host host;
  host.URL = std::move(url);
  host.auth =
      model::Auth{model::kAuthBasic, model::BasicAuth{std::move(user), std::move(password)}};
  return host;
}

// Passing is rc -1; a plain error is rc 0.
int codeOf(const common::Status& status) {
  if (status.ok()) return -1;
  const commands::ValidationError* validation = commands::AsValidationError(status.error());
  return validation == nullptr ? 0 : validation->RC;
}

TEST(CommandFrame, ArgumentChecksRunKnownNamesBeforeTypes) {
  commands::ArgTable table = {{"help", {"bool", "Show command help"}},
                              {"path", {"string", "path"}}};
  auto unknown =
      ValidateArgsAgainst(argsFrom(R"({"help":"x","zap":true,"forcevnic":true})"), table, "login");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(),
            "login: error: The option forcevnic, zap is not available for login");
  EXPECT_EQ(codeOf(unknown), 3);
  auto typed = ValidateArgsAgainst(argsFrom(R"({"help":"x"})"), table, "login");
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(codeOf(typed), 3);
  EXPECT_TRUE(
      ValidateArgsAgainst(argsFrom(R"({"help":true,"cache-dir":"c"})"), table, "login").ok());
}

TEST(CommandFrame, IsTrueAcceptsTheBooleanAndTheWordTrue) {
  model::Args args = argsFrom(R"({"a":true,"b":" TRUE ","c":"yes","d":false,"e":1,"f":"false"})");
  EXPECT_TRUE(IsTrue(args, "a"));
  EXPECT_TRUE(IsTrue(args, "b"));
  for (const char* name : {"c", "d", "e", "f", "missing"}) EXPECT_FALSE(IsTrue(args, name)) << name;
}

TEST(CommandFrame, ExplicitAuthenticationTexts) {
  const std::string url = "https://127.0.0.1:1";
  model::Host noType;
  noType.URL = url;
  model::Host sessionWithoutData = noType;
  sessionWithoutData.auth = model::Auth{model::kAuthSession, {}};
  struct Case {
    const char* name;
    model::Host host;
    const char* args;
    int rawget;  // codes per message set; -1 passes
    int rawdelete;
    std::string text;  // the rawdelete text ("" when it passes)
  };
  std::vector<Case> cases = {
      {"no_auth passes whatever the host", noType, R"({"no_auth":true})", -1, -1, ""},
      {"session with token", sessionHost("", "tok"), "{}", -1, -1, ""},
      {"session without token", sessionHost(url, ""), "{}", 44, 3, "session token is expected"},
      {"session record missing", sessionWithoutData, "{}", 44, 3, "session token is expected"},
      {"basic without URL", basicHost("", "u", "p"), "{}", 3, 3,
       "argument --url: expected one argument"},
      {"basic with only a user", basicHost(url, "u", ""), "{}", 3, 3,
       "Out-of-band mode requires credentials."},
      {"basic complete", basicHost(url, "u", "p"), "{}", -1, -1, ""},
      {"no type", noType, "{}", 255, 3, "unable to determine authentication flow; check arguments"},
  };
  for (const Case& c : cases) {
    model::CommandContext context = contextWith(c.host, c.args);
    EXPECT_EQ(codeOf(ValidateExplicitAuth(context, RawGetAuthMessages())), c.rawget) << c.name;
    auto deleted = ValidateExplicitAuth(context, RawDeleteAuthMessages());
    EXPECT_EQ(codeOf(deleted), c.rawdelete) << c.name;
    if (!deleted.ok()) {
      EXPECT_EQ(deleted.error().text(), c.text) << c.name;
    }
    auto plain = ValidateExplicitAuth(context, PlainAuthMessages());
    EXPECT_EQ(plain.ok(), c.rawdelete == -1) << c.name;
    if (!plain.ok()) {
      EXPECT_EQ(codeOf(plain), 0) << c.name << ": plain errors carry no code of their own";
    }
  }
  auto rawget = ValidateExplicitAuth(contextWith(basicHost("", "u", "p")), RawGetAuthMessages());
  EXPECT_EQ(rawget.error().text(),
            "Error: Out-of-band mode requires --url parameter.\n"
            "  Example: rawget /redfish/v1/systems/1 --url <morva_ip> -u <user> -p <pass>");
  EXPECT_EQ(ValidateExplicitAuth(contextWith(basicHost(url, "u", "")), PlainAuthMessages())
                .error()
                .text(),
            "username and password are expected");
}

TEST(CommandFrame, RemoteHostChecksOnlyWhatIsGiven) {
  model::Host noType;
  noType.URL = "https://h";
  EXPECT_TRUE(ValidateRemoteHost(contextWith(noType)).ok());
  EXPECT_TRUE(ValidateRemoteHost(contextWith(model::Host{})).ok());
  EXPECT_TRUE(ValidateRemoteHost(contextWith(sessionHost("https://h", "t"))).ok());
  EXPECT_EQ(ValidateRemoteHost(contextWith(sessionHost("", "t"))).error().text(),
            "argument --url: expected one argument");
  EXPECT_EQ(ValidateRemoteHost(contextWith(sessionHost("https://h", ""))).error().text(),
            "session token is expected");
  EXPECT_EQ(ValidateRemoteHost(contextWith(basicHost("https://h", "u", ""))).error().text(),
            "Out-of-band mode requires credentials.");
  EXPECT_EQ(codeOf(ValidateRemoteHost(contextWith(basicHost("", "u", "p")))), 0);
}

void expectFailure(const model::CommandOutcome& outcome, int code, const std::string& text) {
  EXPECT_EQ(outcome.result.Status, output::kStatusFailed);
  EXPECT_EQ(outcome.result.ErrorCode(), code);
  EXPECT_EQ(outcome.result.ErrorReason.AsString(), text);
  ASSERT_TRUE(outcome.result.Data.IsObject());
  EXPECT_EQ(json::Encode(outcome.result.Data.get()),
            json::Encode(json::Value::Parse(
                             "{\"message\":" + json::Encode(json::Value::String(text).get()) + "}")
                             ->get()));
  ASSERT_TRUE(outcome.error.has_value()) << "an empty text still fails";
  EXPECT_EQ(outcome.error->text(), text);
}

TEST(CommandFrame, SessionGates) {
  const std::string expired =
      "Current session has expired or is invalid, please login again with proper credentials to continue.";
  model::CommandContext hostToken = contextWith(sessionHost("https://h", "host-token"));
  hostToken.Session = std::make_shared<model::SessionManager>();
  hostToken.Session->Set({"current-token", "/loc"});
  EXPECT_EQ(SessionGateHostOrCurrent(hostToken).Token, "host-token");
  EXPECT_EQ(SessionGateCurrent(hostToken).Token, "current-token")
      << "the host's own token is never looked at";

  model::Host broken;
  broken.URL = "https://h";
  broken.auth = model::Auth{model::kAuthSession, {}};
  SessionGate refused = SessionGateHostOrCurrent(contextWith(broken));
  ASSERT_TRUE(refused.Failure);
  expectFailure(*refused.Failure, 255, "");

  model::Host plain;
  plain.URL = "https://h";
  model::CommandContext none = contextWith(plain);
  ASSERT_TRUE(SessionGateHostOrCurrent(none).Failure);
  expectFailure(*SessionGateCurrent(none).Failure, 30, expired);
  none.Session = std::make_shared<model::SessionManager>();
  none.Session->Set({"", "/loc"});
  expectFailure(*SessionGateHostOrCurrent(none).Failure, 30, expired);
}

TEST(CommandFrame, GenerationGateNeedsFiveOrLater) {
  model::CommandContext context = contextWith(model::Host{});
  auto absent = GenerationGate(context);
  ASSERT_TRUE(absent);
  expectFailure(*absent, 54, "ERROR: Morva Repository commands are only available on Morva 5.");
  context.MORVAVersion = std::make_shared<model::MorvaInfo>(model::MorvaInfo{4, 2.1});
  EXPECT_TRUE(GenerationGate(context));
  context.MORVAVersion = std::make_shared<model::MorvaInfo>(model::MorvaInfo{5, 1.0});
  EXPECT_FALSE(GenerationGate(context));
}

TEST(CommandFrame, SessionHostTakesTheContextURLOrTheVirtualNIC) {
  model::Host proxied = basicHost("https://10.0.0.1", "u", "p");
  proxied.ProxyURL = "http://proxy";
  auto host = SessionHostFor(contextWith(proxied), "tok");
  EXPECT_EQ(host->URL, "https://10.0.0.1");
  EXPECT_EQ(host->AuthType(), model::kAuthSession);
  EXPECT_EQ(host->auth->session()->Token, "tok");
  EXPECT_TRUE(host->ProxyURL.empty());
  EXPECT_EQ(SessionHostFor(contextWith(model::Host{}), "t")->URL, VnicHostURL());
}

TEST(ValueText, RecordsListsAndNumbers) {
  struct Case {
    const char* json;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{
           {R"("plain")", "plain"},
           {"null", "<nil>"},
           {"true", "true"},
           {"42", "42"},
           {"1.5", "1.5"},
           {"123456", "123456"},
           {"1000000", "1e+06"},
           {"0.00001", "1e-05"},
           {R"([1,"a",[true,null]])", "[1 a [true <nil>]]"},
           {R"({"b":{"y":2,"x":"s"},"a":[1,2]})", "map[a:[1 2] b:map[x:s y:2]]"},
           {"{}", "map[]"},
       }) {
    auto value = json::Value::Parse(c.json);
    ASSERT_TRUE(value.ok()) << c.json;
    EXPECT_EQ(output::ValueText(value->get()), c.text) << c.json;
  }
}

}  // namespace
}  // namespace morvarest::helpers
