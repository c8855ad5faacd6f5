/*
 * Builds a program's one-line version text from the commit and date macros set at compile time,
 * each "unknown" when left undefined, and recognises version and help requests among its
 * arguments.
 */
#include "common/build_info.hpp"

#ifndef OSTREL_BUILD_DATE
#define OSTREL_BUILD_DATE "unknown"
#endif
#ifndef OSTREL_GIT_COMMIT
#define OSTREL_GIT_COMMIT "unknown"
#endif

namespace common::build {

std::string_view commit() { return OSTREL_GIT_COMMIT; }
std::string_view date() { return OSTREL_BUILD_DATE; }

std::string versionText(std::string_view program) {
  std::string text(program);
  text += " ";
  text += kVersion;
  text += " (commit ";
  text += commit();
  text += ", built ";
  text += date();
  text += ")\n";
  return text;
}

// Empty args give false before front() is read; a flag after the first argument does not count.
bool isVersionRequest(const std::vector<std::string>& args) {
  return !args.empty() && (args.front() == "--version" || args.front() == "-version");
}

bool isHelpRequest(const std::vector<std::string>& args) {
  return !args.empty() &&
         (args.front() == "--help" || args.front() == "-help" || args.front() == "-h");
}

}  // namespace common::build
