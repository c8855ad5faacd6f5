// The built zoltra-ormund as a process: it starts on a chosen port, answers, and stops on SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "support/log_capture.hpp"

namespace {

class ZoltraProcess {
 public:
  explicit ZoltraProcess(const std::vector<std::string>& environment) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipeEnds[1], 1);
      ::close(pipeEnds[0]);
      ::close(pipeEnds[1]);
      std::vector<char*> env;
      for (const std::string& item : environment) env.push_back(const_cast<char*>(item.c_str()));
      env.push_back(nullptr);
      char* argv[] = {const_cast<char*>(ZOLTRA_ORMUND_BINARY), nullptr};
      ::execve(argv[0], argv, env.data());
      ::_exit(127);
    }
    ::close(pipeEnds[1]);
    out_ = pipeEnds[0];
  }
  ~ZoltraProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // Reads standard output until a line holding `text` arrives; "" when the process ends first.
  std::string waitForLine(const std::string& text) {
    char buffer[4096];
    while (true) {
      size_t newline;
      while ((newline = pending_.find('\n')) != std::string::npos) {
        std::string line = pending_.substr(0, newline);
        pending_.erase(0, newline + 1);
        if (line.find(text) != std::string::npos) return line;
      }
      ssize_t count = ::read(out_, buffer, sizeof buffer);
      if (count <= 0) return {};
      pending_.append(buffer, static_cast<size_t>(count));
    }
  }

  // Sends the signal and returns the exit status (-1 when it did not exit normally).
  int stop(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool reaped_ = false;
  std::string pending_;
};

std::string portOf(const std::string& line) {
  size_t colon = line.rfind(':');
  size_t end = line.find('"', colon);
  return colon == std::string::npos ? std::string() : line.substr(colon + 1, end - colon - 1);
}

TEST(ZoltraProcess, ServesAndStopsOnSigterm) {
  ZoltraProcess process({"ZOLTRA_PORT=0", "ZOLTRA_BIND_ADDRESS=127.0.0.1", "PATH=/usr/bin:/bin"});
  std::string started = process.waitForLine("Server starting");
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
  ASSERT_TRUE(common::createFileOnce(folder.path() + "/pkg_details.json", *catalogue, 0640).ok());
  std::string body = request->substr(0, request->rfind('}')) + R"(, "PkgJsonPath": )" +
                     common::json::encode(folder.path()) + "}";
  auto solved = client.post(base + "/api/zoltra/installset/calculate", body, "application/json");
  ASSERT_TRUE(solved.ok());
  EXPECT_EQ(solved->status, 200) << solved->body;
  EXPECT_NE(solved->body.find(R"("ReturnCode":0)"), std::string::npos) << solved->body;
  EXPECT_NE(solved->body.find(R"("SequenceDetails":[{)"), std::string::npos) << solved->body;

  EXPECT_EQ(process.stop(SIGTERM), 0);
}

TEST(ZoltraProcess, PortInUseEndsWithStatusOne) {
  ZoltraProcess first({"ZOLTRA_PORT=0", "ZOLTRA_BIND_ADDRESS=127.0.0.1"});
  std::string started = first.waitForLine("Server starting");
  ASSERT_FALSE(started.empty());
  ZoltraProcess second({"ZOLTRA_PORT=" + portOf(started), "ZOLTRA_BIND_ADDRESS=127.0.0.1"});
  EXPECT_FALSE(second.waitForLine("Failed to start server").empty());
  EXPECT_EQ(second.stop(0), 1);
  EXPECT_EQ(first.stop(SIGTERM), 0);
}

}  // namespace
