#include "cmd/execute.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include "cmd/options.hpp"
#include "common/build_info.hpp"
#include "common/files.hpp"
#include "common/platform_paths.hpp"
#include "common/text.hpp"
#include "common/tree_state.hpp"

namespace ostrel::cmd {
namespace {

using common::Error;
using common::Result;
using common::Status;

constexpr const char* kHelpLine = "Use 'ostrel --help' for usage information.\n";
constexpr int kExitUsage = -2;
constexpr int kExitLogin = -1;

// An input-file failure whose "Error: " line was already printed.
const Error kAlreadyReported = Error::sentinel("input file error already reported");

struct OptionSlot {
  std::string* text = nullptr;
  std::vector<std::string>* list = nullptr;
  bool* flag = nullptr;
  OptionKind kind = OptionKind::kFlag;
};

// The option set "ostrelcli": every name (aliases included) points at one value.
std::map<std::string, OptionSlot, std::less<>> defineOptions(OptionValues& v) {
  std::map<std::string, OptionSlot, std::less<>> set;
  for (const OptionSpec& option : optionTable()) {
    OptionSlot slot{.kind = option.kind};
    if (option.text != nullptr) slot.text = &(v.*option.text);
    if (option.list != nullptr) slot.list = &(v.*option.list);
    if (option.flag != nullptr) slot.flag = &(v.*option.flag);
    set.emplace(option.name, slot);
    if (!option.alias.empty()) set.emplace(option.alias, slot);
  }
  return set;
}

enum class ParseFailure { kNone, kHelp, kVersion, kUndefined, kOther };
struct ParseResult {
  ParseFailure failure = ParseFailure::kNone;
  std::string detail;  // the undefined name, or the parser's message
  std::set<std::string> setNames;
};

std::optional<bool> parseFlagBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
      text == "True")
    return true;
  if (text == "0" || text == "f" || text == "F" || text == "false" || text == "FALSE" ||
      text == "False")
    return false;
  return std::nullopt;
}

// One or two leading dashes, "name=value" or "name value" for texts; a bool takes no separate
// value. Parsing stops at the first argument that is no option, or after "--".
ParseResult parseFlags(const std::vector<std::string>& args,
                       std::map<std::string, OptionSlot, std::less<>>& set) {
  ParseResult result;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      result.failure = ParseFailure::kOther;
      result.detail = "bad flag syntax: " + std::string(arg);
      return result;
    }
    std::optional<std::string> value;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    auto slot = set.find(name);
    if (slot == set.end()) {
      result.failure = ParseFailure::kUndefined;
      result.detail = std::string(name);
      return result;
    }
    if (slot->second.kind == OptionKind::kHelp || slot->second.kind == OptionKind::kVersion) {
      result.failure =
          slot->second.kind == OptionKind::kHelp ? ParseFailure::kHelp : ParseFailure::kVersion;
      return result;
    }
    if (slot->second.flag != nullptr) {
      if (value) {
        std::optional<bool> parsed = parseFlagBool(*value);
        if (!parsed) {
          result.failure = ParseFailure::kOther;
          result.detail = "invalid boolean value " + common::text::quote(*value) + " for -" +
                          std::string(name) + ": parse error";
          return result;
        }
        *slot->second.flag = *parsed;
      } else {
        *slot->second.flag = true;
      }
    } else {
      if (!value) {
        if (i + 1 >= args.size()) {
          result.failure = ParseFailure::kOther;
          result.detail = "flag needs an argument: -" + std::string(name);
          return result;
        }
        value = args[++i];
      }
      if (slot->second.list != nullptr) {
        slot->second.list->push_back(*value);
      } else {
        *slot->second.text = *value;
      }
    }
    result.setNames.insert(std::string(name));
  }
  return result;
}

// The running tree's data root: the state it remembers from ostrel-launch's first start, else the
// one this process's environment names.
Result<std::filesystem::path> currentLogDirMarkerDir() {
  Result<std::optional<common::TreeState>> state = common::readTreeState(client::halvoInstallDir());
  if (!state) return state.error();
  if (*state) return (*state)->dataRoot;
  return common::dataRoot();
}

Result<std::string> readCurrentLogDirMarker(const std::filesystem::path& path) {
  Result<std::string> text = common::readWholeFile(path);
  if (!text) return text.error();
  std::string trimmed(common::text::trimSpace(*text));
  if (trimmed.empty()) return Error("marker file " + path.string() + " is empty");
  return trimmed;
}

void printDebugLogDirs(const Environment& env) {
  Result<std::vector<std::string>> dirs = resolveOstrelLogDirs();
  if (!dirs) {
    env.err << "Error: failed to locate debug logs: " << dirs.error().text() << "\n";
    return;
  }
  for (const std::string& dir : *dirs) env.out << "Debug logs are stored under " << dir << "\n";
}

Status validateStringFlagValues(const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    if (!value.empty() && value[0] == '-') {
      return Error("--" + name + " requires a value, got " + common::text::quote(value) +
                   "; please provide a valid argument");
    }
  }
  return common::okStatus();
}

Status validateTargetCredentials(const std::vector<TargetNode>& targets) {
  for (const TargetNode& target : targets) {
    if (common::text::equalsIgnoreCase(target.IP, "localhost") || target.IP == "127.0.0.1")
      continue;
    if (target.Username.empty() || target.Password.empty()) {
      return Error("target " + target.IP +
                   ": username and password are required for non-localhost targets");
    }
  }
  return common::okStatus();
}

Status cleanupInputFile(bool remove, const std::string& path) {
  if (!remove || path.empty()) return common::okStatus();
  std::error_code error;
  if (!std::filesystem::remove(path, error) || error) {
    std::string reason = error ? error.message() : "no such file or directory";
    return Error("deleting input file " + common::text::quote(path) + ": remove " + path + ": " +
                 reason);
  }
  return common::okStatus();
}

bool isTlsFailure(const Error& error) {
  const auto* transport = error.as<common::http::TransportError>();
  return transport != nullptr && transport->kind == common::http::TransportErrorKind::kTls;
}

int runAndExit(bool deleteInput, const std::string& inputFile, RunOptions& options,
               const Environment& env) {
  if (options.Targets.empty()) {
    env.err << "Error: no targets: specify --target or provide [TARGETS] blocks in --inputfile\n";
    return kExitUsage;
  }
  if (Status credentials = validateTargetCredentials(options.Targets); !credentials) {
    env.err << "Error: " << credentials.error().text() << "\n";
    return kExitUsage;
  }
  if (options.UseLocation.empty()) {
    env.err << "Error: --use_location is required: specify the path to the TRESK ISO\n";
    return kExitUsage;
  }
  RunOutcome outcome = env.run(options);
  if (options.DebugLogDir) printDebugLogDirs(env);
  if (outcome.error) {
    env.err << "Error: " << outcome.error->text() << "\n";
    return outcome.exitCode;
  }
  if (Status cleaned = cleanupInputFile(deleteInput, inputFile); !cleaned) {
    env.err << "Error: " << cleaned.error().text() << "\n";
    return kExitLogin;
  }
  return outcome.exitCode;
}

}  // namespace

bool slashFlagName(std::string_view argument) {
  std::string_view name = argument.substr(1);
  name = name.substr(0, name.find('='));
  return name.find_first_of("/:\\") == std::string_view::npos;
}

std::vector<std::string> Normalize(const std::vector<std::string>& arguments) {
  std::vector<std::string> out;
  out.reserve(arguments.size());
  for (const std::string& arg : arguments) {
    if (arg.starts_with("--")) {
      out.push_back(arg);
    } else if (arg.size() >= 2 && arg[0] == '/' && slashFlagName(arg)) {
      out.push_back("--" + arg.substr(1));
    } else if (arg.size() >= 3 && arg[0] == '-') {
      out.push_back("--" + arg.substr(1));
    } else if (common::text::equalsIgnoreCase(arg, "username")) {
      out.push_back("--user");
    } else if (common::text::equalsIgnoreCase(arg, "password")) {
      out.push_back("--passwd");
    } else {
      out.push_back(arg);
    }
  }
  return out;
}

Result<std::vector<std::string>> resolveOstrelLogDirs() {
  Result<std::filesystem::path> dataRoot = currentLogDirMarkerDir();
  if (!dataRoot) return dataRoot.error();
  const std::filesystem::path marker = *dataRoot / "current_log_dir";
  Result<std::string> dir = readCurrentLogDirMarker(marker);
  if (!dir) {
    // The hub writes the marker only from a user.yaml; without one it logs to its default folder.
    std::string version(common::build::kVersion);
    std::replace(version.begin(), version.end(), '.', '_');
    const std::filesystem::path fallback = *dataRoot / version / "logs";
    std::error_code ignored;
    if (!std::filesystem::exists(marker, ignored) &&
        std::filesystem::is_directory(fallback, ignored)) {
      return std::vector<std::string>{fallback.string()};
    }
    return Error::wrap("reading current log directory marker", dir.error());
  }
  return std::vector<std::string>{*dir};
}

Environment processEnvironment() {
  return Environment{std::cout, std::cerr,
                     [] { return client::autoLogin(client::kDefaultHost, client::kDefaultPort); },
                     [](RunOptions& options) {
                       return runUpdate(options, Streams{std::cout, std::cerr});
                     }};
}

int Execute(const std::vector<std::string>& arguments, const Environment& env) {
  OptionValues v;
  std::map<std::string, OptionSlot, std::less<>> set = defineOptions(v);
  ParseResult parsed = parseFlags(arguments, set);
  switch (parsed.failure) {
  case ParseFailure::kNone: break;
  case ParseFailure::kHelp: env.out << helpText(); return 0;
  case ParseFailure::kVersion: env.out << env.version; return 0;
  case ParseFailure::kUndefined:
    env.err << "Error: Incorrect flag provided: -" << parsed.detail << ". " << kHelpLine;
    return kExitUsage;
  case ParseFailure::kOther:
    env.err << "Error: " << parsed.detail << ". " << kHelpLine;
    return kExitUsage;
  }

  if (v.printToken) {
    Result<client::LoginResult> login = env.login();
    if (!login) {
      env.err << "Error: " << login.error().text() << "\n";
      if (isTlsFailure(login.error())) env.err << client::tlsTrustHint() << "\n";
      return kExitLogin;
    }
    env.out << login->accessToken << "\n" << login->refreshToken << "\n";
    return 0;
  }

  if (v.useLocation.empty() && v.targets.empty() && v.inputFile.empty()) {
    env.err << kHelpLine;
    return kExitUsage;
  }
  if (Status values = validateStringFlagValues({{"reportdir", v.reportDir},
                                                {"on_failed_dependency", v.onFailedDependency},
                                                {"use_location", v.useLocation},
                                                {"user", v.user},
                                                {"inputfile", v.inputFile}});
      !values) {
    env.err << "Error: " << values.error().text() << "\n";
    return kExitUsage;
  }

  RunOptions options;
  for (const std::string& target : v.targets) {
    if (Status valid = client::ValidateTargetIP(target); !valid) {
      env.err << "Error: invalid target " << common::text::quote(target) << ": "
              << valid.error().text() << "\n";
      return kExitUsage;
    }
    options.Targets.push_back(TargetNode{target, v.user, v.passwd});
  }
  options.UseLocation = v.useLocation;
  options.ReportDir = v.reportDir;
  options.InstalledReport = v.installedReport;
  options.Downgrade = v.downgrade;
  options.InstallSwDrivers = v.installSwDrivers;
  options.PowerOff = v.powerOff;
  options.Reboot = v.reboot;
  options.DryRun = v.dryRun;
  options.Report = v.report;
  options.ContinueOnError = v.continueOnError;
  options.OnFailedDependency = v.onFailedDependency;
  options.InputFile = v.inputFile;
  options.DeleteInputFile = v.deleteInputFile;
  options.Verbose = v.verbose;
  options.DebugLogDir = v.debugLogDir;

  if (!v.inputFile.empty()) {
    Status merged = parseInputFile(v.inputFile, parsed.setNames, options, env.err);
    if (!merged) {
      if (!merged.error().is(kAlreadyReported))
        env.err << "Error: " << merged.error().text() << "\n";
      return kExitUsage;
    }
  }
  if (options.PowerOff && !options.Reboot) {
    env.err << "Error: --power_off requires --reboot: automatic reboot must be enabled to power "
               "off the server\n";
    return kExitUsage;
  }

  if (v.verbose) env.err << "Authenticating with OSTREL server...\n";
  Result<client::LoginResult> login = env.login();
  if (!login) {
    // The login error already reads "auto-login failed: <cause>".
    env.err << "Error: " << login.error().text()
            << "\nEnsure ostrelcli is running on the same host as the OSTREL server.\n";
    if (isTlsFailure(login.error())) env.err << client::tlsTrustHint() << "\n";
    return kExitLogin;
  }
  options.Token = login->accessToken;
  options.Relogin = env.login;
  return runAndExit(v.deleteInputFile, v.inputFile, options, env);
}

// ---------------------------------------------------------------------------------------------
// Input file

std::pair<std::string, std::string> splitKeyValue(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {std::string(common::text::trimSpace(line)), ""};
  return {std::string(common::text::trimSpace(line.substr(0, eq))),
          std::string(common::text::trimSpace(line.substr(eq + 1)))};
}

namespace {

struct TargetBlock {
  std::vector<std::string> hosts;
  std::string uid;
  std::string pwd;
};

// False for a key no block holds.
bool updateTargetBlock(TargetBlock& block, const std::string& key, const std::string& value) {
  if (key == "HOST") {
    block.hosts.push_back(value);
  } else if (key == "UID") {
    block.uid = value;
  } else if (key == "PWD") {
    block.pwd = value;
  } else {
    return false;
  }
  return true;
}

Status flushTargetBlock(const TargetBlock& block, RunOptions& options, std::ostream& err) {
  for (const std::string& host : block.hosts) {
    if (Status valid = client::ValidateTargetIP(host); !valid) {
      err << "Error: invalid target in input file " << common::text::quote(host) << ": "
          << valid.error().text() << "\n";
      return kAlreadyReported;
    }
    options.Targets.push_back(TargetNode{host, block.uid, block.pwd});
  }
  return common::okStatus();
}

std::string trimQuotes(std::string_view value) {
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

// False for a key the file may not hold outside a block.
bool applyGlobalSetting(const std::string& key, const std::string& value,
                        const std::set<std::string>& setOnCommandLine, RunOptions& options) {
  for (const InputSetting& setting : inputSettingTable()) {
    if (setting.key != key) continue;
    if (setting.kind == SettingKind::kNoEffect) return true;
    if (setOnCommandLine.contains(std::string(setting.option))) return true;
    if (setting.kind == SettingKind::kText) {
      options.*(setting.text) = trimQuotes(value);
      return true;
    }
    const std::string upper = common::text::asciiUpper(value);
    if (upper == "1" || upper == "Y" || upper == "YES" || upper == "TRUE") {
      options.*(setting.flag) = true;
    }
    return true;
  }
  return false;
}

}  // namespace

Status parseInputFile(const std::string& path, const std::set<std::string>& setOnCommandLine,
                      RunOptions& options, std::ostream& err) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::error_code code(errno, std::generic_category());
    return Error("opening input file " + common::text::quote(path) + ": open " + path + ": " +
                 code.message());
  }
  constexpr std::streamsize kMaxLine = std::streamsize{64} * 1024;
  bool inBlock = false;
  TargetBlock block;
  size_t lineNumber = 0;
  size_t blockLine = 0;
  // A typo must not run an update with a setting left out, so the whole file is checked before
  // the login; the line is not shown, as it may hold a password.
  auto refuse = [&path, &lineNumber](const std::string& what) {
    return Error("input file " + common::text::quote(path) + " line " + std::to_string(lineNumber) +
                 ": " + what);
  };
  // Lines are read into a buffer of the limit, so memory never follows the longest line.
  std::vector<char> buffer(static_cast<size_t>(kMaxLine));
  for (;;) {
    file.getline(buffer.data(), kMaxLine);
    if (file.bad()) break;
    if (file.fail() && !file.eof())
      return Error("reading input file " + common::text::quote(path) + ": line too long");
    std::streamsize length = file.gcount();
    if (file.eof() && length == 0) break;
    if (!file.eof()) --length;  // the newline was taken, not stored
    ++lineNumber;
    std::string_view text =
        common::text::trimSpace(std::string_view(buffer.data(), static_cast<size_t>(length)));
    if (text.empty() || text.front() == '#') continue;
    if (common::text::equalsIgnoreCase(text, "[TARGETS]")) {
      if (inBlock) {
        lineNumber = blockLine;
        return refuse("[TARGETS] block is not closed by [END]");
      }
      block = TargetBlock{};
      inBlock = true;
      blockLine = lineNumber;
      continue;
    }
    if (common::text::equalsIgnoreCase(text, "[END]")) {
      if (inBlock) {
        if (Status flushed = flushTargetBlock(block, options, err); !flushed) return flushed;
      }
      inBlock = false;
      continue;
    }
    auto [key, value] = splitKeyValue(text);
    if (text.find('=') == std::string_view::npos || key.empty()) {
      return refuse("not a KEY=value line, [TARGETS] or [END]");
    }
    key = common::text::asciiUpper(key);
    bool known = inBlock ? updateTargetBlock(block, key, value)
                         : applyGlobalSetting(key, value, setOnCommandLine, options);
    if (!known) {
      return refuse("unknown key " + common::text::quote(key) +
                    (inBlock ? " in a [TARGETS] block (HOST, UID or PWD)" : "") +
                    "; see ostrel --help");
    }
  }
  if (file.bad()) return Error("reading input file " + common::text::quote(path));
  if (inBlock) {
    lineNumber = blockLine;
    return refuse("[TARGETS] block is not closed by [END]");
  }
  return common::okStatus();
}

}  // namespace ostrel::cmd
