// The tool's small exports: short-id expansion, the firmware-package check and the TPM lookup.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "apptoken/constants.hpp"
#include "apptoken/tpm_request_handler.hpp"
#include "exports/tool_exports.h"
#include "support/software_tpm.hpp"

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
