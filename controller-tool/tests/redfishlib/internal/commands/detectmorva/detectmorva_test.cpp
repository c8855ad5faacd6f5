#include "redfishlib/internal/commands/detectmorva/detectmorva.hpp"

#include <gtest/gtest.h>

#include "support/session_command_fixture.hpp"

namespace morvarest::commands::detectmorva {
namespace {

constexpr const char* kProgress = "Using the current logged in session information.\n";

class DetectMorvaTest : public testing::SessionCommandTest {
 protected:
  void SetUp() override {
    testing::SessionCommandTest::SetUp();
    redfish_sim::Options options;
    options.generation = 7;
    startSimulator(options);
  }
  model::CommandOutcome detect(const std::string& url, const std::string& args = "{}") {
    out.str("");
    context = contextFor("detectmorva", plainHost(url), args);
    auto outcome = DetectMorvaCommand().Execute(context);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.result.Status, output::kStatusSuccess);
    return outcome;
  }
  std::string device() const { return sim->url().substr(std::string("https://").size()); }

  model::CommandContext context;
};

TEST_F(DetectMorvaTest, TextNamesTheRemoteDeviceAndTheType) {
  auto outcome = detect(device());
  EXPECT_EQ(outcome.message, "Detecting Morva for remote device " + device() + "\nMorva Type: 7");
  EXPECT_TRUE(outcome.result.Data.IsNull());
  EXPECT_EQ(out.str(), kProgress);
  EXPECT_EQ(context.Host->URL, sim->url()) << "the URL is normalised in place";

  detect(sim->url() + "/", R"({"ignore_session":true})");
  EXPECT_EQ(out.str(), "") << "ignore_session only drops the progress line";

  // Another scheme stays in the text; the HTTPS controller does not answer plain HTTP.
  std::string plain = "http://" + device();
  EXPECT_EQ(detect(plain).message, "Detecting Morva for remote device " + plain);
}

TEST_F(DetectMorvaTest, JSONModeReturnsOnlyTheType) {
  auto outcome = detect(sim->url(), R"({"outputType":"json"})");
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(json::Encode(outcome.result.Data.get()), R"({"Morva Type":7})");
  EXPECT_EQ(out.str(), "");

  auto upper = detect(sim->url(), R"({"outputType":"JSON"})");
  EXPECT_EQ(upper.message, "Detecting Morva for remote device " + device() + "\nMorva Type: 7");
}

TEST_F(DetectMorvaTest, TheVirtualNICHostIsThisServer) {
  vnicURL = sim->url();
  EXPECT_EQ(detect(sim->url()).message, "Detecting Morva for this server.\nMorva Type: 7");
  // No URL at all: the same words, and no probe to make.
  sim->clearRequests();
  EXPECT_EQ(detect("").message, "Detecting Morva for this server.");
  EXPECT_EQ(sim->requests().size(), 0u);
}

TEST_F(DetectMorvaTest, NoGenerationStillSucceeds) {
  sim->failWith("GET", "/redfish/v1/", 500);
  EXPECT_EQ(detect(sim->url()).message, "Detecting Morva for remote device " + device());
  auto json = detect(sim->url(), R"({"outputType":"json"})");
  EXPECT_EQ(json.message, "");
  EXPECT_TRUE(json.result.Data.IsNull());
}

TEST_F(DetectMorvaTest, ValidateRefusesUnknownOptionsAndPositionalWords) {
  auto positional = DetectMorvaCommand().Validate(
      contextFor("detectmorva", plainHost("h"), R"({"cmdOptions":["x"]})"));
  ASSERT_FALSE(positional.ok());
  EXPECT_EQ(positional.error().text(),
            "detectmorva: error: The option cmdOptions is not available for detectmorva");
  EXPECT_FALSE(DetectMorvaCommand()
                   .Validate(contextFor("detectmorva", plainHost("h"), R"({"ignore_session":"y"})"))
                   .ok());
  EXPECT_TRUE(DetectMorvaCommand()
                  .Validate(contextFor("detectmorva", plainHost("h"),
                                       R"({"outputType":"xml","ignore_session":true})"))
                  .ok());
}

}  // namespace
}  // namespace morvarest::commands::detectmorva
