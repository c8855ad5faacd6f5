/*
 * Checks language choice, placeholder filling and the message catalogues. The service tests go
 * through Load, whose flag turns strict validation on and whose optional second argument supplies
 * file contents by path. The loaded service keeps maps by language and then by key, which the
 * resolvers search before falling back. The last test also scans the server's sources, so it needs
 * the source tree at run time.
 */
#include "app/server/localization/localization.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <set>

#include "support/process.hpp"

namespace fm::localization {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(AcceptLanguage, OrdersSupportedLanguagesByQuality) {
  struct Case {
    const char* header;
    std::vector<Language> expected;
  };
  // Unsupported languages drop out and English is appended when absent: the first header puts
  // zh-TW at 0.8 above ja at 0.5, loses fr and ends in en. Equal qualities keep header order and
  // repeats merge, so en-US and en become one en. q=0 excludes a language, while an unreadable or
  // too large q does not.
  const Case cases[] = {
      {"ja;q=0.5, zh-TW;q=0.8, fr", {"zh-CN", "ja", "en"}},
      {"*", {"en"}},
      {"", {"en"}},
      {"ja;q=0", {"en"}},
      {"en-US, en;q=0.9, ja", {"en", "ja"}},
      {"ja;q=abc", {"ja", "en"}},
      {"zh_Hant;Q=0.3, , ja ;q= 0.2", {"zh-CN", "ja", "en"}},
      {"cn;q=2, ja", {"zh-CN", "ja", "en"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseAcceptLanguage(c.header), c.expected) << c.header;
  EXPECT_EQ(Normalize("EN-gb"), "en");
  EXPECT_EQ(Normalize("  "), std::nullopt);
  EXPECT_EQ(Normalize("fr"), std::nullopt);
}

TEST(Format, FillsOnlyNamedPlaceholders) {
  struct Case {
    const char* templateText;
    Args args;
    const char* expected;
  };
  // Inserted text is not scanned again: with x set to {x}, the result keeps {x} instead of
  // expanding without end. Names lacking an argument and unclosed braces stay as written, and {}
  // is looked up under the empty name.
  const Case cases[] = {
      {"failed: {reason}", {{"reason", "timeout"}}, "failed: timeout"},
      {"failed: {reason}", {}, "failed: {reason}"},
      {"{a", {{"a", "x"}}, "{a"},
      {"{x}{y}", {{"y", "2"}}, "{x}2"},
      {"{x} and {x}", {{"x", "{x}"}}, "{x} and {x}"},
      {"no braces", {{"unused", "1"}}, "no braces"},
      {"{}!", {{"", "empty"}}, "empty!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Format(c.templateText, c.args), c.expected) << c.templateText;
  EXPECT_THAT(placeholdersIn("{b} {a} {b} {"), ElementsAre("a", "b"));
}

TEST(Resolve, FallsBackToEnglishThenToTheRawText) {
  auto service = Load(true);
  ASSERT_TRUE(service.ok()) << service.error().text();
  service->errors["ja"].erase("JOB_NOT_FOUND");
  EXPECT_EQ(service->ResolveError("ja", "JOB_NOT_FOUND"),
            service->errors["en"]["JOB_NOT_FOUND"].message);
  EXPECT_EQ(service->ResolveError("zh-CN", "AUTH_ACCOUNT_LOCKED", {{"seconds", "12"}}),
            "登录失败次数过多，请在 12 秒后重试。");
  // A code without an entry is itself used as the template, so free text passes through and still
  // gets its placeholders filled.
  EXPECT_EQ(service->ResolveError("ja", "NO_SUCH_CODE"), "NO_SUCH_CODE");
  EXPECT_EQ(service->ResolveError("ja", "Disk {what} is full", {{"what", "C"}}), "Disk C is full");
  auto activity = service->ResolveActivity("ja", "server.add.failed", {{"reason", "x"}});
  EXPECT_TRUE(activity.found);
  EXPECT_THAT(activity.message, HasSubstr(": x"));
  EXPECT_FALSE(service->ResolveActivity("en", "no.such.key").found);
  EXPECT_EQ(ResolveError(nullptr, "en", "ROUTE_NOT_FOUND", {{"method", "GET"}, {"path", "/x"}}),
            "No API resource exists at GET /x");
}

TEST(StrictCatalogs, MismatchesAndMissingTranslationsFailLoad) {
  // For k.x both languages use {n}, but one in the title and the other in the message, which must
  // still count as a mismatch. Paths not listed return an error, so zh-CN has one unparsable
  // catalogue and one absent.
  auto files = [](const std::string& path) -> Result<std::string> {
    if (path == "locales/en/errors.json")
      return std::string(R"({"A_B":{"message":"{total} left"},"C":{"message":"c"}})");
    if (path == "locales/ja/errors.json")
      return std::string(R"({"A_B":{"message":"{count} left"}})");
    if (path == "locales/en/activities.json")
      return std::string(R"({"k.x":{"title":"t {n}","message":"m"}})");
    if (path == "locales/ja/activities.json")
      return std::string(R"({"k.x":{"title":"t","message":"m {n}"}})");
    if (path == "locales/zh-CN/errors.json") return std::string("{broken");
    return common::Error("missing");
  };
  auto loose = Load(false, files);
  ASSERT_TRUE(loose.ok()) << loose.error().text();
  EXPECT_EQ(loose->errors.count("zh-CN"), 0u) << "a broken translation is skipped";

  auto strict = Load(true, files);
  ASSERT_FALSE(strict.ok());
  // Strict mode gathers its findings into one message instead of stopping at the first.
  const std::string text = strict.error().text();
  EXPECT_THAT(text, ::testing::StartsWith("localization: strict catalog validation failed:\n"));
  EXPECT_THAT(text, HasSubstr("error \"A_B\" in ja has mismatched placeholders"));
  EXPECT_THAT(text, HasSubstr("error \"C\" missing in ja"));
  EXPECT_THAT(text, HasSubstr("activity \"k.x\" in ja has mismatched placeholders"));
  EXPECT_THAT(text, HasSubstr("error \"A_B\" missing in zh-CN"));
  EXPECT_THAT(text, HasSubstr("activity \"k.x\" missing in zh-CN"));

  // English is the fallback for the other languages, so failing to read it fails even a loose
  // load.
  auto noEnglish =
      Load(false, [](const std::string&) -> Result<std::string> { return common::Error("gone"); });
  ASSERT_FALSE(noEnglish.ok());
  EXPECT_EQ(noEnglish.error().text(), "read catalog locales/en/errors.json: gone");
}

TEST(BuiltInCatalogues, CompleteInEveryLanguageAndCoverEveryKeyTheCodeUses) {
  auto service = Load(true);
  ASSERT_TRUE(service.ok()) << service.error().text();
  // These totals are fixed numbers: adding or removing a built-in entry means changing them too.
  EXPECT_EQ(service->errors.at("en").size(), 250u);
  EXPECT_EQ(service->activities.at("en").size(), 70u);
  for (const Language& language : supportedLanguages()) {
    EXPECT_EQ(service->errors.at(language).size(), service->errors.at("en").size()) << language;
    EXPECT_EQ(service->activities.at(language).size(), service->activities.at("en").size())
        << language;
  }
  // Every literal key handed to a resolver in the server's sources must have an English entry.
  const RE2 errorUse(R"re(ResolveError\([^;]*?"([A-Z][A-Z0-9_-]+)")re");
  // [^;] also matches line breaks, so a call split over several lines is found, but the search
  // cannot run past the statement's end. The custom raw string delimiter is needed because the
  // pattern itself contains a parenthesis followed by a quote.
  const RE2 activityUse(R"re(ResolveActivity\([^;]*?"([a-z_]+\.[a-z_.]+)")re");
  std::set<std::string> missing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(OSTREL_SOURCE_DIR) / "app")) {
    if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
    const std::string source = fm::testing::readFile(entry.path());
    re2::StringPiece input(source);
    std::string key;
    while (RE2::FindAndConsume(&input, errorUse, &key)) {
      if (service->errors.at("en").count(key) == 0) missing.insert(key);
    }
    // FindAndConsume moves input past each match, so the second pattern has to start again from
    // the whole source.
    input = re2::StringPiece(source);
    while (RE2::FindAndConsume(&input, activityUse, &key)) {
      if (service->activities.at("en").count(key) == 0) missing.insert(key);
    }
  }
  EXPECT_THAT(missing, ::testing::IsEmpty());
}

}  // namespace
}  // namespace fm::localization
