// Pendrall's command tree: long options only, a boolean by its bare name or =true/=false, a text
// option's value after a blank or "=". Errors become "Error: …" plus the command's usage on
// standard error, and the process status is the first exit code in the error's chain (else 1).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "cmd/serve.hpp"
#include "common/clock.hpp"
#include "common/files.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "exitcode/exitcode.hpp"
#include "internal/createcustom/entry_points.hpp"
#include "internal/logging/logging.hpp"

namespace pendrall::cmd {

using createcustom::ComponentsDocument;
using createcustom::CustomOptions;
using createcustom::FiltersDocument;

// Turns the process arguments into one command run and an exit status. parseArguments checks the
// words against the static option tables and yields either an Invocation, with defaults filled in,
// or a ParseFailure. run then prints help, or starts logging and hands the Invocation to the
// command's function, which calls an entry point held in Runtime. The two filter commands send
// their result through writeOutput, to the output stream or a stamped file. The same tables feed
// the usage text, so parsing and help share one list of options.
struct Runtime {
  std::ostream& out;
  std::ostream& err;
  createcustom::EntryPoints builder = createcustom::defaultEntryPoints();
  ServeBackend serve = ServeBackend{};
  const common::Clock* clock = &common::systemClock();  // stamps the output files' names
};

// `boolean` decides how the parser reads the option: a boolean takes a value only after "=", while
// a text option also takes the following word. Defaults are text for both kinds, so a boolean's
// default must be spelled "true" or "false".
struct Option {
  std::string name;
  bool boolean = false;
  std::string defaultValue;
  std::string help;
};

// `name` is compared exactly, case included. An empty `longHelp` makes helpText fall back to
// `shortHelp`.
struct Command {
  std::string name;
  std::string shortHelp;
  std::string longHelp;
  std::vector<Option> options;
};

// Option values of one run; `given` names the options set on the command line.
struct Invocation {
  std::string command;  // "" for the root
  std::map<std::string, std::string> values;
  std::set<std::string> given;
  bool help = false;

  // The lookup throws std::out_of_range for a name that is in neither the root table nor the
  // running command's table. For example, "os" exists for applyfilters, while createcustom calls
  // its option "osfilters".
  const std::string& text(const std::string& name) const { return values.at(name); }
  bool flag(const std::string& name) const { return values.at(name) == "true"; }
  bool isGiven(const std::string& name) const { return given.count(name) > 0; }
};

// Built on first use and kept for the life of the process, so pointers to its options stay valid
// and the default log folder is worked out once.
inline const Command& rootSpec() {
  static const Command spec{
      "pendrall",
      "Create custom QVX Tresk (TRESK) images",
      "",
      {{"debugloglocation", false, logging::DefaultLogDir(), "directory for log files"},
       {"verbose", true, "false", "show detailed progress output"}}};
  return spec;
}

// findCommand and findOption hand out pointers into this static table, so it must not change after
// it is built. A command added here also needs its own branch in run, whose final else treats what
// is left as serve.
inline const std::vector<Command>& commandSpecs() {
  static const std::vector<Command> specs{
      {"getfilters",
       "List all available filter values for an TRESK",
       "",
       {{"tresklocation", false, "", "path to the TRESK folder or ISO (required)"},
        {"outputlocation", false, "", "directory to write ApplicableFilters_*.json"},
        {"type", false, "",
         "filter type(s): all, osfilters, server, category, criticality, enclosure "
         "(comma-separated)"},
        {"hotfixlocation", false, "", "hotfix bundle/location paths (comma-separated)"},
        {"inputfile", false, "", "JSON file supplying flag values"}}},
      {"applyfilters",
       "List component filenames matching the requested filters",
       "",
       {{"tresklocation", false, "", "path to the TRESK folder or ISO (required)"},
        {"outputlocation", false, "", "directory to write selectedComponents_*.json"},
        {"os", false, "", "OS filter values (comma-separated)"},
        {"servermodel", false, "", "server model filter values (comma-separated)"},
        {"category", false, "", "category filter values (comma-separated)"},
        {"criticality", false, "", "criticality filter values (comma-separated)"},
        {"componentlist", false, "", "path to JSON file listing specific component names"},
        {"hotfixlocation", false, "", "hotfix bundle/location paths (comma-separated)"},
        {"inputfile", false, "", "JSON file supplying flag values"}}},
      {"createcustom",
       "Build a custom TRESK ISO or ZIP from selected components",
       "",
       {{"tresklocation", false, "", "path to the TRESK folder (required)"},
        {"outputlocation", false, "", "empty directory for the custom TRESK output (required)"},
        {"outputfilename", false, "", "output filename, must end with .iso or .zip (required)"},
        {"description", false, "", "optional description embedded in cbl_info.json"},
        {"version", false, "", "optional version string"},
        {"bootable", true, "true", "produce a bootable ISO (ZIP output is unchanged)"},
        {"skipostrel", true, "false", "exclude OSTREL from the output"},
        {"osfilters", false, "", "OS filter values (comma-separated)"},
        {"server", false, "", "server model filter values (comma-separated)"},
        {"category", false, "", "category filter values (comma-separated)"},
        {"criticality", false, "", "criticality filter values (comma-separated)"},
        {"enclosure", false, "", "enclosure filter values (comma-separated)"},
        {"componentlist", false, "", "explicit component filenames or JSON file path"},
        {"hotfixlocation", false, "", "hotfix bundle/supplement paths (comma-separated)"},
        {"ostrellocation", false, "", "override OSTREL source directory"},
        {"bundlename", false, "", "custom bundle name (must match ^bp-[a-zA-Z0-9]+$)"},
        {"name", false, "", "display name for the custom TRESK"},
        {"nomanifest", true, "false",
         "omit manifest files; requires metadata.json in source TRESK"},
        {"isconveniencebundle", true, "false", "treat output as a convenience bundle"},
        {"addondepotlocation", false, "", "VMware addon depot output path (Linux only, P4)"},
        {"baselinelocation", false, "", "Skiplark baseline TRESK location (P4)"},
        {"inputfile", false, "",
         "JSON file supplying default flag values (explicit flags override when set)"}}},
      {"serve",
       "Start the CBL REST service on localhost",
       "Start the CBL HTTP service (binds 127.0.0.1 only).\n"
       "The upstream proxy validates auth and injects the configured identity header; CBL "
       "trusts it.",
       {{"config", false, config::DefaultConfigPath(), "path to config file"}}},
  };
  return specs;
}

// Returns null for "help", "completion" and the empty root name as well as for unknown words, so
// callers must tell these cases apart by the name itself.
inline const Command* findCommand(const std::string& name) {
  for (const Command& spec : commandSpecs()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// ---- usage and help ----

inline std::string optionLines(const std::vector<Option>& options, bool withHelpFlag,
                               const std::string& helpFor) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Option& option : options) {
    std::string left = "      --" + option.name + (option.boolean ? "" : " string");
    std::string right = option.help;
    if (option.boolean && option.defaultValue == "true") right += " (default true)";
    if (!option.boolean && !option.defaultValue.empty()) {
      right += " (default " + common::text::quote(option.defaultValue) + ")";
    }
    rows.emplace_back(left, right);
  }
  if (withHelpFlag) rows.emplace_back("  -h, --help", "help for " + helpFor);
  // Rows are ordered by the part from "--" on. Compared whole, "  -h, --help" would be placed by
  // its different lead-in instead of among the other options by name.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    auto key = [](const std::string& left) { return left.substr(left.find("--")); };
    return key(a.first) < key(b.first);
  });
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string out;
  for (const auto& [left, right] : rows) {
    // The help column starts three blanks after the widest left part. In the root list "
    // --debugloglocation string" is 31 characters wide, so the 12 characters of "  -h, --help" are
    // followed by 31 - 12 + 3 = 22 blanks.
    out += left + std::string(width - left.size() + 3, ' ') + right + "\n";
  }
  return out;
}

inline std::string usageText(const Command* command) {
  const Command& root = rootSpec();
  std::string out = "Usage:\n";
  if (command == nullptr) {
    out += "  pendrall [command]\n\nAvailable Commands:\n";
    std::vector<std::pair<std::string, std::string>> rows{
        {"completion", "Generate the autocompletion script for the specified shell"},
        {"help", "Help about any command"}};
    for (const Command& spec : commandSpecs()) rows.emplace_back(spec.name, spec.shortHelp);
    std::sort(rows.begin(), rows.end());
    for (const auto& [name, help] : rows) {
      // Command names must not be longer than 15 characters: the subtraction is unsigned and would
      // wrap to a huge count. The 12 letters of "createcustom" leave 3 blanks.
      out += "  " + name + std::string(15 - name.size(), ' ') + help + "\n";
    }
    out += "\nFlags:\n" + optionLines(root.options, true, "pendrall");
    out += "      --version   print the version and exit\n";
    out += "\nUse \"pendrall [command] --help\" for more information about a command.\n";
    return out;
  }
  out += "  pendrall " + command->name + " [flags]\n\nFlags:\n";
  out += optionLines(command->options, true, command->name);
  // The help row is left out here because the command's own list above already has it.
  out += "\nGlobal Flags:\n" + optionLines(root.options, false, "");
  return out;
}

inline std::string helpText(const Command* command) {
  std::string head;
  if (command == nullptr) {
    head = rootSpec().shortHelp;
  } else {
    head = command->longHelp.empty() ? command->shortHelp : command->longHelp;
  }
  return head + "\n\n" + usageText(command);
}

// ---- parsing ----

struct ParseFailure {
  common::Error error;
  const Command* command = nullptr;  // whose usage goes with the error
};

// The command's options are searched before the root's, so a command option would hide a root
// option of the same name. A null command searches the root options alone.
inline const Option* findOption(const Command* command, const std::string& name) {
  if (command != nullptr) {
    for (const Option& option : command->options) {
      if (option.name == name) return &option;
    }
  }
  for (const Option& option : rootSpec().options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Works in two passes. The first takes out the command word and gathers the other words in `rest`;
// the second reads the options once the command is known. This lets root options stand on either
// side of the command, as in "--verbose getfilters --type os".
inline std::variant<Invocation, ParseFailure> parseArguments(const std::vector<std::string>& args) {
  Invocation run;
  const Command* command = nullptr;
  // The command word is the first word that is no option and no option's value.
  std::vector<std::string> rest;
  {
    bool commandFound = false;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      if (!commandFound && arg.rfind("-", 0) != 0) {
        command = findCommand(arg);
        // These two words are not in the command table, so they are let through by name and
        // `command` stays null for them.
        if (command == nullptr && arg != "help" && arg != "completion") {
          return ParseFailure{
              common::Error("unknown command " + common::text::quote(arg) + " for \"pendrall\""),
              nullptr};
        }
        run.command = arg;
        commandFound = true;
        continue;
      }
      rest.push_back(arg);
      if (!commandFound && arg.rfind("--", 0) == 0 && arg.find('=') == std::string::npos &&
          arg != "--") {
        // Before the command word only root options can be recognised. In "--debugloglocation logs
        // getfilters" the word "logs" is moved along with its option, so it is not taken for the
        // command. In "--type os getfilters" the option is unknown at this point, and "os" is
        // rejected as an unknown command.
        const Option* option = findOption(nullptr, arg.substr(2));
        if (option != nullptr && !option->boolean && i + 1 < args.size()) rest.push_back(args[++i]);
      }
      // After a bare "--" no command word is looked for: "-- getfilters" leaves the command empty,
      // and run answers with the root help.
      if (arg == "--" && !commandFound) {
        for (++i; i < args.size(); ++i) rest.push_back(args[i]);
      }
    }
  }
  // Defaults go in before the options are read, so lookups of known names succeed and command-line
  // values simply overwrite them.
  for (const Option& option : rootSpec().options) run.values[option.name] = option.defaultValue;
  if (command != nullptr) {
    for (const Option& option : command->options) run.values[option.name] = option.defaultValue;
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& arg = rest[i];
    if (arg == "--") break;  // the rest is positional, and no command takes positional words
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after a help request, so a bad option later in the line is still reported
      // as an error instead of showing help.
      run.help = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) {
      // Short options other than -h are refused, while a lone "-" has size 1 and is skipped as a
      // positional word.
      if (arg.size() > 1 && arg[0] == '-') {
        return ParseFailure{
            common::Error(std::string("unknown shorthand flag: '") + arg[1] + "' in " + arg),
            command};
      }
      continue;  // positional words are not used
    }
    std::string name = arg.substr(2);
    std::optional<std::string> value;
    // Splits at the first "=", so "--name=a=b" gives the value "a=b". "--name=" gives an empty
    // value, which differs from no value: the next word is not consumed. The value is copied out
    // before the name is cut.
    if (size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    }
    const Option* option = findOption(command, name);
    if (option == nullptr) return ParseFailure{common::Error("unknown flag: --" + name), command};
    if (option->boolean) {
      // A bare boolean means true and leaves the next word alone: "createcustom --bootable false"
      // sets true and skips "false" as positional, so turning it off takes "--bootable=false".
      std::string word = value.value_or("true");
      std::optional<bool> parsed = common::text::parseBool(word);
      if (!parsed) {
        return ParseFailure{common::Error("invalid argument " + common::text::quote(word) +
                                          " for \"--" + name +
                                          "\" flag: strconv.ParseBool: parsing " +
                                          common::text::quote(word) + ": invalid syntax"),
                            command};
      }
      // Accepted spellings are reduced to these two words because Invocation::flag compares with
      // "true".
      run.values[name] = *parsed ? "true" : "false";
    } else if (value) {
      run.values[name] = *value;
    } else if (i + 1 < rest.size()) {
      // The next word is taken whatever it looks like: "--name --verbose" stores "--verbose" as
      // the name and does not switch verbose on. When an option is repeated, the last value stays.
      run.values[name] = rest[++i];
    } else {
      return ParseFailure{common::Error("flag needs an argument: --" + name), command};
    }
    // Recorded even when the value equals the default, so later steps can tell "--bootable=true"
    // from an absent option.
    run.given.insert(name);
  }
  return run;
}

// ---- shared steps ----

// Split at commas, blanks trimmed, empty items dropped.
inline std::vector<std::string> splitComma(const std::string& value) {
  std::vector<std::string> out;
  size_t start = 0;
  // With "<=" the loop also handles an empty value and a trailing comma, whose last item is empty
  // and dropped. The last round sets `start` to size + 1, which ends the loop. " a, ,b" gives "a"
  // and "b".
  while (start <= value.size()) {
    size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string_view item =
        common::text::trimSpace(std::string_view(value).substr(start, comma - start));
    if (!item.empty()) out.emplace_back(item);
    start = comma + 1;
  }
  return out;
}

// Also fixes the order in which the types are passed on when none, or "all", is asked for.
inline const std::vector<std::string>& allFilterTypes() {
  static const std::vector<std::string> types{"criticality", "category", "osfilters", "server",
                                              "enclosure"};
  return types;
}

// An empty value means all types. A value of commas alone is not empty, yet splits into no words
// and gives an empty list.
inline common::Result<std::vector<std::string>> parseFilterTypes(const std::string& value) {
  if (value.empty()) return allFilterTypes();
  std::vector<std::string> words = splitComma(value);
  // "all" must stand alone and in lower case: "all,server" fails with code 2, and "ALL" goes on to
  // the alias lookup and fails with code 3.
  if (std::find(words.begin(), words.end(), "all") != words.end()) {
    if (words.size() == 1) return allFilterTypes();
    return exitcode::New(2, "--type all cannot be combined with other type values");
  }
  static const std::map<std::string, std::string> filterTypeAlias{
      {"os", "osfilters"},       {"osfilters", "osfilters"}, {"server", "server"},
      {"servermodel", "server"}, {"category", "category"},   {"criticality", "criticality"},
      {"enclosure", "enclosure"}};
  std::vector<std::string> types;
  // Other words are matched without regard to case and mapped to the builder's names:
  // "OS,servermodel" gives osfilters and server. Order and duplicates are kept, so "os,osfilters"
  // gives osfilters twice.
  for (const std::string& word : words) {
    auto found = filterTypeAlias.find(common::text::asciiLower(word));
    if (found == filterTypeAlias.end()) {
      return exitcode::New(3, "invalid filter type: " + common::text::quote(word));
    }
    types.push_back(found->second);
  }
  return types;
}

// The file form of a component list, read by both applyfilters and createcustom.
struct ComponentListFile {
  std::vector<std::string> components;
};
OSTREL_JSON_FIELDS(ComponentListFile, field("components", &ComponentListFile::components))

inline std::string outputStamp(std::chrono::system_clock::time_point now) {
  // Uses local time to the second, with dashes instead of colons in the time part. With a
  // four-digit year the text has 19 characters, which fits the buffer with its terminator.
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H-%M-%S", &local);
  return buffer;
}

// An empty folder sends the document to the output stream with a newline after it; otherwise the
// folder is created if needed and a stamped file is written without one. Failures on the file path
// carry the command's name in front.
template <class Document>
common::Status writeOutput(const Runtime& runtime, const std::string& command,
                           const std::string& prefix, const std::string& folder,
                           const Document& document) {
  std::string text = common::json::encode(document, {.indent = "    "});
  if (folder.empty()) {
    runtime.out << text << "\n";
    runtime.out.flush();
    return common::okStatus();
  }
  common::Status made = common::createFolders(folder, 0755);
  if (!made.ok()) return common::Error::wrap(command + ": create output dir", made.error());
  std::filesystem::path file = std::filesystem::path(folder) /
                               (prefix + "_" + outputStamp(runtime.clock->wallTime()) + ".json");
  // Two runs within the same second get the same file name, and O_TRUNC makes the later one
  // replace the earlier content.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return common::Error::wrap(
        command + ": write output",
        common::Error("open " + file.string() + ": " + std::strerror(errno)));
  }
  std::string_view rest = text;
  // write may accept just part of the data, so the rest is offered again: if 60 of 100 bytes are
  // taken, the next call gets the remaining 40. An interrupted call wrote nothing and is repeated.
  while (!rest.empty()) {
    ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      // Saved first because close can change errno and hide the reason for the failed write.
      int code = errno;
      ::close(fd);
      return common::Error::wrap(
          command + ": write output",
          common::Error("write " + file.string() + ": " + std::strerror(code)));
    }
    rest.remove_prefix(static_cast<size_t>(written));
  }
  // Some file systems report a failed write only at close, so success is returned after this
  // check.
  if (::close(fd) != 0) {
    return common::Error::wrap(
        command + ": write output",
        common::Error("close " + file.string() + ": " + std::strerror(errno)));
  }
  return common::okStatus();
}

// ---- commands ----

inline common::Status runGetFilters(const Invocation& run, const Runtime& runtime) {
  // The location is checked before the types, so a run with both a missing location and a bad type
  // reports code 10, not 3.
  if (run.text("tresklocation").empty()) return exitcode::New(10, "--tresklocation is required");
  auto types = parseFilterTypes(run.text("type"));
  if (!types.ok()) return types.error();
  auto result = runtime.builder.GetFilters(run.text("tresklocation"), types.value(),
                                           splitComma(run.text("hotfixlocation")));
  if (!result.ok()) return result.error();
  return writeOutput(runtime, "getfilters", "ApplicableFilters", run.text("outputlocation"),
                     FiltersDocument{std::move(result).value()});
}

inline common::Status runApplyFilters(const Invocation& run, const Runtime& runtime) {
  if (run.text("tresklocation").empty()) return exitcode::New(10, "--tresklocation is required");
  filters::FilterOptions request;
  // Here the option must name a JSON file; unlike createcustom, no inline list of names is
  // accepted. An unreadable file and a decoding failure both end with code 38 before the builder
  // is called.
  if (const std::string& path = run.text("componentlist"); !path.empty()) {
    auto text = common::readWholeFile(path);
    if (!text.ok())
      return exitcode::New(38, "cannot read --componentlist file: " + path, text.error());
    auto decoded = common::json::decode<ComponentListFile>(text.value());
    if (!decoded.ok())
      return exitcode::New(38, "--componentlist file is not valid JSON", decoded.error());
    request.Components = decoded.value().components;
  }
  request.BaseLocation = run.text("tresklocation");
  request.HotfixLocations = splitComma(run.text("hotfixlocation"));
  request.Criticality = splitComma(run.text("criticality"));
  request.Category = splitComma(run.text("category"));
  request.OS = splitComma(run.text("os"));
  request.Server = splitComma(run.text("servermodel"));
  auto result = runtime.builder.ApplyFilters(request);
  if (!result.ok()) return result.error();
  ComponentsDocument document;
  // When nothing matches, the field keeps its initial state instead of being set to an empty list.
  if (!result.value().Components.empty()) document.components = result.value().Components;
  return writeOutput(runtime, "applyfilters", "SelectedComponents", run.text("outputlocation"),
                     document);
}

// A readable JSON file with a non-empty "components" list, else the value as a comma list.
inline std::vector<std::string> resolveComponentList(const std::string& value) {
  // There is no separate test for "is this a path": "a.exe,b.exe" normally fails to open as a file
  // and is split into two names. A path whose file cannot be used is likewise treated as a
  // component name, without an error.
  auto text = common::readWholeFile(value);
  if (text.ok()) {
    auto decoded = common::json::decode<ComponentListFile>(text.value());
    if (decoded.ok() && !decoded.value().components.empty()) return decoded.value().components;
  }
  return splitComma(value);
}

// Fills the options in layers: built-in values, then the input file, then the command line, each
// overwriting the one before. The order of the steps is what gives the command line the last word.
// Required options are not checked here; the builder receives them as they are.
inline common::Status runCreateCustom(const Invocation& run, const Runtime& runtime) {
  CustomOptions options;
  // Set before the input file is read, so the file can still turn it off. The table's default for
  // "bootable" is used for parsing and help but is not copied below, so the two must be kept
  // equal.
  options.bootable = true;
  if (!run.text("inputfile").empty()) {
    common::Status parsed = runtime.builder.ParseInputFile(run.text("inputfile"), options);
    if (!parsed.ok()) return parsed;
  }
  const std::vector<std::pair<const char*, std::string CustomOptions::*>> texts{
      {"tresklocation", &CustomOptions::tresklocation},
      {"outputlocation", &CustomOptions::outputlocation},
      {"outputfilename", &CustomOptions::outputfilename},
      {"description", &CustomOptions::description},
      {"version", &CustomOptions::version},
      {"bundlename", &CustomOptions::bundlename},
      {"name", &CustomOptions::name},
      {"ostrellocation", &CustomOptions::ostrellocation},
      {"baselinelocation", &CustomOptions::baselinelocation},
      {"addondepotlocation", &CustomOptions::addondepotlocation},
      {"inputfile", &CustomOptions::inputfile}};
  for (const auto& [name, member] : texts) {
    // An empty text counts as not set, so "--name=" cannot clear a name that came from the input
    // file.
    if (!run.text(name).empty()) options.*member = run.text(name);
  }
  const std::vector<std::pair<const char*, bool CustomOptions::*>> flags{
      {"bootable", &CustomOptions::bootable},
      {"skipostrel", &CustomOptions::skipostrel},
      {"nomanifest", &CustomOptions::nomanifest},
      {"isconveniencebundle", &CustomOptions::isconveniencebundle}};
  for (const auto& [name, member] : flags) {
    // A boolean's stored value is never empty, so the test is whether it was given. If the file
    // sets nomanifest to true, it stays true without the option and becomes false with
    // "--nomanifest=false".
    if (run.isGiven(name)) options.*member = run.flag(name);
  }
  // Copied without a test, default included, so it replaces a folder from the input file and
  // matches the one run passed to logging::Init.
  options.debugloglocation = run.text("debugloglocation");
  const std::vector<std::pair<const char*, std::vector<std::string> CustomOptions::*>> lists{
      {"osfilters", &CustomOptions::osfilters}, {"server", &CustomOptions::server},
      {"category", &CustomOptions::category},   {"criticality", &CustomOptions::criticality},
      {"enclosure", &CustomOptions::enclosure}, {"hotfixlocation", &CustomOptions::hotfixlocation}};
  for (const auto& [name, member] : lists) {
    // A list from the command line replaces the file's list and is not added to it. A value of
    // just "," passes the test and leaves the list empty.
    if (!run.text(name).empty()) options.*member = splitComma(run.text(name));
  }
  if (!run.text("componentlist").empty()) {
    options.componentlist = resolveComponentList(run.text("componentlist"));
  }
  return runtime.builder.CreateCustomTRESK(std::move(options));
}

inline std::string completionScript() {
  std::string words;
  for (const Command& spec : commandSpecs()) words += spec.name + " ";
  // Added by hand because the command table does not hold these two words.
  words += "completion help";
  return "# bash completion for pendrall\ncomplete -W \"" + words + "\" pendrall\n";
}

// Runs one command over the process arguments (without the program name); the exit status.
inline int run(const std::vector<std::string>& args, Runtime& runtime) {
  auto parsed = parseArguments(args);
  if (auto* failure = std::get_if<ParseFailure>(&parsed)) {
    // Parse errors exit with 1, without looking for a code in the error. A null command in the
    // failure selects the root usage.
    runtime.err << "Error: " << failure->error.text() << "\n" << usageText(failure->command);
    return 1;
  }
  Invocation& invocation = std::get<Invocation>(parsed);
  const Command* command = findCommand(invocation.command);
  // Comes before the dispatch so that an empty command name goes no further. A line with root
  // options alone, such as "--verbose", also ends here with status 0.
  if (invocation.command.empty() || invocation.help) {
    runtime.out << helpText(command);
    return 0;
  }
  if (invocation.command == "help") {
    const Command* about = nullptr;
    // Reads the original arguments because the parser drops positional words: for "help
    // getfilters" it kept just "help". An unknown or absent topic leaves `about` null, which
    // prints the root help.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "help") about = findCommand(args[i + 1]);
    }
    runtime.out << helpText(about);
    return 0;
  }
  if (invocation.command == "completion") {
    runtime.out << completionScript();
    return 0;
  }

  common::Status status;
  // Help and completion have returned by now, so they do not start logging. serve skips this step
  // and gets its log options through ServeFlags; it relies on a default-constructed status being
  // ok.
  if (invocation.command != "serve") {
    status = logging::Init(invocation.text("debugloglocation"), invocation.flag("verbose"));
  }
  if (status.ok()) {
    if (invocation.command == "getfilters") {
      status = runGetFilters(invocation, runtime);
    } else if (invocation.command == "applyfilters") {
      status = runApplyFilters(invocation, runtime);
    } else if (invocation.command == "createcustom") {
      status = runCreateCustom(invocation, runtime);
    } else {
      // Reached for serve, the one table command not named above. A new command without a branch
      // would end up here, and the lookup of "config" would throw if it had no such option.
      ServeFlags flags;
      flags.configPath = invocation.text("config");
      // Both log options are passed on just when given; otherwise the fields keep the values
      // ServeFlags starts with, and the root defaults are not forced on the service.
      if (invocation.isGiven("debugloglocation"))
        flags.logDir = invocation.text("debugloglocation");
      if (invocation.isGiven("verbose")) flags.verbose = invocation.flag("verbose");
      status = runServe(flags, runtime.serve);
    }
  }
  if (status.ok()) return 0;
  // `command` is not null here: the empty name, "help" and "completion" have returned, and the
  // parser refuses other words missing from the table.
  runtime.err << "Error: " << status.error().text() << "\n" << usageText(command);
  return exitcode::codeOf(status.error());
}

}  // namespace pendrall::cmd
