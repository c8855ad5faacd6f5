// A controller stand-in for probe tests: a loopback HTTPS server answering the Redfish service
// root the way a test case needs it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "common/error.hpp"
#include "common/http_server.hpp"
#include "common/test_certs.hpp"

namespace trawlen::testing {

struct ControllerReply {
  int status = 200;
  std::string body;
  std::string location;    // sent as Location when set
  bool stallBody = false;  // send the headers and half the body, then stall until stopped
  std::chrono::milliseconds delay{0};  // wait this long before answering (every path)
};

// A service root that passes every check: generation 6, an FQDN, no external manager.
std::string validRoot(const std::string& managerType = "Morva 6");

class FakeController {
 public:
  // `certificates` null: plain HTTP (a listener that does not speak TLS).
  static common::Result<std::unique_ptr<FakeController>>
  start(const common::TestCertificateFiles* certificates, ControllerReply reply,
        std::string address = "127.0.0.1", int port = 0);
  ~FakeController();

  // The address as trawlen takes it: "127.0.0.1:PORT", or the bare address on port 443.
  std::string target() const;
  int requestCount() const;

 private:
  struct State;
  FakeController() = default;
  std::shared_ptr<State> state_;
  std::unique_ptr<common::http::Server> server_;
};

}  // namespace trawlen::testing
