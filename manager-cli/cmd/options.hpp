// The option set "ostrelcli" and the input file's keys, each declared once: the parser, the input
// file reader and the help text all read these tables.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/run.hpp"

namespace ostrel::cmd {

struct OptionValues {
  std::vector<std::string> targets;
  std::string user, passwd, useLocation, reportDir, onFailedDependency, inputFile;
  bool installedReport = false, report = false, downgrade = false, installSwDrivers = false,
       powerOff = false, reboot = false, dryRun = false, continueOnError = false, verbose = false,
       deleteInputFile = false, debugLogDir = false, silent = false, ignoreTpm = false,
       printToken = false;
};

enum class OptionKind { kText, kList, kFlag, kHelp, kVersion };

struct OptionSpec {
  std::string_view name = {};
  std::string_view alias = {};  // empty: none
  OptionKind kind = OptionKind::kFlag;
  std::string OptionValues::*text = nullptr;
  std::vector<std::string> OptionValues::*list = nullptr;
  bool OptionValues::*flag = nullptr;
  std::string_view value = {};  // the value's placeholder in the help
  std::string_view defaultText = {};
  std::string_view help = {};
};
std::span<const OptionSpec> optionTable();

enum class SettingKind { kFlag, kText, kNoEffect };

// A key outside [TARGETS] blocks; `option` is the command-line option that wins over it.
struct InputSetting {
  std::string_view key;
  std::string_view option;
  SettingKind kind = SettingKind::kNoEffect;
  bool RunOptions::*flag = nullptr;
  std::string RunOptions::*text = nullptr;
  std::string_view help;
};
std::span<const InputSetting> inputSettingTable();

struct BlockKey {
  std::string_view key;
  std::string_view help;
};
std::span<const BlockKey> blockKeyTable();

// The whole of `ostrel --help`.
std::string helpText();

}  // namespace ostrel::cmd
