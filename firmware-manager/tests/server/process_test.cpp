// The built program end to end: a fresh install root, a signed system.tar naming a health
// responder, PAM through the test wrapper; log in, use the token, check the headers and the 404
// envelope with curl against the generated ca.crt, then stop with SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <fstream>

#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "support/private_tmp.hpp"
#include "support/process.hpp"
#include "support/scripted_peer.hpp"
#include "support/server_env.hpp"

namespace fm {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testing::ChildProgram;
using testing::curl;
using Answer = testing::CurlAnswer;

// Before any test: the programs each test starts keep their PAM wrapper folders apart from other
// tests'.
[[maybe_unused]] const bool kPrivateTmp = testing::usePrivateTmp();

// A fresh install root with a signed system.tar naming an in-test health responder and a PAM
// user root:rootpw; env() is what the program is started with.
struct Install {
  // The responder starts before its address goes into system.yaml, and the tar is finished before
  // it is signed, since the detached signature covers its exact bytes.
  Install() {
    fs::create_directories(home / "config");
    fs::create_directories(home / "keys");
    health.router().get("/healthz", [](auto&, auto& response) { response.status = 204; });
    // GoogleTest's ASSERT macros return from the function and so cannot be used in a constructor;
    // the exception fails the test instead.
    if (!health.start().ok()) throw std::runtime_error("health responder");
    signer.exportPublicKey(root.path() / "system.asc");
    const std::string yaml = "baseline:\n  service_url: " + health.baseUrl() + "/\n";
    testing::makeTar(home / "config" / "system.tar", {{"system.yaml", yaml}});
    signer.signDetached(home / "config" / "system.tar", home / "config" / "system.tar.sig");
    testing::writePamService(pam, "root:rootpw:ostrel\n");
  }
  std::vector<std::string> env() const {
    return testing::serverEnv({home, root.path(), pam, port});
  }

  // Declaration order matters: home and pam are built from root, ca from home, and base from port,
  // and members are initialised in the order they are declared.
  testing::TempFolder root;
  fs::path home = root.path() / "home";
  fs::path pam = root.path() / "pam";
  // Nothing here writes this file; the program creates it while starting, so curl can use it only
  // after the start has been waited for.
  fs::path ca = home / "data" / "ca.crt";
  common::http::Server health{common::http::ServerOptions{}};
  testing::SigningKey signer;
  // Picked once per install, so a program started again on the same root answers at the same base
  // address.
  int port = testing::unusedPort();
  std::string base = "https://localhost:" + std::to_string(port);
};

// Gives an empty string when the answer is not JSON, so a caller that depends on the token should
// check it before building an Authorization header.
std::string loginToken(const Install& install) {
  Answer login = curl(install.ca, {"-X", "POST", "-u", "root:rootpw",
                                   install.base + "/brantis/v1beta1/auth/login"});
  auto document = common::json::Document::parse(login.body);
  return document.ok() ? std::string(document->root().at("access_token").string().value_or(""))
                       : "";
}

TEST(ServerProcess, StartsLogsInAnswersAndStopsOnSigterm) {
  Install install;
  const fs::path& ca = install.ca;
  const std::string& base = install.base;
  auto& health = install.health;
  ChildProgram program(OSTREL_SERVER_BIN, install.env());
  // Requests have to wait for this line; before it the port may not be open and ca.crt may not
  // exist.
  ASSERT_TRUE(program.waitFor("Server is running")) << program.seen();
  EXPECT_THAT(program.seen(), HasSubstr("Baseline Manager reachable at " + health.baseUrl()));
  EXPECT_THAT(program.seen(),
              HasSubstr("New credential DEK generated and stored for version 20.1.0"));
  ASSERT_TRUE(fs::exists(ca));

  // Logs in by hand instead of through loginToken, because the answer's headers are checked too.
  Answer login =
      curl(ca, {"-X", "POST", "-u", "root:rootpw", base + "/brantis/v1beta1/auth/login"});
  ASSERT_THAT(login.headers, HasSubstr("HTTP/1.1 200")) << login.headers << login.body;
  EXPECT_THAT(login.headers, HasSubstr("Strict-Transport-Security: max-age=31536000"));
  auto document = common::json::Document::parse(login.body);
  ASSERT_TRUE(document.ok()) << login.body;
  const std::string token(document->root().at("access_token").string().value_or(""));
  ASSERT_FALSE(token.empty());

  // An unknown route: the JSON envelope, with HSTS and the CORS answer for a cross-origin caller.
  Answer missing = curl(ca, {"-H", "Origin: https://console.example", "-H", "X-Request-Id: probe-1",
                             base + "/brantis/v1/unknown?x=1"});
  EXPECT_THAT(missing.headers, HasSubstr("HTTP/1.1 404"));
  EXPECT_THAT(missing.headers, HasSubstr("Strict-Transport-Security: max-age=31536000"));
  EXPECT_THAT(missing.headers, HasSubstr("Access-Control-Allow-Origin: *"));
  // Browsers refuse a wildcard origin combined with allowed credentials, so the two headers must
  // not appear together.
  EXPECT_THAT(missing.headers, ::testing::Not(HasSubstr("Access-Control-Allow-Credentials")));
  EXPECT_THAT(missing.headers, HasSubstr("X-Request-Id: probe-1"));
  // The message names the method and path only: the request's "?x=1" is left out.
  EXPECT_THAT(missing.body,
              HasSubstr(R"("message":"No API resource exists at GET /brantis/v1/unknown")"));
  EXPECT_THAT(missing.body,
              HasSubstr(R"("errorDetails":[{"type":"qvx.ostrel.not_found","issues":[]}])"));

  // A browser sends its preflight without the Authorization header, so this request carries no
  // token and must still get its 204.
  Answer preflight =
      curl(ca, {"-X", "OPTIONS", "-H", "Origin: https://console.example", "-H",
                "Access-Control-Request-Method: PATCH", base + "/brantis/v1/servers/1"});
  EXPECT_THAT(preflight.headers, HasSubstr("HTTP/1.1 204"));
  EXPECT_THAT(preflight.headers, HasSubstr("Strict-Transport-Security: max-age=31536000"));
  EXPECT_THAT(preflight.headers, HasSubstr("Access-Control-Max-Age: 300"));

  // The token opens the authenticated logout; afterwards the plain 404 outside /brantis.
  Answer logout = curl(ca, {"-X", "POST", "-H", "Authorization: Bearer " + token,
                            base + "/brantis/v1beta1/auth/logout"});
  EXPECT_THAT(logout.headers, HasSubstr("HTTP/1.1 204")) << logout.body;
  Answer plain = curl(ca, {base + "/nothing-here"});
  EXPECT_THAT(plain.headers, HasSubstr("HTTP/1.1 404"));
  EXPECT_THAT(plain.headers, HasSubstr("Strict-Transport-Security: max-age=31536000"));

  // Status 0 means that the program handled the signal and exited by itself; a process ended by
  // the signal's default action has no exit status of its own.
  EXPECT_EQ(program.stop(SIGTERM), 0);
  EXPECT_THAT(program.seen(), HasSubstr("Server stopped gracefully"));
  // The id sent by the caller also reaches the log, so one request can be followed from client to
  // server output.
  EXPECT_THAT(program.seen(), HasSubstr("requestId=probe-1"));
}

// The terminal's SIGINT and the launcher's SIGTERM right after it: one orderly shutdown, whichever
// thread the second signal meets.
TEST(ServerProcess, SecondStopSignalWaitsForTheOrderlyShutdown) {
  Install install;
  ChildProgram program(OSTREL_SERVER_BIN, install.env());
  ASSERT_TRUE(program.waitFor("Server is running")) << program.seen();
  // Both the zero status and the message are needed: they show that the second signal neither
  // killed the process nor cut the first shutdown short.
  EXPECT_EQ(program.stop({SIGINT, SIGTERM}), 0) << program.seen();
  EXPECT_THAT(program.seen(), HasSubstr("Server stopped gracefully"));
}

// Given no host, the hub listens on IPv6 and IPv4 alike, and a token issued to the IPv4 loopback
// opens the API from the IPv6 one.
TEST(ServerProcess, NoHostListensOnBothFamiliesWithOneLoopbackToken) {
  Install install;
  std::vector<std::string> env = install.env();
  // Only the address entry is rewritten, with nothing before the colon: port 8443 would give
  // "SERVER_ADDRESS=:8443". The other settings stay as the install made them.
  for (std::string& entry : env) {
    if (entry.rfind("SERVER_ADDRESS=", 0) == 0)
      entry = "SERVER_ADDRESS=:" + std::to_string(install.port);
  }
  ChildProgram program(OSTREL_SERVER_BIN, env);
  ASSERT_TRUE(program.waitFor("Server is running")) << program.seen();
  const std::string port = std::to_string(install.port);
  // --resolve pins localhost to one address for this call, so the URL and the name checked in the
  // certificate stay the same while the address family is chosen.
  Answer login =
      curl(install.ca, {"--resolve", "localhost:" + port + ":127.0.0.1", "-X", "POST", "-u",
                        "root:rootpw", install.base + "/brantis/v1beta1/auth/login"});
  ASSERT_THAT(login.headers, HasSubstr("HTTP/1.1 200")) << login.headers << login.body;
  auto document = common::json::Document::parse(login.body);
  ASSERT_TRUE(document.ok()) << login.body;
  const std::string token(document->root().at("access_token").string().value_or(""));

  // The same URL over IPv6, now with the token issued over IPv4; a token tied to the exact peer
  // address would be refused here.
  Answer listed =
      curl(install.ca, {"--resolve", "localhost:" + port + ":[::1]", "-H",
                        "Authorization: Bearer " + token, install.base + "/brantis/v1/servers"});
  EXPECT_THAT(listed.headers, HasSubstr("HTTP/1.1 200")) << listed.headers << listed.body;
  EXPECT_EQ(program.stop(SIGTERM), 0);
}

// What start-up cannot use stops it with status 1 and a message naming the file; nothing stored is
// replaced, and a refused credential file is left as it was found.
TEST(ServerProcess, AMissingTrustFolderOrABadHostSecretStopsStartUp) {
  Install install;
  // Both files lie under root, not under home, so removing the trust folder home/keys in the first
  // case leaves the stored master key alone.
  const fs::path hostKey = install.root.path() / "data" / "OSTREL" / "host.key";
  const fs::path masterKey = install.root.path() / "keys" / "master_key";
  {
    // An ordinary first run creates the stored secrets, and it is stopped before they are read, so
    // the copies below are of files no longer in use.
    ChildProgram first(OSTREL_SERVER_BIN, install.env());
    ASSERT_TRUE(first.waitFor("Server is running")) << first.seen();
    first.stop(SIGTERM);
  }
  // These copies are the reference for the whole test: the loop compares the master key with its
  // copy and puts the host secret and the credential back from theirs.
  const std::string sealed = testing::readFile(masterKey);
  const std::string secret = testing::readFile(hostKey);
  const fs::path credential = install.root.path() / "service.credential";
  const std::string credentialText = testing::readFile(credential);
  const std::string credentialError = "service credential " + credential.string();
  // spoil breaks one thing in a working install, and expected is the output that must then appear
  // before the program exits.
  struct Case {
    std::string name;
    std::function<void()> spoil;
    std::string expected;
  };
  // The expected texts are built once, here, while the lambdas run later in the loop and work on
  // the live paths. The host secret of 64 "f" characters is well formed but not the one the key
  // was sealed with, so it must fail differently from the damaged one. Giving the credential to
  // uid 65534 normally needs root, and a failed ASSERT there leaves only the lambda, not the test.
  const std::vector<Case> cases = {
      {"no trust folder", [&] { fs::remove_all(install.home / "keys"); },
       "Trust folder " + (install.home / "keys").string() + " cannot be read"},
      {"damaged host secret", [&] { testing::writeFile(hostKey, "not a secret\n"); },
       "Failed to load master key: host secret " + hostKey.string() + " is damaged"},
      {"host secret of another host",
       [&] { testing::writeFile(hostKey, std::string(64, 'f') + "\n"); },
       "cannot be opened with the host secret " + hostKey.string()},
      {"no service credential", [&] { fs::remove(credential); }, credentialError + ": missing"},
      {"service credential others can read", [&] { fs::permissions(credential, fs::perms(0644)); },
       credentialError + ": is readable or writable by other accounts"},
      {"service credential of another account",
       [&] { ASSERT_EQ(::chown(credential.c_str(), 65534, 65534), 0); },
       credentialError + ": belongs to uid 65534"},
      {"service credential as a link",
       [&] {
         // The content stays reachable through the link, so the refusal can only come from the
         // credential being a link.
         fs::rename(credential, install.root.path() / "elsewhere");
         fs::create_symlink(install.root.path() / "elsewhere", credential);
       },
       credentialError + ": is a symbolic link"},
  };
  for (const Case& c : cases) {
    // The environment is built before the damage is done, so that nothing it may prepare can undo
    // the spoilt state the program is meant to find.
    const std::vector<std::string> env = install.env();
    c.spoil();
    // symlink_status does not follow links: a link is recorded as a link and a removed file as not
    // found. Comparing it after the run shows whether the program created, replaced or re-moded
    // the credential.
    const auto spoilt = fs::symlink_status(credential);
    ChildProgram program(OSTREL_SERVER_BIN, env);
    // EXPECT rather than ASSERT, so a failing case still reaches the restoring steps below and the
    // remaining cases run.
    EXPECT_TRUE(program.waitFor(c.expected)) << c.name << ": " << program.seen();
    EXPECT_EQ(program.stop(0), 1) << c.name;  // signal 0: only waits for the program's own exit
    EXPECT_EQ(testing::readFile(masterKey), sealed) << c.name << ": the stored key is kept";
    EXPECT_EQ(fs::symlink_status(credential).type(), spoilt.type()) << c.name;
    EXPECT_EQ(fs::symlink_status(credential).permissions(), spoilt.permissions()) << c.name;
    // Each case must start from a working install, otherwise the previous damage could produce the
    // next error.
    fs::create_directories(install.home / "keys");
    testing::writeFile(hostKey, secret);
    // Removing first matters: writing to a link would change its target, and writing to an
    // existing file would keep its foreign owner. Removing a file that is already gone is no
    // error.
    fs::remove(credential);
    testing::writeFile(credential, credentialText);
    // A new file's mode follows the umask and might let others read it, which would trip the
    // permission check in cases about something else.
    fs::permissions(credential, fs::perms(0600));
  }
}

// Start-up makes a missing depot folder and leaves the mode of an existing one as its owner set it.
TEST(ServerProcess, AnExistingDepotFolderKeepsItsMode) {
  Install install;
  std::string depot;
  {
    ChildProgram first(OSTREL_SERVER_BIN, install.env());
    ASSERT_TRUE(first.waitFor("Depot directory ready: ")) << first.seen();
    const std::string& seen = first.seen();
    // 23 is the length of "Depot directory ready: ", so from is the first character of the path.
    const size_t from = seen.rfind("Depot directory ready: ") + 23;
    // The path runs up to the next blank, line end or quote: text ending in /a/b" gives /a/b.
    depot = seen.substr(from, seen.find_first_of("\n\t \"", from) - from);
    ASSERT_TRUE(first.waitFor("Server is running")) << first.seen();
    first.stop(SIGTERM);
  }
  ASSERT_TRUE(fs::is_directory(depot)) << depot;
  // Changed while no program runs, so the second start meets a folder whose mode was set from
  // outside.
  ASSERT_EQ(::chmod(depot.c_str(), 0750), 0);
  ChildProgram again(OSTREL_SERVER_BIN, install.env());
  ASSERT_TRUE(again.waitFor("Server is running")) << again.seen();
  struct stat info {};
  ASSERT_EQ(::stat(depot.c_str(), &info), 0);
  // The mask drops the file type bits: a folder's 040750 becomes 0750.
  EXPECT_EQ(info.st_mode & 0777, 0750u);
  again.stop(SIGTERM);
}

// A job in flight when the process is killed is ABORTED at the next start, with one activity;
// a finished job is left exactly as it was.
TEST(ServerProcess, KilledProcessLeavesItsJobAbortedAtTheNextStart) {
  Install install;
  // Kept outside the block because the checks after the restart need the ids and the finished
  // job's text once the first program is gone.
  std::string inFlight, finished, finishedBefore;
  {
    ChildProgram program(OSTREL_SERVER_BIN, install.env());
    ASSERT_TRUE(program.waitFor("Server is running")) << program.seen();
    const std::string token = loginToken(install);
    ASSERT_FALSE(token.empty());
    const std::vector<std::string> auth = {"-H", "Authorization: Bearer " + token, "-H",
                                           "Content-Type: application/json"};
    // Posts a new job and returns its id, or an empty string when the answer does not parse. It
    // works on a copy of auth, so each call starts from the plain headers.
    auto create = [&] {
      std::vector<std::string> args = auth;
      args.insert(args.end(),
                  {"-X", "POST", "-d", R"({"resourceType":"brantis/server","resourceId":"x"})",
                   install.base + "/brantis/v1/jobs"});
      auto doc = common::json::Document::parse(curl(install.ca, args).body);
      return doc.ok() ? std::string(doc->root().at("id").string().value_or("")) : std::string();
    };
    inFlight = create();
    finished = create();
    ASSERT_FALSE(inFlight.empty());
    std::vector<std::string> patch = auth;
    patch.insert(patch.end(), {"-X", "PATCH", "-d", R"({"state":"RUNNING"})",
                               install.base + "/brantis/v1/jobs/" + inFlight});
    curl(install.ca, patch);
    // Starts again from auth; otherwise the first PATCH's body and address would be sent along
    // with the second.
    patch = auth;
    patch.insert(patch.end(), {"-X", "PATCH", "-d", R"({"state":"COMPLETE"})",
                               install.base + "/brantis/v1/jobs/" + finished});
    // The PATCH answer is kept whole as the record of the finished job, and the check below makes
    // sure it really reached COMPLETE.
    finishedBefore = curl(install.ca, patch).body;
    ASSERT_THAT(finishedBefore, HasSubstr(R"("state":"COMPLETE")"));
    // SIGKILL cannot be caught, so no shutdown code gets to settle the running job; only the next
    // start can.
    program.stop(SIGKILL);
  }
  ChildProgram again(OSTREL_SERVER_BIN, install.env());
  ASSERT_TRUE(again.waitFor("Server is running")) << again.seen();
  // Two jobs are stored but one is counted, so the completed job was not taken for a stale one.
  EXPECT_THAT(again.seen(),
              HasSubstr("Reconciled 1 stale job(s) from unexpected shutdown (marked as ABORTED)"));
  const std::string token = loginToken(install);
  const std::vector<std::string> auth = {"-H", "Authorization: Bearer " + token};
  auto get = [&](const std::string& path) {
    std::vector<std::string> args = auth;
    args.push_back(install.base + path);
    return curl(install.ca, args).body;
  };
  const std::string aborted = get("/brantis/v1/jobs/" + inFlight);
  EXPECT_THAT(aborted, HasSubstr(R"("state":"ABORTED")"));
  EXPECT_THAT(aborted, HasSubstr(R"("resultCode":"ABORTED")"));
  // Compares the full text, so a change to any field the API shows for the finished job, not only
  // its state, fails the test.
  EXPECT_EQ(get("/brantis/v1/jobs/" + finished), finishedBefore);
  const std::string activities = get("/brantis/v1/activities");
  // One abort activity; the local-server start-up adds its own about "localhost" beside it.
  const std::string abortedText =
      "Job.New was aborted because the application was unexpectedly terminated";
  // Counts each place where the text occurs by searching again one character after the last match;
  // a second activity for the same job, or one for the finished job, would make it 2.
  size_t aborts = 0;
  for (size_t at = activities.find(abortedText); at != std::string::npos;
       at = activities.find(abortedText, at + 1)) {
    ++aborts;
  }
  EXPECT_EQ(aborts, 1u) << activities;
  // The restarted program must also stop in good order after having reconciled the job.
  EXPECT_EQ(again.stop(SIGTERM), 0);
}

}  // namespace
}  // namespace fm
