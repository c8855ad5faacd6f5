#include "redfishlib/internal/commands/logconfig/logconfig.hpp"

#include <cmath>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "common/files.hpp"
#include "common/text.hpp"
#include "redfishlib/internal/commands/common/admin_frame.hpp"
#include "redfishlib/internal/commands/common/command_frame.hpp"

namespace morvarest::commands::logconfig {
namespace fs = std::filesystem;
namespace {

constexpr double kMegabyte = 1024.0 * 1024.0;

bool given(const model::Args& args, const char* name) { return args.count(name) != 0; }

common::Error configError(const std::string& detail) {
  return common::Error("failed to update logging configuration: " + detail);
}

// The folder must exist (made with its parents) and take a file.
common::Status checkWritableFolder(const std::string& given, std::string* absoluteOut) {
  std::error_code ec;
  fs::path absolute = fs::absolute(given, ec);
  if (ec) return common::Error("failed to resolve log directory path: " + ec.message());
  std::string shown = absolute.lexically_normal().string();
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  if (absoluteOut != nullptr) *absoluteOut = shown;
  if (auto made = common::createFolders(absolute, 0755); !made.ok()) {
    return common::Error("failed to create log directory '" + shown + "': " + made.error().text());
  }
  fs::path probe = absolute / ".write_test";
  auto written =
      common::replaceFileAtomically(probe, "test", common::ReplaceOptions{0644, false, false});
  fs::remove(probe, ec);
  if (!written.ok())
    return common::Error("log directory '" + shown +
                         "' is not writable: " + written.error().text());
  return common::okStatus();
}

struct Preset {
  const char* file;
  const char* out;
  const char* err;
};

common::Status applyPreset(const std::string& path, const model::CommandContext& context,
                           logging::LoggingConfig config, const Preset& preset) {
  config.handlers.File.level = preset.file;
  config.handlers.Stdout.level = preset.out;
  config.handlers.Stderr.level = preset.err;
  if (auto saved = saveConfig(path, config); !saved.ok()) return saved;
  // The live levels follow only a saved change.
  const logging::LevelController& levels = context.LevelController;
  if (levels.File) levels.File->Set(logging::parseLevel(preset.file));
  if (levels.Stdout) levels.Stdout->Set(logging::parseLevel(preset.out));
  if (levels.Stderr) levels.Stderr->Set(logging::parseLevel(preset.err));
  return common::okStatus();
}

common::Status updateFileRotation(const std::string& path, std::int64_t maxBytes, int backupCount,
                                  logging::LoggingConfig config) {
  if (maxBytes > 0) config.handlers.File.maxBytes = maxBytes;
  if (backupCount >= 0) config.handlers.File.backupCount = backupCount;
  return saveConfig(path, config);
}

model::CommandOutcome failure(int code, const std::string& reason) {
  model::CommandOutcome outcome = helpers::FailureOutcome(code, reason);
  outcome.error.reset();
  return outcome;
}

}  // namespace

const ArgTable& ValidArgs() {
  static const ArgTable kArgs = {
      {"enable-logs", {"bool", "Enable logging (file level INFO)"}},
      {"disable-logs", {"bool", "Disable logging (all levels FATAL)"}},
      {"enable-debug", {"bool", "Enable debug logging (file level DEBUG)"}},
      {"disable-debug", {"bool", "Disable debug logging (file level INFO)"}},
      {"log_file_size", {"string", "Log file rotation size in MB, e.g. 5MB"}},
      {"log_retention_count", {"string", "Number of rotated log files to keep"}},
      {"show", {"bool", "Show the logging configuration"}},
      {"logdir", {"string", "Log directory to store in the configuration"}},
  };
  return kArgs;
}

void Register(Registry& registry) { registry.Register(std::make_shared<LogconfigCommand>()); }

common::Result<std::int64_t> parseFileSize(std::string_view input) {
  std::string upper = common::text::asciiUpper(common::text::trimSpace(input));
  if (upper.size() < 2 || upper.substr(upper.size() - 2) != "MB") {
    return common::Error("invalid file size format. Use MB format only (e.g., 5MB, 10MB, 1.5MB)");
  }
  std::string number = upper.substr(0, upper.size() - 2);
  auto value = common::text::parseDouble(number);
  if (number.empty() || !value || !std::isfinite(*value)) {
    return common::Error("invalid MB format. Use format like '5MB' or '1.5MB'");
  }
  if (*value <= 0) return common::Error("file size must be a positive number");
  double bytes = *value * kMegabyte;
  if (bytes >= 9.2e18) return common::Error("invalid MB format. Use format like '5MB' or '1.5MB'");
  return static_cast<std::int64_t>(bytes);
}

common::Result<parameterValues> validateAndParseParameters(const model::Args& args) {
  if (auto known = ValidateKnownArgs(args, ValidArgs(), kName); !known.ok()) return known.error();
  parameterValues values;
  values.enableLogs = model::BoolArg(args, "enable-logs");
  values.disableLogs = model::BoolArg(args, "disable-logs");
  values.enableDebug = model::BoolArg(args, "enable-debug");
  values.disableDebug = model::BoolArg(args, "disable-debug");
  if (std::string size = model::StringArg(args, "log_file_size"); !size.empty()) {
    values.hasFileSize = true;
    auto parsed = parseFileSize(size);
    if (!parsed.ok()) return configError("invalid log_file_size: " + parsed.error().text());
    values.maxBytes = *parsed;
  }
  if (std::string count = model::StringArg(args, "log_retention_count"); !count.empty()) {
    values.hasRetentionCount = true;
    auto parsed = common::text::parseInt64(count);
    if (!parsed || *parsed > 2147483647 || *parsed < -2147483648LL) {
      return configError("invalid log_retention_count: strconv.Atoi: parsing " +
                         common::text::quote(count) + ": invalid syntax");
    }
    if (*parsed < 0) return configError("log_retention_count cannot be negative");
    values.backupCount = static_cast<int>(*parsed);
  }
  if (std::string dir = model::StringArg(args, "logdir"); !dir.empty()) {
    values.logdir = dir;
    if (auto usable = checkWritableFolder(dir, nullptr); !usable.ok())
      return configError(usable.error().text());
  }
  return values;
}

common::Result<std::string> resolveWritableConfigPath() {
  if (std::string found = logging::FindConfigPath(); !found.empty()) return found;
  auto executable = logging::osExecutableFn();
  if (!executable.ok() || executable->empty())
    return common::Error("failed to determine config path");
  return (fs::path(*executable).parent_path() / "config.json").string();
}

common::Result<logging::LoggingConfig> loadConfig(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return logging::parseConfig(logging::DefaultEmbeddedConfig());
  return logging::LoadConfig(path);
}

common::Status saveConfig(const std::string& path, const logging::LoggingConfig& config) {
  fs::path target(path);
  if (auto made = common::createFolders(
          target.parent_path().empty() ? fs::path(".") : target.parent_path(), 0755);
      !made.ok()) {
    return common::Error::wrap("failed to create config directory", made.error());
  }
  std::string encoded = logging::MarshalConfig(config);
  while (!encoded.empty() && encoded.back() == '\n') encoded.pop_back();
  common::ReplaceOptions options;
  options.mode = 0644;
  options.sync = true;
  if (auto written = common::replaceFileAtomically(target, encoded, options); !written.ok()) {
    return common::Error::wrap("failed to write config file", written.error());
  }
  return common::okStatus();
}

std::string showConfig(const logging::LoggingConfig& config) {
  const auto& file = config.handlers.File;
  std::string size = file.maxBytes > 0 ? fmt::format("  - max size: {:.1f} MB",
                                                     static_cast<double>(file.maxBytes) / kMegabyte)
                                       : std::string("  - max size: disabled");
  return fmt::format(
      "Log Directory: {}\nActive Levels:\n  - stdout: {}\n  - stderr: {}\n  - file: {}\nFile Rotation:\n{}\n"
      "  - backup count: {}",
      config.logdir, config.handlers.Stdout.level, config.handlers.Stderr.level, file.level, size,
      file.backupCount);
}

common::Status LogconfigCommand::Validate(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  auto refuse = [](const std::string& text) {
    return MakeValidationError(text, output::RCInvalidCommandLineError);
  };
  if (model::BoolArg(args, "enable-logs") && model::BoolArg(args, "disable-logs")) {
    return refuse(
        "invalid argument combination: --enable-logs and --disable-logs cannot be used together");
  }
  if (model::BoolArg(args, "enable-debug") && model::BoolArg(args, "disable-debug")) {
    return refuse(
        "invalid argument combination: --enable-debug and --disable-debug cannot be used together");
  }
  if (model::BoolArg(args, "disable-logs")) {
    std::vector<std::string> offending;
    if (model::BoolArg(args, "enable-debug")) offending.emplace_back("--enable-debug");
    if (model::BoolArg(args, "disable-debug")) offending.emplace_back("--disable-debug");
    for (const char* option : {"logdir", "log_file_size", "log_retention_count"}) {
      if (given(args, option)) offending.push_back(std::string("--") + option);
    }
    if (!offending.empty()) {
      return refuse("invalid argument combination: --disable-logs cannot be used with " +
                    fmt::format("{}", fmt::join(offending, ", ")) +
                    ". Use --disable-logs alone (optionally with --show) to disable all logging");
    }
  }
  return common::okStatus();
}

model::CommandOutcome LogconfigCommand::Execute(model::CommandContext context) {
  const model::Args& args = helpers::ArgsOf(context);
  auto parsed = validateAndParseParameters(args);
  if (!parsed.ok()) return failure(output::RCInvalidCommandLineError, parsed.error().text());
  const parameterValues& values = *parsed;

  auto path = resolveWritableConfigPath();
  if (!path.ok())
    return failure(output::RCGeneralError,
                   "Failed to determine config path: " + path.error().text());
  auto config = loadConfig(*path);
  if (!config.ok())
    return failure(output::RCGeneralError,
                   "Failed to load logging config: " + config.error().text());

  const bool disabled = config->handlers.File.level == "FATAL";
  const bool otherOptions = given(args, "enable-debug") || given(args, "disable-debug") ||
                            given(args, "logdir") || given(args, "log_file_size") ||
                            given(args, "log_retention_count");
  if (disabled && otherOptions && !given(args, "enable-logs")) {
    return failure(
        output::RCInvalidCommandLineError,
        "Logging has been disabled. Please enable it using --enable-logs before configuring other "
        "logging options");
  }
  const bool show = model::BoolArg(args, "show");
  if (show && !otherOptions && !given(args, "enable-logs") && !given(args, "disable-logs")) {
    std::string shown = showConfig(*config);
    return helpers::SuccessOutcome(helpers::MessageData(shown), shown);
  }

  std::vector<std::string> lines;
  struct Step {
    bool wanted;
    Preset preset;
    const char* failure;
    std::vector<const char*> lines;
  };
  const std::vector<Step> steps = {
      {values.enableLogs,
       {"INFO", "FATAL", "ERROR"},
       "Failed to enable logging: ",
       {"Logging has been enabled globally.",
        "Info logs will be written to the log file in future MorvaRest sessions.",
        "To enable debug mode, use: logconfig --enable-debug"}},
      {values.disableLogs,
       {"FATAL", "FATAL", "FATAL"},
       "Failed to disable logging: ",
       {"Logging has been disabled globally.",
        "Only critical errors will be logged in future MorvaRest sessions.",
        "To enable logging, use: logconfig --enable-logs"}},
      {values.enableDebug,
       {"DEBUG", "FATAL", "ERROR"},
       "Failed to enable debug mode: ",
       {"Debug logging has been enabled globally.",
        "Debug mode will persist for all future MorvaRest sessions.",
        "To disable debug mode, use: logconfig --disable-debug"}},
      {values.disableDebug,
       {"INFO", "FATAL", "ERROR"},
       "Failed to disable debug mode: ",
       {"Debug logging has been disabled globally.",
        "Debug mode is now turned off for all future MorvaRest sessions.",
        "To enable debug mode, use: logconfig --enable-debug"}},
  };
  logging::LoggingConfig current = *config;
  for (const Step& step : steps) {
    if (!step.wanted) continue;
    if (auto applied = applyPreset(*path, context, current, step.preset); !applied.ok()) {
      return failure(output::RCGeneralError, step.failure + applied.error().text());
    }
    current.handlers.File.level = step.preset.file;
    current.handlers.Stdout.level = step.preset.out;
    current.handlers.Stderr.level = step.preset.err;
    lines.insert(lines.end(), step.lines.begin(), step.lines.end());
  }

  auto reload = [&]() -> common::Status {
    auto again = loadConfig(*path);
    if (!again.ok()) return again.error();
    current = *again;
    return common::okStatus();
  };
  if (!values.logdir.empty()) {
    if (auto usable = checkWritableFolder(values.logdir, nullptr); !usable.ok()) {
      return failure(output::RCGeneralError,
                     "Failed to update log directory: " + usable.error().text());
    }
    logging::LoggingConfig changed = current;
    changed.logdir = values.logdir;
    if (auto saved = saveConfig(*path, changed); !saved.ok()) {
      return failure(output::RCGeneralError,
                     "Failed to update log directory: " + saved.error().text());
    }
    lines.push_back("Log directory updated to: " + values.logdir);
    lines.emplace_back("New log files will be written to the specified directory.");
    if (auto again = reload(); !again.ok()) {
      return failure(output::RCGeneralError,
                     "Failed to load logging config: " + again.error().text());
    }
  }
  if (values.hasFileSize || values.hasRetentionCount) {
    std::int64_t size = values.hasFileSize ? values.maxBytes : 0;
    int count = values.hasRetentionCount ? values.backupCount : -1;
    if (auto saved = updateFileRotation(*path, size, count, current); !saved.ok()) {
      return failure(output::RCGeneralError,
                     "Failed to update file rotation: " + saved.error().text());
    }
    if (values.hasFileSize) {
      lines.push_back(fmt::format("Log file maximum size updated to: {:.1f} MB",
                                  static_cast<double>(size) / kMegabyte));
      if (values.hasRetentionCount && values.backupCount > 0) {
        lines.push_back(fmt::format("Log retention count updated to: {}", values.backupCount));
      }
    } else {
      lines.push_back(fmt::format("Log retention count updated to: {}", values.backupCount));
    }
    lines.emplace_back("Log rotation settings have been updated.");
    if (auto again = reload(); !again.ok()) {
      return failure(output::RCGeneralError,
                     "Failed to load logging config: " + again.error().text());
    }
  }
  if (lines.empty()) {
    lines.emplace_back(
        "No logconfig parameters provided or invalid parameters detected. Please provide valid parameters to update "
        "logging configuration. Use 'logconfig --help' to see available command line parameters and usage examples.");
  }
  if (show) {
    if (auto again = reload(); !again.ok()) {
      return failure(output::RCGeneralError,
                     "Failed to load logging config: " + again.error().text());
    }
    lines.emplace_back("");
    lines.push_back(showConfig(current));
  }
  std::string message = fmt::format("{}", fmt::join(lines, "\n"));
  return helpers::SuccessOutcome(helpers::MessageData(message), message);
}

}  // namespace morvarest::commands::logconfig
