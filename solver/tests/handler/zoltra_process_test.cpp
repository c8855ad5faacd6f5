// The built zoltra-ormund as a process: it starts on a chosen port, answers, and stops on SIGTERM.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_process.hpp"
#include "common/files.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "support/log_capture.hpp"

namespace {

// zoltra-ormund with only the given environment.
class ZoltraProcess : public common::testing::ChildProcess {
 public:
  explicit ZoltraProcess(const std::vector<std::string>& environment)
      : ChildProcess(ZOLTRA_ORMUND_BINARY, environment) {}
};

std::string portOf(const std::string& line) {
  size_t colon = line.rfind(':');
  size_t end = line.find('"', colon);
  return colon == std::string::npos ? std::string() : line.substr(colon + 1, end - colon - 1);
}

TEST(ZoltraProcess, ServesAndStopsOnSigterm) {
  ZoltraProcess process({"ZOLTRA_PORT=0", "ZOLTRA_BIND_ADDRESS=127.0.0.1", "PATH=/usr/bin:/bin"});
  ASSERT_FALSE(process.waitForLine("Server starting").empty());
  std::string started = process.waitForLine("Server listening");
  ASSERT_FALSE(started.empty());
  std::string base = "http://127.0.0.1:" + portOf(started);

  common::http::Client client;
  auto health = client.get(base + "/healthz");
  ASSERT_TRUE(health.ok());
  EXPECT_EQ(health->status, 204);
  auto refused = client.post(base + "/api/zoltra/cbl/components/resolveDependencies/",
                             R"({"members": []})", "application/json");
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused->status, 400);

  // One whole solve, its catalogue named by folder.
  solver::testing::TempFolder folder;
  const std::string cases = "tests/data/solve/halvo_update_online/";
  auto catalogue = common::readWholeFile(cases + "catalogue.json");
  auto request = common::readWholeFile(cases + "request.json");
  ASSERT_TRUE(catalogue.ok() && request.ok());
  ASSERT_TRUE(common::createFileOnce(folder.str() + "/pkg_details.json", *catalogue, 0640).ok());
  std::string body = request->substr(0, request->rfind('}')) + R"(, "PkgJsonPath": )" +
                     common::json::encode(folder.str()) + "}";
  auto solved = client.post(base + "/api/zoltra/installset/calculate", body, "application/json");
  ASSERT_TRUE(solved.ok());
  EXPECT_EQ(solved->status, 200) << solved->body;
  EXPECT_NE(solved->body.find(R"("ReturnCode":0)"), std::string::npos) << solved->body;
  EXPECT_NE(solved->body.find(R"("SequenceDetails":[{)"), std::string::npos) << solved->body;

  EXPECT_EQ(process.stop(SIGTERM), 0);
}

TEST(ZoltraProcess, PortInUseEndsWithStatusOne) {
  ZoltraProcess first({"ZOLTRA_PORT=0", "ZOLTRA_BIND_ADDRESS=127.0.0.1"});
  std::string started = first.waitForLine("Server listening");
  ASSERT_FALSE(started.empty());
  ZoltraProcess second({"ZOLTRA_PORT=" + portOf(started), "ZOLTRA_BIND_ADDRESS=127.0.0.1"});
  // The start is announced before the port is tried, so the failure follows it.
  const std::string starting = second.waitForLine("Server starting");
  EXPECT_NE(starting.find(R"("address":"http://127.0.0.1:)" + portOf(started) + R"(")"),
            std::string::npos)
      << starting;
  EXPECT_FALSE(second.waitForLine("Failed to start server").empty());
  EXPECT_EQ(second.stop(0), 1);
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

}  // namespace
