// The built tool run as another program runs it, against a simulated controller. The tool trusts
// the system's certificate folder only: each run gets a private mount namespace in which that
// folder holds just the simulator's CA (and no SSL_CERT_* of the caller), and a private home for
// its session store and selection.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/test_certs.hpp"
#include "redfish_sim/simulator.hpp"
#include "support/core_support.hpp"

namespace morvarest::testing {

class ToolProcessTest : public ::testing::Test {
 protected:
  static constexpr const char* kUnshare = "/usr/bin/unshare";
  static constexpr const char* kWrapper =
      R"(unset SSL_CERT_FILE SSL_CERT_DIR && mount --bind "$1" /etc/ssl/certs && export HOME="$2" && shift 2 && exec "$@")";

  explicit ToolProcessTest(std::string tool) : tool_(std::move(tool)) {}

  // The simulator's options before it starts.
  virtual void configure(redfish_sim::Options& options) { (void)options; }

  void SetUp() override {
    redfish_sim::Options options;
    options.generation = 7;
    configure(options);
    auto started = redfish_sim::Simulator::start(options);
    ASSERT_TRUE(started.ok()) << started.error().text();
    sim = std::move(started).value();
    std::filesystem::create_directories(dir.path() / "home");
    auto trust = common::writeTrustFolder(dir.path() / "certs", sim->caCertificatePath(),
                                          common::SystemRoots::kLeftOut);
    ASSERT_TRUE(trust.ok()) << trust.error().text();
    auto probe = RunProcess(wrapped({"true"}), dir.path());
    if (probe.status != 0) GTEST_SKIP() << "no private mount namespace here: " << probe.err;
  }
  void TearDown() override {
    if (sim) sim->stop();
  }

  // `command` inside the private namespaces; `ownNetwork` adds a network namespace of its own.
  std::vector<std::string> wrapped(std::vector<std::string> command, bool ownNetwork = false) {
    std::vector<std::string> argv = {kUnshare, "-m"};
    if (ownNetwork) argv.emplace_back("-n");
    for (std::string part :
         {std::string("sh"), std::string("-c"), std::string(kWrapper), std::string("sh"),
          (dir.path() / "certs").string(), (dir.path() / "home").string()}) {
      argv.push_back(std::move(part));
    }
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
  // The tool with `args`, run in the test's folder.
  ProcessResult run(std::vector<std::string> args, bool ownNetwork = false) {
    args.insert(args.begin(), tool_);
    return RunProcess(wrapped(std::move(args), ownNetwork), dir.path());
  }

  TempDir dir;
  std::unique_ptr<redfish_sim::Simulator> sim;

 private:
  std::string tool_;
};

}  // namespace morvarest::testing
