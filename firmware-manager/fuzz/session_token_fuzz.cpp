// Reading hostile session tokens. The first byte picks the form: a whole compact token as a client
// sends it, or a header and claims pair ("<header>\n<claims>") signed with the server's own key, so
// the claim checks (times, issuer, session) see arbitrary JSON. A token is accepted only with a
// session and a time window that holds now.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/server/api/auth/tokens.hpp"
#include "common/clock.hpp"

namespace {

using fm::auth::JWTManager;

JWTManager& manager() {
  static const common::ManualClock clock(common::ManualClock::Mode::kBlocking,
                                         common::ManualClock::kDefaultStart,
                                         std::chrono::system_clock::from_time_t(1'800'000'000));
  static std::unique_ptr<JWTManager> instance = [] {
    auto made = JWTManager::New(fm::auth::Bytes(48, 7), std::chrono::hours(2), clock);
    if (!made.ok()) __builtin_trap();
    return std::move(made).value();
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto claims = manager().Validate(text);
    if (claims.ok() && claims->SessionID.empty()) __builtin_trap();
    return 0;
  }
  const size_t split = text.find('\n');
  const std::string_view header = split == std::string_view::npos ? text : text.substr(0, split);
  const std::string_view payload =
      split == std::string_view::npos ? std::string_view{} : text.substr(split + 1);
  auto claims = manager().Validate(manager().signCompact(header, payload));
  if (claims.ok() && claims->SessionID.empty()) __builtin_trap();
  return 0;
}
