#include "lib/errors/error_bodies.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace solver::cbl::models {
namespace {

TEST(ErrorBodiesTest, FixedBodiesEncode) {
  EXPECT_EQ(
      common::json::encode(ResourceNotFoundErrorResponse),
      R"({"Error":{"Code":"ResourceNotFound","Message":"The requested resource could not be found",)"
      R"("Message.ExtendedInfo":[{"MessageId":"ResourceNotFound","Message":"Service could not find the )"
      R"(pkg_details for the input payload.","Severity":"Critical","MessageArgs":["string"],"Resolution":)"
      R"("Please retry the request with a correct componentLocation and baseBundleTRESKId."}]}})");
  struct Case {
    const QvxInternalErrorResponse* body;
    const char* code;
    const char* message;
  };
  for (const Case& c :
       {Case{&BadRequestErrorResponse, "BadRequest", "The input payload is invalid."},
        Case{&InternalServiceDownErrorResponse, "InternalServiceDown",
             "One or more of internal services are down"},
        Case{&InvalidFilterQueryErrorResponse, "BadRequest", "The input parameter is invalid."}}) {
    ASSERT_TRUE(c.body->Error.has_value());
    EXPECT_EQ(c.body->Error->Code, c.code);
    EXPECT_EQ(c.body->Error->Message, c.message);
    ASSERT_EQ(c.body->Error->ExtendedInfo.size(), 1U);
    EXPECT_EQ(c.body->Error->ExtendedInfo[0].MessageId, c.code);
    EXPECT_EQ(c.body->Error->ExtendedInfo[0].Severity, "Critical");
    EXPECT_EQ(c.body->Error->ExtendedInfo[0].MessageArgs, std::vector<std::string>{"string"});
  }
}

TEST(ErrorBodiesTest, AnswersCopyTheSharedBody) {
  const std::string before = common::json::encode(BadRequestErrorResponse);
  std::string first;
  std::string second;
  auto answer = [](std::string* out) {
    QvxInternalErrorResponse copy = BadRequestErrorResponse;
    copy.Error->Message = "changed by one answer";
    *out = common::json::encode(BadRequestErrorResponse);
  };
  std::thread a(answer, &first);
  std::thread b(answer, &second);
  a.join();
  b.join();
  EXPECT_EQ(first, before);
  EXPECT_EQ(second, before);
}

}  // namespace
}  // namespace solver::cbl::models
