// Controller detection: PCI ids from a synthetic device tree, the older family without a channel,
// and the product generation read from the simulated controller's Redfish root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "apptoken/detection.hpp"
#include "drell/channel.hpp"
#include "redfish_sim/simulator.hpp"
#include "settings/native_settings.hpp"
#include "support/fake_timing.hpp"
#include "support/native_support.hpp"
#include "support/vnic_fixture.hpp"

using namespace Morva::UTIL;

namespace {

const ustl::string kAppId("5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e4");

struct PciDevice {
  std::string vendor, device, subsystemVendor, subsystem;
};

class Detection : public native_testing::VnicFixture {
 protected:
  void SetUp() override {
    VnicFixture::SetUp();
    root_ = folder_.file("pci");
    ::mkdir(root_.c_str(), 0700);
    SetPciDevicesRoot(root_);
    // No channel driver answers: the socket of the device layer does not exist.
    ::setenv(morva::settings::kDrellSocketVariable, folder_.file("no-driver.sock").c_str(), 1);
    DrellSetTiming(timing_.timing());
  }
  void TearDown() override {
    SetPciDevicesRoot(morva::settings::kPciDevicesRoot);
    ::unsetenv(morva::settings::kDrellSocketVariable);
    DrellSetTiming(DrellDefaultTiming());
    VnicFixture::TearDown();
  }
  void addDevice(const std::string& name, const PciDevice& device) {
    std::string folder = root_ + "/" + name;
    ::mkdir(folder.c_str(), 0700);
    auto write = [&](const char* file, const std::string& value) {
      std::string line = value + "\n";
      native_testing::writeBytes(folder + "/" + file,
                                 native_testing::Bytes(line.begin(), line.end()));
    };
    write("vendor", device.vendor);
    write("device", device.device);
    write("subsystem_vendor", device.subsystemVendor);
    write("subsystem_device", device.subsystem);
  }

  std::string root_;
  native_testing::FakeTiming timing_;
};

}  // namespace

TEST_F(Detection, PciIdsDecideWithoutNetworkOrChannel) {
  admin_ = false;  // a virtual-NIC attempt would answer -60
  apply();
  struct Case {
    const char* name;
    std::vector<PciDevice> devices;
    int result;
    int type;
  } cases[] = {
      {"above 7", {{"0x1d6a", "0x3a20", "0x1e3f", "0x00a1"}}, 0, 101},
      {"generation 7, upper-case ids", {{"0x1E3F", "0x3A21", "0x1D6A", "0x00A7"}}, 0, 7},
      {"other devices first",
       {{"0x8086", "0x1234", "0x8086", "0x0001"}, {"0x1d6a", "0x3a20", "0x1d6a", "0x00a7"}},
       0,
       7},
      {"unknown subsystem is skipped", {{"0x1d6a", "0x3a20", "0x1d6a", "0x00ff"}}, -60, 0},
      {"subsystem vendor not the maker's", {{"0x1d6a", "0x3a20", "0x8086", "0x00a1"}}, -60, 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(root_);
    ::mkdir(root_.c_str(), 0700);
    int n = 0;
    for (const auto& device : c.devices)
      addDevice("0000:00:0" + std::to_string(n++) + ".0", device);
    int type = -9;
    int state = -9;
    EXPECT_EQ(DetectMORVA(kAppId, type, state), c.result) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(state, 0) << c.name;
  }
}

TEST_F(Detection, OlderFamilyWithoutAChannelDriver) {
  addDevice("0000:01:00.0", {"0x1d6a", "0x3a20", "0x1d6a", "0x00a5"});
  int type = 0;
  int state = 7;
  EXPECT_EQ(DetectMORVA(kAppId, type, state), -1);
  EXPECT_EQ(type, 100);
  EXPECT_EQ(state, 0);
}

TEST_F(Detection, ArgumentsAndIdParsing) {
  int type = 5;
  int state = 5;
  EXPECT_EQ(DetectMORVA(ustl::string("5b0e4c71-93d6-4a2f-b8e1-7c3f29d1a6e"), type, state), -2);
  EXPECT_EQ(type, 5) << "outputs untouched";
  std::vector<std::string> gen7{"0x1d6a", "0x3a20", "0x00a7"};
  EXPECT_EQ(extractIDs("PCI\\VEN_1D6A&DEV_3A20&SUBSYS_00A71D6A&REV_01\\4&1", gen7, {}, {}), 7);
  EXPECT_EQ(extractIDs("PCI\\VEN_1D6A&DEV_3A20", gen7, {}, {}), 0) << "no subsystem ids";
  EXPECT_EQ(extractIDs("pci\\ven_1d6a&dev_3a20&subsys_00a71d6a", gen7, {}, {}), 0)
      << "markers are case-sensitive";
}

TEST_F(Detection, ProductGenerationFromTheRedfishRoot) {
  struct Case {
    int generation;
    int type;
  } cases[] = {{7, 7}, {10, 101}, {6, 6}};
  for (const auto& c : cases) {
    redfish_sim::Options options;
    options.generation = c.generation;
    auto sim = redfish_sim::Simulator::start(std::move(options));
    ASSERT_TRUE(sim.ok()) << sim.error().text();
    ::setenv("QVX_VNIC_SERVICE_IP", "127.0.0.1", 1);
    ::setenv("QVX_VNIC_SERVICE_PORT", std::to_string((*sim)->port()).c_str(), 1);
    fixedAddress_ = "127.36.38.2";  // nothing answers there: the environment's address is used
    apply();
    int type = -9;
    int state = -9;
    EXPECT_EQ(DetectMORVA(kAppId, type, state), 0) << c.generation;
    EXPECT_EQ(type, c.type) << c.generation;
    EXPECT_EQ(state, 0);
  }
}
