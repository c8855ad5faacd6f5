// A host for running the actions in-process through the driver: a synthetic PCI tree, no channel
// driver, the virtual-NIC settings of the native tests, environment variables and pauses that
// stay in the test, and the event log in a file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "apptoken/detection.hpp"
#include "common/clock.hpp"
#include "driver.hpp"
#include "drell/channel.hpp"
#include "host.hpp"
#include "kit.hpp"
#include "settings/native_settings.hpp"
#include "support/fake_timing.hpp"
#include "support/vnic_fixture.hpp"

#include <gtest/gtest.h>

namespace setwick_testing {

struct PciIds {
  std::string vendor, device, subsystemVendor, subsystem;
};
// A device of each generation set, and one of another maker.
inline const PciIds kGeneration7 = {"0x1d6a", "0x3a20", "0x1d6a", "0x00a7"};
inline const PciIds kAbove7 = {"0x1e3f", "0x3a21", "0x1e3f", "0x00a1"};
inline const PciIds kOtherMaker = {"0x8086", "0x1234", "0x8086", "0x0001"};

struct ActionRun {
  uint32_t status = 0;
  std::map<std::string, std::string> properties;
  std::vector<std::string> changed;
  std::vector<std::string> log;
  std::string report;
  bool has(const std::string& line) const {
    for (const auto& entry : log) {
      if (entry == line) return true;
    }
    return false;
  }
  std::string property(const std::string& name) const {
    auto found = properties.find(name);
    return found == properties.end() ? std::string("<unset>") : found->second;
  }
};

class ActionFixture : public native_testing::VnicFixture {
 protected:
  void SetUp() override {
    VnicFixture::SetUp();
    pciRoot_ = folder_.file("pci");
    ::mkdir(pciRoot_.c_str(), 0700);
    Morva::UTIL::SetPciDevicesRoot(pciRoot_);
    ::setenv(morva::settings::kDrellSocketVariable, folder_.file("no-driver.sock").c_str(), 1);
    DrellSetTiming(timing_.timing());
    eventLog_ = folder_.file("events.log");
    setwick::HostSettings host;
    host.environment = [this](const std::string& name) -> std::optional<std::string> {
      auto found = environment_.find(name);
      if (found == environment_.end()) return std::nullopt;
      return found->second;
    };
    host.clock = &hostClock_;
    host.registerEventSource = [this](const std::string& source) {
      return eventLogWorks_ ? setwick::RegisterFileSource(eventLog_, source) : nullptr;
    };
    setwick::SetHostSettings(std::move(host));
    setwick::KitModuleInitialize();
  }
  void TearDown() override {
    setwick::KitModuleFinalize();
    setwick::SetHostSettings(setwick::DefaultHostSettings());
    Morva::UTIL::SetPciDevicesRoot(morva::settings::kPciDevicesRoot);
    ::unsetenv(morva::settings::kDrellSocketVariable);
    DrellSetTiming(DrellDefaultTiming());
    VnicFixture::TearDown();
  }

  void addDevice(const PciIds& ids) {
    std::string folder = pciRoot_ + "/0000:00:0" + std::to_string(devices_++) + ".0";
    ::mkdir(folder.c_str(), 0700);
    auto write = [&](const char* file, const std::string& value) {
      std::string line = value + "\n";
      native_testing::writeBytes(folder + "/" + file,
                                 native_testing::Bytes(line.begin(), line.end()));
    };
    write("vendor", ids.vendor);
    write("device", ids.device);
    write("subsystem_vendor", ids.subsystemVendor);
    write("subsystem_device", ids.subsystem);
  }

  // The controller's Redfish service answers on the virtual NIC at this loopback port, found
  // through the host-interface record.
  void vnicAt(uint16_t port) {
    native_testing::HostInterfaceDef def;
    def.port = port;
    useTable(&def);
  }

  // Runs the action by name through the driver, as setwick-run does.
  ActionRun run(const std::string& action,
                std::vector<std::pair<std::string, std::string>> properties = {},
                bool cancel = false) {
    setwick::driver::Options options;
    options.action = action;
    options.properties = std::move(properties);
    options.cancel = cancel;
    ActionRun result;
    setwick::EntryPoint entry = nullptr;
    for (const auto& named : setwick::EntryPoints()) {
      if (action == named.name) entry = named.function;
    }
    EXPECT_NE(entry, nullptr) << action;
    if (entry == nullptr) return result;
    setwick::driver::Session session(options);
    result.status = setwick::driver::RunAction(entry, session);
    result.properties = session.properties();
    result.changed.assign(session.changed().begin(), session.changed().end());
    result.log = session.log();
    std::ostringstream report;
    setwick::driver::Report(session, result.status, report);
    result.report = report.str();
    return result;
  }

  std::string events() const {
    auto bytes = native_testing::readBytes(eventLog_);
    return std::string(bytes.begin(), bytes.end());
  }

  std::string pciRoot_;
  int devices_ = 0;
  native_testing::FakeTiming timing_;
  std::map<std::string, std::string> environment_;
  // The host's pauses since the last clearHostSleeps(), in milliseconds.
  std::vector<uint32_t> hostSleeps() const {
    std::vector<uint32_t> out;
    auto all = hostClock_.sleeps();
    for (std::size_t i = hostSleepsSeen_; i < all.size(); ++i) {
      out.push_back(static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(all[i]).count()));
    }
    return out;
  }
  void clearHostSleeps() { hostSleepsSeen_ = hostClock_.sleeps().size(); }
  common::ManualClock hostClock_{common::ManualClock::Mode::kAdvanceOnSleep};
  std::size_t hostSleepsSeen_ = 0;
  std::string eventLog_;
  bool eventLogWorks_ = true;
};

}  // namespace setwick_testing
