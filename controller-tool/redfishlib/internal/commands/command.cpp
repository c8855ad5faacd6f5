#include "redfishlib/internal/commands/command.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text.hpp"

namespace morvarest::commands {
void Registry::Register(std::shared_ptr<CommandInterface> command) {
  if (!command) return;
  commands_[command->Name()] = std::move(command);
}

void Registry::RegisterAs(const std::string& name, std::shared_ptr<CommandInterface> command) {
  if (!command) return;
  commands_[name] = std::move(command);
}

common::Result<std::shared_ptr<CommandInterface>> Registry::Lookup(const std::string& name) const {
  auto found = commands_.find(name);
  if (found == commands_.end()) {
    return common::Error("Command " + common::text::quote(name) +
                         " not found. Use the help command to see a list of available commands");
  }
  return found->second;
}

std::vector<std::string> Registry::Words() const {
  std::vector<std::string> words;
  words.reserve(commands_.size());
  for (const auto& [word, command] : commands_) words.push_back(word);
  return words;
}

std::string ArgumentsHelp(const ArgTable& table) {
  std::string text = "Arguments:\n";
  for (const auto& [name, rule] : table) {
    std::string left = "  --" + name;
    if (rule.Type == "string") left += " string";
    if (rule.Type == "stringslice") left += " strings";
    text += fmt::format("{:<32}{}\n", left, rule.Desc);
  }
  return text;
}

common::Error MakeValidationError(std::string message, int rc) {
  std::string text = message;
  return common::Error(std::move(text), ValidationError{std::move(message), rc});
}

const ValidationError* AsValidationError(const common::Error& error) {
  return error.as<ValidationError>();
}

const ArgTable& GlobalOptionalArgs() {
  static const ArgTable kGlobal = {
      {"cache-dir", {"string", "Session cache identifier/path"}},
      {"logdir", {"string", "Use the provided directory for logs (session only, not persisted)"}},
      {"enc",
       {"bool", "Provided credentials are already encoded and should be decoded before use"}},
      {"verbose", {"bool", "Enable verbose output"}},
      {"v", {"bool", "Enable verbose output"}},
  };
  return kGlobal;
}

common::Status ValidateKnownArgs(const model::Args& args, const ArgTable& validArgs,
                                 const std::string& commandName) {
  std::vector<std::string> unknown;
  for (const auto& [name, value] : args) {
    if (validArgs.count(name) == 0 && GlobalOptionalArgs().count(name) == 0)
      unknown.push_back(name);
  }
  if (unknown.empty()) return common::okStatus();
  return MakeValidationError(commandName + ": error: The option " +
                                 fmt::format("{}", fmt::join(unknown, ", ")) +
                                 " is not available for " + commandName,
                             output::RCInvalidCommandLineError);
}

common::Status ValidateArgTypes(const model::Args& args, const ArgTable& validArgs) {
  for (const auto& [name, value] : args) {
    if (value.IsNull()) continue;
    const ArgRule* rule = nullptr;
    if (auto found = validArgs.find(name); found != validArgs.end()) {
      rule = &found->second;
    } else if (auto global = GlobalOptionalArgs().find(name);
               global != GlobalOptionalArgs().end()) {
      rule = &global->second;
    }
    if (rule == nullptr) continue;
    std::string kind(json::KindName(value.get()));
    if (rule->Type == "string" && !value.IsString()) {
      return MakeValidationError("argument '" + name + "' must be a string, got " + kind,
                                 output::RCInvalidCommandLineError);
    }
    if (rule->Type == "bool" && !value.IsBool()) {
      return MakeValidationError("argument '" + name + "' must be a boolean, got " + kind,
                                 output::RCInvalidCommandLineError);
    }
    if (rule->Type == "stringslice" && !value.IsArray()) {
      return MakeValidationError("argument '" + name + "' must be a string slice, got " + kind,
                                 output::RCInvalidCommandLineError);
    }
  }
  return common::okStatus();
}

common::Status ValidateSubCommandMap(const model::Args& args, const SubCommandRule& rule,
                                     const std::string& commandName,
                                     const std::string& subCommand) {
  if (subCommand.empty()) return MakeValidationError("", output::RCGeneralError);
  auto found = rule.SubCommandMap.find(subCommand);
  if (found == rule.SubCommandMap.end()) {
    return MakeValidationError(commandName + ": error: " + subCommand +
                                   " is not a valid sub-command for " + commandName + ".",
                               output::RCInvalidCommandLineError);
  }
  const SubCommandArgs& sub = found->second;
  std::vector<std::string> missing;
  std::vector<std::string> ignored = {"cmdOptions"};
  for (const ArgAlias& alias : sub.MandatoryArgs) {
    ignored.push_back(alias.ParserKey);
    if (args.count(alias.ParserKey) == 0) missing.push_back(alias.AliasKey);
  }
  if (!missing.empty()) {
    return MakeValidationError(commandName + " " + subCommand +
                                   ": error: the following arguments are required: " +
                                   fmt::format("{}", fmt::join(missing, " ")),
                               output::RCInvalidCommandLineError);
  }
  if (sub.MandatoryArgs.empty()) {
    if (auto options = args.find("cmdOptions");
        options != args.end() && options->second.IsArray() && options->second.get().Size() > 1) {
      std::vector<std::string> extra;
      const auto& list = options->second.get();
      for (rapidjson::SizeType i = 1; i < list.Size(); ++i) {
        if (list[i].IsString()) extra.emplace_back(list[i].GetString(), list[i].GetStringLength());
      }
      return MakeValidationError(commandName + " " + subCommand +
                                     ": error: the following argument(s) not available for " +
                                     subCommand + ": " + fmt::format("{}", fmt::join(extra, " ")),
                                 output::RCInvalidCommandLineError);
    }
  }
  std::vector<std::string> allowed = sub.OptionalArgs;
  if (sub.IsVerbose) allowed.push_back("verbose");
  if (sub.IsJson) allowed.push_back("outputType");
  for (const auto& [name, value] : args) {
    if (std::find(ignored.begin(), ignored.end(), name) != ignored.end()) continue;
    if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) continue;
    if (name == "outputType") {
      return MakeValidationError(commandName + ": error: The option --json is not available for " +
                                     commandName,
                                 output::RCInvalidCommandLineError);
    }
    return MakeValidationError(commandName + ": error: The option --" + name +
                                   " is not available for " + commandName,
                               output::RCInvalidCommandLineError);
  }
  return common::okStatus();
}

}  // namespace morvarest::commands
