/*
 * Builds the service's settings in three steps: parseFlags reads the arguments and records which
 * flags were named, loadConfigFiles fills the two optional file structs, and resolve picks a value
 * for each setting from those and the environment. A malformed command line is an error, whereas a
 * config file that cannot be loaded becomes a warning and leaves its struct empty. Values absent
 * from a file travel as zero or an empty string, which resolve reads as "not set". The environment
 * is passed in as a function, so the same lookup serves the path helpers and resolve.
 */
#include "startup.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <climits>

#include "common/files.hpp"
#include "common/platform_paths.hpp"
#include "common/signed_settings.hpp"
#include "common/text.hpp"

namespace baseline::startup {
namespace {

// The kind sets how assign converts the value and whether the flag may stand alone: parseFlags
// lets kBool through without a value.
enum class Kind { kText, kInt, kBool };

struct FlagRule {
  const char* name;
  Kind kind;
  const char* help;
};

// The table drives recognition, conversion and the usage text together. assign stores a kInt row
// in port and a kBool row in callbackInsecureSkipVerify whatever the row's name, so a second row
// of either kind needs a branch of its own there; a new kText row needs an entry in assign's map.
const FlagRule kFlags[] = {
    {"port", Kind::kInt, "port to listen on"},
    {"depot-path", Kind::kText,
     "shared depot volume root (must match the host's depot_path); if empty, resolved from "
     "user.yaml/BASELINE_DEPOT_PATH/OS default"},
    {"callback-url", Kind::kText,
     "the host's internal API base URL (e.g. https://HOST:63002/internal/v1); if empty, resolved from "
     "system.yaml/BASELINE_CALLBACK_URL/default https://localhost:63002/internal/v1"},
    {"callback-ca-cert", Kind::kText,
     "path to a PEM-encoded CA certificate to trust for --callback-url, in addition to the system root pool "
     "(optional; for hosts using an internal/private CA)"},
    {"callback-insecure-skip-verify", Kind::kBool,
     "disable TLS certificate verification for --callback-url (testing only)"},
    {"zoltra-url", Kind::kText,
     "ZOLTRA (zoltra-ormund) service base URL (default http://localhost:5030 when not passed; pass "
     "--zoltra-url=\"\" to disable pkg_details generation)"},
    {"metadata-generator", Kind::kText,
     "path to the metadata_generator binary (optional; defaults to a binary alongside this executable)"},
    {"log-dir", Kind::kText,
     "directory to write a rotating baseline.log into; if empty, resolved from user.yaml/BASELINE_LOG_DIR/OS "
     "default"},
    {"log-level", Kind::kText,
     "minimum log level: debug, info, warn, error; if empty, resolved from user.yaml/BASELINE_LOG_LEVEL/default "
     "\"info\""},
    {"system-config", Kind::kText,
     "path to the host's signed system.tar (system.tar.sig must be alongside it); defaults to "
     "<install-dir>/config/system.tar when not set"},
    {"user-config", Kind::kText,
     "path to the host's user.yaml; defaults to <install-dir>/config/user.yaml when not set"},
    {"listen-address", Kind::kText,
     "address to listen on; if empty, loopback only (127.0.0.1 and ::1); 0.0.0.0 or :: for every interface"},
};

// Exact, case-sensitive match. Null makes parseFlags try the help names before it reports an
// unknown flag.
const FlagRule* findFlag(std::string_view name) {
  for (const FlagRule& rule : kFlags) {
    if (name == rule.name) return &rule;
  }
  return nullptr;
}

// Stores the value but does not mark the flag as given; parseFlags does that once this succeeds. A
// repeated flag overwrites the earlier value, so the last one wins.
common::Status assign(Flags& flags, const FlagRule& rule, const std::string& value) {
  const std::string name = rule.name;
  if (rule.kind == Kind::kInt) {
    auto number = common::text::parseInt64(value);
    if (!number)
      return common::Error(fmt::format("invalid value {} for flag -{}: parse error",
                                       common::text::quote(value), name));
    flags.port = *number;
    return {};
  }
  if (rule.kind == Kind::kBool) {
    auto truth = common::text::parseBool(value);
    if (!truth) {
      return common::Error(fmt::format("invalid boolean value {} for -{}: parse error",
                                       common::text::quote(value), name));
    }
    flags.callbackInsecureSkipVerify = *truth;
    return {};
  }
  static const std::map<std::string, std::string Flags::*> texts = {
      {"depot-path", &Flags::depotPath},
      {"callback-url", &Flags::callbackUrl},
      {"callback-ca-cert", &Flags::callbackCaCert},
      {"zoltra-url", &Flags::zoltraUrl},
      {"metadata-generator", &Flags::metadataGenerator},
      {"log-dir", &Flags::logDir},
      {"log-level", &Flags::logLevel},
      {"system-config", &Flags::systemConfig},
      {"user-config", &Flags::userConfig},
      {"listen-address", &Flags::listenAddress},
  };
  // at() throws for a name the map lacks, so a kText row without a map entry would end start-up
  // with an exception.
  flags.*(texts.at(name)) = value;
  return {};
}

// Lenient: an absent key, a null, a list or a mapping gives an empty string. A number comes back
// as its text, so `level: 5` gives "5".
std::string scalar(const YAML::Node& parent, const char* key) {
  const YAML::Node node = parent[key];
  if (!node || !node.IsScalar()) return {};
  return node.as<std::string>();
}

// Stricter than scalar: absent or null gives 0, but other non-integers throw. parseSystemYAML
// catches the throw for the whole file, so `max_baselines: ten` also discards a good port beside
// it.
int64_t integer(const YAML::Node& parent, const char* key) {
  const YAML::Node node = parent[key];
  if (!node || node.IsNull()) return 0;
  if (!node.IsScalar())
    throw YAML::Exception(node.Mark(), std::string("cannot read ") + key + " as an integer");
  auto number = common::text::parseInt64(node.Scalar());
  if (!number)
    throw YAML::Exception(node.Mark(), std::string("cannot read ") + key + " as an integer");
  return *number;
}

// Makes a variable set to nothing count the same as one that is not set.
std::string nonEmpty(const std::optional<std::string>& value) { return value.value_or(""); }

}  // namespace

std::string usage() {
  std::string out = "Usage of baseline:\n";
  for (const FlagRule& rule : kFlags) {
    out += fmt::format("  -{}{}\n    \t{}\n", rule.name,
                       rule.kind == Kind::kInt    ? " int"
                       : rule.kind == Kind::kText ? " string"
                                                  : "",
                       rule.help);
  }
  // -version is added by hand because it has no table row: main answers it before parseFlags runs.
  return out + "  -version\n    \tprint the version and exit\n";
}

// Accepts `-name value` and `-name=value`, with one dash or two, and stops at the first error.
common::Result<Flags> parseFlags(const std::vector<std::string>& args) {
  Flags flags;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // An empty argument, a lone "-" or a word without a dash ends the options without an error;
    // whatever follows is not read.
    if (arg.size() < 2 || arg[0] != '-') break;
    // Tested before the dashes are stripped, since "--" would otherwise leave an empty body and be
    // reported as bad syntax.
    if (arg == "--") break;
    std::string_view body(arg);
    body.remove_prefix(body.starts_with("--") ? 2 : 1);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return common::Error(fmt::format("bad flag syntax: {}", arg));
    }
    // The first '=' splits, so `-depot-path=/a=b` gives the value "/a=b". `-log-dir=` gives an
    // inline empty value, which differs from having no inline value.
    const size_t eq = body.find('=');
    const std::string name(body.substr(0, eq));
    const std::optional<std::string> inlineValue =
        eq == std::string_view::npos ? std::nullopt
                                     : std::optional<std::string>(body.substr(eq + 1));
    const FlagRule* rule = findFlag(name);
    if (rule == nullptr) {
      // Help returns at once, so later arguments go unread, but an earlier error still wins:
      // `-port x -help` reports the port.
      if (name == "h" || name == "help") {
        flags.help = true;
        return flags;
      }
      return common::Error(fmt::format("flag provided but not defined: -{}", name));
    }
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (rule->kind == Kind::kBool) {
      // A boolean does not take the next argument as its value; turning it off needs the `=false`
      // form.
      value = "true";
    } else if (i + 1 < args.size()) {
      // The next argument is taken even if it starts with a dash, and advancing i keeps the loop
      // from reading it as a flag.
      value = args[++i];
    } else {
      return common::Error(fmt::format("flag needs an argument: -{}", name));
    }
    common::Status set = assign(flags, *rule, value);
    if (!set.ok()) return std::move(set).error();
    flags.given.insert(name);
  }
  return flags;
}

// Reads the "baseline" section alone. An empty document or a missing section succeeds with every
// value "not set"; a list or plain text at the top is an error. yaml-cpp reports trouble by
// throwing, and the catch turns that into an Error.
common::Result<SystemYAML> parseSystemYAML(const std::string& text) {
  try {
    const YAML::Node root = YAML::Load(text);
    SystemYAML out;
    if (!root.IsMap()) {
      if (root.IsNull()) return out;
      return common::Error("system.yaml is not a mapping");
    }
    const YAML::Node section = root["baseline"];
    if (!section || !section.IsMap()) return out;
    out.maxBaselines = integer(section, "max_baselines");
    out.maxConcurrentUpload = integer(section, "max_concurrent_bundle_upload");
    out.maxConcurrentDelete = integer(section, "max_concurrent_bundle_delete");
    out.port = integer(section, "port");
    out.callbackUrl = scalar(section, "callback_url");
    return out;
  } catch (const YAML::Exception& e) {
    return common::Error(e.what());
  }
}

// The two sections are independent: one that is missing or not a mapping leaves its own fields
// empty and the other is still read.
common::Result<UserYAML> loadUserYAML(const std::string& path) {
  auto text = common::readWholeFile(path);
  if (!text.ok()) return std::move(text).error();
  try {
    const YAML::Node root = YAML::Load(*text);
    UserYAML out;
    if (!root.IsMap()) {
      if (root.IsNull()) return out;
      return common::Error("user.yaml is not a mapping");
    }
    if (const YAML::Node section = root["baseline"]; section && section.IsMap()) {
      out.depotPath = scalar(section, "depot_path");
      out.mode = scalar(section, "mode");
    }
    if (const YAML::Node section = root["logging"]; section && section.IsMap()) {
      out.logDir = scalar(section, "dir");
      out.logLevel = scalar(section, "level");
    }
    return out;
  } catch (const YAML::Exception& e) {
    return common::Error(e.what());
  }
}

common::Result<SystemYAML> loadSignedSystemYAML(const std::string& path) {
  // The signature lies beside the archive, and the parser gets the bytes this call returns instead
  // of opening the archive again.
  auto bytes = common::signed_settings::verifySignedArchive(
      path, path + ".sig", common::signed_settings::defaultPublicKeyFile(), "system.yaml");
  if (!bytes.ok()) return bytes.error();
  auto parsed = parseSystemYAML(*bytes);
  if (!parsed.ok())
    return parsed.error().wrap(fmt::format("failed to parse system.yaml from {}", path));
  return parsed;
}

// Keeps "unset" (nullopt) apart from "set but empty", and copies the text because getenv's storage
// may change later.
Env processEnv() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

// On this host the install and data roots follow the shared platform layout; the relative parts
// below them are the service's own.
std::string installDir(const Env& env) {
  // An empty OSTREL_HOME counts as unset; used as it is, it would turn the config paths into
  // relative ones.
  const std::string home = nonEmpty(env("OSTREL_HOME"));
  if (!home.empty()) return home;
  return common::installRoot().string();
}

std::string defaultSystemTarPath(const Env& env) {
  return (std::filesystem::path(installDir(env)) / "config" / "system.tar").string();
}

std::string defaultUserYAMLPath(const Env& env) {
  return (std::filesystem::path(installDir(env)) / "config" / "user.yaml").string();
}

namespace {
// PROGRAMDATA=/data gives /data/OSTREL; without it the platform's data root is used with nothing
// appended.
std::filesystem::path dataRoot(const Env& env) {
  const std::string data = nonEmpty(env("PROGRAMDATA"));
  if (!data.empty()) return std::filesystem::path(data) / "OSTREL";
  return common::dataRoot();
}
}  // namespace

std::string defaultDepotDir(const Env& env) { return (dataRoot(env) / "depot").string(); }

std::string defaultLogDir(const Env& env) { return (dataRoot(env) / "20_1_0" / "logs").string(); }

Settings resolve(const Flags& flags, const std::optional<SystemYAML>& system,
                 const std::optional<UserYAML>& user, const Env& env,
                 std::vector<std::string>& warnings) {
  Settings out;
  auto given = [&](const char* name) { return flags.given.count(name) > 0; };
  auto envText = [&](const char* name) { return nonEmpty(env(name)); };

  // Order: flag, system.yaml, BASELINE_PORT, then the initial value in Settings. With 7000 in
  // system.yaml and BASELINE_PORT=8000 the result is 7000, and the variable is not even looked at,
  // so a bad one brings no warning.
  if (given("port")) {
    out.port = flags.port;
  } else if (system && system->port != 0) {
    out.port = system->port;
  } else if (auto raw = env("BASELINE_PORT")) {
    if (auto number = common::text::parseInt64(*raw)) {
      out.port = *number;
    } else {
      warnings.push_back(
          fmt::format("warning: invalid BASELINE_PORT={}; ignoring.", common::text::quote(*raw)));
    }
  }

  // Either source is enough. This mode outranks system.yaml and BASELINE_CALLBACK_URL for the
  // callback address, but not the flag.
  const bool wendro = common::text::equalsIgnoreCase(envText("DEPLOYMENT_MODE"), "wendro") ||
                      (user && common::text::equalsIgnoreCase(user->mode, "wendro"));
  if (given("callback-url")) {
    out.callbackUrl = flags.callbackUrl;
  } else if (wendro) {
    out.callbackUrl = "https://localhost:63004/internal/v1";
  } else if (system && !system->callbackUrl.empty()) {
    out.callbackUrl = system->callbackUrl;
  } else if (!envText("BASELINE_CALLBACK_URL").empty()) {
    out.callbackUrl = envText("BASELINE_CALLBACK_URL");
  } else {
    out.callbackUrl = "https://localhost:63002/internal/v1";
  }

  // Below a named flag, an empty value passes the choice to the next layer: `level: warn` in
  // user.yaml beats BASELINE_LOG_LEVEL=debug. The result is returned by value because some
  // arguments are temporaries.
  auto layered = [&](const char* flag, const std::string& flagValue, const std::string& userValue,
                     const char* envName, const std::string& fallback) {
    if (given(flag)) return flagValue;
    if (!userValue.empty()) return userValue;
    if (!envText(envName).empty()) return envText(envName);
    return fallback;
  };
  out.depotPath = layered("depot-path", flags.depotPath, user ? user->depotPath : "",
                          "BASELINE_DEPOT_PATH", defaultDepotDir(env));
  out.logDir = layered("log-dir", flags.logDir, user ? user->logDir : "", "BASELINE_LOG_DIR",
                       defaultLogDir(env));
  out.logLevel = layered("log-level", flags.logLevel, user ? user->logLevel : "",
                         "BASELINE_LOG_LEVEL", "info");

  // An empty value given by flag must survive: main then skips both the health probe and the
  // calculator. No file or variable feeds this setting.
  out.zoltraUrl = given("zoltra-url") ? flags.zoltraUrl : "http://localhost:5030";
  out.metadataGenerator = flags.metadataGenerator;

  // Checks the range before narrowing to int: 50 stays 50, while 0 (not set), -5 and 4294967297
  // take the fallback.
  auto limit = [&](int64_t value, int fallback) {
    return value >= 1 && value <= INT32_MAX ? static_cast<int>(value) : fallback;
  };
  out.maxBaselines = limit(system ? system->maxBaselines : 0, 30);
  out.maxConcurrentUpload = limit(system ? system->maxConcurrentUpload : 0, 2);
  out.maxConcurrentDelete = limit(system ? system->maxConcurrentDelete : 0, 2);

  // The IPv4 address must stay first: main tolerates a failed bind just for later entries, and
  // just when this flag is empty.
  if (flags.listenAddress.empty()) {
    out.listenAddresses = {"127.0.0.1", "::1"};
  } else {
    out.listenAddresses = {flags.listenAddress};
  }
  return out;
}

void loadConfigFiles(const Flags& flags, const Env& env, std::optional<SystemYAML>& system,
                     std::optional<UserYAML>& user, std::vector<std::string>& notes,
                     std::vector<std::string>& warnings) {
  // The error_code form of exists does not throw; a path that cannot be examined is treated as
  // absent.
  std::error_code ec;
  const std::string systemPath =
      !flags.systemConfig.empty() ? flags.systemConfig : defaultSystemTarPath(env);
  if (std::filesystem::exists(systemPath, ec)) {
    auto loaded = loadSignedSystemYAML(systemPath);
    if (loaded.ok()) {
      notes.push_back(fmt::format(
          "system.tar signature verified successfully; loaded system configuration from {}",
          systemPath));
      system = *loaded;
    } else {
      // `system` stays empty here, so no value of a rejected archive reaches resolve.
      warnings.push_back(fmt::format(
          "warning: could not load/verify system config from {}: {}. Using env/built-in "
          "defaults.",
          systemPath, loaded.error().text()));
    }
  } else if (!flags.systemConfig.empty()) {
    // A missing file at the default path passes silently; one named by flag earns a warning.
    warnings.push_back(fmt::format(
        "warning: --system-config {} not found. Using env/built-in defaults.", flags.systemConfig));
  }

  const std::string userPath =
      !flags.userConfig.empty() ? flags.userConfig : defaultUserYAMLPath(env);
  if (std::filesystem::exists(userPath, ec)) {
    auto loaded = loadUserYAML(userPath);
    if (loaded.ok()) {
      user = *loaded;
    } else {
      warnings.push_back(fmt::format(
          "warning: could not load user config from {}: {}. Using env/built-in defaults.", userPath,
          loaded.error().text()));
    }
  } else if (!flags.userConfig.empty()) {
    warnings.push_back(fmt::format(
        "warning: --user-config {} not found. Using env/built-in defaults.", flags.userConfig));
  }
}

}  // namespace baseline::startup
