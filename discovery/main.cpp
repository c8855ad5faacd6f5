// trawlen: probes controller addresses and prints what answers at each as a JSON array.
#include <iostream>
#include <string>
#include <vector>

#include "common/build_info.hpp"
#include "probe.hpp"
#include "runner.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (common::build::isVersionRequest({args.begin() + (argc > 0 ? 1 : 0), args.end()})) {
    std::cout << common::build::versionText("trawlen");
    return 0;
  }
  return trawlen::runProgram(args, std::cout, std::cerr, trawlen::discoverServer);
}
