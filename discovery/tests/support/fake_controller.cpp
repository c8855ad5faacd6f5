#include "support/fake_controller.hpp"

#include <chrono>

namespace trawlen::testing {

struct FakeController::State {
  std::mutex mutex;
  std::condition_variable released;
  bool stopping = false;
  int requests = 0;
};

std::string validRoot(const std::string& managerType) {
  return R"({
  "@odata.id": "/redfish/v1/",
  "Product": "ProLine DL360",
  "Vendor": "QVX",
  "Oem": {"Qvx": {
    "Manager": [{"ManagerType": ")" +
         managerType + R"(", "ManagerFirmwareVersion": "1.55",
                 "FQDN": "ctl-01.lab.example", "HostName": "ctl-01"}],
    "Moniker": {"PRODGEN": ")" +
         managerType + R"(", "SYSFAM": "ProLine"}
  }}
})";
}

common::Result<std::unique_ptr<FakeController>>
FakeController::start(const common::TestCertificateFiles* certificates, ControllerReply reply,
                      std::string address, int port) {
  std::unique_ptr<FakeController> controller(new FakeController());
  controller->state_ = std::make_shared<State>();
  common::http::ServerOptions options;
  options.address = std::move(address);
  options.port = port;
  if (certificates != nullptr) {
    options.tls = common::http::TlsFiles{certificates->certificateFile, certificates->keyFile};
  }
  controller->server_ = std::make_unique<common::http::Server>(options);
  std::shared_ptr<State> state = controller->state_;
  auto& router = controller->server_->router();
  // Holds an answer back for the reply's delay, or until the controller stops.
  auto holdBack = [](const std::shared_ptr<State>& held, std::chrono::milliseconds delay) {
    if (delay.count() <= 0) return;
    std::unique_lock lock(held->mutex);
    held->released.wait_for(lock, delay, [&held] { return held->stopping; });
  };
  router.get("/redfish/v1/", [state, reply, holdBack](common::http::Request&,
                                                      common::http::Response& response) {
    {
      std::lock_guard lock(state->mutex);
      ++state->requests;
    }
    holdBack(state, reply.delay);
    if (!reply.location.empty()) response.headers.set("Location", reply.location);
    if (reply.stallBody) {
      std::string half = reply.body.substr(0, reply.body.size() / 2);
      response.setStream(reply.status, "application/json",
                         [state, half](const common::http::DataSink& sink) {
                           if (!sink(half)) return false;
                           std::unique_lock lock(state->mutex);
                           state->released.wait_for(lock, std::chrono::seconds(30),
                                                    [&state] { return state->stopping; });
                           return false;
                         });
      return;
    }
    response.setJson(reply.status, reply.body);
  });
  // Where same-origin redirects lead.
  router.get("/redfish/v1/moved/", [state, holdBack, delay = reply.delay](
                                       common::http::Request&, common::http::Response& response) {
    holdBack(state, delay);
    response.setJson(200, validRoot());
  });
  common::Status started = controller->server_->start();
  if (!started.ok()) return started.error();
  return controller;
}

FakeController::~FakeController() {
  if (state_) {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    state_->released.notify_all();
  }
  server_.reset();
}

std::string FakeController::target() const {
  if (server_->port() == 443) return server_->address();
  return server_->address() + ":" + std::to_string(server_->port());
}

int FakeController::requestCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace trawlen::testing
