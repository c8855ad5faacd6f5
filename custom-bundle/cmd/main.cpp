// pendrall: the custom bundle command line and the component package service.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/command_line.hpp"
#include "exitcode/exitcode.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  pendrall::cmd::Runtime runtime{std::cout, std::cerr};
  pendrall::exitcode::ExitProcess(pendrall::cmd::run(args, runtime));
}
