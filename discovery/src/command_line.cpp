#include "command_line.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

#include "common/text.hpp"
#include "common/unicode_space.hpp"

namespace trawlen {

namespace {

struct OptionRule {
  std::string_view name;
  std::string_view type;
  std::string_view help;
  std::string_view defaultText;  // shown as " (default …)" when not empty
};

// Alphabetical, as the usage text lists them.
constexpr OptionRule kOptions[] = {
    {"input", "string", "Path to file containing IP addresses (one per line)", ""},
    {"ip", "string", "Single IP address to discover", ""},
    {"timeout", "int", "Timeout in seconds for each server discovery", "10"},
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "_" may only separate digits (or a base prefix from a digit).
bool underscoresOk(std::string_view text) {
  char saw = '^';
  size_t i = 0;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  bool hex = false;
  if (text.size() >= 2 && text[0] == '0' &&
      (lower(text[1]) == 'b' || lower(text[1]) == 'o' || lower(text[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(text[1]) == 'x';
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// The system's error text the way the option parser's runtime words it ("no such file or
// directory").
std::string errnoText(int error) {
  std::string out = std::strerror(error);
  if (!out.empty()) out[0] = lower(out[0]);
  return out;
}

}  // namespace

common::Result<std::int64_t> parseInteger(std::string_view text) {
  const common::Error syntax("parse error");
  const common::Error range("value out of range");
  if (text.empty()) return syntax;
  std::string_view original = text;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned base = 10;
  if (!text.empty() && text[0] == '0') {
    if (text.size() >= 3 && lower(text[1]) == 'x') {
      base = 16;
      text.remove_prefix(2);
    } else if (text.size() >= 3 && lower(text[1]) == 'b') {
      base = 2;
      text.remove_prefix(2);
    } else if (text.size() >= 3 && lower(text[1]) == 'o') {
      base = 8;
      text.remove_prefix(2);
    } else {
      base = 8;
      text.remove_prefix(1);
      if (text.empty()) return std::int64_t{0};
    }
  }
  if (text.empty()) return syntax;
  bool sawUnderscore = false;
  std::uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c == '_') {
      sawUnderscore = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      digit = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return syntax;
    }
    if (digit >= base) return syntax;
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base)
      return range;  // checked before the rest
    value = value * base + digit;
  }
  if (sawUnderscore && !underscoresOk(original)) return syntax;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if ((!negative && value >= kLimit) || (negative && value > kLimit)) return range;
  if (negative)
    return value == kLimit ? std::numeric_limits<std::int64_t>::min()
                           : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine parsed;
  auto fail = [&parsed](std::string message) {
    parsed.outcome = ParseOutcome::kError;
    parsed.message = std::move(message);
    return parsed;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends the options
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) break;  // "--"
    }
    std::string_view name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail("bad flag syntax: " + std::string(arg));
    std::string value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
      hasValue = true;
    }
    const OptionRule* rule = nullptr;
    for (const OptionRule& option : kOptions) {
      if (option.name == name) rule = &option;
    }
    if (rule == nullptr) {
      if (name == "help" || name == "h") {
        parsed.outcome = ParseOutcome::kHelp;
        return parsed;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    if (name == "ip") {
      parsed.options.ip = value;
    } else if (name == "input") {
      parsed.options.input = value;
    } else {
      auto number = parseInteger(value);
      if (!number.ok()) {
        return fail("invalid value " + common::text::quote(value) + " for flag -" +
                    std::string(name) + ": " + number.error().message());
      }
      parsed.options.timeout = *number;
    }
  }
  return parsed;
}

std::string usageText(std::string_view program) {
  std::string out = "Usage of " + std::string(program) + ":\n";
  for (const OptionRule& option : kOptions) {
    out += "  -" + std::string(option.name) + " " + std::string(option.type) + "\n    \t" +
           std::string(option.help);
    if (!option.defaultText.empty()) out += " (default " + std::string(option.defaultText) + ")";
    out += "\n";
  }
  return out + "  -version\n    \tprint the version and exit\n";
}

common::Result<std::vector<std::string>> readAddressFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return common::Error("Error: Failed to open input file: open " + path + ": " +
                         errnoText(errno));
  std::string content;
  char buffer[64 * 1024];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(fd);
      return common::Error("Error: Failed to read input file: read " + path + ": " +
                           errnoText(error));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);

  std::vector<std::string> addresses;
  std::string_view rest = content;
  while (true) {
    size_t newline = rest.find('\n');
    std::string_view line = common::text::trimUnicodeSpace(rest.substr(0, newline));
    if (!line.empty() && line.front() != '#') addresses.emplace_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  if (addresses.empty()) return common::Error("Error: No IP addresses found in input file");
  return addresses;
}

}  // namespace trawlen
