// ostrel: updates servers' firmware through the firmware manager running on this host.
#include <string>
#include <vector>

#include "cmd/execute.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  return ostrel::cmd::Execute(ostrel::cmd::Normalize(arguments), ostrel::cmd::processEnvironment());
}
