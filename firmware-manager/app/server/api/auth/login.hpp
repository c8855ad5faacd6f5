// The login API: log in with an operating-system account of the administrators group, refresh
// the tokens, log out; with the lockout of a caller after its failed logins.
#pragma once

#include <sys/types.h>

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
// own account, without a password.
inline constexpr std::string_view kLocalUserName = "[nrckccm_hbtkuqmqvh]";

class OSAuthenticator {
 public:
  virtual ~OSAuthenticator() = default;
  // Checks the password and that the account is an administrator. The password is wiped.
  virtual Status Authenticate(const std::string& user, std::string& password) = 0;
  // The login's checks but the password: the account exists, may log on and is an administrator.
  virtual Status CheckAccount(const std::string& user) = 0;
  virtual Result<std::string> GetCurrentUser() = 0;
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

// Logon through PAM (pam_authenticate + pam_acct_mgmt) under one service name.
class PamAuthenticator : public OSAuthenticator {
 public:
  explicit PamAuthenticator(std::string service = "ostrel", AdminGroup admins = AdminGroup());
  Status Authenticate(const std::string& user, std::string& password) override;
  Status CheckAccount(const std::string& user) override;
  Result<std::string> GetCurrentUser() override;

 private:
  // pam_authenticate (with a password) and pam_acct_mgmt, then the administrators check.
  Status logon(const std::string& user, const std::string* password);

  std::string service_;
  AdminGroup admins_;
};

// "DOMAIN\name" -> (DOMAIN, name); "name@realm" -> ("", name@realm); "name" -> (".", name).
std::pair<std::string, std::string> splitDomainUser(std::string_view user);

// Whether the client end of a loopback connection belongs to an administrator.
class LocalPeerCheck {
 public:
  virtual ~LocalPeerCheck() = default;
  virtual bool isAdministratorPeer(const common::http::Request& request) = 0;
};

// Finds the client socket's owner in <proc>/net/tcp and tcp6 by the connection's address pair.
class ProcNetPeerCheck : public LocalPeerCheck {
 public:
  explicit ProcNetPeerCheck(AdminGroup admins = AdminGroup(), std::filesystem::path proc = "/proc");
  bool isAdministratorPeer(const common::http::Request& request) override;
  // The uid owning the socket whose local end is (clientAddress, clientPort) and remote end
  // (serverAddress, serverPort).
  std::optional<uid_t> socketOwner(const std::string& clientAddress, int clientPort,
                                   const std::string& serverAddress, int serverPort) const;

 private:
  AdminGroup admins_;
  std::filesystem::path proc_;
};

class LoginLimiter {
 public:
  // Lock times are read from `clock`'s wall time; it must outlive the limiter.
  LoginLimiter(int threshold, int baseSeconds, int incrementSeconds,
               const common::Clock& clock = common::systemClock(), size_t maxTrackers = 10000);

  struct Attempt {
    bool allowed = false;
    int remainingSeconds = 0;
  };
  // Failures count per caller address and account, so that a caller guessing passwords locks
  // out only itself, not the account's owner elsewhere.
  //
  // Reserves one logon attempt under the lock: refused while locked, and while the attempts
  // already running could still reach the threshold.
  Attempt Begin(const std::string& caller, const std::string& user);
  // Ends a reserved attempt.
  void Finish(const std::string& caller, const std::string& user, bool success);

  bool IsLocked(const std::string& caller, const std::string& user);
  void RecordFailure(const std::string& caller, const std::string& user);
  void RecordSuccess(const std::string& caller, const std::string& user);
  int LockoutRemainingSeconds(const std::string& caller, const std::string& user);
  size_t trackerCount();

  // One key per address and account: the address in one form, the account in lower case
  // without a "DOMAIN\" part.
  static std::string normalizeKey(std::string_view caller, std::string_view user);

 private:
  struct Tracker {
    int FailedCount = 0;
    std::chrono::system_clock::time_point LockedUntil{};
    int pending = 0;
    std::chrono::system_clock::time_point lastSeen{};
  };
  std::chrono::system_clock::time_point now() const;
  Tracker& trackerLocked(const std::string& key, std::chrono::system_clock::time_point current);
  bool lockedLocked(const std::string& key, std::chrono::system_clock::time_point current);
  void failLocked(Tracker& tracker, std::chrono::system_clock::time_point current);
  int remainingLocked(const std::string& key, std::chrono::system_clock::time_point current);

  int threshold_;
  int baseSeconds_;
  int incrementSeconds_;
  const common::Clock* clock_;
  size_t maxTrackers_;
  std::mutex mutex_;
  std::unordered_map<std::string, Tracker> trackers_;
};

struct Handler {
  SessionStore* Sessions = nullptr;
  JWTManager* JWT = nullptr;
  LoginLimiter* Limiter = nullptr;
  OSAuthenticator* OSAuth = nullptr;
  database::UserRepository* UserRepo = nullptr;
  const localization::Service* Localization = nullptr;
  bool AutoLogin = false;
  LocalPeerCheck* Peers = nullptr;

  void LoginHandler(common::http::Request& request, common::http::Response& response);
  void RefreshHandler(common::http::Request& request, common::http::Response& response);
  void LogoutHandler(common::http::Request& request, common::http::Response& response);
  void respondError(common::http::Response& response, errors::ApiError error,
                    const localization::Args& args = {}) const;

 private:
  // A refresh passes the replaced session, whose end and origin the new one keeps.
  void issue(common::http::Response& response, const std::string& user, const std::string& caller,
             bool ownAccount, const Session* replaced);
  // Whether a session's account still qualifies as at its login.
  Status stillQualifies(const common::http::Request& request, const Session& session) const;
  bool trustedLocal(const common::http::Request& request, const std::string& caller) const;
};

// POST /brantis/v1beta1/auth/{login,refresh-token,logout}.
void registerAuthRoutes(common::http::Router& router, Handler& handler);

}  // namespace fm::auth
