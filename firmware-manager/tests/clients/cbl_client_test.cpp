// The custom-bundle builder's client against a scripted peer: paging, retries, headers, builds.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/server/clients/cbl_client.hpp"
#include "common/files.hpp"
#include "common/scoped_env.hpp"
#include "internal/config/config.hpp"
#include "support/scripted_peer.hpp"
#include "support/temp_dir.hpp"

namespace fm::clients {
namespace {

using fm::testing::ScriptedAnswer;
using fm::testing::ScriptedPeer;
using namespace std::chrono_literals;

constexpr const char* kList = "/brantis/v1/component-packages";

// Builds one listing reply, where `first` is the offset and also numbers the items: page(500, 2,
// 502) holds p500 and p501. `total` is what the peer claims and need not agree with what it sends.
std::string page(int first, int count, int total) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    if (i > 0) items += ",";
    // Doubled braces are fmt's way to write a single one, and {0} puts the same number in the id,
    // the name and the file name.
    items += fmt::format(
        R"({{"id":"p{0}","name":"pkg{0}","qvx":{{"state":"READY","primaryFileName":"f{0}.fwpkg"}}}})",
        first + i);
  }
  return fmt::format(R"({{"offset":{},"count":{},"total":{},"items":[{}]}})", first, count, total,
                     items);
}

class CBLClientTest : public ::testing::Test {
 protected:
  // Makes a credential file of the test's own. A failed ASSERT in SetUp keeps the test body from
  // running with a null credential.
  void SetUp() override {
    auto made = common::ServiceCredential::create(dir_.file("service.credential"));
    ASSERT_TRUE(made.ok()) << made.error().text();
    credential_ = std::make_shared<const common::ServiceCredential>(std::move(*made));
  }
  CBLClient client() {
    // The added slashes make each test that uses this client also depend on the address being
    // trimmed.
    CBLClient made = NewCBLClientForAddress(peer_.url() + "//");
    made.presentCredential(credential_);
    return made;
  }
  std::string presented(const fm::testing::SeenRequest& request) const {
    return request.headers.value(common::kServiceCredentialHeader);
  }
  Context ctx() { return fm::testing::contextOn(clock_); }
  fm::testing::TempDir dir_;
  std::shared_ptr<const common::ServiceCredential> credential_;
  ScriptedPeer peer_;
  fm::testing::InstantClock clock_;
};

TEST_F(CBLClientTest, ListingPagesUntilTotalOrAnEmptyPage) {
  struct Case {
    const char* name;
    std::vector<ScriptedAnswer> pages;
    size_t requests;
    size_t items;
  };
  // Paging ends when the total is reached or a page comes back empty. In the third case 3 of 10
  // items arrive, the next page is empty, and the 3 are returned; without that rule the client
  // would ask for offset 3 forever.
  const std::vector<Case> cases = {
      {"exactly one full page", {{200, page(0, 500, 500)}}, 1, 500},
      {"two pages", {{200, page(0, 500, 502)}, {200, page(500, 2, 502)}}, 2, 502},
      {"short page then empty", {{200, page(0, 3, 10)}, {200, page(3, 0, 10)}}, 2, 3},
      {"none", {{200, page(0, 0, 0)}}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new peer for each case, so that the request count starts at zero.
    ScriptedPeer peer;
    peer.script(kList, c.pages);
    auto listed = NewCBLClientForAddress(peer.url()).ListComponentPackages(ctx(), "alice");
    ASSERT_TRUE(listed.ok()) << listed.error().text();
    EXPECT_EQ(listed->size(), c.items);
    auto seen = peer.seen(kList);
    ASSERT_EQ(seen.size(), c.requests);
    EXPECT_EQ(seen[0].target, std::string(kList) + "?offset=0&limit=500");
    if (c.requests > 1) {
      // The next offset is the number of items received and not the page limit: 500 after a full
      // page, 3 after the short one.
      EXPECT_EQ(seen[1].target, std::string(kList) + "?offset=" +
                                    std::to_string(c.items > 3 ? 500 : 3) + "&limit=500");
    }
    EXPECT_EQ(seen[0].headers.value("X-Forwarded-User"), "alice");
  }
}

TEST_F(CBLClientTest, ListingErrors) {
  // A 403 is final, hence the single request. An empty user name leaves the user header out
  // altogether, while the credential is still sent.
  peer_.script(kList, {{403, "denied"}});
  auto listed = client().ListComponentPackages(ctx(), "");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().text(), "CBL returned HTTP 403: denied");
  ASSERT_EQ(peer_.seen(kList).size(), 1u);
  EXPECT_FALSE(peer_.seen(kList)[0].headers.has("X-Forwarded-User"));
  EXPECT_EQ(presented(peer_.seen(kList)[0]), credential_->secret());

  // A 503 is tried again, and the caller sees only the good answer.
  peer_.script(kList, {{503, "busy"}, {200, page(0, 1, 1)}});
  listed = client().ListComponentPackages(ctx(), "");
  ASSERT_TRUE(listed.ok());
  EXPECT_EQ(listed->at(0).qvx.primaryFileName, "f0.fwpkg");

  // The first page succeeds and the second fails three times. The two items already read are
  // dropped, and the error quotes the last answer, "z".
  peer_.script(kList, {{200, page(0, 2, 9)}, {502, "x"}, {502, "y"}, {502, "z"}});
  listed = client().ListComponentPackages(ctx(), "");
  ASSERT_FALSE(listed.ok());  // no partial result
  EXPECT_EQ(listed.error().text(), "CBL returned HTTP 502: z");

  peer_.script(kList, {{200, "{"}});
  listed = client().ListComponentPackages(ctx(), "");
  ASSERT_FALSE(listed.ok());
  // A search that may match at position 0 only is a prefix test; the parser's own wording after it
  // is left open.
  EXPECT_EQ(listed.error().text().rfind("failed to parse CBL response: ", 0), 0u);
}

TEST_F(CBLClientTest, BuildIsSentOnceWithTheServiceUser) {
  constexpr const char* kBuild = "/internal/v1/custom-tresk/build";
  // The listing would retry this 503. A build is sent once, so that a repeat cannot start a second
  // one, and the message member is lifted out of the JSON body.
  peer_.script(kBuild,
               {{503, R"({"message":"maximum concurrent builds reached, try again later"})"}});
  CBLBuildRequest request;
  request.name = "custom";
  request.baselineComponents = {"a.fwpkg"};
  auto built = client().Build(ctx(), request);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text(),
            "CBL build failed (HTTP 503): maximum concurrent builds reached, try again later");
  auto seen = peer_.seen(kBuild);
  ASSERT_EQ(seen.size(), 1u);
  // Build takes no user from the caller, so a fixed service name goes out.
  EXPECT_EQ(seen[0].headers.value("X-Forwarded-User"), "halvo-service");
  EXPECT_EQ(presented(seen[0]), credential_->secret());
  EXPECT_EQ(seen[0].body.find("\"version\""), std::string::npos);  // left out when empty

  // A body that is not JSON is quoted as it stands.
  peer_.script(kBuild, {{500, "plain failure", "text/plain"}});
  built = client().Build(ctx(), request);
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text(), "CBL build failed (HTTP 500): plain failure");

  peer_.script(kBuild,
               {{200, R"({"artifacts":[{"format":"ISO","fileName":"c.iso","sizeInMb":12}]})"}});
  built = client().Build(ctx(), request);
  ASSERT_TRUE(built.ok());
  ASSERT_EQ(built->artifacts.size(), 1u);
  EXPECT_EQ(built->artifacts[0].sizeInMb, 12);
}

TEST(CBLClientAddress, TrailingSlashesAreDropped) {
  // Also pins the address made from a bare port: plain HTTP on 127.0.0.1.
  EXPECT_EQ(NewCBLClientForAddress("http://127.0.0.1:63003///").baseURL(),
            NewCBLClient(63003).baseURL());
}

// The hub reads Pendrall's component folder from the install's pendrall.yaml, as Pendrall does.
TEST(PendrallComponentFolder, ReadFromTheInstallsPendrallSettings) {
  fm::testing::TempDir home;
  // The folder is looked up under OSTREL_HOME, so the variable must point at the test's folder
  // before the first read.
  common::testing::ScopedEnv env("OSTREL_HOME", home.str().c_str());
  ASSERT_TRUE(common::createFolders(home.path() / "config", 0755).ok());
  const std::filesystem::path file = home.path() / "config" / "pendrall.yaml";
  const struct {
    const char* text;
    std::string folder;
  } cases[] = {
      {"component_storage_path: /srv/parts\n", "/srv/parts"},
      {"port: 63003\n", pendrall::config::DefaultServiceConfig().ComponentStoragePath},
      {"component_storage_path: [broken\n", ""},
  };
  for (const auto& c : cases) {
    // The same file is replaced for each case, so a value cached from the first read would fail
    // the second.
    ASSERT_TRUE(common::replaceFileAtomically(file, c.text).ok());
    EXPECT_EQ(pendrallComponentFolder(), c.folder) << c.text;
  }
}

}  // namespace
}  // namespace fm::clients
