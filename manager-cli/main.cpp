// ostrel: updates servers' firmware through the firmware manager running on this host.
#include <string>
#include <vector>

#include "cmd/execute.hpp"
#include "common/build_info.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  ostrel::cmd::Environment env = ostrel::cmd::processEnvironment();
  env.version = common::build::versionText("ostrel");
  return ostrel::cmd::Execute(ostrel::cmd::Normalize(arguments), env);
}
