// The command layer: option spelling, the option set, its checks, the input file, the login and
// the exit status of the process.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "cmd/run.hpp"

namespace ostrel::cmd {

std::vector<std::string> Normalize(const std::vector<std::string>& arguments);
bool slashFlagName(std::string_view argument);

// What Execute reaches outside itself; tests replace the login, the run and the streams.
struct Environment {
  std::ostream& out;
  std::ostream& err;
  std::function<common::Result<client::LoginResult>()> login;
  std::function<RunOutcome(RunOptions&)> run;
  std::string version = {};  // the answer to --version
};
Environment processEnvironment();

// Returns the exit status of the process (negative values as the Part's table has them).
int Execute(const std::vector<std::string>& arguments, const Environment& env);

// Input file: applied after the command line; `setOnCommandLine` holds the option names as they
// were written there. Invalid addresses in a block end the run: the error carries kExitInputTarget.
common::Status parseInputFile(const std::string& path,
                              const std::set<std::string>& setOnCommandLine, RunOptions& options,
                              std::ostream& err);
std::pair<std::string, std::string> splitKeyValue(std::string_view line);

common::Result<std::vector<std::string>> resolveOstrelLogDirs();

}  // namespace ostrel::cmd
