// A software TPM holding the token store and the simulated controller reached over the virtual
// NIC's environment address: the peers of the app-token tests.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "redfish_sim/simulator.hpp"
#include "support/software_tpm.hpp"
#include "support/vnic_fixture.hpp"

namespace native_testing {

class TokenPeerFixture : public VnicFixture {
 protected:
  void SetUp() override {
    VnicFixture::SetUp();
    ASSERT_TRUE(tpm_.running());
    scope_ = std::make_unique<TpmStoreScope>(tpm_);
    auto sim = redfish_sim::Simulator::start({});
    ASSERT_TRUE(sim.ok()) << sim.error().text();
    sim_ = std::move(*sim);
    fixedAddress_ = "127.36.38.2";  // nobody there: the environment names the simulator
    apply();
    ::setenv("QVX_VNIC_SERVICE_IP", "127.0.0.1", 1);
    ::setenv("QVX_VNIC_SERVICE_PORT", std::to_string(sim_->port()).c_str(), 1);
  }
  void TearDown() override {
    sim_.reset();
    scope_.reset();
    VnicFixture::TearDown();
  }

 public:  // table-driven cases reach the peers from outside the fixture
  SoftwareTpm tpm_;
  std::unique_ptr<TpmStoreScope> scope_;
  std::unique_ptr<redfish_sim::Simulator> sim_;
};

}  // namespace native_testing
