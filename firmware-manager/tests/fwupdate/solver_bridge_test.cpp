// The update job with the process's own solver side: the request document built from the
// inventory, the calculation through the solver client (a scripted solver here), the answer read
// back and the compliance job started through the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/server/crypto/crypto.hpp"
#include "app/server/morvaadapter/models/models.hpp"
#include "app/server/workflows/fwupdate/install.hpp"
#include "fwupdate/fixture.hpp"
#include "support/workflow_fixture.hpp"

namespace fm::fwupdate {
namespace {

class SolverBridgeTest : public fm::testing::WorkflowTest {};

TEST_F(SolverBridgeTest, UpdateAsksTheSolverAndHandsOverToCompliance) {
  addServer("s1", "10.9.9.9");
  ASSERT_TRUE(servers_
                  ->Update({}, "s1",
                           {{"morva_uname", morvaadapter::models::EncodeCredential("u")},
                            {"morva_password", morvaadapter::models::EncodeCredential("p")}})
                  .ok());
  database::FirmwareBundle bundle;
  bundle.ID = "B1";
  bundle.Type = "brantis/firmware-bundle";
  bundle.Name = "b";
  bundle.ResourceURI = "/brantis/v1/firmware-bundles/B1";
  bundle.ReleaseVersion = "2026.12";
  bundle.CreatedAt = bundle.UpdatedAt = "2025-01-01T00:00:00Z";
  ASSERT_TRUE(bundles_->Create({}, bundle).ok());
  // The packages folder sits beside the manifest, and this file name must equal the Filename in
  // the solver's answer below: the upload step fails when a chosen component is not on disk.
  auto manifest = layBundle("B1", true);
  std::ofstream(manifest.parent_path() / "packages" / "cp1.zip") << "x";
  addJob("j1", std::string(jobs::kTemplateFirmwareUpdate), "s1", R"({"bundle_id":"B1"})");
  // InstallSet says what the controller runs, SequenceDetails what gets uploaded. Both name
  // cp1.zip, and IsSelected has to be true, or the upload ends for want of a selected component.
  solver_.script("/api/zoltra/installset/calculate",
                 {{200, R"({"ReturnCode":0,"InstallSet":{"Name":"OSTREL_x","Sequence":[
                       {"Command":"ApplyUpdate","Filename":"cp1.zip","Name":"cp1"}]},
                     "SequenceDetails":[{"Filename":"cp1.zip","IsSelected":true,"DeviceName":"NIC","PackageVersion":"2"}]})"}});

  testing::ScriptedAdapter controller;
  controller.on("get /redfish/v1/providers/", {testing::ok("{}")});
  // The one task is Complete at the first poll, so the watch ends without a pause. The context
  // below runs on the system clock, so an unfinished task here would make the test wait in real
  // time.
  controller.on(
      "get /redfish/v1/UpdateService/UpdateTaskQueue/",
      {testing::ok(
          R"({"Members":[{"@odata.id":"/t/1","Filename":"cp1.zip","State":"Complete"}]})")});
  UpdateDeps deps = defaultUpdateDeps(services_);
  // The job owns the adapter it is given while the test keeps the scripted controller. The lambda
  // holds it by reference, so controller has to outlive the handler call.
  deps.makeAdapter = [&controller](morvaadapter::models::AdapterConfig&, const std::string&)
      -> common::Result<std::unique_ptr<morvaadapter::MORVAAdapter>> {
    return std::unique_ptr<morvaadapter::MORVAAdapter>(
        std::make_unique<testing::LentAdapter>(controller));
  };
  deps.validate = [](const std::string&, const std::string&, const std::string&) {
    return common::okStatus();
  };
  const auto artifacts = work_.path() / "artifacts";

  std::stop_source stop;
  common::Context ctx(stop.get_token(), common::systemClock(), "req-9");
  auto done = FirmwareUpdateHandler(ctx, "j1", R"({"bundle_id":"B1"})", deps);
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(job("j1").State.value_or(""), "COMPLETE");

  auto asked = solver_.seen("/api/zoltra/installset/calculate");
  ASSERT_EQ(asked.size(), 1u);
  auto request = common::json::Document::parse(asked[0].body);
  ASSERT_TRUE(request.ok());
  // The set name is built from the bundle's release version: 2026.12 gives OSTREL_2026.12_ plus a
  // tail that the test leaves open.
  EXPECT_NE(asked[0].body.find("OSTREL_2026.12_"), std::string::npos);
  bool savedRequest = false, savedReply = false;
  // Only the start of each artifact name is checked, and a directory is listed in no fixed order,
  // so both flags gather over the whole loop.
  for (const auto& entry : std::filesystem::directory_iterator(artifacts)) {
    const std::string name = entry.path().filename().string();
    savedRequest = savedRequest || name.rfind("zoltra_calc_req_", 0) == 0;
    savedReply = savedReply || name.rfind("zoltra_calc_rsp_", 0) == 0;
  }
  EXPECT_TRUE(savedRequest);
  EXPECT_TRUE(savedReply);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].templateID, std::string(jobs::kTemplateCompliance));
  // The compliance job takes over the request id given to the context above, which ties both jobs
  // to one request.
  EXPECT_EQ(started_[0].requestID, "req-9");
  EXPECT_NE(started_[0].params.find(R"("bundle_id":"B1")"), std::string::npos)
      << started_[0].params;
}

}  // namespace
}  // namespace fm::fwupdate
