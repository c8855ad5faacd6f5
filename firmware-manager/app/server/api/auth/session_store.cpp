/*
 * Keeps the login sessions in memory and holds the helpers that read a request's client address
 * and bearer token. One table maps IDs to sessions and a second maps refresh tokens to IDs; both
 * change under the exclusive lock, while lookups share it. Sessions are handed out as shared
 * pointers to const, so one that a caller holds outlives its deletion. An expired session is
 * hidden at lookup and removed later by the cleaner, if that was started.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "app/server/api/auth/tokens.hpp"
#include "app/server/logger/logger.hpp"
#include "common/text.hpp"

namespace fm::auth {

SessionStore::SessionStore(int hours, const common::Clock& clock, bool startCleaner)
    : expiryHours_(hours > 0 ? hours : 24), clock_(&clock) {
  if (startCleaner) cleaner_ = std::jthread([this](std::stop_token stop) { cleanLoop(stop); });
}

// The cleaner's stop ends its wait at once.
SessionStore::~SessionStore() = default;

std::chrono::system_clock::time_point SessionStore::now() const { return clock_->wallTime(); }

void SessionStore::cleanLoop(std::stop_token stop) {
  while (clock_->sleepFor(std::chrono::seconds(60), stop)) evictExpired();
}

// ExpiresAt is stored as given: expiryHours_ is not applied here, so the caller must set the end.
Status SessionStore::Create(Session session) {
  std::unique_lock lock(mutex_);
  if (session.ID.empty()) return common::Error("session ID must not be empty");
  auto stored = std::make_shared<const Session>(std::move(session));
  sessions_[stored->ID] = stored;
  if (!stored->RefreshTokenID.empty()) byRefreshToken_[stored->RefreshTokenID] = stored->ID;
  return common::okStatus();
}

std::shared_ptr<const Session> SessionStore::Get(const std::string& id) const {
  const auto current = now();
  std::shared_lock lock(mutex_);
  auto found = sessions_.find(id);
  // The shared lock rules out erasing here, so an expired entry just reads as absent. At the exact
  // moment of ExpiresAt the session still counts.
  if (found == sessions_.end() || current > found->second->ExpiresAt) return nullptr;
  return found->second;
}

std::shared_ptr<const Session> SessionStore::GetByRefreshToken(const std::string& token) const {
  const auto current = now();
  std::shared_lock lock(mutex_);
  auto id = byRefreshToken_.find(token);
  if (id == byRefreshToken_.end()) return nullptr;
  auto found = sessions_.find(id->second);
  if (found == sessions_.end() || current > found->second->ExpiresAt) return nullptr;
  return found->second;
}

void SessionStore::Delete(const std::string& id) {
  std::unique_lock lock(mutex_);
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  // Must come before the session is erased, since the key is read from it.
  byRefreshToken_.erase(found->second->RefreshTokenID);
  sessions_.erase(found);
}

void SessionStore::evictExpired() {
  const auto current = now();
  std::unique_lock lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second->ExpiresAt < current) {
      byRefreshToken_.erase(it->second->RefreshTokenID);
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t SessionStore::size() const {
  std::shared_lock lock(mutex_);
  return sessions_.size();
}

namespace {

// 16-byte form of an address (IPv4 as IPv4-mapped IPv6), or nothing when it is not an address.
std::optional<std::array<unsigned char, 16>> parseAddress(std::string_view text) {
  std::string value(text);
  std::array<unsigned char, 16> out{};
  in_addr v4{};
  if (::inet_pton(AF_INET, value.c_str(), &v4) == 1) {
    // The mapped prefix lets an IPv4 address and its IPv4-mapped IPv6 form compare equal byte for
    // byte.
    out[10] = 0xff;
    out[11] = 0xff;
    std::memcpy(out.data() + 12, &v4, 4);
    return out;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, value.c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return out;
  }
  return std::nullopt;
}

bool loopback(const std::array<unsigned char, 16>& address) {
  static const std::array<unsigned char, 16> kV6Loopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                            0, 0, 0, 0, 0, 0, 0, 1};
  if (address == kV6Loopback) return true;
  const bool mapped =
      std::all_of(address.begin(), address.begin() + 10, [](unsigned char b) { return b == 0; }) &&
      address[10] == 0xff && address[11] == 0xff;
  // The whole IPv4 loopback block counts, by its first byte 127; without the mapped test an
  // ordinary IPv6 address with that byte here would pass.
  return mapped && address[12] == 127;
}

}  // namespace

bool isLoopback(std::string_view address) {
  auto parsed = parseAddress(address);
  return parsed && loopback(*parsed);
}

// Different spellings of one address give one text, which LoginLimiter::sourceKey relies on for
// its keys. Text that is no address comes back unchanged.
std::string canonicalAddress(std::string_view address) {
  auto parsed = parseAddress(address);
  if (!parsed) return std::string(address);
  char text[INET6_ADDRSTRLEN] = {};
  const bool mapped =
      std::all_of(parsed->begin(), parsed->begin() + 10, [](unsigned char b) { return b == 0; }) &&
      (*parsed)[10] == 0xff && (*parsed)[11] == 0xff;
  if (mapped) {
    ::inet_ntop(AF_INET, parsed->data() + 12, text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, parsed->data(), text, sizeof text);
  }
  return text;
}

bool ClientIPsEqual(std::string_view a, std::string_view b) {
  auto left = parseAddress(a);
  auto right = parseAddress(b);
  // Two loopback addresses count as equal even across families, as a local client may connect over
  // IPv4 once and over IPv6 the next time.
  if (left && right) return *left == *right || (loopback(*left) && loopback(*right));
  return a == b;
}

// The result is the connection's own remote address. The forwarding headers are only logged, since
// a client can write any value there and would otherwise choose the address it is judged by.
std::string ClientIP(const common::http::Request& request) {
  const std::string forwarded = request.header("X-Forwarded-For");
  if (!forwarded.empty()) {
    std::string first(
        common::text::trimSpace(std::string_view(forwarded).substr(0, forwarded.find(','))));
    if (parseAddress(first)) logger::Debug("X-Forwarded-For IP={}", first);
  }
  const std::string realIp = request.header("X-Real-IP");
  if (!realIp.empty() && parseAddress(realIp)) logger::Debug("X-Real-IP IP={}", realIp);
  std::string host = request.remoteAddress;
  if (host.size() > 1 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  logger::Debug("HOST IP={}", host);
  return host;
}

std::string bearerToken(const common::http::Request& request) {
  const std::string header = request.header("Authorization");
  const size_t space = header.find(' ');
  if (space == std::string::npos) return "";
  // The scheme's case is ignored and spaces around the token are cut: "bearer  abc " gives "abc".
  // Another scheme gives "", as does a header without a space.
  if (!common::text::equalsIgnoreCase(std::string_view(header).substr(0, space), "Bearer"))
    return "";
  return std::string(common::text::trimSpace(std::string_view(header).substr(space + 1)));
}

}  // namespace fm::auth
