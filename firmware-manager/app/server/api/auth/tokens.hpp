// Access tokens (HS384 JSON Web Tokens bound to a session and a client address), the in-memory
// session store, and the request helpers every authenticated call uses.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>

#include "common/clock.hpp"
#include "common/crypto.hpp"
#include "common/error.hpp"
#include "common/http_router.hpp"

namespace fm::auth {

using common::Bytes;
using common::Result;
using common::Status;

inline constexpr std::string_view kIssuer = "Astrane";
inline constexpr std::string_view kAuthSource = "qvx";

struct ParsedClaims {
  std::string SessionID;
  std::string Username;
  std::string IPAddress;
};

class JWTManager {
 public:
  // An empty key is replaced by 48 random bytes; a lifetime of zero or less means 2 hours. Token
  // times are read from `clock`'s wall time; it must outlive the manager.
  static Result<std::unique_ptr<JWTManager>>
  New(Bytes key, std::chrono::seconds lifetime, const common::Clock& clock = common::systemClock());

  Result<std::string> Generate(const std::string& sessionID, const std::string& username,
                               const std::string& clientIP) const;
  Result<ParsedClaims> Validate(std::string_view token) const;
  std::chrono::seconds accessTokenExpiry() const { return lifetime_; }

  // Signs any header and payload JSON with this manager's key (for checks of foreign tokens).
  std::string signCompact(std::string_view headerJson, std::string_view payloadJson) const;

  ~JWTManager();
  JWTManager(const JWTManager&) = delete;
  JWTManager& operator=(const JWTManager&) = delete;
  struct Mac;

 private:
  JWTManager(Bytes key, std::chrono::seconds lifetime, const common::Clock& clock);
  std::chrono::system_clock::time_point now() const;

  Bytes secret_;
  std::chrono::seconds lifetime_;
  const common::Clock* clock_;
  std::shared_ptr<Mac> mac_;
  // Tokens that passed the signature and claim checks, by digest; their time claims are checked
  // again on every use.
  struct Verified;
  std::unique_ptr<Verified> verified_;
};

struct Session {
  std::string ID;
  std::string Username;
  std::string IPAddress;
  std::string RefreshTokenID;
  std::chrono::system_clock::time_point CreatedAt;
  std::chrono::system_clock::time_point ExpiresAt;
  // Logged in as the server's own account by a process of that account on this host.
  bool OwnAccount = false;
  // The account's password record at the login (OSAuthenticator::PasswordStamp); "" when it
  // could not be read.
  std::string PasswordStamp{};
};

class SessionStore {
 public:
  // Hours of zero or less mean 24. With `startCleaner` a thread evicts expired sessions every 60 s
  // of `clock`, whose wall time dates the sessions; it must outlive the store.
  explicit SessionStore(int hours, const common::Clock& clock = common::systemClock(),
                        bool startCleaner = true);
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  Status Create(Session session);
  std::shared_ptr<const Session> Get(const std::string& id) const;
  std::shared_ptr<const Session> GetByRefreshToken(const std::string& token) const;
  void Delete(const std::string& id);
  void evictExpired();

  int expiryHours() const { return expiryHours_; }
  size_t size() const;
  std::chrono::system_clock::time_point now() const;

 private:
  void cleanLoop(std::stop_token stop);

  int expiryHours_;
  const common::Clock* clock_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Session>> sessions_;
  std::unordered_map<std::string, std::string> byRefreshToken_;

  std::jthread cleaner_;  // last: stopped and joined before the rest goes
};

// The connection's address (never a forwarding header); IPv6 without brackets.
std::string ClientIP(const common::http::Request& request);
// Same address (IPv4 and its mapped IPv6 form included), or both loopback; else exact text.
bool ClientIPsEqual(std::string_view a, std::string_view b);
// The token of "Authorization: Bearer <token>" (scheme in any case), or "".
std::string bearerToken(const common::http::Request& request);
// True for an address in 127.0.0.0/8 or ::1 (also in IPv4-mapped form).
bool isLoopback(std::string_view address);
// One text per address: IPv4 (also from its mapped IPv6 form) dotted, IPv6 in its short form;
// a text that is no address is kept as it is.
std::string canonicalAddress(std::string_view address);

std::string base64UrlEncode(std::string_view data);
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace fm::auth
