#include "lib/cbl/get_cbl_filter/get_cbl_filter.hpp"

#include <gtest/gtest.h>

#include "cbl/pkg_folder.hpp"
#include "lib/cbl/utils/utils.hpp"

namespace solver::cbl::get_cbl_filter {
namespace {

constexpr const char* kTwoBundles = R"({"Manifests":[
  {"BundleId":"first","PrerequisiteOSAndPlatformInformation":{
     "SupportedProducts":[{"ServerModels":[{"PlatformId":"0x1A","Model":"Server One"}],"Family":"Rack","ServerCount":7}],
     "SupportedOSInfo":[{"Id":1,"Name":"Red Hat 9","OsShortName":" RHEL "},{"Id":2,"Name":"Server 2022","OsShortName":"windows"}],
     "PlatformToOSMapping":{"0X1A":[1,2]},
     "TRESKGeneration":[""]}},
  {"BundleId":"second","PrerequisiteOSAndPlatformInformation":{
     "SupportedProducts":[{"Family":"Blade","ServerCount":2}],
     "SupportedOSInfo":[{"Id":2,"Name":"Renamed","OsShortName":"esxi"},{"Id":3,"Name":"Hyper","OsShortName":"Windows Server"},
                        {"Id":4,"Name":"Cloud","OsShortName":"azure"},{"Id":5,"Name":"Blank","OsShortName":""}],
     "PlatformToOSMapping":{"0x1a":[9],"0x2B":[3]},
     "TRESKGeneration":["Kyr12","Kyr11"]}}],"SchemaVersion":"2.0"})";

TEST(GetCBLFilterTest, MergesEveryBundleOfTheFile) {
  testing::PkgFolder folder;
  folder.write("B1", kTwoBundles);
  Processor processor;
  processor.Members = {{"B1", folder.location()}, {"B1", folder.location()}};
  ASSERT_TRUE(processor.Process({}).ok());
  ASSERT_EQ(processor.Response.Members.size(), 2U);
  EXPECT_EQ(common::json::encode(processor.Response.Members[0]),
            common::json::encode(processor.Response.Members[1]));
  EXPECT_EQ(
      common::json::encode(processor.Response.Members[0]),
      R"({"serverGeneration":"Kyr12","baseBundleTRESKId":"B1","supportedProducts":[)"
      R"({"serverModels":[{"platformId":"0x1A","model":"Server One"}],"family":"Rack","serverCount":7},)"
      R"({"serverModels":[],"family":"Blade","serverCount":2}],)"
      R"("osFamilyCount":{"linux":1,"windows":1,"azure":1,"vmware":0,"others":2},"supportedOSInfo":[)"
      R"({"id":1,"osName":"Red Hat 9","osFamily":"Linux"},{"id":2,"osName":"Server 2022","osFamily":"Microsoft Windows"},)"
      R"({"id":3,"osName":"Hyper","osFamily":"Others"},{"id":4,"osName":"Cloud","osFamily":"Azure"},)"
      R"({"id":5,"osName":"Blank","osFamily":"Others"}],"platformToOSMapping":{"0x1a":[1,2],"0x2b":[3]}})");
}

TEST(GetCBLFilterTest, EmptyFileGivesEmptyMember) {
  testing::PkgFolder folder;
  folder.write("B1", R"({"Manifests":[],"SchemaVersion":"2.0"})");
  Processor processor;
  processor.Members = {{"B1", folder.location()}};
  ASSERT_TRUE(processor.Process({}).ok());
  EXPECT_EQ(
      common::json::encode(processor.Response),
      R"({"members":[{"serverGeneration":"","baseBundleTRESKId":"B1","supportedProducts":null,)"
      R"("osFamilyCount":{"linux":0,"windows":0,"azure":0,"vmware":0,"others":0},"supportedOSInfo":null,)"
      R"("platformToOSMapping":{}}]})");

  Processor none;
  ASSERT_TRUE(none.Process({}).ok());
  EXPECT_EQ(common::json::encode(none.Response), R"({"members":[]})");
}

TEST(GetCBLFilterTest, FirstFailingMemberEndsTheRequest) {
  testing::PkgFolder folder;
  folder.write("good", kTwoBundles);
  folder.write("broken", "{");
  struct Case {
    std::vector<CBLFiltersInfoMember> members;
    int status;
    std::string prefix;
  };
  for (const Case& c : {
           Case{{{"good", folder.location()},
                 {"missing", folder.location()},
                 {"good", folder.location()}},
                404,
                "member 'missing': reading "},
           Case{{{"good", folder.location()}, {"broken", folder.location()}},
                500,
                "member 'broken': parsing "},
           Case{{{"..", folder.location()}}, 400, "member '..': invalid path: baseBundleTRESKId"},
           Case{{{"good", "relative/x"}}, 400, "member 'good': invalid path: componentLocation: "},
       }) {
    SCOPED_TRACE(c.prefix);
    Processor processor;
    processor.Members = c.members;
    common::Status status = processor.Process({});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(utils::MapProcessError(status.error()).first, c.status);
    EXPECT_EQ(status.error().text().rfind(c.prefix, 0), 0U) << status.error().text();
    EXPECT_TRUE(processor.Response.Members.empty());
  }
}

TEST(GetCBLFilterTest, OSFamilies) {
  struct Case {
    const char* shortName;
    const char* family;
  };
  for (const Case& c : {Case{"esxi", "VMware"}, Case{"VMware", "VMware"}, Case{" RHEL ", "Linux"},
                        Case{"sles", "Linux"}, Case{"CentOS", "Linux"}, Case{"ubuntu", "Linux"},
                        Case{"Azure", "Azure"}, Case{"WINDOWS", "Microsoft Windows"},
                        Case{"Windows Server", "Others"}, Case{"", "Others"}}) {
    EXPECT_EQ(normalizeOSFamily(c.shortName), c.family) << c.shortName;
  }
}

}  // namespace
}  // namespace solver::cbl::get_cbl_filter
