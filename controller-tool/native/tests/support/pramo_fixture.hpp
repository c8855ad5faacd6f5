// A channel to the simulated controller's command set: plain channel, fake timing, one peer per
// test; the cached controller generation is cleared so each test sees its own peer's.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "drell/channel.hpp"
#include "drell/security.hpp"
#include "drell_peer.hpp"
#include "pramo/controller_ops.hpp"
#include "pramo_peer.hpp"
#include "settings/native_settings.hpp"
#include "support/fake_timing.hpp"
#include "support/native_support.hpp"

#include <gtest/gtest.h>

namespace native_testing {

class PramoFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(morva::settings::kDrellSocketVariable, folder_.file("drell.sock").c_str(), 1);
    DrellSetTiming(fake_.timing());
    ASSERT_EQ(DrellInitialize(0), 0);
    DrellDisableSecurity();
    Morva::s_Generation = 0;
    device_ = std::make_unique<drell_sim::DrellPeer>(folder_.file("drell.sock"));
    controller_.Attach(*device_);
    channel_ = std::make_unique<DRELL::Channel>(0);
    ASSERT_NE(channel_->handle(), nullptr);
  }
  void TearDown() override {
    channel_.reset();
    device_.reset();
    DrellEnableSecurity();
    DrellTerminate();
    DrellSetTiming(DrellDefaultTiming());
    ::unsetenv(morva::settings::kDrellSocketVariable);
    Morva::s_Generation = 0;
  }
  void configure(const drell_sim::PramoPeer::Settings& settings) {
    controller_.Configure(settings);
  }

  TempFolder folder_;
  FakeTiming fake_;
  drell_sim::PramoPeer controller_;
  std::unique_ptr<drell_sim::DrellPeer> device_;
  std::unique_ptr<DRELL::Channel> channel_;
};

}  // namespace native_testing
