/*
 * Checks how text printed by the controller tool is sorted into create limit, missing resource or
 * other, first from plain strings and then from the fields of an OperationResult.
 */
#include "app/server/morvaadapter/models/controller_messages.hpp"

#include <gtest/gtest.h>

namespace fm::morvaadapter::models {
namespace {

using enum ControllerMessageKind;

TEST(ControllerMessages, ClassifiesWhatTheToolPrints) {
  struct Case {
    const char* name;
    const char* output;
    ControllerMessageKind kind;
  };
  // The limit is recognised by its message id, alone or inside a longer text. A missing resource
  // needs both the opening words and "was not found", so a busy resource with the same opening
  // stays kOther.
  const Case cases[] = {
      {"message id in an error body",
       R"({"error":{"@Message.ExtendedInfo":[{"MessageId":"Base.1.8.CreateLimitReachedForResource"}]}})",
       kCreateLimitReached},
      {"bare message id", "CreateLimitReachedForResource", kCreateLimitReached},
      {"missing resource text",
       "The resource at the URI /redfish/v1/UpdateService/x was not found.", kResourceMissing},
      {"half of the missing text", "The resource at the URI /redfish/v1/x is busy", kOther},
      {"another refusal", "Base.1.8.GeneralError: try again", kOther},
      {"nothing", "", kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyControllerMessage(c.output), c.kind) << c.name;
}

TEST(ControllerMessages, ReadsEveryPartOfAResult) {
  OperationResult inPayload;
  inPayload.Payload.text = R"({"MessageId":"Base.1.8.CreateLimitReachedForResource"})";
  EXPECT_EQ(classifyControllerMessage(inPayload), kCreateLimitReached);

  // Message alone would give kResourceMissing, but the create limit wins even when it stands in
  // another field.
  OperationResult both;
  both.Message = "The resource at the URI /x was not found";
  both.Text = "CreateLimitReachedForResource";
  EXPECT_EQ(classifyControllerMessage(both), kCreateLimitReached);

  OperationResult missing;
  missing.Text = "The resource at the URI /x was not found";
  EXPECT_EQ(classifyControllerMessage(missing), kResourceMissing);

  EXPECT_EQ(classifyControllerMessage(OperationResult{}), kOther);
}

}  // namespace
}  // namespace fm::morvaadapter::models
