// The API behind its real middleware over HTTPS on loopback, on the process-wide store (the
// component batch and discovery write in transactions of that store), with a logged-in session.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/server/api/auth/tokens.hpp"
#include "app/server/api/internal.hpp"
#include "app/server/api/jobs.hpp"
#include "app/server/api/respond.hpp"
#include "app/server/api/servers.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/database/schema.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "common/test_certs.hpp"
#include "support/temp_dir.hpp"

namespace fm::api::testing {

namespace json = common::json;

struct Answer {
  long status = 0;
  std::string body;
  common::http::Headers headers;
  json::Document doc;
  std::string text(std::string_view path) const {
    return std::string(doc.root().at(path).string().value_or(""));
  }
  int64_t number(std::string_view path) const { return doc.root().at(path).int64().value_or(-1); }
};

// One store for the whole test program: the process-wide handle can be opened only once.
inline database::DB& sharedStore() {
  static fm::testing::TempDir dir;
  static database::DB* db = [] {
    EXPECT_TRUE(database::Initialize(dir.file("ostrel.db")).ok());
    auto handle = database::GetDB();
    EXPECT_TRUE(handle.ok());
    EXPECT_TRUE((*handle)->ExecContext({}, "PRAGMA foreign_keys = ON;").ok());
    EXPECT_TRUE(database::CreateAllTables(**handle).ok());
    return *handle;
  }();
  return *db;
}

class APITest : public ::testing::Test {
 protected:
  void SetUp() override {
    database::DB& db = sharedStore();
    for (const char* table :
         {"firmware_components", "firmware_bundles", "firmware_inventory", "software_inventory",
          "servers", "jobs", "activities", "discovered_morvas"}) {
      ASSERT_TRUE(db.ExecContext({}, std::string("DELETE FROM ") + table).ok()) << table;
    }
    jobs_ = database::NewJobRepository(db);
    servers_ = database::NewServerRepository(db);
    bundles_ = database::NewFirmwareBundleRepository(db);
    components_ = database::NewFirmwareComponentRepository(db);
    activities_ = database::NewActivityRepository(db);
    firmware_ = database::NewFirmwareInventoryRepository(db);
    software_ = database::NewSoftwareInventoryRepository(db);
    discovered_ = database::NewDiscoveredMORVARepository(db);
    auto catalogues = localization::Load(false);
    ASSERT_TRUE(catalogues.ok());
    localization_ = std::make_unique<localization::Service>(std::move(*catalogues));
    jwt_ = std::move(*auth::JWTManager::New(common::Bytes(48, 7), std::chrono::minutes(5)));
    handler_.Sessions = &sessions_;
    handler_.JWT = jwt_.get();
    services_.Auth = &handler_;
    services_.Localization = localization_.get();
    services_.Jobs = jobs_.get();
    services_.Servers = servers_.get();
    services_.FirmwareBundles = bundles_.get();
    services_.FirmwareComponents = components_.get();
    services_.Activities = activities_.get();
    services_.FirmwareInventory = firmware_.get();
    services_.SoftwareInventory = software_.get();
    services_.DiscoveredMORVAs = discovered_.get();
    services_.DEK = common::Bytes(32, 9);
    services_.JobExecutor = [this](const std::string& id, const std::string& templateID,
                                   const std::string&, const std::string&) {
      std::lock_guard lock(mutex_);
      started_.push_back({id, templateID});
    };

    auto ca = common::TestCertificateAuthority::create();
    ASSERT_TRUE(ca.ok());
    auto leaf = ca->issue();
    ASSERT_TRUE(leaf.ok());
    caFile_ = dir_.path() / "ca.pem";
    ASSERT_TRUE(ca->writeCertificate(caFile_).ok());
    common::http::ServerOptions options;
    if (!listenAddress_.empty()) options.address = listenAddress_;
    options.tlsPem = common::http::TlsPem{leaf->certificatePem, leaf->keyPem};
    server_ = std::make_unique<common::http::Server>(options);
    server_->router().setMethodMismatch(common::http::MethodMismatch::kNotFound);
    RegisterRoutes(server_->router(), services_,
                   {{"/servers", registerServerRoutes},
                    {"/discovered-servers", registerDiscoveredServerRoutes}});
    RegisterInternalRoutes(server_->router(), services_);
    ASSERT_TRUE(server_->start().ok());
    auto now = sessions_.now();
    ASSERT_TRUE(
        sessions_.Create({"s1", "root", "127.0.0.1", "r1", now, now + std::chrono::hours(1)}).ok());
    token_ = *jwt_->Generate("s1", "root", "127.0.0.1");
  }

  void TearDown() override {
    waitForBackgroundWork();
    server_.reset();
    setLocalization(nullptr);  // the catalogues go with this test
  }

  Answer call(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& contentType = "application/json") {
    common::http::ClientOptions options;
    options.caFile = caFile_;
    common::http::Client client(options);
    common::http::ClientRequest request;
    request.method = method;
    request.url = "https://localhost:" + std::to_string(server_->port()) + path;
    request.headers.add("Authorization", "Bearer " + token_);
    if (!body.empty()) request.headers.add("Content-Type", contentType);
    request.body = body;
    auto response = client.send(request);
    EXPECT_TRUE(response.ok()) << response.error().text();
    Answer answer;
    if (!response.ok()) return answer;
    answer.status = response->status;
    answer.body = response->body;
    answer.headers = response->headers;
    if (auto doc = json::Document::parse(answer.body)) answer.doc = std::move(*doc);
    return answer;
  }

  database::Server addServer(const std::string& id, const std::string& ip = "10.0.0.5") {
    database::Server server;
    server.ID = id;
    server.Name = "node-" + id;
    server.Type = "brantis/server";
    server.MorvaIP = ip;
    server.ResourceURI = "/brantis/v1/servers/" + id;
    server.CreatedAt = server.UpdatedAt = "2025-01-01T00:00:00Z";
    EXPECT_TRUE(servers_->Create({}, server).ok());
    return server;
  }

  void addJob(const std::string& id, const std::string& state, const std::string& name,
              const std::string& resourceID = "") {
    database::Job job;
    job.ID = id;
    job.Type = "brantis/job";
    job.ResourceURI = "/brantis/v1/jobs/" + id;
    job.Name = name;
    job.State = state;
    job.Generation = 1;
    job.CreatedAt = job.UpdatedAt = "2025-01-01T00:00:00Z";
    if (!resourceID.empty()) job.ResourceID = resourceID;
    EXPECT_TRUE(jobs_->Create({}, job).ok());
  }

  database::Job job(const std::string& id) {
    auto found = jobs_->GetByID({}, id);
    EXPECT_TRUE(found.ok()) << id;
    return found.ok() ? *found : database::Job{};
  }

  std::vector<std::string> activityKeys() {
    auto rows =
        sharedStore().QueryContext({}, "SELECT activity_key FROM activities ORDER BY created_at");
    std::vector<std::string> keys;
    if (!rows.ok()) return keys;
    for (const auto& row : rows->rows()) {
      keys.push_back(std::holds_alternative<std::string>(row[0].storage())
                         ? std::get<std::string>(row[0].storage())
                         : "");
    }
    return keys;
  }

  fm::testing::TempDir dir_;
  std::string listenAddress_;  // empty: 127.0.0.1
  std::unique_ptr<database::JobRepository> jobs_;
  std::unique_ptr<database::ServerRepository> servers_;
  std::unique_ptr<database::FirmwareBundleRepository> bundles_;
  std::unique_ptr<database::FirmwareComponentRepository> components_;
  std::unique_ptr<database::ActivityRepository> activities_;
  std::unique_ptr<database::FirmwareInventoryRepository> firmware_;
  std::unique_ptr<database::SoftwareInventoryRepository> software_;
  std::unique_ptr<database::DiscoveredMORVARepository> discovered_;
  std::unique_ptr<localization::Service> localization_;
  std::unique_ptr<auth::JWTManager> jwt_;
  auth::SessionStore sessions_{24, nullptr, false};
  auth::Handler handler_;
  Services services_;
  std::filesystem::path caFile_;
  std::unique_ptr<common::http::Server> server_;
  std::string token_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> started_;
};

}  // namespace fm::api::testing
