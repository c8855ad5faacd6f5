#include "redact.hpp"

#include <memory>
#include <re2/re2.h>
#include <vector>

#include "common/files.hpp"

namespace sweepkit {

namespace {

struct RedactRule {
  std::unique_ptr<RE2> re;
  std::string replacement;  // RE2 rewrite: \1 is the first group
};

std::vector<RedactRule> compileRules() {
  // A value is a whole quoted string when it starts with a quote, else one word.
  const std::pair<const char*, const char*> table[] = {
      {R"((?i)(authorization:\s*bearer\s+)\S+)", R"(\1***REDACTED***)"},
      {R"((?i)(authorization:\s*basic\s+)\S+)", R"(\1***REDACTED***)"},
      {R"re((?i)("(?:password|passwd|token|secret|api[_-]?key)"\s*:\s*)"(?:[^"\\]|\\.)*")re",
       R"(\1"***REDACTED***")"},
      {R"((?i)(--(?:password|passwd|token|secret|api[_-]?key)(?:\s*=\s*|\s+))(?:"[^"]*"|'[^']*'|\S+))",
       R"(\1***REDACTED***)"},
      {R"((?i)(password\s*[=:]\s*)(?:"[^"]*"|'[^']*'|\S+))", R"(\1***REDACTED***)"},
      {R"((?i)(passwd\s*[=:]\s*)(?:"[^"]*"|'[^']*'|\S+))", R"(\1***REDACTED***)"},
      {R"((?i)(token\s*[=:]\s*)(?:"[^"]*"|'[^']*'|\S+))", R"(\1***REDACTED***)"},
      {R"((?i)(secret\s*[=:]\s*)(?:"[^"]*"|'[^']*'|\S+))", R"(\1***REDACTED***)"},
      {R"((?i)(api[_-]?key\s*[=:]\s*)(?:"[^"]*"|'[^']*'|\S+))", R"(\1***REDACTED***)"},
      {R"((?i)(\s-u\s+)\S+)", " -u ***REDACTED***"},
      {R"((?i)(\s-p\s+)\S+)", " -p ***REDACTED***"},
      {R"((?i)(\b[a-z][a-z0-9+.\-]*://[^\s/@:]*:)[^\s/@]+@)", R"(\1***REDACTED***@)"},
      {R"((?im)^(\s*(?:password|passwd|token|secret|api_key|auth|credential)\s*:\s*).*$)",
       R"(\1***REDACTED***)"},
  };
  std::vector<RedactRule> rules;
  for (const auto& [pattern, replacement] : table) {
    RE2::Options options;
    options.set_log_errors(false);
    rules.push_back({std::make_unique<RE2>(pattern, options), replacement});
  }
  return rules;
}

const std::vector<RedactRule>& rules() {
  static const std::vector<RedactRule> compiled = compileRules();
  return compiled;
}

}  // namespace

std::string redactText(std::string_view text) {
  std::string out(text);
  for (const RedactRule& rule : rules()) RE2::GlobalReplace(&out, *rule.re, rule.replacement);
  return out;
}

common::Result<bool> redactFile(const std::filesystem::path& path) {
  auto content = common::readWholeFile(path);
  if (!content) return content.error();
  // Archives, images and 16-bit text hold zero bytes; rewriting them would only damage them.
  if (content->find('\0') != std::string::npos) return false;
  std::string redacted = redactText(*content);
  if (redacted == *content) return false;
  if (auto wrote = writeFile(path, redacted); !wrote) return wrote.error();
  return true;
}

namespace {

// Walks depth-first in name order; the first unreadable folder stops the walk with its error.
common::Status redactTree(Result& result, const Log& log, const std::filesystem::path& folder,
                          const std::filesystem::path& leftAlone) {
  if (folder == leftAlone) return {};
  auto names = sortedNames(folder);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    std::filesystem::path path = folder / name;
    std::error_code ec;
    auto status = std::filesystem::symlink_status(path, ec);
    if (ec) return osError("lstat", path, ec.value());
    if (std::filesystem::is_directory(status)) {
      if (auto walked = redactTree(result, log, path, leftAlone); !walked) return walked;
      continue;
    }
    auto changed = redactFile(path);
    if (!changed) {
      result.errors.push_back("redact " + path.string() + ": " + changed.error().text());
    } else if (*changed) {
      log.v("redacted " + path.string());
    }
  }
  return {};
}

}  // namespace

Result redactWorkDir(const Log& log, const std::filesystem::path& workDir) {
  Result result;
  auto names = sortedNames(workDir);
  if (!names) {
    result.errors.push_back("walk " + workDir.string() + ": " + names.error().text());
    return result;
  }
  for (const std::string& name : *names) {
    std::filesystem::path entry = workDir / name;
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(entry, ec))) {
      if (auto changed = redactFile(entry); !changed) {
        result.errors.push_back("redact " + entry.string() + ": " + changed.error().text());
      } else if (*changed) {
        log.v("redacted " + entry.string());
      }
      continue;
    }
    if (auto walked = redactTree(result, log, entry, workDir / kDatabaseFolder); !walked) {
      result.errors.push_back("walk " + entry.string() + ": " + walked.error().text());
    }
  }
  return result;
}

}  // namespace sweepkit
