// pendrall: the custom bundle command line and the component package service.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/command_line.hpp"
#include "common/build_info.hpp"
#include "exitcode/exitcode.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (common::build::isVersionRequest(args)) {
    std::cout << common::build::versionText("pendrall");
    return 0;
  }
  pendrall::cmd::Runtime runtime{std::cout, std::cerr};
  pendrall::exitcode::ExitProcess(pendrall::cmd::run(args, runtime));
}
