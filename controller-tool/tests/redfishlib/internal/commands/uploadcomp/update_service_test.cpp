#include "redfishlib/internal/commands/uploadcomp/update_service.hpp"

#include <gtest/gtest.h>

#include "support/core_support.hpp"
#include "support/firmware_support.hpp"
#include "support/manual_clock.hpp"

namespace morvarest::commands::uploadcomp {
namespace {

using testing::ScriptedWriter;

class UpdateServiceTest : public morvarest::testing::SimulatorTest {
 protected:
  void SetUp() override {
    SimulatorTest::SetUp();
    token = morvarest::testing::OpenSession(*sim);
    ASSERT_FALSE(token.empty());
    auto host = std::make_shared<model::Host>();
    host->URL = sim->url();
    host->auth = model::Auth{model::kAuthSession, model::SessionAuth{token}};
    data = restclient::NewRequestData(host);
  }

  std::shared_ptr<morvarest::testing::ManualWaitClock> clock =
      std::make_shared<morvarest::testing::ManualWaitClock>();
  std::string token;
  std::shared_ptr<restclient::RequestData> data;
  ScriptedWriter writer;
};

TEST_F(UpdateServiceTest, StateIsReadInUpperCase) {
  auto state = GetUpdateServiceState(data, true, &writer, log.logger, clock->Run());
  ASSERT_TRUE(state.ok()) << state.error().text();
  EXPECT_EQ(state->State, "IDLE");
  EXPECT_TRUE(writer.printed("UpdateService state = IDLE"));
}

TEST_F(UpdateServiceTest, WaitEndsOnFinishedErrorBusyOrZeroBudget) {
  struct Case {
    const char* name;
    const char* state;
    const char* messageId;
    long long budget;
    int rc;
    const char* error;
    size_t reads;
  };
  const Case cases[] = {
      {"complete", "Complete", "QvxUpdate.1.0.Success", 5700, 0, "", 1},
      {"error", "Error", "QvxUpdate.1.0.VerificationFailed", 5700, 103,
       "UpdateService is in ERROR state", 1},
      {"busy until the budget is spent", "Writing", "", 16, 102,
       "UpdateService in WRITING state for 16s", 2},
      {"zero budget reads nothing", "Writing", "", 0, 102, "UpdateService in  state for 0s", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim->setUpdateServiceState(c.state, c.messageId);
    sim->clearRequests();
    size_t before = clock->Waits().size();
    auto waited = WaitForStateChange(clock->Run(), data, c.budget, &writer, false, log.logger);
    EXPECT_EQ(waited.RC, c.rc);
    EXPECT_EQ(waited.Err.ok() ? std::string() : waited.Err.error().text(), c.error);
    EXPECT_EQ(sim->countRequests("GET", "/redfish/v1/UpdateService"), c.reads);
    EXPECT_EQ(clock->Waits().size() - before, c.rc == 102 ? 33 * c.reads : 0);
  }
  sim->setUpdateServiceState("Error", "QvxUpdate.1.0.VerificationFailed");
  auto failed = WaitForStateChange(clock->Run(), data, 8, &writer, false, log.logger);
  EXPECT_EQ(failed.Status.at("Result"), "{MessageId:QvxUpdate.1.0.VerificationFailed}");
  EXPECT_EQ(failed.Status.at("State"), "ERROR");
}

TEST_F(UpdateServiceTest, UnreadableStateFailsTheWaitWith255) {
  sim->failWith("GET", "/redfish/v1/UpdateService", 500);
  auto waited = WaitForStateChange(clock->Run(), data, 100, &writer, false, log.logger);
  EXPECT_EQ(waited.RC, 255);
}

TEST_F(UpdateServiceTest, ETagDropsDotsDashesAndUnderscoresOfTheFirstChunk) {
  EXPECT_EQ(uploadETag({"fw-1.2_3.fwpkg", "/tmp/x/fw-1.2_3.fwpkg", "", 0}), "ostrelfw123fwpkg");
  EXPECT_EQ(uploadETag({"fw-1.2_3.fwpkg", "/tmp/bmnabc/fw-1.2_3_part1", "", 0}),
            "ostrelfw123part1");
}

TEST_F(UpdateServiceTest, BusyServiceRefusesTheUploadWithoutPosting) {
  morvarest::testing::ScratchDir dir;
  morvarest::testing::WriteText(dir.path() / "fw.bin", "bytes");
  sim->setUpdateServiceState("Progressing");
  std::vector<FileChunk> chunks = {{"fw.bin", (dir.path() / "fw.bin").string(), "", 0}};
  auto upload =
      uploadFunction(clock->Run(), chunks, UploadFlags{}, token, 5700, data, &writer, log.logger);
  EXPECT_EQ(upload.RC, 102);
  EXPECT_TRUE(upload.Err.ok());
  EXPECT_TRUE(writer.printed("Morva UpdateService is busy. Please try again."));
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/UpdateService/upload/"), 0U);
}

TEST_F(UpdateServiceTest, UploadSendsPartsInOrderAndWaitsForCompletion) {
  morvarest::testing::ScratchDir dir;
  morvarest::testing::WriteText(dir.path() / "fw-1.2_3.bin", "firmware bytes");
  morvarest::testing::WriteText(dir.path() / "fw-1.2_3.compsig", "signature");
  std::vector<FileChunk> chunks = {{"fw-1.2_3.bin", (dir.path() / "fw-1.2_3.bin").string(), "", 0}};
  UploadFlags flags;
  flags.TPMOverride = true;
  auto upload = uploadFunction(clock->Run(), chunks, flags, token, 5700, data, &writer, log.logger);
  ASSERT_TRUE(upload.Err.ok()) << upload.Err.error().text();
  EXPECT_EQ(upload.RC, 0);
  EXPECT_EQ(upload.Status.at("State"), "COMPLETE");
  EXPECT_TRUE(writer.printed("[200] The operation completed successfully."));
  EXPECT_TRUE(writer.printed("Component fw-1.2_3.bin uploading successfully."));

  auto requests = sim->requests();
  const redfish_sim::ReceivedRequest* post = nullptr;
  for (const auto& request : requests) {
    if (request.method == "POST") post = &request;
  }
  ASSERT_NE(post, nullptr);
  ASSERT_EQ(post->parts.size(), 4U);
  EXPECT_EQ(post->parts[0].name, "sessionKey");
  EXPECT_EQ(post->parts[1].name, "parameters");
  EXPECT_EQ(post->parts[1].text,
            R"({"ETag":"ostrelfw123bin","Section":0,"TPMOverride":true,"UpdateRecoverySet":false,)"
            R"("UpdateRepository":true,"UpdateTarget":false})");
  EXPECT_EQ(post->parts[2].name, "compsig");
  EXPECT_EQ(post->parts[2].filename, "fw-1.2_3.compsig");
  EXPECT_EQ(post->parts[3].name, "file");
  EXPECT_EQ(post->parts[3].filename, "fw-1.2_3.bin");
  auto stored = sim->components();
  bool found = false;
  for (const auto& component : stored)
    found = found || (component.filename == "fw-1.2_3.bin" && component.has_signature);
  EXPECT_TRUE(found);
}

TEST_F(UpdateServiceTest, RefusedPostIsAnUploadFailure) {
  morvarest::testing::ScratchDir dir;
  morvarest::testing::WriteText(dir.path() / "fw.bin", "bytes");
  std::vector<FileChunk> chunks = {{"fw.bin", (dir.path() / "fw.bin").string(), "", 0}};
  ASSERT_EQ(
      uploadFunction(clock->Run(), chunks, UploadFlags{}, token, 5700, data, &writer, log.logger)
          .RC,
      0);
  // The controller refuses to replace a locked component.
  ASSERT_TRUE(morvarest::testing::LockComponent(*sim, "fw.bin"));
  auto upload =
      uploadFunction(clock->Run(), chunks, UploadFlags{}, token, 5700, data, &writer, log.logger);
  EXPECT_EQ(upload.RC, 103);
  EXPECT_EQ(upload.Err.error().text(), "Multi part POST request failure");
  EXPECT_TRUE(writer.printed("Component fw.bin was not uploaded, Morva returned 400 error code."));
}

TEST_F(UpdateServiceTest, FallsBackToTheTopLevelPushUri) {
  auto service = sim->resource("/redfish/v1/UpdateService");
  ASSERT_TRUE(service.has_value());
  auto body = json::Value::Parse(*service);
  ASSERT_TRUE(body.ok());
  rapidjson::Value& qvx = body->doc()["Oem"]["Qvx"];
  qvx.RemoveMember("PushUpdateUri");
  body->doc()["HttpPushUri"].SetString("/redfish/v1/UpdateService/upload/");
  auto uri = extractUploadURI(body->get());
  ASSERT_TRUE(uri.ok());
  EXPECT_EQ(*uri, "/redfish/v1/UpdateService/upload/");
  body->doc().RemoveMember("HttpPushUri");
  auto none = extractUploadURI(body->get());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "Unable to resolve Upload URI.");
}

}  // namespace
}  // namespace morvarest::commands::uploadcomp
