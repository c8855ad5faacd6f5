/*
 * Finds the folders the program works with, taking an environment variable first and a fixed path
 * or a system query after it. Queries that can fail return a Result, while the plain paths are
 * given without a check that they exist.
 */
#include "common/platform_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace common {
namespace {

const char* environment(const char* name) {
  // A variable set to an empty string counts as unset, so the fallbacks apply to it too.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::filesystem::path installRoot() {
  const char* home = environment("OSTREL_HOME");
  return home != nullptr ? std::filesystem::path(home) : std::filesystem::path("/opt/ostrel");
}

std::filesystem::path dataRoot() {
  const char* programData = environment("PROGRAMDATA");
  return programData != nullptr ? std::filesystem::path(programData) / "OSTREL"
                                : std::filesystem::path("/var/lib/ostrel");
}

Result<std::filesystem::path> homeFolder() {
  if (const char* home = environment("HOME")) return std::filesystem::path(home);
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when there is no fixed limit, so a starting size is needed; the loop below
  // doubles it while the entry does not fit.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) ==
         ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0) {
    return Error("home folder: " + std::error_code(error, std::generic_category()).message());
  }
  // getpwuid_r reports a missing account as error 0 with a null result, so this needs its own
  // check.
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return Error("home folder: no HOME and no account entry for the current user");
  }
  return std::filesystem::path(found->pw_dir);
}

std::filesystem::path tempFolder() {
  const char* temp = environment("TMPDIR");
  return temp != nullptr ? std::filesystem::path(temp) : std::filesystem::path("/tmp");
}

Result<std::filesystem::path> executableFolder() {
  std::error_code ec;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("executable folder: /proc/self/exe: " + ec.message());
  return executable.parent_path();
}

std::optional<std::filesystem::path> runningInstall() {
  // The variable is taken at its word, with no look at the folder it names.
  if (const char* home = environment("OSTREL_HOME")) return std::filesystem::path(home);
  // The tree finds itself from its own folder, so a moved tree or one run without the launcher
  // still counts.
  if (Result<std::filesystem::path> own = executableFolder(); own) {
    std::error_code ignored;
    // The executable's folder counts as the tree's root only if the launcher is found under it; a
    // failed lookup counts as not found.
    if (std::filesystem::is_regular_file(*own / "bin" / "ostrel-launch", ignored)) return *own;
  }
  return std::nullopt;
}

}  // namespace common
