// The command interface, the registry of command words and the argument checks commands share.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "redfishlib/internal/model/command_context.hpp"

namespace morvarest::commands {

// A command holds no state between calls: everything comes in the context.
class CommandInterface {
 public:
  virtual ~CommandInterface() = default;
  virtual model::CommandOutcome Execute(model::CommandContext context) = 0;
  virtual std::string Help() const = 0;
  virtual std::string Name() const = 0;
  virtual common::Status Validate(model::CommandContext context) = 0;
};

// The command words a library answers to. Filled before the first run and only read after, so it
// needs no lock.
class Registry {
 public:
  // Adds a command under its Name(); a later registration under the same word replaces it.
  void Register(std::shared_ptr<CommandInterface> command);
  // Adds a command under a word of its own choosing (one instance may answer to several words).
  void RegisterAs(const std::string& name, std::shared_ptr<CommandInterface> command);
  // The command registered under exactly this word.
  common::Result<std::shared_ptr<CommandInterface>> Lookup(const std::string& name) const;
  // Every registered word, in alphabetical order.
  std::vector<std::string> Words() const;

 private:
  std::map<std::string, std::shared_ptr<CommandInterface>> commands_;
};

// The payload of a failed argument check; the error's text is Message.
struct ValidationError {
  std::string Message;
  int RC = 0;
};
common::Error MakeValidationError(std::string message, int rc);
const ValidationError* AsValidationError(const common::Error& error);

struct ArgRule {
  std::string Type;  // "string", "bool", "stringslice"; other kinds are not checked
  std::string Desc;
};
using ArgTable = std::map<std::string, ArgRule>;

struct ArgAlias {
  std::string ParserKey;
  std::string AliasKey;
};

struct SubCommandArgs {
  std::vector<ArgAlias> MandatoryArgs;
  std::vector<std::string> OptionalArgs;
  bool IsVerbose = false;
  bool IsJson = false;
};

struct SubCommandRule {
  std::map<std::string, SubCommandArgs> SubCommandMap;
};

// Arguments every command accepts besides its own.
const ArgTable& GlobalOptionalArgs();

// The "Arguments:" block of a command's help: one line per argument of `table`.
std::string ArgumentsHelp(const ArgTable& table);

common::Status ValidateKnownArgs(const model::Args& args, const ArgTable& validArgs,
                                 const std::string& commandName);
common::Status ValidateArgTypes(const model::Args& args, const ArgTable& validArgs);
common::Status ValidateSubCommandMap(const model::Args& args, const SubCommandRule& rule,
                                     const std::string& commandName, const std::string& subCommand);

}  // namespace morvarest::commands
