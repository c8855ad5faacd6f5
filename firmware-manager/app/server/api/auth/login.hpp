// The login API: log in with an operating-system account of the administrators group, refresh
// the tokens, log out; with the lockout of a caller after its failed logins.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "app/server/api/auth/tokens.hpp"
#include "app/server/errors/errors.hpp"
#include "app/server/database/server_repository.hpp"
#include "app/server/localization/localization.hpp"
#include "common/http_router.hpp"

namespace fm::auth {

// The name with which the operator's command-line client on this host logs in as the server's
// own account, without a password: taken only from a process that runs as that account.
inline constexpr std::string_view kLocalUserName = "[nrckccm_hbtkuqmqvh]";

class OSAuthenticator {
 public:
  virtual ~OSAuthenticator() = default;
  // Checks the password and that the account is an administrator. The password is wiped.
  virtual Status Authenticate(const std::string& user, std::string& password) = 0;
  // The login's checks but the password: the account exists, may log on and is an administrator.
  virtual Status CheckAccount(const std::string& user) = 0;
  virtual Result<std::string> GetCurrentUser() = 0;
  // A digest of the account's password record, which changes with its password; "" where the
  // record cannot be read.
  virtual std::string PasswordStamp(const std::string& user) {
    (void)user;
    return "";
  }
};

// Administrators are uid 0 and the members of one group (primary or supplementary).
class AdminGroup {
 public:
  explicit AdminGroup(std::string group = "sudo") : group_(std::move(group)) {}
  bool isMember(uid_t uid) const;
  bool isMemberByName(const std::string& account) const;
  const std::string& name() const { return group_; }

 private:
  std::string group_;
};

// Logon through PAM (pam_authenticate + pam_acct_mgmt) under one service name; the password
// record is the account's line of the shadow file.
class PamAuthenticator : public OSAuthenticator {
 public:
  explicit PamAuthenticator(std::string service = "ostrel", AdminGroup admins = AdminGroup(),
                            std::filesystem::path shadow = "/etc/shadow");
  Status Authenticate(const std::string& user, std::string& password) override;
  Status CheckAccount(const std::string& user) override;
  Result<std::string> GetCurrentUser() override;
  // HMAC-SHA-256 under a key of this process of the account's hash and change day, so that the
  // stamp kept with a session tells nothing about the password.
  std::string PasswordStamp(const std::string& user) override;

 private:
  // pam_authenticate (with a password) and pam_acct_mgmt, then the administrators check.
  Status logon(const std::string& user, const std::string* password);

  std::string service_;
  AdminGroup admins_;
  std::filesystem::path shadow_;
  common::Bytes stampKey_;
};

// "DOMAIN\name" -> (DOMAIN, name); "name@realm" -> ("", name@realm); "name" -> (".", name).
std::pair<std::string, std::string> splitDomainUser(std::string_view user);

// The account whose process holds the client end of a loopback connection.
class LocalPeerCheck {
 public:
  virtual ~LocalPeerCheck() = default;
  // Nothing when no socket of this host matches the connection.
  virtual std::optional<uid_t> peerOwner(const common::http::Request& request) = 0;
};

// Finds the client socket's owner in <proc>/net/tcp and tcp6 by the connection's address pair.
class ProcNetPeerCheck : public LocalPeerCheck {
 public:
  explicit ProcNetPeerCheck(std::filesystem::path proc = "/proc");
  std::optional<uid_t> peerOwner(const common::http::Request& request) override;
  // The uid owning the socket whose local end is (clientAddress, clientPort) and remote end
  // (serverAddress, serverPort).
  std::optional<uid_t> socketOwner(const std::string& clientAddress, int clientPort,
                                   const std::string& serverAddress, int serverPort) const;

 private:
  std::filesystem::path proc_;
};

class LoginLimiter {
 public:
  // Wrong passwords an account takes over all sources: kAccountBurst at once, then one for each
  // kAccountDrain that passes (ten a minute).
  static constexpr int kAccountBurst = 5;
  static constexpr std::chrono::seconds kAccountDrain{6};

  // Lock times are read from `clock`'s wall time; it must outlive the limiter.
  LoginLimiter(int threshold, int baseSeconds, int incrementSeconds,
               const common::Clock& clock = common::systemClock(), size_t maxTrackers = 10000);

  struct Attempt {
    bool allowed = false;
    int remainingSeconds = 0;
  };
  // Failures count per source and account, so that a caller guessing passwords locks out only
  // itself, not the account's owner elsewhere; a source is an IPv4 address or an IPv6 /64, which
  // one host may hold whole. Over all sources an account's failures slow its attempts down, so
  // that no number of sources guesses faster than the account's pace.
  //
  // Reserves one logon attempt under the lock: refused while the source is locked, while the
  // attempts already running could still reach the threshold, and while the account's failures
  // with the attempts running at it fill its pace.
  Attempt Begin(const std::string& caller, const std::string& user);
  // Ends a reserved attempt.
  void Finish(const std::string& caller, const std::string& user, bool success);

  bool IsLocked(const std::string& caller, const std::string& user);
  void RecordFailure(const std::string& caller, const std::string& user);
  void RecordSuccess(const std::string& caller, const std::string& user);
  int LockoutRemainingSeconds(const std::string& caller, const std::string& user);
  size_t trackerCount();

  // One key per source and account: the source in one form, the account in lower case without
  // a "DOMAIN\" part.
  static std::string normalizeKey(std::string_view caller, std::string_view user);
  // An IPv4 address (also from its mapped IPv6 form) dotted, an IPv6 address as its /64.
  static std::string sourceKey(std::string_view caller);

 private:
  struct Tracker {
    int FailedCount = 0;
    std::chrono::system_clock::time_point LockedUntil{};
    int pending = 0;
    std::chrono::system_clock::time_point lastSeen{};
  };
  // An account's failures over all sources, as the time their drain ends.
  struct Pace {
    std::chrono::system_clock::time_point drainedAt{};
    int pending = 0;
  };
  std::chrono::system_clock::time_point now() const;
  // Nothing when the table is full of trackers that lock or have attempts under way.
  Tracker* trackerLocked(const std::string& key, std::chrono::system_clock::time_point current);
  bool lockedLocked(const std::string& key, std::chrono::system_clock::time_point current);
  void failLocked(Tracker& tracker, std::chrono::system_clock::time_point current);
  int remainingLocked(const std::string& key, std::chrono::system_clock::time_point current);
  int soonestUnlockLocked(std::chrono::system_clock::time_point current) const;
  Pace& paceLocked(const std::string& account, std::chrono::system_clock::time_point current);
  // Seconds until the account takes one more attempt; 0 when it takes one now.
  static int paceWait(const Pace& pace, std::chrono::system_clock::time_point current);
  static void paceFail(Pace& pace, std::chrono::system_clock::time_point current);

  int threshold_;
  int baseSeconds_;
  int incrementSeconds_;
  const common::Clock* clock_;
  size_t maxTrackers_;
  std::mutex mutex_;
  std::unordered_map<std::string, Tracker> trackers_;
  std::unordered_map<std::string, Pace> paces_;
};

struct Handler {
  // How long an account's check stands for the requests of its sessions.
  static constexpr std::chrono::seconds kAccountCheckAge{30};

  SessionStore* Sessions = nullptr;
  JWTManager* JWT = nullptr;
  LoginLimiter* Limiter = nullptr;
  OSAuthenticator* OSAuth = nullptr;
  database::UserRepository* UserRepo = nullptr;
  const localization::Service* Localization = nullptr;
  bool AutoLogin = false;
  LocalPeerCheck* Peers = nullptr;
  // The server's own account, the only one whose processes log in without a password.
  uid_t OwnUid = ::geteuid();

  void LoginHandler(common::http::Request& request, common::http::Response& response);
  void RefreshHandler(common::http::Request& request, common::http::Response& response);
  void LogoutHandler(common::http::Request& request, common::http::Response& response);
  void respondError(common::http::Response& response, errors::ApiError error,
                    const localization::Args& args = {}) const;
  // Whether an authenticated request's session still stands: its account as at its login (an
  // answer at most kAccountCheckAge old), or for the server's own account the request's process.
  // A session whose account no longer qualifies is ended; the refusal is logged.
  bool sessionStands(const common::http::Request& request, const Session& session) const;

 private:
  struct AccountCheck {
    std::chrono::system_clock::time_point checkedAt;
    std::string failure;  // "" when the account qualified
    std::string passwordStamp;
  };

  // A refresh passes the replaced session, whose end, origin and password stamp the new one
  // keeps.
  void issue(common::http::Response& response, const std::string& user, const std::string& caller,
             bool ownAccount, const std::string& passwordStamp, const Session* replaced);
  // Whether a session's account still qualifies as at its login; `fresh` asks the host again
  // whatever the age of the last answer.
  Status stillQualifies(const common::http::Request& request, const Session& session,
                        bool fresh) const;
  AccountCheck checkAccount(const std::string& user, bool fresh) const;
  void rememberCheck(const std::string& user, AccountCheck check) const;
  bool trustedLocal(const common::http::Request& request, const std::string& caller) const;

  mutable std::mutex checksMutex_;
  mutable std::unordered_map<std::string, AccountCheck> checks_;
};

// POST /brantis/v1beta1/auth/{login,refresh-token,logout}.
void registerAuthRoutes(common::http::Router& router, Handler& handler);

}  // namespace fm::auth
