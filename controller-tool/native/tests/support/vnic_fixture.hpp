// The virtual-NIC readiness settings for tests: no real pauses, a settable administrator answer,
// a synthetic SMBIOS table with or without a host-interface record, and the environment cleared.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "serverlib/smbios.hpp"
#include "support/native_support.hpp"
#include "vnic/readiness.hpp"

#include <gtest/gtest.h>

namespace native_testing {

struct HostInterfaceDef {
  uint8_t serviceFormat = 1;
  std::string serviceAddress = "127.0.0.1";
  uint16_t port = 443;
  std::string hostName = "vnic.example";
  uint16_t vendor = 0x0BDA, product = 0x8152;
};

// A table holding one type-42 record (or none) and the end record.
inline std::vector<uint8_t> smbiosTable(const HostInterfaceDef* def) {
  std::vector<uint8_t> table;
  if (def != nullptr) {
    std::vector<uint8_t> fields = {0x40,
                                   9,
                                   2,
                                   static_cast<uint8_t>(def->vendor),
                                   static_cast<uint8_t>(def->vendor >> 8),
                                   static_cast<uint8_t>(def->product),
                                   static_cast<uint8_t>(def->product >> 8),
                                   0,
                                   0,
                                   0,
                                   0,
                                   1};
    std::vector<uint8_t> data(91 + def->hostName.size(), 0);
    data[17] = 1;
    inet_pton(AF_INET, "169.254.0.2", data.data() + 18);
    data[51] = def->serviceFormat;
    inet_pton(AF_INET, def->serviceAddress.c_str(), data.data() + 52);
    data[84] = static_cast<uint8_t>(def->port);
    data[85] = static_cast<uint8_t>(def->port >> 8);
    data[90] = static_cast<uint8_t>(def->hostName.size());
    std::copy(def->hostName.begin(), def->hostName.end(), data.begin() + 91);
    fields.push_back(4);
    fields.push_back(static_cast<uint8_t>(data.size()));
    fields.insert(fields.end(), data.begin(), data.end());
    table = {42, static_cast<uint8_t>(4 + fields.size()), 1, 0};
    table.insert(table.end(), fields.begin(), fields.end());
    table.push_back(0);
    table.push_back(0);
  }
  for (uint8_t b : {127, 4, 2, 0, 0, 0}) table.push_back(b);
  return table;
}

class VnicFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QVX_VNIC_SERVICE_IP");
    ::unsetenv("QVX_VNIC_SERVICE_PORT");
    useTable(nullptr);
    apply();
  }
  void TearDown() override {
    qxsrv::SMBios.SetTablePath(qxsrv::kSmbiosTablePath);
    Morva::VNIC::SetReadinessSettings(Morva::VNIC::DefaultReadinessSettings());
    ::unsetenv("QVX_VNIC_SERVICE_IP");
    ::unsetenv("QVX_VNIC_SERVICE_PORT");
  }
  void useTable(const HostInterfaceDef* def) {
    writeBytes(folder_.file("dmi.bin"), smbiosTable(def));
    qxsrv::SMBios.SetTablePath(folder_.file("dmi.bin"));
    apply();  // forgets a remembered record
  }
  void apply() {
    Morva::VNIC::ReadinessSettings s;
    s.fixedAddress = fixedAddress_;
    s.retryPauseMs = 10000;
    s.connectTimeoutMs = 2000;
    s.clock = &clock_;
    s.isAdmin = [this] { return admin_; };
    Morva::VNIC::SetReadinessSettings(s);
  }

  TempFolder folder_;
  std::string fixedAddress_ = "127.0.0.1";
  bool admin_ = true;
  // The pauses since the last clearSleeps(), in milliseconds.
  std::vector<uint32_t> sleeps() const {
    std::vector<uint32_t> out;
    auto all = clock_.sleeps();
    for (std::size_t i = seen_; i < all.size(); ++i) {
      out.push_back(static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(all[i]).count()));
    }
    return out;
  }
  void clearSleeps() { seen_ = clock_.sleeps().size(); }
  common::ManualClock clock_{common::ManualClock::Mode::kAdvanceOnSleep};
  std::size_t seen_ = 0;
};

}  // namespace native_testing
