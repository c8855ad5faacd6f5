#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "redfishlib/internal/authflow/auth_flow.hpp"
#include "redfishlib/internal/authstrategy/auth_strategy.hpp"
#include "redfishlib/internal/commands/common/credentials.hpp"
#include "redfishlib/internal/model/session_manager.hpp"
#include "redfishlib/internal/nativebridge/native_functions.hpp"
#include "redfishlib/internal/sessionresolver/session_resolver.hpp"
#include "support/redfish_harness.hpp"

namespace morvarest::authflow {
namespace {

std::string encode(std::string_view text) {
  common::Bytes bytes(text.begin(), text.end());
  std::uint32_t check = helpers::CredentialCheck(text);
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<std::uint8_t>(check >> shift));
  const std::uint8_t key[4] = {9, 8, 7, 6};
  bytes.insert(bytes.end(), key, key + 4);
  size_t k = 0;
  for (size_t i = bytes.size() - 4; i-- > 0;) {
    bytes[i] ^= key[k];
    k = (k + 1) % 4;
  }
  return common::base64Encode(bytes);
}

model::Host basicHost(std::string url, std::string user, std::string password) {
  return model::Host{
      model::Auth{model::kAuthBasic, model::BasicAuth{std::move(user), std::move(password)}},
      std::move(url), ""};
}

TEST(DecodeEncodedCredentials, DecodesBasicHostsAndNamesTheFailingPart) {
  std::vector<model::Host> hosts = {
      basicHost("https://a", encode("admin"), encode("secret")),
      model::Host{model::Auth{model::kAuthSession, model::SessionAuth{"t"}}, "https://b", ""}};
  ASSERT_TRUE(DecodeEncodedCredentials(hosts).ok());
  EXPECT_EQ(hosts[0].auth->basic()->Username, "admin");
  EXPECT_EQ(hosts[0].auth->basic()->Password, "secret");
  EXPECT_EQ(hosts[1].auth->session()->Token, "t");

  auto bytes = common::base64Decode(encode("secret"));
  (*bytes)[0] ^= 0x40;
  std::vector<model::Host> damaged = {
      basicHost("https://a", encode("admin"), common::base64Encode(*bytes)),
      basicHost("https://c", encode("x"), encode("y"))};
  auto failed = DecodeEncodedCredentials(damaged);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(),
            "failed to decode password for host \"https://a\": checksum mismatch");
  EXPECT_EQ(damaged[1].auth->basic()->Username, encode("x"));  // later hosts stay undecoded

  std::vector<model::Host> emptyUser = {basicHost("https://a", "", encode("y"))};
  EXPECT_EQ(DecodeEncodedCredentials(emptyUser).error().text(),
            "failed to decode username for host \"https://a\": invalid input");

  std::vector<model::Host> noData = {
      model::Host{model::Auth{model::kAuthBasic, {}}, "https://a", ""}};
  EXPECT_EQ(DecodeEncodedCredentials(noData).error().text(),
            "failed to decode credentials for host \"https://a\": invalid basic auth payload");
}

TEST(AuthenticationFailure, OnlyCommandsThatNeedAuthenticationFail) {
  model::CommandContext context;
  context.Host = std::make_shared<model::Host>(model::Host{{}, "https://h", ""});
  context.Session = model::NewSessionManager(nullptr);
  auto command = [](std::string name, bool noAuth = false) {
    model::Command out;
    out.command = std::move(name);
    out.commandSeqId = 4;
    if (noAuth) out.args["no_auth"] = json::Value::Bool(true);
    return out;
  };
  for (const char* free : {"login", "appaccount", "DetectMorva", "logconfig"}) {
    EXPECT_FALSE(AuthenticationFailure(context, command(free))) << free;
  }
  EXPECT_FALSE(AuthenticationFailure(context, command("get", true)));
  auto denied = AuthenticationFailure(context, command("get"));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->ErrorCode(), 44);
  EXPECT_EQ(denied->CommandSeqID, 4);
  EXPECT_EQ(denied->ErrorReason.AsString(), kAuthenticationRequired);

  context.Session->Set(model::SessionInfo{"t", ""});
  EXPECT_FALSE(AuthenticationFailure(context, command("get")));
}

TEST(SessionAuthStrategy, SetsTheTokenOrFailsWith44) {
  authstrategy::SessionAuthStrategy strategy;
  model::CommandContext context;
  model::Host host{model::Auth{model::kAuthSession, model::SessionAuth{"  tok  "}}, "https://h",
                   ""};
  auto noManager = strategy.Bootstrap(context, host, "");
  ASSERT_TRUE(noManager);
  EXPECT_EQ(noManager->ErrorReason.AsString(), "Session manager not available");
  EXPECT_EQ(noManager->ErrorCode(), 44);

  context.Session = model::NewSessionManager(nullptr);
  EXPECT_FALSE(strategy.Bootstrap(context, host, ""));
  EXPECT_EQ(context.Session->Current()->Token, "tok");

  model::Host blank{model::Auth{model::kAuthSession, model::SessionAuth{" "}}, "https://h", ""};
  EXPECT_EQ(strategy.Bootstrap(context, blank, "")->ErrorReason.AsString(),
            "Session token is empty");
  model::Host wrong{model::Auth{model::kAuthSession, {}}, "https://h", ""};
  EXPECT_EQ(strategy.Bootstrap(context, wrong, "")->ErrorReason.AsString(),
            "Invalid session auth data");
}

TEST(StrategyRegistry, UnknownTypes) {
  auto registry = authstrategy::DefaultRegistry();
  EXPECT_EQ((*registry.Get("basic"))->Mode(), "basic");
  EXPECT_EQ((*registry.Get("session"))->Mode(), "session");
  EXPECT_EQ(registry.Get("token").error().text(), "unsupported auth type: token");
}

TEST(BasicAuthStrategy, NeedsAManagerAndCredentials) {
  authstrategy::BasicAuthStrategy strategy;
  model::CommandContext context;
  auto missing = strategy.Bootstrap(context, basicHost("h", "u", "p"), "");
  EXPECT_EQ(missing->ErrorCode(), 255);
  EXPECT_EQ(missing->ErrorReason.AsString(), "Session manager not available");
  context.Session = model::NewSessionManager(nullptr);
  auto none = strategy.Bootstrap(context, basicHost("h", "  ", ""), "");
  EXPECT_EQ(none->ErrorCode(), 32);
  EXPECT_EQ(none->ErrorReason.AsString(), "No credentials provided for basic auth");
}

TEST(BasicAuthStrategy, LoginResultsBecomeCode32) {
  struct Case {
    model::CommandOutcome login;
    std::string reason;
  };
  std::vector<Case> cases;
  cases.push_back(
      {{output::CommandResult::Failed(0, 32, "bad password"), "", std::nullopt}, "bad password"});
  cases.push_back({{output::CommandResult::Failed(0, 33, "unreachable"), "", std::nullopt},
                   "Login failed: unreachable"});
  cases.push_back({{output::CommandResult{}, "", common::Error("Invalid credentials")},
                   "Login failed: Invalid credentials"});
  for (const Case& c : cases) {
    model::CommandContext context;
    context.Session = model::NewSessionManager(nullptr);
    context.VnicURL = "https://127.0.0.9";
    static const nativebridge::NativeFunctions kTable{};
    context.Native = &kTable;
    std::vector<std::string> seen;
    context.Dispatch = [&seen, &c](const std::string& name, model::CommandContext inner) {
      seen.push_back(name + " " + inner.Host->URL + " " + inner.Host->auth->basic()->Username +
                     " vnic " + inner.VnicURL + (inner.Native == &kTable ? " table" : ""));
      return c.login;
    };
    authstrategy::BasicAuthStrategy strategy;
    auto result = strategy.Bootstrap(context, basicHost(" host:8443/ ", " admin ", "p"), "");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ErrorCode(), 32);
    EXPECT_EQ(result->ErrorReason.AsString(), c.reason);
    EXPECT_EQ(result->CommandSeqID, 0);
    EXPECT_EQ(
        seen,
        std::vector<std::string>{"login https://host:8443 admin vnic https://127.0.0.9 table"})
        << "the login the strategy runs reaches the same virtual NIC and native table";
  }
}

class Resolver : public ::testing::Test {
 protected:
  std::vector<model::Command> commands(const char* name, std::string cacheDir = "") {
    model::Command command;
    command.command = name;
    if (!cacheDir.empty()) command.args["cache-dir"] = json::Value::String(cacheDir);
    return {command};
  }
  sessionstore::SessionRecord record(std::string token) {
    sessionstore::SessionRecord out;
    out.Token = std::move(token);
    out.CreatedAt = "2024-01-01T00:00:00Z";
    return out;
  }
  testing::ScratchDir home;
  std::unique_ptr<sessionstore::SessionStore> store =
      sessionstore::NewEncryptedFileSessionStore(home.str());
};

TEST_F(Resolver, HostsOrHostlessCommandsPassUnchanged) {
  std::vector<model::Host> hosts = {model::Host{{}, "https://given", ""}};
  auto kept = sessionresolver::New(std::nullopt).ResolveHosts(commands("get"), hosts, store.get());
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ((*kept)[0].URL, "https://given");
  auto hostless =
      sessionresolver::New(std::nullopt).ResolveHosts(commands("logconfig"), {}, store.get());
  ASSERT_TRUE(hostless.ok());
  EXPECT_TRUE(hostless->empty());
}

TEST_F(Resolver, LastHostOrCacheDirRecord) {
  auto nothing = sessionresolver::New(std::nullopt).ResolveHosts(commands("get"), {}, store.get());
  EXPECT_EQ(nothing.error().text(), "ERROR   : Failed to detect Morva version.");

  ASSERT_TRUE(store->Store("https://last:8443", record("tok-last")).ok());
  auto last = sessionresolver::New(std::nullopt).ResolveHosts(commands("get"), {}, store.get());
  ASSERT_TRUE(last.ok()) << last.error().text();
  ASSERT_EQ(last->size(), 1U);
  EXPECT_EQ((*last)[0].URL, "https://last:8443");
  EXPECT_EQ((*last)[0].auth->session()->Token, "tok-last");

  testing::ScratchDir cache;
  ASSERT_TRUE(store->StoreByIdentifier(cache.str(), "https://cached", record("tok-cache")).ok());
  auto cached = sessionresolver::New(std::nullopt)
                    .ResolveHosts(commands("get", " " + cache.str() + " "), {}, store.get());
  ASSERT_TRUE(cached.ok()) << cached.error().text();
  EXPECT_EQ((*cached)[0].URL, "https://cached");
  EXPECT_EQ((*cached)[0].auth->session()->Token, "tok-cache");

  testing::ScratchDir hostless;
  ASSERT_TRUE(store->StoreByIdentifier(hostless.str(), "", record("tok")).ok());
  EXPECT_EQ(sessionresolver::New(std::nullopt)
                .ResolveHosts(commands("get", hostless.str()), {}, store.get())
                .error()
                .text(),
            "ERROR   : Failed to detect Morva version.");
}

}  // namespace
}  // namespace morvarest::authflow
