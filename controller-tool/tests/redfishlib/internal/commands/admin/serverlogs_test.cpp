#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "common/files.hpp"
#include "redfishlib/internal/commands/serverlogs/serverlogs.hpp"
#include "support/admin_command_fixture.hpp"

namespace morvarest::commands::serverlogs {
namespace {

namespace fs = std::filesystem;
constexpr const char* kImlEntries = "/redfish/v1/Systems/1/LogServices/IML/Entries/";

class ServerlogsTest : public testing::AdminCommandTest {
 protected:
  void SetUp() override {
    AdminCommandTest::SetUp();
    cwd_ = fs::current_path();
    fs::current_path(work.path());
  }
  void TearDown() override {
    fs::current_path(cwd_);
    AdminCommandTest::TearDown();
  }
  model::CommandOutcome run(const std::string& args, std::shared_ptr<model::Host> host = nullptr) {
    auto context = adminContext("serverlogs", host ? host : basicHost(), args);
    ServerlogsCommand command;
    if (auto checked = command.Validate(context); !checked.ok()) {
      model::CommandOutcome refused;
      refused.result = output::CommandResult::Failed(0, AsValidationError(checked.error())->RC,
                                                     checked.error().text());
      return refused;
    }
    return command.Execute(context);
  }
  static size_t entriesIn(const model::CommandOutcome& outcome) {
    auto parsed = json::Value::Parse(outcome.message);
    return parsed.ok() && parsed->IsArray() ? parsed->get().Size() : 0;
  }

  testing::ScratchDir work;

 private:
  fs::path cwd_;
};

TEST_F(ServerlogsTest, EntriesPrintAsTextJsonOrFileAndFilter) {
  auto text = run(R"({"selectlog":" iml "})");
  ASSERT_EQ(text.result.Status, output::kStatusSuccess) << text.result.ErrorReason.AsString();
  EXPECT_EQ(
      text.message.rfind(
          "@odata.id=/redfish/v1/Systems/1/LogServices/IML/Entries/1/\n@odata.type=#LogEntry.v1_11_0.LogEntry\n"
          "Id=1\nCreated=2026-01-01T10:00:00Z\nEntryType=Oem\nMessage=POST Error: 1 memory module missing\n"
          "Oem=\n     Qvx=\n          Class=2\n          Code=7\n          EventNumber=2001\n",
          0),
      0u)
      << text.message;
  EXPECT_NE(text.message.find("\n\n@odata.id=/redfish/v1/Systems/1/LogServices/IML/Entries/2/"),
            std::string::npos);

  struct Case {
    const char* args;
    int rc;
    const char* reason;
    size_t kept;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"selectlog":"IML","filter":"Severity=OK","outputType":"JSON"})", 0, "", 2},
           {R"({"selectlog":"IML","filter":"severity=OK"})", 6,
            "Error: Filter returned no matches.", 0},
           {R"({"selectlog":"IML","filter":"Id"})", 3,
            "invalid filter parameter format [filter_attribute]=[filter_value]", 0},
           {R"({"selectlog":"XYZ"})", 3, "Error: Log opted does not exist!", 0},
           {R"({"selectlog":"JOV","filter":"a=b"})", 3, "Cannot filter JOV logs.", 0},
           {R"({"selectlog":"MVEL","repair":"1"})", 3,
            "Error: Log opted cannot repair maintenance entries.", 0},
           {R"({"selectlog":"IML","mplog":"IML"})", 3, "mplog is only valid in multi-server mode",
            0},
       }) {
    auto outcome = run(c.args);
    EXPECT_EQ(outcome.result.ErrorCode(), c.rc) << c.args;
    if (c.rc != 0) {
      EXPECT_EQ(outcome.result.ErrorReason.AsString(), c.reason) << c.args;
    } else {
      EXPECT_EQ(entriesIn(outcome), c.kept) << c.args;
    }
  }
  // A number member is compared by its text form.
  ASSERT_TRUE(sim->patchResource("/redfish/v1/Systems/1/LogServices/IML/Entries/2/",
                                 R"({"EventNumber":2004})")
                  .ok());
  EXPECT_EQ(
      entriesIn(run(R"({"selectlog":"IML","filter":"EventNumber=2004","outputType":"json"})")), 1u);

  auto written = run(R"({"selectlog":"MVEL","filename":"out.json"})");
  EXPECT_TRUE(written.message.empty());
  auto file = common::readWholeFile(work.path() / "out.json");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->front(), '[');
  EXPECT_EQ(file->find('\n'), std::string::npos) << "compact JSON without --json";
}

TEST_F(ServerlogsTest, PagingFollowsLinksAndStopsOnARepeatedPage) {
  redfish_sim::Options options;
  options.log_page_size = 2;
  startSimulator(options);
  auto paged = run(R"({"selectlog":"IML","outputType":"json"})");
  EXPECT_EQ(entriesIn(paged), 3u) << paged.result.ErrorReason.AsString();
  EXPECT_EQ(sim->countRequests("GET", kImlEntries), 2u)
      << "the first page, then page 2 by its link";
  std::set<int> pagePorts;
  for (const auto& request : sim->requests()) {
    if (request.method == "GET" && request.path == kImlEntries)
      pagePorts.insert(request.client_port);
  }
  EXPECT_EQ(pagePorts.size(), 1u) << "the pages of one download share one connection";

  startSimulator(redfish_sim::Options{});
  // A controller whose collection names another collection as its next part.
  ASSERT_TRUE(sim->patchResource("/redfish/v1/Managers/1/LogServices/MVEL/Entries/",
                                 std::string(R"({"Members@odata.nextLink":"https://bmc.example)") +
                                     kImlEntries + "\"}")
                  .ok());
  EXPECT_EQ(entriesIn(run(R"({"selectlog":"MVEL","outputType":"json"})")), 5u);

  // A page that names itself would be read for ever.
  ASSERT_TRUE(sim->patchResource(kImlEntries, R"({"Links":{"NextPage":{"page":1}}})").ok());
  auto looping = run(R"({"selectlog":"IML"})");
  EXPECT_EQ(looping.result.ErrorCode(), 6);
  EXPECT_EQ(looping.result.ErrorReason.AsString(), "Unable to retrieve logs.");
  EXPECT_LE(sim->countRequests("GET", kImlEntries), 3u);

  ASSERT_TRUE(sim->patchResource(kImlEntries, R"({"Links":null,"Members":[]})").ok());
  auto empty = run(R"({"selectlog":"IML"})");
  EXPECT_EQ(empty.result.ErrorCode(), 6);
}

TEST_F(ServerlogsTest, ClearMaintenanceAndRepair) {
  auto cleared = run(R"({"selectlog":"IML","clearlog":true})");
  EXPECT_EQ(cleared.message, "[200] The operation completed successfully.");
  EXPECT_EQ(sim->countRequests(
                "POST", "/redfish/v1/Systems/1/LogServices/IML/Actions/LogService.ClearLog/"),
            1u);

  auto noted = run(R"({"selectlog":"IML","maintenancemessage":"  fan replaced  "})");
  EXPECT_TRUE(noted.message.empty());
  std::string body;
  for (const auto& request : sim->requests()) {
    if (request.method == "POST" && request.path == kImlEntries) body = request.body;
  }
  EXPECT_EQ(body, R"({"EntryCode":"Maintenance","Message":"fan replaced"})");

  auto repaired = run(R"({"selectlog":"IML","repair":"/2/"})");
  EXPECT_EQ(repaired.result.Status, output::kStatusSuccess);
  EXPECT_NE(
      sim->resource("/redfish/v1/Systems/1/LogServices/IML/Entries/2/")->find(R"("Repaired":true)"),
      std::string::npos);
  // An entry the controller no longer has counts as repaired.
  EXPECT_EQ(run(R"({"selectlog":"IML","repair":"17"})").result.Status, output::kStatusSuccess);
  EXPECT_EQ(sim->countRequests("PATCH", "/redfish/v1/Systems/1/LogServices/IML/Entries/17/"), 1u);
}

TEST_F(ServerlogsTest, HealthLogDownloadPathsAndFiles) {
  const auto now = std::chrono::system_clock::from_time_t(1769860800);  // 2026-01-31 12:00 UTC
  auto resource = json::Value::Parse(
      R"({"Links":{"JOVLocation":{"@odata.id":"/redfish/v1/Managers/1/JovSystem/?downloadAll=1"},
                                          "RecentWeek":"/week"}})");
  ASSERT_TRUE(resource.ok());
  EXPECT_EQ(
      *resolveJOVDownloadPath(&resource->get(), true, "'from=2024-01-01&&to=2024-01-31'", now),
      "/redfish/v1/Managers/1/JovSystem/?from=2024-01-01&&to=2024-01-31");
  EXPECT_EQ(*resolveJOVDownloadPath(&resource->get(), true, "", now),
            "/redfish/v1/Managers/1/JovSystem/?downloadAll=1");
  EXPECT_EQ(*resolveJOVDownloadPath(&resource->get(), false, "", now), "/week");
  auto broken = json::Value::Parse(R"({"links":"x","Links":{"JOVLocation":"/y"}})");
  EXPECT_EQ(resolveJOVDownloadPath(&broken->get(), false, "", now).error().text(),
            "unable to retrieve JOV links");

  sim->setHealthLog("health bytes");
  auto folder = work.path() / "jov";
  auto context = adminContext("serverlogs", basicHost(),
                              R"({"selectlog":"JOV","directorypath":")" + folder.string() + "\"}");
  context.SerialNumber = "ABC123";
  auto downloaded = ServerlogsCommand().Execute(context);
  ASSERT_EQ(downloaded.result.Status, output::kStatusSuccess)
      << downloaded.result.ErrorReason.AsString();
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("QVX_ABC123_", 0), 0u);
  EXPECT_EQ(*common::readWholeFile(files[0]), "health bytes");

  // A refused download leaves the earlier file and no temporary file.
  sim->failNth("GET", "/redfish/v1/Managers/1/JovSystem", 2, 404);
  auto refused = ServerlogsCommand().Execute(context);
  EXPECT_EQ(refused.result.ErrorCode(), 255);
  EXPECT_EQ(refused.result.ErrorReason.AsString(), "request failed with status: 404");
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(*common::readWholeFile(files[0]), "health bytes");
}

TEST_F(ServerlogsTest, MultiServerCollectsFromTwelveControllers) {
  redfish_sim::Options options;
  options.cert_dir = work.path() / "tls";
  startSimulator(options);
  std::vector<std::unique_ptr<redfish_sim::Simulator>> servers;
  std::string lines;
  for (int i = 0; i < 12; ++i) {
    auto started = redfish_sim::Simulator::start(options);
    ASSERT_TRUE(started.ok()) << started.error().text();
    lines += "--url " + (*started)->url().substr(8) + " -u admin -p admin-password\n";
    servers.push_back(std::move(*started));
  }
  std::ofstream(work.path() / "servers.txt") << lines;
  auto outcome =
      run(R"({"mpfile":"servers.txt","mplog":"IML,JOV"})", std::make_shared<model::Host>());
  ASSERT_EQ(outcome.result.Status, output::kStatusSuccess)
      << outcome.result.ErrorReason.AsString() << shown.str();
  for (const auto& server : servers) {
    std::string token = hostTokenFromURL(server->url());
    EXPECT_TRUE(fs::exists(work.path() / ("IML" + token))) << token;
    EXPECT_TRUE(fs::exists(work.path() / ("JOV" + token))) << token;
    EXPECT_EQ(server->countRequests("GET", kImlEntries), 1u);
  }
  EXPECT_NE(shown.str().find("All servers have been successfully configured."), std::string::npos);
  fs::path report;
  for (const auto& entry : fs::directory_iterator(work.path())) {
    if (entry.path().filename().string().find("_MSClogs") != std::string::npos)
      report = entry.path() / "CompleteOutputfile.txt";
  }
  auto combined = common::readWholeFile(report);
  ASSERT_TRUE(combined.ok());
  EXPECT_NE(combined->find("\nOutput for " + servers[0]->url() + ": \n\n-x+x-"), std::string::npos);

  // One unreachable server fails the run after the others were handled.
  servers[3]->stop();
  fs::create_directories(work.path() / "out");
  auto partial = run(R"({"mpfile":"servers.txt","mplog":"MVEL","outputdirectory":"out"})",
                     std::make_shared<model::Host>());
  EXPECT_EQ(partial.result.ErrorCode(), 255);
  EXPECT_EQ(partial.result.ErrorReason.AsString(), "One or more servers failed to download logs.");
  EXPECT_NE(shown.str().find("Loading Configuration for " + servers[3]->url() + " : FAILED"),
            std::string::npos);

  std::ofstream(work.path() / "twice.txt")
      << lines << "--url " << servers[0]->url() << " -u a -p b\n";
  auto twice = run(R"({"mpfile":"twice.txt","mplog":"all"})", std::make_shared<model::Host>());
  EXPECT_EQ(twice.result.ErrorCode(), 7);
  for (const char* mplog : {"iml", "everything"}) {
    auto wrong = run(std::string(R"({"mpfile":"servers.txt","mplog":")") + mplog + "\"}",
                     std::make_shared<model::Host>());
    EXPECT_EQ(wrong.result.ErrorCode(), 3) << mplog;
    EXPECT_EQ(wrong.result.ErrorReason.AsString(), "Error in mplogs options");
  }
}

}  // namespace
}  // namespace morvarest::commands::serverlogs
