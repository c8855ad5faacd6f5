/*
 * Tests the login limiter, the password stamps, the lookup of a peer socket's owner, and the
 * login, refresh and logout routes built on them. Before main runs, a static initializer prepares
 * a PAM wrapper environment and starts the binary again inside it; the API fixture refuses to run
 * without that. The API tests reach one shared Handler either over HTTPS or through a router
 * called directly, where the caller's address can be chosen. Doubles for PAM, peers and users let
 * a test change an account between two requests, and manual clocks replace waiting wherever the
 * passing of time is tested.
 */
#include "app/server/api/auth/login.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "common/clock.hpp"
#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "common/test_certs.hpp"
#include "support/private_tmp.hpp"
#include "support/process.hpp"
#include "support/server_env.hpp"

// PAM calls in this binary go through the PAM test wrapper, which must be preloaded: the binary
// starts itself again with the wrapper and a throw-away service file whose accounts live in a
// pam_matrix password file (root is an administrator, nobody is not).
namespace {

// Stays empty in the first process, so only the wrapped run removes the folder. It must be defined
// before kUnderPamWrapper, whose initializer assigns it. As the exit handler is registered after
// this string is constructed, it also runs before the string is destroyed.
std::string pamFolder;

// Runs at exit, when no test could report a failure any more, so errors are dropped.
void removePamFolder() {
  std::error_code ignored;
  if (!pamFolder.empty()) std::filesystem::remove_all(pamFolder, ignored);
}

// Evaluated during static initialization, thus before the test framework starts. In the first
// process a successful exec never returns from here; the second process finds the variables set
// and takes the early return with true. False means that the setup or the exec failed.
const bool kUnderPamWrapper = [] {
  // Both variables are needed: the folder shows that this binary prepared the run and names what
  // to delete at exit. Without this check each start would exec again without end.
  if (const char* folder = std::getenv("FM_TEST_PAM_DIR");
      folder != nullptr && std::getenv("PAM_WRAPPER")) {
    pamFolder = folder;
    std::atexit(removePamFolder);
    return true;
  }
  // The wrapper's folders of test cases run side by side stay apart; the wrapped run keeps this
  // namespace.
  fm::testing::usePrivateTmp();
  // A writable array, because mkdtemp replaces the six X characters in place.
  char pattern[] = "/tmp/fm-pam-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return false;
  const std::string folder = pattern;
  // The service takes its name from the third field here, the same name RevocablePam hands to
  // PamAuthenticator.
  fm::testing::writePamService(folder, "root:rootpw:ostrel\nnobody:nobodypw:ostrel\n");
  for (const std::string& entry : fm::testing::pamWrapperEnv(folder)) {
    // Each entry reads NAME=value. Splitting at the first equals sign leaves later ones inside the
    // value.
    const size_t equals = entry.find('=');
    ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
  }
  ::setenv("FM_TEST_PAM_DIR", folder.c_str(), 1);
  // The kernel separates the arguments with NUL bytes, so reading up to each NUL restores them.
  // Passing them on keeps options such as a test filter in force for the wrapped run.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
  // These pointers lead into the strings of args, which must not change from here to the exec. The
  // closing null pointer is what tells execv where the list ends.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return false;  // exec failed: the PAM tests below report it
}();

}  // namespace

namespace fm::auth {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The peer's account as set; `allow` makes it the server's own.
class AllowPeers : public LocalPeerCheck {
 public:
  // allow takes precedence over owner, so a test that sets owner must also clear allow. An empty
  // owner stands for a peer without a socket on this host.
  std::optional<uid_t> peerOwner(const common::http::Request&) override {
    if (allow) return ::geteuid();
    return owner;
  }
  bool allow = true;
  std::optional<uid_t> owner = ::geteuid() + 1000;  // another account, an administrator or not
};

// PAM, but with accounts that lost the right since their login.
class RevocablePam : public OSAuthenticator {
 public:
  // Does not look at revoked: a revoked account still passes the password step, and only
  // CheckAccount turns it away.
  Status Authenticate(const std::string& user, std::string& password) override {
    return pam.Authenticate(user, password);
  }
  Status CheckAccount(const std::string& user) override {
    if (revoked.count(user) != 0) return common::Error("user is not a member");
    return pam.CheckAccount(user);
  }
  common::Result<std::string> GetCurrentUser() override { return pam.GetCurrentUser(); }
  // Answers from the map instead of a real shadow file and counts each call, which lets a test
  // prove that no new read took place. An account without an entry gives the empty stamp, the same
  // answer as an unreadable record.
  std::string PasswordStamp(const std::string& user) override {
    ++stampReads;
    auto found = stamps.find(user);
    return found == stamps.end() ? "" : found->second;
  }
  // The real authenticator behind this double. Tests can ask it directly, as pam.pam, to go past
  // the revoked set.
  PamAuthenticator pam{"ostrel", AdminGroup("sudo")};
  std::set<std::string> revoked;
  std::map<std::string, std::string> stamps;
  int stampReads = 0;
};

class NoUsers : public database::UserRepository {
 public:
  // Records the name before it looks at fail, so a failing call is listed too. Every account gets
  // the same ID.
  common::Result<std::string> GetOrCreateUser(database::Context, const std::string& name) override {
    names.push_back(name);
    if (fail) return common::Error("disk I/O error");
    return std::string("U0000000000000001");
  }
  std::unique_ptr<database::UserRepository> WithTx(database::Tx&) override { return nullptr; }
  std::vector<std::string> names;
  bool fail = false;
};

// ---------------------------------------------------------------------------------------------
// Lockout

TEST(Limiter, LocksAfterTheThresholdAndGrowsPerFailure) {
  common::ManualClock clock(common::ManualClock::Mode::kBlocking,
                            common::ManualClock::kDefaultStart,
                            std::chrono::system_clock::from_time_t(1000));
  // With zeros for the settings, the expectations below fit a threshold of 3 failures, a first
  // lock of 10 seconds and 10 more for each further failure.
  LoginLimiter limiter(0, 0, 0, clock);
  const std::string from = "192.0.2.1";
  for (int i = 0; i < 2; ++i) limiter.RecordFailure(from, "alice");
  EXPECT_FALSE(limiter.IsLocked(from, "alice"));
  limiter.RecordFailure(from, "ALICE");
  EXPECT_TRUE(limiter.IsLocked(from, "Alice")) << "one tracker per account, whatever the case";
  EXPECT_TRUE(limiter.IsLocked(from, "HOST\\alice")) << "and whatever the domain form";
  // The wait is given as whole seconds plus one, so a caller who waits that long is surely past
  // the lock: 10 seconds left give 11, and the 7.5 left after the advance give 8.
  EXPECT_EQ(limiter.LockoutRemainingSeconds(from, "alice"), 11);
  clock.advance(2500ms);
  EXPECT_EQ(limiter.LockoutRemainingSeconds(from, "alice"), 8);
  limiter.RecordFailure(from, "alice");  // a failure already under way when the lock was set
  // The fourth failure sets a new lock of 20 seconds counted from now, hence 21; it is not added
  // to what was left of the first.
  EXPECT_EQ(limiter.LockoutRemainingSeconds(from, "alice"), 21);
  clock.advance(21s);
  EXPECT_FALSE(limiter.IsLocked(from, "alice"));
  EXPECT_EQ(limiter.trackerCount(), 0u) << "a passed lock starts again from zero";

  // Four failures in all, one more than the threshold, but never three without the success between
  // them.
  limiter.RecordFailure(from, "bob");
  limiter.RecordFailure(from, "bob");
  limiter.RecordSuccess(from, "bob");
  limiter.RecordFailure(from, "bob");
  limiter.RecordFailure(from, "bob");
  EXPECT_FALSE(limiter.IsLocked(from, "bob")) << "a success clears the count";
}

TEST(Limiter, ACallerLocksOnlyItselfOutOfTheAccount) {
  LoginLimiter limiter(3, 10, 10);
  for (int i = 0; i < 3; ++i) limiter.RecordFailure("192.0.2.1", "alice");
  struct Case {
    const char* caller;
    const char* user;
    bool locked;
  };
  const Case cases[] = {
      {"192.0.2.1", "alice", true},
      {"::ffff:192.0.2.1", "alice", true},  // the same address in its mapped form
      {"192.0.2.2", "alice", false},
      {"127.0.0.1", "alice", false},
      {"127.0.0.2", "alice", false},
      {"192.0.2.1", "bob", false},
  };
  // Only the first two rows name the source and account that failed. A lock therefore belongs to
  // the pair, and neither part alone is enough to be refused.
  for (const Case& c : cases) {
    EXPECT_EQ(limiter.IsLocked(c.caller, c.user), c.locked) << c.caller << " " << c.user;
  }
  EXPECT_TRUE(limiter.Begin("192.0.2.2", "alice").allowed);
  EXPECT_FALSE(limiter.Begin("192.0.2.1", "alice").allowed);
  // Letter case and the written form of an IPv6 address must not split one caller into several
  // trackers, or each spelling would bring a fresh set of attempts.
  EXPECT_EQ(LoginLimiter::normalizeKey("2001:DB8:0::1", "A"),
            LoginLimiter::normalizeKey("2001:db8::1", "a"));
}

// Begin has to reserve a place in the same step in which it checks the count. If only finished
// failures counted, all 16 threads could pass before the first of them reported its result.
TEST(Limiter, ParallelAttemptsCannotAllPassTheThreshold) {
  LoginLimiter limiter(3, 10, 10);
  std::atomic<int> allowed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      if (limiter.Begin("192.0.2.1", "alice").allowed) ++allowed;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(allowed.load(), 3);
  // Turns the three reserved places into failures, which then make up the lock. Each allowed Begin
  // is matched by one Finish.
  for (int i = 0; i < 3; ++i) limiter.Finish("192.0.2.1", "alice", false);
  EXPECT_TRUE(limiter.IsLocked("192.0.2.1", "alice"));
  EXPECT_FALSE(limiter.Begin("192.0.2.1", "alice").allowed);
}

TEST(Limiter, TrackersAreCapped) {
  // The last argument caps the table at 100 trackers, so 1000 user names from one source cannot
  // make it grow without limit.
  LoginLimiter limiter(3, 10, 10, common::systemClock(), 100);
  for (int i = 0; i < 1000; ++i) limiter.RecordFailure("192.0.2.1", "user" + std::to_string(i));
  EXPECT_LE(limiter.trackerCount(), 100u);
  // Repeats the flood with a locked entry in the table: the lock must not push the count over the
  // cap. That the lock itself outlives such a flood is tested separately with a smaller table.
  for (int i = 0; i < 3; ++i) limiter.RecordFailure("192.0.2.1", "victim");
  for (int i = 0; i < 200; ++i) limiter.RecordFailure("192.0.2.1", "spray" + std::to_string(i));
  EXPECT_LE(limiter.trackerCount(), 100u);
}

TEST(Limiter, SourcesAreAddressesAndIPv6Slash64s) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"192.0.2.1", "::ffff:192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:DB8:1:2::1", "2001:db8:1:2::9", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"2001:db8:1:2::1", "2001:db9:1:2::1", false},
  };
  for (const Case& c : cases) {
    // Compares keys rather than fixed texts, so a row states only whether two addresses count as
    // one source.
    EXPECT_EQ(LoginLimiter::sourceKey(c.a) == LoginLimiter::sourceKey(c.b), c.same)
        << c.a << " " << c.b;
  }
  // An IPv6 source is cut to its first four groups, the 64 bits of the network part; a mapped IPv4
  // address is reduced to plain IPv4 first, or all of them would fall into one /64.
  EXPECT_EQ(LoginLimiter::sourceKey("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
  EXPECT_EQ(LoginLimiter::sourceKey("::ffff:192.0.2.1"), "192.0.2.1");

  LoginLimiter limiter(3, 10, 10);
  // Three neighbours fail once each. The address checked next has never failed itself, yet it is
  // locked because the count belongs to the /64.
  for (int i = 1; i <= 3; ++i) limiter.RecordFailure("2001:db8:1:2::" + std::to_string(i), "alice");
  EXPECT_TRUE(limiter.IsLocked("2001:db8:1:2::99", "alice")) << "the /64 is one source";
  EXPECT_FALSE(limiter.IsLocked("2001:db8:1:3::1", "alice"));
}

// Wrong passwords at one account from 20 sources, the clock moved by each refusal's wait.
TEST(Limiter, AnAccountTakesAboutTenWrongPasswordsAMinuteWhateverTheSources) {
  struct Case {
    const char* name;
    std::function<std::string(int)> source;
  };
  const Case cases[] = {
      {"20 addresses of one /64", [](int i) { return "2001:db8:7:1::" + std::to_string(i + 1); }},
      {"20 separate /64s", [](int i) { return "2001:db8:7:" + std::to_string(i + 1) + "::1"; }},
      {"20 IPv4 addresses", [](int i) { return "198.51.100." + std::to_string(i + 1); }},
  };
  // Each row gets its own clock and limiter, so no failures carry over. What differs is how many
  // sources the limiter sees: one for the shared /64, 20 for the other two rows.
  for (const Case& c : cases) {
    common::ManualClock clock(common::ManualClock::Mode::kBlocking,
                              common::ManualClock::kDefaultStart,
                              std::chrono::system_clock::from_time_t(1000));
    LoginLimiter limiter(3, 10, 10, clock);
    const auto start = clock.wallTime();
    int checked = 0;
    int refused = 0;
    // turn moves on after a refusal too, so the next try comes from another source. The bound on
    // refusals ends the loop if the waits never lead to an allowed attempt.
    for (int turn = 0; checked < 60 && refused < 1000; ++turn) {
      const std::string from = c.source(turn % 20);
      // Begin and Finish spell the account differently on purpose. Both must lead to the same
      // tracker, or the attempt begun here would not be closed by the failure reported below.
      LoginLimiter::Attempt attempt = limiter.Begin(from, "HOST\\Root");
      if (!attempt.allowed) {
        ++refused;
        ASSERT_GT(attempt.remainingSeconds, 0) << c.name;
        // Moves the clock by exactly the wait that was announced, so the time measured at the end
        // is what an obedient client would need.
        clock.advance(std::chrono::seconds(attempt.remainingSeconds));
        continue;
      }
      limiter.Finish(from, "root", false);
      ++checked;
    }
    EXPECT_EQ(checked, 60) << c.name;
    // At ten attempts a minute, 60 take about 6 minutes, and the bounds leave one minute to either
    // side. A lower time would mean the sources multiply the attempts, a higher one that the
    // account is shut.
    const auto took = clock.wallTime() - start;
    EXPECT_GE(took, 5min) << c.name;
    EXPECT_LE(took, 7min) << c.name << ": a pace, not a lockout";

    // The owner from a source without failures: in at once, or after a wait of one drain.
    LoginLimiter::Attempt owner = limiter.Begin("203.0.113.7", "root");
    // One place comes free every 6 seconds at ten a minute, so the owner never waits longer than
    // that, however many wrong passwords came before.
    EXPECT_LE(owner.remainingSeconds, 6) << c.name;
    if (!owner.allowed) clock.advance(std::chrono::seconds(owner.remainingSeconds));
    owner = limiter.Begin("203.0.113.7", "root");
    ASSERT_TRUE(owner.allowed) << c.name;
    limiter.Finish("203.0.113.7", "root", true);
    // Uses a source that has just failed against root, to show that the pace is kept for each
    // account by itself.
    EXPECT_TRUE(limiter.Begin(c.source(0), "alice").allowed) << c.name << ": other accounts";
  }
}

TEST(Limiter, AttemptsUnderWayCountAgainstTheAccountsPace) {
  LoginLimiter limiter(3, 10, 10);
  int allowed = 0;
  for (int i = 0; i < 20; ++i) {
    // Every attempt has a new source and none is finished, so no source reaches its own threshold.
    // The refusals can only come from the limit on the account, which has to count attempts still
    // open.
    if (limiter.Begin("192.0.2." + std::to_string(i + 1), "alice").allowed) ++allowed;
  }
  EXPECT_EQ(allowed, LoginLimiter::kAccountBurst);
}

TEST(Limiter, ALockedTrackerIsNeverEvicted) {
  common::ManualClock clock(common::ManualClock::Mode::kBlocking,
                            common::ManualClock::kDefaultStart,
                            std::chrono::system_clock::from_time_t(1000));
  // A table of only 4 trackers forces evictions at once: the 200 other names must replace each
  // other and leave the locked entry alone.
  LoginLimiter limiter(3, 10, 10, clock, 4);
  for (int i = 0; i < 3; ++i) limiter.RecordFailure("192.0.2.1", "victim");
  for (int i = 0; i < 200; ++i) limiter.RecordFailure("192.0.2.1", "spray" + std::to_string(i));
  EXPECT_TRUE(limiter.IsLocked("192.0.2.1", "victim")) << "fresh keys do not lift a lock";
  EXPECT_LE(limiter.trackerCount(), 4u);

  // A table full of locks takes no new key until one ends.
  for (const char* user : {"a", "b", "c"}) {
    // Three more locks join the victim's and fill all 4 places, so nothing is left that may be
    // evicted.
    for (int i = 0; i < 3; ++i) limiter.RecordFailure("192.0.2.2", user);
  }
  // The refused caller has no failures of its own; the refusal comes from the full table. The wait
  // lasts until a lock ends, at most 11 seconds for a 10 second lock, and after it the same call
  // is let in.
  LoginLimiter::Attempt refused = limiter.Begin("192.0.2.3", "d");
  EXPECT_FALSE(refused.allowed);
  EXPECT_GE(refused.remainingSeconds, 1);
  EXPECT_LE(refused.remainingSeconds, 11);
  EXPECT_TRUE(limiter.IsLocked("192.0.2.1", "victim"));
  clock.advance(std::chrono::seconds(refused.remainingSeconds));
  EXPECT_TRUE(limiter.Begin("192.0.2.3", "d").allowed);
}

// ---------------------------------------------------------------------------------------------
// Password records

TEST(PasswordStamp, FollowsTheAccountsHashAndChangeDayOnly) {
  fm::testing::TempFolder folder;
  const auto shadow = folder.path() / "shadow";
  const std::string root = "root:$6$s$roothash:19000:0:99999:7:::\n";
  fm::testing::writeFile(shadow, root + "alice:$6$s$alicehash:19000:0:99999:7:::\n");
  // Takes the path of the shadow file as an argument, so the test works on its own file instead of
  // the system's.
  PamAuthenticator pam("ostrel", AdminGroup("sudo"), shadow);
  // The reference for all later comparisons. Later stamps from this same object may be compared
  // with it, stamps from another object may not.
  const std::string before = pam.PasswordStamp("alice");
  EXPECT_EQ(before.size(), 64u);
  // The dot as domain means this host, so both spellings name one account.
  EXPECT_EQ(pam.PasswordStamp(".\\alice"), before);
  EXPECT_NE(pam.PasswordStamp("root"), before);
  // A name that is only the beginning of a recorded one must not match; the whole first field has
  // to be equal.
  EXPECT_EQ(pam.PasswordStamp("ali"), "");
  EXPECT_EQ(pam.PasswordStamp("ghost"), "");
  // A second authenticator over the same file gives another stamp, so a stamp is of no use outside
  // the object that made it and should not be stored for a later run.
  EXPECT_NE(PamAuthenticator("ostrel", AdminGroup("sudo"), shadow).PasswordStamp("alice"), before)
      << "keyed per process";
  EXPECT_EQ(
      PamAuthenticator("ostrel", AdminGroup("sudo"), folder.path() / "none").PasswordStamp("alice"),
      "")
      << "an unreadable record";

  struct Case {
    const char* name;
    const char* record;
    bool changed;
  };
  const Case cases[] = {
      {"the same record", "alice:$6$s$alicehash:19000:0:99999:7:::", false},
      {"another warning period", "alice:$6$s$alicehash:19000:0:99999:14:::", false},
      {"a new password", "alice:$6$t$newhash:19000:0:99999:7:::", true},
      {"the same hash set again another day", "alice:$6$s$alicehash:19001:0:99999:7:::", true},
      {"locked", "alice:!$6$s$alicehash:19000:0:99999:7:::", true},
  };
  for (const Case& c : cases) {
    // Rewrites the file under the same authenticator, so a changed stamp also shows that the
    // record is read anew at each call. Only the hash and the day of the change count: 19000 to
    // 19001 alters the stamp, a warning period of 14 instead of 7 does not.
    fm::testing::writeFile(shadow, root + c.record + "\n");
    EXPECT_EQ(pam.PasswordStamp("alice") != before, c.changed) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Peer sockets

TEST(PeerCheck, FindsTheClientSocketOwnerByItsAddressPair) {
  fm::testing::TempFolder proc;
  // Addresses stand here as hexadecimal with their bytes reversed and ports as plain hexadecimal:
  // C350 is 50000 and 1F90 is 8080. The two rows are the two ends of one connection, with
  // different owners.
  fm::testing::writeFile(
      proc.path() / "net" / "tcp",
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 1\n"
      "   1: 0100007F:1F90 0100007F:C350 01 00000000:00000000 00:00000000 00000000     0        0 2\n");
  fm::testing::writeFile(
      proc.path() / "net" / "tcp6",
      "  sl  local_address                         remote_address                        st\n"
      "   0: 00000000000000000000000001000000:C351 00000000000000000000000001000000:1F90 01 "
      "00000000:00000000 00:00000000 00000000    33        0 3\n");
  // Reads the tables below the given folder in place of /proc.
  ProcNetPeerCheck check(proc.path());
  // The client's address comes first, and the row with that end as its local address must win:
  // owner 1000, not the 0 of the server's end. A lookup that ignored direction could report the
  // server itself as its own client.
  EXPECT_EQ(check.socketOwner("127.0.0.1", 50000, "127.0.0.1", 8080), 1000u);
  EXPECT_EQ(check.socketOwner("::1", 50001, "::1", 8080), 33u);
  // No row has port 50002. The result is empty rather than 0, since 0 is the valid ID of root.
  EXPECT_EQ(check.socketOwner("127.0.0.1", 50002, "127.0.0.1", 8080), std::nullopt);
  EXPECT_EQ(splitDomainUser("DOMAIN\\alice"),
            (std::pair<std::string, std::string>{"DOMAIN", "alice"}));
  // Without a domain the name is taken as local, shown by the dot. A name with an at sign is kept
  // whole and its domain stays empty.
  EXPECT_EQ(splitDomainUser("alice"), (std::pair<std::string, std::string>{".", "alice"}));
  EXPECT_EQ(splitDomainUser("alice@corp"), (std::pair<std::string, std::string>{"", "alice@corp"}));
}

// ---------------------------------------------------------------------------------------------
// The login API over HTTPS

class LoginApiTest : public ::testing::Test {
 protected:
  // The handler keeps plain pointers to the fixture's members, which therefore have to outlive the
  // server. The routes are registered before the server starts, so no request can meet a
  // half-built router.
  void SetUp() override {
    ASSERT_TRUE(kUnderPamWrapper) << "could not start under the PAM test wrapper";
    auto certificates = common::writeTestCertificates(folder.path());
    ASSERT_TRUE(certificates.ok());
    caFile = certificates->caFile.string();
    jwt = std::move(JWTManager::New(common::Bytes(48, 4), 120min)).value();
    handler.Sessions = &sessions;
    handler.JWT = jwt.get();
    handler.Limiter = &limiter;
    handler.OSAuth = &pam;
    handler.UserRepo = &users;
    handler.Peers = &peers;
    common::http::ServerOptions options;
    options.tls = common::http::TlsFiles{certificates->certificateFile, certificates->keyFile};
    server = std::make_unique<common::http::Server>(options);
    // Stands in for the language middleware of the service frame.
    server->router().use([](auto& request, auto& response, const auto& next) {
      // Only the Japanese row of the tests needs a language, so other values leave the header
      // unset.
      if (request.header("Accept-Language") == "ja") response.headers.set("Content-Language", "ja");
      next();
    });
    registerAuthRoutes(server->router(), handler);
    ASSERT_TRUE(server->start().ok());
  }
  void TearDown() override { (void)server->stop(5s); }

  // One call through the routes without a network, from `address`.
  common::http::Response direct(const std::string& path, const std::string& address,
                                const std::string& authorization = "",
                                const std::string& body = "") {
    // A new router for each call, but bound to the same handler, so sessions, failure counts and
    // test switches are shared with the calls over HTTPS. The language step of SetUp is not part
    // of this router.
    common::http::Router router;
    registerAuthRoutes(router, handler);
    common::http::Request request;
    request.method = "POST";
    request.path = request.target = "/brantis/v1beta1/auth/" + path;
    request.remoteAddress = address;
    request.body = body;
    // An empty value leaves the header out altogether, which is how a request without credentials
    // is made.
    if (!authorization.empty()) request.headers.set("Authorization", authorization);
    common::http::Response response;
    router.handle(request, response);
    return response;
  }
  static std::string basic(const std::string& user, const std::string& password) {
    return "Basic " + common::base64Encode(user + ":" + password);
  }
  // Takes the whole answer of a login or refresh and picks out its refresh token. If that answer
  // was a refusal, the token sent is the text "<missing>".
  static std::string refreshBody(const std::string& loginBody) {
    return R"({"refresh_token":")" + parse(loginBody).str("refresh_token") + R"("})";
  }

  httplib::Result post(const std::string& path, const httplib::Headers& headers,
                       const std::string& body = "") {
    // Each call opens its own connection. Verification stays on against the test CA, so the host
    // name used here has to match the certificate.
    httplib::SSLClient client("localhost", server->port());
    client.set_ca_cert_path(caFile);
    client.enable_server_certificate_verification(true);
    return client.Post(("/brantis/v1beta1/auth/" + path).c_str(), headers, body,
                       "application/json");
  }
  httplib::Result login(const std::string& user, const std::string& password,
                        httplib::Headers extra = {}) {
    // extra is taken by value so that the credentials can be added without touching the caller's
    // headers.
    extra.emplace("Authorization", "Basic " + common::base64Encode(user + ":" + password));
    return post("login", extra);
  }
  struct Body {
    // Shared ownership lets a Body be copied and returned while all copies read the same parsed
    // document.
    std::shared_ptr<common::json::Document> doc;
    std::string str(std::string_view path) const {
      // A missing member gives a visible marker and num gives -1, so a wrong answer shows up as a
      // failed comparison and not as a crash.
      return std::string(doc->root().at(path).string().value_or("<missing>"));
    }
    int64_t num(std::string_view path) const { return doc->root().at(path).int64().value_or(-1); }
  };
  static Body parse(const std::string& body) {
    auto doc = common::json::Document::parse(body);
    // Text that is not JSON, such as an empty body, is replaced by an empty object, so that the
    // lookups stay usable.
    if (!doc.ok()) doc = common::json::Document::parse("{}");
    return Body{std::make_shared<common::json::Document>(std::move(doc).value())};
  }

  fm::testing::TempFolder folder;
  std::string caFile;
  // Sessions last 24 hours from the login; the access token made by jwt ends much earlier, after
  // 120 minutes.
  SessionStore sessions{24, common::systemClock(), false};
  std::unique_ptr<JWTManager> jwt;
  LoginLimiter limiter{3, 10, 10};
  RevocablePam pam;
  NoUsers users;
  AllowPeers peers;
  Handler handler;
  std::unique_ptr<common::http::Server> server;
};

TEST_F(LoginApiTest, AnAdministratorLogsInRefreshesAndLogsOut) {
  auto answer = login("root", "rootpw");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->status, 200) << answer->body;
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  auto body = parse(answer->body);
  EXPECT_EQ(body.str("token_type"), "Bearer");
  // The 120 minutes given to the JWTManager, in seconds: 120 * 60 = 7200.
  EXPECT_EQ(body.num("expires_in"), 7200);
  const std::string access = body.str("access_token");
  const std::string refresh = body.str("refresh_token");
  EXPECT_EQ(users.names, std::vector<std::string>{"root"});
  auto claims = jwt->Validate(access);
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ(claims->Username, "root");
  EXPECT_TRUE(isLoopback(claims->IPAddress));

  // A refresh token works once. The refresh replaces the session, so sending the same token again
  // is answered as an unknown one.
  auto refreshed = post("refresh-token", {}, R"({"refresh_token":")" + refresh + R"("})");
  ASSERT_TRUE(refreshed);
  ASSERT_EQ(refreshed->status, 200) << refreshed->body;
  EXPECT_EQ(sessions.Get(claims->SessionID), nullptr) << "the old session ends at refresh";
  auto reused = post("refresh-token", {}, R"({"refresh_token":")" + refresh + R"("})");
  EXPECT_EQ(parse(reused->body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0401007");

  const std::string newAccess = parse(refreshed->body).str("access_token");
  auto out = post("logout", {{"Authorization", "Bearer " + newAccess}});
  EXPECT_EQ(out->status, 204);
  EXPECT_EQ(out->body, "");
  // The token itself is still valid, only its session is gone. Answering 204 again lets a client
  // repeat a logout without handling an error.
  EXPECT_EQ(post("logout", {{"Authorization", "Bearer " + newAccess}})->status, 204)
      << "an ended session still logs out";
  EXPECT_EQ(sessions.size(), 0u);
}

TEST_F(LoginApiTest, RefusalRows) {
  struct Case {
    const char* name;
    std::function<httplib::Result()> call;
    int status;
    const char* errorCode;
    const char* type;
  };
  // The rows run in turn against one limiter, which the count after the loop relies on. The
  // account with a correct password but no administrator's right gets the same code as an unknown
  // one, so the answer does not tell the two apart.
  const Case cases[] = {
      {"no header", [&] { return post("login", {}); }, 401, "QVX-PELLIRA-BRANTIS-0401002",
       "qvx.ostrel.auth.unauthorized"},
      {"not Basic",
       [&] {
         return post("login", {{"Authorization", "Bearer x"}});
       },
       401, "QVX-PELLIRA-BRANTIS-0401002", "qvx.ostrel.auth.unauthorized"},
      {"empty password", [&] { return login("root", ""); }, 401, "QVX-PELLIRA-BRANTIS-0401002",
       "qvx.ostrel.auth.unauthorized"},
      {"not an administrator", [&] { return login("nobody", "nobodypw"); }, 401,
       "QVX-PELLIRA-BRANTIS-0401001", "qvx.ostrel.auth.unauthorized"},
      {"unknown account", [&] { return login("ghost", "pw"); }, 401, "QVX-PELLIRA-BRANTIS-0401001",
       "qvx.ostrel.auth.unauthorized"},
      {"refresh without body", [&] { return post("refresh-token", {}); }, 401,
       "QVX-PELLIRA-BRANTIS-0401006", "qvx.ostrel.auth.unauthorized"},
      {"refresh unknown", [&] { return post("refresh-token", {}, R"({"refresh_token":"nope"})"); },
       401, "QVX-PELLIRA-BRANTIS-0401007", "qvx.ostrel.auth.unauthorized"},
      {"logout without token", [&] { return post("logout", {}); }, 401,
       "QVX-PELLIRA-BRANTIS-0401002", "qvx.ostrel.auth.unauthorized"},
      {"logout with a bad token",
       [&] {
         return post("logout", {{"Authorization", "Bearer a.b.c"}});
       },
       401, "QVX-PELLIRA-BRANTIS-0401003", "qvx.ostrel.auth.unauthorized"},
  };
  for (const Case& c : cases) {
    auto answer = c.call();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    auto body = parse(answer->body);
    EXPECT_EQ(body.num("httpStatusCode"), c.status) << c.name;
    EXPECT_EQ(body.str("errorCode"), c.errorCode) << c.name;
    EXPECT_EQ(body.str("errorDetails[0].type"), c.type) << c.name;
    EXPECT_EQ(body.str("debugId").size(), 36u) << c.name;
  }
  // The malformed, empty and missing credentials are refused without being counted, and so are the
  // failed refreshes and logouts.
  EXPECT_EQ(limiter.trackerCount(), 2u) << "only real logon failures count (nobody, ghost)";
}

TEST_F(LoginApiTest, ThreeWrongPasswordsLockTheAccountInTheAnswersLanguage) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(login("root", "wrong")->status, 401);
  // Sends the right password, so the 429 shows that a lock is looked at before the password
  // decides.
  auto locked = login("root", "rootpw", {{"Accept-Language", "ja"}});
  ASSERT_EQ(locked->status, 429);
  auto body = parse(locked->body);
  EXPECT_EQ(body.str("errorCode"), "QVX-PELLIRA-BRANTIS-0429001");
  EXPECT_EQ(body.str("errorDetails[0].type"), "qvx.ostrel.auth.locked");
  // A full 10 seconds would be announced as 11, but the real clock has moved on since the lock was
  // set, which leaves 10 as the highest number.
  EXPECT_THAT(body.str("message"), ::testing::ContainsRegex("(10|[1-9]) 秒後"));
}

TEST_F(LoginApiTest, TheLocalNameNeedsAProcessOfTheServersOwnAccount) {
  auto local = login(std::string(kLocalUserName), "");
  ASSERT_EQ(local->status, 200) << local->body;
  auto claims = jwt->Validate(parse(local->body).str("access_token"));
  // The token names the real account of the server process, not the placeholder name that was
  // sent.
  EXPECT_EQ(claims->Username, *pam.GetCurrentUser());

  // Leaves owner at its default, another account's ID, so the same request from the same address
  // is now refused.
  peers.allow = false;
  auto refused = login(std::string(kLocalUserName), "");
  EXPECT_EQ(parse(refused->body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0401001");
  EXPECT_EQ(limiter.trackerCount(), 0u) << "no failure counted";

  // Switches to the automatic login, where the peer's account alone decides, so allow has to be
  // set again first.
  handler.AutoLogin = true;
  peers.allow = true;
  auto automatic = post("login", {});
  EXPECT_EQ(automatic->status, 200) << "auto-login reads no header";
}

TEST_F(LoginApiTest, TheRealPeerCheckSeesThisProcess) {
  // Client and server share this process, so the socket's owner found in /proc is the account the
  // server runs as. This is the one API test that replaces the peer double.
  ProcNetPeerCheck real;
  handler.Peers = &real;
  auto local = login(std::string(kLocalUserName), "");
  EXPECT_EQ(local->status, 200) << "this test runs as the server's own account: " << local->body;
}

TEST_F(LoginApiTest, OnlyTheServersOwnAccountLogsInWithoutAPassword) {
  struct Case {
    const char* name;
    bool autoLogin;
    const char* address;
    std::optional<uid_t> peer;
    int status;
    const char* errorCode;
  };
  const uid_t own = ::geteuid();
  // Two conditions must hold together: a loopback address and a peer owned by the server's
  // account. The last row has the right owner but a remote address and is refused. A failed
  // automatic login falls back to asking for credentials, hence its different code.
  const Case cases[] = {
      {"a process of the server's account", false, "127.0.0.1", own, 200, ""},
      {"... by the automatic login", true, "::1", own, 200, ""},
      {"another account's process (an administrator's too)", false, "127.0.0.1", own + 1000, 401,
       "QVX-PELLIRA-BRANTIS-0401001"},
      {"... by the automatic login, which then asks for a password", true, "127.0.0.1", own + 1000,
       401, "QVX-PELLIRA-BRANTIS-0401002"},
      {"no socket of this host", false, "127.0.0.1", std::nullopt, 401,
       "QVX-PELLIRA-BRANTIS-0401001"},
      {"from afar", false, "192.0.2.5", own, 401, "QVX-PELLIRA-BRANTIS-0401001"},
  };
  for (const Case& c : cases) {
    handler.AutoLogin = c.autoLogin;
    // Turns the shortcut off so that owner alone decides in every row.
    peers.allow = false;
    peers.owner = c.peer;
    auto answer =
        direct("login", c.address, c.autoLogin ? "" : basic(std::string(kLocalUserName), ""));
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    if (c.status != 200) {
      EXPECT_EQ(parse(answer.body).str("errorCode"), c.errorCode) << c.name;
    }
  }
  EXPECT_EQ(limiter.trackerCount(), 0u) << "no failure counted";
  // With the automatic login off and a foreign peer, only the password is left to let this request
  // in, and it does.
  handler.AutoLogin = false;
  peers.owner = own + 1000;
  EXPECT_EQ(direct("login", "127.0.0.1", basic("root", "rootpw")).status, 200)
      << "another account's process logs in with a password";
}

TEST_F(LoginApiTest, SessionsEndWithTheirAccount) {
  // Store and token manager get the same manual clock, so sessions and tokens age together. It
  // starts at the present time and moves only when the test advances it.
  common::ManualClock clock(common::ManualClock::Mode::kBlocking,
                            common::ManualClock::kDefaultStart, common::systemClock().wallTime());
  SessionStore clocked(24, clock, false);
  auto clockedJwt = std::move(JWTManager::New(common::Bytes(48, 4), 120min, clock)).value();
  handler.Sessions = &clocked;
  handler.JWT = clockedJwt.get();
  common::http::Request request;
  request.remoteAddress = "10.0.0.1";
  // Finds the stored session behind an access token; an invalid token gives null, just like a
  // session that has ended.
  auto sessionOf = [&](const std::string& body) {
    auto claims = clockedJwt->Validate(parse(body).str("access_token"));
    return claims ? clocked.Get(claims->SessionID) : nullptr;
  };

  struct Case {
    const char* name;
    const char* loginStamp;  // the password record at the login, "" when unreadable
    std::function<void()> change;
    bool ends;
  };
  // The last row has no stamp from the login to compare with, so a later change cannot be
  // recognised and the session goes on. A stamp that existed and then disappears does end it.
  const Case cases[] = {
      {"nothing changed", "stamp-1", [] {}, false},
      {"out of the administrators' group", "stamp-1", [&] { pam.revoked.insert("root"); }, true},
      {"a new password", "stamp-1", [&] { pam.stamps["root"] = "stamp-2"; }, true},
      {"its password record no longer readable", "stamp-1", [&] { pam.stamps.erase("root"); },
       true},
      {"a new password where the record could not be read", "",
       [&] { pam.stamps["root"] = "stamp-2"; }, false},
  };
  for (const Case& c : cases) {
    pam.revoked.clear();
    pam.stamps.clear();
    // An empty loginStamp leaves the map without an entry, so PasswordStamp reports the record as
    // unreadable at the login.
    if (*c.loginStamp != '\0') pam.stamps["root"] = c.loginStamp;
    auto login = direct("login", "10.0.0.1", basic("root", "rootpw"));
    ASSERT_EQ(login.status, 200) << c.name << ": " << login.body;
    auto session = sessionOf(login.body);
    ASSERT_NE(session, nullptr) << c.name;
    // Taken after the login, so the comparison below shows that the first check relies on the
    // login's own result and reads no stamp.
    const int reads = pam.stampReads;
    EXPECT_TRUE(handler.sessionStands(request, *session)) << c.name;
    EXPECT_EQ(pam.stampReads, reads) << c.name << ": the login's answer stands";
    c.change();
    // An answer about the account is kept for 30 seconds. At 29 the change made just before is not
    // noticed yet; one second later the account is asked again and the session falls.
    clock.advance(29s);
    EXPECT_TRUE(handler.sessionStands(request, *session)) << c.name << ": 29 s old";
    clock.advance(1s);
    EXPECT_EQ(handler.sessionStands(request, *session), !c.ends) << c.name << ": 30 s old";
    // A session that no longer stands is also removed from the store, so the refresh that follows
    // is refused as well.
    EXPECT_EQ(clocked.Get(session->ID) != nullptr, !c.ends) << c.name;
    auto refreshed = direct("refresh-token", "10.0.0.1", "", refreshBody(login.body));
    EXPECT_EQ(refreshed.status, c.ends ? 401 : 200) << c.name << ": " << refreshed.body;
  }

  // A refresh asks at once, whatever the age of the last answer.
  pam.revoked.clear();
  pam.stamps["root"] = "stamp-1";
  auto login = direct("login", "10.0.0.1", basic("root", "rootpw"));
  ASSERT_EQ(login.status, 200) << login.body;
  // The clock does not move between the login and the refresh, so a kept answer would still count
  // as fresh. The refusal shows that the refresh does not use it.
  pam.stamps["root"] = "stamp-2";
  auto refused = direct("refresh-token", "10.0.0.1", "", refreshBody(login.body));
  EXPECT_EQ(parse(refused.body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0401001");

  // The server's own account stands by the request's process, not by the group.
  auto local = direct("login", "127.0.0.1", basic(std::string(kLocalUserName), ""));
  ASSERT_EQ(local.status, 200) << local.body;
  auto own = sessionOf(local.body);
  ASSERT_NE(own, nullptr);
  common::http::Request mine;
  mine.remoteAddress = "127.0.0.1";
  // Would end an ordinary session at the next check. The 31 seconds make sure that such a check is
  // due.
  pam.revoked.insert(*pam.GetCurrentUser());
  clock.advance(31s);
  EXPECT_TRUE(handler.sessionStands(mine, *own));
  // The same session is refused for this request only and stays in the store, since a foreign
  // process must not be able to log the real owner out.
  peers.allow = false;
  EXPECT_FALSE(handler.sessionStands(mine, *own)) << "another account's process";
  EXPECT_NE(clocked.Get(own->ID), nullptr) << "which ends nothing";
}

// ---------------------------------------------------------------------------------------------
// Address binding, without a network

TEST_F(LoginApiTest, TokensAndRefreshTokensStayWithTheirAddress) {
  auto call = [&](const std::string& path, const std::string& address,
                  const std::string& authorization,
                  const std::string& body) { return direct(path, address, authorization, body); };
  // The peer double still allows everyone here, so the remote address alone causes the refusal.
  auto remote = call("login", "192.0.2.5",
                     "Basic " + common::base64Encode(std::string(kLocalUserName) + ":"), "");
  EXPECT_EQ(parse(remote.body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0401001")
      << "never from afar";

  auto login = call("login", "10.0.0.1", "Basic " + common::base64Encode("root:rootpw"), "");
  ASSERT_EQ(login.status, 200) << login.body;
  auto tokens = parse(login.body);
  const std::string refreshBody = R"({"refresh_token":")" + tokens.str("refresh_token") + R"("})";
  // A refresh from another address is refused but leaves the session and its token as they were.
  // So does the logout below; otherwise whoever held a copied token could end the session.
  auto moved = call("refresh-token", "10.0.0.2", "", refreshBody);
  EXPECT_EQ(parse(moved.body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0401008");
  auto logout = call("logout", "10.0.0.2", "Bearer " + tokens.str("access_token"), "");
  EXPECT_EQ(parse(logout.body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0401004");
  // The mapped IPv6 form is the same address as at the login. The success also proves that the two
  // refused calls used nothing up.
  EXPECT_EQ(call("refresh-token", "::ffff:10.0.0.1", "", refreshBody).status, 200)
      << "the session stayed";

  // The credentials are right, so what remains is the failure to store the user, which must be
  // answered as a server error and not as a bad login.
  users.fail = true;
  auto broken = call("login", "10.0.0.1", "Basic " + common::base64Encode("root:rootpw"), "");
  EXPECT_EQ(parse(broken.body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0500004");
}

TEST_F(LoginApiTest, ARefreshChecksTheAccountAgain) {
  struct Account {
    const char* user;
    bool qualifies;
  };
  for (const Account& a :
       {Account{"root", true}, Account{"nobody", false}, Account{"ghost", false}}) {
    // Asks the real PAM account check, not the double, to confirm that the three accounts differ
    // before the test relies on that.
    EXPECT_EQ(pam.pam.CheckAccount(a.user).ok(), a.qualifies) << a.user;
  }

  auto login = direct("login", "10.0.0.1", basic("root", "rootpw"));
  ASSERT_EQ(login.status, 200) << login.body;
  // Takes the right away while the session is still open. The refresh asks again, refuses and ends
  // the session, so the next try finds no token at all and gets the other code.
  pam.revoked.insert("root");
  auto refused = direct("refresh-token", "10.0.0.1", "", refreshBody(login.body));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(parse(refused.body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0401001");
  EXPECT_EQ(sessions.size(), 0u) << "the session ends with the refusal";
  EXPECT_EQ(
      parse(direct("refresh-token", "10.0.0.1", "", refreshBody(login.body)).body).str("errorCode"),
      "QVX-PELLIRA-BRANTIS-0401007");

  // The server's own account qualified by its caller: an administrator's process on this host.
  auto local = direct("login", "127.0.0.1", basic(std::string(kLocalUserName), ""));
  ASSERT_EQ(local.status, 200) << local.body;
  auto again = direct("refresh-token", "127.0.0.1", "", refreshBody(local.body));
  ASSERT_EQ(again.status, 200) << again.body;
  // A session of the server's own account is judged by the calling process at each refresh; the
  // earlier successful refresh gives no lasting right.
  peers.allow = false;
  auto moved = direct("refresh-token", "127.0.0.1", "", refreshBody(again.body));
  EXPECT_EQ(parse(moved.body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0401001");
}

TEST_F(LoginApiTest, RefreshesEndAtTheirLoginsEnd) {
  common::ManualClock clock(common::ManualClock::Mode::kBlocking,
                            common::ManualClock::kDefaultStart, common::systemClock().wallTime());
  SessionStore clocked(24, clock, false);
  auto clockedJwt = std::move(JWTManager::New(common::Bytes(48, 4), 120min, clock)).value();
  handler.Sessions = &clocked;
  handler.JWT = clockedJwt.get();
  auto login = direct("login", "10.0.0.1", basic("root", "rootpw"));
  ASSERT_EQ(login.status, 200) << login.body;
  // The manual clock has not moved since the login, so this is exactly the end the session was
  // given.
  const auto end = clocked.now() + 24h;
  std::string body = login.body;
  // The steps add up to 1439 minutes, one short of the 1440 in 24 hours. The first two are longer
  // than the 120 minutes of an access token, so a refresh must not depend on that token still
  // being valid.
  for (std::chrono::minutes step : {600min, 600min, 239min}) {
    clock.advance(step);
    auto refreshed = direct("refresh-token", "10.0.0.1", "", refreshBody(body));
    ASSERT_EQ(refreshed.status, 200) << refreshed.body;
    // Carries the new refresh token into the next step, since the old one stopped working with
    // this refresh.
    body = refreshed.body;
    auto claims = clockedJwt->Validate(parse(body).str("access_token"));
    ASSERT_TRUE(claims.ok());
    EXPECT_EQ(clocked.Get(claims->SessionID)->ExpiresAt, end) << "a refresh keeps the end";
  }
  // One second past the 24 hours. Had the refreshes moved the end, this one would still succeed.
  clock.advance(1min + 1s);
  auto late = direct("refresh-token", "10.0.0.1", "", refreshBody(body));
  EXPECT_EQ(parse(late.body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0401007");
}

TEST_F(LoginApiTest, WrongPasswordsFromOneSourceLockOnlyThatSource) {
  // Three failures lock the pair of source and account but stay below the limit that all sources
  // share, so the logins from elsewhere are not held up.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(direct("login", "192.0.2.9", basic("root", "wrong")).status, 401);
  }
  auto locked = direct("login", "192.0.2.9", basic("root", "rootpw"));
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(parse(locked.body).str("errorCode"), "QVX-PELLIRA-BRANTIS-0429001");
  EXPECT_EQ(direct("login", "192.0.2.10", basic("root", "rootpw")).status, 200)
      << "the account's owner elsewhere";
  // Loopback counts as a source of its own, so a remote caller cannot shut the host's users out,
  // with a password or without one.
  EXPECT_EQ(direct("login", "127.0.0.1", basic("root", "rootpw")).status, 200) << "on this host";
  EXPECT_EQ(direct("login", "127.0.0.1", basic(std::string(kLocalUserName), "")).status, 200)
      << "the host's own administrator";
}

}  // namespace
}  // namespace fm::auth
