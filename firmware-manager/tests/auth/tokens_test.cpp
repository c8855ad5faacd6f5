/*
 * Exercises the auth layer in three groups: signed tokens, the session store, and the helpers that
 * read a client address and bearer token from a request. Tokens and sessions are judged against a
 * manual clock, so expiry is tested by advancing that clock, not by sleeping. Token tests either
 * issue through Generate or build odd headers and payloads with signCompact, then pass the result
 * to Validate and compare claims or error text. Exact texts and boundary instants are part of what
 * is pinned here.
 */
#include "app/server/api/auth/tokens.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/clock.hpp"

namespace fm::auth {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

// The clock is declared before the manager because members initialize in declaration order and the
// manager is built from the clock.
class TokenTest : public ::testing::Test {
 protected:
  common::ManualClock clock{common::ManualClock::Mode::kBlocking,
                            common::ManualClock::kDefaultStart,
                            std::chrono::system_clock::from_time_t(1'800'000'000)};
  // The 120-minute lifetime fixes the expiry expected below: 1800000000 + 7200 = 1800007200.
  std::unique_ptr<JWTManager> manager =
      std::move(JWTManager::New(Bytes(48, 9), std::chrono::minutes(120), clock)).value();
};

TEST_F(TokenTest, IssuedTokensValidateUntilTheyExpire) {
  auto token = manager->Generate("sid-1", "alice", "127.0.0.1");
  ASSERT_TRUE(token.ok());
  // The payload is the text between the first and the last dot, so both the dot before it and the
  // dot after it are left out.
  auto payload = base64UrlDecode(
      token->substr(token->find('.') + 1, token->rfind('.') - token->find('.') - 1));
  ASSERT_TRUE(payload.has_value());
  // Compares the whole decoded string, so claim order and spacing matter as well as the values.
  EXPECT_EQ(
      *payload,
      R"({"iss":"Astrane","sub":"alice","exp":1800007200,"auth_session_id":"sid-1","ip":"127.0.0.1",)"
      R"("auth_time":1800000000,"auth_source":"qvx"})");
  EXPECT_EQ(*base64UrlDecode(token->substr(0, token->find('.'))), R"({"alg":"HS384","typ":"JWT"})");
  auto claims = manager->Validate(*token);
  ASSERT_TRUE(claims.ok()) << claims.error().text();
  EXPECT_EQ(claims->SessionID, "sid-1");
  EXPECT_EQ(claims->Username, "alice");
  EXPECT_EQ(claims->IPAddress, "127.0.0.1");
  // Lands exactly on exp, not past it: a token is already expired at the second its exp names.
  clock.advance(2h);
  EXPECT_THAT(manager->Validate(*token).error().text(), HasSubstr("token is expired"));
}

TEST_F(TokenTest, ValidationRefusesForgedAndForeignTokens) {
  const std::string exp = std::to_string(1'800'000'000 + 60);
  const std::string good =
      R"({"iss":"Astrane","sub":"a","exp":)" + exp + R"(,"auth_session_id":"s","ip":""})";
  auto other = std::move(JWTManager::New(Bytes(48, 1), 1h, clock)).value();
  // Correctly signed at first, so the single changed character below is the only reason for
  // refusal.
  std::string tampered = manager->signCompact(R"({"alg":"HS384","typ":"JWT"})", good);
  // Picks a replacement that is sure to differ. A 48-byte HS384 signature fills 64 base64url
  // characters with no spare bits, so changing any one of them changes the decoded bytes.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string token;
    const char* expected;
  };
  // Apart from the other-key, tampered and last two rows, the manager signs each token itself, so
  // the refusal comes from the header or claims under test. The clock reads 1800000000, which
  // makes exp 1800000000 expired and nbf 1800000001 one second early. The signed 64-bit limit is
  // about 9.22e18: an exp of 1e19 is reported as malformed, while an nbf of 9.3e18 is reported as
  // not valid yet.
  const Case cases[] = {
      {"HS256 header", manager->signCompact(R"({"alg":"HS256","typ":"JWT"})", good),
       "unexpected signing method: HS256"},
      {"HS512 header", manager->signCompact(R"({"alg":"HS512","typ":"JWT"})", good),
       "unexpected signing method: HS512"},
      {"none", manager->signCompact(R"({"alg":"none"})", good), "unexpected signing method: none"},
      {"unknown alg", manager->signCompact(R"({"alg":"XX1"})", good), "parse token: "},
      {"other key", other->signCompact(R"({"alg":"HS384","typ":"JWT"})", good),
       "signature is invalid"},
      {"tampered signature", tampered, "parse token: "},
      {"wrong issuer",
       manager->signCompact(R"({"alg":"HS384"})",
                            R"({"iss":"Other","exp":)" + exp + R"(,"auth_session_id":"s"})"),
       "invalid issuer"},
      {"expired",
       manager->signCompact(R"({"alg":"HS384"})",
                            R"({"iss":"Astrane","exp":1800000000,"auth_session_id":"s"})"),
       "token is expired"},
      {"not yet valid",
       manager->signCompact(R"({"alg":"HS384"})",
                            R"({"iss":"Astrane","nbf":1800000001,"auth_session_id":"s"})"),
       "not valid yet"},
      // Times beyond the 64-bit seconds range are no claim, not a conversion to guess at.
      {"exp past the range",
       manager->signCompact(R"({"alg":"HS384"})",
                            R"({"iss":"Astrane","exp":1e19,"auth_session_id":"s"})"),
       "token is malformed: invalid exp"},
      {"exp before the range",
       manager->signCompact(R"({"alg":"HS384"})",
                            R"({"iss":"Astrane","exp":-1e19,"auth_session_id":"s"})"),
       "token is malformed: invalid exp"},
      {"exp too large for a double",
       manager->signCompact(R"({"alg":"HS384"})",
                            R"({"iss":"Astrane","exp":1e400,"auth_session_id":"s"})"),
       "parse token: "},
      {"fractional exp in the past",
       manager->signCompact(R"({"alg":"HS384"})",
                            R"({"iss":"Astrane","exp":1799999999.5,"auth_session_id":"s"})"),
       "token is expired"},
      {"nbf past the range",
       manager->signCompact(R"({"alg":"HS384"})", R"({"iss":"Astrane","exp":)" + exp +
                                                      R"(,"nbf":9.3e18,"auth_session_id":"s"})"),
       "not valid yet"},
      {"no session",
       manager->signCompact(R"({"alg":"HS384"})", R"({"iss":"Astrane","exp":)" + exp + "}"),
       "token missing auth_session_id claim"},
      {"two segments", "abc.def", "parse token: "},
      {"garbage", "a.b.c", "parse token: "},
  };
  for (const Case& c : cases) {
    auto checked = manager->Validate(c.token);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_THAT(checked.error().text(), HasSubstr(c.expected)) << c.name;
    // The missing-session error is the one text without the "parse token: " prefix, so it is left
    // out of the prefix check.
    if (std::string_view(c.expected) != "token missing auth_session_id claim") {
      EXPECT_THAT(checked.error().text(), ::testing::StartsWith("parse token: ")) << c.name;
    }
  }
}

// A token checked once is remembered; what it answers must still follow the clock, and many
// tokens at once must never answer with one another's claims.
TEST_F(TokenTest, RememberedTokensKeepTheirOwnClaimsAndFollowTheClock) {
  // Kept as a fixed reference, since the cases at the end move the clock both ways.
  const auto issuedAt = clock.wallTime();
  std::vector<std::string> tokens;
  tokens.reserve(5000);
  // Session and user names are unique per token while addresses repeat every 250, so an answer
  // taken from another token shows up in the first two claims.
  for (int i = 0; i < 5000; ++i)  // more than are remembered at once
    tokens.push_back(*manager->Generate("sid-" + std::to_string(i), "user" + std::to_string(i),
                                        "10.0.0." + std::to_string(i % 250)));
  // The first pass validates every token in order; the second revisits indexes 0, 7, 14 and so on,
  // after the later tokens have been through.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < tokens.size(); i += (pass == 0 ? 1 : 7)) {
      auto claims = manager->Validate(tokens[i]);
      ASSERT_TRUE(claims.ok()) << i << ": " << claims.error().text();
      EXPECT_EQ(claims->SessionID, "sid-" + std::to_string(i));
      EXPECT_EQ(claims->Username, "user" + std::to_string(i));
      EXPECT_EQ(claims->IPAddress, "10.0.0." + std::to_string(i % 250));
    }
  }
  std::string altered = tokens[0];
  // The middle of the token falls inside the payload, so the signature no longer covers what the
  // token says.
  altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(manager->Validate(altered).ok()) << "a remembered token's neighbour is checked anew";

  const std::string exp = std::to_string(1'800'000'000 + 600);
  const std::string notBefore =
      manager->signCompact(R"({"alg":"HS384"})", R"({"iss":"Astrane","nbf":1800000000,"exp":)" +
                                                     exp + R"(,"auth_session_id":"s"})");
  // Validated once before the clock moves, so the later cases ask about a token that has been seen
  // already.
  ASSERT_TRUE(manager->Validate(notBefore).ok());
  struct Case {
    const char* name;
    std::chrono::system_clock::time_point at;
    const std::string* token;
    const char* expected;  // "" when valid
  };
  // Each row gives an absolute time. The second token is valid from 1800000000 up to, but not
  // including, 1800000600.
  const Case cases[] = {
      {"one second before expiry", issuedAt + 2h - 1s, &tokens[3], ""},
      {"at expiry", issuedAt + 2h, &tokens[3], "token is expired"},
      {"clock set back before nbf", issuedAt - 1s, &notBefore, "token is not valid yet"},
      {"at nbf", issuedAt, &notBefore, ""},
      {"past its own exp", issuedAt + 600s, &notBefore, "token is expired"},
  };
  for (const Case& c : cases) {
    // Advances by the difference from the current time, which can be negative: going from two
    // hours after issue to one second before it is a step of -7201 seconds.
    clock.advance(c.at - clock.wallTime());
    auto claims = manager->Validate(*c.token);
    if (std::string_view(c.expected).empty()) {
      EXPECT_TRUE(claims.ok()) << c.name << ": " << claims.error().text();
    } else {
      ASSERT_FALSE(claims.ok()) << c.name;
      EXPECT_EQ(claims.error().text(),
                std::string("parse token: token has invalid claims: ") + c.expected)
          << c.name;
    }
  }
}

TEST(SessionStoreTest, LookupsExpiryAndDeletion) {
  common::ManualClock clock(common::ManualClock::Mode::kBlocking,
                            common::ManualClock::kDefaultStart,
                            std::chrono::system_clock::from_time_t(1'000'000));
  const auto now = clock.wallTime();
  // Zero hours selects the default of 24, as the next check shows.
  SessionStore store(0, clock, false);
  EXPECT_EQ(store.expiryHours(), 24);
  EXPECT_EQ(store.Create({}).error().text(), "session ID must not be empty");
  ASSERT_TRUE(store.Create({"s1", "alice", "127.0.0.1", "r1", now, now + 24h}).ok());
  // This session has an empty refresh token, so the empty lookup below would have something to
  // match if such tokens were indexed.
  ASSERT_TRUE(store.Create({"s2", "bob", "10.0.0.1", "", now, now + 1h}).ok());
  EXPECT_EQ(store.GetByRefreshToken("r1")->ID, "s1");
  EXPECT_EQ(store.GetByRefreshToken(""), nullptr) << "an empty refresh token finds nothing";

  // Exactly the second session's ExpiresAt. Sessions include their last instant, unlike tokens,
  // which are expired at exp.
  clock.advance(1h);
  EXPECT_NE(store.Get("s2"), nullptr) << "valid up to and including ExpiresAt";
  clock.advance(1s);
  EXPECT_EQ(store.Get("s2"), nullptr);
  EXPECT_EQ(store.size(), 2u) << "still held until eviction";
  // At one hour and one second only the second session has run out; the first lasts 24 hours and
  // stays.
  store.evictExpired();
  EXPECT_EQ(store.size(), 1u);

  // Deleting an unknown ID must leave the store usable.
  store.Delete("unknown");
  store.Delete("s1");
  EXPECT_EQ(store.Get("s1"), nullptr);
  // Deletion has to drop the refresh token lookup along with the session itself.
  EXPECT_EQ(store.GetByRefreshToken("r1"), nullptr);
}

TEST(RequestHelpers, AddressesAndBearerTokens) {
  // Any two loopback addresses count as equal, across IPv4 and IPv6, and an IPv4-mapped IPv6
  // address equals its plain form. Text that is no address is compared exactly, including case.
  const std::tuple<const char*, const char*, bool> pairs[] = {
      {"127.0.0.1", "::1", true},
      {"127.0.0.1", "127.0.0.2", true},
      {"10.0.0.1", "::ffff:10.0.0.1", true},
      {"10.0.0.1", "10.0.0.2", false},
      {"host-a", "HOST-A", false},
      {"host-a", "host-a", true},
      {"::ffff:127.0.0.9", "::1", true},
      {"", "", true},
  };
  for (const auto& [a, b, equal] : pairs) EXPECT_EQ(ClientIPsEqual(a, b), equal) << a << " " << b;

  common::http::Request request;
  request.remoteAddress = "192.0.2.5";
  request.remotePort = 51000;
  // The forwarded header is set to show that it is ignored: the address comes from the
  // connection's remoteAddress, without the port.
  request.headers.set("X-Forwarded-For", "10.9.9.9, 10.8.8.8");
  EXPECT_EQ(ClientIP(request), "192.0.2.5");
  request.remoteAddress = "::1";
  EXPECT_EQ(ClientIP(request), "::1");

  // The scheme matches in either case and spaces around the token are trimmed, but a space must
  // follow the scheme. Anything else yields an empty string.
  const std::pair<const char*, const char*> bearer[] = {
      {"Bearer abc", "abc"}, {"bearer abc", "abc"}, {"Bearer  abc ", "abc"},
      {"Bearer", ""},        {"Bearerabc", ""},     {"Basic abc", ""},
  };
  for (const auto& [header, token] : bearer) {
    request.headers.set("Authorization", header);
    EXPECT_EQ(bearerToken(request), token) << header;
  }
}

}  // namespace
}  // namespace fm::auth
