#include "app/server/api/servers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "api/api_fixture.hpp"
#include "app/server/crypto/crypto.hpp"
#include "app/server/morvaadapter/models/models.hpp"
#include "app/server/workflows/onboarding_job.hpp"
#include "common/json_dom.hpp"
#include "common/text.hpp"
#include "support/idle_adapter.hpp"

namespace fm::api {
namespace {

using testing::Answer;
using testing::APITest;
namespace json = common::json;

// ---- pure rules

TEST(ServerRules, SortValues) {
  struct Case {
    std::string text, key, direction, error;
  };
  for (const Case& c : std::vector<Case>{
           {"", "lastSeen", "desc", ""},
           {"name", "name", "asc", ""},
           {"lastSeen", "lastSeen", "desc", ""},
           {"name DESC", "name", "desc", ""},
           {"Name", "", "", "invalid sort field \"Name\""},
           {"updatedAt", "", "", "invalid sort field \"updatedAt\""},
           {"name up", "", "", "invalid sort direction \"up\"; must be asc or desc"},
           {"name asc x", "", "", "invalid sort value \"name asc x\""},
           {"name,desc", "", "", "invalid sort field \"name,desc\""},
       }) {
    auto sort = parseServerSort(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(sort.ok()) << c.text;
      EXPECT_EQ(sort->key, c.key) << c.text;
      EXPECT_EQ(sort->direction, c.direction) << c.text;
    } else {
      ASSERT_FALSE(sort.ok()) << c.text;
      EXPECT_EQ(sort.error().text(), c.error);
    }
  }
}

TEST(ServerRules, GenerationAndIDChecks) {
  EXPECT_EQ(normalizeServerGeneration("Kyr 10"), "KYR_10");
  EXPECT_EQ(normalizeServerGeneration(" kyr-12 "), "KYR_12");
  EXPECT_EQ(normalizeServerGeneration("KYR_13"), "KYR_13");
  EXPECT_EQ(normalizeServerGeneration("Kyr10 Plus"), "");
  EXPECT_EQ(normalizeServerGeneration("Kyr9"), "");

  EXPECT_EQ(workflows::validateServerIDComponents("P-123", "ABC123").key, "");
  EXPECT_EQ(workflows::validateServerIDComponents("", "").key, "SERVER_ID_COMPONENTS_EMPTY");
  EXPECT_EQ(workflows::validateServerIDComponents("", "A").key, "SERVER_ID_PRODUCT_ID_EMPTY");
  EXPECT_EQ(workflows::validateServerIDComponents("P", "").key, "SERVER_ID_SERIAL_EMPTY");
  auto blank = workflows::validateServerIDComponents("P 1", "A");
  EXPECT_EQ(blank.key, "SERVER_ID_PRODUCT_ID_INVALID");
  EXPECT_EQ(blank.args.at("productId"), "P 1");
  EXPECT_EQ(workflows::validateServerIDComponents("P_1", "A").key, "SERVER_ID_PRODUCT_ID_INVALID");
  EXPECT_EQ(workflows::validateServerIDComponents("P", "AB/12").args.at("serialNumber"), "AB/12");
  EXPECT_EQ(workflows::validateServerIDComponents("P", "\xC3\xA9").key, "SERVER_ID_SERIAL_INVALID");
}

TEST(ServerRules, ServerJSON) {
  database::Server s;
  s.ID = "P+S";
  s.Name = "n";
  s.Generation = -3;
  s.MorvaIP = "localhost";
  s.HostHostname = "other";
  s.LastFwStatus = "SUCCESS";
  s.LastFwAttemptedAt = "2025-01-01T00:00:00Z";
  s.ServerGeneration = "Kyr10 Plus";
  s.Connected = 2;
  s.AnalyzeResults = "[{\"a\":1}]";
  auto doc = common::json::Document::parse(convertServerModelToAPI(s, false));
  ASSERT_TRUE(doc.ok());
  auto root = doc->root();
  EXPECT_EQ(root.member("generation").int64(), 1);
  EXPECT_EQ(root.member("resourceUri").string(), "/brantis/v1/servers/P+S");
  EXPECT_EQ(root.at("host.hostname").string(), "localhost");
  EXPECT_EQ(root.member("lastFirmwareUpdate").size(), 0u);
  EXPECT_EQ(root.member("serverGeneration").string(), "Kyr10 Plus");
  EXPECT_EQ(root.at("state.connected").boolean(), false);
  EXPECT_EQ(root.at("oem.qvx.credentialsRequired").boolean(), false);
  EXPECT_FALSE(root.member("analyzeFirmwareUpdateDetails_").exists());
  EXPECT_FALSE(root.member("hardware").exists() &&
               root.member("hardware").member("model").exists());
  // Keys are written in ascending byte order.
  auto keys = root.keys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  s.LastFwStatus = "PENDING_REBOOT";
  s.Connected.reset();
  auto again = common::json::Document::parse(convertServerModelToAPI(s, true));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->root().at("lastFirmwareUpdate.status").string(), "PENDING_REBOOT");
  EXPECT_EQ(again->root().at("state.connected").boolean(), true);
  EXPECT_EQ(again->root().member("analyzeFirmwareUpdateDetails_").size(), 1u);
}

TEST(ServerRules, DiscoveryErrorNormalisation) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {"trawlen error for 10.0.0.1: VQ-DIS-00003", "VQ-DIS-00002"},
           {"VQ-DIS-00001", "DISCOVERY_SERVER_UNREACHABLE"},
           {"VQ-DIS-00009", "DISCOVERY_FAILED"},
           {"VQ-DIS-00008", "VQ-DIS-00008"},
           {"x Failed to connect: refused", "DISCOVERY_SERVER_UNREACHABLE"},
           {"  some other text ", "some other text"},
       }) {
    EXPECT_EQ(workflows::normalizeDiscoveryErrorMessage(in), out) << in;
    EXPECT_EQ(
        workflows::normalizeDiscoveryErrorMessage(workflows::normalizeDiscoveryErrorMessage(in)),
        out)
        << in;
  }
}

// ---- listing, reading, PATCH

// A controller whose login answers as configured.
class FakeAdapter final : public fm::testing::IdleAdapter {
 public:
  FakeAdapter(morvaadapter::OperationResult login, bool* stopped)
      : login_(std::move(login)), stopped_(stopped) {}
  morvaadapter::OperationResult ConnectNode(const morvaadapter::Context& ctx) override {
    *stopped_ = ctx.done();
    return login_;
  }

 private:
  morvaadapter::OperationResult login_;
  bool* stopped_;
};

class ServersAPI : public APITest {
 protected:
  void SetUp() override {
    APITest::SetUp();
    morvaadapter::Environment env;
    env.adapterFactory = [this](const morvaadapter::models::AdapterConfig& config)
        -> common::Result<std::unique_ptr<morvaadapter::MORVAAdapter>> {
      std::lock_guard lock(mutex_);
      loginUsers_.push_back(config.Username + "/" + config.Password);
      morvaadapter::OperationResult login;
      if (config.Password == "wrong") login.StatusCode = 5, login.Message = "login refused";
      if (config.CertificateFingerprint == "stale")
        login.StatusCode = 12, login.Message = "fingerprint differs";
      return std::unique_ptr<morvaadapter::MORVAAdapter>(
          std::make_unique<FakeAdapter>(login, &loginStopped_));
    };
    services_.Adapter = env;
  }
  std::vector<std::string> loginUsers_;
  bool loginStopped_ = false;
};

TEST_F(ServersAPI, ListParametersAreCheckedInOrder) {
  struct Case {
    std::string query;
    long status;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{
           {"?sort=bogus&limit=0&offset=-1&filter=(", 400, "QVX-PELLIRA-BRANTIS-0400003"},
           {"?limit=0&offset=-1&filter=(", 400, "QVX-PELLIRA-BRANTIS-0400001"},
           {"?limit=101", 400, "QVX-PELLIRA-BRANTIS-0400001"},
           {"?limit=-1", 400, "QVX-PELLIRA-BRANTIS-0400001"},
           {"?offset=-1&filter=(", 400, "QVX-PELLIRA-BRANTIS-0400002"},
           {"?filter=(", 400, "QVX-PELLIRA-BRANTIS-0400004"},
           {"?limit=abc", 200, ""},
       }) {
    Answer a = call("GET", "/brantis/v1/servers" + c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    if (!c.code.empty()) {
      EXPECT_EQ(a.text("errorCode"), c.code) << c.query;
    }
  }
}

TEST_F(ServersAPI, ListPagesFiltersAndCarriesInventories) {
  addServer("P+1");
  addServer("P+2");
  addServer("P+3");
  ASSERT_TRUE(
      servers_
          ->Update({}, "P+2",
                   {{"analyze_results", std::string("[1]")}, {"hw_model", std::string("DL9")}})
          .ok());
  database::FirmwareInventoryItem item;
  item.ServerID = "P+2";
  item.Name = "BIOS";
  ASSERT_TRUE(firmware_->Create({}, item).ok());

  Answer page = call("GET", "/brantis/v1/servers?sort=id%20desc&limit=2&offset=1");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.number("count"), 2);
  EXPECT_EQ(page.number("total"), 3);
  EXPECT_EQ(page.number("limit"), 2);
  EXPECT_EQ(page.text("items[0].id"), "P+2");
  EXPECT_EQ(page.text("items[0].firmwareInventory[0].name"), "BIOS");
  EXPECT_FALSE(page.doc.root().at("items[0].softwareInventory").exists());
  EXPECT_FALSE(page.doc.root().at("items[0].analyzeFirmwareUpdateDetails_").exists());

  Answer filtered =
      call("GET", "/brantis/v1/servers?filter=hardware%2FMODEL%20eq%20%27DL9%27%20and%20"
                  "analyzeFirmwareUpdateDetails%20ne%20null");
  ASSERT_EQ(filtered.status, 200) << filtered.body;
  EXPECT_EQ(filtered.number("total"), 1);
  EXPECT_EQ(filtered.doc.root().at("items[0].analyzeFirmwareUpdateDetails_").size(), 1u);

  Answer none = call("GET", "/brantis/v1/servers?offset=10");
  EXPECT_EQ(none.number("count"), 0);
  EXPECT_EQ(none.number("total"), 3);
  EXPECT_TRUE(none.doc.root().member("items").isArray());

  Answer missing = call("GET", "/brantis/v1/servers/x");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.text("message"), "Server with ID 'x' not found");
}

// A listed server, inventories included, is one object in ascending key order at every level,
// its texts escaped as everywhere else, and the same as the server read alone.
TEST_F(ServersAPI, ListedServerWithInventoriesIsWrittenSortedAndAsReadAlone) {
  addServer("P+1");
  ASSERT_TRUE(servers_
                  ->Update({}, "P+1",
                           {{"name", std::string("rack <a> & \u00e9")},
                            {"analyze_results", std::string(R"([{"z":1,"a":{"y":2,"b":"<"}}])")},
                            {"host_os_type", int64_t{3}}})
                  .ok());
  database::FirmwareInventoryItem firmware;
  firmware.ServerID = "P+1";
  firmware.Name = "BIOS <1>";
  ASSERT_TRUE(firmware_->Create({}, firmware).ok());
  database::SoftwareInventoryItem software;
  software.ServerID = "P+1";
  software.Name = "agent & co";
  ASSERT_TRUE(software_->Create({}, software).ok());

  Answer page = call("GET", "/brantis/v1/servers?include-all-data=true");
  ASSERT_EQ(page.status, 200) << page.body;
  const std::string item = json::encode(page.doc.root().at("items[0]"));
  auto reparsed = json::Document::parse(item);
  ASSERT_TRUE(reparsed.ok());
  const json::EncodeOptions sorted{.indent = {}, .escapeHtml = true, .sortKeys = true};
  const std::string canonical = json::encode(reparsed->root(), sorted);
  EXPECT_NE(page.body.find(canonical), std::string::npos) << page.body;
  EXPECT_NE(canonical.find("\"firmwareInventory\""), std::string::npos);
  EXPECT_NE(canonical.find("\"softwareInventory\""), std::string::npos);
  EXPECT_NE(canonical.find("\\u003ca\\u003e \\u0026"), std::string::npos) << canonical;

  Answer one = call("GET", "/brantis/v1/servers/P+1?include-all-data=true");
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.body, canonical + "\n");
}

// A page reads its servers' inventories together: rows stored interleaved across servers still
// land on their own server in their own order, a server without rows has none, and the page is
// the compact sorted JSON the encoder itself would write.
TEST_F(ServersAPI, PageOfServersCarriesEachServersOwnInventoriesAsReadAlone) {
  const std::vector<std::string> ids = {"P+1", "P+2", "P+3", "P+4"};
  for (const auto& id : ids) addServer(id);
  struct Row {
    std::string server, name;
    bool software;
  };
  const std::vector<Row> rows = {
      {"P+3", "NIC", false},  {"P+1", "BIOS", false}, {"P+3", "BMC", false},
      {"P+1", "agent", true}, {"P+3", "CPLD", false}, {"P+2", "tool \"x\"", true},
      {"P+1", "BMC", false},
  };
  for (const auto& row : rows) {
    if (row.software) {
      database::SoftwareInventoryItem item;
      item.ServerID = row.server;
      item.Name = row.name;
      ASSERT_TRUE(software_->Create({}, item).ok());
    } else {
      database::FirmwareInventoryItem item;
      item.ServerID = row.server;
      item.Name = row.name;
      item.Version = "1." + row.name;
      ASSERT_TRUE(firmware_->Create({}, item).ok());
    }
  }

  Answer page = call("GET", "/brantis/v1/servers?sort=id&limit=100");
  ASSERT_EQ(page.status, 200) << page.body;
  ASSERT_EQ(page.number("count"), 4);
  const json::EncodeOptions sorted{.indent = {}, .escapeHtml = true, .sortKeys = true};
  EXPECT_EQ(page.body, json::encode(page.doc.root(), sorted) + "\n");
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    Answer one = call("GET", "/brantis/v1/servers/" + ids[i]);
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(json::encode(page.doc.root().member("items").element(i)) + "\n", one.body);
  }
  EXPECT_EQ(page.text("items[0].firmwareInventory[0].name"), "BIOS");
  EXPECT_EQ(page.text("items[0].firmwareInventory[1].name"), "BMC");
  EXPECT_EQ(page.text("items[2].firmwareInventory[2].name"), "CPLD");
  EXPECT_FALSE(page.doc.root().at("items[1].firmwareInventory").exists());
  EXPECT_FALSE(page.doc.root().at("items[3].firmwareInventory").exists());
  EXPECT_FALSE(page.doc.root().at("items[3].softwareInventory").exists());
}

// More callers than pages built at once: each waits its turn and gets the same page.
TEST_F(ServersAPI, CallersBeyondThePagesBuiltAtOnceAllGetThePage) {
  for (const auto& id : {"P+1", "P+2", "P+3"}) addServer(id);
  const Answer alone = call("GET", "/brantis/v1/servers?sort=id");
  ASSERT_EQ(alone.status, 200) << alone.body;
  const unsigned callers = 2 * std::max(4u, std::thread::hardware_concurrency()) + 1;
  std::vector<Answer> answers(callers);
  {
    std::vector<std::jthread> threads;
    for (unsigned n = 0; n < callers; ++n)
      threads.emplace_back([&, n] { answers[n] = call("GET", "/brantis/v1/servers?sort=id"); });
  }
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, alone.body);
  }
}

// A page listed again from an unchanged store is the same answer; after any write, through a
// repository or a route, the next listing shows the change.
TEST_F(ServersAPI, ListingsAfterAWriteShowIt) {
  for (const auto& id : {"P+1", "P+2", "P+3"}) addServer(id);
  struct Case {
    std::string name;
    std::function<void()> write;
    std::function<void(const Answer&)> check;
  };
  const std::vector<Case> cases = {
      {"renamed",
       [&] {
         ASSERT_TRUE(servers_->Update({}, "P+2", {{"name", std::string("renamed")}}).ok());
       },
       [](const Answer& page) { EXPECT_EQ(page.text("items[1].name"), "renamed"); }},
      {"inventory added",
       [&] {
         database::FirmwareInventoryItem item;
         item.ServerID = "P+1";
         item.Name = "BIOS";
         ASSERT_TRUE(firmware_->Create({}, item).ok());
       },
       [](const Answer& page) {
         EXPECT_EQ(page.text("items[0].firmwareInventory[0].name"), "BIOS");
       }},
      {"deleted through the route",
       [&] { ASSERT_EQ(call("DELETE", "/brantis/v1/servers/P+3").status, 204); },
       [](const Answer& page) { EXPECT_EQ(page.number("total"), 2); }},
      {"bulk deleted through the route",
       [&] {
         ASSERT_EQ(
             call("POST", "/brantis/v1/servers/bulk-delete", R"({"serverIds":["P+1"]})").status,
             202);
         workflows::waitForBackgroundWork();
       },
       [](const Answer& page) {
         EXPECT_EQ(page.number("total"), 1);
         EXPECT_EQ(page.text("items[0].id"), "P+2");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer first = call("GET", "/brantis/v1/servers?sort=id");
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(call("GET", "/brantis/v1/servers?sort=id").body, first.body);
    c.write();
    const Answer after = call("GET", "/brantis/v1/servers?sort=id");
    ASSERT_EQ(after.status, 200) << after.body;
    EXPECT_NE(after.body, first.body);
    c.check(after);
  }
}

// A page answered again from an unchanged store leaves as the page built for the first caller did:
// the same bytes under the same head, with its length, to callers that accept compressed answers
// or not.
TEST_F(ServersAPI, KeptPageLeavesAsItWasBuilt) {
  for (const auto& id : {"P+1", "P+2"}) addServer(id);
  std::string plain;
  for (const std::string encoding : {"", "identity", "gzip"}) {
    SCOPED_TRACE("Accept-Encoding: " + encoding);
    common::http::Headers headers;
    if (!encoding.empty()) headers.set("Accept-Encoding", encoding);
    // A write first, so that the first listing builds its page.
    ASSERT_TRUE(servers_->Update({}, "P+1", {{"name", std::string("listed")}}).ok());
    const Answer built = call("GET", "/brantis/v1/servers?sort=id", "", headers);
    ASSERT_EQ(built.status, 200) << built.body;
    const Answer kept = call("GET", "/brantis/v1/servers?sort=id", "", headers);
    EXPECT_EQ(kept.status, 200);
    EXPECT_EQ(kept.body, built.body);
    for (const char* name :
         {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"}) {
      EXPECT_EQ(kept.headers.value(name), built.headers.value(name)) << name;
    }
    if (encoding == "gzip") continue;
    EXPECT_EQ(kept.headers.value("Content-Type"), "application/json");
    EXPECT_EQ(kept.headers.value("Content-Length"), std::to_string(kept.body.size()));
    EXPECT_EQ(kept.headers.value("Transfer-Encoding"), "");
    if (plain.empty()) plain = kept.body;
    EXPECT_EQ(kept.body, plain);
  }
}

TEST_F(ServersAPI, PatchChecksCredentialsOnTheControllerBeforeStoring) {
  addServer("P+1");
  const std::string path = "/brantis/v1/servers/P+1";
  const std::string merge = "application/merge-patch+json";
  auto body = [](const std::string& members) {
    return "{\"hardware\":{\"bmc\":{\"userDefined\":{" + members + "}}}}";
  };
  struct Case {
    std::string path, body, type;
    long status;
    std::string code;
  };
  for (const Case& c : std::vector<Case>{
           {path, body("\"username\":\"a\",\"password\":\"b\""), "application/json", 415,
            "QVX-PELLIRA-BRANTIS-0415001"},
           {"/brantis/v1/servers/nope", "{", merge, 400, "QVX-PELLIRA-BRANTIS-0400001"},
           {path, body("\"username\":null"), merge, 400, "QVX-PELLIRA-BRANTIS-0400002"},
           {"/brantis/v1/servers/nope", body("\"password\":\"b\""), merge, 404,
            "QVX-PELLIRA-BRANTIS-0404001"},
           // No stored credentials: both are needed.
           {path, body("\"password\":\"b\""), merge, 400, "QVX-PELLIRA-BRANTIS-0400002"},
           {path, body("\"username\":\"  \",\"password\":\"b\""), merge, 400,
            "QVX-PELLIRA-BRANTIS-0400002"},
           {path, body("\"username\":\"a\",\"password\":\"wrong\""), merge, 400,
            "QVX-PELLIRA-BRANTIS-0400006"},
       }) {
    Answer a = call("PATCH", c.path, c.body, {{"Content-Type", c.type}});
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.text("errorCode"), c.code) << c.body;
  }
  auto before = servers_->GetByID({}, "P+1");
  EXPECT_FALSE(before->MorvaUname.has_value());

  Answer ok = call("PATCH", path, body("\"username\":\"admin\",\"password\":\"secret\""),
                   {{"Content-Type", merge + "; charset=utf-8"}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.number("generation"), 1);
  EXPECT_NE(ok.body.find("\"lastSeen\""), std::string::npos);
  EXPECT_EQ(ok.body.find("secret"), std::string::npos);
  auto after = servers_->GetByID({}, "P+1");
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->MorvaUname->starts_with("aes256:"));
  EXPECT_TRUE(after->MorvaPassword->starts_with("aes256:"));
  EXPECT_EQ(crypto::DecryptCredential(*after->MorvaPassword, services_.DEK).value(), "secret");

  // Only a new password: the stored user name is kept.
  Answer password = call("PATCH", path, body("\"password\":\"next\""), {{"Content-Type", merge}});
  ASSERT_EQ(password.status, 200) << password.body;
  EXPECT_EQ(password.number("generation"), 2);
  EXPECT_EQ(loginUsers_.back(), "admin/next");

  ASSERT_TRUE(
      servers_->Update({}, "P+1", {{"morva_certificate_fingerprint", std::string("stale")}}).ok());
  Answer mismatch = call("PATCH", path, body("\"password\":\"other\""), {{"Content-Type", merge}});
  EXPECT_EQ(mismatch.status, 422);
  EXPECT_EQ(mismatch.text("errorCode"), "QVX-PELLIRA-BRANTIS-0422002");
  EXPECT_EQ(crypto::DecryptCredential(*servers_->GetByID({}, "P+1")->MorvaPassword, services_.DEK)
                .value(),
            "next");
}

TEST_F(ServersAPI, PatchCredentialCheckEndsWithTheService) {
  addServer("P+1");
  auto patch = [&] {
    return call("PATCH", "/brantis/v1/servers/P+1",
                R"({"hardware":{"bmc":{"userDefined":{"username":"a","password":"b"}}}})",
                {{"Content-Type", "application/merge-patch+json"}});
  };
  ASSERT_EQ(patch().status, 200);
  EXPECT_FALSE(loginStopped_);
  std::stop_source shutdown;
  services_.AppCtx = shutdown.get_token();
  shutdown.request_stop();
  patch();
  EXPECT_TRUE(loginStopped_) << "the controller login must see the service's stop";
}

TEST_F(ServersAPI, CredentialsStoredInTheOlderFormStillLogIn) {
  addServer("P+2");
  // A row written before the envelope: both texts in the adapter's scrambled form.
  auto exec = [](const std::string& sql, const database::Args& args) {
    auto done = testing::sharedStore().ExecContext({}, sql, args);
    ASSERT_TRUE(done.ok()) << done.error().text();
  };
  exec("UPDATE servers SET morva_uname = ?, morva_password = ? WHERE id = ?",
       {morvaadapter::models::EncodeCredential("legacy-admin"),
        morvaadapter::models::EncodeCredential("legacy-secret"), std::string("P+2")});
  auto row = servers_->GetByID({}, "P+2");
  ASSERT_TRUE(row.ok());
  ASSERT_FALSE(row->MorvaPassword->starts_with("aes256:"));
  EXPECT_EQ(crypto::DecryptCredential(*row->MorvaPassword, services_.DEK).value(), "legacy-secret");

  Answer password = call("PATCH", "/brantis/v1/servers/P+2",
                         "{\"hardware\":{\"bmc\":{\"userDefined\":{\"password\":\"next\"}}}}",
                         {{"Content-Type", "application/merge-patch+json"}});
  ASSERT_EQ(password.status, 200) << password.body;
  EXPECT_EQ(loginUsers_.back(), "legacy-admin/next");

  // A damaged older text is refused, never handed on as a credential.
  exec("UPDATE servers SET morva_password = ? WHERE id = ?",
       {std::string("bm90IGEgY3JlZGVudGlhbA=="), std::string("P+2")});
  row = servers_->GetByID({}, "P+2");
  EXPECT_FALSE(crypto::DecryptCredential(*row->MorvaPassword, services_.DEK).ok());
}

// ---- onboarding

morvaadapter::Onboarded controller(const std::string& product, const std::string& serial) {
  morvaadapter::Onboarded out;
  out.info.HWProductID = product;
  out.info.HWSerialNumber = serial;
  out.info.HWModel = "DL9";
  out.firmware = {{"BIOS", "1.0", "sys", ""}, {"NIC", "2.0", "", ""}};
  out.software = {{"agent", "3", ""}};
  return out;
}

class Onboarding : public ServersAPI {
 protected:
  void SetUp() override {
    ServersAPI::SetUp();
    services_.OnboardServer = [](const morvaadapter::models::Context&,
                                 const morvaadapter::Target& target,
                                 const std::shared_ptr<morvaadapter::models::Logger>&)
        -> common::Result<morvaadapter::Onboarded> {
      if (target.address == "10.0.0.9") return common::Error("failed to connect: no route to host");
      if (common::text::equalsIgnoreCase(target.fingerprint, "bad")) {
        return morvaadapter::ErrCertificateFingerprintMismatch;
      }
      if (target.address == "10.0.0.2") return controller("P-1+2", " ABC ");
      return controller("P-" + std::string(1, target.address.back()),
                        "S" + std::string(1, target.address.back()));
    };
  }
};

TEST_F(Onboarding, RequestChecks) {
  struct Case {
    std::string body;
    long status;
    std::string code, message;
  };
  std::string ten = "{\"morva\":[";
  for (int i = 0; i < 10; ++i) {
    ten += std::string(i ? "," : "") + (i == 3 ? R"({"ip":"10.0.0.3","username":"u"})"
                                               : R"({"ip":"h","username":"u","password":"p"})");
  }
  ten += "]}";
  std::string eleven = "{\"morva\":[";
  for (int i = 0; i < 11; ++i)
    eleven += std::string(i ? "," : "") + R"({"ip":"h","username":"u","password":"p"})";
  eleven += "]}";
  for (
      const Case& c : std::vector<Case>{
          {"[]", 400, "QVX-PELLIRA-BRANTIS-0400001", ""},
          {R"({"morva":"x"})", 400, "QVX-PELLIRA-BRANTIS-0400002", ""},
          {R"({"morva":[1]})", 400, "QVX-PELLIRA-BRANTIS-0400003",
           "morva[0]: invalid entry format"},
          {R"({"morva":[{"ip":"LOCALHOST"}]})", 400, "QVX-PELLIRA-BRANTIS-0400004", ""},
          {ten, 400, "QVX-PELLIRA-BRANTIS-0400004",
           "morva[3]: ip is required; username and password are required for non-localhost targets"},
          {eleven, 400, "QVX-PELLIRA-BRANTIS-0400005",
           "Request exceeds maximum batch size of 10 servers"},
          {R"({"morva":[{"ip":"10.0.0.1","username":"u","password":"p"},)"
           R"({"ip":"127.0.0.1;touch x","username":"u","password":"p"}]})",
           400, "QVX-PELLIRA-BRANTIS-0400004",
           "morva[1].ip: not a host name, IPv4 or IPv6 address with an optional port"},
          {R"x({"morva":[{"ip":"$(reboot)","username":"u","password":"p"}]})x", 400,
           "QVX-PELLIRA-BRANTIS-0400004",
           "morva[0].ip: not a host name, IPv4 or IPv6 address with an optional port"},
      }) {
    Answer a = call("POST", "/brantis/v1/servers", c.body);
    EXPECT_EQ(a.status, c.status) << c.body;
    EXPECT_EQ(a.text("errorCode"), c.code) << c.body;
    if (!c.message.empty()) {
      EXPECT_EQ(a.text("message"), c.message);
    }
  }
  EXPECT_EQ(jobs_->List({}, "", "", 100, 0)->TotalCount, 0);

  for (int i = 0; i < 18; ++i) {
    addServer("P+" + std::to_string(i));
    ASSERT_TRUE(
        servers_
            ->Update({}, "P+" + std::to_string(i), {{"last_fw_status", std::string("onboarded")}})
            .ok());
  }
  Answer over = call(
      "POST", "/brantis/v1/servers",
      R"({"morva":[{"ip":"localhost"},{"ip":"127.0.0.1"},{"ip":"a","username":"u","password":"p"}]})");
  EXPECT_EQ(over.status, 422);
  EXPECT_EQ(over.text("message"), "Request would exceed maximum onboarded server limit of 20");
}

TEST_F(Onboarding, ParentRollsUpChildrenServersAndInventories) {
  Answer a = call(
      "POST", "/brantis/v1/servers",
      R"({"morva":[{"ip":"10.0.0.1","username":"u","password":"p","name":"one"},)"
      R"({"ip":"10.0.0.2","username":"u","password":"p"},{"ip":"10.0.0.9","username":"u","password":"p"}]})");
  ASSERT_EQ(a.status, 202) << a.body;
  const std::string parentID = a.text("jobId");
  EXPECT_EQ(a.headers.value("Location"), "/brantis/v1/jobs/" + parentID);
  workflows::waitForBackgroundWork();

  database::Job parent = job(parentID);
  EXPECT_EQ(parent.State, "COMPLETE");
  EXPECT_EQ(parent.ResultCode, "ERROR");
  EXPECT_EQ(parent.Status, "Complete: 1 of 3 servers failed to onboard");
  auto details = common::json::Document::parse(*parent.StatusDetails);
  EXPECT_EQ(details->root().member("completed").int64(), 3);
  EXPECT_EQ(details->root().member("succeeded").int64(), 2);
  EXPECT_EQ(details->root().member("failed").int64(), 1);
  EXPECT_EQ(details->root().member("percentComplete").int64(), 100);
  auto results = common::json::Document::parse(*parent.Results);
  EXPECT_NEAR(results->root().member("successRate").number().value_or(0), 2.0 / 3.0, 1e-9);
  EXPECT_EQ(results->root().at("failures[0].host").string(), "10.0.0.9");
  EXPECT_EQ(results->root().at("failures[0].reason").string(),
            "failed to connect: no route to host");

  auto one = servers_->GetByID({}, "P-1+S1");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->Name, "one");
  EXPECT_EQ(one->LastFwStatus, "onboarded");
  EXPECT_TRUE(one->MorvaPassword->starts_with("aes256:"));
  EXPECT_EQ(firmware_->ListByServerID({}, "P-1+S1")->size(), 2u);
  EXPECT_EQ(software_->ListByServerID({}, "P-1+S1")->size(), 1u);
  // "+" and blanks leave the ID parts; an entry without a name is named after its address.
  auto two = servers_->GetByID({}, "P-12+ABC");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->Name, "10.0.0.2");

  auto children = jobs_->FindChildJobs({}, parentID);
  ASSERT_EQ(children->size(), 3u);
  for (const auto& child : *children) {
    EXPECT_EQ(child.JobParams->find("\"p\""), std::string::npos) << "plain password stored";
    if (child.State == "COMPLETE") {
      EXPECT_TRUE(child.ResourceID.has_value());
    }
  }
  auto keys = activityKeys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "server.add.success"), 2);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "server.add.bulk_partial"), 1);

  // The same hardware again fails in its child; the parent still completes.
  Answer again = call("POST", "/brantis/v1/servers",
                      R"({"morva":[{"ip":"10.0.0.1","username":"u","password":"p"}]})");
  ASSERT_EQ(again.status, 202);
  workflows::waitForBackgroundWork();
  auto child = jobs_->FindChildJobs({}, again.text("jobId"));
  EXPECT_EQ(child->at(0).Status, "Server already exists");
  EXPECT_EQ(job(again.text("jobId")).State, "COMPLETE");
  EXPECT_EQ(job(again.text("jobId")).ResultCode, "ERROR");
  EXPECT_EQ(job(again.text("jobId")).Status, "Complete: 1 of 1 servers failed to onboard");
}

// A controller that keeps refusing: each attempt shows in the child's status, and a cancel of the
// parent or of the child stops the child where it is (here: waiting for its next attempt).
TEST_F(Onboarding, RefusedAttemptsShowAndACancelStopsTheChild) {
  struct Case {
    const char* name;
    bool cancelParent;
    std::string parentState, parentStatus;
  };
  const std::vector<Case> cases = {
      {"cancel the parent", true, "CANCELLED", "Job has been cancelled"},
      {"cancel the child", false, "COMPLETE", "Complete: 1 of 1 servers failed to onboard"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> retrying;
    services_.OnboardServer = [&retrying](const morvaadapter::models::Context& ctx,
                                          const morvaadapter::Target&,
                                          const std::shared_ptr<morvaadapter::models::Logger>& log)
        -> common::Result<morvaadapter::Onboarded> {
      for (int attempt = 1; attempt <= 3; ++attempt)
        log->LogRetry("login", attempt, 10,
                      "Morva not reachable: cannot connect: Connection refused");
      retrying.set_value();
      std::mutex mutex;
      std::unique_lock lock(mutex);
      std::condition_variable_any().wait(lock, ctx.stopToken(), [] { return false; });
      return ctx.err().error();
    };
    Answer a = call("POST", "/brantis/v1/servers",
                    R"({"morva":[{"ip":"10.0.0.7","username":"u","password":"p"}]})");
    ASSERT_EQ(a.status, 202) << a.body;
    const std::string parentID = a.text("jobId");
    retrying.get_future().wait();
    auto children = jobs_->FindChildJobs({}, parentID);
    ASSERT_TRUE(children.ok());
    ASSERT_EQ(children->size(), 1u);
    const std::string childID = children->front().ID;
    EXPECT_EQ(job(childID).Status,
              "Connecting to Morva, attempt 3 of 10: Morva not reachable: cannot connect: "
              "Connection refused");

    EXPECT_TRUE(
        workflows::cancelOnboardingJob(services_, job(c.cancelParent ? parentID : childID)));
    workflows::waitForBackgroundWork();  // the child's run has ended
    EXPECT_EQ(job(childID).State, "CANCELLED");
    EXPECT_EQ(job(childID).Status, "Job has been cancelled");
    EXPECT_EQ(job(parentID).State, c.parentState);
    EXPECT_EQ(job(parentID).Status, c.parentStatus);
  }
  EXPECT_FALSE(servers_->FindByMorvaIP({}, "10.0.0.7").ok());
}

TEST_F(Onboarding, ChildrenWaitingForAPlaceHoldNoThread) {
  std::shared_ptr<jobs::Semaphore> slot = services_.JobEngine->slot(jobs::JobSlot::kOnboarding);
  const int places = slot->capacity();
  ASSERT_LE(places, 16) << "two requests of at most 10 must exceed the places";
  const int entries = places + 4;
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int inFlight = 0, mostInFlight = 0, mostThreads = 0, calls = 0;
  services_.OnboardServer = [&](const morvaadapter::models::Context&,
                                const morvaadapter::Target& target,
                                const std::shared_ptr<morvaadapter::models::Logger>&)
      -> common::Result<morvaadapter::Onboarded> {
    std::unique_lock lock(mutex);
    ++calls;
    mostInFlight = std::max(mostInFlight, ++inFlight);
    mostThreads = std::max(mostThreads, workflows::onboardingJobThreads());
    changed.notify_all();
    changed.wait(lock, [&open] { return open; });
    --inFlight;
    return controller("P", "S" + target.address.substr(target.address.rfind('.') + 1));
  };
  struct Open {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& open;
    void operator()() {
      std::lock_guard lock(mutex);
      open = true;
      changed.notify_all();
    }
    ~Open() { (*this)(); }
  } gate{mutex, changed, open};

  std::vector<std::string> parents;
  for (int first : {1, entries / 2 + 1}) {
    std::string body = "{\"morva\":[";
    for (int i = first; i < first + entries / 2; ++i) {
      body += std::string(i == first ? "" : ",") + R"({"ip":"10.0.1.)" + std::to_string(i) +
              R"(","username":"u","password":"p"})";
    }
    Answer a = call("POST", "/brantis/v1/servers", body + "]}");
    ASSERT_EQ(a.status, 202) << a.body;
    parents.push_back(a.text("jobId"));
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inFlight == places; });
  }
  while (slot->waiting() < entries - places) std::this_thread::yield();
  // Every place busy, the rest queued: the queued children hold no thread.
  EXPECT_EQ(workflows::onboardingJobThreads(), places);
  EXPECT_EQ(slot->waiting(), entries - places);
  gate();
  workflows::waitForBackgroundWork();

  EXPECT_EQ(calls, entries);
  EXPECT_EQ(mostInFlight, places);
  EXPECT_LE(mostThreads, places);
  EXPECT_EQ(workflows::onboardingJobThreads(), 0);
  EXPECT_EQ(slot->waiting(), 0);
  EXPECT_EQ(servers_->Count({}, "last_fw_status = ?", {std::string("onboarded")}).value(), entries);
  for (const std::string& parent : parents) {
    EXPECT_EQ(job(parent).State, "COMPLETE");
    EXPECT_EQ(job(parent).ResultCode, "SUCCESS");
  }
}

// Servers onboarded after a listing are in the next one.
TEST_F(Onboarding, ListingsAfterOnboardingShowTheNewServers) {
  addServer("P+1");
  ASSERT_EQ(call("GET", "/brantis/v1/servers").number("total"), 1);
  ASSERT_EQ(call("GET", "/brantis/v1/servers").number("total"), 1);
  Answer a = call("POST", "/brantis/v1/servers",
                  R"({"morva":[{"ip":"10.0.0.1","username":"u","password":"p"}]})");
  ASSERT_EQ(a.status, 202) << a.body;
  workflows::waitForBackgroundWork();
  ASSERT_EQ(job(a.text("jobId")).State, "COMPLETE");
  const Answer after = call("GET", "/brantis/v1/servers?sort=id");
  EXPECT_EQ(after.number("total"), 2);
  EXPECT_EQ(after.text("items[1].id"), "P-1+S1");
}

TEST_F(Onboarding, InvalidServerIDFailsTheChildWithTheCatalogueText) {
  services_.OnboardServer =
      [](morvaadapter::models::Context, const morvaadapter::Target&,
         std::shared_ptr<morvaadapter::models::Logger>) -> common::Result<morvaadapter::Onboarded> {
    return controller("P", "AB/12");
  };
  Answer a = call("POST", "/brantis/v1/servers",
                  R"({"morva":[{"ip":"10.0.0.1","username":"u","password":"p"}]})");
  ASSERT_EQ(a.status, 202);
  workflows::waitForBackgroundWork();
  auto child = jobs_->FindChildJobs({}, a.text("jobId"));
  EXPECT_EQ(child->at(0).State, "ERROR");
  EXPECT_EQ(
      child->at(0).Status,
      "Invalid server hardware serial number [AB/12]\n\nNote: only alphanumeric characters or hyphens are allowed");
  EXPECT_EQ(servers_->Count({}, "", {}).value(), 0);
}

TEST_F(Onboarding, ChildEndedBeforeItsRunIsLeftAloneAndReachesNoController) {
  int reached = 0;
  services_.OnboardServer = [&reached](const morvaadapter::models::Context&,
                                       const morvaadapter::Target&,
                                       const std::shared_ptr<morvaadapter::models::Logger>&)
      -> common::Result<morvaadapter::Onboarded> {
    ++reached;
    return controller("P", "S");
  };
  for (const std::string state : {"CANCELLED", "ABORTED", "ERROR"}) {
    SCOPED_TRACE(state);
    const std::string child = "child-" + state;
    addJob(child, state, "ServerOnboarding.New", "");
    workflows::executeServerOnboardingJob(services_, child, "no-parent", "r",
                                          {"10.0.0.1", "u", "p", "n", "", ""});
    auto stored = jobs_->GetByID({}, child);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->State.value_or(""), state);
  }
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(servers_->Count({}, "", {}).value(), 0);
}

TEST_F(Onboarding, DiscoveredServersAreCheckedAgainstTheirRecords) {
  auto record = [this](const std::string& ip, const std::string& fingerprint, int64_t onboard) {
    database::DiscoveredMORVA row;
    row.IPAddress = ip;
    if (!fingerprint.empty()) row.CertificateFingerprint = fingerprint;
    row.MORVAType = "Morva6";
    row.Onboard = onboard;
    row.CreatedAt = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(discovered_->Upsert({}, row).ok());
  };
  record("10.0.0.1", "AB:CD", 0);
  record("10.0.0.3", "", 0);
  record("10.0.0.4", "EF", 1);
  record("10.0.0.5", "bad", 0);

  Answer missing =
      call("POST", "/brantis/v1/discovered-servers/actions/onboard",
           R"({"morva":[{"host":"a","username":"u","password":"p","certificateFingerprint":"x"},)"
           R"({"host":"b","username":"u"}]})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.text("message"), "morva[1]: username and password are required");
  const auto jobsBefore = jobs_->List({}, "", "", 100, 0)->TotalCount;
  Answer shell = call(
      "POST", "/brantis/v1/discovered-servers/actions/onboard",
      R"({"morva":[{"host":"10.0.0.1","username":"u","password":"p","certificateFingerprint":"x"},)"
      R"({"host":"10.0.0.1'; reboot","username":"u","password":"p","certificateFingerprint":"x"}]})");
  EXPECT_EQ(shell.status, 400);
  EXPECT_EQ(shell.text("errorCode"), "QVX-PELLIRA-BRANTIS-0400004");
  EXPECT_EQ(shell.text("message"),
            "morva[1].host: not a host name, IPv4 or IPv6 address with an optional port");
  EXPECT_EQ(jobs_->List({}, "", "", 100, 0)->TotalCount, jobsBefore);  // no job started

  Answer a = call(
      "POST", "/brantis/v1/discovered-servers/actions/onboard",
      R"({"morva":[{"host":"10.0.0.1","username":"u","password":"p","certificateFingerprint":"ab:cd"},)"
      R"({"host":"10.0.0.2","username":"u","password":"p","certificateFingerprint":"x"},)"
      R"({"host":"10.0.0.3","username":"u","password":"p","certificateFingerprint":"x"},)"
      R"({"host":"10.0.0.4","username":"u","password":"p","certificateFingerprint":"EF"},)"
      R"({"host":"LOCALHOST","username":"u","password":"p"}]})");
  ASSERT_EQ(a.status, 202) << a.body;
  workflows::waitForBackgroundWork();
  database::Job parent = job(a.text("jobId"));
  EXPECT_EQ(parent.Name, "Onboard Discovered Servers");
  EXPECT_EQ(parent.State, "COMPLETE");
  EXPECT_EQ(parent.ResultCode, "ERROR");
  auto results = common::json::Document::parse(*parent.Results);
  std::vector<std::string> reasons;
  for (size_t i = 0; i < results->root().member("failures").size(); ++i) {
    reasons.emplace_back(
        results->root().member("failures").element(i).member("reason").string().value_or(""));
  }
  EXPECT_EQ(reasons,
            (std::vector<std::string>{"ONBOARD_NOT_DISCOVERED", "ONBOARD_FINGERPRINT_MISMATCH",
                                      "ONBOARD_ALREADY_IN_PROGRESS", "ONBOARD_NOT_DISCOVERED"}));
  EXPECT_EQ(results->root().member("onboarded").int64(), 1);
  // The onboarded controller's discovered row is gone; the server carries the controller type.
  EXPECT_FALSE(discovered_->GetByIP({}, "10.0.0.1").ok());
  EXPECT_EQ(servers_->GetByID({}, "P-1+S1")->MorvaType, "Morva6");

  // A certificate mismatch at login fails the child and sets the discovered flag back.
  Answer mismatch = call(
      "POST", "/brantis/v1/discovered-servers/actions/onboard",
      R"({"morva":[{"host":"10.0.0.5","username":"u","password":"p","certificateFingerprint":"BAD"},)"
      R"({"host":"10.0.0.6","username":"u","password":"p","certificateFingerprint":"x"}]})");
  ASSERT_EQ(mismatch.status, 202);
  workflows::waitForBackgroundWork();
  auto child = jobs_->FindChildJobs({}, mismatch.text("jobId"));
  ASSERT_EQ(child->size(), 1u);
  EXPECT_EQ(child->at(0).Status, "Onboarding failed: Certificate fingerprint mismatch");
  EXPECT_EQ(discovered_->GetByIP({}, "10.0.0.5")->Onboard, 0);
  EXPECT_EQ(job(mismatch.text("jobId")).State, "COMPLETE");
}

// ---- deletion

TEST_F(ServersAPI, SingleDeleteRefusesServersWithActiveJobs) {
  addServer("P+1");
  addServer("P+2");
  addJob("j1", "RUNNING", "FirmwareUpdate.New", "P+1");
  addJob("j2", "COMPLETE", "FirmwareUpdate.New", "P+2");
  Answer busy = call("DELETE", "/brantis/v1/servers/P+1");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.text("errorCode"), "QVX-PELLIRA-BRANTIS-0409001");
  EXPECT_EQ(call("DELETE", "/brantis/v1/servers/P+2").status, 204);
  EXPECT_EQ(call("DELETE", "/brantis/v1/servers/P+2").text("message"),
            "Server with ID 'P+2' not found");
  EXPECT_TRUE(servers_->GetByID({}, "P+1").ok());
}

TEST_F(ServersAPI, BulkDeleteRecordsEveryOutcome) {
  EXPECT_EQ(
      call("POST", "/brantis/v1/servers/bulk-delete", R"({"serverIds":[]})").text("errorCode"),
      "QVX-PELLIRA-BRANTIS-0400002");
  EXPECT_EQ(
      call("POST", "/brantis/v1/servers/bulk-delete", R"({"serverIds":"P+1"})").text("errorCode"),
      "QVX-PELLIRA-BRANTIS-0400001");
  addServer("P+1");
  addServer("P+2");
  addServer("P+3");
  addJob("j1", "PENDING", "ServerCompliance.New", "P+3");
  Answer a = call("POST", "/brantis/v1/servers/bulk-delete",
                  R"({"serverIds":["P+1","P+2","nope","P+1","P+3"]})");
  ASSERT_EQ(a.status, 202) << a.body;
  workflows::waitForBackgroundWork();
  database::Job done = job(a.text("jobId"));
  EXPECT_EQ(done.State, "COMPLETE");
  EXPECT_EQ(done.ResultCode, "ERROR");
  EXPECT_EQ(done.Status, "Delete completed. 2 succeeded, 3 failed");
  EXPECT_EQ(
      *done.Results,
      R"({"deleted":2,"failed":3,"failures":[{"id":"nope","reason":"SERVER_RECORD_NOT_FOUND"},)"
      R"({"id":"P+1","reason":"SERVER_RECORD_NOT_FOUND"},{"id":"P+3","reason":"SERVER_DELETE_BLOCKED_BY_JOBS"}]})");
  auto keys = activityKeys();
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "server.delete.in_progress"), 3);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "server.delete.success"), 2);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "server.delete.failed"), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "server.delete.bulk_partial"), 1);
  EXPECT_TRUE(servers_->GetByID({}, "P+3").ok());
}

// ---- discovery

class Discovery : public ServersAPI {
 protected:
  void SetUp() override {
    ServersAPI::SetUp();
    // A stand-in tool answering per address.
    tool_ = dir_.path() / "trawlen";
    std::ofstream script(tool_);
    // 10.0.0.1 writes a line on standard error before its results, which must not spoil them.
    script << "#!/bin/sh\n"
              "case \"$2\" in\n"
              "  10.0.0.1) echo 'a library warning' >&2\n"
              "    echo '[{\"ip\":\"10.0.0.1\",\"morva\":\"Morva6\",\"model\":\"DL9\","
              "\"certificateFingerprint\":\"AA\"}]' ;;\n"
              "  10.0.0.2) echo '[{\"ip\":\"10.0.0.2\",\"error\":\"VQ-DIS-00003\"}]' ;;\n"
              "  10.0.0.3) echo 'not json' ;;\n"
              "  *) exit 3 ;;\n"
              "esac\n";
    script.close();
    std::filesystem::permissions(tool_, std::filesystem::perms::owner_all);
    workflows::discoveryToolPath() = tool_.string();
  }
  void TearDown() override {
    workflows::discoveryToolPath().clear();
    ServersAPI::TearDown();
  }
  std::string runJob(const std::string& params) {
    const std::string id = "d-" + std::to_string(++jobs_run_);
    addJob(id, "PENDING", "ServerDiscovery.New");
    EXPECT_TRUE(workflows::executeDiscoverJob(services_, common::Context(), id, params).ok());
    return id;
  }
  std::filesystem::path tool_;
  int jobs_run_ = 0;
};

TEST_F(Discovery, JobProbesRecordsAndListsWithCatalogueErrors) {
  addServer("P+1", "10.0.0.4");
  const std::string id =
      runJob(R"({"ips":["10.0.0.1","10.0.0.2","10.0.0.3","10.0.0.4","10.0.0.8",7]})");
  database::Job done = job(id);
  EXPECT_EQ(done.State, "COMPLETE");
  EXPECT_EQ(done.Status, "Discovered 1 of 5 servers");
  EXPECT_EQ(*done.Results, R"({"discoveredCount":1,"totalRequested":5})");
  auto keys = activityKeys();
  EXPECT_EQ(keys.back(), "server.discovery.partial");

  Answer list = call("GET", "/brantis/v1/discovered-servers?hide=1&limit=abc");
  ASSERT_EQ(list.status, 200) << list.body;
  EXPECT_EQ(list.number("total"), 5);
  EXPECT_EQ(list.number("limit"), 50);
  std::map<std::string, std::string> errors;
  for (size_t i = 0; i < list.doc.root().member("items").size(); ++i) {
    auto item = list.doc.root().member("items").element(i);
    errors[std::string(item.member("ip").string().value_or(""))] =
        item.member("error").string().value_or("?");
  }
  EXPECT_EQ(errors["10.0.0.1"], "");
  EXPECT_EQ(errors["10.0.0.2"], "Unable to collect server details.");
  EXPECT_TRUE(errors["10.0.0.3"].starts_with("failed to parse trawlen output: "))
      << errors["10.0.0.3"];
  EXPECT_TRUE(errors["10.0.0.3"].ends_with(R"( in "not json\n")")) << errors["10.0.0.3"];
  EXPECT_EQ(errors["10.0.0.4"], "Server is already managed by Ostrel");
  EXPECT_TRUE(errors["10.0.0.8"].starts_with("trawlen failed for 10.0.0.8")) << errors["10.0.0.8"];
  EXPECT_NE(list.body.find("\"Morva\":\"Morva6\""), std::string::npos);

  Answer filtered = call("GET", "/brantis/v1/discovered-servers?filter=dl9");
  EXPECT_EQ(filtered.number("total"), 1);
  EXPECT_EQ(call("GET", "/brantis/v1/discovered-servers?limit=0").text("errorCode"),
            "QVX-PELLIRA-BRANTIS-0400001");
  EXPECT_EQ(call("GET", "/brantis/v1/discovered-servers?offset=-1").text("errorCode"),
            "QVX-PELLIRA-BRANTIS-0400002");
  EXPECT_EQ(call("GET", "/brantis/v1/discovered-servers?sort=ip").text("message"),
            "unsupported query parameter \"sort\"; supported parameters are filter, limit, offset");

  // A job without addresses leaves the table as it was.
  const std::string empty = runJob(R"({"ips":[1,2]})");
  EXPECT_EQ(job(empty).Status, "No IP addresses provided");
  EXPECT_EQ(call("GET", "/brantis/v1/discovered-servers").number("total"), 5);
}

// Jobs for different addresses run side by side: each replaces only its own rows, so the first
// job's server is still there to be onboarded, and a new probe of an address replaces its row.
TEST_F(Discovery, AJobReplacesOnlyTheRowsOfItsOwnAddresses) {
  runJob(R"({"ips":["10.0.0.1","10.0.0.3"]})");
  runJob(R"({"ips":["10.0.0.2"]})");
  auto first = discovered_->GetByIP({}, "10.0.0.1");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->CertificateFingerprint.value_or(""), "AA");
  EXPECT_TRUE(discovered_->GetByIP({}, "10.0.0.2").ok());
  EXPECT_TRUE(discovered_->GetByIP({}, "10.0.0.3").ok());

  runJob(R"({"ips":["10.0.0.1"]})");
  EXPECT_EQ(call("GET", "/brantis/v1/discovered-servers").number("total"), 3);
}

TEST_F(Discovery, ACancelledJobKeepsThePreviousResults) {
  runJob(R"({"ips":["10.0.0.1"]})");
  std::stop_source shutdown;
  shutdown.request_stop();
  addJob("cancelled", "PENDING", "ServerDiscovery.New");
  ASSERT_TRUE(workflows::executeDiscoverJob(
                  services_, common::Context(shutdown.get_token(), common::systemClock(), ""),
                  "cancelled", R"({"ips":["10.0.0.2"]})")
                  .ok());
  EXPECT_EQ(job("cancelled").State, "ABORTED");
  EXPECT_EQ(job("cancelled").Status, "Job cancelled during service shutdown");
  EXPECT_TRUE(discovered_->GetByIP({}, "10.0.0.1").ok());
  EXPECT_FALSE(discovered_->GetByIP({}, "10.0.0.2").ok());
}

}  // namespace
}  // namespace fm::api
