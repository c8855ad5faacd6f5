#include "lib/factory/engine_factory.hpp"

#include <gtest/gtest.h>

#include "dependency/component_fixtures.hpp"
#include "lib/core/install_set_core.hpp"
#include "support/log_capture.hpp"

namespace solver::factory {
namespace {

TEST(EngineFactoryTest, RequestorTypeChoosesEngineIgnoringCase) {
  config::BuildEngineConfigTable();
  const std::pair<const char*, const char*> cases[] = {
      {"halvo", "HALVO"},     {"Halvo", "HALVO"},           {"HALVO", "HALVO"},
      {"brantis", "BRANTIS"}, {"Brantis4vc", "BRANTIS4VC"}, {"wendro", "WENDRO"},
  };
  for (const auto& [requested, kind] : cases) {
    testing::LogCapture logs;
    auto engine = CreateZOLTRAEngine(requested, nullptr);
    ASSERT_NE(engine, nullptr) << requested;
    EXPECT_EQ(engine->Kind(), kind);
    ASSERT_NE(engine->GetConfig(), nullptr) << requested;
    EXPECT_EQ(engine->GetConfig()->EngineName, kind);
    EXPECT_EQ(engine->GetRequestPayload(), nullptr);
    EXPECT_TRUE(logs.linesWith("Failed to load config for engine").empty());
  }
  EXPECT_NE(dynamic_cast<engine::ZoltraHalvoEngine*>(CreateZOLTRAEngine("halvo", nullptr).get()),
            nullptr);
}

TEST(EngineFactoryTest, UnknownRequestorTypeGivesNoEngineAndBothLogLines) {
  for (const char* requested : {"", "BRANTIS5"}) {
    testing::LogCapture logs;
    EXPECT_EQ(CreateZOLTRAEngine(requested, nullptr), nullptr) << requested;
    EXPECT_EQ(logs.linesWith("Failed to load config for engine").size(), 1u);
    EXPECT_EQ(logs.linesWith("Unsupported engine type requested").size(), 1u);
  }
}

TEST(EngineFactoryTest, CorePipelineRunsTheInstallSetPipeline) {
  config::BuildEngineConfigTable();
  const CorePipeline pipeline;
  auto request = std::make_shared<payload::CalculateISPayload>();
  payload::ManifestBundle bundle;
  payload::ManifestEntry entry;
  entry.Name = "p";
  entry.DeviceClass = "c";
  bundle.Prerequisites = {entry};
  request->EditPackagesInfo().Manifests.push_back(bundle);
  auto engine = CreateZOLTRAEngine("HALVO", nullptr);
  engine->SetRequestPayload(request);

  std::vector<payload::Installable> list{testing::MakeComponent({.name = "x.fwpkg"})};
  auto result = pipeline.CreateInstallSetFromCoreInterface(
      engine->GetRequestPayload(), engine->Options(), "prerequisites", &list);
  ASSERT_EQ(result.code, constants::ZoltraReturnCode::Success);
  ASSERT_NE(result.core, nullptr);
  EXPECT_EQ(result.core->Registry->GetTotalComponentCount(), 1u);

  auto failed = pipeline.CreateInstallSetFromCoreInterface(engine->GetRequestPayload(),
                                                           engine->Options(), "normal", nullptr);
  EXPECT_EQ(failed.code,
            constants::ZoltraReturnCode::InvalidSoftwarePackageData);  // no normal entries
  EXPECT_EQ(failed.core, nullptr);
}

}  // namespace
}  // namespace solver::factory
