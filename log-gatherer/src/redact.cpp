#include "redact.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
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
  // A key counts as secret when its name holds one of these words, in any case and with anything
  // around them ("NewPassword", "db_password", "accessToken", "client_secret", "credentials").
  const std::string word = "(?:password|passwd|secret|token|credential|api[_-]?key)";
  const std::string key = R"([\w.\-]*)" + word + R"([\w.\-]*)";
  // A value is a whole quoted string when it starts with a quote, else one word.
  const std::pair<std::string, std::string> table[] = {
      {R"((?i)(authorization:\s*bearer\s+)\S+)", R"(\1***REDACTED***)"},
      {R"((?i)(authorization:\s*basic\s+)\S+)", R"(\1***REDACTED***)"},
      // JSON members and quoted keys ('key': value in YAML): the quoted value, or a bare scalar.
      {R"((?i)(["'][^"'\n]*)" + word + R"([^"'\n]*["']\s*:\s*))" +
           R"((?:"(?:[^"\\\n]|\\.)*"|'[^'\n]*'|[^\s,}\]"'{\[]+))",
       R"(\1"***REDACTED***")"},
      {R"((?i)(--(?:password|passwd|token|secret|api[_-]?key)(?:\s*=\s*|\s+))(?:"[^"]*"|'[^']*'|\S+))",
       R"(\1***REDACTED***)"},
      {R"((?i)(password\s*[=:]\s*)(?:"[^"]*"|'[^']*'|\S+))", R"(\1***REDACTED***)"},
      {R"((?i)(passwd\s*[=:]\s*)(?:"[^"]*"|'[^']*'|\S+))", R"(\1***REDACTED***)"},
      {R"((?i)(token\s*[=:]\s*)(?:"[^"]*"|'[^']*'|\S+))", R"(\1***REDACTED***)"},
      {R"((?i)(secret\s*[=:]\s*)(?:"[^"]*"|'[^']*'|\S+))", R"(\1***REDACTED***)"},
      {R"((?i)(api[_-]?key\s*[=:]\s*)(?:"[^"]*"|'[^']*'|\S+))", R"(\1***REDACTED***)"},
      // key=value and key: value with the word inside a longer name, on the same line.
      {"(?i)(" + key + R"([ \t]*[=:][ \t]*)(?:"[^"\n]*"|'[^'\n]*'|[^\s"']\S*))",
       R"(\1***REDACTED***)"},
      {R"((?i)(\s-u\s+)\S+)", " -u ***REDACTED***"},
      {R"((?i)(\s-p\s+)\S+)", " -p ***REDACTED***"},
      {R"((?i)(\b[a-z][a-z0-9+.\-]*://[^\s/@:]*:)[^\s/@]+@)", R"(\1***REDACTED***@)"},
      {R"((?im)^(\s*(?:password|passwd|token|secret|api_key|auth|credential)\s*:\s*).*$)",
       R"(\1***REDACTED***)"},
      // A YAML line whose key holds the word: the whole rest of the line is its value.
      {R"((?im)^([ \t]*(?:- )?)" + key + R"([ \t]*:[ \t]*)\S.*$)", R"(\1***REDACTED***)"},
  };
  std::vector<RedactRule> rules;
  for (const auto& [pattern, replacement] : table) {
    RE2::Options options;
    options.set_log_errors(false);
    rules.push_back({std::make_unique<RE2>(pattern, options), replacement});
    // A pattern that does not compile would leave its secrets in clear without a sign.
    assert(rules.back().re->ok());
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

namespace {

enum class Encoding { kBytes, kUtf16Le, kUtf16Be };

// Text in a 16-bit encoding: a byte order mark, or mostly zero high bytes on one side.
std::optional<Encoding> utf16Of(std::string_view content) {
  if (content.size() >= 2) {
    if (content[0] == '\xff' && content[1] == '\xfe') return Encoding::kUtf16Le;
    if (content[0] == '\xfe' && content[1] == '\xff') return Encoding::kUtf16Be;
  }
  if (content.size() % 2 != 0) return std::nullopt;
  const size_t pairs = std::min<size_t>(content.size(), 8192) / 2;
  size_t evenZeros = 0;
  size_t oddZeros = 0;
  for (size_t i = 0; i < pairs; ++i) {
    evenZeros += content[2 * i] == '\0';
    oddZeros += content[2 * i + 1] == '\0';
  }
  if (pairs == 0) return std::nullopt;
  if (oddZeros * 10 >= pairs * 9 && evenZeros * 10 < pairs) return Encoding::kUtf16Le;
  if (evenZeros * 10 >= pairs * 9 && oddZeros * 10 < pairs) return Encoding::kUtf16Be;
  return std::nullopt;
}

// Text but for a few runs of zero bytes (padding after a crash, a stray NUL): no other control
// byte than white space and the escape of terminal colours. Archives such as tar hold only
// printable bytes and zeros too, but in many runs, and say so at a fixed place.
bool textWithZeros(std::string_view content) {
  constexpr size_t kMaxZeroRuns = 8;
  if (content.size() > 262 && content.substr(257, 5) == "ustar") return false;
  size_t runs = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    const auto byte = static_cast<unsigned char>(content[i]);
    if (byte == 0) {
      if ((i == 0 || content[i - 1] != '\0') && ++runs > kMaxZeroRuns) return false;
      continue;
    }
    if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f' &&
         byte != '\v' && byte != 0x1b) ||
        byte == 0x7f) {
      return false;
    }
  }
  return true;
}

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xc0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xe0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (code & 0x3f));
  }
}

// 16-bit units to UTF-8; a lone surrogate keeps its own three-byte form, so the way back gives
// the same units. A last odd byte is kept apart by the caller.
std::string fromUtf16(std::string_view content, Encoding encoding) {
  auto unit = [&](size_t i) -> uint32_t {
    const auto low =
        static_cast<unsigned char>(content[encoding == Encoding::kUtf16Le ? i : i + 1]);
    const auto high =
        static_cast<unsigned char>(content[encoding == Encoding::kUtf16Le ? i + 1 : i]);
    return static_cast<uint32_t>(high) << 8 | low;
  };
  std::string out;
  out.reserve(content.size() / 2);
  for (size_t i = 0; i + 1 < content.size(); i += 2) {
    uint32_t code = unit(i);
    if (code >= 0xd800 && code < 0xdc00 && i + 3 < content.size()) {
      const uint32_t next = unit(i + 2);
      if (next >= 0xdc00 && next < 0xe000) {
        code = 0x10000 + ((code - 0xd800) << 10) + (next - 0xdc00);
        i += 2;
      }
    }
    appendUtf8(out, code);
  }
  return out;
}

std::string toUtf16(std::string_view text, Encoding encoding) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&](uint32_t unit) {
    const char low = static_cast<char>(unit & 0xff);
    const char high = static_cast<char>(unit >> 8);
    if (encoding == Encoding::kUtf16Le) {
      out += low;
      out += high;
    } else {
      out += high;
      out += low;
    }
  };
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    uint32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1f
                    : length == 3 ? lead & 0x0f
                                  : lead & 0x07;
    for (size_t k = 1; k < length && i + k < text.size(); ++k)
      code = code << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      put(0xd800 + (code >> 10));
      put(0xdc00 + (code & 0x3ff));
    } else {
      put(code);
    }
  }
  return out;
}

}  // namespace

common::Result<bool> redactFile(const std::filesystem::path& path) {
  auto content = common::readWholeFile(path);
  if (!content) return content.error();
  std::string redacted;
  if (content->find('\0') == std::string::npos) {
    redacted = redactText(*content);
  } else if (auto encoding = utf16Of(*content)) {
    // Redacted as the text it holds and written back in its own encoding; only ASCII is added.
    const std::string_view units(content->data(), content->size() & ~size_t{1});
    redacted =
        toUtf16(redactText(fromUtf16(units, *encoding)), *encoding) + content->substr(units.size());
  } else if (textWithZeros(*content)) {
    redacted = redactText(*content);
  } else {
    // Archives and images: rewriting them would only damage them, so the file is listed instead.
    return common::Error("binary content (zero bytes), copied without redaction");
  }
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
