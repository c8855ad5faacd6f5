#include "app/server/api/routes.hpp"

#include <charconv>
#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "app/server/api/respond.hpp"
#include "app/server/logger/correlation.hpp"
#include "app/server/logger/logger.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

namespace fm::api {

namespace {

// Durations as the access log writes them: 850ns, 12.5µs, 1.52ms, 2.3s.
std::string durationText(std::chrono::nanoseconds elapsed) {
  const auto count = static_cast<double>(elapsed.count());
  auto trimmed = [](double value, std::string_view unit) {
    std::string text = fmt::format("{:.6f}", value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + std::string(unit);
  };
  if (elapsed.count() < 1000) return fmt::format("{}ns", elapsed.count());
  if (elapsed.count() < 1000000) return trimmed(count / 1e3, "µs");
  if (elapsed.count() < 1000000000) return trimmed(count / 1e6, "ms");
  return trimmed(count / 1e9, "s");
}

// A request's time in the access line, written only when the line is.
struct AccessDuration {
  std::chrono::nanoseconds elapsed;
};

// Clears the thread's logging context on every way out of a request.
struct ThreadContextGuard {
  ~ThreadContextGuard() { logger::ClearThreadContext(); }
};

}  // namespace
}  // namespace fm::api

template <> struct fmt::formatter<fm::api::AccessDuration> : fmt::formatter<std::string_view> {
  auto format(const fm::api::AccessDuration& duration, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(fm::api::durationText(duration.elapsed),
                                                    context);
  }
};

namespace fm::api {

void LoggingMiddleware(common::http::Request& request, common::http::Response& response,
                       const common::http::Next& next) {
  const auto start = std::chrono::steady_clock::now();
  // A caller's id goes into log lines and the answer: no control characters, bounded length.
  std::string requestID;
  for (char c : request.header("X-Request-Id")) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) continue;
    if (requestID.size() >= 128) break;
    requestID += c;
  }
  if (requestID.empty()) requestID = common::newUuid();
  response.headers.set("X-Request-Id", requestID);
  request.setValue(kRequestIDKey, requestID);
  {
    ThreadContextGuard guard;
    logger::SetThreadContext(logger::WithRequestID({}, requestID));
    next();
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now() - start);
    logger::Debug("{} {} {}:{} {} {} requestId={}", request.method, request.target,
                  request.remoteAddress, request.remotePort, response.status,
                  AccessDuration{elapsed}, requestID);
  }
}

void LanguageMiddleware(common::http::Request& request, common::http::Response& response,
                        const common::http::Next& next) {
  const std::string language =
      localization::ParseAcceptLanguage(request.header("Accept-Language")).front();
  response.headers.set("Content-Language", language);
  request.setValue(kLanguageKey, language);
  next();
}

void RecoveryMiddleware(common::http::Request& request, common::http::Response& response,
                        const common::http::Next& next) {
  (void)request;
  std::string failure;
  try {
    next();
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown exception";
  }
  logger::Error("panic recovered: {}", failure);
  // Keep what the middleware outside set (request id, language); drop the handler's half answer.
  response.body.clear();
  response.bodyWriter = nullptr;
  respondError(response, ApiError::InternalServerError);
}

common::http::Middleware AuthMiddleware(const auth::Handler* handler) {
  return [handler](common::http::Request& request, common::http::Response& response,
                   const common::http::Next& next) {
    const std::string header = request.header("Authorization");
    if (header.empty()) {
      return respondError(response, ApiError::AuthTokenRequired);
    }
    const size_t space = header.find(' ');
    const std::string_view token =
        space == std::string::npos
            ? std::string_view()
            : common::text::trimSpace(std::string_view(header).substr(space + 1));
    if (space == std::string::npos ||
        !common::text::equalsIgnoreCase(header.substr(0, space), "Bearer") || token.empty()) {
      return respondError(response, ApiError::AuthBearerHeaderInvalid);
    }
    auto claims = handler->JWT->Validate(token);
    if (!claims) {
      logger::Debug("bearer token rejected: {}", claims.error().text());
      return respondError(response, ApiError::AuthTokenInvalid);
    }
    auto session = handler->Sessions->Get(claims->SessionID);
    if (!session) {
      return respondError(response, ApiError::AuthSessionNotFound);
    }
    if (!auth::ClientIPsEqual(auth::ClientIP(request), claims->IPAddress)) {
      return respondError(response, ApiError::AuthTokenIpMismatch);
    }
    // Sessions end with their account: removed, out of the administrators, a new password.
    if (!handler->sessionStands(request, *session)) {
      return respondError(response, ApiError::AuthSessionNotFound);
    }
    request.setValue(kSessionIDKey, claims->SessionID);
    request.setValue(kUsernameKey, claims->Username);
    next();
  };
}

void RouteNotFoundHandler(common::http::Request& request, common::http::Response& response) {
  respondError(response, ApiError::RouteNotFound,
               {{"method", request.method}, {"path", request.path}});
}

void registerAPINotFoundFallback(common::http::Router& prefixRouter) {
  // The prefix router runs logging and language already; no recovery, no bearer check.
  prefixRouter.fallback(RouteNotFoundHandler);
}

void RegisterRoutes(common::http::Router& router, Services& record,
                    const std::vector<RouteGroup>& groups) {
  if (!record.AppCtx) record.AppCtx = std::stop_token();  // never cancelled
  if (record.CustomTRESK.Address.empty())
    record.CustomTRESK.Address = fmt::format("http://127.0.0.1:{}", 63003);
  if (record.CustomTRESK.ForwardedUserHeader.empty())
    record.CustomTRESK.ForwardedUserHeader = "X-Forwarded-User";

  // A handler's exception reaches RecoveryMiddleware, which answers it in the envelope.
  router.setPropagateHandlerFailures(true);
  // Logging and language sit on the /brantis router so that the fallback below gets them too.
  common::http::Router& brantis = router.subrouter("/brantis");
  brantis.use(LoggingMiddleware).use(LanguageMiddleware);

  common::http::Router& beta = brantis.subrouter("/v1beta1");
  beta.use(RecoveryMiddleware);
  auth::Handler* handler = record.Auth;
  common::http::Router& authRoutes = beta.subrouter("/auth");
  authRoutes.post(
      "/login",
      [handler](auto& request, auto& response) { handler->LoginHandler(request, response); },
      {.name = "LoginHandler"});
  authRoutes.post(
      "/refresh-token",
      [handler](auto& request, auto& response) { handler->RefreshHandler(request, response); },
      {.name = "RefreshHandler"});
  authRoutes.post(
      "/logout",
      [handler](auto& request, auto& response) { handler->LogoutHandler(request, response); },
      {.name = "LogoutHandler"});

  common::http::Router& v1 = brantis.subrouter("/v1");
  v1.use(RecoveryMiddleware);
  for (const RouteGroup& group : groups) {
    common::http::Router& groupRouter = v1.subrouter(group.prefix);
    groupRouter.use(AuthMiddleware(handler));
    group.registerRoutes(groupRouter, record);
  }

  registerAPINotFoundFallback(brantis);
}

int getIntParam(const common::http::Request& request, std::string_view name, int fallback) {
  auto text = request.queryParam(name);
  if (!text || text->empty()) return fallback;
  std::string_view digits = *text;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return fallback;
  }
  int value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return fallback;
  return value;
}

}  // namespace fm::api
