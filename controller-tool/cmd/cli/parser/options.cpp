#include "cmd/cli/parser/options.hpp"

#include <algorithm>

#include "cmd/cli/parser/command_help.hpp"
#include "common/text.hpp"

namespace morvarest::cli {
namespace {

const FlagDef* findLong(const std::string& name) {
  for (const FlagDef& flag : allFlags()) {
    if (flag.Name == name) return &flag;
  }
  return nullptr;
}

const FlagDef* findShort(char letter) {
  for (const FlagDef& flag : allFlags()) {
    if (flag.Shorthand.size() == 1 && flag.Shorthand[0] == letter) return &flag;
  }
  return nullptr;
}

std::vector<std::string> splitCommas(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    parts.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

// What the command line set, before collectFlags drops false booleans and unwraps single values.
struct Raw {
  std::map<std::string, std::string> strings;
  std::map<std::string, bool> bools;
  std::map<std::string, std::vector<std::string>> slices;
};

common::Status setFlag(Raw& raw, const FlagDef& flag, const std::string& value,
                       const std::string& shown) {
  if (flag.Type == "bool") {
    auto parsed = common::text::parseBool(value);
    if (!parsed) {
      return common::Error("invalid argument \"" + value + "\" for \"" + shown +
                           "\" flag: not a boolean value");
    }
    raw.bools[flag.Name] = *parsed;
  } else if (flag.Type == "stringslice") {
    auto parts = splitCommas(value);
    auto& list = raw.slices[flag.Name];
    list.insert(list.end(), parts.begin(), parts.end());
  } else {
    raw.strings[flag.Name] = value;
  }
  return common::okStatus();
}

// Skips the value of an unknown option unless it looks like another option.
size_t skipUnknownValue(const std::vector<std::string>& args, size_t next) {
  if (next < args.size() && (args[next].empty() || args[next][0] != '-')) return next + 1;
  return next;
}

}  // namespace

const std::vector<FlagDef>& hostFlags() {
  static const std::vector<FlagDef> kFlags = {
      {"url", "", "string", "Target host URL"},
      {"username", "u", "string", "Username for authentication"},
      {"user", "", "string", "Username for authentication"},
      {"password", "p", "string", "Password for authentication"},
      {"sessionid", "", "string", "Session ID for session-based authentication"},
      {"useproxy", "", "string",
       "Proxy URL for HTTP requests (overrides environment proxy variables)"},
  };
  return kFlags;
}

const std::vector<FlagDef>& argFlags() {
  static const std::vector<FlagDef> kFlags = {
      {"selector", "", "string", "Resource selector (e.g., Manager., Systems)"},
      {"multisave", "", "string", "Comma-separated types to save in one output file"},
      {"filter", "", "string", "Filter instances using ATTRIBUTE=VALUE"},
      {"headers", "", "string", "Comma-separated request headers (e.g., X-Test:123,Auth:abc)"},
      {"filename", "f", "stringslice", "Output filename"},
      {"json", "j", "bool", "Output in JSON format"},
      {"encryption", "", "string", "Encryption key for the output file"},
      {"show_session_id", "s", "bool", "Show the session ID after login"},
      {"verbose", "v", "bool", "Enable verbose output"},
      {"resetqueue", "r", "bool", "Remove all update tasks in the queue"},
      {"cleanqueue", "c", "bool", "Clean up finished or errored tasks left pending"},
      {"all", "a", "bool", "User input to specify select all resources in a collection"},
      {"name", "n", "string", "Name parameter (e.g., install set name)"},
      {"logout", "", "bool", "Logout and clear session after command completes"},
      {"maintenancemessage", "m", "string",
       "Maintenance message to add to IML logs (serverlogs only)"},
      {"outputdirectory", "o", "string",
       "Output directory for multi-server downloads (serverlogs only)"},
  };
  return kFlags;
}

const std::vector<FlagDef>& allFlags() {
  static const std::vector<FlagDef> kAll = [] {
    std::vector<FlagDef> all = hostFlags();
    all.insert(all.end(), argFlags().begin(), argFlags().end());
    return all;
  }();
  return kAll;
}

bool isHostFlag(const std::string& name) {
  return std::any_of(hostFlags().begin(), hostFlags().end(),
                     [&](const FlagDef& flag) { return flag.Name == name; });
}

common::Result<Tokenized> Tokenize(const std::vector<std::string>& args) {
  Tokenized out;
  Raw raw;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg == "--") {
      out.positionals.insert(out.positionals.end(),
                             args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      std::string body = arg.substr(2);
      size_t equals = body.find('=');
      std::string name = body.substr(0, equals);
      if (name == "help") {
        out.helpRequested = true;
        return out;
      }
      const FlagDef* flag = findLong(name);
      if (flag == nullptr) {
        i = equals == std::string::npos ? skipUnknownValue(args, i + 1) : i + 1;
        continue;
      }
      std::string shown = "--" + name;
      if (equals != std::string::npos) {
        if (auto set = setFlag(raw, *flag, body.substr(equals + 1), shown); !set.ok())
          return set.error();
        ++i;
      } else if (flag->Type == "bool") {
        raw.bools[flag->Name] = true;
        ++i;
      } else if (i + 1 < args.size()) {
        if (auto set = setFlag(raw, *flag, args[i + 1], shown); !set.ok()) return set.error();
        i += 2;
      } else {
        return common::Error("flag needs an argument: " + shown);
      }
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      // A cluster of one-letter options: "-jv", "-fname", "-f=name", "-f name".
      std::string letters = arg.substr(1);
      size_t next = i + 1;
      for (size_t at = 0; at < letters.size(); ++at) {
        char letter = letters[at];
        if (letter == 'h') {
          out.helpRequested = true;
          return out;
        }
        const FlagDef* flag = findShort(letter);
        if (flag == nullptr) {
          if (!(letters.size() > at + 1 && letters[at + 1] == '='))
            next = skipUnknownValue(args, next);
          break;
        }
        std::string shown = std::string("'") + letter + "' in -" + letters;
        std::string rest = letters.substr(at + 1);
        if (flag->Type == "bool") {
          if (!rest.empty() && rest[0] == '=') {
            if (auto set = setFlag(raw, *flag, rest.substr(1), "-" + std::string(1, letter));
                !set.ok()) {
              return set.error();
            }
            break;
          }
          raw.bools[flag->Name] = true;
          continue;
        }
        if (!rest.empty()) {
          std::string value = rest[0] == '=' ? rest.substr(1) : rest;
          if (auto set = setFlag(raw, *flag, value, "-" + std::string(1, letter)); !set.ok())
            return set.error();
        } else if (next < args.size()) {
          if (auto set = setFlag(raw, *flag, args[next], "-" + std::string(1, letter)); !set.ok()) {
            return set.error();
          }
          ++next;
        } else {
          return common::Error("flag needs an argument: " + shown);
        }
        break;
      }
      i = next;
      continue;
    }
    out.positionals.push_back(arg);
    ++i;
  }
  // collectFlags: true booleans only, single-value lists as one text.
  for (const auto& [name, value] : raw.strings) out.flags[name] = value;
  for (const auto& [name, value] : raw.bools) {
    if (value) out.flags[name] = true;
  }
  for (const auto& [name, list] : raw.slices) {
    if (list.size() == 1) {
      out.flags[name] = list.front();
    } else {
      out.flags[name] = list;
    }
  }
  return out;
}

FlagMap UnknownLongOptions(const std::vector<std::string>& args) {
  FlagMap unknown;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() <= 2 || arg.compare(0, 2, "--") != 0) continue;
    std::string name = arg.substr(2);
    std::string value;
    if (size_t equals = name.find('='); equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (findLong(name) != nullptr) continue;
    if (!value.empty()) {
      unknown[name] = value;
    } else if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '-')) {
      unknown[name] = args[i + 1];
    } else {
      unknown[name] = true;
    }
  }
  return unknown;
}

void PrintUsage(std::ostream& out) {
  out << "Usage:\n  morvarest [command] [arguments] [flags]\n\nFlags:\n";
  for (const FlagDef& flag : allFlags()) {
    std::string left = flag.Shorthand.empty() ? "      " : "  -" + flag.Shorthand + ", ";
    left = (flag.Shorthand.empty() ? "      " : "  -" + flag.Shorthand + ", ") + "--" + flag.Name;
    if (flag.Type == "string") left += " string";
    if (flag.Type == "stringslice") left += " strings";
    if (left.size() < 40) left.append(40 - left.size(), ' ');
    out << left << flag.Usage << "\n";
  }
  out << "  -h, --help                            help for morvarest\n\n";
  PrintCommandList(out);
}

}  // namespace morvarest::cli
