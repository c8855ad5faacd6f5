/*
 * Tests the parsing of a fleet list and the start of several simulators from a list of members.
 * The parser is driven by a table of texts, each paired with either the expected members or a part
 * of the refusal. The other tests start fleets on explicit addresses, keep the certificates in a
 * temporary folder and look at the members or at the reported error. A libcurl login over HTTPS
 * shows that a session opened on one member leaves the counts of the others at zero.
 */
#include "redfish_sim/fleet.hpp"

#include "common/temp_folder.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace redfish_sim {
namespace {

TEST(FleetListTest, ParsesMembersAndRefusesBadLines) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<FleetMember> members;
    const char* error;  // part of the refusal; nullptr when the list parses
  };
  const Case cases[] = {
      {"address and serial",
       "127.0.1.1 QSIM0001\n127.0.1.2\tQSIM0002\n",
       {{"127.0.1.1", "QSIM0001"}, {"127.0.1.2", "QSIM0002"}},
       nullptr},
      {"comments, blank lines, CRLF and no final newline",
       "# fleet\r\n\r\n  127.0.1.1  \r\n127.0.1.2 A-1.b_2",
       {{"127.0.1.1", ""}, {"127.0.1.2", "A-1.b_2"}},
       nullptr},
      {"empty", "", {}, "names no controller"},
      {"only comments", "# none\n\n", {}, "names no controller"},
      {"three fields", "127.0.1.1 A\n127.0.1.2 B extra\n", {}, "line 2: expected ADDRESS [SERIAL]"},
      {"address twice", "127.0.1.1 A\n127.0.1.1 B\n", {}, "line 2: address 127.0.1.1 is listed"},
      {"serial that would break the system's JSON", "127.0.1.1 A\"}\n", {}, "line 1: serial"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parseFleetList(c.text);
    if (c.error != nullptr) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_NE(parsed.error().text().find(c.error), std::string::npos) << parsed.error().text();
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().text();
    ASSERT_EQ(parsed->size(), c.members.size());
    for (size_t i = 0; i < c.members.size(); ++i) {
      EXPECT_EQ((*parsed)[i].address, c.members[i].address);
      EXPECT_EQ((*parsed)[i].serial_number, c.members[i].serial_number);
    }
  }
}

// Reports the whole chunk as consumed; any smaller number would make libcurl abort the transfer,
// and login would then return 0.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A session POST to `url` trusting only `ca`; the HTTP status.
long login(const std::string& url, const std::filesystem::path& ca) {
  CURL* curl = curl_easy_init();
  const std::string target = url + "/redfish/v1/SessionService/Sessions";
  const std::string ca_path = ca.string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_path.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, R"({"UserName":"admin","Password":"admin-password"})");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  // Stays 0 when the transfer fails, for instance on a certificate that does not verify, so a
  // caller comparing with 201 sees a failure.
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // libcurl keeps only a pointer to the header list, so it is freed after the transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status;
}

TEST(FleetTest, EachMemberHasItsOwnAddressSystemAndSessions) {
  common::testing::TempFolder folder("redfish-sim-fleet");
  Options options;
  options.cert_dir = folder.path();
  options.worker_threads = 2;
  const std::vector<FleetMember> members = {
      {"127.0.3.1", "QSIMF001"}, {"127.0.3.2", "QSIMF002"}, {"127.0.3.3", ""}};
  auto fleet = Fleet::start(options, members);
  ASSERT_TRUE(fleet.ok()) << fleet.error().text();
  ASSERT_EQ((*fleet)->size(), 3u);

  std::vector<std::string> uuids;
  for (size_t i = 0; i < members.size(); ++i) {
    auto& member = (*fleet)->member(i);
    EXPECT_EQ(member.address(), members[i].address);
    EXPECT_EQ(member.caCertificatePath(), (*fleet)->member(0).caCertificatePath())
        << "one CA signs every member";
    auto system = member.resource("/redfish/v1/Systems/1");
    ASSERT_TRUE(system.has_value());
    // The third member gives no serial number and is expected to report the simulator's default
    // one.
    const std::string serial =
        members[i].serial_number.empty() ? "QSIM0000001" : members[i].serial_number;
    EXPECT_NE(system->find("\"SerialNumber\":\"" + serial + "\""), std::string::npos) << *system;
    auto at = system->find("\"UUID\":\"");
    ASSERT_NE(at, std::string::npos);
    // The slice starts at the key itself: 8 characters up to the opening quote, 36 of UUID text
    // and 2 more. That is enough for telling two members apart.
    uuids.push_back(system->substr(at, 46));
  }
  EXPECT_NE(uuids[0], uuids[1]) << "members with their own serial numbers get their own UUIDs";

  // Sessions are each member's own: a login on the second shows on it alone.
  ASSERT_EQ(login((*fleet)->member(1).url(), (*fleet)->member(1).caCertificatePath()), 201);
  EXPECT_EQ((*fleet)->member(0).liveSessionCount(), 0u);
  EXPECT_EQ((*fleet)->member(1).liveSessionCount(), 1u);
  EXPECT_EQ((*fleet)->member(2).liveSessionCount(), 0u);
}

TEST(FleetTest, AMemberThatCannotStartFailsTheFleetByName) {
  common::testing::TempFolder folder("redfish-sim-fleet");
  Options options;
  options.cert_dir = folder.path();
  options.worker_threads = 1;
  // The first address is on loopback and the second is not, so the error has to name the second
  // member rather than just the fleet.
  auto fleet = Fleet::start(options, {{"127.0.3.4", "A"}, {"10.0.0.1", "B"}});
  ASSERT_FALSE(fleet.ok());
  EXPECT_NE(fleet.error().text().find("fleet member 10.0.0.1"), std::string::npos)
      << fleet.error().text();
}

}  // namespace
}  // namespace redfish_sim
