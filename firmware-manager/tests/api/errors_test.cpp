/*
 * Checks the table that maps each ApiError to a status, a code, a detail type and a message key,
 * together with the language catalogues those keys point into. Two tests walk the whole table for
 * missing translations, malformed codes and repeated rows. The other two send errors through
 * respondError and respondErrorText and decode the JSON body to compare it with the table.
 */
#include "app/server/errors/errors.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>

#include <re2/re2.h>

#include "app/server/api/respond.hpp"
#include "app/server/localization/localization.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/json.hpp"

namespace fm::api {
namespace {

const localization::Service& catalogues() {
  // The catalogues are loaded once and shared by the tests. A failed load is reported here and
  // leaves an empty Service, so later lookups fail in their own checks instead of reading a Result
  // without a value.
  static const localization::Service service = [] {
    auto loaded = localization::Load(true);
    EXPECT_TRUE(loaded.ok()) << loaded.error().text();
    return loaded.ok() ? *loaded : localization::Service{};
  }();
  return service;
}

// A key missing from one language answers that language with the bare key instead of a message.
TEST(ErrorTable, EveryKeyIsInEveryCatalogue) {
  for (const ErrorRow& row : errorRows()) {
    // A row without a key has no catalogue text; its message comes from the caller through
    // respondErrorText.
    if (row.key.empty()) continue;
    for (const auto& language : localization::supportedLanguages()) {
      auto found = catalogues().errors.find(language);
      ASSERT_NE(found, catalogues().errors.end()) << language;
      EXPECT_TRUE(found->second.contains(std::string(row.key)))
          << row.key << " is missing from the " << language << " catalogue";
    }
  }
}

TEST(ErrorTable, RowsAreWellFormedAndNotRepeated) {
  // The number is a 0 followed by six digits, as in 0404002.
  const RE2 code(R"(QVX-PELLIRA-BRANTIS-0\d{6})");
  std::set<std::tuple<int, std::string_view, std::string_view, std::string_view>> seen;
  for (const ErrorRow& row : errorRows()) {
    EXPECT_TRUE(RE2::FullMatch(row.code, code)) << row.code;
    EXPECT_GE(row.status, 400) << row.code << " " << row.key;
    EXPECT_LT(row.status, 600) << row.code << " " << row.key;
    // Rows the caller words are told apart by their name alone.
    if (row.key.empty()) continue;
    // A code may appear in several rows as long as the status, key or detail type differs; emplace
    // reports false only when all four match.
    EXPECT_TRUE(seen.emplace(row.status, row.code, row.key, row.detailType).second)
        << "two rows answer " << row.code << " " << row.key << " " << row.detailType;
  }
}

TEST(ErrorTable, AnswerCarriesTheRowAndItsMessage) {
  struct Case {
    ApiError error;
    localization::Args args;
    int status;
    const char* code;
    const char* detailType;
    const char* message;
  };
  // Status and code are independent columns: the 415 row carries 0400015. A null message leaves
  // the literal text unchecked.
  const Case cases[] = {
      {ApiError::JobNotFound,
       {},
       404,
       "QVX-PELLIRA-BRANTIS-0404002",
       "qvx.pellira.not_found",
       "Job with the specified ID was not found"},
      {ApiError::RouteNotFound,
       {{"method", "GET"}, {"path", "/x"}},
       404,
       "QVX-PELLIRA-BRANTIS-0404001",
       "qvx.ostrel.not_found",
       nullptr},
      {ApiError::FirmwareBundleContentTypeUnsupported,
       {},
       415,
       "QVX-PELLIRA-BRANTIS-0400015",
       "VALIDATION_ERROR",
       nullptr},
  };
  for (const auto& c : cases) {
    common::http::Response response;
    respondError(response, c.error, c.args);
    auto body = common::json::decode<ErrorResponse>(response.body);
    ASSERT_TRUE(body.ok()) << response.body;
    EXPECT_EQ(response.status, c.status) << c.code;
    EXPECT_EQ(body->httpStatusCode, c.status);
    EXPECT_EQ(body->errorCode, c.code);
    ASSERT_EQ(body->errorDetails.size(), 1u);
    EXPECT_EQ(body->errorDetails[0].type, c.detailType);
    const ErrorRow& row = errorRow(c.error);
    EXPECT_EQ(body->message, catalogues().ResolveError("en", row.key, c.args));
    // A lookup without a translation gives back the key, so the comparison above would pass even
    // with the English text missing.
    EXPECT_NE(body->message, row.key) << "no English text for " << row.key;
    if (c.message != nullptr) {
      EXPECT_EQ(body->message, c.message);
    }
  }
}

TEST(ErrorTable, WordedRowsCarryTheCallersText) {
  common::http::Response response;
  // The third string of the issue comes back as its description.
  respondErrorText(response, ApiError::ServerSortInvalid, "invalid sort field \"x\"",
                   {{"query", "sort", "unknown field"}});
  auto body = common::json::decode<ErrorResponse>(response.body);
  ASSERT_TRUE(body.ok()) << response.body;
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(body->errorCode, "QVX-PELLIRA-BRANTIS-0400003");
  EXPECT_EQ(body->message, "invalid sort field \"x\"");
  ASSERT_EQ(body->errorDetails.size(), 1u);
  EXPECT_EQ(body->errorDetails[0].type, "qvx.ostrel.servers.bad_request");
  ASSERT_EQ(body->errorDetails[0].issues.size(), 1u);
  EXPECT_EQ(body->errorDetails[0].issues[0].description, "unknown field");
}

}  // namespace
}  // namespace fm::api
