// The solver's folders stand in floors, each including only its own and those below it, so no
// include runs back up and no two folders reach each other; a source file lies beside the header it
// implements.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Include {
  std::string file;  // relative to solver/
  int line;
  std::string header;  // the quoted name
};

// Every quoted include of the solver's own headers in every source of the library (the tests run
// from solver/).
std::vector<Include> includes() {
  std::vector<Include> found;
  for (const char* root : {"lib", "infrastructure", "handler"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const auto extension = entry.path().extension();
      if (extension != ".cpp" && extension != ".hpp") continue;
      std::ifstream in(entry.path());
      std::string text;
      for (int number = 1; std::getline(in, text); ++number) {
        if (!text.starts_with("#include \"")) continue;
        const size_t end = text.find('"', 10);
        found.push_back({entry.path().string(), number, text.substr(10, end - 10)});
      }
    }
  }
  return found;
}

// The floor of a source or header: its folder under lib/, or infrastructure/ or handler/; empty
// for a header outside the solver.
std::string floorOf(const std::string& path) {
  const size_t first = path.find('/');
  if (first == std::string::npos) return {};
  std::string top = path.substr(0, first);
  if (top == "infrastructure" || top == "handler") return top;
  if (top != "lib") return {};
  const size_t second = path.find('/', first + 1);
  return second == std::string::npos ? std::string() : path.substr(first + 1, second - first - 1);
}

TEST(Layering, FoldersIncludeOnlyTheirOwnFloorAndThoseBelow) {
  // Lowest first.
  const std::vector<std::string> floors = {
      "constants", "common",     "errors",        "config",         "logger",
      "versionid", "rules",      "payload",       "infrastructure", "bootstrap",
      "options",   "validation", "core",          "dependency",     "engine",
      "factory",   "cbl",        "cumulative_ca", "service",        "compliance",
      "api",       "handler"};
  const auto rank = [&floors](const std::string& floor) {
    return std::find(floors.begin(), floors.end(), floor) - floors.begin();
  };
  const auto all = includes();
  ASSERT_GT(all.size(), 600u);  // the walk found the sources
  for (const auto& [file, line, header] : all) {
    const std::string from = floorOf(file);
    const std::string to = floorOf(header);
    if (to.empty()) continue;
    EXPECT_LT(rank(from), std::ssize(floors)) << file << ": a folder with no floor";
    EXPECT_LT(rank(to), std::ssize(floors)) << header << ": a folder with no floor";
    if (rank(to) > rank(from)) ADD_FAILURE() << file << ":" << line << ": " << header;
  }
}

// A source whose first include is a header of its own name implements that header beside it.
TEST(Layering, SourcesLieBesideTheirHeaders) {
  int sources = 0;
  for (const auto& [file, line, header] : includes()) {
    if (!file.ends_with(".cpp") || line > 1 || !header.starts_with("lib/")) continue;
    const fs::path own(header);
    if (own.stem() != fs::path(file).stem()) continue;
    ++sources;
    EXPECT_EQ(own.parent_path(), fs::path(file).parent_path()) << file << " implements " << header;
  }
  EXPECT_GT(sources, 50);
}

}  // namespace
