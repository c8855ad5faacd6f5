#include "cmd/options.hpp"

#include <fmt/format.h>

namespace ostrel::cmd {
namespace {

using V = OptionValues;
using K = OptionKind;

constexpr OptionSpec kOptions[] = {
    {.name = "target", .kind = K::kList, .list = &V::targets, .value = "ADDRESS",
     .defaultText = "none",
     .help = "a server's controller address: localhost, an IPv4 or an IPv6 address; repeat for "
             "more servers"},
    {.name = "user", .alias = "username", .kind = K::kText, .text = &V::user, .value = "NAME",
     .defaultText = "none", .help = "controller user name for every --target"},
    {.name = "passwd", .alias = "password", .kind = K::kText, .text = &V::passwd,
     .value = "PASSWORD", .defaultText = "none", .help = "controller password for every --target"},
    {.name = "use_location", .alias = "u", .kind = K::kText, .text = &V::useLocation,
     .value = "FILE", .defaultText = "none (required)",
     .help = "the bundle file (.iso or .zip); uploaded unless Ostrel Server already holds it"},
    {.name = "reportdir", .kind = K::kText, .text = &V::reportDir, .value = "FOLDER",
     .defaultText = "the current folder", .help = "folder for the report files"},
    {.name = "installed_report", .flag = &V::installedReport, .defaultText = "off",
     .help = "write the installed report after the update"},
    {.name = "report", .flag = &V::report, .defaultText = "off",
     .help = "write the deploy-preview report; without --installed_report the run stops after "
             "the analysis"},
    {.name = "downgrade", .alias = "g", .flag = &V::downgrade, .defaultText = "off",
     .help = "bring components newer than the bundle's down to the bundle's version"},
    {.name = "install_sw_drivers", .flag = &V::installSwDrivers, .defaultText = "off",
     .help = "install software components together with the firmware"},
    {.name = "power_off", .flag = &V::powerOff, .defaultText = "off",
     .help = "power the server off after the update; needs --reboot"},
    {.name = "reboot", .alias = "r", .flag = &V::reboot, .defaultText = "off",
     .help = "let the server reboot when the update needs it (else the reboot is left to you)"},
    {.name = "dryrun", .flag = &V::dryRun, .defaultText = "off",
     .help = "analysis only: nothing is changed on the servers"},
    {.name = "continue_on_error", .flag = &V::continueOnError, .defaultText = "off",
     .help = "when at least one server succeeds, report the others' failures as a warning only"},
    {.name = "on_failed_dependency", .kind = K::kText, .text = &V::onFailedDependency,
     .value = "force", .defaultText = "stop",
     .help = "force: update even when the analysis reports unmet dependencies"},
    {.name = "verbose", .alias = "v", .flag = &V::verbose, .defaultText = "off",
     .help = "one line per server request, job summaries, bundle confirmation"},
    {.name = "inputfile", .kind = K::kText, .text = &V::inputFile, .value = "FILE",
     .defaultText = "none", .help = "read settings and targets from FILE (below)"},
    {.name = "deleteinputfile", .flag = &V::deleteInputFile, .defaultText = "off",
     .help = "delete the input file after a successful run"},
    {.name = "debuglogdir", .flag = &V::debugLogDir, .defaultText = "off",
     .help = "after the run, print where Ostrel Server keeps its logs"},
    {.name = "silent", .alias = "s", .flag = &V::silent, .defaultText = "off",
     .help = "accepted for older command lines; no effect"},
    {.name = "ignore_tpm", .flag = &V::ignoreTpm, .defaultText = "off",
     .help = "accepted for older command lines; no effect"},
    {.name = "print-token", .flag = &V::printToken, .defaultText = "off",
     .help = "log in, print the access and refresh tokens and end; nothing else is done"},
    {.name = "help", .alias = "h", .kind = K::kHelp, .defaultText = "",
     .help = "print this text and end"},
    {.name = "version", .kind = K::kVersion, .defaultText = "",
     .help = "print the version and end"},
};

using R = RunOptions;
using S = SettingKind;

constexpr InputSetting kInputSettings[] = {
    {"USE_LOCATION", "use_location", S::kText, nullptr, &R::UseLocation,
     "the bundle file; double quotes around the value are removed"},
    {"REPORTDIR", "reportdir", S::kText, nullptr, &R::ReportDir, "folder for the report files"},
    {"ON_FAILED_DEPENDENCY", "on_failed_dependency", S::kText, nullptr, &R::OnFailedDependency,
     "force: update despite unmet dependencies"},
    {"DOWNGRADE", "downgrade", S::kFlag, &R::Downgrade, nullptr, "as --downgrade"},
    {"INSTALL_SW_DRIVERS", "install_sw_drivers", S::kFlag, &R::InstallSwDrivers, nullptr,
     "as --install_sw_drivers"},
    {"POWER_OFF", "power_off", S::kFlag, &R::PowerOff, nullptr, "as --power_off"},
    {"REBOOT", "reboot", S::kFlag, &R::Reboot, nullptr, "as --reboot"},
    {"DRYRUN", "dryrun", S::kFlag, &R::DryRun, nullptr, "as --dryrun"},
    {"REPORT", "report", S::kFlag, &R::Report, nullptr, "as --report"},
    {"VERBOSE", "verbose", S::kFlag, &R::Verbose, nullptr,
     "as --verbose (without the authentication line)"},
    {"CONTINUE_ON_ERROR", "continue_on_error", S::kFlag, &R::ContinueOnError, nullptr,
     "as --continue_on_error"},
    {"INSTALLED_REPORT", "installed_report", S::kFlag, &R::InstalledReport, nullptr,
     "as --installed_report"},
    {"SILENT", "", S::kNoEffect, nullptr, nullptr, "accepted for older files; no effect"},
    {"SKIPTARGET", "", S::kNoEffect, nullptr, nullptr, "accepted for older files; no effect"},
    {"IGNOREERRORS", "", S::kNoEffect, nullptr, nullptr, "accepted for older files; no effect"},
};

constexpr BlockKey kBlockKeys[] = {
    {"HOST", "a server's controller address; a block may hold several"},
    {"UID", "controller user name for every HOST of the block (the last UID wins)"},
    {"PWD", "controller password for every HOST of the block (the last PWD wins)"},
};

std::string optionColumn(const OptionSpec& option) {
  std::string column = "--" + std::string(option.name);
  if (!option.value.empty()) column += " " + std::string(option.value);
  if (!option.alias.empty()) {
    column += option.alias.size() == 1 ? ", -" : ", --";
    column += option.alias;
  }
  return column;
}

// "  <column padded to `width`> <text>", the text wrapped at 100 columns under itself.
std::string tableRow(std::string_view indent, const std::string& column, size_t width,
                     std::string_view text) {
  constexpr size_t kLineWidth = 100;
  std::string row = fmt::format("{}{:<{}} ", indent, column, width);
  const size_t hang = indent.size() + width + 1;
  if (row.size() > hang) row += "\n" + std::string(hang, ' ');
  size_t lineStart = row.rfind('\n') == std::string::npos ? 0 : row.rfind('\n') + 1;
  bool first = true;
  while (!text.empty()) {
    size_t space = text.find(' ');
    std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (!first && row.size() - lineStart + 1 + word.size() > kLineWidth) {
      row += "\n" + std::string(hang, ' ');
      lineStart = row.size() - hang;
    } else if (!first) {
      row += ' ';
    }
    row += word;
    first = false;
  }
  return row + "\n";
}

}  // namespace

std::span<const OptionSpec> optionTable() { return kOptions; }
std::span<const InputSetting> inputSettingTable() { return kInputSettings; }
std::span<const BlockKey> blockKeyTable() { return kBlockKeys; }

std::string helpText() {
  std::string text =
      "Usage: ostrel --target ADDRESS [--target ADDRESS ...] --user NAME --passwd PASSWORD\n"
      "              --use_location BUNDLE [options]\n"
      "       ostrel --inputfile FILE [options]\n"
      "\n"
      "Updates servers' firmware through Ostrel Server on this host (https://localhost:63002),\n"
      "logging in as the user running ostrel. For each server it registers the server when\n"
      "needed, uploads the bundle unless the hub holds it, runs an analysis and then the update.\n"
      "Options are written --name, -name or /name; a text option takes its value as the next\n"
      "argument or after \"=\", a yes/no option is on when given (--name=false turns it off).\n"
      "The bare words username and password stand for --user and --passwd.\n"
      "\n"
      "Options (default in brackets):\n";
  for (const OptionSpec& option : kOptions) {
    std::string help(option.help);
    if (!option.defaultText.empty()) help += " [" + std::string(option.defaultText) + "]";
    text += tableRow("  ", optionColumn(option), 31, help);
  }
  text +=
      "\n"
      "Input file (--inputfile): UTF-8 text, one entry per line. Blank lines and lines that begin\n"
      "with # are skipped; keys and markers are read in any letter case. Options given on the\n"
      "command line win over the file (a value given through an alias such as -u does not);\n"
      "a yes/no key switches its option on with 1, Y, YES or TRUE and never switches it off.\n"
      "An unknown key or a line that is not KEY=value, [TARGETS] or [END] stops the run before\n"
      "any server is contacted, naming the line.\n"
      "\n"
      "  Settings, outside blocks (each off or empty by default):\n";
  for (const InputSetting& setting : kInputSettings) {
    std::string key = std::string(setting.key) +
                      (setting.kind == SettingKind::kFlag   ? "=yes|no"
                       : setting.kind == SettingKind::kText ? "=VALUE"
                                                            : "=...");
    text += tableRow("    ", key, 29, setting.help);
  }
  text += "\n  Targets: a block from a line [TARGETS] to a line [END] holding\n";
  for (const BlockKey& key : kBlockKeys) {
    text += tableRow("    ", std::string(key.key) + "=VALUE", 29, key.help);
  }
  text +=
      "  Each block's servers are added after those of --target and of earlier blocks.\n"
      "\n"
      "Exit status:\n"
      "  0    every server updated without a pending reboot, or analysed (--dryrun, --report);\n"
      "       or --help, --version\n"
      "  1    at least one server was updated and needs a reboot\n"
      "  3    no server needed an update\n"
      "  255  the automatic login failed, or deleting the input file failed\n"
      "  254  a wrong command line or input file, no targets, missing credentials, no bundle\n"
      "  253  a server's job failed (analysis, unmet dependencies, update, components)\n"
      "  252  a server could not be processed (registration, generation check, the hub or the\n"
      "       network failed), or the hub could not resolve the bundle; wins over 253\n"
      "\n"
      "Example: one server, analysis only\n"
      "  # /root/one.txt\n"
      "  USE_LOCATION=/srv/bundles/TRESK-2026.03.iso\n"
      "  DRYRUN=yes\n"
      "  REPORT=yes\n"
      "  REPORTDIR=/root/reports\n"
      "  [TARGETS]\n"
      "  HOST=10.0.0.5\n"
      "  UID=admin\n"
      "  PWD=secret\n"
      "  [END]\n"
      "  ostrel --inputfile /root/one.txt\n"
      "\n"
      "Example: several servers, update with reboots\n"
      "  # /root/rack.txt\n"
      "  USE_LOCATION=\"/srv/bundles/TRESK-2026.03.iso\"\n"
      "  REBOOT=yes\n"
      "  CONTINUE_ON_ERROR=yes\n"
      "  INSTALLED_REPORT=yes\n"
      "  [TARGETS]\n"
      "  HOST=10.0.0.11\n"
      "  HOST=10.0.0.12\n"
      "  UID=admin\n"
      "  PWD=secret\n"
      "  [END]\n"
      "  [TARGETS]\n"
      "  HOST=fd00::21\n"
      "  UID=operator\n"
      "  PWD=other-secret\n"
      "  [END]\n"
      "  ostrel --inputfile /root/rack.txt --deleteinputfile\n"
      "\n"
      "Ostrel Server's CA is read from <install folder>/data/ca.crt; the install folder is\n"
      "$OSTREL_HOME, else the folder ostrel lies in.\n";
  return text;
}

}  // namespace ostrel::cmd
