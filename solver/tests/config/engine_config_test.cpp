/*
 * Checks the built-in engine table, the logger defaults and the settings read from environment
 * variables. Values that are blank or cannot be read lead to defaults and not to errors. The
 * environment belongs to the whole process, so the tests set it through a guard in a nested block
 * and load the configuration inside that block, before the old values return.
 */
#include "lib/config/engine_config.hpp"
#include "lib/logger/settings_log.hpp"

#include "lib/logger/encoder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace solver::config {
namespace {

// Sets variables for one test and restores them afterwards.
class Environment {
 public:
  // Copies the old value before setting the new one, since setenv may invalidate the pointer from
  // getenv. If a name is listed twice, emplace keeps the first saved value, which is the one from
  // before the test.
  Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* previous = std::getenv(name);
      saved_.emplace(name, previous ? std::optional<std::string>(previous) : std::nullopt);
      ::setenv(name, value, 1);
    }
  }
  // A variable that was not set is removed again and not left as an empty string, because code
  // under test may tell the two apart.
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The name is upper-cased for the lookup, so "halvo" finds HALVO, but the error repeats the name
// as the caller wrote it.
TEST(EngineConfigTest, TableIsKeyedByUpperCasedName) {
  auto halvo = GetEngineConfig("halvo");
  ASSERT_TRUE(halvo.ok());
  EXPECT_EQ(halvo->EngineName, "HALVO");
  EXPECT_EQ(halvo->Stage.OverallExecutionTimeInMinutes, 120);
  EXPECT_EQ(halvo->Update.PreInstallsetSequence, (std::vector<std::string>{"A", "B", "B+", "D"}));
  EXPECT_EQ(halvo->Update.PostInstallsetSequence, (std::vector<std::string>{"B-", "C", "B+"}));
  EXPECT_FALSE(halvo->Update.AllowUserToTriggerReboot);
  for (const char* name : {"BRANTIS", "BRANTIS4VC", "WENDRO"})
    EXPECT_EQ(GetEngineConfig(name)->EngineName, name);
  auto missing = GetEngineConfig("Unknown-Type");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "configuration not found for engine: Unknown-Type");
}

// One step is returned as bare text, two or more as a JSON array, and an empty sequence as no
// value.
TEST(EngineConfigTest, SequencesAsText) {
  const StageConfig any{0, {"Any"}};
  const StageConfig anyAndA{0, {"Any", "A"}};
  EXPECT_EQ(any.GetInstallsetSequenceAsString(), std::optional<std::string>("Any"));
  EXPECT_EQ(anyAndA.GetInstallsetSequenceAsString(), std::optional<std::string>(R"(["Any","A"])"));
  EXPECT_EQ(StageConfig{}.GetInstallsetSequenceAsString(), std::nullopt);
  UpdateConfig update{false, {"A", "B+"}, {}};
  EXPECT_EQ(update.GetPreInstallsetSequenceAsString(), std::optional<std::string>(R"(["A","B+"])"));
  EXPECT_EQ(update.GetPostInstallsetSequenceAsString(), std::nullopt);
}

TEST(EngineConfigTest, DefaultLoggerConfig) {
  {
    Environment env({{"ENV_ENABLE_DEBUG_LOG", "True"}});
    EXPECT_EQ(GetDefaultLoggerConfig().Level, constants::LogLevel::kDebug);
  }
  {
    // The leading blank is enough to leave the level at info: case is ignored for this variable,
    // but the text is not trimmed, unlike in envBool below.
    Environment env({{"ENV_ENABLE_DEBUG_LOG", " true"}});
    EXPECT_EQ(GetDefaultLoggerConfig().Level, constants::LogLevel::kInfo);
  }
  const LoggerConfig config = GetDefaultLoggerConfig();
  EXPECT_EQ(config.ServiceName, "ZOLTRA");
  EXPECT_EQ(config.Rotation.MaxSize, 20);
  EXPECT_EQ(config.Rotation.MaxBackups, 2);
  EXPECT_EQ(config.Rotation.MaxAge, 90);
  EXPECT_TRUE(config.Rotation.Compress);
  EXPECT_EQ(config.RequestorLogPaths.size(), 4u);
  EXPECT_TRUE(config.GetLogPathForRequestor("HALVO").ends_with("/brisel-zoltra-ormund/zoltra.log"));
  // Unlike the engine table, this lookup respects case, and a miss gives an empty path and not an
  // error.
  EXPECT_EQ(config.GetLogPathForRequestor("halvo"), "");
}

// "no" and "yes" are not recognised as booleans, so OpenSearch verification stays on and Redis TLS
// stays off. "63x9" is refused as a whole and gives 6379, while "+2" is read as 2. Addresses and
// the password are trimmed, but a host with text in it keeps its blanks.
TEST(EngineConfigTest, CatalogueSettingsFromTheEnvironment) {
  {
    Environment env({{"OPENSEARCH_ADDRESSES", " https://a:9200 , https://b:9200"},
                     {"OPENSEARCH_SSL_VERIFY", "no"},
                     {"OPENSEARCH_USERNAME", "u"},
                     {"OPENSEARCH_PASSWORD", "p"},
                     {"AUTH_METHOD", "  "},
                     {"REDIS_SSL_VERIFY", "yes"},
                     {"REDIS_PORT", "63x9"},
                     {"REDIS_DB", "+2"},
                     {"REDIS_PASSWORD", " secret "},
                     {"REDIS_HOST", " cache "}});
    const AppConfig config = LoadAppConfig();
    EXPECT_EQ(config.DB.Addresses, (std::vector<std::string>{"https://a:9200", "https://b:9200"}));
    EXPECT_TRUE(config.DB.SSLVerify);
    EXPECT_TRUE(config.DB.UseBasicAuth);
    EXPECT_EQ(config.DB.AuthMethod, "http_auth");
    EXPECT_FALSE(config.Redis.TLSEnabled);
    EXPECT_EQ(config.Redis.Port, 6379);
    EXPECT_EQ(config.Redis.DB, 2);
    EXPECT_EQ(config.Redis.Password, "secret");
    EXPECT_EQ(config.Redis.Host, " cache ");
    EXPECT_TRUE(config.Redis.IsCluster);
    std::string logged;
    ASSERT_TRUE(logger::AppendJsonValue(logged, logger::MakeLogValue(config)));
    EXPECT_EQ(logged.find("secret"), std::string::npos);
    // The one-letter password is searched with its quotes, because a bare p would turn up in other
    // words of the output.
    EXPECT_EQ(logged.find("\"p\""), std::string::npos);
    EXPECT_NE(logged.find("\"Username\":\"u\""), std::string::npos);
  }
  {
    // A blank host falls back to localhost, and IsCluster is then false, while the named host
    // above made it true.
    Environment env({{"OPENSEARCH_ADDRESSES", "   "},
                     {"OPENSEARCH_SSL_VERIFY", "FALSE"},
                     {"REDIS_PORT", "+6380"},
                     {"REDIS_PASSWORD", ""},
                     {"REDIS_SSL_ROOT_CERTS", ""},
                     {"REDIS_HOST", "  "}});
    const AppConfig config = LoadAppConfig();
    EXPECT_EQ(config.DB.Addresses, std::vector<std::string>{"https://localhost:9200"});
    EXPECT_FALSE(config.DB.SSLVerify);
    EXPECT_EQ(config.Redis.Port, 6380);
    EXPECT_FALSE(config.Redis.IsCluster);
    EXPECT_EQ(config.Redis.Host, "localhost");
  }
}

// Booleans are trimmed, and a word that is not known gives false or the stated default. " 0" is
// known, so it overrides a default of true. Numbers must be readable as a whole: a second sign, an
// empty text or a value too large for the type gives the default.
TEST(EngineConfigTest, EnvironmentReadings) {
  EXPECT_TRUE(envBool(" T "));
  EXPECT_FALSE(envBool("yes"));
  EXPECT_TRUE(envBoolDefault("maybe", true));
  EXPECT_FALSE(envBoolDefault(" 0", true));
  EXPECT_EQ(envInt(" -12 ", 5), -12);
  EXPECT_EQ(envInt("", 5), 5);
  EXPECT_EQ(envInt("+-1", 5), 5);
  EXPECT_EQ(envInt("99999999999999999999", 5), 5);
}

}  // namespace
}  // namespace solver::config
