// What every collection step shares: the step result, the console lines and the file copy.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace sweepkit {

// Paths are relative to the working folder with forward slashes, in the order they were written.
struct Result {
  std::vector<std::string> files;
  std::vector<std::string> errors;

  void append(const Result& other);
};

// The console lines of the run and its steps: verbose lines only when asked for, warnings always.
class Log {
 public:
  Log(std::ostream& out, bool verbose) : out_(out), verbose_(verbose) {}
  bool verbose() const { return verbose_; }
  // Six spaces and the text, when verbose.
  void v(std::string_view text) const;
  // "[warning] " and the text.
  void warn(std::string_view text) const;
  std::ostream& out() const { return out_; }

 private:
  std::ostream& out_;
  bool verbose_;
};

// Folders are created owner-only with their parents; files are written owner-only.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// "<op> <path>: <reason>" with the reason of `errnum` in lower case.
common::Error osError(std::string_view op, const std::filesystem::path& path, int errnum);
common::Status makeFolders(const std::filesystem::path& folder);
// Creates the folder of `dst` with its parents and copies `src` into a new or truncated `dst`.
// Only a regular file is copied: a link (never followed), folder, FIFO, device or socket gives
// "not a regular file (<kind>), skipped".
common::Status copyFile(const std::filesystem::path& src, const std::filesystem::path& dst);
// Creates or truncates `path` and writes `data` into it.
common::Status writeFile(const std::filesystem::path& path, std::string_view data);
// `path` relative to `base` with forward slashes.
std::string relativeSlashed(const std::filesystem::path& path, const std::filesystem::path& base);
// A folder's entry names in byte order; an error when the folder cannot be read.
common::Result<std::vector<std::string>> sortedNames(const std::filesystem::path& folder);
// Whether `path` exists (following links); false also when it cannot be inspected.
bool pathExists(const std::filesystem::path& path);

}  // namespace sweepkit
