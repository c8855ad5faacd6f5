// The install-set calculate and analysis routes over loopback, on the wired solver service.
#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/json.hpp"
#include "handler/rest/installset_handlers.hpp"
#include "handler/rest_fixture.hpp"
#include "lib/service/solver_service.hpp"
#include "support/log_capture.hpp"

namespace solver::rest {
namespace {

// Each test posts variants of one stored solve case to the calculate or analyze route and checks
// the status and a fragment of the answer. The fixture writes the case's catalogue into a
// temporary folder and keeps the request text, which its helpers extend by splicing members into
// the JSON. Service, server and log capture are made afresh for each test, so a test can also read
// the log lines its own requests caused. The case is read by a relative path, so the working
// directory must be the one that holds "solver/tests/data"'s parent path as spelled here.
const std::string kCase = "tests/data/solve/halvo_update_online/";

// "0,0,...,0": `count` values.
std::string manyZeros(size_t count) {
  // Starts as all commas and then overwrites the even positions: a count of 3 gives 5 characters,
  // "0,0,0". The count must be at least 1, since 2 * 0 - 1 wraps round to the largest size_t.
  std::string out(2 * count - 1, ',');
  for (size_t i = 0; i < out.size(); i += 2) out[i] = '0';
  return out;
}

class InstallSetRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    auto catalogue = common::readWholeFile(kCase + "catalogue.json");
    auto request = common::readWholeFile(kCase + "request.json");
    // A fatal failure here leaves SetUp before either result is dereferenced, and GoogleTest then
    // skips the test body.
    ASSERT_TRUE(catalogue.ok() && request.ok());
    // Requests name only the folder, so the file must carry the name the service looks for in it.
    ASSERT_TRUE(common::createFileOnce(folder_.str() + "/pkg_details.json", *catalogue, 0640).ok());
    request_ = *request;
  }
  // The case's request with extra members appended.
  std::string body(const std::string& extra) const {
    // Cuts the text at its last closing brace and closes it again after the new member: {"a": 1}
    // with "b": 2 becomes {"a": 1, "b": 2}. The stored request must be an object with at least one
    // member, or the comma would stand first.
    return request_.substr(0, request_.rfind('}')) + ", " + extra + "}";
  }
  std::string withFolder() const {
    return body(R"("PkgJsonPath": )" + common::json::encode(folder_.str()));
  }

  // The case's request naming its own log path.
  std::string withLogsPath(const std::string& path) const {
    std::string text = withFolder();
    const std::string options = R"("ExtraOptions": {)";
    // The path goes in as the first member of ExtraOptions, and the trailing comma relies on
    // another member following it. The search text must match the stored request to the space; if
    // it is not found, replace throws std::out_of_range.
    return text.replace(text.find(options), options.size(),
                        options + R"("LogsPath": )" + common::json::encode(path) + ",");
  }

  config::LoggerConfig toStandardOutput() const {
    config::LoggerConfig config = config::GetDefaultLoggerConfig();
    config.RequestorLogPaths.clear();  // every request logs to standard output
    // The allowed root is a subfolder of the temporary folder, which leaves room beside it for
    // paths that must be refused.
    config.LogRoots = {logRoot_.str() + "/logs"};
    return config;
  }
  // Members are built in the order declared, and toStandardOutput() reads this folder while logs_
  // is being built, so it has to stay above logs_.
  solver::testing::TempFolder logRoot_;
  solver::testing::LogCapture logs_{toStandardOutput()};
  solver::testing::TempFolder folder_;
  std::string request_;
  // Declared before server_ because the handlers are built from it. Destruction runs the other
  // way, so the server stops while the service, the folders and the log capture still exist.
  std::shared_ptr<const service::SolverService> service_ = service::StartSolverService();
  testing::RestServer server_{
      AppRouteHandlers{CalculateInstallSetHandler(service_), PreflightAPIHandler(service_), {}, {}}};
};

TEST_F(InstallSetRoutes, CalculateAnswersByFault) {
  // The `contains` text is a fragment of the answer, often cut off in the middle of a string where
  // the rest of the message may vary.
  struct Case {
    const char* name;
    std::string body;
    long status;
    std::string contains;
  };
  // The rows run from unreadable JSON to a solved request. In the depth row, 100 arrays inside two
  // objects make 102 levels against a limit of 64; in the count row the array alone holds one
  // value more than the million allowed.
  const Case cases[] = {
      {"empty body", "", 400, R"({"error":"Invalid JSON","detail":"decode failed: )"},
      {"wrong type", R"({"RequestorType": 5})", 400, R"("error":"Invalid JSON")"},
      {"nested too deeply", std::string(5000, '[') + std::string(5000, ']'), 400,
       R"("error":"Invalid JSON")"},
      // Past the door's limits though well within the reader's own.
      {"nested past the door's depth",
       R"({"Inventory": {"x": )" + std::string(100, '[') + std::string(100, ']') + "}}", 400,
       "JSON nested deeper than 64 levels"},
      {"more values than the door takes", R"({"x": [)" + manyZeros(1'000'001) + "]}", 400,
       "JSON holds more than 1000000 values"},
      {"no requestor", R"({"Inventory": {}})", 400, R"({"error":"requestorType is required"})"},
      {"unknown requestor", R"({"RequestorType": "nope"})", 400,
       R"({"error":"unsupported engine type: nope"})"},
      {"relative catalogue folder", body(R"("RequestorType": "HALVO", "PkgJsonPath": "depot/b1")"),
       400,
       R"({"error":"failed to load package info from path: path must be absolute, got: depot/b1"})"},
      {"folder without catalogue", body(R"("PkgJsonPath": "/nonexistent/b1")"), 400,
       R"({"error":"failed to load package info from path)"},
      {"solved", withFolder(), 200, R"("ReturnCode":0)"},
  };
  for (const Case& c : cases) {
    auto response = server_.post("/api/zoltra/installset/calculate", c.body);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, with the row's name
    // in the message.
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    EXPECT_NE(response.body.find(c.contains), std::string::npos) << c.name << ": " << response.body;
  }
}

// Two ids are in play: the header's is echoed to the caller, while the payload's marks the log
// lines of the calculation.
TEST_F(InstallSetRoutes, RequestIDFromThePayloadNamesTheLogLines) {
  common::http::Headers headers;
  headers.set("RequestID", "header-id");
  auto response = server_.send("POST", "/api/zoltra/installset/calculate", withFolder(), headers);
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.value("RequestID"), "header-id");
  // The case's own ExtraOptions.RequestID.
  auto lines = logs_.linesWith("Calculating install set");
  ASSERT_FALSE(lines.empty());
  // The SpanID from the answer ties the log line to this very request.
  EXPECT_NE(lines.back().find(":req-halvo:" + response.headers.value("SpanID") + ":"),
            std::string::npos)
      << lines.back();
}

TEST_F(InstallSetRoutes, CalculateLogsItsStepsInOrder) {
  ASSERT_EQ(server_.post("/api/zoltra/installset/calculate", withFolder()).status, 200);
  std::vector<std::string> steps;
  for (const std::string& line : logs_.lines()) {
    for (const char* step : {"Validating request payload", "Calculating install set",
                             "CalculateInstallSet completed successfully"}) {
      // ParseLine strips the line's prefix so that the message itself is compared. No step text is
      // the start of another, so a line is collected once at most.
      if (solver::testing::ParseLine(line).rest.starts_with(step)) steps.push_back(line);
    }
  }
  // Exactly three matches means that no step is missing or logged twice, and the indexing below
  // depends on it.
  ASSERT_EQ(steps.size(), 3U);
  EXPECT_NE(steps[0].find(R"("requestor_type":"HALVO")"), std::string::npos) << steps[0];
  EXPECT_TRUE(solver::testing::ParseLine(steps[1]).rest.starts_with("Calculating install set"));
  EXPECT_TRUE(
      solver::testing::ParseLine(steps[2]).rest.starts_with("CalculateInstallSet completed"));
}

TEST_F(InstallSetRoutes, RequestLogPathsStayInsideTheLogFolders) {
  namespace fs = std::filesystem;
  const fs::path root = logRoot_.path();
  fs::create_directories(root / "logs");
  fs::create_directories(root / "elsewhere");
  // A path through this link reads as lying under the log root but leads to the folder beside it.
  fs::create_directory_symlink(root / "elsewhere", root / "logs" / "link");
  struct Case {
    const char* name;
    fs::path path;
    long status;
    // What must exist after a 200 and must not exist after a 400.
    fs::path created;
  };
  // A path naming a folder gets a zoltra.log inside it, while run.log is used as the file itself.
  // The "logsx" row shares the root's leading characters without being inside it, so a plain
  // prefix comparison would let it through.
  const Case cases[] = {
      {"per-server folder", root / "logs" / "server-1", 200, root / "logs/server-1/zoltra.log"},
      {"named file", root / "logs" / "run.log", 200, root / "logs/run.log"},
      {"outside", root / "elsewhere" / "owned.conf", 400, root / "elsewhere/owned.conf"},
      {"sibling sharing the prefix", root / "logsx" / "owned.conf", 400, root / "logsx"},
      {"through a link out", root / "logs" / "link" / "owned.conf", 400,
       root / "elsewhere/owned.conf"},
  };
  for (const Case& c : cases) {
    for (const char* route :
         {"/api/zoltra/installset/calculate", "/api/zoltra/installset/analyze"}) {
      SCOPED_TRACE(std::string(c.name) + " " + route);
      auto response = server_.post(route, withLogsPath(c.path.string()));
      EXPECT_EQ(response.status, c.status) << response.body;
      EXPECT_EQ(fs::exists(c.created), c.status == 200);
      if (c.status == 400) {
        EXPECT_NE(response.body.find("outside the allowed log folders"), std::string::npos)
            << response.body;
      }
    }
  }
  // Three refused rows on two routes give 6 lines, one for each refused request.
  EXPECT_EQ(logs_.linesWith("Refused log path from payload").size(), 6U);
}

TEST_F(InstallSetRoutes, AnalyzeAnswersThePreflightForms) {
  struct Case {
    const char* name;
    std::string body;
    long status;
    std::string contains;
  };
  // Failures on this route come as an "Error" object with a Code and a Message, unlike the flat
  // "error" string of the calculate route.
  const Case cases[] = {
      {"not JSON", "{", 400, R"({"Error":{"Code":"MalformedRequest","Message":"Invalid JSON: )"},
      {"no requestor", R"({})", 400,
       R"("Code":"MissingParameter","Message":"RequestorType is required in the payload")"},
      {"unknown requestor", R"({"RequestorType": "nope"})", 400,
       R"("Code":"UnsupportedRequestor","Message":"RequestorType 'nope' is not supported")"},
      {"folder without catalogue", body(R"("PkgJsonPath": "/nonexistent/b1")"), 400,
       R"("Code":"InvalidPayload","Message":"Failed to load package info from path")"},
      {"analysed", withFolder(), 200, R"("IsStagingPathValid":true)"},
  };
  for (const Case& c : cases) {
    auto response = server_.post("/api/zoltra/installset/analyze", c.body);
    EXPECT_EQ(response.status, c.status) << c.name << ": " << response.body;
    EXPECT_NE(response.body.find(c.contains), std::string::npos) << c.name << ": " << response.body;
  }
}

}  // namespace
}  // namespace solver::rest
