// The built tool against the simulator, as Ostrel Server runs it: a request that never got its
// answer, or one the controller took, must show in the exit status, whatever the command.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/tool_process_fixture.hpp"

namespace morvarest {
namespace {

#ifdef MORVAREST_BIN

std::string gzipped(const std::string& text) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A loopback port on which nobody listens: bound but not listening, and held while the test
// runs, so a connection is refused and no other test's server can take the port meanwhile.
class ClosedPort {
 public:
  ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class ToolExitStatus : public testing::ToolProcessTest {
 protected:
  ToolExitStatus() : ToolProcessTest(MORVAREST_BIN) {}
  void SetUp() override {
    ToolProcessTest::SetUp();
    if (sim) login = {"--url", sim->url(), "-u", "admin", "-p", "admin-password", "--nologo"};
  }

  // A command run with the simulator's URL and credentials.
  testing::ProcessResult tool(std::vector<std::string> args) {
    args.insert(args.end(), login.begin(), login.end());
    return run(args);
  }
  void payload(const std::string& name, const std::string& path, const std::string& body) {
    testing::WriteText(dir.path() / name, R"({"path":")" + path + R"(","body":)" + body + "}");
  }

  std::vector<std::string> login;
};

constexpr const char* kReset = "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset";
constexpr const char* kBios = "/redfish/v1/Systems/1/Bios/Settings";
constexpr const char* kAccount = "/redfish/v1/AccountService/Accounts/1";
constexpr const char* kLogin = "Discovering data...Done\n";  // printed by the sign-in

struct WriteCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void(redfish_sim::Simulator&)> fault;
  int exit;
  const char* out;  // the whole output, or nullptr when only the exit status is the contract
};

// A write that never reached the controller ends with the transport's code, never 0.
TEST_F(ToolExitStatus, RawRequestsThatGotNoAnswerFail) {
  payload("reset.json", kReset, R"({"ResetType":"ForceRestart"})");
  payload("bios.json", kBios, R"({"Attributes":{"BootMode":"Uefi"}})");
  auto drop = [](const char* method, const char* path) {
    // Every time: the transport may try a dropped request again on a fresh connection.
    return [=](redfish_sim::Simulator& sim) { sim.dropConnection(method, path, -1); };
  };
  const std::vector<WriteCase> cases = {
      {"rawpost dropped", {"rawpost", "reset.json"}, drop("POST", kReset), 33, nullptr},
      {"rawpost --response dropped",
       {"rawpost", "reset.json", "--response"},
       drop("POST", kReset),
       33,
       nullptr},
      {"rawpatch dropped", {"rawpatch", "bios.json"}, drop("PATCH", kBios), 33, nullptr},
      {"rawput dropped", {"rawput", "bios.json"}, drop("PUT", kBios), 33, nullptr},
      {"rawdelete dropped", {"rawdelete", kAccount}, drop("DELETE", kAccount), 33, nullptr},
      {"rawdelete --response dropped",
       {"rawdelete", kAccount, "--response"},
       drop("DELETE", kAccount),
       33,
       nullptr},
      {"rawhead dropped",
       {"rawhead", "/redfish/v1/Chassis"},
       drop("", "/redfish/v1/Chassis"),
       33,
       nullptr},
      {"rawdelete malformed headers", {"rawdelete", kAccount, "--headers=NoColon"}, {}, 3, nullptr},
      {"rawdelete --response refused 404",
       {"rawdelete", "/redfish/v1/AccountService/Accounts/42", "--response"},
       {},
       6,
       nullptr},
      {"rawdelete --response refused 500",
       {"rawdelete", kAccount, "--response"},
       [](redfish_sim::Simulator& sim) { sim.failWith("DELETE", kAccount, 500); },
       12,
       nullptr},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim->clearFaults();
    if (c.fault) c.fault(*sim);
    auto result = tool(c.args);
    EXPECT_EQ(result.status, c.exit) << result.out << result.err;
    if (c.out != nullptr) {
      EXPECT_EQ(result.out, c.out);
    }
  }
}

// The transport's own reason reaches the operator, and a refused connection exits non-zero too.
TEST_F(ToolExitStatus, UnreachableControllerIsNamedInTheFailure) {
  sim->dropConnection("POST", kReset);
  payload("reset.json", kReset, R"({"ResetType":"On"})");
  auto dropped = tool({"rawpost", "reset.json"});
  EXPECT_EQ(dropped.status, 33);
  EXPECT_NE(dropped.out.find("Morva may be resetting or unreachable."), std::string::npos)
      << dropped.out;

  ClosedPort port;
  ASSERT_NE(port.port(), 0);
  std::string closed = "https://127.0.0.1:" + std::to_string(port.port());
  // The sign-in is the first request of a run with credentials, whatever the command.
  {
    std::vector<std::string> args = {"rawdelete", kAccount};
    args.insert(args.end(), {"--url", closed, "-u", "admin", "-p", "admin-password", "--nologo"});
    auto refused = run(args);
    SCOPED_TRACE(args[0]);
    EXPECT_NE(refused.status, 0) << refused.out;
    // One message, with the transport's reason.
    const std::string said = "Login failed: ";
    EXPECT_NE(refused.out.find(said), std::string::npos) << refused.out;
    EXPECT_EQ(refused.out.find(said), refused.out.rfind(said)) << refused.out;
    EXPECT_EQ(refused.out.find("login failed: "), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("cannot connect"), std::string::npos) << refused.out;
  }
}

TEST_F(ToolExitStatus, SuccessAnswersOfWritesExitZeroWithTheirUsualOutput) {
  auto noContent = [](const char* method, const char* path) {
    return [=](redfish_sim::Simulator& sim) {
      redfish_sim::FaultRule rule;
      rule.method = method;
      rule.path = path;
      rule.kind = redfish_sim::FaultKind::kJson;
      rule.status = 204;
      sim.addFault(rule);
    };
  };
  payload("reset.json", kReset, R"({"ResetType":"On"})");
  payload("bios.json", kBios, R"({"Attributes":{"BootMode":"Uefi"}})");
  const std::vector<WriteCase> cases = {
      {"rawdelete 204", {"rawdelete", kAccount}, noContent("DELETE", kAccount), 0, kLogin},
      {"rawdelete 204 -v",
       {"rawdelete", kAccount, "-v"},
       noContent("DELETE", kAccount),
       0,
       "Discovering data...Done\n[204] The operation completed successfully.\n"
       "MorvaRest return code: 0\n"},
      {"rawdelete 200", {"rawdelete", kAccount}, {}, 0, kLogin},
      {"rawpost 204", {"rawpost", "reset.json"}, noContent("POST", kReset), 0, kLogin},
      {"rawpatch 204 -v",
       {"rawpatch", "bios.json", "--verbose"},
       noContent("PATCH", kBios),
       0,
       "Discovering data...Done\n[204] The operation completed successfully.\n"
       "MorvaRest return code: 0\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim->clearFaults();
    ASSERT_TRUE(sim->putResource(kAccount, R"({"Id":"1","UserName":"admin"})").ok());
    if (c.fault) c.fault(*sim);
    auto result = tool(c.args);
    EXPECT_EQ(result.status, c.exit) << result.out << result.err;
    if (c.out != nullptr) {
      EXPECT_EQ(result.out, c.out);
    }
  }
}

// The selection belongs to the user: runs that sign in with credentials end their own session
// without losing it; only the logout command clears it.
TEST_F(ToolExitStatus, SelectionOutlivesBasicAuthRuns) {
  auto selected = tool({"select", "Bios."});
  ASSERT_EQ(selected.status, 0) << selected.out << selected.err;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto got = tool({"get", "BootMode"});
    EXPECT_EQ(got.status, 0) << got.out << got.err;
  }
  auto set = tool({"set", "BootMode=LegacyBios"});
  EXPECT_EQ(set.status, 0) << set.out << set.err;
  auto saved = tool({"save", "--filename", "saved.json"});
  EXPECT_EQ(saved.status, 0) << saved.out << saved.err;

  EXPECT_EQ(tool({"logout"}).status, 0);
  auto after = tool({"get", "BootMode"});
  EXPECT_NE(after.status, 0) << after.out;
}

// A CA given the way other TLS programs take one, in SSL_CERT_FILE or SSL_CERT_DIR, is trusted;
// without either the host's own roots decide, and they do not know the simulator.
TEST_F(ToolExitStatus, TrustHonoursSslCertFileAndDir) {
  auto withEnvironment = [&](std::vector<std::string> variables,
                             std::vector<std::string> command = {"rawget", "/redfish/v1/"}) {
    std::vector<std::string> argv = {"/usr/bin/env",  "-u",
                                     "SSL_CERT_FILE", "-u",
                                     "SSL_CERT_DIR",  "HOME=" + (dir.path() / "home").string()};
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.push_back(MORVAREST_BIN);
    argv.insert(argv.end(), command.begin(), command.end());
    argv.insert(argv.end(), login.begin(), login.end());
    return testing::RunProcess(argv, dir.path());
  };
  auto file = withEnvironment({"SSL_CERT_FILE=" + sim->caCertificatePath().string()});
  EXPECT_EQ(file.status, 0) << file.out << file.err;
  auto folder = withEnvironment({"SSL_CERT_DIR=" + (dir.path() / "certs").string()});
  EXPECT_EQ(folder.status, 0) << folder.out << folder.err;
  // Untrusted is not unreachable: the failure names the issuer whose CA is missing, in the sign-in
  // of a run with credentials and in the probe ahead of a login.
  const std::string issuer = "certificate not trusted, issuer /O=Ostrel Test/CN=Ostrel Test";
  auto signIn = withEnvironment({});
  EXPECT_EQ(signIn.status, 32);
  EXPECT_NE(signIn.out.find(issuer), std::string::npos) << signIn.out;
  auto untrusted = withEnvironment({}, {"login"});
  EXPECT_EQ(untrusted.status, 149);
  EXPECT_NE(untrusted.out.find("ERROR   : Morva certificate not trusted (issuer /"),
            std::string::npos)
      << untrusted.out;
  EXPECT_EQ(untrusted.out.find("Failed to detect"), std::string::npos) << untrusted.out;
}

// set's filter compares only scalars: an object or a list reads as the empty text, so "Boot="
// picks the system whose Boot is an object.
TEST_F(ToolExitStatus, SetFilterWithEmptyValueMatchesAnObjectProperty) {
  ASSERT_EQ(tool({"select", "ComputerSystem."}).status, 0);
  sim->clearRequests();
  auto set = tool({"set", "HostName=tagged", "--filter", "Boot="});
  EXPECT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_EQ(sim->countRequests("PATCH", "/redfish/v1/Systems/1"), 1u);
  auto none = tool({"set", "HostName=other", "--filter", "Boot=Pxe"});
  EXPECT_EQ(none.status, 23) << none.out;
}

TEST_F(ToolExitStatus, SavedConfigurationIsOwnerOnly) {
  ASSERT_EQ(tool({"select", "Bios."}).status, 0);
  auto mode = [&](const char* name) {
    struct stat info {};
    EXPECT_EQ(::stat((dir.path() / name).c_str(), &info), 0) << name;
    return info.st_mode & 07777;
  };
  auto saved = tool({"save", "--filename", "fresh.json"});
  ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
  EXPECT_EQ(mode("fresh.json"), 0600u);

  // An existing file keeps a narrower mode and loses a wider one.
  testing::WriteText(dir.path() / "narrow.json", "[]");
  ::chmod((dir.path() / "narrow.json").c_str(), 0400);
  testing::WriteText(dir.path() / "wide.json", "[]");
  ::chmod((dir.path() / "wide.json").c_str(), 0666);
  ASSERT_EQ(tool({"save", "--filename", "narrow.json"}).status, 0);
  ASSERT_EQ(tool({"save", "--filename", "wide.json"}).status, 0);
  EXPECT_EQ(mode("narrow.json"), 0400u);
  EXPECT_EQ(mode("wide.json"), 0600u);
}

TEST_F(ToolExitStatus, SetPasswordAnsweredNoContentSucceedsAndReboots) {
  const char* action = "/redfish/v1/Systems/1/Bios/Actions/Bios.ChangePassword";
  redfish_sim::FaultRule rule;
  rule.method = "POST";
  rule.path = action;
  rule.kind = redfish_sim::FaultKind::kJson;
  rule.status = 204;
  sim->addFault(rule);
  auto result = tool({"setpassword", "--newpassword", "new-one", "--currentpassword", "old-one",
                      "--reboot", "ForceRestart"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(sim->countRequests("POST", action), 1u);
  EXPECT_EQ(sim->countRequests("POST", kReset), 1u);
}

TEST_F(ToolExitStatus, ServerLogFieldNameWithNulByteIsPrinted) {
  redfish_sim::FaultRule rule;
  rule.method = "GET";
  rule.path = "/redfish/v1/Systems/1/LogServices/IML/Entries";
  rule.kind = redfish_sim::FaultKind::kJson;
  rule.status = 200;
  rule.body = R"({"Members":[{"Id":"1","Message":"kept","Oem":{"Qvx":{"Ab\u0000cd":"x"}}}]})";
  sim->addFault(rule);
  auto result = tool({"serverlogs", "--selectlog=IML"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("Message=kept"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(std::string("Ab\0cd=x", 7)), std::string::npos) << result.out;
}

TEST_F(ToolExitStatus, BlobOfConcatenatedGzipMembersReadsWhole) {
  sim->putBlob("factory", "birthcert", gzipped("first member\n") + gzipped("second member\n"));
  auto result = tool({"korblin", "--read", "--namespace", "factory", "--key", "birthcert"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("first member\nsecond member\n"), std::string::npos) << result.out;
}

// The server list names every controller the run reaches; the run itself needs no host and no
// credentials. Without --url it runs in a network namespace of its own, where nothing answers, so
// the listed server fails but the run gets that far.
TEST_F(ToolExitStatus, MultiServerLogsRunWithoutAHostOfTheirOwn) {
  testing::WriteText(dir.path() / "servers.txt",
                     "--url https://127.0.0.1:1 -u admin -p admin-password\n");
  std::filesystem::create_directories(dir.path() / "out");
  auto result = run({"serverlogs", "--mpfile", "servers.txt", "--mplog", "IML", "--outputdirectory",
                     "out", "--nologo"},
                    /*ownNetwork=*/true);
  EXPECT_EQ(result.status, 255) << result.out << result.err;
  EXPECT_EQ(result.out.find("Authentication required"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Downloading logs for multiple servers..."), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Loading Configuration for https://127.0.0.1:1 : FAILED"),
            std::string::npos)
      << result.out;
}

#endif

}  // namespace
}  // namespace morvarest
