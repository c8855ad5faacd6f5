// The built zoltra-ormund as a process: it starts on a chosen port, answers, and stops on SIGTERM.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_process.hpp"
#include "common/files.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/service_credential.hpp"
#include "support/log_capture.hpp"

namespace {

// The NAME=path entry that points the service at the test credential file. The planted log folder
// case uses it directly: that case runs bare, and needs a good credential so that the folder is
// what stops the start.
std::string credentialSetting() {
  return std::string(common::kServiceCredentialEnv) + "=" +
         common::testing::testServiceCredentialFile();
}

// zoltra-ormund with only the given environment, plus the test credential and a temporary folder
// of its own unless `bare`; standard error joins the output.
struct OwnTemporaryFolder {
  solver::testing::TempFolder temp;  // made before the process and removed after it
};
// The folder is held in a base, not a member, because bases are built in the order listed and
// ahead of members. So temp has a path when withDefaults puts it in the environment handed to
// ChildProcess, and it outlives that base on destruction. Swapping the two bases would break both.
class ZoltraProcess : private OwnTemporaryFolder, public common::testing::ChildProcess {
 public:
  explicit ZoltraProcess(std::vector<std::string> environment, bool bare = false)
      : ChildProcess(ZOLTRA_ORMUND_BINARY, bare ? environment : withDefaults(environment), true) {}

 private:
  std::vector<std::string> withDefaults(std::vector<std::string> environment) {
    environment.push_back(credentialSetting());
    environment.push_back("TMPDIR=" + temp.str());
    return environment;
  }
};

std::string portOf(const std::string& line) {
  size_t colon = line.rfind(':');
  size_t end = line.find('"', colon);
  return colon == std::string::npos ? std::string() : line.substr(colon + 1, end - colon - 1);
}

TEST(ZoltraProcess, ServesAndStopsOnSigterm) {
  solver::testing::TempFolder logs;
  // Port 0 lets the system pick a free port, so parallel runs do not collide. The real number is
  // known only from the "Server listening" line, which is why the test waits for it before
  // building the base address.
  ZoltraProcess process({"ZOLTRA_PORT=0", "ZOLTRA_BIND_ADDRESS=127.0.0.1", "PATH=/usr/bin:/bin",
                         "ZOLTRA_LOG_FOLDER=" + logs.str()});
  ASSERT_FALSE(process.waitForLine("Server starting").empty());
  std::string started = process.waitForLine("Server listening");
  ASSERT_FALSE(started.empty());
  std::string base = "http://127.0.0.1:" + portOf(started);

  common::http::Client client;
  // Sent without the credential header, so the health check must answer callers that have none.
  auto health = client.get(base + "/healthz");
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(health->status, 204);
  auto credential = common::loadServiceCredential();
  ASSERT_TRUE(credential.ok());
  auto post = [&](const std::string& path, const std::string& body, bool withCredential = true) {
    common::http::ClientRequest request;
    request.method = "POST";
    request.url = base + path;
    request.body = body;
    request.headers.set("Content-Type", "application/json");
    if (withCredential)
      request.headers.set(std::string(common::kServiceCredentialHeader), credential->secret());
    return client.send(request);
  };
  const std::string resolve = "/api/zoltra/cbl/components/resolveDependencies/";
  // The same path and body go out twice, and only the header differs. Without it the answer is
  // 401, with it 400, so the credential is judged before the body is.
  auto unauthorized = post(resolve, R"({"members": []})", false);
  ASSERT_TRUE(unauthorized.ok());
  EXPECT_EQ(unauthorized->status, 401);
  EXPECT_FALSE(process.waitForLine("Refused request without the service credential").empty());
  auto refused = post(resolve, R"({"members": []})");
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 400);

  // One whole solve, its catalogue named by folder.
  solver::testing::TempFolder folder;
  const std::string cases = "tests/data/solve/halvo_update_online/";
  auto catalogue = common::readWholeFile(cases + "catalogue.json");
  auto request = common::readWholeFile(cases + "request.json");
  ASSERT_TRUE(catalogue.ok() && request.ok());
  ASSERT_TRUE(common::createFileOnce(folder.str() + "/pkg_details.json", *catalogue, 0640).ok());
  // Cuts the request at its last closing brace and adds one more member: `{"a":1}` becomes
  // `{"a":1, "PkgJsonPath": "<folder>"}`. The request file must hold a non-empty object, or the
  // added comma would make the JSON invalid.
  std::string body = request->substr(0, request->rfind('}')) + R"(, "PkgJsonPath": )" +
                     common::json::encode(folder.str()) + "}";
  auto solved = post("/api/zoltra/installset/calculate", body);
  ASSERT_TRUE(solved.ok());
  EXPECT_EQ(solved->status, 200) << solved->body;
  EXPECT_NE(solved->body.find(R"("ReturnCode":0)"), std::string::npos) << solved->body;
  EXPECT_NE(solved->body.find(R"("SequenceDetails":[{)"), std::string::npos) << solved->body;

  // The log is read after the process has ended; reading it earlier could miss lines not yet
  // written.
  EXPECT_EQ(process.stop(SIGTERM), 0);
  // The requestor's file is written by its own thread; the service empties it before it ends.
  const auto lines = solver::testing::ReadLines(logs.str() + "/zoltra.log");
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find(R"(HTTP request completed {"duration_ms":)"), std::string::npos)
      << lines.back();
}

TEST(ZoltraProcess, PortInUseEndsWithStatusOne) {
  ZoltraProcess first({"ZOLTRA_PORT=0", "ZOLTRA_BIND_ADDRESS=127.0.0.1"});
  std::string started = first.waitForLine("Server listening");
  ASSERT_FALSE(started.empty());
  // The first process must still be running here, since it is what holds the port.
  ZoltraProcess second({"ZOLTRA_PORT=" + portOf(started), "ZOLTRA_BIND_ADDRESS=127.0.0.1"});
  // The start is announced before the port is tried, so the failure follows it.
  const std::string starting = second.waitForLine("Server starting");
  // The closing quote is part of the search, so port 808 would not match a line that names 8080.
  EXPECT_NE(starting.find(R"("address":"http://127.0.0.1:)" + portOf(started) + R"(")"),
            std::string::npos)
      << starting;
  EXPECT_FALSE(second.waitForLine("Failed to start server").empty());
  // No SIGTERM is passed here, unlike for the first process: status 1 is the second one's own
  // verdict on its failed start.
  EXPECT_EQ(second.stop(0), 1);
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

// Nothing is served, and nothing written, when the credential or the shared log folder is unsafe.
TEST(ZoltraProcess, UnsafeStartUpFilesEndWithStatusOneNamingThem) {
  namespace fs = std::filesystem;
  solver::testing::TempFolder temp;
  const fs::path data = temp.path() / "data";
  const fs::path loose = temp.path() / "loose.credential";
  // The place under TMPDIR where the service expects its log folder. A link to `elsewhere` is put
  // there first, so anything written through it would show up in that folder.
  const fs::path planted = temp.path() / "tmp" / "brisel-zoltra-ormund";
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directories(data);
  fs::create_directories(planted.parent_path());
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, planted);
  ASSERT_TRUE(common::createFileOnce(loose, std::string(64, 'a'), 0644).ok());
  const std::string base[] = {"ZOLTRA_PORT=0", "ZOLTRA_BIND_ADDRESS=127.0.0.1"};
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    // Text that a line of the output must contain, so the message has to name the exact path at
    // fault.
    std::string named;
  };
  const Case cases[] = {
      {"no credential file", {"PROGRAMDATA=" + data.string()},
       (data / "OSTREL" / "service.credential").string()},
      {"credential others may read", {"OSTREL_SERVICE_CREDENTIAL=" + loose.string()},
       loose.string()},
      {"planted log folder",
       {credentialSetting(), "TMPDIR=" + planted.parent_path().string()},
       "log folder " + planted.string() + " is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> environment = c.environment;
    environment.insert(environment.end(), std::begin(base), std::end(base));
    // Bare, because the default credential and TMPDIR would otherwise be added to the case's own
    // settings and could hide the fault being tested.
    ZoltraProcess process(environment, true);
    EXPECT_FALSE(process.waitForLine(c.named).empty());
    EXPECT_EQ(process.stop(0), 1);
  }
  // A refused start leaves no trace: nothing went through the link, and the absent credential
  // folder was not created on the way.
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(data / "OSTREL"));
}

}  // namespace
