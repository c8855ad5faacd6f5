// The solver's folders include one way: compliance reaches the install set through the service
// rather than the API entry points, the install-set core reaches no folder above it, and a source
// file lies beside the header it implements.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Include {
  std::string file;  // relative to lib/
  int line;
  std::string header;  // the quoted name
};

// Every quoted include of every source under lib/ (the tests run from solver/).
std::vector<Include> includes() {
  std::vector<Include> found;
  for (const auto& entry : fs::recursive_directory_iterator("lib")) {
    const auto extension = entry.path().extension();
    if (extension != ".cpp" && extension != ".hpp") continue;
    std::ifstream in(entry.path());
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      if (!text.starts_with("#include \"")) continue;
      const size_t end = text.find('"', 10);
      found.push_back({fs::relative(entry.path(), "lib").string(), number, text.substr(10, end - 10)});
    }
  }
  return found;
}

TEST(Layering, FoldersIncludeOnlyTheFloorsBelowThem) {
  struct Rule {
    std::string folder;  // under lib/
    std::vector<std::string> banned;
  };
  const Rule rules[] = {
      {"compliance/", {"lib/api/", "handler/"}},
      {"core/", {"lib/factory/", "lib/service/", "lib/api/", "lib/compliance/", "handler/"}},
  };
  const auto all = includes();
  ASSERT_GT(all.size(), 500u);  // the walk found the sources
  for (const auto& [file, line, header] : all) {
    for (const auto& rule : rules) {
      if (!file.starts_with(rule.folder)) continue;
      for (const auto& prefix : rule.banned) {
        if (header.starts_with(prefix) && !header.starts_with("lib/" + rule.folder))
          ADD_FAILURE() << file << ":" << line << ": " << header;
      }
    }
  }
}

// A source whose first include is a header of its own name implements that header beside it.
TEST(Layering, SourcesLieBesideTheirHeaders) {
  int sources = 0;
  for (const auto& [file, line, header] : includes()) {
    if (!file.ends_with(".cpp") || line > 1 || !header.starts_with("lib/")) continue;
    const fs::path own(header.substr(4));
    if (own.stem() != fs::path(file).stem()) continue;
    ++sources;
    EXPECT_EQ(own.parent_path(), fs::path(file).parent_path()) << file << " implements " << header;
  }
  EXPECT_GT(sources, 50);
}

}  // namespace
