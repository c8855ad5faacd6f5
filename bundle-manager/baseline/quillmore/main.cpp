// tresk-metagen: builds a bundle's metadata.json from its XML catalogues and package files.
#include <iostream>
#include <string>
#include <vector>

#include "pipeline.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quillmore::runGenerator(args, std::cout, std::cerr);
}
