// sweepkit: gathers the server's evidence for a support case into one redacted zip archive.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

#include "common/build_info.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  char name[256] = {};
  std::string hostname = ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : "";
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  const char* path = std::getenv("PATH");
  sweepkit::Host host{
      .out = std::cout,
      .err = std::cerr,
      .in = std::cin,
      .paths = sweepkit::Paths::fromEnvironment(),
      .hostname = hostname,
      .currentDir = ec ? std::string(".") : cwd.string(),
      .searchPath = path == nullptr ? std::string() : std::string(path),
      .version = common::build::versionText("sweepkit"),
  };
  return sweepkit::run(args, host);
}
