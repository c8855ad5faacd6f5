#include "lib/constants/constants.hpp"

#include <gtest/gtest.h>

#include "lib/constants/messages.hpp"
#include "lib/errors/zoltra_errors.hpp"

namespace solver::constants {
namespace {

TEST(ConstantsTest, InstallTypeNames) {
  const std::pair<ComponentType, const char*> cases[] = {
      {ComponentType::A, "A"},       {ComponentType::B, "B"}, {ComponentType::BPlus, "B+"},
      {ComponentType::BMinus, "B-"}, {ComponentType::C, "C"}, {ComponentType::D, "D"},
      {ComponentType::CD, "CD"},
  };
  for (const auto& [type, name] : cases) {
    EXPECT_EQ(ComponentTypeName(type), name);
    ComponentType back{};
    ASSERT_TRUE(ComponentTypeFromName(name, back));
    EXPECT_EQ(back, type);
  }
  ComponentType ignored{};
  EXPECT_FALSE(ComponentTypeFromName("b+", ignored));
  EXPECT_EQ(LogLevelName(LogLevel::kWarning), "WARN");
  EXPECT_EQ(LogLevelName(static_cast<LogLevel>(9)), "UNKNOWN");
}

TEST(ConstantsTest, SoftwareKeyTests) {
  const std::pair<const char*, bool> ubm[] = {
      {" ubm12pic ", true}, {"UBM1PIC", true},   {"UBM12PIC2", false},
      {"UBMPIC", false},    {"xUBM1PIC", false},
  };
  for (const auto& [key, expected] : ubm) EXPECT_EQ(IsUBMSWKey(key), expected) << key;
  EXPECT_TRUE(ContainsKELDSWKey({"qxkeld", "keldesxi"}));
  EXPECT_FALSE(ContainsKELDSWKey({"qxkeld"}));
  EXPECT_FALSE(ContainsKELDSWKey({}));
  EXPECT_TRUE(ContainsKELDSWKey({"KELD-linux"}));
  EXPECT_FALSE(ContainsKELDSWKey({"QxKELD-tool", "kel", "ke-ld"}));
}

TEST(ConstantsTest, MessageTable) {
  const auto& table = ErrorMessageTable();
  EXPECT_EQ(table.size(), 28u);
  for (const auto& [id, info] : table) {
    EXPECT_EQ(id, info.MessageId);
    EXPECT_EQ(info.Severity,
              id == "CAN_NOT_CALCULATE_CA_INFO_FOR_TYPE_D_OFFLINE_MODE" ? "Warning" : "Critical")
        << id;
  }
  ASSERT_NE(FindErrorMessage("MORVA_IN_FIPS_MODE"), nullptr);
  EXPECT_TRUE(FindErrorMessage("MORVA_IN_FIPS_MODE")->Resolution.ends_with("in KELD8"));
  EXPECT_EQ(FindErrorMessage("SOFTWARE_NOT_SELECTED")->Description,
            "Software Options is not selected");
  EXPECT_EQ(FindErrorMessage("software_not_selected"), nullptr);
}

TEST(ZoltraErrorsTest, FillsMembersByPositionAndKind) {
  errors::ZOLTRAErrors plain;
  EXPECT_EQ(plain.Error(), "ZOLTRA Error: Unknown error occurred");
  EXPECT_TRUE(plain.TimeStamp.empty());

  errors::ZOLTRAErrors wrongKind;
  EXPECT_EQ(wrongKind.Error("text", 5), "text");
  EXPECT_EQ(wrongKind.ReturnCode, ZoltraReturnCode::Success);
  EXPECT_EQ(wrongKind.Severity, 3);
  EXPECT_EQ(wrongKind.ReportedFor, "ZOLTRA Engine");
  EXPECT_FALSE(wrongKind.TimeStamp.empty());

  errors::ZOLTRAErrors full;
  EXPECT_EQ(full.Error("step failed", ZoltraReturnCode::InvalidSolverOptions, "detail", 2, "Core",
                       "why", 400, "extra"),
            "step failed");
  EXPECT_EQ(full.ReturnCode, ZoltraReturnCode::InvalidSolverOptions);
  EXPECT_EQ(full.ExtendedInfo, "detail");
  EXPECT_EQ(full.Severity, 2);
  EXPECT_EQ(full.ReportedFor, "Core");
  EXPECT_EQ(full.Reason, "why");
  EXPECT_EQ(full.StatusCode, 400);

  errors::ZOLTRAErrors noMessage;
  EXPECT_EQ(noMessage.Error(7, ZoltraReturnCode::InvalidRegistry),
            "ZOLTRA Error: Unknown error occurred");
  EXPECT_TRUE(noMessage.ErrMsg.empty());
  EXPECT_EQ(noMessage.ReturnCode, ZoltraReturnCode::InvalidRegistry);
  // RFC 3339 with whole seconds and a zone: "2024-01-02T03:04:05Z" or "...+01:00".
  EXPECT_TRUE(noMessage.TimeStamp.size() == 20 || noMessage.TimeStamp.size() == 25)
      << noMessage.TimeStamp;
}

}  // namespace
}  // namespace solver::constants
