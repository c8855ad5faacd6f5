#include "command_line.hpp"

#include <cstdint>
#include <limits>

#include "common/text.hpp"

namespace sweepkit {

namespace {

struct Option {
  const char* name;
  bool flag;
  const char* help;
  const char* defaultText;
};

constexpr Option kOptions[] = {
    {"include-db", true,
     "include a consistent snapshot of the OSTREL database, falling back to a raw copy if the "
     "snapshot fails (DB redaction not yet implemented)",
     "true"},
    {"install-dir", false,
     "OSTREL install folder; when given, configuration, CA and database come from it alone "
     "(default: $OSTREL_HOME, else /opt/ostrel)",
     ""},
    {"no-os-commands", true, "skip OS diagnostic commands", "false"},
    {"output-dir", false,
     "directory where the bundle is written (default: current working directory)", ""},
    {"since", false, "only include logs newer than this duration (e.g. 360h)", "360h"},
    {"state", false,
     "the state folder an ostrel-launch --state run keeps its data in: logs, bundles and "
     "installer logs come from <state>/programdata/OSTREL (default: the state the install "
     "folder remembers from its first start, else the system's data root); a tree that "
     "remembers another state is refused",
     ""},
    {"verbose", true, "print verbose progress output", "false"},
    {"version", true, "print the version and exit", "false"},
};

// What a run reads, so the operator can tell which installation an archive describes.
constexpr const char* kInputs = R"(
Inputs (<install> is -install-dir, else $OSTREL_HOME, else /opt/ostrel; <data root> is the one
of the state <install>/data/state names (written by ostrel-launch at the tree's first start), else
<state>/programdata/OSTREL with -state, else $PROGRAMDATA/OSTREL, else /var/lib/ostrel):
  configuration  <install>/config/user.yaml with system.tar and system.tar.sig beside it; without
                 -install-dir also $OSTREL_HOME's, /opt/ostrel's and ./config/user.yaml, first found
  CA             <install>/data/ca.crt
  database       user.yaml database.path (relative to <install>), else <install>/data/ostrel.db
  hub logs       user.yaml logging.dir (files named logging.file, default ostrel.log, and other
                 text files), else <data root>/<version>/logs; also $OSTREL_LOG_DIR when set
  service logs   <data root>/logs
  installer logs <data root>/install.log, install.log.prev, msi_install.log
  bundle details pkg_details.json under user.yaml baseline.depot_path, else <data root>/depot
  agent logs     keld folders under $XDG_DATA_HOME (else ~/.local/share), /root/.local/share,
                 /var/tmp and $TMPDIR; /opt/OEM/KIVRA/Logs
  OS commands    system diagnostics (unless -no-os-commands), with the process environment
Exit status: 0 when hub logs or configuration were collected, 1 when -state is not the state of
<install> (or <install>/data/state is damaged), 2 when nothing was collected (or a bad option), 3
when the archive could not be written.
)";

const Option* findOption(std::string_view name) {
  for (const Option& option : kOptions) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

void assign(Config& config, std::string_view name, const std::string& value, bool flagValue) {
  if (name == "include-db") config.includeDb = flagValue;
  if (name == "no-os-commands") config.noOsCommands = flagValue;
  if (name == "verbose") config.verbose = flagValue;
  if (name == "output-dir") config.outputDir = value;
  if (name == "install-dir") config.installDir = value;
  if (name == "state") config.stateDir = value;
  if (name == "version") config.version = flagValue;
  if (name == "since") config.since = value;
}

CommandLine failure(const std::string& message) {
  CommandLine result;
  result.exitStatus = 2;
  result.message = message + "\n" + usage();
  return result;
}

}  // namespace

std::string usage() {
  std::string text = "Usage of sweepkit:\n";
  for (const Option& option : kOptions) {
    text += "  -";
    text += option.name;
    if (!option.flag) text += " string";
    text += "\n    \t";
    text += option.help;
    if (option.flag ? std::string_view(option.defaultText) == "true"
                    : option.defaultText[0] != '\0') {
      text += " (default ";
      text += option.flag ? option.defaultText : common::text::quote(option.defaultText);
      text += ")";
    }
    text += "\n";
  }
  return text + kInputs;
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
  CommandLine result;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return failure("bad flag syntax: " + std::string(arg));
    }
    std::string_view name = body;
    std::optional<std::string> value;
    if (size_t equals = body.find('='); equals != std::string_view::npos) {
      name = body.substr(0, equals);
      value = std::string(body.substr(equals + 1));
    }
    if (name == "h" || name == "help") {
      result.exitStatus = 0;
      result.message = usage();
      return result;
    }
    const Option* option = findOption(name);
    if (option == nullptr) {
      return failure("flag provided but not defined: -" + std::string(name));
    }
    if (option->flag) {
      bool on = true;
      if (value) {
        std::optional<bool> parsed = common::text::parseBool(*value);
        if (!parsed) {
          return failure("invalid boolean value " + common::text::quote(*value) + " for -" +
                         std::string(name) + ": parse error");
        }
        on = *parsed;
      }
      assign(result.config, name, {}, on);
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return failure("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    assign(result.config, name, *value, false);
  }
  return result;
}

common::Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  const std::string original(text);
  auto invalid = [&] {
    return common::Error("time: invalid duration " + common::text::quote(original));
  };
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) {
    if (original.empty()) return std::chrono::nanoseconds(0);
    return invalid();
  }
  if (text == "0") return std::chrono::nanoseconds(0);
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || (text[0] >= '0' && text[0] <= '9'))) return invalid();
    uint64_t whole = 0;
    bool digits = false;
    size_t at = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (whole > (kMax - 9) / 10) return invalid();
      whole = whole * 10 + static_cast<uint64_t>(text[at] - '0');
      digits = true;
      ++at;
    }
    double fraction = 0;
    if (at < text.size() && text[at] == '.') {
      ++at;
      double scale = 0.1;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        fraction += scale * (text[at] - '0');
        scale /= 10;
        digits = true;
        ++at;
      }
    }
    if (!digits) return invalid();
    text.remove_prefix(at);
    size_t unitEnd = 0;
    while (unitEnd < text.size() && text[unitEnd] != '.' &&
           !(text[unitEnd] >= '0' && text[unitEnd] <= '9')) {
      ++unitEnd;
    }
    std::string_view unit = text.substr(0, unitEnd);
    if (unit.empty()) {
      return common::Error("time: missing unit in duration " + common::text::quote(original));
    }
    uint64_t scale = 0;
    if (unit == "ns")
      scale = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs")
      scale = 1000;
    else if (unit == "ms")
      scale = 1000000;
    else if (unit == "s")
      scale = 1000000000ULL;
    else if (unit == "m")
      scale = 60ULL * 1000000000ULL;
    else if (unit == "h")
      scale = 3600ULL * 1000000000ULL;
    else {
      return common::Error("time: unknown unit " + common::text::quote(unit) + " in duration " +
                           common::text::quote(original));
    }
    text.remove_prefix(unitEnd);
    if (whole > kMax / scale) return invalid();
    uint64_t part = whole * scale + static_cast<uint64_t>(fraction * static_cast<double>(scale));
    if (part > kMax - total) return invalid();
    total += part;
  }
  int64_t signedTotal = static_cast<int64_t>(total);
  return std::chrono::nanoseconds(negative ? -signedTotal : signedTotal);
}

}  // namespace sweepkit
