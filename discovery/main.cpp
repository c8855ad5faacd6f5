// trawlen: probes controller addresses and prints what answers at each as a JSON array.
#include <iostream>
#include <string>
#include <vector>

#include "probe.hpp"
#include "runner.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return trawlen::runProgram(args, std::cout, std::cerr, trawlen::discoverServer);
}
