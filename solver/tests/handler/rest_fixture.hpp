// A zoltra-ormund HTTP layer on loopback with the routes mounted, and a client for it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/http_client.hpp"
#include "common/service_credential.hpp"
#include "common/temp_folder.hpp"
#include "handler/rest/routes.hpp"
#include "handler/rest/server.hpp"
#include "support/log_capture.hpp"

namespace solver::rest::testing {

// The service credential of a test server, made in a folder of its own.
inline std::shared_ptr<const common::ServiceCredential> TestCredential() {
  // A static local of an inline function is one object for the whole test program, so every call
  // works on the same file and the folder lasts until the program ends.
  static common::testing::TempFolder folder("zoltra-credential");
  auto made = common::ServiceCredential::create(folder.path() / "service.credential");
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().text());
  // A failure is recorded by the EXPECT above and gives null instead of ending the call.
  return made.ok() ? std::make_shared<const common::ServiceCredential>(*std::move(made)) : nullptr;
}

// Every request carries the credential unless a test sends its own headers without it.
class RestServer {
 public:
  explicit RestServer(const AppRouteHandlers& handlers = {},
                      const std::function<void(common::http::Router&)>& extra = {}) {
    ServerSettings settings;
    settings.host = "127.0.0.1";
    // Port 0 has the system pick a free port, so servers can run side by side; url() asks the
    // server which one it got.
    settings.port = 0;
    settings.credential = credential_;
    auto made = AppServer::NewAppServer(settings);
    EXPECT_TRUE(made.ok());
    server_ = std::move(made).value();
    MountAppRoutes(server_->Router(), handlers);
    // The shared_ptr is built on an empty owner, so it points at the server's metrics without
    // keeping them alive. It is valid only as long as server_ is.
    MountHealthCheckRoutes(server_->Router(),
                           std::shared_ptr<const MetricsRegistry>(
                               std::shared_ptr<MetricsRegistry>(), &server_->Metrics()));
    // Extra routes are added before Start(), so they are in place for the first request.
    if (extra) extra(server_->Router());
    common::Status started = server_->Start();
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().text());
  }
  // Stopping happens in the destructor body, before any member is destroyed; the resulting status
  // is dropped.
  ~RestServer() { static_cast<void>(server_->Stop(std::chrono::seconds(10))); }

  // The path must begin with a slash and may carry a query.
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_->Port()) + std::string(path);
  }
  AppServer& app() { return *server_; }

  const common::ServiceCredential& credential() const { return *credential_; }

  common::http::ClientResponse send(std::string method, std::string_view path,
                                    std::string body = {}, common::http::Headers headers = {},
                                    bool withCredential = true) const {
    // Added after the caller's own headers; a test of refusals passes false and supplies its own
    // value or none.
    if (withCredential) headers.set(std::string(common::kServiceCredentialHeader), credential_->secret());
    common::http::ClientRequest request;
    request.method = std::move(method);
    request.url = url(path);
    request.body = std::move(body);
    // Looks at request.body because `body` has already been moved from.
    if (!request.body.empty()) headers.set("Content-Type", "application/json");
    request.headers = std::move(headers);
    auto response = client_.send(request);
    EXPECT_TRUE(response.ok()) << (response.ok() ? "" : response.error().text());
    // A transport failure fails the test and returns an empty response, so callers can go on to
    // their own checks.
    return response.ok() ? std::move(response).value() : common::http::ClientResponse{};
  }
  common::http::ClientResponse post(std::string_view path, std::string body) const {
    return send("POST", path, std::move(body));
  }
  common::http::ClientResponse get(std::string_view path) const { return send("GET", path); }

 private:
  // Set before the constructor body runs, which hands it to the server settings.
  std::shared_ptr<const common::ServiceCredential> credential_ = TestCredential();
  std::unique_ptr<AppServer> server_;
  common::http::Client client_;
};

}  // namespace solver::rest::testing
