// The tool's exports for its command layer: short-id expansion, the firmware-package check, the
// TPM lookup, readiness, detection and the password-less session login.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "apptoken/constants.hpp"
#include "apptoken/detection.hpp"
#include "apptoken/tpm_request_handler.hpp"
#include "exports/tool_exports.h"
#include "redfish_sim/simulator.hpp"
#include "serverlib/native_services.hpp"
#include "settings/native_settings.hpp"
#include "support/software_tpm.hpp"
#include "support/token_peer_fixture.hpp"
#include "support/vnic_fixture.hpp"

TEST(NativeToolExports, ExpandAppid) {
  const char* full = "stale";
  EXPECT_EQ(ExpandAppid("2a95-and-more", &full), 0);
  EXPECT_STREQ(full, Morva::VNIC::hashTable[2].id);
  EXPECT_EQ(ExpandAppid(Morva::VNIC::hashTable[0].id + 32, &full), 0);
  EXPECT_STREQ(full, Morva::VNIC::HOSTAPP_ID);
  for (const char* alias : {"a6e", "", "A6E4", Morva::VNIC::hashTable[0].id}) {
    full = "stale";
    EXPECT_EQ(ExpandAppid(alias, &full), 1) << alias;
    EXPECT_EQ(full, nullptr) << alias;
  }
}

TEST(NativeToolExports, IsFwpkg20) {
  std::vector<uint8_t> image(64, 0);
  std::memcpy(image.data() + 10, "QXIMAGE", 8);
  EXPECT_EQ(isFwpkg20(image.data(), 64), 0);
  image[10 + 29] = 0x80;
  EXPECT_EQ(isFwpkg20(image.data(), 64), 1);
  EXPECT_EQ(isFwpkg20(image.data(), 39), 0) << "header without its 30 bytes";
  EXPECT_EQ(isFwpkg20(image.data() + 10, 29), 0);
  EXPECT_EQ(isFwpkg20(nullptr, 64), 0);
}

TEST(NativeToolExports, AppIdExistsinTpm) {
  native_testing::SoftwareTpm tpm;
  ASSERT_TRUE(tpm.running());
  native_testing::TpmStoreScope scope(tpm);
  uint8_t exists = 7;
  EXPECT_EQ(AppIdExistsinTPM("self", &exists), 0);
  EXPECT_EQ(exists, 0);
  ASSERT_EQ(Morva::VNIC::TPMRequestHandler().SaveAppToken(
                Morva::VNIC::HOSTAPP_ID, ustl::string("0123456789abcdef0123456789abcdef"),
                ustl::string(Morva::VNIC::SALT), ustl::string()),
            0);
  EXPECT_EQ(AppIdExistsinTPM("axbt_pszmbnpe", &exists), 0);
  EXPECT_EQ(exists, 1);
  std::string upper = Morva::VNIC::HOSTAPP_ID;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(AppIdExistsinTPM(upper.c_str(), &exists), 0);
  EXPECT_EQ(exists, 0) << "ids compare exactly";
  EXPECT_EQ(AppIdExistsinTPM("short", &exists), -2);
}

namespace {

const std::string kSeed = "00112233445566778899aabbccddeeff";
const std::string kAccounts = "/redfish/v1/AccountService/Oem/Qvx/AppAccounts/";

// The tool's own application on a software TPM and the simulated controller, reached over the
// environment's virtual-NIC address.
class NativeBridgeExports : public native_testing::TokenPeerFixture {
 protected:
  void TearDown() override {
    qxsrv::UseNativeServices(std::move(previous_));
    TokenPeerFixture::TearDown();
  }

  void ownAccount(bool active) {
    ASSERT_EQ(Morva::VNIC::TPMRequestHandler().SaveAppToken(
                  Morva::VNIC::HOSTAPP_ID, ustl::string(kSeed.c_str()),
                  ustl::string(Morva::VNIC::SALT), ustl::string()),
              0);
    std::string json = std::string(R"({"Id":"3","HostAppId":")") + Morva::VNIC::HOSTAPP_ID +
                       R"(","HostAppName":"MorvaRest","Oem":{"Qvx":{"Active":)" +
                       (active ? "true" : "false") +
                       R"(,"ComputedTokens":true,"SimulatorToken":")" + kSeed + R"("}}})";
    ASSERT_TRUE(sim_->putResource(kAccounts + "3", json).ok());
  }
  size_t sessionPosts() {
    return sim_->countRequests("POST", "/redfish/v1/SessionService/Sessions/");
  }

  qxsrv::NativeServices previous_;
};

TEST_F(NativeBridgeExports, ReadyToUse) {
  EXPECT_EQ(ReadyToUse(), 0);
  admin_ = false;
  apply();
  EXPECT_EQ(ReadyToUse(), -60);
  admin_ = true;
  apply();
  ::unsetenv("QVX_VNIC_SERVICE_IP");
  EXPECT_EQ(ReadyToUse(), -50);
}

TEST_F(NativeBridgeExports, DetectMorva) {
  std::string root = folder_.file("pci");
  ::mkdir(root.c_str(), 0700);
  ::mkdir((root + "/0000:01:00.0").c_str(), 0700);
  for (auto [file, value] : {std::pair{"vendor", "0x1d6a\n"},
                             {"device", "0x3a20\n"},
                             {"subsystem_vendor", "0x1e3f\n"},
                             {"subsystem_device", "0x00a1\n"}})
    native_testing::writeBytes(root + "/0000:01:00.0/" + file,
                               native_testing::Bytes(value, value + std::strlen(value)));
  Morva::UTIL::SetPciDevicesRoot(root);
  int32_t type = -9;
  int32_t security = -9;
  EXPECT_EQ(DetectMORVA("self", &type, &security), 0);
  EXPECT_EQ(type, 101);
  EXPECT_EQ(security, 0);
  type = 5;
  EXPECT_EQ(DetectMORVA("5b0e4c71", &type, &security), -2);
  EXPECT_EQ(type, 5) << "outputs untouched";
  EXPECT_EQ(DetectMORVA("self", nullptr, &security), -2);
  Morva::UTIL::SetPciDevicesRoot(morva::settings::kPciDevicesRoot);
}

TEST_F(NativeBridgeExports, GetSessionIdLeavesTheSessionOpen) {
  ownAccount(true);
  char* token = nullptr;
  char* location = nullptr;
  ASSERT_EQ(GetSessionID("axbt_pszmbnpe", "self", "selfsalt", &token, &location), 0);
  ASSERT_NE(token, nullptr);
  ASSERT_NE(location, nullptr);
  ASSERT_EQ(sim_->liveSessionTokens().size(), 1u) << "the session outlives the call";
  EXPECT_EQ(token, sim_->liveSessionTokens().front());
  EXPECT_NE(std::string(location).find("/redfish/v1/SessionService/Sessions/"), std::string::npos);
  std::free(token);
  std::free(location);
}

TEST_F(NativeBridgeExports, GetSessionIdFailures) {
  char* token = nullptr;
  char* location = nullptr;
  EXPECT_EQ(GetSessionID("self", "self", "self", &token, &location), -37) << "no stored token";
  EXPECT_EQ(GetSessionID("self", "self", "self", nullptr, &location), -2);

  ownAccount(false);
  EXPECT_EQ(GetSessionID("self", "self", "self", &token, &location), 2) << "inactive token";

  ownAccount(true);
  qxsrv::NativeServices failing;
  failing.SessionTextAllocator = [](size_t) -> void* { return nullptr; };
  previous_ = qxsrv::UseNativeServices(std::move(failing));
  size_t before = sessionPosts();
  EXPECT_EQ(GetSessionID("self", "self", "self", &token, &location), -1);
  EXPECT_EQ(sessionPosts() - before, 1u) << "the login itself went through";
  EXPECT_TRUE(sim_->liveSessionTokens().empty()) << "and was logged out again";
  EXPECT_EQ(token, nullptr);
  EXPECT_EQ(location, nullptr);
}

// Registration, comparison and removal of the tool's own account through the exports.
TEST_F(NativeBridgeExports, GenerateCompareDelete) {
  auto ownAccounts = [this] {
    auto text = sim_->resource(kAccounts, true);
    size_t count = 0;
    for (size_t at = 0; text && (at = text->find(Morva::VNIC::HOSTAPP_ID, at)) != std::string::npos;
         ++at)
      ++count;
    return count;
  };
  uint8_t exists = 0;
  EXPECT_EQ(GenerateAppToken("self", "self", "self", "admin", "nope", nullptr), -8);
  EXPECT_EQ(ownAccounts(), 0u);
  ASSERT_EQ(GenerateAppToken("axbt_pszmbnpe", "self", "selfish", "admin", "admin-password", ""), 0);
  EXPECT_EQ(AppIdExistsinTPM("self", &exists), 0);
  EXPECT_EQ(exists, 1);
  EXPECT_EQ(ownAccounts(), 1u);
  EXPECT_EQ(GenerateAppToken("self", "self", "self", "admin", "admin-password", nullptr), -55);

  char** ids = nullptr;
  char** names = nullptr;
  int32_t count = -1;
  uint8_t* inTpm = nullptr;
  uint8_t* onController = nullptr;
  EXPECT_EQ(CompareAppIds("axbt_pszmbnpe", "axbt_pszmbnpe", "axbt_pszmbnpe", &ids, &names, nullptr,
                          &inTpm, &onController),
            -2);
  // Only the whole marker stands for the tool here: "self" is passed on and refused.
  EXPECT_EQ(CompareAppIds("self", "axbt_pszmbnpe", "axbt_pszmbnpe", &ids, &names, &count, &inTpm,
                          &onController),
            -2);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ids, nullptr);
  ASSERT_EQ(CompareAppIds("axbt_pszmbnpe", "axbt_pszmbnpe", "axbt_pszmbnpe", &ids, &names, &count,
                          &inTpm, &onController),
            0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(ids[0], Morva::VNIC::HOSTAPP_ID);
  EXPECT_STREQ(names[0], "MorvaRest");
  EXPECT_EQ(inTpm[0], 1);
  EXPECT_EQ(onController[0], 1);
  FreeCompareAppIds(ids, names, inTpm, onController, count);

  EXPECT_EQ(DeleteAppToken("self", "self", "self"), 0);
  EXPECT_EQ(AppIdExistsinTPM("self", &exists), 0);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(ownAccounts(), 0u);
  EXPECT_TRUE(sim_->liveSessionTokens().empty()) << "every operation ends its sessions";
}

TEST(NativeToolExports, FreeCompareAppIdsSkipsNullArrays) {
  FreeCompareAppIds(nullptr, nullptr, nullptr, nullptr, 0);
  FreeCompareAppIds(nullptr, nullptr, nullptr, nullptr, 3);
  auto** ids = new char* [2] { new char[2]{'a', 0}, nullptr };
  FreeCompareAppIds(ids, nullptr, new uint8_t[2]{}, nullptr, 2);
}

}  // namespace
