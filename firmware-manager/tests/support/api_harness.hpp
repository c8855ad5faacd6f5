// What the API tests share: the API's services over the repositories of one store, a logged-in
// session with its bearer token, and the routes served over HTTPS on loopback.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/server/api/auth/tokens.hpp"
#include "app/server/api/routes.hpp"
#include "app/server/config/config.hpp"
#include "app/server/database/handle.hpp"
#include "app/server/jobs/engine.hpp"
#include "common/http_client.hpp"
#include "common/http_server.hpp"
#include "common/json_dom.hpp"
#include "common/service_credential.hpp"
#include "common/temp_folder.hpp"
#include "common/test_certs.hpp"

namespace fm::testing {

struct Answer {
  long status = 0;
  std::string body;
  common::http::Headers headers;
  common::json::Document doc;
  std::string text(std::string_view path) const {
    return std::string(doc.root().at(path).string().value_or(""));
  }
  int64_t number(std::string_view path) const { return doc.root().at(path).int64().value_or(-1); }
};

// The test program's service credential, in a file of its own that lives as long as the program.
inline std::shared_ptr<const common::ServiceCredential> testServiceCredential() {
  static const common::testing::TempFolder folder;
  static const auto credential = [] {
    auto made = common::ServiceCredential::create(folder.path() / "service.credential");
    EXPECT_TRUE(made.ok()) << made.error().text();
    return made.ok() ? std::make_shared<const common::ServiceCredential>(std::move(*made))
                     : nullptr;
  }();
  return credential;
}

// The header an internal caller of the hub presents.
inline common::http::Headers serviceCredentialHeaders() {
  common::http::Headers headers;
  headers.set(std::string(common::kServiceCredentialHeader), testServiceCredential()->secret());
  return headers;
}

class ApiHarness {
 protected:
  // Every repository of `db` and the catalogues into services_ (the job executor is left to the
  // test), then a session "s1" for "root" and its token.
  void wireServices(database::DB& db) {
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
    services_.ServiceCredential = testServiceCredential();
    services_.Localization = localization_.get();
    services_.Jobs = jobs_.get();
    services_.Servers = servers_.get();
    services_.FirmwareBundles = bundles_.get();
    services_.FirmwareComponents = components_.get();
    services_.Activities = activities_.get();
    services_.FirmwareInventory = firmware_.get();
    services_.SoftwareInventory = software_.get();
    services_.DiscoveredMORVAs = discovered_.get();
    services_.JobExecutor = [](const std::string&, const std::string&, const std::string&,
                               const std::string&) {};
    // The slots onboarding and bulk delete wait in; jobs themselves go to the executor above.
    engine_ = std::make_unique<jobs::Engine>(jobs::jobStoreOf(services_), services_.Settings.Jobs);
    jobs::attachJobEngine(services_, *engine_);
    auto now = sessions_.now();
    ASSERT_TRUE(
        sessions_.Create({"s1", "root", "127.0.0.1", "r1", now, now + std::chrono::hours(1)}).ok());
    token_ = *jwt_->Generate("s1", "root", "127.0.0.1");
  }

  // Serves what `registerRoutes` puts on the router over HTTPS; the CA goes to `dir`.
  void serve(const std::filesystem::path& dir,
             const std::function<void(common::http::Router&)>& registerRoutes,
             const std::string& address = "") {
    auto ca = common::TestCertificateAuthority::create();
    ASSERT_TRUE(ca.ok());
    auto leaf = ca->issue();
    ASSERT_TRUE(leaf.ok());
    caFile_ = dir / "ca.pem";
    ASSERT_TRUE(ca->writeCertificate(caFile_).ok());
    common::http::ServerOptions options;
    if (!address.empty()) options.address = address;
    options.tlsPem = common::http::TlsPem{leaf->certificatePem, leaf->keyPem};
    server_ = std::make_unique<common::http::Server>(options);
    registerRoutes(server_->router());
    ASSERT_TRUE(server_->start().ok());
  }

  common::http::ClientRequest request(const std::string& method, const std::string& path) const {
    common::http::ClientRequest out;
    out.method = method;
    out.url = "https://localhost:" + std::to_string(server_->port()) + path;
    out.headers.add("Authorization", "Bearer " + token_);
    return out;
  }

  Answer send(const common::http::ClientRequest& out) const {
    common::http::ClientOptions options;
    options.caFile = caFile_;
    common::http::Client client(options);
    auto response = client.send(out);
    EXPECT_TRUE(response.ok()) << response.error().text();
    Answer answer;
    if (!response.ok()) return answer;
    answer.status = response->status;
    answer.body = response->body;
    answer.headers = response->headers;
    if (auto doc = common::json::Document::parse(answer.body)) answer.doc = std::move(*doc);
    return answer;
  }

  // A body without a Content-Type among `headers` goes as JSON.
  Answer call(const std::string& method, const std::string& path, const std::string& body = "",
              const common::http::Headers& headers = {}) const {
    auto out = request(method, path);
    for (const auto& [name, value] : headers) out.headers.set(name, value);
    if (!body.empty() && !out.headers.has("Content-Type"))
      out.headers.add("Content-Type", "application/json");
    out.body = body;
    return send(out);
  }

  // The stored job of `id` (an empty one, and a failure, when there is none).
  database::Job job(const std::string& id) {
    auto found = jobs_->GetByID({}, id);
    EXPECT_TRUE(found.ok()) << id;
    return found.ok() ? *found : database::Job{};
  }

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
  auth::SessionStore sessions_{24, common::systemClock(), false};
  auth::Handler handler_;
  api::Services services_;
  std::unique_ptr<jobs::Engine> engine_;
  std::filesystem::path caFile_;
  std::unique_ptr<common::http::Server> server_;
  std::string token_;
};

}  // namespace fm::testing
