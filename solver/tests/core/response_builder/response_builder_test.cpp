#include "lib/core/response_builder/response_builder.hpp"

#include <gtest/gtest.h>

#include "lib/engine/engine.hpp"
#include "lib/core/install_set_core.hpp"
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
    parts_.sequences = [this](const CoreAccessor* builder, const std::string& operation,
                              RebootType type, common::Arena*) -> common::Result<SequenceBuild> {
      ++calls_.sequence;
      calls_.operation = operation;
      calls_.rebootType = type;
      if (failSequence_) return common::Error("boom");
      SequenceBuild build;
      build.InstallSet.Name = builder->GetNormalCore() ? "with normal" : "without normal";
      build.Details.resize(2);
      return build;
    };
    parts_.assembler = [this](Response& response, const CoreRef&, const CoreRef&,
                              const config::EngineConfig*, const std::string&) -> common::Status {
      ++calls_.assemble;
      if (failAssemble_) return common::Error("bad");
      response.SchemaVersion = "3.0";
      return common::okStatus();
    };
  }

  CoreRef core() const { return std::make_shared<factory::InstallSetCore>(); }
  std::unique_ptr<ResponseInterface>
  builder(CoreRef normal, CoreRef prereq, const std::string& type,
          std::shared_ptr<engine::ZOLTRAEngineOptions> options = {}) {
    return NewResponseBuilder(std::move(normal), std::move(prereq), std::move(options), type, {},
                              parts_);
  }

  BuilderParts parts_;
  Calls calls_;
  bool failSequence_ = false;
  bool failAssemble_ = false;
};

TEST_F(ResponseBuilderFrame, RebootTypeFollowsInstallSetTypeAndChoice) {
  struct Case {
    std::string type;
    std::optional<bool> userTriggered;  // empty: no reboot choice handed in
    std::string operation;
    RebootType rebootType;
    int rebootAsked;
  };
  for (const Case& c :
       std::vector<Case>{{"stage", true, "stage", RebootType::Stage, 0},
                         {"Stage", std::nullopt, "update", RebootType::ImmediateReboot, 0},
                         {"STAGE", false, "update", RebootType::ImmediateReboot, 1},
                         {"update", true, "update", RebootType::DelayedReboot, 1}}) {
    calls_ = {};
    if (c.userTriggered) {
      const bool answer = *c.userTriggered;
      parts_.rebootChoice = [this, answer](const CoreRef&) {
        ++calls_.reboot;
        return answer;
      };
    } else {
      parts_.rebootChoice = nullptr;
    }
    auto result = builder(core(), {}, c.type)->GenerateResponse();
    ASSERT_TRUE(result.ok()) << c.type;
    EXPECT_EQ(calls_.operation, c.operation) << c.type;
    EXPECT_EQ(calls_.rebootType, c.rebootType) << c.type;
    EXPECT_EQ(calls_.reboot, c.rebootAsked) << c.type;
    EXPECT_EQ(result->SchemaVersion, "3.0");
    EXPECT_EQ(result->SequenceDetails.size(), 2u);
  }
}

TEST_F(ResponseBuilderFrame, NoCoresGiveDefaultsWithoutBuilding) {
  auto result = builder({}, factory::InstallSetCoreRef(), "update")->GenerateResponse();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(EncodeResponse(*result), EncodeResponse(NewResponse()));
  EXPECT_EQ(calls_.sequence, 0);
  EXPECT_EQ(calls_.assemble, 0);

  result = builder({}, core(), "update")->GenerateResponse();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->InstallSet.Name, "without normal");
}

TEST_F(ResponseBuilderFrame, FailuresAreWrappedAndStopTheBuild) {
  failSequence_ = true;
  auto result = builder(core(), {}, "update")->GenerateResponse();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "failed to build sequences: boom");
  EXPECT_EQ(calls_.assemble, 0);

  failSequence_ = false;
  failAssemble_ = true;
  result = builder(core(), {}, "update")->GenerateResponse();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "failed to assemble response: failed to assemble response: bad");

  parts_.sequences = nullptr;
  result = builder(core(), {}, "stage")->GenerateResponse();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(), "failed to build sequences: sequence builder not initialized");

  SetUp();
  parts_.assembler = nullptr;
  result = builder(core(), {}, "update")->GenerateResponse();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text(),
            "failed to assemble response: response assembler not initialized");
}

TEST_F(ResponseBuilderFrame, EngineConfigComesFromOptions) {
  auto options = std::make_shared<engine::ZOLTRAEngineOptions>();
  options->Config = std::make_shared<config::EngineConfig>();
  EXPECT_EQ(builder(core(), {}, "update", options)->GetEngineConfig(), options->Config.get());
  EXPECT_EQ(builder(core(), {}, "update")->GetEngineConfig(), nullptr);
}

TEST_F(ResponseBuilderFrame, CredentialsNeverReachTheLog) {
  solver::testing::LogCapture capture;
  parts_.assembler = [](Response& response, const CoreRef&, const CoreRef&,
                        const config::EngineConfig*, const std::string&) -> common::Status {
    response.AuthenticationDetails.Password = "hunter2-secret";
    response.AuthenticationDetails.Token = "tok-secret-value";
    return common::okStatus();
  };
  auto result = builder(core(), {}, "update")->GenerateResponse();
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
