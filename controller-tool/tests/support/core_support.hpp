// Helpers for the core's tests: a private temporary folder and a child-process runner.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_folder.hpp"

namespace morvarest::testing {

using TempDir = ::common::testing::TempFolder;

// Changes the working folder for the scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& folder);
  ~ScopedCwd();

 private:
  std::filesystem::path previous_;
};

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` (argv[0] is the program path) in `cwd` with empty standard input.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// Writes a whole file.
void WriteText(const std::filesystem::path& path, const std::string& text);
std::string ReadText(const std::filesystem::path& path);

}  // namespace morvarest::testing
