/*
 * Runs the client over real connections against ScriptedPeer, which gives prepared answers and
 * records the requests that reach it. A typical test registers answers with on(), makes the call,
 * then checks both the reply and what requests() saw. The peer also supplies the home folder in
 * which the client looks for its CA file, so the trust tests change that file to steer whether a
 * connection succeeds. One trust test starts this same program again in a private mount namespace,
 * and an environment variable tells the two runs apart. The last tests check address validation,
 * progress messages and record decoding without a peer.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "client/client.hpp"
#include "common/child_process.hpp"
#include "common/crypto.hpp"
#include "common/temp_folder.hpp"
#include "common/test_certs.hpp"
#include "models/models_json.hpp"
#include "support/scripted_peer.hpp"
#include "client/client_json.hpp"

namespace ostrel::client {
namespace {

using testing::Answer;
using testing::ScriptedPeer;

TEST(DoTest, SendsHeadersAndDecodesTheAnswer) {
  ScriptedPeer peer;
  // Answers are registered under the full path, while calls pass only the part after /brantis/v1:
  // "/jobs" below arrives as "/brantis/v1/jobs".
  peer.on("POST", "/brantis/v1/jobs",
          Answer{201,
                 testing::jobJson("j1", "PENDING", "Initializing"),
                 {{"Location", "/brantis/v1/jobs/j1"}}});
  // The token is handed over bare; the client adds the "Bearer " prefix checked below.
  std::unique_ptr<Client> client = peer.client("secret-token");
  std::string body = R"({"jobTemplate":"t"})";
  models::Job job;
  Reply reply = client->DoJSON("POST", "/jobs", &body, &job);
  ASSERT_TRUE(reply.ok()) << reply.error->text();
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.headers.value("Location"), "/brantis/v1/jobs/j1");
  EXPECT_EQ(job.id, "j1");
  EXPECT_EQ(job.state, "PENDING");
  std::vector<testing::SeenRequest> seen = peer.requests();
  // This has to be an ASSERT: with no recorded request, the seen[0] lines after it would read past
  // the end.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers["Authorization"], "Bearer secret-token");
  EXPECT_EQ(seen[0].headers["Accept"], "application/json");
  EXPECT_EQ(seen[0].headers["Content-Type"], "application/json");
  EXPECT_EQ(seen[0].body, body);
}

// An empty token and a call without a body must leave the headers out altogether, so the test
// counts them instead of comparing with an empty value.
TEST(DoTest, NoTokenSendsNoAuthorizationAndNoBodyNoContentType) {
  ScriptedPeer peer;
  peer.on("GET", "/brantis/v1/servers", Answer{200, testing::serversJson({}), {}});
  std::unique_ptr<Client> client = peer.client("");
  models::ServerListResponse list;
  ASSERT_TRUE(client->Get("/servers?limit=100&offset=0", list));
  std::vector<testing::SeenRequest> seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.count("Authorization"), 0u);
  EXPECT_EQ(seen[0].headers.count("Content-Type"), 0u);
  // The query reaches the peer unchanged, although the answer was registered for the path without
  // it.
  EXPECT_EQ(seen[0].target, "/brantis/v1/servers?limit=100&offset=0");
}

TEST(DoTest, ErrorAnswersBecomeTexts) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // The rows go from specific to general. A 401 gives a fixed text whatever its body says; a code
  // with a message gives "code: message"; a message alone stands by itself. A body that is not
  // JSON, or whose message is empty, falls back to the HTTP status line, so errorCode "X" in the
  // last row is dropped.
  const std::vector<Case> cases = {
      {401, R"({"errorCode":"AUTH_TOKEN_INVALID","message":"bad"})",
       "session expired or authentication failed (401 Unauthorized)"},
      {404,
       R"({"httpStatusCode":404,"errorCode":"SERVER_NOT_FOUND","message":"Server not found",)"
       R"("debugId":"x","errorDetails":[{"type":"path","issues":[]}]})",
       "SERVER_NOT_FOUND: Server not found"},
      {409, R"({"message":"busy"})", "busy"},
      {502, "<html>gateway</html>", "http 502: 502 Bad Gateway"},
      {500, R"({"errorCode":"X","message":""})", "http 500: 500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    // Each row needs a fresh peer because they all answer the same method and path.
    ScriptedPeer peer;
    peer.on("GET", "/brantis/v1/jobs/j", Answer{c.status, c.body, {}});
    models::Job job;
    Reply reply = peer.client()->DoJSON("GET", "/jobs/j", nullptr, &job);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error->text(), c.expected);
    // The numeric status stays readable on a failed reply, so callers can tell a 401 from a 404
    // without parsing the text.
    EXPECT_EQ(reply.status, c.status);
  }
}

TEST(DoTest, NoContentLeavesTheRecordEmptyAndUndecodableBodyFails) {
  ScriptedPeer peer;
  peer.on("GET", "/brantis/v1/jobs/empty", Answer{204, "", {}});
  peer.on("GET", "/brantis/v1/jobs/bad", Answer{200, "not json", {}});
  std::unique_ptr<Client> client = peer.client();
  models::Job job;
  // The 204 call comes first: both calls share the job record, and its id must be checked before
  // the undecodable answer is read into it.
  Reply reply = client->DoJSON("GET", "/jobs/empty", nullptr, &job);
  EXPECT_TRUE(reply.ok());
  EXPECT_EQ(reply.status, 204);
  EXPECT_TRUE(job.id.empty());
  reply = client->DoJSON("GET", "/jobs/bad", nullptr, &job);
  ASSERT_FALSE(reply.ok());
  // Only the prefix is compared, since the rest is the JSON parser's own wording.
  EXPECT_TRUE(reply.error->text().starts_with("decoding response: ")) << reply.error->text();
}

TEST(DoTest, VerboseSinkGetsFriendlyLinesExceptForQuietCalls) {
  ScriptedPeer peer;
  peer.on("GET", "/brantis/v1/servers", Answer{200, testing::serversJson({}), {}});
  peer.on("GET", "/brantis/v1/jobs/j", Answer{200, testing::jobJson("j", "RUNNING", ""), {}});
  std::ostringstream out;
  // The client gets only a pointer to the sink, so the sink is declared first and outlives it.
  Sink sink(out);
  std::unique_ptr<Client> client = peer.client();
  client->verbose = &sink;
  models::ServerListResponse list;
  models::Job job;
  ASSERT_TRUE(client->Get("/servers?limit=100&offset=0", list));
  // The third argument makes the call quiet. Of the three calls only the first prints: this one is
  // silenced, and a GET of a job has an empty message, as the table in FirstMatchingRowWins shows.
  ASSERT_TRUE(client->Get("/servers?limit=100&offset=0", list, true));
  ASSERT_TRUE(client->Get("/jobs/j", job));
  EXPECT_EQ(out.str(), "Looking up registered servers...\n");
}

TEST(DoTest, TransportFailureIsWrapped) {
  // The test relies on nothing listening on port 1 of the loopback address, so the call fails
  // before there is any HTTP status.
  std::unique_ptr<Client> client = New("127.0.0.1", 1, "t");
  models::Job job;
  Reply reply = client->DoJSON("GET", "/jobs/j", nullptr, &job);
  ASSERT_FALSE(reply.ok());
  EXPECT_TRUE(reply.error->text().starts_with("performing request: ")) << reply.error->text();
}

TEST(TrustTest, MissingCaFileFallsBackToSystemRootsWhichRefuseThePeer) {
  // Passing false leaves the peer's home without a CA file.
  ScriptedPeer peer(false);
  EXPECT_FALSE(loadHALVOCertPool());
  EXPECT_TRUE(HALVOTLSConfig().caFile.empty());
  // A missing CA file must not switch verification off. An empty caFile means the system's roots
  // decide, and they do not know the peer's test authority.
  EXPECT_FALSE(HALVOTLSConfig().insecureSkipVerify);
  peer.on("GET", "/brantis/v1/jobs/j", Answer{200, testing::jobJson("j", "RUNNING", ""), {}});
  models::Job job;
  Reply reply = peer.client()->DoJSON("GET", "/jobs/j", nullptr, &job);
  ASSERT_FALSE(reply.ok());
  // No recorded request shows that the connection was refused during the TLS handshake, before the
  // token or path was sent.
  EXPECT_EQ(peer.requests().size(), 0u);
}

TEST(TrustTest, CaFileWithoutCertificateIsUnusable) {
  ScriptedPeer peer(false);
  // This peer was made without a CA file, so the folder may not exist yet. The braces around the
  // write below close the stream, so the text is on disk before it is read back.
  std::filesystem::create_directories(peer.home() / "data");
  { std::ofstream(peer.home() / "data" / "ca.crt") << "not a certificate\n"; }
  EXPECT_EQ(halvoCACertPath(), peer.home() / "data" / "ca.crt");
  EXPECT_FALSE(loadHALVOCertPool());
  // A file that is present but holds no certificate is treated like a missing one: the
  // configuration falls back to the system's roots.
  EXPECT_TRUE(HALVOTLSConfig().caFile.empty());
}

TEST(TrustTest, TlsHintNamesTheCaFileOrWhyThereIsNone) {
  {
    // The inner scope ends this peer before the next is made. The CA path is looked up without
    // arguments and follows the current peer's home, so two live peers would compete for it.
    ScriptedPeer peer(false);
    const std::string hint = tlsTrustHint();
    EXPECT_NE(hint.find("No usable CA file was found (invalid argument: reading CA file " +
                        halvoCACertPath().string()),
              std::string::npos)
        << hint;
    EXPECT_NE(hint.find("Set OSTREL_HOME to the install folder"), std::string::npos) << hint;
  }
  // A peer made with the default argument has a usable CA file, so the hint now names that file
  // instead of a reason.
  ScriptedPeer peer;
  const std::string hint = tlsTrustHint();
  EXPECT_NE(hint.find("checked against " + (peer.home() / "data" / "ca.crt").string()),
            std::string::npos)
      << hint;
}

// Set only for the rerun; its presence is what lets TrustWithSystemRoots mount anything.
constexpr const char* kInPrivateMounts = "OSTREL_CLI_IN_PRIVATE_MOUNTS";

// The system's roots come from the host's trust folder, so this program reruns its
// TrustWithSystemRoots cases in a private mount namespace where a folder of the test's own is bound
// over it.
TEST(TrustTest, SystemRootsAreTrustedBesideTheCaFile) {
  // Stops the program from starting itself over and over if this test is selected inside the
  // rerun; the filter below normally leaves it out.
  if (std::getenv(kInPrivateMounts) != nullptr) GTEST_SKIP() << "already in the namespace";
  // Tries the same unshare call on a trivial program first, so a host that forbids mount
  // namespaces skips the test instead of failing it.
  common::process::Command probe{.program = "/usr/bin/unshare",
                                 .args = {"--mount", "--propagation", "private", "/bin/true"}};
  probe.timeout = std::chrono::minutes(1);
  common::Result<common::process::Outcome> probed = common::process::run(probe);
  if (!probed || probed->exitStatus != 0) {
    GTEST_SKIP() << "no private mount namespaces here: "
                 << (probed ? probed->output : probed.error().text());
  }
  std::error_code error;
  // The link is resolved here because inside the child /proc/self/exe would name unshare, not this
  // test program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
  ASSERT_FALSE(error) << error.message();
  // Private propagation keeps the mounts made by the rerun from showing up in the host's
  // namespace.
  common::process::Command inner{
      .program = "/usr/bin/unshare",
      .args = {"--mount", "--propagation", "private", self,
               "--gtest_filter=TrustWithSystemRoots.*"},
      .environment = common::process::environmentWith({std::string(kInPrivateMounts) + "=1"})};
  inner.timeout = std::chrono::minutes(5);
  common::Result<common::process::Outcome> outcome = common::process::run(inner);
  ASSERT_TRUE(outcome.ok()) << outcome.error().text();
  EXPECT_EQ(outcome->exitStatus, 0) << outcome->output;
  // Exit status 0 is not enough, since a skipped test or a filter that matches nothing also ends
  // with 0. A second TrustWithSystemRoots test would change this line to "2 tests" and needs an
  // edit here.
  EXPECT_NE(outcome->output.find("[  PASSED  ] 1 test"), std::string::npos) << outcome->output;
}

TEST(TrustWithSystemRoots, CaFileAddsToThem) {
  // Without this guard a plain run with enough rights would mount over the host's real trust
  // folder.
  if (std::getenv(kInPrivateMounts) == nullptr) {
    GTEST_SKIP() << "runs only in a private mount namespace";
  }
  // kPeers keeps the file the peer wrote for its own authority; the other values replace that file
  // or leave it out.
  enum class CaFile { kPeers, kUnrelated, kNoCertificate, kMissing };
  struct Case {
    const char* name;
    bool systemRootSignedPeer;  // else the system folder holds only an unrelated root
    CaFile caFile;
    bool connects;
  };
  // The peer is accepted when either source holds its root. The first four rows each supply it
  // from exactly one side, and the last from neither.
  const Case cases[] = {
      {"system root, unrelated CA file", true, CaFile::kUnrelated, true},
      {"CA file, unrelated system root", false, CaFile::kPeers, true},
      {"system root, CA file without certificates", true, CaFile::kNoCertificate, true},
      {"system root, no CA file", true, CaFile::kMissing, true},
      {"neither", false, CaFile::kUnrelated, false},
  };
  common::testing::TempFolder scratch{"ostrel-cli-trust"};
  common::Result<common::TestCertificateAuthority> unrelated =
      common::TestCertificateAuthority::create("Unrelated CA");
  ASSERT_TRUE(unrelated.ok()) << unrelated.error().text();
  const std::filesystem::path unrelatedFile = scratch.path() / "unrelated.pem";
  ASSERT_TRUE(unrelated->writeCertificate(unrelatedFile).ok());

  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For kPeers neither branch below applies, so the file written here stays as it is.
    ScriptedPeer peer(c.caFile != CaFile::kMissing);
    const std::filesystem::path caFile = peer.home() / "data" / "ca.crt";
    if (c.caFile == CaFile::kUnrelated) {
      // Overwriting must be allowed because the peer has already put its own file at this path.
      std::filesystem::copy_file(unrelatedFile, caFile,
                                 std::filesystem::copy_options::overwrite_existing);
    } else if (c.caFile == CaFile::kNoCertificate) {
      std::ofstream(caFile) << "not a certificate\n";
    }
    // Each row binds its own folder over the system's, unbound again at the row's end: a folder
    // still bound could not be removed with the scratch folder.
    const std::filesystem::path folder = scratch.path() / ("certs-" + std::to_string(row++));
    // The peer's signing root is taken from its certs folder, not from data/ca.crt, which the row
    // may just have replaced.
    const std::filesystem::path root =
        c.systemRootSignedPeer ? peer.home() / "certs" / "ca.pem" : unrelatedFile;
    // The host's own roots are left out, so the single root chosen above is what the system side
    // contributes to the row.
    common::Status trust = common::writeTrustFolder(folder, root, common::SystemRoots::kLeftOut);
    ASSERT_TRUE(trust.ok()) << trust.error().text();
    // If the bind failed and the row went on, it would be judged by the host's real trust folder,
    // so the test stops here.
    ASSERT_EQ(::mount(folder.c_str(), common::kSystemTrustFolder, nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    // A scope guard, not an owner of memory: its deleter unmounts the folder, also when a later
    // check leaves the test early. It is created only after the mount succeeded, so it never
    // detaches something else. MNT_DETACH lets the unmount go through even if a file there is
    // still open.
    const std::unique_ptr<const char, void (*)(const char*)> bound(
        common::kSystemTrustFolder, [](const char* at) { ::umount2(at, MNT_DETACH); });

    peer.on("GET", "/brantis/v1/jobs/j", Answer{200, testing::jobJson("j", "RUNNING", ""), {}});
    models::Job job;
    // The client is made after the bind, so it meets the row's trust folder and not the host's.
    Reply reply = peer.client()->DoJSON("GET", "/jobs/j", nullptr, &job);
    EXPECT_EQ(reply.ok(), c.connects) << (reply.error ? reply.error->text() : "connected");
    EXPECT_EQ(peer.requests().size(), c.connects ? 1u : 0u);
  }
}

TEST(LoginTest, AutoLoginSendsTheLocalUserAndReadsTheTokens) {
  ScriptedPeer peer;
  // Login lives under /brantis/v1beta1, unlike the other calls, which go to /brantis/v1.
  peer.on("POST", "/brantis/v1beta1/auth/login",
          Answer{200,
                 R"({"access_token":"acc","token_type":"Bearer","expires_in":0,)"
                 R"("refresh_token":"ref"})",
                 {}});
  common::Result<LoginResult> login = autoLogin("localhost", peer.port());
  ASSERT_TRUE(login) << login.error().text();
  EXPECT_EQ(login->accessToken, "acc");
  EXPECT_EQ(login->refreshToken, "ref");
  // The answer said expires_in 0, which the client replaces with 86400 seconds, one day; taken
  // literally, the token would count as expired at once.
  EXPECT_EQ(login->expiresIn, 86400);
  std::vector<testing::SeenRequest> seen = peer.requests();
  ASSERT_EQ(seen.size(), 1u);
  // Basic credentials are the user name, a colon and the password, joined before the base64
  // encoding.
  EXPECT_EQ(seen[0].headers["Authorization"],
            "Basic " + common::base64Encode(std::string(kAutoLoginUser) + ":"));
  EXPECT_EQ(seen[0].headers["Accept"], "application/json");
  EXPECT_TRUE(seen[0].body.empty());
}

TEST(LoginTest, FailuresNameTheStatusAndMessage) {
  struct Case {
    int status;
    std::string body;
    std::string expected;
  };
  // Login has its own error format, always led by "auto-login failed: ". A readable message is
  // added after the status, and an unreadable body leaves the status alone. A 200 is still a
  // failure when the token is empty or, as in the last row, a number where a string is expected.
  const std::vector<Case> cases = {
      {401,
       R"({"httpStatusCode":401,"errorCode":"AUTH_CREDENTIALS_INVALID","message":"Invalid credentials"})",
       "auto-login failed: http 401: Invalid credentials"},
      {500, "oops", "auto-login failed: http 500"},
      {200, R"({"access_token":"","expires_in":10})",
       "auto-login failed: server returned an empty token"},
      {200, R"({"access_token":5})", ""},
  };
  for (const Case& c : cases) {
    ScriptedPeer peer;
    peer.on("POST", "/brantis/v1beta1/auth/login", Answer{c.status, c.body, {}});
    common::Result<LoginResult> login = autoLogin("localhost", peer.port());
    ASSERT_FALSE(login);
    // An empty expected text marks the row whose ending is the parser's wording, so only its start
    // is compared.
    if (c.expected.empty()) {
      EXPECT_TRUE(login.error().text().starts_with("auto-login failed: decoding login response: "))
          << login.error().text();
    } else {
      EXPECT_EQ(login.error().text(), c.expected);
    }
  }
}

TEST(ValidateTargetIPTest, AcceptsAddressesAndLocalhostOnly) {
  for (const char* good : {"localhost", "LOCALHOST", "10.1.1.5", "127.0.0.1", "fe80::1", "::1",
                           "2001:db8::8a2e:370:7334", "0.0.0.0"}) {
    EXPECT_TRUE(ValidateTargetIP(good)) << good;
  }
  EXPECT_EQ(ValidateTargetIP("").error().text(), "target cannot be empty");
  // The near misses cover a host name, a leading zero, a part above 255, an IPv6 zone suffix,
  // three parts instead of four, and a leading space, which is not trimmed.
  for (const char* bad :
       {"server01", "10.0.0.05", "10.0.0.300", "fe80::1%eth0", "10.1.1", " 10.1.1.5"}) {
    common::Status status = ValidateTargetIP(bad);
    ASSERT_FALSE(status) << bad;
    EXPECT_EQ(status.error().text(), "invalid target: \"" + std::string(bad) +
                                         "\" is not a valid IP address or localhost");
  }
}

TEST(FriendlyMessageTest, FirstMatchingRowWins) {
  // An empty message means the call prints nothing. The last row matches no entry and falls back
  // to method and path, with the query and the trailing slash cut: "/jobs/1/?x=1" becomes
  // "/jobs/1".
  const std::vector<std::tuple<std::string, std::string, std::string>> rows = {
      {"POST", "/auth/login", "Authenticating with OSTREL server..."},
      {"GET", "/servers?limit=100&offset=0", "Looking up registered servers..."},
      {"GET", "/servers/abc?include-all-data=true", "Looking up registered servers..."},
      {"POST", "/servers/", "Registering target server with OSTREL..."},
      {"DELETE", "/servers/x", "Removing server from OSTREL..."},
      {"GET", "/firmware-bundles?limit=100", "Checking for existing firmware bundles..."},
      {"POST", "/firmware-bundles", "Uploading firmware bundle..."},
      {"POST", "/analyze-firmware-update", "Submitting firmware analysis job..."},
      {"GET", "/discovered-servers?method=manual", ""},
      {"POST", "/discovered-servers/actions/onboard", ""},
      {"GET", "/activities?limit=5", ""},
      {"POST", "/jobs", "Queuing job..."},
      {"GET", "/jobs/1", ""},
      {"POST", "/jobs/1/cancel", "Cancelling job..."},
      {"PATCH", "/jobs/1/?x=1", "PATCH /jobs/1"},
  };
  for (const auto& [method, path, message] : rows) {
    EXPECT_EQ(friendlyAPIMsg(method, path), message) << method << " " << path;
  }
}

TEST(ModelsTest, ActivitySourceNullsDecodeAsEmpty) {
  common::Result<models::ActivityList> list =
      common::json::decode<models::ActivityList>(testing::activitiesJson({{"j1", "hello"}}));
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->items.size(), 1u);
  EXPECT_EQ(list->items[0].source.resourceUri, "/brantis/v1/jobs/j1");
  // JSON nulls must leave these optionals without a value instead of failing the decode of the
  // whole list.
  EXPECT_FALSE(list->items[0].source.type.has_value());
  EXPECT_FALSE(list->items[0].source.originId.has_value());
  EXPECT_TRUE(list->items[0].associatedServerUri.empty());
}

}  // namespace
}  // namespace ostrel::client
