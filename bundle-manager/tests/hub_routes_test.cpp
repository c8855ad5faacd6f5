// Ostrel Server's bundle routes against the built baseline program, not a scripted peer: the
// hub's HTTPS API and internal API in this process, baseline as a child calling back over TLS.
// The hub finds the bundle manager at its fixed port, so the test runs in a private network
// namespace of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "baseline/manager.hpp"
#include "common/child_process.hpp"
#include "common/files.hpp"
#include "common/json_dom.hpp"
#include "common/test_process.hpp"
#include "common/url.hpp"
#include "support/bundle_fixture.hpp"

#if defined(WITH_FIRMWARE_MANAGER) && defined(BASELINE_BINARY)
#include "app/server/api/bundles.hpp"
#include "app/server/api/internal.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/config/config.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/schema.hpp"
#include "support/api_harness.hpp"

namespace baseline {
namespace {

namespace fs = std::filesystem;
using fm::testing::Answer;

// Runs the hub's firmware bundle routes against a real baseline child process, each side calling
// the other over loopback. There are two stages: the outer test starts this binary again under
// unshare with the variable named here set, and the InsideNamespace tests, which skip themselves
// without it, do the work there. Their fixture brings up database, settings and HTTPS server
// before it starts baseline, whose callback address needs the server's port. Uploads and deletions
// answer with a job id; baseline's calls to the internal job routes then bump a counter under a
// mutex, and the test thread sleeps on it until the database shows the job finished.
constexpr const char* kInside = "BASELINE_HUB_NETNS_INSIDE";

// Turns a failure to run the program at all into an ordinary Outcome with the error text as its
// output, so a caller has one thing to check and one to print. Callers tell success by an
// exitStatus of 0, so a default-built Outcome must not hold 0 there.
common::process::Outcome runOrFail(const std::string& program, std::vector<std::string> args,
                                   std::optional<std::vector<std::string>> environment = {}) {
  common::process::Command command{
      .program = program, .args = std::move(args), .environment = std::move(environment)};
  // The limit has to cover the whole inner gtest run, in which one silent job alone may take a
  // minute before it is given up.
  command.timeout = std::chrono::minutes(5);
  auto outcome = common::process::run(command);
  if (!outcome.ok()) {
    common::process::Outcome failed;
    failed.output = outcome.error().text();
    return failed;
  }
  return *outcome;
}

// Runs the inner test of this program inside `unshare -rn`, or says visibly why it cannot.
TEST(HubBundleRoutes, AgainstTheBaselineProgram) {
  // The inner run's filter already leaves this test out. The check matters when the variable is
  // set without that filter: the test would otherwise start namespaces within namespaces.
  if (std::getenv(kInside) != nullptr) GTEST_SKIP() << "already inside the namespace";
  // The -r option maps the current user to root in a new user namespace, which gives the right to
  // bring links up inside the new network namespace. Hosts may forbid this, so a trivial command
  // tries it first and a refusal becomes a skip with its reason.
  auto probe = runOrFail("/usr/bin/unshare", {"-rn", "/bin/true"});
  if (probe.exitStatus != 0) {
    GTEST_SKIP() << "unshare -rn is not available here, the hub test is not run: " << probe.output;
  }
  std::error_code error;
  // Resolved in this process: handed over unresolved, the link would name unshare's own binary by
  // the time unshare opened it.
  const std::string self = fs::read_symlink("/proc/self/exe", error).string();
  ASSERT_FALSE(error) << error.message();
  auto inner = runOrFail("/usr/bin/unshare", {"-rn", self, "--gtest_filter=InsideNamespace.*"},
                         common::process::environmentWith({std::string(kInside) + "=1"}));
  EXPECT_EQ(inner.exitStatus, 0) << inner.output;
  // Skipped tests leave the exit status at 0, so the summary is checked as well; gtest counts
  // skipped tests apart from passed ones. The number has to follow the InsideNamespace tests in
  // this program: a third one fails here until it is changed.
  EXPECT_NE(inner.output.find("[  PASSED  ] 2 tests"), std::string::npos) << inner.output;
}

// Each test gets a fixture object of its own, with its own temporary folder, database, hub server
// and child. The child's port is fixed, though, so the tests depend on running one after the
// other, with TearDown ending one child before the next SetUp starts another.
class InsideNamespace : public ::testing::Test, protected fm::testing::ApiHarness {
 protected:
  // The order follows what each step feeds to the next: tables before the services are wired,
  // settings before the routes are registered, the server before the launcher script that carries
  // its port. A failed ASSERT leaves this method at once, so TearDown has to cope with a fixture
  // built halfway.
  void SetUp() override {
    if (std::getenv(kInside) == nullptr)
      GTEST_SKIP() << "runs only inside the private network namespace";
    // A new network namespace starts with its loopback interface down; until it is up, neither the
    // hub nor baseline can reach the other at localhost.
    ASSERT_EQ(runOrFail("/usr/sbin/ip", {"link", "set", "lo", "up"}).exitStatus, 0);
    ASSERT_TRUE(fm::database::Initialize((dir_.path() / "ostrel.db").string()).ok());
    auto db = fm::database::GetDB();
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(fm::database::CreateAllTables(**db).ok());
    wireServices(**db);
    services_.DepotPath = depot_.string();

    // The hub's own settings: no system.tar, so the bundle manager is looked for where it
    // listens by default.
    fs::create_directories(home_ / "keys");
    fs::copy(fs::path(SIGNATURE_TEST_DATA) / "keys", home_ / "keys", fs::copy_options::recursive);
    fm::config::Environment env;
    // Other names read as empty, so settings from the surrounding shell do not reach the hub's
    // configuration through this lookup.
    env.get = [this](std::string_view name) -> std::string {
      if (name == "OSTREL_HOME") return home_.string();
      if (name == "PROGRAMDATA") return (dir_.path() / "programdata").string();
      return "";
    };
    env.workingFolder = dir_.path();
    env.out = &configMessages_;
    auto loaded = fm::config::Load(env);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text();
    services_.Settings = *loaded;
    // The launcher script below has the same port written into it. Should the default change, the
    // test stops here with a clear reason and not later with a connection error.
    ASSERT_EQ(services_.Settings.BaselineManager.ServiceURL, "http://localhost:63005");

    serve(dir_.path(), [&](common::http::Router& router) {
      router.setMethodMismatch(common::http::MethodMismatch::kNotFound);
      // Every job change baseline reports wakes the waiting test.
      router.use([this](common::http::Request& request, common::http::Response&,
                        const common::http::Next& next) {
        // The handler runs first, so a waiter woken by the count reads what this call stored.
        // Counted beforehand, the waiter could read the old state and then sleep through the
        // change.
        next();
        // Any request below this prefix counts, whatever its method or result. That is harmless,
        // because finished() looks at the job again after each wake-up.
        if (request.path.rfind("/internal/v1/jobs", 0) != 0) return;
        std::lock_guard lock(mutex_);
        ++jobChanges_;
        changed_.notify_all();
      });
      fm::api::RegisterRoutes(router, services_, {fm::api::firmwareBundlesRouteGroup()});
      fm::api::RegisterInternalRoutes(router, services_);
    });

    // The program takes flags; the child helper passes none, so a script adds them.
    const fs::path launcher = dir_.path() / "baseline.sh";
    // The exec replaces the shell with baseline, so the signal that stop() sends reaches baseline
    // itself and not a shell in front of it.
    testing::writeFile(launcher,
                       "#!/bin/sh\nexec " BASELINE_BINARY " --port=63005 --zoltra-url= --log-dir=" +
                           (dir_.path() / "logs").string() + " --depot-path=" + depot_.string() +
                           " --callback-url=https://localhost:" + std::to_string(server_->port()) +
                           "/internal/v1 --callback-ca-cert=" + laterCA_.string() +
                           " --user-config=" + (home_ / "config" / "user.yaml").string() + "\n");
    fs::permissions(launcher, fs::perms::owner_all);
    baseline_ = std::make_unique<common::testing::ChildProcess>(
        launcher.string(),
        std::vector<std::string>{"OSTREL_HOME=" + home_.string(),
                                 std::string(common::kServiceCredentialEnv) + "=" +
                                     fm::testing::testServiceCredential()->file().string()},
        true);
    // Waiting for this line keeps the first request from racing the child's start, and its text
    // shows that baseline listens on the loopback address at the expected port.
    const std::string listening = baseline_->waitForLine("Baseline Manager listening on");
    ASSERT_NE(listening.find("127.0.0.1:63005"), std::string::npos) << listening;
    // The hub makes its CA on its first start, after baseline started: baseline reads it when
    // it first calls back.
    fs::create_directories(laterCA_.parent_path());
    fs::copy_file(caFile_, laterCA_);
  }

  void TearDown() override {
    // TearDown runs after a skip in SetUp too, when nothing has been set up.
    if (std::getenv(kInside) == nullptr) return;
    if (baseline_) {
      // The child goes before the server: its last callbacks still find a listener, and its log is
      // finished when it is read below.
      EXPECT_EQ(baseline_->stop(SIGTERM), -1) << "baseline ends only by a signal";
    }
    // The log lies in the temporary folder, so a failing test copies it into its own report while
    // the folder is still there.
    if (HasFailure()) {
      auto log = common::readWholeFile(dir_.path() / "logs" / "baseline.log");
      ADD_FAILURE() << "baseline.log:\n" << (log.ok() ? *log : log.error().text());
    }
    if (server_) (void)server_->stop(std::chrono::seconds(5));
  }

  // The answer, which must be JSON.
  Answer checked(Answer answer) {
    // A body that is no JSON is recorded as a failure but the answer is returned all the same, so
    // the caller's check of the status is reported too.
    auto doc = common::json::Document::parse(answer.body);
    EXPECT_TRUE(doc.ok()) << answer.status << " " << answer.body;
    return answer;
  }

  // Waits for the job to leave RUNNING: each state change baseline reports is a wake-up, and
  // a minute without one is a failure.
  fm::database::Job finished(const std::string& id) {
    // The lock is held from the database read up to the wait, which releases it. A change stored
    // after the read can be counted only once the waiter sleeps or has noted the count, so no
    // wake-up is lost.
    std::unique_lock lock(mutex_);
    for (;;) {
      auto job = jobs_->GetByID({}, id);
      // A failed lookup and a job without a state count as unfinished; both are tried again at the
      // next change and otherwise run into the time limit.
      if (job.ok() && job->State.value_or("") != "RUNNING" && job->State.value_or("") != "")
        return *job;
      // Comparing counts filters out spurious wake-ups. The minute starts anew with each change,
      // so a long job that keeps reporting is not cut off.
      const int seen = jobChanges_;
      if (!changed_.wait_for(lock, std::chrono::minutes(1), [&] { return jobChanges_ != seen; })) {
        ADD_FAILURE() << "job " << id << " reported nothing for a minute";
        return job.ok() ? *job : fm::database::Job{};
      }
    }
  }

  Answer upload(const fs::path& zip) {
    auto out = request("POST", "/brantis/v1/firmware-bundles");
    // The name sent is the last path element; the listing later gives it back as the bundle's
    // fileName.
    out.multipart = {{"file", "", zip, zip.filename().string(), "application/zip"}};
    return checked(send(out));
  }

  std::vector<std::string> uploadFolder() const {
    std::vector<std::string> names;
    // The folder may not exist. With an error code the iterator is then simply at its end, so a
    // missing folder and an empty one both give an empty list.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(depot_ / "tresk", ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Declared first because the paths below are built from it, and destroyed last, after the child
  // that writes into it.
  testing::TempDir dir_;
  fs::path home_ = dir_.path() / "home";
  fs::path depot_ = dir_.path() / "depot";
  // Given to baseline on its command line while the file does not exist yet; SetUp puts it there
  // as its last step.
  fs::path laterCA_ = dir_.path() / "hub-data" / "ca.crt";
  std::ostringstream configMessages_;
  std::unique_ptr<common::testing::ChildProcess> baseline_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: the server's handlers raise it and finished() reads it.
  int jobChanges_ = 0;
};

// One story told in order, each step resting on the state the last one left: empty listing, one
// onboarded bundle, a refused archive beside it, and a deletion after which the listing is empty
// again.
TEST_F(InsideNamespace, ListUploadRefusalAndDeletionThroughTheHub) {
  Answer empty = checked(call("GET", "/brantis/v1/firmware-bundles"));
  ASSERT_EQ(empty.status, 200) << empty.body;
  EXPECT_EQ(empty.number("total"), 0);
  EXPECT_EQ(empty.doc.root().at("items").size(), 0u);

  testing::writeBundle(dir_.path() / "tree", {});
  testing::zipFolder(dir_.path() / "tree", dir_.path() / "SPP.zip");
  Answer accepted = upload(dir_.path() / "SPP.zip");
  ASSERT_EQ(accepted.status, 202) << accepted.body;
  auto job = finished(accepted.text("jobId"));
  ASSERT_EQ(job.State.value_or(""), kJobComplete) << job.Status.value_or("");

  Answer list = checked(call("GET", "/brantis/v1/firmware-bundles?select=qvx/components"));
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.number("total"), 1);
  EXPECT_EQ(list.number("count"), 1);
  // The id is the default fixture bundle's version and has nothing to do with the archive's name.
  EXPECT_EQ(list.text("items[0].id"), "2031.01.01");
  EXPECT_EQ(list.text("items[0].qvx.state"), kStateInventoryCompleted);
  EXPECT_EQ(list.text("items[0].qvx.fileName"), "SPP.zip");
  EXPECT_TRUE(uploadFolder().empty()) << "the onboarded upload is gone";

  // A refused archive: its job fails and the file the hub stored goes with it.
  testing::writeZip(dir_.path() / "evil.zip",
                    {{"manifest/metadata.json", "{}"}, {"../evil.txt", "x"}});
  Answer refused = upload(dir_.path() / "evil.zip");
  // Even a bad archive gets 202: its entries are looked at inside the job, so the refusal shows in
  // the job's status and not in the HTTP answer.
  ASSERT_EQ(refused.status, 202) << refused.body;
  auto failed = finished(refused.text("jobId"));
  EXPECT_EQ(failed.State.value_or(""), kJobError);
  EXPECT_NE(failed.Status.value_or("").find("zip archive contains invalid path entries"),
            std::string::npos)
      << failed.Status.value_or("");
  EXPECT_EQ(uploadFolder(), std::vector<std::string>{}) << "the refused upload is gone";

  // This is where ../evil.txt leads when resolved from the upload folder, depot/tresk.
  EXPECT_FALSE(fs::exists(depot_ / "evil.txt"));

  Answer deleted = checked(call("DELETE", "/brantis/v1/firmware-bundles/2031.01.01"));
  ASSERT_EQ(deleted.status, 202) << deleted.body;
  EXPECT_EQ(finished(deleted.text("jobId")).State.value_or(""), kJobComplete);
  Answer after = checked(call("GET", "/brantis/v1/firmware-bundles"));
  EXPECT_EQ(after.number("total"), 0) << after.body;
  // An unknown id is refused in the answer itself, with no job to wait for.
  Answer unknown = checked(call("DELETE", "/brantis/v1/firmware-bundles/none"));
  EXPECT_EQ(unknown.status, 404) << unknown.body;
}

// A filter the hub's parser cannot read is refused with that parser's reason, as it passes from
// the hub's public route through baseline to the hub's listing and back.
TEST_F(InsideNamespace, AnUnreadableFilterIsRefusedWithTheParsersReason) {
  struct Case {
    const char* filter;
    const char* reason;
  };
  // Positions count from zero: in the first filter the characters "id eq 1" take 0 to 6, so the
  // parenthesis is at 7, and the reason quotes the rest from there. The last filter contains the
  // message's own prefix, which must not be taken for the real one when the reason is passed
  // along.
  const Case cases[] = {
      {"id eq 1) or (1=1", R"(unexpected token at position 7: ") or (1=1")"},
      {"contains(bogus,'%')", R"(unknown or unsupported filter property "bogus")"},
      {"id eq 'x", "unterminated string literal"},
      {"name eq 'invalid filter: x'", R"(unknown or unsupported filter property "name")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // The filters contain blanks, quotes, an equals sign and a percent sign, which have to be
    // escaped to arrive as one query value.
    Answer refused = checked(
        call("GET", "/brantis/v1/firmware-bundles?filter=" + common::queryEscape(c.filter)));
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.text("error.code"), "BLM-0400001") << refused.body;
    // The whole text is compared, so a layer on the way that adds the prefix a second time or
    // rewords the reason fails the case.
    EXPECT_EQ(refused.text("error.message"), std::string("invalid filter: ") + c.reason);
  }
}

}  // namespace
}  // namespace baseline
#endif
