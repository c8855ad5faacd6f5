// tresk-metagen: builds a bundle's metadata.json from its XML catalogues and package files.
#include <iostream>
#include <string>
#include <vector>

#include "common/build_info.hpp"
#include "pipeline.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (common::build::isVersionRequest(args)) {
    std::cout << common::build::versionText("tresk-metagen");
    return 0;
  }
  return quillmore::runGenerator(args, std::cout, std::cerr);
}
