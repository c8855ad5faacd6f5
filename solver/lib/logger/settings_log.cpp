/*
 * Builds the structured log form of the database, Redis and application settings. Each overload
 * lists its record's members by hand as key and value pairs, and the one for AppConfig nests the
 * other two under "DB" and "Redis". The functions only read their argument and share no state.
 */
#include "lib/logger/settings_log.hpp"

namespace solver::config {

logger::LogValue ToLogValue(const DBConfig& config) {
  using logger::LogValue;
  // A member added to DBConfig stays out of the logs until it gets a pair here. Addresses goes
  // through MakeLogValue, which picks the form from the argument's type, while the other members
  // name theirs.
  return LogValue::Object({{"Addresses", logger::MakeLogValue(config.Addresses)},
                           {"Username", LogValue::String(config.Username)},
                           {"Password", LogValue::String(config.Password)},
                           {"SSLVerify", LogValue::Bool(config.SSLVerify)},
                           {"UseBasicAuth", LogValue::Bool(config.UseBasicAuth)},
                           {"AuthMethod", LogValue::String(config.AuthMethod)},
                           {"NumShards", LogValue::Int(config.NumShards)},
                           {"NumReplicas", LogValue::Int(config.NumReplicas)}});
}

logger::LogValue ToLogValue(const RedisConfig& config) {
  using logger::LogValue;
  return LogValue::Object({{"Host", LogValue::String(config.Host)},
                           {"Port", LogValue::Int(config.Port)},
                           {"Password", LogValue::String(config.Password)},
                           {"DB", LogValue::Int(config.DB)},
                           {"TLSEnabled", LogValue::Bool(config.TLSEnabled)},
                           {"RootCertsPath", LogValue::String(config.RootCertsPath)},
                           {"MaxConnections", LogValue::Int(config.MaxConnections)},
                           {"ConnectTimeoutSeconds", LogValue::Int(config.ConnectTimeoutSeconds)},
                           {"SocketTimeoutSeconds", LogValue::Int(config.SocketTimeoutSeconds)},
                           {"IsCluster", LogValue::Bool(config.IsCluster)}});
}

logger::LogValue ToLogValue(const AppConfig& config) {
  // The argument's type selects the overload for each part, so a key changed in one of them
  // changes here too.
  return logger::LogValue::Object(
      {{"DB", ToLogValue(config.DB)}, {"Redis", ToLogValue(config.Redis)}});
}

}  // namespace solver::config
