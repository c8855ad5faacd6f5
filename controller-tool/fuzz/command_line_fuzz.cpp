// The tool's command-line parser on arbitrary argument vectors (NUL-separated in the input).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/cli/parser/command_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  std::ostringstream out;
  std::ostringstream errors;
  (void)morvarest::cli::CommandParse(args, out, errors);
  return 0;
}
