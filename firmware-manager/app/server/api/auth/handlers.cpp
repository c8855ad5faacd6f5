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
  if (space == std::string::npos ||
      !common::text::equalsIgnoreCase(header.substr(0, space), "Basic")) {
    return std::nullopt;
  }
  auto decoded =
      common::base64Decode(common::text::trimSpace(std::string_view(header).substr(space + 1)));
  if (!decoded) return std::nullopt;
  std::string text(decoded->begin(), decoded->end());
  std::fill(decoded->begin(), decoded->end(), 0);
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

bool Handler::trustedLocal(const common::http::Request& request, const std::string& caller) const {
  return isLoopback(caller) && Peers != nullptr && Peers->isAdministratorPeer(request);
}

void Handler::issue(common::http::Response& response, const std::string& user,
                    const std::string& caller, bool ownAccount, const Session* replaced) {
  const bool refresh = replaced != nullptr;
  const std::string sessionID = common::newUuid();
  const auto loginTime = Sessions->now();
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
      ownAccount};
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
  respondJSON(response, 200,
              LoginResponse{*token, "Bearer",
                            static_cast<int64_t>(JWT->accessTokenExpiry().count()), refreshToken});
}

void Handler::LoginHandler(common::http::Request& request, common::http::Response& response) {
  const std::string caller = ClientIP(request);
  std::string user;
  bool ownAccount = false;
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

  if (AutoLogin && trustedLocal(request, caller)) {
    if (!currentUser()) return;
  } else {
    auto credentials = basicCredentials(request);
    if (!credentials || credentials->first.empty()) {
      if (credentials) common::wipe(credentials->second);
      return respondError(response, errors::ApiError::AuthBasicHeaderMissing);
    }
    auto& [name, password] = *credentials;
    if (name == kLocalUserName) {
      common::wipe(password);
      // Only an administrator's process on this host may log in as the server's own account.
      if (!trustedLocal(request, caller)) {
        return respondError(response, errors::ApiError::AuthCredentialsInvalid);
      }
      if (!currentUser()) return;
    } else {
      if (password.empty()) {
        return respondError(response, errors::ApiError::AuthBasicHeaderMissing);
      }
      LoginLimiter::Attempt attempt = Limiter->Begin(caller, name);
      if (!attempt.allowed) {
        common::wipe(password);
        return respondError(response, errors::ApiError::AuthAccountLocked,
                            {{"seconds", std::to_string(attempt.remainingSeconds)}});
      }
      Status logon = OSAuth->Authenticate(name, password);
      common::wipe(password);
      Limiter->Finish(caller, name, logon.ok());
      if (!logon) {
        logger::Warn("failed login attempt for user {} from {}: {}", common::text::quote(name),
                     caller, logon.error().text());
        return respondError(response, errors::ApiError::AuthCredentialsInvalid);
      }
      user = name;
    }
  }
  if (UserRepo != nullptr) {
    auto id = UserRepo->GetOrCreateUser({}, user);
    if (!id) {
      logger::Error("get or create user for {}: {}", common::text::quote(user), id.error().text());
      return respondError(response, errors::ApiError::AuthUserIdentityUnresolved);
    }
  }
  issue(response, user, caller, ownAccount, nullptr);
}

Status Handler::stillQualifies(const common::http::Request& request, const Session& session) const {
  if (session.OwnAccount) {
    if (trustedLocal(request, ClientIP(request))) return common::okStatus();
    return common::Error("the caller is no administrator's process on this host");
  }
  return OSAuth->CheckAccount(session.Username);
}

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
  if (!ClientIPsEqual(caller, session->IPAddress)) {
    return respondError(response, errors::ApiError::AuthRefreshTokenIpMismatch);
  }
  Sessions->Delete(session->ID);
  // The account may have been removed or lost the right since its login.
  if (Status qualifies = stillQualifies(request, *session); !qualifies) {
    logger::Warn("refresh refused for user {} from {}: {}", common::text::quote(session->Username),
                 caller, qualifies.error().text());
    return respondError(response, errors::ApiError::AuthCredentialsInvalid);
  }
  issue(response, session->Username, caller, session->OwnAccount, session.get());
}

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
  response.status = 204;
  response.body.clear();
}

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
