#include "lib/core/response_builder/response_builder.hpp"

#include <gtest/gtest.h>

#include "lib/engine/engine.hpp"
#include "lib/factory/install_set_core.hpp"
#include "support/log_capture.hpp"

namespace solver::response_builder {
namespace {

struct Calls {
  int sequence = 0;
  int reboot = 0;
  int assemble = 0;
  std::string operation;
  RebootType rebootType = RebootType::Stage;
};

class ResponseBuilderFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSequenceBuilderHook([this](const CoreAccessor* builder, const std::string& operation, RebootType type)
                               -> common::Result<SequenceBuild> {
      ++calls_.sequence;
      calls_.operation = operation;
      calls_.rebootType = type;
      if (failSequence_) return common::Error("boom");
      SequenceBuild build;
      build.InstallSet.Name = builder->GetNormalCore().has_value() ? "with normal" : "without normal";
      build.Details.resize(2);
      return build;
    });
    SetResponseAssemblerHook([this](Response& response, const std::any&, const std::any&, const config::EngineConfig*,
                                    const std::string&) -> common::Status {
      ++calls_.assemble;
      if (failAssemble_) return common::Error("bad");
      response.SchemaVersion = "3.0";
      return common::okStatus();
    });
  }
  void TearDown() override {
    SetSequenceBuilderHook(nullptr);
    SetRebootChoiceHook(nullptr);
    SetResponseAssemblerHook(nullptr);
  }

  std::any core() const { return std::make_shared<factory::InstallSetCore>(); }

  Calls calls_;
  bool failSequence_ = false;
  bool failAssemble_ = false;
};

TEST_F(ResponseBuilderFrame, RebootTypeFollowsInstallSetTypeAndChoice) {
  struct Case {
    std::string type;
    std::optional<bool> userTriggered;  // empty: hook not registered
    std::string operation;
    RebootType rebootType;
    int rebootAsked;
  };
  for (const Case& c : std::vector<Case>{{"stage", true, "stage", RebootType::Stage, 0},
                                         {"Stage", std::nullopt, "update", RebootType::ImmediateReboot, 0},
                                         {"STAGE", false, "update", RebootType::ImmediateReboot, 1},
                                         {"update", true, "update", RebootType::DelayedReboot, 1}}) {
    calls_ = {};
    if (c.userTriggered) {
      const bool answer = *c.userTriggered;
      SetRebootChoiceHook([this, answer](const std::any&) {
        ++calls_.reboot;
        return answer;
      });
    } else {
      SetRebootChoiceHook(nullptr);
    }
    auto result = NewResponseBuilder(core(), {}, {}, c.type, {})->GenerateResponse();
    ASSERT_TRUE(result.ok()) << c.type;
    EXPECT_EQ(calls_.operation, c.operation) << c.type;
    EXPECT_EQ(calls_.rebootType, c.rebootType) << c.type;
    EXPECT_EQ(calls_.reboot, c.rebootAsked) << c.type;
    EXPECT_EQ(result->SchemaVersion, "3.0");
    EXPECT_EQ(result->SequenceDetails.size(), 2u);
  }
}

TEST_F(ResponseBuilderFrame, NoCoresGiveDefaultsWithoutBuilding) {
  auto result = NewResponseBuilder({}, factory::InstallSetCoreRef(), {}, "update", {})->GenerateResponse();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(EncodeResponse(*result), EncodeResponse(NewResponse()));
  EXPECT_EQ(calls_.sequence, 0);
  EXPECT_EQ(calls_.assemble, 0);

  result = NewResponseBuilder({}, core(), {}, "update", {})->GenerateResponse();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->InstallSet.Name, "without normal");
}

TEST_F(ResponseBuilderFrame, FailuresAreWrappedAndStopTheBuild) {
  failSequence_ = true;
  auto result = NewResponseBuilder(core(), {}, {}, "update", {})->GenerateResponse();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "failed to build sequences: boom");
  EXPECT_EQ(calls_.assemble, 0);

  failSequence_ = false;
  failAssemble_ = true;
  result = NewResponseBuilder(core(), {}, {}, "update", {})->GenerateResponse();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "failed to assemble response: failed to assemble response: bad");

  SetSequenceBuilderHook(nullptr);
  result = NewResponseBuilder(core(), {}, {}, "stage", {})->GenerateResponse();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "failed to build sequences: sequence builder not initialized");

  SetUp();
  SetResponseAssemblerHook(nullptr);
  result = NewResponseBuilder(core(), {}, {}, "update", {})->GenerateResponse();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "failed to assemble response: response assembler not initialized");
}

TEST_F(ResponseBuilderFrame, EngineConfigComesFromOptions) {
  auto options = std::make_shared<engine::ZOLTRAEngineOptions>();
  options->Config = std::make_shared<config::EngineConfig>();
  EXPECT_EQ(NewResponseBuilder(core(), {}, options, "update", {})->GetEngineConfig(), options->Config.get());
  EXPECT_EQ(NewResponseBuilder(core(), {}, 42, "update", {})->GetEngineConfig(), nullptr);
}

TEST_F(ResponseBuilderFrame, CredentialsNeverReachTheLog) {
  solver::testing::LogCapture capture;
  SetResponseAssemblerHook([](Response& response, const std::any&, const std::any&, const config::EngineConfig*,
                              const std::string&) -> common::Status {
    response.AuthenticationDetails.Password = "hunter2-secret";
    response.AuthenticationDetails.Token = "tok-secret-value";
    return common::okStatus();
  });
  auto result = NewResponseBuilder(core(), {}, {}, "update", {})->GenerateResponse();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->AuthenticationDetails.Password, "hunter2-secret");
  ASSERT_FALSE(capture.linesWith("Assembled complete response").empty());
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("hunter2-secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("tok-secret-value"), std::string::npos) << line;
  }
  EXPECT_EQ(ResponseForLog(*result).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace solver::response_builder
