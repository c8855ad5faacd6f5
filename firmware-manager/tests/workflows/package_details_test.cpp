// A bundle onboarded without its details: the first analysis that needs them has the solver make
// them, naming the components where the bundle keeps them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "app/server/workflows/analyze_job.hpp"
#include "common/json_dom.hpp"
#include "support/workflow_fixture.hpp"

namespace fm::workflows {
namespace {

namespace fs = std::filesystem;

class FirstUse : public fm::testing::WorkflowTest {};

TEST_F(FirstUse, MissingDetailsAreMadeWithTheComponentsWhereTheBundleKeepsThem) {
  const fs::path medium = work_.path() / "media" / "usb";
  solver_.handle("/api/zoltra/bundles/details/calculate", [](const fm::testing::SeenRequest& r) {
    auto body = common::json::Document::parse(r.body);
    if (body.ok()) {
      std::ofstream(fs::path(body->root().at("ManifestPath").string().value_or("")) /
                    "pkg_details.json")
          << "{}";
    }
    return fm::testing::ScriptedAnswer{200, R"({"StatusCode":0,"Status":"created"})"};
  });
  const struct {
    const char* id;
    std::optional<std::string> mountLocation;
    std::string components;
  } cases[] = {
      {"B1", medium.string(), (medium / "packages").string()},
      {"B2", std::nullopt,
       (depot_ / "volume" / "pub" / "computeUpdate" / "B2" / "packages").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    database::FirmwareBundle row = fm::testing::bundleRow(c.id);
    row.MountLocation = c.mountLocation;
    ASSERT_TRUE(bundles_->Create({}, row).ok());
    fs::create_directories(depot_ / "volume" / "pub" / "computeUpdate" / c.id / "manifest");
    auto made =
        resolvePkgDetailsPath(services_, common::Context(), services_.MakeZoltraClient(), c.id);
    ASSERT_TRUE(made.ok()) << made.error().text();
    auto sent = solver_.seen("/api/zoltra/bundles/details/calculate");
    ASSERT_FALSE(sent.empty());
    auto body = common::json::Document::parse(sent.back().body);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body->root().at("ComponentLocation").string().value_or(""), c.components);
  }
}

}  // namespace
}  // namespace fm::workflows
