/*
 * Tests the adapter's models in three independent parts: the reversible encoding of credentials,
 * the config defaults with the result code tables, and the certificate check against a running
 * simulator. The first two are plain calls; the third starts a TLS server, compares fingerprints
 * with it, then stops it to get a dial failure. Error texts and encoded JSON are compared word for
 * word, so a change of wording or field order fails here.
 */
#include "app/server/morvaadapter/models/models.hpp"

#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "common/tls_peer.hpp"
#include "redfish_sim/simulator.hpp"

namespace fm::morvaadapter::models {
namespace {

TEST(Credentials, RoundTripAndTamperDetection) {
  EXPECT_EQ(EncodeCredential(""), "");
  EXPECT_EQ(*DecodeCredential(""), "");
  // The last text needs its explicit length of 6, since a plain C string would end at the embedded
  // NUL.
  for (const std::string& text :
       std::vector<std::string>{"a", "admin-password", "pässwörd 密码", std::string(300, 'x'),
                                std::string("nul\0in", 6)}) {
    std::string first = EncodeCredential(text);
    auto decoded = DecodeCredential(first);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(*decoded, text);
    // A slash belongs to the base64 alphabet and could lead an encoding by chance, so the encoder
    // has to rule it out.
    EXPECT_NE(first.front(), '/');
  }
  std::string a = EncodeCredential("same");
  std::string b = EncodeCredential("same");
  // One equal pair may be a coincidence of keys, so up to eight more draws are made before
  // equality counts as a failure.
  for (int i = 0; i < 8 && a == b; ++i) b = EncodeCredential("same");
  EXPECT_NE(a, b);  // a random key each time

  std::string tampered = EncodeCredential("secret-value");
  // The replacement is another base64 letter that differs from the old one, so the text still
  // decodes and the checksum has to catch it.
  tampered[2] = tampered[2] == 'A' ? 'B' : 'A';
  auto broken = DecodeCredential(tampered);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text(),
            "credential checksum mismatch: encoded data may be corrupted or tampered");
  EXPECT_FALSE(DecodeCredential("not base64!").ok());
  // Well-formed base64 of just five bytes is no error: it decodes to an empty text.
  EXPECT_EQ(*DecodeCredential(common::base64Encode(std::string("short"))), "");
}

TEST(AdapterRecords, TimeoutsCodesAndStates) {
  AdapterConfig empty;
  // Zero means not given, so a config without values ends up with the built-in defaults.
  ApplyTimeouts(empty, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(std::vector<int64_t>({empty.DefaultTimeoutMs, empty.FlashFwpkgDefaultTimeoutMs,
                                  empty.MORVAUploadTimeout, empty.DefaultRetryCount,
                                  empty.MORVAUnavailableRetryCount, empty.RetryDelayMs,
                                  empty.UpdateServiceFailedMaxDelayMin}),
            std::vector<int64_t>({600000, 3600000, 600000, 3, 8, 2000, 2}));
  AdapterConfig set;
  set.DefaultRetryCount = 5;
  // A value already in the config wins: the retry count stays 5 although 9 is passed, while the
  // unset timeout takes 1000.
  ApplyTimeouts(set, 1000, 0, 0, 9, 0, 0, 0);
  EXPECT_EQ(set.DefaultRetryCount, 5);
  EXPECT_EQ(set.DefaultTimeoutMs, 1000);

  // Pairs of result code and status. Codes 0 and 6 both count as success, 16 and 17 share status
  // 8, and codes such as 3, 31 and 146 all fall to the general status 1.
  const std::pair<int, int> statuses[] = {{0, 0},  {6, 0},  {2, 2},  {8, 2},   {10, 9},
                                          {16, 8}, {17, 8}, {18, 7}, {20, 10}, {22, 12},
                                          {1, 1},  {3, 1},  {31, 1}, {146, 1}};
  for (auto [code, status] : statuses) EXPECT_EQ(StatusCodeFor(retCode(code)), status) << code;
  EXPECT_EQ(Message(retCode(6)), "Unknown error");
  EXPECT_EQ(Message(retCode(0)), "Unknown error");
  EXPECT_EQ(Message(retCode(22)), "Certificate fingerprint mismatch");
  for (int code : {3, 4, 11, 20, 21, 31}) EXPECT_TRUE(IsRetryable(retCode(code))) << code;
  for (int code : {0, 1, 2, 10, 22, 30}) EXPECT_FALSE(IsRetryable(retCode(code))) << code;
  EXPECT_EQ(String(static_cast<SecurityState>(3)), "Unknown");
  EXPECT_EQ(String(SecurityState::kHighSecurity), "HighSecurity");

  OperationResult result{.StatusCode = 0,
                         .Status = "success",
                         .Operation = "rawget",
                         .Backend = "cli_morvarest",
                         .Payload = {R"({"a":1})"},
                         .Text = "",
                         .Message = "",
                         .LegacyCode = 0};
  // Empty text and message are left out, a zero legacy code is kept, and the payload goes in as a
  // JSON object rather than a quoted string.
  EXPECT_EQ(
      common::json::encode(result),
      R"({"status_code":0,"status":"success","operation":"rawget","backend":"cli_morvarest","payload":{"a":1},"legacy_code":0})");
}

TEST(Fingerprints, OnlyTheLeafCertificateDecides) {
  auto sim = redfish_sim::Simulator::start(redfish_sim::Options{});
  ASSERT_TRUE(sim.ok()) << sim.error().text();
  const std::string address = (*sim)->url().substr(std::string("https://").size());
  const std::string pinned =
      (*sim)->certificateFingerprint();  // "AB:CD:...", upper case with colons

  auto match = IsValidFingerprintOnAddr({}, address, pinned);
  ASSERT_TRUE(match.ok()) << match.error().text();
  EXPECT_TRUE(*match);
  // Normalising first makes the first character a bare hex digit; changing it keeps the length at
  // 64, so the answer is a plain false and not an error.
  std::string other = common::tls::normalizeFingerprint(pinned);
  other[0] = other[0] == '0' ? '1' : '0';
  EXPECT_FALSE(*IsValidFingerprintOnAddr({}, address, other));

  struct Case {
    std::string fingerprint;
    std::string error;
  };
  // A malformed fingerprint is an error, unlike a mismatch. The last row has 64 characters so that
  // it passes the length check and reaches the hex check.
  const Case refused[] = {
      {"", "certmgr: no fingerprint configured for " + address},
      {std::string(63, 'a'), "certmgr: invalid fingerprint length for " + address +
                                 ": got 63 hex chars after normalisation, want 64"},
      {std::string(63, 'a') + "g",
       "certmgr: fingerprint for " + address + " contains non-hex character \"g\""},
  };
  for (const Case& c : refused) {
    auto result = IsValidFingerprintOnAddr({}, address, c.fingerprint);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), c.error);
  }
  (*sim)->stop();
  auto closed = IsValidFingerprintOnAddr({}, address, pinned);
  ASSERT_FALSE(closed.ok());
  // Just the start is compared, because the rest is the reason the connection failed.
  EXPECT_TRUE(closed.error().text().starts_with("certmgr: dial " + address + ": "))
      << closed.error().text();
}

}  // namespace
}  // namespace fm::morvaadapter::models
