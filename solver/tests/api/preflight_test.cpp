#include "lib/api/installset/preflight.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"

namespace solver::api::installset {
namespace {

using response_builder::Response;
using response_builder::SequenceDetail;

SequenceDetail selected(std::string file, std::string level, std::string deviceClass = "") {
  SequenceDetail detail;
  detail.Filename = std::move(file);
  detail.ComplianceLevel = std::move(level);
  detail.DeviceClass = std::move(deviceClass);
  detail.IsSelected = true;
  return detail;
}

TEST(Preflight, CountsSelectedComponentsByKind) {
  Response response = response_builder::NewResponse();
  response.SequenceDetails = {selected("a", "AboveBaseline"), selected("b", "alreadyuptodate"),
                              selected("c", "UpdateRequired")};
  auto info = transformUpdateInfo(response);
  EXPECT_EQ(info.TypeOfUpdate, "Upgrade");
  EXPECT_EQ(info.NumberofComponents.Total, 3);
  EXPECT_EQ(info.ComponentsSelectedFor.Downgrade, std::vector<std::string>{"a"});

  response.SequenceDetails = {selected("b", "AlreadyUptoDate")};
  EXPECT_EQ(transformUpdateInfo(response).TypeOfUpdate, "UpToDate");
  response.SequenceDetails = {};
  auto empty = common::json::encode(transformToPreflightResponse(response, {}));
  EXPECT_EQ(empty.find("TypeOfUpdate"), std::string::npos) << empty;
  EXPECT_EQ(empty.find("Criticality"), std::string::npos);
  EXPECT_NE(empty.find(R"("GTCheck":{"Status":"NotApplicable")"), std::string::npos) << empty;
}

TEST(Preflight, ShutdownAndUpdaterFlags) {
  Response response = response_builder::NewResponse();
  response.ServerNeedsRebootForActivation = true;
  EXPECT_EQ(determineGracefulShutdown(response, {true, "Linux"}), "No");
  response.ServerNeedsRebootForActivation = false;
  EXPECT_EQ(determineGracefulShutdown(response, {false, ""}), "Yes");

  response.ExtendedInfo.Messages.push_back({});
  EXPECT_EQ(transformToPreflightResponse(response, {}).GTCheck.Status, "Passed");

  response_builder::SequenceItem step;
  step.Command = "ApplyUpdate";
  step.Filename = "missing.fwpkg";
  step.UpdatableBy = {"runtimeagent", "BMC"};
  auto flags = analyzeComponentTypes(
      {step}, {selected("sw.rpm", "x", "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b")});
  EXPECT_FALSE(flags.RuntimeAgent.Firmware || flags.RuntimeAgent.Software);
  EXPECT_TRUE(flags.BMC);
  step.Filename = "sw.rpm";
  flags = analyzeComponentTypes({step},
                                {selected("sw.rpm", "x", "e7a8b7dd-a6c0-4056-b14a-97bc423ddc7b")});
  EXPECT_TRUE(flags.RuntimeAgent.Software);
}

}  // namespace
}  // namespace solver::api::installset
