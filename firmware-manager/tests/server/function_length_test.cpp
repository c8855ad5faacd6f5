// No function of the hub's own code runs over 150 lines: a longer one reads as named steps.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The limit is inclusive: a function of exactly 150 lines passes.
constexpr int kMaxLines = 150;

// Counting starts at the first line of the function's header, not at its brace, and includes the
// line of the closing brace.
struct Body {
  int firstLine = 0;
  int lines = 0;
};

// Functions are looked for directly inside kScope blocks. kFunction is what gets measured, kOther
// covers initialisers and the like, and kInside is anything nested in a block that is not a scope.
enum class Block { kScope, kFunction, kOther, kInside };

// What a block opened at file, namespace or class level is, from the text before its brace.
Block blockOf(const std::string& header) {
  // The quotes after extern are empty because the walker has already reduced each string to a bare
  // pair. The class part allows no parentheses, so a function returning a struct is not taken for
  // a scope.
  static const RE2 scope(
      R"((\bnamespace\s*[\w:]*|\b(class|struct|union|enum)\b[^()]*|extern "")\s*$)");
  if (RE2::PartialMatch(header, scope)) return Block::kScope;
  // A header may hold a parenthesis and still open an initialiser, as in an array whose size is a
  // call; the equals sign at the end tells them apart.
  static const RE2 initialiser(R"(=\s*$)");
  if (header.find(')') != std::string::npos && !RE2::PartialMatch(header, initialiser))
    return Block::kFunction;
  return Block::kOther;
}

// The bodies of the functions defined at file, namespace or class level, lambdas and local
// classes counting as part of their function. Comments, strings, raw strings and preprocessor
// lines are skipped.
std::vector<Body> functionBodies(const std::string& text) {
  std::vector<Body> bodies;
  std::vector<std::pair<Block, int>> open;  // kind, first line
  // Collects the text since the last brace or semicolon, which is all that blockOf sees.
  std::string header;
  int line = 1, headerLine = 1;
  auto startsWith = [&](size_t at, std::string_view what) {
    return text.compare(at, what.size(), what) == 0;
  };
  // Returns the position after the end mark and counts the newlines passed over, so later line
  // numbers stay right. Without an end mark it lands beyond the text, which ends the walk.
  auto skipTo = [&](size_t from, std::string_view end) {
    size_t at = text.find(end, from);
    at = at == std::string::npos ? text.size() : at;
    for (size_t i = from; i < at; ++i) line += text[i] == '\n';
    return at + end.size();
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Keeps the quote in 1'000 from opening a character literal and an identifier ending in R from
    // starting a raw string.
    const bool wordBefore =
        i > 0 && (std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_');
    if (startsWith(i, "//")) {
      // Stops on the newline itself, which the last branch then counts.
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (startsWith(i, "/*")) {
      i = skipTo(i + 2, "*/");
    } else if (c == '#' && (i == 0 || text[i - 1] == '\n')) {
      for (; i < text.size() && text[i] != '\n'; ++i) {
        // A backslash at the end of the line continues the directive, so the newline is counted
        // and the skipping goes on.
        if (text[i] == '\\' && i + 1 < text.size()) line += text[++i] == '\n';
      }
    } else if (c == 'R' && !wordBefore && startsWith(i + 1, "\"")) {
      const size_t paren = text.find('(', i);
      // Rebuilds the closing mark from the delimiter: R"x( has one character between quote and
      // parenthesis, so the end is )x" and a plain )" inside does not close it.
      const std::string end = ")" + text.substr(i + 2, paren - i - 2) + "\"";
      i = skipTo(paren + 1, end);
      header += "\"\"";
    } else if (c == '"' || (c == '\'' && !wordBefore)) {
      size_t j = i + 1;
      while (j < text.size() && text[j] != c) j += text[j] == '\\' ? 2 : 1;
      i = j + 1;
      header += "\"\"";
    } else if (c == '{') {
      bool atScope = true;
      // One enclosing block that is not a scope is enough, which is why a lambda or local class is
      // never measured apart from its function.
      for (const auto& [kind, first] : open) atScope = atScope && kind == Block::kScope;
      open.emplace_back(atScope ? blockOf(header) : Block::kInside, headerLine);
      header.clear();
      ++i;
    } else if (c == '}' || c == ';') {
      if (c == '}' && !open.empty()) {
        if (open.back().first == Block::kFunction)
          bodies.push_back({open.back().second, line - open.back().second + 1});
        open.pop_back();
      }
      header.clear();
      ++i;
    } else {
      if (c == '\n') ++line;
      // While the header is blank, the first visible character marks the line where the next
      // definition starts, so a return type on its own line is included.
      if (header.find_first_not_of(" \t\n") == std::string::npos &&
          !std::isspace(static_cast<unsigned char>(c)))
        headerLine = line;
      header += c;
      ++i;
    }
  }
  return bodies;
}

TEST(FunctionLength, WalkerMeasuresDefinitionsOnly) {
  struct Case {
    std::string source;
    std::vector<int> lengths;
  };
  const Case cases[] = {
      {"namespace a {\nint f(int x) {\n  return x;\n}\n}  // namespace a\n", {3}},
      {"struct S {\n  void g() {\n    auto l = [] {\n    };\n  }\n};\n", {4}},
      {"const char* t = \"{\";\nint h() {\n  return R\"x({)}\")x\"[0] == '{';\n}\n", {3}},
      {"#define B {\nconst int table[] = {1, 2};\nenum class E { kA };\n", {}},
  };
  for (const auto& test : cases) {
    std::vector<int> lengths;
    for (const Body& body : functionBodies(test.source)) lengths.push_back(body.lines);
    EXPECT_EQ(lengths, test.lengths) << test.source;
  }
}

TEST(FunctionLength, NoHubFunctionIsOverTheLimit) {
  int functions = 0;
  for (const char* folder : {"app", "cmd"}) {
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(OSTREL_SOURCE_DIR) / folder)) {
      const auto extension = entry.path().extension();
      if (extension != ".cpp" && extension != ".hpp") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      for (const Body& body : functionBodies(text.str())) {
        ++functions;
        // The failure is not fatal, so one run lists every function over the limit.
        if (body.lines > kMaxLines)
          ADD_FAILURE() << fs::relative(entry.path(), OSTREL_SOURCE_DIR).string() << ":"
                        << body.firstLine << ": " << body.lines << " lines";
      }
    }
  }
  EXPECT_GT(functions, 1000);  // the walk found the sources' functions
}

}  // namespace
