#include "lib/core/pkgdetails/guid_generator.hpp"

#include <gtest/gtest.h>

#include "common/json_dom.hpp"

namespace solver::pkgdetails {
namespace {

TEST(GuidGeneratorTest, SoftwareKeysHashWithSeedZero) {
  EXPECT_EQ(Murmur3Hash32("abc", 0), 0xb3dd93faU);
  EXPECT_EQ(Murmur3Hash32("", 0), 0U);
  EXPECT_EQ(GenerateSoftwareGUID("abc"), "20a6e8e4-bf33-4c71-a6bf-d9ecb3dd93fa");
  EXPECT_EQ(GenerateSoftwareGUID(""), "20a6e8e4-bf33-4c71-a6bf-d9ec00000000");
  // Only the part before the first colon counts.
  EXPECT_EQ(GenerateSoftwareGUID("abc:1.2"), GenerateSoftwareGUID("abc"));
}

struct GenerateCase {
  const char* name;
  const char* options;
  const char* guid;  // null: an error is expected
};

class GenerateGuidTest : public testing::TestWithParam<GenerateCase> {};

TEST_P(GenerateGuidTest, OptionStrings) {
  const GenerateCase& c = GetParam();
  auto guid = GenerateGUID(splitArgs(c.options));
  if (c.guid == nullptr) {
    ASSERT_FALSE(guid.ok());
    EXPECT_EQ(guid.error().text(), "unsupported guid generation type: firmware:sd:sas");
    return;
  }
  ASSERT_TRUE(guid.ok()) << guid.error().text();
  EXPECT_EQ(*guid, c.guid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GenerateGuidTest,
    testing::Values(
        GenerateCase{"SoftwareKeyLowerCasedAndCut", "--type software --key ABC:xyz",
                     "20a6e8e4-bf33-4c71-a6bf-d9ecb3dd93fa"},
        GenerateCase{
            "Pci",
            "--type pci --vendorid 8086 --deviceid 1572 --subvendorid 8086 --subdeviceid 00a1",
            "a6b1a447-382a-5a4f-8086-1572808600a1"},
        GenerateCase{
            "PciKindAnyCase",
            "  --type PCI   --vendorid 8086 --deviceid 1572 --subvendorid 8086 --subdeviceid 00A1 ",
            "a6b1a447-382a-5a4f-8086-1572808600a1"},
        GenerateCase{
            "ShortIdZeroFilled",
            "--type pci --vendorid 8086 --deviceid 1572 --subvendorid 8086 --subdeviceid 20E",
            "a6b1a447-382a-5a4f-8086-15728086020e"},
        GenerateCase{
            "LongIdLengthensLastGroup",
            "--type pci --vendorid 8086 --deviceid 1572 --subvendorid 8086 --subdeviceid 0000a1",
            "a6b1a447-382a-5a4f-8086-157280860000a1"},
        GenerateCase{"OptionWithoutValueIsMissing", "--type pci --vendorid",
                     "a6b1a447-382a-5a4f-0000-000000000000"},
        GenerateCase{
            "LaterOptionWins",
            "--type pci --vendorid 1111 --vendorid 8086 --deviceid 1572 --subvendorid 8086 --subdeviceid 00a1",
            "a6b1a447-382a-5a4f-8086-1572808600a1"},
        GenerateCase{
            "GpuUsb",
            "--type firmware:gpuusb --vendorid 10de --deviceid 2330 --subvendorid 10de --subdeviceid 16c1",
            "bf94f556-1aa1-43e9-10de-233010de16c1"},
        GenerateCase{"UnknownKind", "--type firmware:sd:sas --vendorid 1", nullptr}),
    [](const testing::TestParamInfo<GenerateCase>& info) { return info.param.name; });

TEST(GuidGeneratorTest, MixedEndianLayout) {
  EXPECT_EQ(ToMSGUIDFormat("00112233445566778899aabbccddeeff"),
            "33221100-5544-7766-8899-AABBCCDDEEFF");
}

struct TargetCase {
  const char* name;
  const char* device;
  const char* guid;
};

class TargetGuidTest : public testing::TestWithParam<TargetCase> {};

TEST_P(TargetGuidTest, DeviceEntries) {
  auto document = common::json::Document::parse(GetParam().device);
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(GetTargetGUID(document->value()), GetParam().guid);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetGuidTest,
    testing::Values(
        TargetCase{"ZeroSubsystemKeepsCase",
                   R"({"type":"pci","ven":"10DF","dev":"E300","subven":"10DF","subdev":"0000"})",
                   "a6b1a447-382a-5a4f-10DF-E30010DF0000"},
        TargetCase{"GeneratorLowerCases",
                   R"({"type":"pci","ven":"10DF","dev":"E300","subven":"10DF","subdev":"0001"})",
                   "a6b1a447-382a-5a4f-10df-e30010df0001"},
        TargetCase{"TypeAnyCase",
                   R"({"type":"PCI","ven":"8086","dev":"1572","subven":"8086","subdev":"00a1"})",
                   "a6b1a447-382a-5a4f-8086-1572808600a1"},
        TargetCase{"NoSubsystemVendor",
                   R"({"type":"pci","ven":"8086","dev":"1572","subdev":"00a1"})", ""},
        TargetCase{"SubsystemNotText",
                   R"({"type":"pci","ven":"8086","dev":"1572","subven":8086,"subdev":"00a1"})", ""},
        TargetCase{"OtherType",
                   R"({"type":"sas","ven":"8086","dev":"1572","subven":"8086","subdev":"00a1"})",
                   ""}),
    [](const testing::TestParamInfo<TargetCase>& info) { return info.param.name; });

TEST(GuidGeneratorTest, SplitsAtRunsOfBlanksAndReadsHex) {
  EXPECT_EQ(splitArgs("  a \t b\n\nc "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(splitArgs("   ").empty());
  EXPECT_EQ(parseHexInt("1aZ"), 0x1a);
  EXPECT_EQ(parseHexInt("zz"), 0);
}

}  // namespace
}  // namespace solver::pkgdetails
