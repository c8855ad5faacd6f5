// The built tool against the simulator. The tool trusts only the system's trust folder, so each run
// gets a private mount namespace in which that folder also holds the simulator's CA.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "common/test_certs.hpp"
#include "redfishlib/internal/commands/raw/raw_support.hpp"
#include "support/core_support.hpp"

namespace morvarest {
namespace {

#ifdef MORVAREST_BIN

// The host's own trust only (no SSL_CERT_* of the caller), with the test's folder bound over it.
constexpr const char* kBindTrust =
    R"(unset SSL_CERT_FILE SSL_CERT_DIR && mount --bind "$1" "$2" && shift 2 && exec "$@")";

class RawProcess : public testing::RawCommandTest {
 protected:
  void SetUp() override {
    RawCommandTest::SetUp();
    auto trust =
        common::writeTrustFolder(trustFolder, sim->caCertificatePath(), common::SystemRoots::kKept);
    ASSERT_TRUE(trust.ok()) << trust.error().text();
    auto probe = testing::RunProcess(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "true"}, dir.path());
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespaces here: " << probe.err;
  }

  testing::ProcessResult tool(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/unshare",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "/bin/sh",
                                     "-c",
                                     kBindTrust,
                                     "sh",
                                     trustFolder.string(),
                                     common::kSystemTrustFolder,
                                     MORVAREST_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> host = {"--url", sim->url(), "--sessionid", token, "--nologo"};
    argv.insert(argv.end(), host.begin(), host.end());
    return testing::RunProcess(argv, dir.path());
  }

  testing::ScratchDir dir;
  std::filesystem::path trustFolder = dir.path() / "certs";  // bound over the host's
};

TEST_F(RawProcess, RawgetPrintsStatusLineThenTheResource) {
  auto result = tool({"rawget", "/redfish/v1/Systems/1"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::string first = "[200] The operation completed successfully.\n";
  ASSERT_EQ(result.out.rfind(first, 0), 0u) << result.out;
  auto resource = json::Value::Parse(result.out.substr(first.size()));
  ASSERT_TRUE(resource.ok()) << result.out;
  EXPECT_STREQ(resource->get()["SerialNumber"].GetString(), "QSIM0000001");

  // rawget has no JSON output option: -j is refused like any unknown option.
  result = tool({"rawget", "/redfish/v1/Systems/1", "-j"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "rawget: error: The option outputType is not available for rawget\n");
}

// The host's roots are looked up in its trust folder by subject hash, not read from the bundle
// file: a root listed only under its hash is trusted, and one only in the bundle is not.
TEST_F(RawProcess, RootsAreFoundUnderTheirHashInTheSystemFolder) {
  trustFolder = dir.path() / "hashed-only";
  auto trust = common::writeTrustFolder(trustFolder, sim->caCertificatePath(),
                                        common::SystemRoots::kLeftOut);
  ASSERT_TRUE(trust.ok()) << trust.error().text();
  std::filesystem::remove(trustFolder / "ca-certificates.crt");
  EXPECT_EQ(tool({"rawget", "/redfish/v1/"}).status, 0);

  trustFolder = dir.path() / "bundle-only";
  std::filesystem::create_directories(trustFolder);
  std::filesystem::copy_file(sim->caCertificatePath(), trustFolder / "ca-certificates.crt");
  EXPECT_NE(tool({"rawget", "/redfish/v1/"}).status, 0);
}

TEST_F(RawProcess, RawgetRefusalsExitWithTheirCodes) {
  auto result = tool({"rawget", "/redfish/v1/NoSuchThing"});
  EXPECT_EQ(result.status, 63);
  EXPECT_EQ(result.out, "The resource at the URI '/redfish/v1/NoSuchThing' was not found.\n");
  sim->unavailableFor("GET", "/redfish/v1/UpdateService", 1);
  result = tool({"rawget", "/redfish/v1/UpdateService", "--silent"});
  EXPECT_EQ(result.status, 33);
  EXPECT_EQ(result.out, "33\n");
}

TEST_F(RawProcess, RawpostSendsThePayloadFile) {
  testing::WriteText(
      dir.path() / "payload.json",
      R"({"path":"/redfish/v1/AccountService/Accounts","body":{"UserName":"op","Password":"pw","RoleId":"Operator"}})");
  auto result = tool({"rawpost", "payload.json", "--response", "-v"});
  EXPECT_EQ(result.status, 0) << result.err;
  std::istringstream lines(result.out);
  std::string status, body, code;
  std::getline(lines, status);
  std::getline(lines, body);
  std::getline(lines, code);
  EXPECT_EQ(status, "[201] The operation completed successfully.");
  auto created = json::Value::Parse(body);
  ASSERT_TRUE(created.ok()) << result.out;
  EXPECT_STREQ(created->get()["UserName"].GetString(), "op");
  EXPECT_EQ(code, "MorvaRest return code: 0");

  // The multi form: one request per path; a member that is no object is skipped.
  testing::WriteText(dir.path() / "multi.json",
                     R"({"/redfish/v1/Systems/1/Actions/ComputerSystem.Reset":{"ResetType":"On"},
                         "/redfish/v1/AccountService/Accounts":{"UserName":"op2","Password":"pw","RoleId":"Operator"},
                         "/redfish/v1/Chassis":7})");
  sim->clearRequests();
  result = tool({"rawpost", "multi.json"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Systems/1/Actions/ComputerSystem.Reset"), 1u);
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/AccountService/Accounts"), 1u);
  EXPECT_EQ(sim->countRequests("POST", "/redfish/v1/Chassis"), 0u);

  result = tool({"rawpost", "missing.json"});
  EXPECT_EQ(result.status, 4);
  EXPECT_NE(result.out.find("Error: Input file '' was not formatted properly.\n"),
            std::string::npos)
      << result.out;
}

TEST_F(RawProcess, RawdeleteOfMissingResourceExits6) {
  auto result = tool({"rawdelete", "/redfish/v1/AccountService/Accounts/42"});
  EXPECT_EQ(result.status, 6);
  EXPECT_EQ(result.out, "ResourceNotFound\n");
}
#endif

}  // namespace
}  // namespace morvarest
