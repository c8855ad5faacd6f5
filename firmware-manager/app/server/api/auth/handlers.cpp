/*
 * Turns a login, a refresh token or a logout into a change in the session store. Login and refresh
 * each settle who the caller is and then meet in issue, which signs a token, stores a new session
 * and writes the reply. What OSAuth says about an account is kept for a while in a map under
 * checksMutex_, which login fills in as well. stillQualifies decides whether a session may go on:
 * sessionStands lets it use the remembered answer, while a refresh asks afresh.
 */
#include <fmt/format.h>

#include "app/server/api/auth/login.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/logger/logger.hpp"
#include "common/firmware_manager_json.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace fm::auth {

using common::firmware_manager::LoginResponse;

// An undecodable body and an empty token get the same reply from RefreshHandler.
struct RefreshRequest {
  std::string refresh_token;
};
OSTREL_JSON_FIELDS(RefreshRequest, field("refresh_token", &RefreshRequest::refresh_token))

namespace {

using api::respondJSON;

// Basic credentials (RFC 7617), or nothing when the header is missing or not Basic.
std::optional<std::pair<std::string, std::string>>
basicCredentials(const common::http::Request& request) {
  const std::string header = request.header("Authorization");
  const size_t space = header.find(' ');
  // The scheme is compared without regard to case, so "basic" passes too. A header without a space
  // has no credentials part to decode.
  if (space == std::string::npos ||
      !common::text::equalsIgnoreCase(header.substr(0, space), "Basic")) {
    return std::nullopt;
  }
  auto decoded =
      common::base64Decode(common::text::trimSpace(std::string_view(header).substr(space + 1)));
  if (!decoded) return std::nullopt;
  std::string text(decoded->begin(), decoded->end());
  // The decoded bytes hold the password, so they are overwritten once copied into text, and text
  // is wiped on both ways out. Wiping the returned pair is left to the caller.
  std::fill(decoded->begin(), decoded->end(), 0);
  // Only the first colon separates, since a password may contain colons: "ann:a:b" gives the user
  // "ann" and the password "a:b".
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    common::wipe(text);
    return std::nullopt;
  }
  std::pair<std::string, std::string> out{text.substr(0, colon), text.substr(colon + 1)};
  common::wipe(text);
  return out;
}

}  // namespace

void Handler::respondError(common::http::Response& response, errors::ApiError error,
                           const localization::Args& args) const {
  api::respondErrorFrom(Localization, response, error, args);
}

// The tests run left to right and stop at the first that fails, so a remote caller costs no owner
// look-up, and with a null Peers nobody qualifies.
bool Handler::trustedLocal(const common::http::Request& request, const std::string& caller) const {
  // Only the server's own account: an administrator's other processes (any program a member of
  // the group runs) log in with their password like everyone else.
  return isLoopback(caller) && Peers != nullptr && Peers->peerOwner(request) == OwnUid;
}

// Common end of login and refresh. A null replaced means a login; otherwise it is the session
// being refreshed, which must stay alive for the whole call because its expiry and password stamp
// are copied from it.
void Handler::issue(common::http::Response& response, const std::string& user,
                    const std::string& caller, bool ownAccount, const std::string& passwordStamp,
                    const Session* replaced) {
  // Decides below where the expiry comes from. With expiryHours() at 8, a login at 09:00 ends at
  // 17:00, and a refresh at 16:00 yields a session that still ends at 17:00.
  const bool refresh = replaced != nullptr;
  const std::string sessionID = common::newUuid();
  const auto loginTime = Sessions->now();
  // Signed before the session is stored, so a failure here leaves no session behind that nobody
  // holds a token for.
  auto token = JWT->Generate(sessionID, user, caller);
  if (!token) {
    if (refresh) {
      logger::Error("refresh: generate jwt for username={}: {}", user, token.error().text());
    } else {
      logger::Error("generate jwt for {}: {}", common::text::quote(user), token.error().text());
    }
    return respondError(response, errors::ApiError::AuthSessionTokenFailed);
  }
  // A chain of refreshes ends where its login's session would have ended.
  Session session{
      sessionID,
      user,
      caller,
      common::newUuid(),
      loginTime,
      refresh ? replaced->ExpiresAt : loginTime + std::chrono::hours(Sessions->expiryHours()),
      ownAccount,
      refresh ? replaced->PasswordStamp : passwordStamp};
  // Copied now because the session is moved into the store on the next line, and the reply still
  // needs this value.
  const std::string refreshToken = session.RefreshTokenID;
  if (Status created = Sessions->Create(std::move(session)); !created) {
    if (refresh) {
      logger::Error("refresh: create session for username={}: {}", user, created.error().text());
    } else {
      logger::Error("create session for {}: {}", common::text::quote(user), created.error().text());
    }
    return respondError(response, errors::ApiError::AuthSessionCreateFailed);
  }
  if (refresh) {
    logger::Info("token refreshed username={} from {} newSessionId={}", user, caller, sessionID);
  } else {
    logger::Info("session created for user {} from {} sessionId={}", common::text::quote(user),
                 caller, sessionID);
  }
  // The lifetime sent is that of the access token, which is separate from the session's own
  // ExpiresAt.
  respondJSON(response, 200,
              LoginResponse{*token, "Bearer",
                            static_cast<int64_t>(JWT->accessTokenExpiry().count()), refreshToken});
}

// Three ways in: a trusted local process under AutoLogin, the name kLocalUserName from such a
// process, or a name and password checked by OSAuth. The first two set ownAccount and leave the
// password stamp empty; the third does the reverse.
void Handler::LoginHandler(common::http::Request& request, common::http::Response& response) {
  const std::string caller = ClientIP(request);
  std::string user;
  std::string passwordStamp;
  bool ownAccount = false;
  // Writes the error reply itself when it returns false, so a caller must return at once and not
  // respond again.
  auto currentUser = [&]() -> bool {
    auto account = OSAuth->GetCurrentUser();
    if (!account) {
      logger::Error("auto-login: get current user: {}", account.error().text());
      respondError(response, errors::ApiError::AuthOsUserUnresolved);
      return false;
    }
    user = *account;
    ownAccount = true;
    return true;
  };

  // For a trusted caller the Authorization header is not even read here. Other callers fall
  // through to Basic credentials although AutoLogin is on.
  if (AutoLogin && trustedLocal(request, caller)) {
    if (!currentUser()) return;
  } else {
    auto credentials = basicCredentials(request);
    if (!credentials || credentials->first.empty()) {
      if (credentials) common::wipe(credentials->second);
      return respondError(response, errors::ApiError::AuthBasicHeaderMissing);
    }
    // These names refer to the pair inside credentials, so wiping password clears the stored
    // string and not a copy.
    auto& [name, password] = *credentials;
    if (name == kLocalUserName) {
      // The password sent with this name is never compared with anything; the owner of the calling
      // process decides.
      common::wipe(password);
      // Only a process of the server's own account on this host may log in as that account.
      if (!trustedLocal(request, caller)) {
        logger::Warn("own-account login refused for {} port {}: its process does not run as the "
                     "server's own account",
                     caller, request.remotePort);
        return respondError(response, errors::ApiError::AuthCredentialsInvalid);
      }
      if (!currentUser()) return;
    } else {
      // Refused before the limiter is asked, so an empty password does not count as a failed
      // login.
      if (password.empty()) {
        return respondError(response, errors::ApiError::AuthBasicHeaderMissing);
      }
      // Begin and Finish take the same caller and name. An allowed attempt must reach Finish with
      // its outcome, so put no return between the two.
      LoginLimiter::Attempt attempt = Limiter->Begin(caller, name);
      if (!attempt.allowed) {
        common::wipe(password);
        logger::Warn("login for user {} from {} refused for {} s after failed logins",
                     common::text::quote(name), caller, attempt.remainingSeconds);
        // The header and the message carry the same number of seconds: 30 remaining gives
        // "Retry-After: 30".
        response.headers.set("Retry-After", std::to_string(attempt.remainingSeconds));
        return respondError(response, errors::ApiError::AuthAccountLocked,
                            {{"seconds", std::to_string(attempt.remainingSeconds)}});
      }
      // Read before the logon: a change between the two then ends the session at its first check.
      std::string stamp = OSAuth->PasswordStamp(name);
      Status logon = OSAuth->Authenticate(name, password);
      // Wiped before the result is looked at, so success and failure both leave no password in
      // this string.
      common::wipe(password);
      Limiter->Finish(caller, name, logon.ok());
      if (!logon) {
        logger::Warn("failed login attempt for user {} from {}: {}", common::text::quote(name),
                     caller, logon.error().text());
        return respondError(response, errors::ApiError::AuthCredentialsInvalid);
      }
      user = name;
      passwordStamp = stamp;
      // Seeds the remembered answers with a success, so the session's first requests need not ask
      // OSAuth again. The stamp is moved from here, hence the copy into passwordStamp on the line
      // before.
      rememberCheck(name, {Sessions->now(), "", std::move(stamp)});
    }
  }
  // Without a repository this step is skipped. With one, the login fails if the user cannot be
  // found or created; the id itself is not used here.
  if (UserRepo != nullptr) {
    auto id = UserRepo->GetOrCreateUser({}, user);
    if (!id) {
      logger::Error("get or create user for {}: {}", common::text::quote(user), id.error().text());
      return respondError(response, errors::ApiError::AuthUserIdentityUnresolved);
    }
  }
  issue(response, user, caller, ownAccount, passwordStamp, nullptr);
}

// Stores the latest answer for a user, replacing an older one. From 1000 entries on, each call
// first drops those that are too old or dated in the future. Recent entries stay, so 1000 is where
// sweeping starts and not a hard limit.
void Handler::rememberCheck(const std::string& user, AccountCheck check) const {
  std::lock_guard lock(checksMutex_);
  if (checks_.size() >= 1000) {
    const auto current = check.checkedAt;
    std::erase_if(checks_, [current](const auto& entry) {
      return entry.second.checkedAt > current ||
             current - entry.second.checkedAt >= kAccountCheckAge;
    });
  }
  checks_[user] = std::move(check);
}

// Gives the account's state, from memory if recent enough. With fresh set, the remembered answer
// is not read but is still replaced by the new one.
Handler::AccountCheck Handler::checkAccount(const std::string& user, bool fresh) const {
  const auto current = Sessions->now();
  if (!fresh) {
    // Held only for the look-up. The calls to OSAuth run without the lock, so a slow one does not
    // hold up requests for other users; two threads may then ask at once, and the later store
    // wins.
    std::lock_guard lock(checksMutex_);
    auto found = checks_.find(user);
    // An answer from the future (a wall clock set back) is no answer.
    if (found != checks_.end() && found->second.checkedAt <= current &&
        current - found->second.checkedAt < kAccountCheckAge) {
      return found->second;
    }
  }
  // Dated from before the calls to OSAuth, so their duration counts towards the answer's age. An
  // empty failure means the account passed.
  AccountCheck check{current, "", OSAuth->PasswordStamp(user)};
  if (Status account = OSAuth->CheckAccount(user); !account) check.failure = account.error().text();
  rememberCheck(user, check);
  return check;
}

// An own-account session is judged by the process behind this very request, any other by its
// account. The error text is for the log; callers send the client something more general.
Status Handler::stillQualifies(const common::http::Request& request, const Session& session,
                               bool fresh) const {
  if (session.OwnAccount) {
    if (trustedLocal(request, ClientIP(request))) return common::okStatus();
    return common::Error("the caller's process does not run as the server's own account");
  }
  const AccountCheck check = checkAccount(session.Username, fresh);
  if (!check.failure.empty()) return common::Error(check.failure);
  // The stamp dates from the login and refreshes carry it along, so a password change at any time
  // since then shows here. A session with an empty stamp has nothing to compare.
  if (!session.PasswordStamp.empty() && check.passwordStamp != session.PasswordStamp) {
    return common::Error("the account's password changed since the login");
  }
  return common::okStatus();
}

bool Handler::sessionStands(const common::http::Request& request, const Session& session) const {
  // Without an account source (routes tested alone) only the token and the session decide.
  if (OSAuth == nullptr && !session.OwnAccount) return true;
  // Accepts a remembered answer, so a removed account or a changed password may take up to
  // kAccountCheckAge to be noticed. Own-account sessions get here even without OSAuth, as their
  // check does not use it.
  Status qualifies = stillQualifies(request, session, false);
  if (qualifies) return true;
  logger::Warn("request refused for user {} from {} sessionId={}: {}",
               common::text::quote(session.Username), ClientIP(request), session.ID,
               qualifies.error().text());
  // The account's own change ends the session; another process holding its token ends nothing.
  if (!session.OwnAccount) Sessions->Delete(session.ID);
  return false;
}

// Trades a refresh token for a new session with a new id and a new refresh token; the old session
// ends with the trade.
void Handler::RefreshHandler(common::http::Request& request, common::http::Response& response) {
  const std::string caller = ClientIP(request);
  auto body =
      common::json::decode<RefreshRequest>(request.body, {.maxDepth = 10, .maxBytes = 65536});
  if (!body || body->refresh_token.empty()) {
    return respondError(response, errors::ApiError::AuthRefreshTokenMissing);
  }
  auto session = Sessions->GetByRefreshToken(body->refresh_token);
  if (!session) {
    return respondError(response, errors::ApiError::AuthRefreshTokenExpired);
  }
  // Compared before the delete below, so a request from another address is refused and the session
  // stays as it was.
  if (!ClientIPsEqual(caller, session->IPAddress)) {
    return respondError(response, errors::ApiError::AuthRefreshTokenIpMismatch);
  }
  // Deleted before the account check, so the old session ends whether or not the account still
  // qualifies. The object held here remains usable for the steps below.
  Sessions->Delete(session->ID);
  // The account may have been removed or lost the right since its login.
  if (Status qualifies = stillQualifies(request, *session, true); !qualifies) {
    logger::Warn("refresh refused for user {} from {}: {}", common::text::quote(session->Username),
                 caller, qualifies.error().text());
    return respondError(response, errors::ApiError::AuthCredentialsInvalid);
  }
  issue(response, session->Username, caller, session->OwnAccount, session->PasswordStamp,
        session.get());
}

// Needs a token that still passes Validate, so an expired one is answered with LogoutTokenInvalid.
// The session to end is named by the token's signed claims, not by the request.
void Handler::LogoutHandler(common::http::Request& request, common::http::Response& response) {
  const std::string caller = ClientIP(request);
  const std::string token = bearerToken(request);
  if (token.empty()) {
    return respondError(response, errors::ApiError::AuthHeaderMissing);
  }
  auto claims = JWT->Validate(token);
  if (!claims) {
    return respondError(response, errors::ApiError::LogoutTokenInvalid);
  }
  if (!ClientIPsEqual(caller, claims->IPAddress)) {
    logger::Warn("logout rejected: ip mismatch username={} sessionId={} tokenIp={} requestIp={}",
                 common::text::quote(claims->Username), claims->SessionID, claims->IPAddress,
                 caller);
    return respondError(response, errors::ApiError::LogoutTokenIpMismatch);
  }
  Sessions->Delete(claims->SessionID);
  logger::Info("session deleted username={} sessionId={}", common::text::quote(claims->Username),
               claims->SessionID);
  // A 204 reply has no content, so the body is emptied.
  response.status = 204;
  response.body.clear();
}

// The routes keep a reference to handler, which must therefore outlive the router.
void registerAuthRoutes(common::http::Router& router, Handler& handler) {
  router.post("/brantis/v1beta1/auth/login",
              [&handler](auto& rq, auto& rs) { handler.LoginHandler(rq, rs); },
              {.name = "LoginHandler"});
  router.post("/brantis/v1beta1/auth/refresh-token",
              [&handler](auto& rq, auto& rs) { handler.RefreshHandler(rq, rs); },
              {.name = "RefreshHandler"});
  router.post("/brantis/v1beta1/auth/logout",
              [&handler](auto& rq, auto& rs) { handler.LogoutHandler(rq, rs); },
              {.name = "LogoutHandler"});
}

}  // namespace fm::auth
