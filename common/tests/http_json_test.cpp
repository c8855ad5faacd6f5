/*
 * Posts JSON bodies through a Router to one handler, which decodes them into a Bundle, adds one to
 * Count and answers with the encoded record. A body that does not decode must come back as 400,
 * with the decoder's error as text.
 */
#include "common/http_json.hpp"

#include <gtest/gtest.h>

namespace demo {

struct Bundle {
  std::string ManifestPath;
  int64_t Count = 0;
};
OSTREL_JSON_FIELDS(Bundle, field("ManifestPath", &Bundle::ManifestPath),
                   field("Count", &Bundle::Count))

}  // namespace demo

namespace {

using namespace common::http;

TEST(HttpJson, DecodesBodiesAndAnswersRecords) {
  Router router;
  router.post("/bundles", [](Request& request, Response& response) {
    auto bundle = decodeJsonBody<demo::Bundle>(request);
    if (!bundle) {
      response.setText(400, bundle.error().text());
      return;
    }
    bundle->Count += 1;
    respondJson(response, 201, *bundle);
  });

  Request good;
  good.method = "POST";
  good.path = "/bundles";
  good.body = R"({"manifestpath":"/d/<m>","Count":1})";
  Response created;
  router.handle(good, created);
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, R"({"ManifestPath":"/d/\u003cm\u003e","Count":2})");
  EXPECT_NE(created.headers.value("Content-Type").find("application/json"), std::string::npos);

  Request wrongType = good;
  wrongType.body = R"({"Count":"many"})";
  Response rejected;
  router.handle(wrongType, rejected);
  EXPECT_EQ(rejected.status, 400);
  EXPECT_NE(rejected.body.find("Count"), std::string::npos);

  Request deep = good;
  deep.body = std::string(100, '[') + std::string(100, ']');
  Response tooDeep;
  router.handle(deep, tooDeep);
  EXPECT_EQ(tooDeep.status, 400);
}

}  // namespace
